#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "common/Proxy.h"
#include "http/HttpProt.h"
#include "http/WSocket.h"
#include "tests/http/HttpCorpus.h"
#include "tests/support/LoopbackServer.h"

using testsupport::LoopbackServer;
using testsupport::Script;

namespace {

// Holds the connection open, reading, until the client closes it: a server that stalls.
Script& StallUntilClosed(Script& s) {
    return s.Custom([](testsupport::ServerConnection& c) {
        while (!c.Stopping() && !c.PeerClosed()) {
            c.ReadSome(50);
        }
    });
}

constexpr const char* kAccept = "image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*";

// Answers one request with the given bytes and closes.
Script Answer(const std::string& response) {
    return Script().ReadUntil("\r\n\r\n").Send(response).Close();
}

// The client as the download window sets it up.
struct Client {
    THttpCli http;
    THttpMemoryStream body;
    Client() {
        http.Agent = "Mozilla/3.0 (compatible)";
        http.RcvdStream = &body;
    }
    std::string Url(const LoopbackServer& s, const std::string& path = "/") {
        return "http://127.0.0.1:" + s.PortText() + path;
    }
    // Get; returns the exception's code, or 0 when it returned normally.
    int Get(std::string* message = nullptr) {
        try {
            http.Get();
            return 0;
        } catch (const EHttpException& e) {
            if (message != nullptr) {
                *message = e.what();
            }
            return e.ErrorCode();
        }
    }
};

TEST(HttpCli, DefaultsAndVersionCheck) {
    THttpCli http;
    EXPECT_EQ(http.Name, "HttpCli1");
    EXPECT_EQ(http.LocalAddr, "0.0.0.0");
    EXPECT_EQ(http.ProxyPort, "80");
    EXPECT_EQ(http.Accept, kAccept);
    EXPECT_EQ(http.ContentTypePost, "application/x-www-form-urlencoded");
    EXPECT_EQ(http.RequestVer(), "1.0");
    EXPECT_TRUE(http.FollowRelocation);
    EXPECT_EQ(http.LocationChangeMaxCount, 5);
    EXPECT_EQ(http.BandwidthLimit, 10000);
    EXPECT_EQ(http.BandwidthSampling, 1000);
    EXPECT_TRUE(http.Options.Empty());
    EXPECT_EQ(http.State(), httpReady);
    http.SetRequestVer("1.1");
    for (const char* bad : {"1.2", "", "HTTP/1.0", "2"}) {
        try {
            http.SetRequestVer(bad);
            ADD_FAILURE() << bad << " accepted";
        } catch (const EHttpException& e) {
            EXPECT_STREQ(e.what(), "Insupported HTTP version");
            EXPECT_EQ(e.ErrorCode(), 5);
        }
        EXPECT_EQ(http.RequestVer(), "1.1");
    }
}

TEST(HttpCli, DownloadWindowGetIsFourLinesAndEventsComeInOrder) {
    LoopbackServer server({Answer("HTTP/1.0 200 OK\r\nContent-Length: 6\r\n\r\nabcdef")});
    Client c;
    c.http.URL = c.Url(server, "/get_video?id=7");
    std::vector<std::string> ev;
    static const char* names[] = {"Ready",       "NotConnected",  "Connected",
                                  "DnsLookup",   "DnsLookupDone", "WaitingHeader",
                                  "WaitingBody", "BodyReceived",  "WaitingProxyConnect",
                                  "Closing",     "Aborting"};
    c.http.OnStateChange = [&](THttpCli& h) {
        ev.push_back(std::string("state ") + names[h.State()]);
    };
    c.http.OnSessionConnected = [&](THttpCli&) { ev.push_back("SessionConnected"); };
    c.http.OnSessionClosed = [&](THttpCli&) { ev.push_back("SessionClosed"); };
    c.http.OnRequestHeaderBegin = [&](THttpCli&) { ev.push_back("RequestHeaderBegin"); };
    c.http.OnBeforeHeaderSend = [&](THttpCli&, const std::string& m, std::vector<std::string>& l) {
        ev.push_back("BeforeHeaderSend " + m + " " + std::to_string(l.size()));
    };
    c.http.OnCommand = [&](THttpCli&, std::string& s) { ev.push_back("Command " + s); };
    c.http.OnRequestHeaderEnd = [&](THttpCli&) { ev.push_back("RequestHeaderEnd"); };
    c.http.OnHeaderBegin = [&](THttpCli&) { ev.push_back("HeaderBegin"); };
    c.http.OnHeaderData = [&](THttpCli& h) { ev.push_back("HeaderData " + h.LastResponse()); };
    c.http.OnHeaderEnd = [&](THttpCli&) { ev.push_back("HeaderEnd"); };
    c.http.OnDocBegin = [&](THttpCli&) { ev.push_back("DocBegin"); };
    c.http.OnDocData = [&](THttpCli& h, const char*, int len) {
        ev.push_back("DocData " + std::to_string(len) + " " + std::to_string(h.RcvdCount()));
    };
    c.http.OnDocEnd = [&](THttpCli&) { ev.push_back("DocEnd"); };
    bool done = false;
    c.http.OnRequestDone = [&](THttpCli&, THttpRequest rq, std::uint16_t err) {
        ev.push_back("RequestDone " + std::to_string(rq) + " " + std::to_string(err));
        done = true;
    };
    EXPECT_EQ(c.Get(), 0);
    ASSERT_TRUE(testsupport::PumpUntil([&] { return done; }));
    const std::string host = "Host: 127.0.0.1:" + server.PortText();
    EXPECT_EQ(server.Received(0),
              "GET /get_video?id=7 HTTP/1.0\r\nAccept: " + std::string(kAccept) +
                  "\r\nUser-Agent: Mozilla/3.0 (compatible)\r\n" + host + "\r\n\r\n");
    const std::vector<std::string> want = {
        "state NotConnected",
        "state DnsLookup",
        "state DnsLookupDone",
        "state Connected",
        "SessionConnected",
        "state WaitingHeader",
        "RequestHeaderBegin",
        "BeforeHeaderSend GET 4",
        "Command GET /get_video?id=7 HTTP/1.0",
        "Command Accept: " + std::string(kAccept),
        "Command User-Agent: Mozilla/3.0 (compatible)",
        "Command " + host,
        "RequestHeaderEnd",
        "Command ",
        "HeaderBegin",
        "HeaderData HTTP/1.0 200 OK",
        "HeaderData Content-Length: 6",
        "HeaderEnd",
        "state WaitingBody",
        "DocBegin",
        "DocData 6 6",
        "state BodyReceived",
        "DocEnd",
        "SessionClosed",
        "state Ready",
        "RequestDone 1 0",
    };
    EXPECT_EQ(ev, want);
    EXPECT_EQ(c.body.Bytes(), "abcdef");
    EXPECT_EQ(c.http.DocName(), "get_video");
    EXPECT_EQ(c.http.StatusCode(), 200);
}

TEST(HttpCli, RequestLinesFollowTheirConditions) {
    LoopbackServer server(
        {Answer("HTTP/1.0 204 No Content\r\nContent-Range: bytes 5-9/10\r\n\r\n")});
    Client c;
    c.http.URL = c.Url(server);
    c.http.Sender = "me@example.com";
    c.http.Reference = "http://ref.example/";
    c.http.Connection = "Keep-Alive";
    c.http.AcceptLanguage = "en";
    c.http.NoCache = true;
    c.http.ProxyConnection = "Keep-Alive";
    c.http.ModifiedSince = QDateTime(QDate(2008, 3, 4), QTime(5, 6, 7));
    c.http.Cookie = "a=1";
    c.http.ContentRangeBegin = "100";
    EXPECT_EQ(c.Get(), 0);
    EXPECT_EQ(
        server.Received(0),
        "GET / HTTP/1.0\r\nFrom: me@example.com\r\nAccept: " + std::string(kAccept) +
            "\r\nReferer: http://ref.example/\r\nConnection: Keep-Alive\r\n"
            "Accept-Language: en\r\nUser-Agent: Mozilla/3.0 (compatible)\r\nHost: 127.0.0.1:" +
            server.PortText() +
            "\r\nPragma: no-cache\r\nProxy-Connection: Keep-Alive\r\n"
            "If-Modified-Since: Tue, 04 Mar 2008 05:06:07 GMT\r\nCookie: a=1\r\n"
            "Range: bytes=100-\r\n\r\n");
    // Emptied by the request, filled again from the response.
    EXPECT_EQ(c.http.ContentRangeBegin, "5");
    EXPECT_EQ(c.http.ContentRangeEnd, "9");
}

TEST(HttpCli, ThroughAProxyTheRequestLineIsAbsoluteWithoutUserInformation) {
    LoopbackServer proxy({Answer("HTTP/1.0 200 OK\r\n\r\nvia proxy")});
    Client c;
    c.http.Proxy = "127.0.0.1";
    c.http.ProxyPort = proxy.PortText();
    c.http.URL = "http://user:secret@video.example:8080/get?x=1";
    EXPECT_EQ(c.Get(), 0);
    const std::string req = proxy.Received(0);
    EXPECT_EQ(req.substr(0, req.find("\r\n")), "GET http://video.example:8080/get?x=1 HTTP/1.0");
    EXPECT_NE(req.find("\r\nHost: video.example:8080\r\n"), std::string::npos);
    EXPECT_EQ(req.find("secret"), std::string::npos);
    EXPECT_EQ(c.body.Bytes(), "via proxy");
    EXPECT_EQ(c.http.ConnHost(), "127.0.0.1");
}

TEST(HttpCli, ProxiesAsPeopleConfigureThem) {
    // "us@r" and "p:ss w" in http_proxy are percent-encoded; Base64 of "us@r:p:ss w".
    const std::string kCredentials = "dXNAcjpwOnNzIHc=";
    LoopbackServer proxy({testsupport::BasicAuthProxy(kCredentials, "file")});
    LoopbackServer proxy6({testsupport::BasicAuthProxy(kCredentials, "file6")},
                          LoopbackServer::Family::IPv6);
    // No user name, the password "secret": Base64 of ":secret".
    LoopbackServer passwordOnly({testsupport::BasicAuthProxy("OnNlY3JldA==", "file0")});
    LoopbackServer origin({Answer("HTTP/1.0 200 OK\r\n\r\ndirect")});
    const std::string port = proxy.PortText();
    struct Case {
        std::string proxy;
        std::string noProxy;
        std::string url;
        std::string body;
        int status;
    };
    const std::string kVideo = "http://v.example.com/get_video?id=1";
    const std::string direct = "http://127.0.0.1:" + origin.PortText() + "/get_video";
    const Case cases[] = {
        {"http://us%40r:p%3Ass%20w@127.0.0.1:" + port, "", kVideo, "file", 200},
        {"http://127.0.0.1:" + port, "", kVideo, "denied", 407},
        {"http://us%40r:wrong@127.0.0.1:" + port, "", kVideo, "denied", 407},
        {"http://us%40r:p%3Ass%20w@[::1]:" + proxy6.PortText() + "/", "", kVideo, "file6", 200},
        {"http://us%40r:p%3Ass%20w@[::1%25lo]:" + proxy6.PortText(), "", kVideo, "file6", 200},
        {"http://:secret@127.0.0.1:" + passwordOnly.PortText(), "", kVideo, "file0", 200},
        // The proxy is dead: only a direct transfer can succeed.
        {"http://127.0.0.1:1", "127.0.0.1", direct, "direct", 200},
        {"http://u:p@127.0.0.1:1", "example.org,*", direct, "direct", 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.proxy + " | " + c.noProxy + " | " + c.url);
        // As the transfer sets the client up.
        const TProxyRoute route = ProxyRouteFor(c.proxy, c.noProxy, c.url);
        Client client;
        client.http.Proxy = route.Host;
        client.http.ProxyPort = std::to_string(route.Port);
        client.http.ProxyUsername = route.User;
        client.http.ProxyPassword = route.Password;
        client.http.URL = c.url;
        EXPECT_EQ(client.Get(), 0);
        EXPECT_EQ(client.http.StatusCode(), c.status);
        EXPECT_EQ(client.body.Bytes(), c.body);
    }
    // Credentials never reach a server that is not the proxy.
    EXPECT_EQ(origin.Received(1).find("Proxy-Authorization"), std::string::npos);
}

TEST(HttpCli, PortEightyIsNeverWrittenAndAnEmptyPathRequestsRoot) {
    LoopbackServer proxy({Answer("HTTP/1.0 200 OK\r\n\r\n")});
    Client c;
    c.http.Proxy = "127.0.0.1:" + proxy.PortText();
    c.http.URL = "http://video.example:80";
    EXPECT_EQ(c.Get(), 0);
    const std::string req = proxy.Received(0);
    EXPECT_EQ(req.substr(0, req.find("\r\n")), "GET http://video.example:80 HTTP/1.0");
    EXPECT_NE(req.find("\r\nHost: video.example\r\n"), std::string::npos);
    EXPECT_EQ(c.http.DocName(), "document.htm");
}

TEST(HttpCli, CorpusOverLoopback) {
    for (const auto& k : httptest::LoadCorpus()) {
        SCOPED_TRACE(k.name);
        LoopbackServer server({Answer(k.response)});
        Client c;
        c.http.URL = c.Url(server, "/file.flv");
        c.http.FollowRelocation = false;
        std::string message;
        const int code = c.Get(&message);
        EXPECT_EQ(c.http.State(), httpReady);
        if (k.end == "fail") {
            EXPECT_EQ(code, 404);
            EXPECT_EQ(message, "Invalid chunk size in response");
            EXPECT_EQ(c.http.RequestDoneError(), httperrInvalidResponse);
        } else {
            EXPECT_EQ(c.http.StatusCode(), k.status);
            EXPECT_EQ(code, k.status >= 400 ? k.status : 0);
        }
        EXPECT_EQ(c.body.Bytes(), k.body);
    }
}

TEST(HttpCli, RedirectOnANewConnectionLeavesOnlyTheFinalBody) {
    LoopbackServer server({
        Answer("HTTP/1.0 302 Found\r\nLocation: /second\r\nContent-Length: 9\r\n\r\nredirect!"),
        Answer("HTTP/1.0 303 See Other\r\nLocation: third.flv\r\n\r\nbody to the close"),
        Answer("HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nfinal"),
    });
    Client c;
    c.body.Write("kept", 4);  // what the stream held before stays
    c.http.URL = c.Url(server, "/first/a.flv");
    int locationChanges = 0;
    std::vector<std::size_t> headerSizes;
    c.http.OnLocationChange = [&](THttpCli&) { ++locationChanges; };
    c.http.OnHeaderData = [&](THttpCli& h) { headerSizes.push_back(h.RcvdHeader().size()); };
    EXPECT_EQ(c.Get(), 0);
    EXPECT_EQ(c.body.Bytes(), "keptfinal");
    EXPECT_EQ(locationChanges, 2);
    EXPECT_EQ(c.http.LocationChangeCurCount(), 2);
    EXPECT_EQ(server.AcceptedCount(), 3);
    EXPECT_EQ(server.Received(1).substr(0, 22), "GET /second HTTP/1.0\r\n");
    EXPECT_EQ(server.Received(2).substr(0, 25), "GET /third.flv HTTP/1.0\r\n");
    EXPECT_EQ(c.http.DocName(), "third.flv");
    EXPECT_EQ(c.http.RcvdHeader().size(), 2u);
    // Each response's header starts a new list.
    EXPECT_EQ(headerSizes, (std::vector<std::size_t>{1, 2, 3, 1, 2, 1, 2}));
}

TEST(HttpCli, KeepAliveRedirectReusesTheConnection) {
    LoopbackServer server({Script()
                               .ReadUntil("\r\n\r\n")
                               .Send("HTTP/1.1 301 Moved\r\nLocation: /b\r\n\r\n")
                               .ReadUntil("GET /b")
                               .ReadUntil("\r\n\r\n")
                               .Send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")
                               .Close()});
    Client c;
    c.http.SetRequestVer("1.1");
    c.http.URL = c.Url(server, "/a");
    EXPECT_EQ(c.Get(), 0);
    EXPECT_EQ(c.body.Bytes(), "ok");
    EXPECT_EQ(server.AcceptedCount(), 1);
    EXPECT_EQ(c.http.Location(), "http://127.0.0.1/b");
}

TEST(HttpCli, RedirectLoopStopsAtTheLimit) {
    const std::string loop = "HTTP/1.0 302 Found\r\nLocation: /again\r\n\r\n";
    LoopbackServer server({Answer(loop)});
    Client c;
    c.http.URL = c.Url(server, "/again");
    int exceeded = 0;
    c.http.OnLocationChangeExceeded = [&](THttpCli&, int count, bool& allow) {
        ++exceeded;
        EXPECT_EQ(count, 6);
        EXPECT_FALSE(allow);
    };
    EXPECT_EQ(c.Get(), 0);
    EXPECT_EQ(exceeded, 1);
    EXPECT_EQ(c.http.StatusCode(), 302);
    EXPECT_EQ(server.AcceptedCount(), 6);
    // A second Get starts counting again.
    EXPECT_EQ(c.Get(), 0);
    EXPECT_EQ(server.AcceptedCount(), 12);
}

TEST(HttpCli, RedirectTargetsThatAreNotFollowed) {
    struct Case {
        const char* location;
        int code;
        const char* message;
    };
    const Case cases[] = {
        {"ftp://127.0.0.1/file", 501, "Protocol \"ftp\" not implemented"},
        {"gopher://127.0.0.1/file", 501, "Protocol \"gopher\" not implemented"},
        {"/a\rInjected: yes", 0, ""},
        {"/a\x01"
         "b",
         0, ""},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.location);
        LoopbackServer server(
            {Answer(std::string("HTTP/1.0 302 Found\r\nLocation: ") + k.location + "\r\n\r\n")});
        Client c;
        c.http.URL = c.Url(server);
        std::string message;
        EXPECT_EQ(c.Get(&message), k.code);
        EXPECT_EQ(message, k.message);
        EXPECT_EQ(server.AcceptedCount(), 1);
        EXPECT_EQ(c.http.State(), httpReady);
    }
}

TEST(HttpCli, NoRequestIsWrittenWithBytesThatWouldBreakItApart) {
    const std::string injection = "\r\nHost: intranet.example\r\n\r\nGET /admin";
    struct Case {
        const char* what;
        std::function<void(Client&, const std::string& url)> set;
    };
    const Case cases[] = {
        {"address", [&](Client& c, const std::string& url) { c.http.URL = url + injection; }},
        {"blank", [](Client& c, const std::string& url) { c.http.URL = url + "a b"; }},
        {"NUL", [](Client& c, const std::string& url) { c.http.URL = url + std::string(1, '\0'); }},
        {"via proxy",
         [&](Client& c, const std::string& url) {
             c.http.Proxy = "127.0.0.1";
             c.http.URL = "http://video.example/v?t=x" + injection;
             (void)url;
         }},
        {"Referer", [&](Client& c, const std::string&) { c.http.Reference = "r" + injection; }},
        {"Cookie", [&](Client& c, const std::string&) { c.http.Cookie = "a=1\nX: y"; }},
        {"Range", [&](Client& c, const std::string&) { c.http.ContentRangeEnd = "9\r\nX: y"; }},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        LoopbackServer server({Answer("HTTP/1.0 200 OK\r\n\r\nok")});
        Client c;
        c.http.ProxyPort = server.PortText();
        k.set(c, c.Url(server, "/"));
        std::string message;
        EXPECT_EQ(c.Get(&message), httperrRequestUnsafe);
        EXPECT_EQ(message, "the address holds control characters or blanks");
        EXPECT_EQ(c.http.RequestDoneError(), httperrRequestUnsafe);
        EXPECT_EQ(c.http.State(), httpReady);
        EXPECT_EQ(server.AcceptedCount(), 0);
    }

    // A line changed by OnCommand is checked as it goes out.
    for (const std::string& add : {injection, std::string(" HTTP/1.0")}) {
        LoopbackServer server({Answer("HTTP/1.0 200 OK\r\n\r\nok")});
        Client c;
        c.http.URL = c.Url(server, "/");
        c.http.OnCommand = [&](THttpCli&, std::string& line) {
            if (line.starts_with(add == injection ? "User-Agent" : "GET")) {
                line += add;
            }
        };
        std::string message;
        EXPECT_EQ(c.Get(&message), 404);
        EXPECT_EQ(message, "the address holds control characters or blanks");
        EXPECT_EQ(server.Received(0), "");
        EXPECT_EQ(c.http.State(), httpReady);
    }
}

TEST(HttpCli, ARelocationTargetIsSentEncoded) {
    LoopbackServer server({
        Answer("HTTP/1.0 302 Found\r\nLocation: /a b\xC3\xA9%41\r\n\r\n"),
        Answer("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok"),
    });
    Client c;
    c.http.URL = c.Url(server, "/");
    EXPECT_EQ(c.Get(), 0);
    EXPECT_EQ(c.body.Bytes(), "ok");
    const std::string second = server.Received(1);
    EXPECT_EQ(second.substr(0, second.find("\r\n")), "GET /a%20b%C3%A9%41 HTTP/1.0");
}

TEST(HttpCli, ErrorStatusRaisesWithTheReasonPhrase) {
    LoopbackServer server({Answer("HTTP/1.0 403 Forbidden\r\nContent-Length: 2\r\n\r\nno")});
    Client c;
    c.http.URL = c.Url(server);
    std::string message;
    EXPECT_EQ(c.Get(&message), 403);
    EXPECT_EQ(message, "Forbidden");
    EXPECT_EQ(c.body.Bytes(), "no");
}

TEST(HttpCli, ConnectionFailures) {
    Client c;
    {
        // A port nobody listens on: take one and let it go again.
        LoopbackServer gone({Script()});
        c.http.URL = c.Url(gone);
    }
    std::string message;
    EXPECT_EQ(c.Get(&message), 404);
    EXPECT_EQ(message, "Connection refused (Error #10061)");
    EXPECT_EQ(c.http.RequestDoneError(), 10061);
    EXPECT_EQ(c.http.State(), httpReady);

    c.http.URL = "http:///nohost";
    EXPECT_EQ(c.Get(&message), 404);
    EXPECT_EQ(message, "can't resolve hostname to IP address");
    EXPECT_EQ(c.http.RequestDoneError(), 10022);
}

TEST(HttpCli, StopEndsAStalledGetAtOnce) {
    Script stall;
    stall.ReadUntil("\r\n\r\n").Send("HTTP/1.0 200 OK\r\n\r\npart");
    LoopbackServer server({StallUntilClosed(stall)});
    Client c;
    c.http.URL = c.Url(server);
    bool gotData = false;
    c.http.OnDocData = [&](THttpCli&, const char*, int) { gotData = true; };
    QTimer stop;
    QObject::connect(&stop, &QTimer::timeout, [&] {
        if (gotData) {
            c.http.Abort();
        }
    });
    stop.start(20);
    std::string message;
    EXPECT_EQ(c.Get(&message), 404);
    EXPECT_EQ(message, "Connection aborted on request");
    EXPECT_EQ(c.http.RequestDoneError(), httperrAborted);
    EXPECT_EQ(c.body.Bytes(), "part");
    stop.stop();
    // The component can start the next request.
    LoopbackServer next({Answer("HTTP/1.0 200 OK\r\n\r\nnext")});
    c.http.URL = c.Url(next);
    c.body.SetSize(0);
    EXPECT_EQ(c.Get(), 0);
    EXPECT_EQ(c.body.Bytes(), "next");
}

TEST(HttpCli, AbortWhileIdleReportsAtOnce) {
    THttpCli http;
    int done = 0;
    int states = 0;
    http.OnStateChange = [&](THttpCli&) { ++states; };
    http.OnRequestDone = [&](THttpCli& h, THttpRequest, std::uint16_t err) {
        ++done;
        EXPECT_EQ(err, 0);
        EXPECT_EQ(h.State(), httpReady);
    };
    http.Abort();
    EXPECT_EQ(done, 1);
    EXPECT_EQ(states, 1);
    EXPECT_EQ(http.StatusCode(), 200);
    EXPECT_EQ(http.ReasonPhrase(), "OK");
}

TEST(HttpCli, GetWhileBusyRaisesAndOtherEventsKeepFlowing) {
    LoopbackServer server({Script()
                               .ReadUntil("\r\n\r\n")
                               .Send("HTTP/1.0 200 OK\r\n\r\n")
                               .Trickle(std::string(40, 'x'), 4, 20)
                               .Close()});
    Client c;
    c.http.URL = c.Url(server);
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(10);
    std::string busy;
    int busyCode = 0;
    c.http.OnDocData = [&](THttpCli& h, const char*, int) {
        try {
            h.Get();
        } catch (const EHttpException& e) {
            busy = e.what();
            busyCode = e.ErrorCode();
        }
    };
    EXPECT_EQ(c.Get(), 0);
    EXPECT_EQ(busy, "HTTP component HttpCli1 is busy");
    EXPECT_EQ(busyCode, 1);
    EXPECT_EQ(c.body.Bytes(), std::string(40, 'x'));
    EXPECT_GT(ticks, 5);
}

// Fails every write once the stream holds limit bytes, as a full disk does.
class FullDisk : public THttpMemoryStream {
public:
    explicit FullDisk(std::size_t limit) : limit_(limit) {}
    bool Write(const char* data, std::size_t len) override {
        if (Bytes().size() + len > limit_) {
            error_ = "No space left on device";
            return false;
        }
        return THttpMemoryStream::Write(data, len);
    }

private:
    std::size_t limit_;
};

TEST(HttpCli, AFailedWriteIsVisibleAfterGet) {
    const std::string payload(20000, 'p');
    LoopbackServer server({Script()
                               .ReadUntil("\r\n\r\n")
                               .Send("HTTP/1.0 200 OK\r\nContent-Length: 20000\r\n\r\n")
                               .Trickle(payload, 5000, 30)
                               .Close()});
    Client c;
    FullDisk disk(6000);
    c.http.RcvdStream = &disk;
    c.http.URL = c.Url(server);
    EXPECT_EQ(c.Get(), 0);
    EXPECT_EQ(c.http.RcvdStreamError(), "No space left on device");
    EXPECT_EQ(c.http.RcvdCount(), 20000);
    EXPECT_LE(disk.Bytes().size(), 6000u);
    // The next request starts with a clean record.
    LoopbackServer next({Answer("HTTP/1.0 200 OK\r\n\r\nok")});
    c.http.RcvdStream = &c.body;
    c.http.URL = c.Url(next);
    EXPECT_EQ(c.Get(), 0);
    EXPECT_TRUE(c.http.RcvdStreamError().empty());
}

TEST(HttpCli, ABodyCutShortIsVisibleAfterGet) {
    struct Case {
        const char* name;
        Script script;
        bool incomplete;
    };
    const std::string head = "HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\n";
    Case cases[] = {
        {"whole", Answer(head + "0123456789"), false},
        {"short", Answer(head + "01234"), true},
        {"no body byte", Answer(head), true},
        {"reset mid-body", Script().ReadUntil("\r\n\r\n").Send(head + "0123").Sleep(50).Reset(),
         true},
        {"header cut", Answer("HTTP/1.0 200 OK\r\nContent-Length: 10\r\n"), true},
        {"chunked whole",
         Answer("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                "3\r\nabc\r\n0\r\n\r\n"),
         false},
        {"chunked cut",
         Answer("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                "3\r\nabc\r\n5\r\nab"),
         true},
        {"no length, closed", Answer("HTTP/1.0 200 OK\r\n\r\nanything"), false},
        {"no length, reset",
         Script().ReadUntil("\r\n\r\n").Send("HTTP/1.0 200 OK\r\n\r\nab").Sleep(50).Reset(), true},
    };
    for (auto& k : cases) {
        LoopbackServer server({k.script});
        Client c;
        c.http.URL = c.Url(server);
        c.Get();
        EXPECT_EQ(c.http.BodyIncomplete(), k.incomplete) << k.name;
    }
}

TEST(HttpCli, FileStreamReceivesTheBodyAndReportsFailures) {
    testsupport::TempDir dir;
    std::string error;
    auto file = THttpFileStream::Create(dir.File("video.flv"), &error);
    ASSERT_TRUE(file) << error;
    const std::string payload(100000, 'f');
    LoopbackServer server({Answer("HTTP/1.0 200 OK\r\n\r\n" + payload)});
    Client c;
    c.http.RcvdStream = file.get();
    c.http.URL = c.Url(server);
    EXPECT_EQ(c.Get(), 0);
    file.reset();
    EXPECT_EQ(testsupport::ReadFile(dir.File("video.flv")), payload);
    EXPECT_FALSE(THttpFileStream::Create(dir.File("missing/folder/x.flv"), &error));
    EXPECT_NE(error.find("Cannot create file"), std::string::npos);
}

TEST(HttpCli, BandwidthControlPacesTheBody) {
    const std::string payload(100000, 'b');
    LoopbackServer server({Answer("HTTP/1.0 200 OK\r\nContent-Length: 100000\r\n\r\n" + payload)});
    Client c;
    c.http.URL = c.Url(server);
    c.http.Options.Include(httpoBandwidthControl);
    c.http.BandwidthLimit = 100000;
    c.http.BandwidthSampling = 50;
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(c.Get(), 0);
    EXPECT_EQ(c.body.Bytes(), payload);
    // Each 50 ms period lets at most one read (of at most a buffer) through once the allowance
    // is spent, so the body needs at least a dozen periods.
    EXPECT_GE(clock.elapsed(), 400);
}

TEST(HttpCli, CloseRequestAndHeadRequest) {
    LoopbackServer server({Answer("HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\n")});
    Client c;
    c.http.URL = c.Url(server, "/x");
    c.http.DoRequestSync(httpHEAD);
    EXPECT_EQ(server.Received(0).substr(0, 17), "HEAD /x HTTP/1.0\r");
    EXPECT_EQ(c.http.StatusCode(), 200);
    EXPECT_TRUE(c.body.Bytes().empty());
    c.http.DoRequestSync(httpCLOSE);
    EXPECT_EQ(c.http.StatusCode(), 200);
    EXPECT_EQ(c.http.State(), httpReady);
}

TEST(HttpCli, PostSendsTheStreamAndNeedsOne) {
    THttpCli http;
    try {
        http.DoRequestAsync(httpPOST);
        ADD_FAILURE() << "no exception";
    } catch (const EHttpException& e) {
        EXPECT_STREQ(e.what(), "HTTP component has nothing to post or put");
        EXPECT_EQ(e.ErrorCode(), 2);
    }
    const std::string form = std::string(19989, 'q') + "END-OF-FORM";
    LoopbackServer server(
        {Script().ReadUntil("END-OF-FORM").Send("HTTP/1.0 200 OK\r\n\r\ndone").Close()});
    THttpMemoryStream out, in(form);
    http.RcvdStream = &out;
    http.SendStream = &in;
    http.URL = "http://127.0.0.1:" + server.PortText() + "/form";
    http.DoRequestSync(httpPOST);
    const std::string req = server.Received(0);
    EXPECT_NE(req.find("\r\nContent-Type: application/x-www-form-urlencoded\r\n"),
              std::string::npos);
    EXPECT_NE(req.find("\r\nContent-Length: 20000\r\n"), std::string::npos);
    EXPECT_EQ(req.substr(req.find("\r\n\r\n") + 4), form);
    EXPECT_EQ(out.Bytes(), "done");
}

}  // namespace

namespace {

TEST(HttpCli, AbortDuringTheLookupCancelsIt) {
    THttpCli http;
    // A name, not a dotted address: the lookup runs on a worker and is still under way here.
    http.URL = "http://localhost:1/x";
    std::vector<std::uint16_t> done;
    http.OnRequestDone = [&](THttpCli&, THttpRequest, std::uint16_t err) { done.push_back(err); };
    http.DoRequestAsync(httpGET);
    ASSERT_EQ(http.State(), httpDnsLookup);
    http.Abort();
    EXPECT_EQ(http.State(), httpReady);
    EXPECT_EQ(http.StatusCode(), 404);
    EXPECT_EQ(http.ReasonPhrase(), "Connection aborted on request");
    testsupport::PumpFor(300);
    // Reported once, with the abort's code; the cancelled lookup's late answer is dropped.
    EXPECT_EQ(done, std::vector<std::uint16_t>{httperrAborted});
    EXPECT_EQ(http.RequestDoneError(), httperrAborted);
}

TEST(HttpCli, RelocationThroughAProxy) {
    // Through the proxy every request goes to the same place; the targets stay absolute.
    LoopbackServer proxy({
        Answer("HTTP/1.0 302 Found\r\nLocation: /two\r\n\r\n"),
        Answer("HTTP/1.0 302 Found\r\nLocation: three\r\n\r\n"),
        Answer("HTTP/1.0 302 Found\r\nLocation: http://other.example:81/four\r\n\r\n"),
        Answer("HTTP/1.0 200 OK\r\n\r\nfour"),
    });
    Client c;
    c.http.Proxy = "127.0.0.1";
    c.http.ProxyPort = proxy.PortText();
    c.http.URL = "http://video.example:8080/one/x";
    EXPECT_EQ(c.Get(), 0);
    EXPECT_EQ(c.body.Bytes(), "four");
    auto line = [&](int i) {
        const std::string r = proxy.Received(i);
        return r.substr(0, r.find("\r\n"));
    };
    EXPECT_EQ(line(1), "GET http://video.example:8080/two HTTP/1.0");
    EXPECT_EQ(line(2), "GET http://video.example:8080/three HTTP/1.0");
    EXPECT_EQ(line(3), "GET http://other.example:81/four HTTP/1.0");
    EXPECT_NE(proxy.Received(3).find("\r\nHost: other.example:81\r\n"), std::string::npos);
    EXPECT_EQ(c.http.ConnHost(), "127.0.0.1");
    EXPECT_EQ(c.http.ConnPort(), proxy.PortText());
}

}  // namespace

namespace {

// Messages the first request left queued when it was aborted must not end the next one.
TEST(HttpCli, ARequestStartedRightAfterAnAbortEndsOnceWithItsOwnOutcome) {
    const char* firstResponses[] = {
        "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",                         // ready queued
        "HTTP/1.1 302 Found\r\nLocation: /again\r\nContent-Length: 2\r\n\r\nxx",  // login queued
    };
    for (const char* first : firstResponses) {
        SCOPED_TRACE(first);
        Script keep;
        keep.ReadUntil("\r\n\r\n").Send(first);
        LoopbackServer server(
            {StallUntilClosed(keep), Answer("HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\nnext")});
        Client c;
        c.http.SetRequestVer("1.1");
        c.http.URL = c.Url(server, "/a");
        std::vector<std::uint16_t> done;
        c.http.OnRequestDone = [&](THttpCli&, THttpRequest, std::uint16_t e) { done.push_back(e); };
        QObject context;
        bool posted = false, finished = false;
        int code = -1, status = -1;
        c.http.OnDocEnd = [&](THttpCli&) {
            if (posted) {
                return;
            }
            posted = true;
            // Runs after this notice, ahead of what the client posts once the document ends.
            QMetaObject::invokeMethod(
                &context,
                [&] {
                    c.http.Abort();
                    c.body.SetSize(0);
                    c.http.URL = c.Url(server, "/b");
                    code = c.Get();
                    status = c.http.StatusCode();
                    finished = true;
                },
                Qt::QueuedConnection);
        };
        c.http.DoRequestAsync(httpGET);
        ASSERT_TRUE(testsupport::PumpUntil([&] { return finished; }));
        testsupport::PumpFor(100);
        EXPECT_EQ(code, 0);
        EXPECT_EQ(status, 200);
        EXPECT_EQ(c.body.Bytes(), "next");
        EXPECT_EQ(done, (std::vector<std::uint16_t>{httperrAborted, 0}));
    }
}

TEST(HttpCli, AConnectThatFailsAfterTheSocketOpenedEndsOnce) {
    LoopbackServer server({Answer("HTTP/1.0 200 OK\r\n\r\n")});
    Client c;
    c.http.URL = c.Url(server);
    c.http.LocalAddr = "192.0.2.1";  // no address of this machine: the bind fails
    int closed = 0, done = 0;
    c.http.OnSessionClosed = [&](THttpCli&) { ++closed; };
    c.http.OnRequestDone = [&](THttpCli&, THttpRequest, std::uint16_t) { ++done; };
    std::string message;
    EXPECT_EQ(c.Get(&message), 404);
    EXPECT_EQ(message, "can't connect: Address not available (Error #10049)");
    testsupport::PumpFor(50);
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(done, 1);
    EXPECT_EQ(server.AcceptedCount(), 0);
}

TEST(HttpCli, AnInvalidModifiedSinceDateSendsNoDate) {
    LoopbackServer server({Answer("HTTP/1.0 204 No Content\r\n\r\n")});
    Client c;
    c.http.URL = c.Url(server);
    c.http.ModifiedSince = QDateTime(QDate(2008, 2, 30), QTime(5, 6, 7));
    ASSERT_FALSE(c.http.ModifiedSince.isNull());
    EXPECT_EQ(c.Get(), 0);
    EXPECT_EQ(server.Received(0).find("If-Modified-Since"), std::string::npos);
}

// Delivers the first good bytes, then fails or runs dry short of the size it reports.
class BrokenSource : public THttpMemoryStream {
public:
    BrokenSource(std::string bytes, std::size_t good, bool fail)
        : THttpMemoryStream(std::move(bytes)),
          good_(static_cast<std::int64_t>(good)),
          fail_(fail) {}
    std::int64_t Read(char* data, std::size_t len) override {
        if (Position() >= good_) {
            error_ = "Input/output error";
            return fail_ ? -1 : 0;
        }
        return THttpMemoryStream::Read(
            data, std::min<std::size_t>(len, static_cast<std::size_t>(good_ - Position())));
    }

private:
    std::int64_t good_;
    bool fail_;
};

TEST(HttpCli, AnUploadCutShortByItsStreamFailsTheRequest) {
    struct Case {
        bool fail;
        const char* message;
    };
    const Case cases[] = {
        {true, "Cannot read the request body: Input/output error"},
        {false, "The request body ended before its length"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.message);
        // Waits a while for the whole body, then answers: a stuck upload shows as success.
        LoopbackServer server(
            {Script().ReadUntil("\r\n\r\n").Custom([](testsupport::ServerConnection& conn) {
                conn.ReadBytes(30000, 3000);
                conn.Send("HTTP/1.0 200 OK\r\n\r\n");
            })});
        BrokenSource in(std::string(30000, 'u'), 10000, k.fail);
        Client c;
        c.http.SendStream = &in;
        c.http.URL = c.Url(server);
        QElapsedTimer clock;
        clock.start();
        std::string message;
        try {
            c.http.DoRequestSync(httpPOST);
        } catch (const EHttpException& e) {
            message = e.what();
        }
        EXPECT_EQ(message, k.message);
        EXPECT_EQ(c.http.StatusCode(), 404);
        EXPECT_EQ(c.http.State(), httpReady);
        EXPECT_LT(clock.elapsed(), 2000);
    }
}

// The body of a redirect without a length is dropped whether it is read to the close or cut
// with the connection, however many reads it takes.
TEST(HttpCli, ARedirectBodyWithoutALengthNeverEndsTheRequest) {
    std::string body;
    while (body.size() < 3 * THttpReception::kBufferFill) {
        body += "<p>This page has moved.</p>\r\n";
    }
    for (const char* status : {"301 Moved", "302 Found", "303 See Other", "307 Temporary"}) {
        for (bool waiting : {true, false}) {
            SCOPED_TRACE(std::string(status) + (waiting ? ", all waiting" : ", as it comes"));
            LoopbackServer server(
                {Script()
                     .ReadUntil("\r\n\r\n")
                     .Send(std::string("HTTP/1.0 ") + status + "\r\nLocation: /next\r\n\r\n")
                     .Send(body)
                     .Close(),
                 Answer("HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nfinal")});
            Client c;
            c.http.URL = c.Url(server, "/first");
            int done = 0;
            bool sent = false;
            c.http.OnRequestHeaderEnd = [&](THttpCli&) { sent = true; };
            c.http.OnRequestDone = [&](THttpCli&, THttpRequest, std::uint16_t) { ++done; };
            c.http.DoRequestAsync(httpGET);
            if (waiting) {
                // The whole redirect lies in the socket before the client reads any of it.
                ASSERT_TRUE(testsupport::PumpUntil([&] { return sent; }));
                server.WaitForFinished(1);
            }
            ASSERT_TRUE(testsupport::PumpUntil([&] { return done > 0; }));
            EXPECT_EQ(c.http.StatusCode(), 200);
            EXPECT_EQ(c.body.Bytes(), "final");
            EXPECT_EQ(server.AcceptedCount(), 2);
        }
    }
}

TEST(HttpCli, AKeptConnectionStaysInStepAfterAChunkedRedirectOrChallenge) {
    // The chunks of a body without a length are read by their framing, not left for the next
    // response on the connection.
    for (const char* status : {"301 Moved", "302 Found", "401 Unauthorized", "407 Proxy"}) {
        SCOPED_TRACE(status);
        const bool redirect = status[0] == '3';
        LoopbackServer server({Script()
                                   .ReadUntil("\r\n\r\n")
                                   .Send(std::string("HTTP/1.1 ") + status +
                                         "\r\nLocation: /b\r\nTransfer-Encoding: chunked\r\n\r\n")
                                   .Sleep(100)
                                   .Send("9\r\nHTTP/1.1 \r\n5\r\n0 Fou\r\n0\r\n\r\n")
                                   .ReadUntil("GET /b")
                                   .ReadUntil("\r\n\r\n")
                                   .Send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")
                                   .Close()});
        Client c;
        c.http.SetRequestVer("1.1");
        c.http.FollowRelocation = redirect;
        c.http.URL = c.Url(server, "/a");
        EXPECT_EQ(c.Get(), 0);
        if (!redirect) {
            EXPECT_EQ(c.http.StatusCode(), std::atoi(status));
            c.body.SetSize(0);
            c.http.URL = c.Url(server, "/b");
            EXPECT_EQ(c.Get(), 0);
        }
        EXPECT_EQ(c.http.StatusCode(), 200);
        EXPECT_EQ(c.body.Bytes(), "ok");
        EXPECT_EQ(server.AcceptedCount(), 1);
    }
}

TEST(HttpCli, AKeptConnectionClosedUnansweredIsRetriedOnceOnANewOne) {
    const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    LoopbackServer server(
        {Script().ReadUntil("\r\n\r\n").Send(ok).ReadUntil("GET /b").ReadUntil("\r\n\r\n").Close(),
         Answer("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nyes")});
    Client c;
    c.http.SetRequestVer("1.1");
    c.http.URL = c.Url(server, "/a");
    EXPECT_EQ(c.Get(), 0);
    c.body.SetSize(0);
    c.http.URL = c.Url(server, "/b");
    EXPECT_EQ(c.Get(), 0);
    EXPECT_EQ(c.http.StatusCode(), 200);
    EXPECT_EQ(c.body.Bytes(), "yes");
    EXPECT_EQ(server.AcceptedCount(), 2);
}

}  // namespace
