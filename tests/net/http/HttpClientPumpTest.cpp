// A handler of the HTTP client that runs a message loop, as window programs do: a progress
// dialog's ProcessMessages, a modal box, or another client's RequestAndWait. The loop runs
// the socket's own read notices meanwhile; the answer must still arrive whole, in order, with
// the status and code it has without the loop. Bodies of 2 MiB (many reads), with a length
// and chunked, over http, https, SOCKS 5 and an HTTP CONNECT proxy.
#include <gtest/gtest.h>

#include <windows.h>

#include <functional>
#include <memory>
#include <string>

#include "net/http/HttpClient.h"
#include "net/tls/SslContext.h"
#include "support/Pump.h"
#include "OpenSslTestUtil.h"
#include "SocketTestUtil.h"

using framework::TComponent;
using testsupport::PumpFor;
using testsupport::PumpUntil;

namespace {

std::string PagesPort(bool Tls) { return sockettest::PortIn("net-tls-peers\\ports.txt", Tls ? "pages" : "pagesplain"); }

// The body the pages peer sends for /big and /bigchunked.
const std::string& BigBody() {
    static const std::string body = [] {
        std::string b(2 * 1024 * 1024, '\0');
        for (size_t i = 0; i < b.size(); ++i) b[i] = char((i * 7 + (i >> 11)) & 0xFF);
        return b;
    }();
    return body;
}

enum class Route { Http, Https, Socks, Connect };
const char* RouteName(Route R) {
    switch (R) {
        case Route::Http: return "http";
        case Route::Https: return "https";
        case Route::Socks: return "SOCKS 5";
        default: return "CONNECT";
    }
}

enum class Loop { None, Pump, OtherRequest };
const char* LoopName(Loop L) { return L == Loop::None ? "no loop" : L == Loop::Pump ? "pump" : "RequestAndWait"; }

// One request with a handler of Event that runs the loop (the first few times it is called).
struct PumpRun {
    ssltest::OpenSslScope ssl;
    TSslContext ctx{nullptr};
    framework::TMemoryStream body;
    std::unique_ptr<TSslHttpClient> http = std::make_unique<TSslHttpClient>(nullptr);
    Loop loop = Loop::None;
    int loopsLeft = 6;
    int otherCode = -1;
    bool done = false;
    uint16_t code = 0xFFFF;
    int status = 0;

    explicit PumpRun(Route R, const std::string& Path) {
        http->SetSslContext(&ctx);
        http->ReceiveStream = &body;
        const bool tls = R == Route::Https || R == Route::Connect;
        std::string host = "127.0.0.1";
        if (R == Route::Socks) {
            http->SocksServer = "127.0.0.1";
            http->SocksPort = sockettest::ProxyPeerPort("socks5");
            host = "fwd.test";
        } else if (R == Route::Connect) {
            http->Proxy = "127.0.0.1";
            http->ProxyPort = sockettest::ProxyPeerPort("http");
            host = "fwd.test";
        }
        http->URL = std::string(tls ? "https://" : "http://") + host + ":" + PagesPort(tls) + Path;
        http->OnRequestDone = [this](TComponent*, THttpRequest, uint16_t e) {
            code = e;
            status = http->StatusCode();
            done = true;
        };
    }
    // What the handler under test does.
    void RunLoop() {
        if (loop == Loop::None || loopsLeft <= 0) return;
        --loopsLeft;
        if (loop == Loop::Pump) {
            // Long enough for the socket's next read notice to come in.
            PumpFor(15);
            return;
        }
        THttpClient other(nullptr);
        other.ResponseNoException = true;
        other.URL = "http://127.0.0.1:" + PagesPort(false) + "/conn";
        other.RequestAndWait(httpGET);
        otherCode = other.StatusCode();
    }
    void Hook(const std::string& Event) {
        auto run = [this] { RunLoop(); };
        if (Event == "OnDocData") http->OnDocData = [run](TComponent*, const void*, int) { run(); };
        if (Event == "OnDocBegin") http->OnDocBegin = [run](TComponent*) { run(); };
        if (Event == "OnHeaderEnd") http->OnHeaderEnd = [run](TComponent*) { run(); };
        if (Event == "OnHeaderData") http->OnHeaderData = [run](TComponent*) { run(); };
        if (Event == "OnCookie") http->OnCookie = [run](TComponent*, const std::string&, bool&) { run(); };
    }
};

bool PeersUp() {
    return !PagesPort(true).empty() && !PagesPort(false).empty() && !sockettest::ProxyPeerPort("socks5").empty();
}

}  // namespace

TEST(HttpClientPump, ALoopInAHandlerLeavesTheAnswerWhole) {
    if (!PeersUp()) GTEST_SKIP() << "TLS or proxy peers not started";
    for (const char* event : {"OnDocData", "OnDocBegin", "OnHeaderEnd", "OnHeaderData", "OnCookie"}) {
        for (const char* path : {"/big", "/bigchunked"}) {
            for (const Route route : {Route::Http, Route::Https, Route::Socks, Route::Connect}) {
                for (const Loop loop : {Loop::Pump, Loop::OtherRequest}) {
                    SCOPED_TRACE(std::string(event) + " " + path + " " + RouteName(route) + " " + LoopName(loop));
                    PumpRun r(route, path);
                    r.loop = loop;
                    r.Hook(event);
                    r.http->StartGet();
                    ASSERT_TRUE(PumpUntil([&] { return r.done; }, 30000));
                    EXPECT_EQ(r.code, 0) << r.http->ReasonPhrase();
                    EXPECT_EQ(r.status, 200);
                    EXPECT_LT(r.loopsLeft, 6) << "the handler never ran";
                    if (loop == Loop::OtherRequest) {
                        EXPECT_EQ(r.otherCode, 200);
                    }
                    const std::string got = r.body.Bytes();
                    ASSERT_EQ(got.size(), BigBody().size());
                    size_t firstBad = 0;
                    while (firstBad < got.size() && got[firstBad] == BigBody()[firstBad]) ++firstBad;
                    EXPECT_EQ(firstBad, got.size()) << "the body differs from byte " << firstBad;
                }
            }
        }
    }
}

// The 401's challenge is answered although the header events ran a loop.
TEST(HttpClientPump, AChallengeIsAnsweredAfterALoop) {
    if (!PeersUp()) GTEST_SKIP() << "TLS or proxy peers not started";
    for (const char* event : {"OnHeaderData", "OnHeaderEnd"}) {
        for (const Route route : {Route::Http, Route::Https, Route::Socks}) {
            for (const Loop loop : {Loop::Pump, Loop::OtherRequest}) {
                SCOPED_TRACE(std::string(event) + " " + RouteName(route) + " " + LoopName(loop));
                PumpRun r(route, "/basic");
                r.http->Username = "user";
                r.http->Password = "pass";
                r.loop = loop;
                r.loopsLeft = 100;
                r.Hook(event);
                r.http->StartGet();
                ASSERT_TRUE(PumpUntil([&] { return r.done; }, 30000));
                EXPECT_EQ(r.code, 0) << r.http->ReasonPhrase();
                EXPECT_EQ(r.status, 200);
                // "<connection> <request>": the answer to the credentials.
                EXPECT_FALSE(r.body.Bytes().empty());
                EXPECT_NE(r.body.Bytes(), "who");
            }
        }
    }
}
