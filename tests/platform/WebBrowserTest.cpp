// The page loader against loopback servers: ready states, redirects, cookies shared by the
// browsers of one run, the system proxy, blanking, and the cap on one page.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/WebBrowser.h"
#include "tests/support/LoopbackServer.h"

using platform::BrowserSession;
using platform::TWebBrowser;
using testsupport::LoopbackServer;
using testsupport::PumpUntil;
using testsupport::Script;

namespace {

std::string Url(const LoopbackServer& server, const std::string& path = "/") {
    return "http://127.0.0.1:" + server.PortText() + path;
}

Script Answer(const std::string& response) {
    return Script().ReadUntil("\r\n\r\n").Send(response).Close();
}

// Holds the connection, sending nothing more, until the peer closes it.
Script& HoldOpen(Script& s) {
    return s.Custom([](testsupport::ServerConnection& c) {
        while (!c.Stopping() && !c.PeerClosed()) {
            c.ReadSome(50);
        }
    });
}

class WebBrowserTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name :
             {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "no_proxy", "NO_PROXY"}) {
            unsetenv(name);
        }
    }
};

TEST_F(WebBrowserTest, ReadyStatesFollowTheLoad) {
    Script slow;
    slow.ReadUntil("\r\n\r\n")
        .Send("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 10\r\n\r\n")
        .Sleep(300)
        .Send("<html>")
        .Sleep(300)
        .Send("</a>")
        .Close();
    LoopbackServer server({slow});
    BrowserSession session;
    TWebBrowser browser(session);
    EXPECT_EQ(browser.ReadyState(), TWebBrowser::READYSTATE_UNINITIALIZED);
    EXPECT_FALSE(browser.HasDocument());
    browser.Navigate(Url(server, "/watch?v=1"));
    EXPECT_EQ(browser.ReadyState(), TWebBrowser::READYSTATE_LOADING);
    ASSERT_TRUE(PumpUntil([&] { return browser.HasDocument(); }));
    EXPECT_EQ(browser.ReadyState(), TWebBrowser::READYSTATE_INTERACTIVE);
    EXPECT_EQ(browser.DocumentHtml(), "<html>");
    ASSERT_TRUE(
        PumpUntil([&] { return browser.ReadyState() == TWebBrowser::READYSTATE_COMPLETE; }));
    EXPECT_EQ(browser.DocumentHtml(), "<html></a>");
    const std::string request = server.Received(0);
    EXPECT_NE(request.find("GET /watch?v=1 HTTP/1.1\r\n"), std::string::npos) << request;
    EXPECT_NE(request.find(std::string("User-Agent: ") + BrowserSession::kUserAgent + "\r\n"),
              std::string::npos)
        << request;
}

TEST_F(WebBrowserTest, BlankDropsThePageAndTheLoad) {
    Script stall;
    stall.ReadUntil("\r\n\r\n").Send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npart");
    LoopbackServer server({HoldOpen(stall)});
    BrowserSession session;
    TWebBrowser browser(session);
    browser.Navigate(Url(server));
    ASSERT_TRUE(PumpUntil([&] { return browser.HasDocument(); }));
    browser.Navigate2("about:blank");
    EXPECT_EQ(browser.ReadyState(), TWebBrowser::READYSTATE_COMPLETE);
    EXPECT_EQ(browser.DocumentHtml(), "");
    // The dropped load closes its connection and never comes back into the document.
    EXPECT_TRUE(PumpUntil([&] { return server.PeerClosed(0); }));
    testsupport::PumpFor(100);
    EXPECT_EQ(browser.DocumentHtml(), "");
}

TEST_F(WebBrowserTest, ErrorsAndRefusalsEndTheLoadWithWhatArrived) {
    LoopbackServer server({Answer("HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot here!")});
    BrowserSession session;
    TWebBrowser browser(session);
    browser.Navigate(Url(server));
    ASSERT_TRUE(
        PumpUntil([&] { return browser.ReadyState() == TWebBrowser::READYSTATE_COMPLETE; }));
    EXPECT_EQ(browser.DocumentHtml(), "not here!");
    EXPECT_EQ(browser.HttpStatus(), 404);
    EXPECT_EQ(browser.LoadError(), "404 Not Found");
    browser.Navigate("http://127.0.0.1:1/");
    EXPECT_EQ(browser.LoadError(), "");
    ASSERT_TRUE(
        PumpUntil([&] { return browser.ReadyState() == TWebBrowser::READYSTATE_COMPLETE; }));
    EXPECT_EQ(browser.DocumentHtml(), "");
    EXPECT_EQ(browser.HttpStatus(), 0);
    EXPECT_EQ(browser.LoadError(), "connection refused");

    // A body that does not decode says why.
    LoopbackServer garbled(
        {Answer("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n"
                "Content-Length: 15\r\n\r\nnot gzip at all")});
    browser.Navigate(Url(garbled));
    ASSERT_TRUE(
        PumpUntil([&] { return browser.ReadyState() == TWebBrowser::READYSTATE_COMPLETE; }));
    EXPECT_EQ(browser.LoadError(), "Decompression failed: the body is not valid gzip data");
}

TEST_F(WebBrowserTest, RedirectsAreFollowedAndCookiesKeptForTheRun) {
    LoopbackServer server({Answer("HTTP/1.1 302 Found\r\nLocation: /final\r\n"
                                  "Set-Cookie: session=abc; Path=/\r\nContent-Length: 0\r\n\r\n"),
                           Answer("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nfinal")});
    BrowserSession session;
    TWebBrowser first(session);
    TWebBrowser second(session);
    first.Navigate(Url(server, "/start"));
    ASSERT_TRUE(PumpUntil([&] { return first.ReadyState() == TWebBrowser::READYSTATE_COMPLETE; }));
    EXPECT_EQ(first.DocumentHtml(), "final");
    second.Navigate(Url(server, "/other"));
    ASSERT_TRUE(PumpUntil([&] { return second.ReadyState() == TWebBrowser::READYSTATE_COMPLETE; }));
    ASSERT_EQ(server.AcceptedCount(), 3);
    for (int i : {1, 2}) {
        EXPECT_NE(server.Received(i).find("Cookie: session=abc\r\n"), std::string::npos)
            << server.Received(i);
    }
}

TEST_F(WebBrowserTest, TheSystemProxyCarriesThePage) {
    LoopbackServer proxy({Answer("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\npage")});
    setenv("http_proxy", ("http://user:pw@127.0.0.1:" + proxy.PortText() + "/").c_str(), 1);
    BrowserSession session;
    unsetenv("http_proxy");
    TWebBrowser browser(session);
    browser.Navigate("http://www.youtube.com/watch?v=Qz3kT0pLmW8");
    ASSERT_TRUE(
        PumpUntil([&] { return browser.ReadyState() == TWebBrowser::READYSTATE_COMPLETE; }));
    EXPECT_EQ(browser.DocumentHtml(), "page");
    EXPECT_EQ(
        proxy.Received(0).rfind("GET http://www.youtube.com/watch?v=Qz3kT0pLmW8 HTTP/1.1\r\n", 0),
        0u)
        << proxy.Received(0);
}

TEST_F(WebBrowserTest, AnHttpsPageTunnelsThroughHttpsProxyAlone) {
    Script refuse;
    refuse.ReadUntil("\r\n\r\n").Send("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
    HoldOpen(refuse);
    LoopbackServer proxy({refuse});
    setenv("http_proxy", "http://127.0.0.1:1", 1);  // nothing listens there
    setenv("https_proxy", ("http://127.0.0.1:" + proxy.PortText()).c_str(), 1);
    BrowserSession session;
    unsetenv("http_proxy");
    unsetenv("https_proxy");
    TWebBrowser browser(session);
    browser.Navigate("https://www.youtube.com/watch?v=Qz3kT0pLmW8");
    ASSERT_TRUE(
        PumpUntil([&] { return browser.ReadyState() == TWebBrowser::READYSTATE_COMPLETE; }));
    EXPECT_EQ(proxy.Received(0).rfind("CONNECT www.youtube.com:443 HTTP/1.1\r\n", 0), 0u)
        << proxy.Received(0);
    EXPECT_FALSE(browser.LoadError().empty());
}

TEST_F(WebBrowserTest, ProxiesAsPeopleConfigureThem) {
    // "us@r" and "p:ss w" in http_proxy are percent-encoded; Base64 of "us@r:p:ss w".
    const std::string kCredentials = "dXNAcjpwOnNzIHc=";
    LoopbackServer proxy({testsupport::BasicAuthProxy(kCredentials, "page")});
    LoopbackServer proxy6({testsupport::BasicAuthProxy(kCredentials, "page6")},
                          LoopbackServer::Family::IPv6);
    // No user name, the password "secret": Base64 of ":secret".
    LoopbackServer passwordOnly({testsupport::BasicAuthProxy("OnNlY3JldA==", "page0")});
    LoopbackServer origin({Answer("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\ndirect")});
    const std::string port = proxy.PortText();
    const std::string direct = Url(origin, "/watch");
    struct Case {
        std::string proxy;
        std::string noProxy;
        std::string url;
        std::string page;
        int status;
        std::string error;
    };
    const std::string kVideo = "http://www.youtube.com/watch?v=Qz3kT0pLmW8";
    const Case cases[] = {
        {"http://us%40r:p%3Ass%20w@127.0.0.1:" + port, "", kVideo, "page", 200, ""},
        {"http://127.0.0.1:" + port, "", kVideo, "denied", 407,
         "407 Proxy Authentication Required: the proxy asks for a user name and password"},
        {"http://us%40r:wrong@127.0.0.1:" + port, "", kVideo, "denied", 407,
         "407 Proxy Authentication Required: the proxy refused the user name and password"},
        {"http://us%40r:p%3Ass%20w@[::1]:" + proxy6.PortText() + "/", "", kVideo, "page6", 200, ""},
        {"http://us%40r:p%3Ass%20w@[::1%25lo]:" + proxy6.PortText(), "", kVideo, "page6", 200, ""},
        {"http://:secret@127.0.0.1:" + passwordOnly.PortText(), "", kVideo, "page0", 200, ""},
        // The proxy is dead: only a direct load can succeed.
        {"http://127.0.0.1:1", "localhost,127.0.0.1", direct, "direct", 200, ""},
        {"http://127.0.0.1:1", "*", direct, "direct", 200, ""},
        {"http://127.0.0.1:1", ".youtube.com", direct, "", 0, "the proxy refused the connection"},
        {"socks5://127.0.0.1:1", "", direct, "direct", 200, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.proxy + " | " + c.noProxy + " | " + c.url);
        setenv("http_proxy", c.proxy.c_str(), 1);
        setenv("no_proxy", c.noProxy.c_str(), 1);
        BrowserSession session;
        unsetenv("http_proxy");
        unsetenv("no_proxy");
        TWebBrowser browser(session);
        browser.Navigate(c.url);
        ASSERT_TRUE(
            PumpUntil([&] { return browser.ReadyState() == TWebBrowser::READYSTATE_COMPLETE; }));
        EXPECT_EQ(browser.DocumentHtml(), c.page);
        EXPECT_EQ(browser.HttpStatus(), c.status);
        EXPECT_EQ(browser.LoadError().rfind(c.error, 0), 0u) << browser.LoadError();
        EXPECT_EQ(browser.LoadError().empty(), c.error.empty()) << browser.LoadError();
    }
}

TEST_F(WebBrowserTest, APageEndsAtTheCap) {
    const std::size_t cap = TWebBrowser::kMaxDocumentBytes;
    Script endless;
    endless.ReadUntil("\r\n\r\n").Send("HTTP/1.1 200 OK\r\n\r\n").Custom([cap](auto& c) {
        const std::string block(1 << 20, 'x');
        for (std::size_t sent = 0; sent <= cap + block.size() && !c.Stopping();
             sent += block.size()) {
            if (!c.Send(block)) {
                return;
            }
        }
    });
    LoopbackServer server({endless});
    BrowserSession session;
    TWebBrowser browser(session);
    browser.Navigate(Url(server));
    ASSERT_TRUE(
        PumpUntil([&] { return browser.ReadyState() == TWebBrowser::READYSTATE_COMPLETE; }, 30000));
    EXPECT_EQ(browser.DocumentHtml().size(), cap);
    EXPECT_TRUE(browser.Truncated());
}

}  // namespace
