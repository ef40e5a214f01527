#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/Global.h"

namespace {

TEST(CleanFileName, DropsExactlyTheForbiddenBytes) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"", ""},
        {"a*b/c:d<e>f?g\\h|i", "abcdefghi"},
        {"What: now?", "What now"},
        {"Say \"hi\"", "Say \"hi\""},
        {std::string("a\0b\x01\x1F\x20z", 7), "ab z"},
        {"tab\there\r\n", "tabhere"},
        {"\x7F keeps DEL", "\x7F keeps DEL"},
        {"Caf\xC3\xA9 \xFF", "Caf\xC3\xA9 \xFF"},
        {"***///", ""},
        {"keep.all-other_chars (1) [2] {3} #4 %5 &6 '7' ~8 !9 ,;=+@$^`",
         "keep.all-other_chars (1) [2] {3} #4 %5 &6 '7' ~8 !9 ,;=+@$^`"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CleanFileName(c.in), c.out) << c.in;
    }
}

TEST(TwoDigits, PadsEveryNumberBelowTen) {
    struct Case {
        std::int32_t n;
        const char* text;
    };
    const Case cases[] = {
        {0, "00"},
        {7, "07"},
        {9, "09"},
        {10, "10"},
        {12, "12"},
        {59, "59"},
        {125, "125"},
        {-5, "0-5"},
        {-10, "0-10"},
        {INT_MAX, "2147483647"},
        {INT_MIN, "0-2147483648"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TwoDigits(c.n), c.text) << c.n;
    }
}

TEST(FormatSizeKB, RoundsUpAndGroupsByThousands) {
    struct Case {
        std::int64_t bytes;
        const char* text;
    };
    const Case cases[] = {
        {0, "0"},
        {1, "1"},
        {1023, "1"},
        {1024, "1"},
        {1025, "2"},
        {999 * 1024, "999"},
        {999 * 1024 + 1, "1,000"},
        {1000 * 1024, "1,000"},
        {1500 * 1024, "1,500"},
        {2097152, "2,048"},
        {1048577, "1,025"},
        {123456 * 1024, "123,456"},
        {1024LL * 1024 * 1024, "1,048,576"},
        {1000000LL * 1024, "1,000,000"},
        {INT64_MAX, "9,007,199,254,740,992"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatSizeKB(c.bytes), c.text) << c.bytes;
    }
}

TEST(ProxyServerFromList, ReadsTheEntryOfTheScheme) {
    struct Case {
        const char* list;
        const char* scheme;
        const char* host;
        std::int32_t port;
    };
    const Case cases[] = {
        {"", "http", "", 0},
        {"b:8080", "http", "b", 8080},
        {"b:8080", "ftp", "b", 8080},
        {"http=b:8080", "http", "b", 8080},
        {"ftp=a:21;http=b:8080;https=c:443", "http", "b", 8080},
        {"ftp=a:21;http=b:8080;https=c:443", "https", "c", 443},
        {"http=b", "http", "", 0},
        {"b:x", "http", "b", 0},
        {"b", "http", "", 0},
        {"HTTP=b:8080", "http", "HTTP=b", 8080},
        // Entries for other schemes only name no proxy for this one.
        {"ftp=a:21", "http", "", 0},
        {"ftp=a:21;https=c:443", "http", "", 0},
    };
    for (const auto& c : cases) {
        std::string host = "stale";
        std::int32_t port = -1;
        ProxyServerFromList(c.list, c.scheme, host, port);
        EXPECT_EQ(host, c.host) << c.list << " " << c.scheme;
        EXPECT_EQ(port, c.port) << c.list << " " << c.scheme;
    }
}

TEST(ProxyListFromVariable, AcceptsTheFormsUsedInPractice) {
    struct Case {
        const char* value;
        const char* list;
    };
    const Case cases[] = {
        {"", ""},
        {"   ", ""},
        {"proxy:3128", "http=proxy:3128"},
        {"http://proxy:3128", "http=proxy:3128"},
        {"http://proxy:3128/", "http=proxy:3128"},
        {" http://127.0.0.1:8080/ \n", "http=127.0.0.1:8080"},
        {"http://user:secret@proxy:3128", "http=proxy:3128"},
        {"user:p@ss@proxy:3128/", "http=proxy:3128"},
        {"http://proxy", "http=proxy:80"},
        {"http://:3128", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ProxyListFromVariable(c.value), c.list) << c.value;
    }
}

TEST(SystemProxy, ComesFromTheEnvironment) {
    unsetenv("http_proxy");
    unsetenv("HTTP_PROXY");
    std::string host;
    std::int32_t port = 0;
    EXPECT_FALSE(ProxyEnabled());
    EXPECT_EQ(GetProxyList(), "");
    setenv("HTTP_PROXY", "http://upper:1", 1);
    setenv("http_proxy", "", 1);
    EXPECT_TRUE(ProxyEnabled());
    GetProxyServer("http", host, port);
    EXPECT_EQ(host, "upper");
    EXPECT_EQ(port, 1);
    setenv("http_proxy", "lower:2", 1);
    GetProxyServer("http", host, port);
    EXPECT_EQ(host, "lower");
    EXPECT_EQ(port, 2);
    unsetenv("http_proxy");
    unsetenv("HTTP_PROXY");
}

}  // namespace
