#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/Global.h"
#include "common/Proxy.h"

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
        {"\x7F drops DEL", " drops DEL"},
        // The C1 controls in UTF-8 (NEL is C2 85) go; the characters after them stay.
        {"a\xC2\x85"
         "b\xC2\x80"
         "c\xC2\x9F"
         "d\xC2\xA0"
         "e\xC2",
         "abcd\xC2\xA0"
         "e\xC2"},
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
        {"http=[::1]:3128", "http", "::1", 3128},
        {"[fd00::1]", "http", "", 0},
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
        {"http://u:p@[::1]:3128/", "http=[::1]:3128"},
        {"socks5://proxy:1080", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ProxyListFromVariable(c.value), c.list) << c.value;
    }
}

TEST(ProxyRouteFor, ReadsTheVariablesAsPeopleWriteThem) {
    // Problem: the start of the expected problem text; "" for none.
    struct Case {
        const char* variable;
        const char* noProxy;
        const char* url;
        const char* host;
        std::int32_t port;
        const char* user;
        const char* password;
        const char* problem;
    };
    const char* const kVideo = "http://v.example.com/get_video?id=1";
    const Case cases[] = {
        {"", "", kVideo, "", 0, "", "", ""},
        {"proxy:3128", "", kVideo, "proxy", 3128, "", "", ""},
        {"HTTP://proxy", "", kVideo, "proxy", 80, "", "", ""},
        {"http://proxy:", "", kVideo, "proxy", 80, "", "", ""},
        {"http://user:secret@proxy:3128/", "", kVideo, "proxy", 3128, "user", "secret", ""},
        {"http://us%40er:p%3Aw%2F%zz@proxy:8080", "", "", "proxy", 8080, "us@er", "p:w/%zz", ""},
        {"http://user:p@ss@proxy:1", "", "", "proxy", 1, "user", "p@ss", ""},
        {"http://user@proxy:1", "", "", "proxy", 1, "user", "", ""},
        {"http://[::1]:3128/", "", kVideo, "::1", 3128, "", "", ""},
        {"[fd00::1]:8080", "", kVideo, "fd00::1", 8080, "", "", ""},
        {"http://u:p@[fd00::1]", "", kVideo, "fd00::1", 80, "u", "p", ""},
        {"http://:secret@proxy:1", "", kVideo, "proxy", 1, "", "secret", ""},
        {"http://[fe80::1%25eth0]:3128", "", kVideo, "fe80::1%eth0", 3128, "", "", ""},
        {"[fe80::1%eth0]:3128", "", kVideo, "fe80::1%eth0", 3128, "", "", ""},
        {"http://[fe80::1%]:1", "", kVideo, "", 0, "", "",
         "The proxy in http_proxy names no usable host"},
        {"http://[fe80::1%a%b]:1", "", kVideo, "", 0, "", "",
         "The proxy in http_proxy names no usable host"},
        {"http://proxy%eth0:1", "", kVideo, "", 0, "", "",
         "The proxy in http_proxy names no usable host"},
        // An unencoded "/", "?" or "#" in the password ends the address early.
        {"http://user:se/cret@proxy:3128", "", kVideo, "", 0, "", "",
         "The proxy address in http_proxy could not be read"},
        {"http://user:se?cret@proxy:3128", "", kVideo, "", 0, "", "",
         "The proxy address in http_proxy could not be read"},
        {"user:se#cret@proxy", "", kVideo, "", 0, "", "",
         "The proxy address in http_proxy could not be read"},
        // Not speakable, or not a proxy at all: direct, and the reason.
        {"socks5://proxy:1080", "", kVideo, "", 0, "", "",
         "The proxy in http_proxy uses \"socks5://\", which Tamberlo cannot speak; pages and files "
         "are fetched without a proxy"},
        {"https://u:secret@proxy:443", "", kVideo, "", 0, "", "",
         "The proxy in http_proxy uses \"https://\""},
        {"a b://proxy:1", "", kVideo, "", 0, "", "",
         "The proxy in http_proxy uses a scheme Tamberlo cannot speak;"},
        {"http://:3128", "", kVideo, "", 0, "", "", "The proxy in http_proxy names no usable host"},
        {"http://[::1:3128", "", kVideo, "", 0, "", "",
         "The proxy in http_proxy names no usable host"},
        {"::1:3128", "", kVideo, "", 0, "", "", "The proxy in http_proxy names no usable host"},
        {"http://pro xy:1", "", kVideo, "", 0, "", "",
         "The proxy in http_proxy names no usable host"},
        {"proxy:x", "", kVideo, "", 0, "", "", "The proxy in http_proxy names no usable port"},
        {"proxy:0", "", kVideo, "", 0, "", "", "The proxy in http_proxy names no usable port"},
        {"proxy:65536", "", kVideo, "", 0, "", "", "The proxy in http_proxy names no usable port"},
        // no_proxy: hosts, domains with and without the dot, addresses, ports, everything.
        {"proxy:1", "example.com", kVideo, "", 0, "", "", ""},
        {"u:p@proxy:1", ".example.com", "http://example.com/", "", 0, "", "", ""},
        {"proxy:1", "other.org, *.EXAMPLE.com.", kVideo, "", 0, "", "", ""},
        {"proxy:1", "ample.com", kVideo, "proxy", 1, "", "", ""},
        {"proxy:1", "v.example.com:8080", kVideo, "proxy", 1, "", "", ""},
        {"proxy:1", "v.example.com:8080", "http://v.example.com:8080/", "", 0, "", "", ""},
        {"proxy:1", "v.example.com:443", "https://user@v.example.com/", "", 0, "", "", ""},
        {"proxy:1", "localhost 127.0.0.1", "http://127.0.0.1:9/", "", 0, "", "", ""},
        {"proxy:1", "0.0.1", "http://10.0.0.1/", "proxy", 1, "", "", ""},
        {"proxy:1", "::1", "http://[::1]:8/", "", 0, "", "", ""},
        {"proxy:1", "[::1]:8", "http://[::1]:8/", "", 0, "", "", ""},
        {"proxy:1", "[::1]:9", "http://[::1]:8/", "proxy", 1, "", "", ""},
        {"proxy:1", "*", kVideo, "", 0, "", "", ""},
        // Address ranges hold address literals, never names.
        {"proxy:1", "10.0.0.0/8", "http://10.1.2.3/", "", 0, "", "", ""},
        {"proxy:1", "10.0.0.0/8", "http://11.1.2.3/", "proxy", 1, "", "", ""},
        {"proxy:1", "192.168.1.128/25", "http://192.168.1.200:8/", "", 0, "", "", ""},
        {"proxy:1", "192.168.1.128/25", "http://192.168.1.100/", "proxy", 1, "", "", ""},
        {"proxy:1", "0.0.0.0/0", "http://8.8.8.8/", "", 0, "", "", ""},
        {"proxy:1", "10.0.0.0/8", "http://10.example.com/", "proxy", 1, "", "", ""},
        {"proxy:1", "fd00::/8", "http://[fd12:3456::1]/", "", 0, "", "", ""},
        {"proxy:1", "fd00::/8", "http://[fe80::1]/", "proxy", 1, "", "", ""},
        {"proxy:1", "::ffff:0:0/96", "http://[::ffff:10.0.0.1]/", "", 0, "", "", ""},
        {"proxy:1", "fd00::/8", "http://10.0.0.1/", "proxy", 1, "", "", ""},
        {"proxy:1", "10.0.0.0/33,10.0.0.0/,10/8", "http://10.0.0.1/", "proxy", 1, "", "", ""},
        {"proxy:1", "*,", "", "proxy", 1, "", "", ""},
        {"proxy:1", ",,.,:,[", kVideo, "proxy", 1, "", "", ""},
        // An unusable proxy is reported whatever no_proxy says.
        {"socks4://p:1", "*", kVideo, "", 0, "", "", "The proxy in http_proxy uses \"socks4://\""},
    };
    for (const auto& c : cases) {
        const TProxyRoute r = ProxyRouteFor(c.variable, c.noProxy, c.url);
        const std::string label = std::string(c.variable) + " | " + c.noProxy + " | " + c.url;
        EXPECT_EQ(r.Host, c.host) << label;
        EXPECT_EQ(r.Port, c.port) << label;
        EXPECT_EQ(r.User, c.user) << label;
        EXPECT_EQ(r.Password, c.password) << label;
        EXPECT_EQ(r.Problem.rfind(c.problem, 0), 0u) << label << ": " << r.Problem;
        EXPECT_EQ(r.Problem.empty(), *c.problem == '\0') << label << ": " << r.Problem;
        EXPECT_EQ(r.Problem.find("secret"), std::string::npos) << label;
    }
}

TEST(ProxyRouteByScheme, HttpsTakesHttpsProxyAloneAndNoProxyAppliesToBoth) {
    struct Case {
        const char* httpProxy;
        const char* httpsProxy;
        const char* noProxy;
        const char* url;
        const char* host;
        const char* problemStart;
    };
    const Case cases[] = {
        {"h:1", "s:2", "", "http://v.example.com/", "h", ""},
        {"h:1", "s:2", "", "HTTPS://v.example.com/", "s", ""},
        {"h:1", "", "", "https://v.example.com/", "", ""},  // direct, as without any proxy
        {"", "u:p@s:2", "", "https://v.example.com/", "s", ""},
        {"h:1", "s:2", "example.com", "https://v.example.com/", "", ""},
        {"h:1", "s:2", "v.example.com:443", "https://v.example.com/", "", ""},
        {"h:1", "socks5://s:2", "", "https://v.example.com/", "",
         "The proxy in https_proxy uses \"socks5://\""},
    };
    for (const auto& c : cases) {
        const TProxyRoute r = ProxyRouteByScheme(c.httpProxy, c.httpsProxy, c.noProxy, c.url);
        const std::string label = std::string(c.httpsProxy) + " | " + c.noProxy + " | " + c.url;
        EXPECT_EQ(r.Host, c.host) << label;
        EXPECT_EQ(r.Problem.rfind(c.problemStart, 0), 0u) << label << ": " << r.Problem;
    }
    EXPECT_EQ(ProxyAuthenticationText(true, "https_proxy"),
              "the proxy refused the user name and password of https_proxy");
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
    setenv("NO_PROXY", "example.com", 1);
    EXPECT_EQ(SystemProxyRoute("http://www.example.com/").Host, "");
    EXPECT_EQ(SystemProxyRoute("http://www.example.org/").Host, "lower");
    setenv("no_proxy", "example.org", 1);
    EXPECT_EQ(SystemProxyRoute("http://www.example.org/").Host, "");
    EXPECT_EQ(SystemProxyProblem(), "");
    setenv("HTTPS_PROXY", "secure:3", 1);
    EXPECT_EQ(SystemHttpsProxyRoute("https://www.example.net/").Host, "secure");
    EXPECT_EQ(SystemHttpsProxyRoute("https://www.example.org/").Host, "");
    setenv("https_proxy", "ftp://secure:3", 1);
    EXPECT_NE(SystemProxyProblem().find("https_proxy"), std::string::npos);
    unsetenv("https_proxy");
    unsetenv("HTTPS_PROXY");
    setenv("http_proxy", "socks5h://lower:2", 1);
    EXPECT_NE(SystemProxyProblem().find("socks5h"), std::string::npos);
    GetProxyServer("http", host, port);
    EXPECT_EQ(host, "");
    unsetenv("no_proxy");
    unsetenv("NO_PROXY");
    unsetenv("http_proxy");
    unsetenv("HTTP_PROXY");
}

}  // namespace
