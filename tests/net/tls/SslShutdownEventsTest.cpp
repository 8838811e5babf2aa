// Handlers of the TLS socket that end their socket in ways the event walks do not take: one
// that frees the socket and then throws while the SSL object is being set up, one that frees
// it after giving its answer to OpenSSL, and a message another thread sends that frees it
// inside the end of a two-way shutdown. The socket lives in pages of its own, so a use after
// its free faults at once.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "net/socket/SslSocket.h"
#include "OpenSslTestUtil.h"
#include "SocketTestUtil.h"
#include "support/Paged.h"
#include "support/Pump.h"

using testsupport::PumpFor;
using testsupport::PumpUntil;

namespace {

std::string TlsPeer(const std::string& Name) { return sockettest::PortIn("net-tls-peers\\ports.txt", Name); }

#define REQUIRE_TLS_PEERS() \
    if (TlsPeer("driver").empty()) GTEST_SKIP() << "TLS peers not started"

// A TLS socket of this process in pages of its own, as a client of a TLS peer or as the server
// of a TLS client of this process; the row's handlers are set on it before it connects.
struct PagedEnd {
    ssltest::OpenSslScope ssl;
    TSslContext ctx{nullptr};
    TSslContext clientCtx{nullptr};
    TNetSocket listener{nullptr};
    std::unique_ptr<TSslNetSocket> client;
    TSslNetSocket* sock = nullptr;
    std::optional<TInetWndControl::TFireWatch> watch;
    std::vector<uint16_t> clientHandshakes, clientClosed;

    ~PagedEnd() {
        if (Alive()) delete sock;
    }
    bool Alive() const { return watch && watch->Alive(); }
    TSslNetSocket& Make() {
        sock = new testsupport::Paged<TSslNetSocket>(nullptr);
        watch.emplace(*sock);
        sock->SslEnable = true;
        sock->SetSslContext(&ctx);
        return *sock;
    }
    void Free() {
        delete sock;
        sock = nullptr;
    }
    void ClientOf(const std::string& Peer, const std::function<void(TSslNetSocket&)>& Arm) {
        Arm(Make());
        sock->SetAddr("127.0.0.1");
        sock->SetPort(TlsPeer(Peer));
        sock->Connect();
    }
    // The client of this process offers PrepareClient's protocols and name.
    void ServerFor(const std::function<void(TSslContext&, TSslNetSocket&)>& PrepareClient,
                   const std::function<void(TSslNetSocket&)>& Arm) {
        ssltest::SetUpServer(ctx);
        listener.SetAddr("127.0.0.1");
        listener.SetPort("0");
        listener.OnSessionAvailable = [this, Arm](framework::TComponent*, uint16_t) {
            TSslNetSocket& s = Make();
            s.SslMode = sslModeServer;
            Arm(s);
            s.Dup(listener.Accept());
        };
        listener.Listen();
        client = std::make_unique<TSslNetSocket>(nullptr);
        client->SslEnable = true;
        client->SetSslContext(&clientCtx);
        if (PrepareClient) PrepareClient(clientCtx, *client);
        client->OnSslHandshakeDone = [this](TCustomSslNetSocket*, uint16_t e, TX509Base*, bool&) {
            clientHandshakes.push_back(e);
        };
        client->OnSessionClosed = [this](framework::TComponent*, uint16_t e) { clientClosed.push_back(e); };
        client->SetAddr("127.0.0.1");
        client->SetPort(listener.LocalPortText());
        client->Connect();
    }
};

// What another thread's SendMessage runs on the test's thread (one window at a time).
std::function<void()>* SentHandler = nullptr;
LRESULT CALLBACK SentProc(HWND Wnd, UINT Msg, WPARAM W, LPARAM L) {
    if (Msg == WM_APP && SentHandler) (*SentHandler)();
    return DefWindowProcA(Wnd, Msg, W, L);
}

}  // namespace

// A handler of the SSL object's set-up frees the socket and throws: the failed set-up ends
// there, nothing of the freed socket is touched on the way out.
TEST(SslHandlerEndsSocket, FreesItsSocketAndThrowsDuringTheSetUp) {
    REQUIRE_TLS_PEERS();
    struct Case {
        const char* event;
        bool server;
    };
    const Case cases[] = {{"OnSslCliGetSession", false}, {"OnSslSetSessionIDContext", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.event);
        PagedEnd e;
        bool fired = false;
        auto freeAndThrow = [&] {
            fired = true;
            e.Free();
            throw std::runtime_error("the handler failed after freeing its socket");
        };
        if (c.server) {
            e.ServerFor(nullptr, [&](TSslNetSocket& s) {
                s.OnSslSetSessionIDContext = [&](TCustomSslNetSocket*, std::string&) { freeAndThrow(); };
            });
            // The client hears that the connection went without a handshake.
            ASSERT_TRUE(PumpUntil([&] { return !e.clientClosed.empty(); }, 20000)) << "the client stays connected";
            EXPECT_NE(e.clientHandshakes, std::vector<uint16_t>{0});
        } else {
            e.ClientOf("echo13", [&](TSslNetSocket& s) {
                s.OnSslCliGetSession = [&](TCustomSslNetSocket*, void*&, bool&) { freeAndThrow(); };
            });
            ASSERT_TRUE(PumpUntil([&] { return fired; }, 20000)) << "the event did not come";
            PumpFor(300);
        }
        EXPECT_TRUE(fired);
        EXPECT_FALSE(e.Alive());
    }
}

// The ALPN handler chooses a protocol and frees the socket: the hello fails, and the choice is
// not kept in the freed socket.
TEST(SslHandlerEndsSocket, ChoosesAProtocolThenFreesItsSocket) {
    REQUIRE_TLS_PEERS();
    PagedEnd e;
    bool fired = false;
    e.ServerFor([](TSslContext& c, TSslNetSocket&) { c.SetSslAlpnProtocols("h2"); },
                [&](TSslNetSocket& s) {
                    s.OnAlpnSelect = [&](TCustomSslNetSocket*, const framework::TStringList&, std::string& Sel,
                                         int& Err) {
                        Sel = "h2";
                        Err = SSL_TLSEXT_ERR_OK;
                        fired = true;
                        e.Free();
                    };
                });
    ASSERT_TRUE(PumpUntil([&] { return !e.clientClosed.empty(); }, 20000)) << "the client stays connected";
    EXPECT_TRUE(fired);
    EXPECT_FALSE(e.Alive());
    EXPECT_NE(e.clientHandshakes, std::vector<uint16_t>{0}) << "a handshake with a freed server succeeded";
}

// Another thread keeps a message sent to this thread pending while the socket ends its two-way
// shutdown: the message frees the socket when it runs between TLS going off and the shutdown's
// report, which is inside the reset that ends the TLS connection (its sweep of the queue runs
// what other threads sent). Nothing of the freed socket is used after that sweep.
TEST(SslShutdownEvents, ReleaseSentByAnotherThreadInsideTheEndOfATwoWayShutdown) {
    REQUIRE_TLS_PEERS();
    bool freedInside = false;
    for (int attempt = 0; attempt < 5 && !freedInside; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        PagedEnd e;
        bool reported = false;
        std::function<void()> onSent = [&] {
            if (!e.Alive() || e.sock->SslEnable || e.sock->State() != wsConnected || reported) return;
            freedInside = true;
            e.Free();
        };
        SentHandler = &onSent;
        const HWND wnd = sockettest::MessageWindow(SentProc, "SslShutdownEventsSent");
        std::atomic<bool> stop{false}, stopped{false};
        std::thread sender([&] {
            while (!stop) SendMessageA(wnd, WM_APP, 0, 0);
            stopped = true;
        });
        e.ClientOf("notify", [&](TSslNetSocket& s) {
            s.OnSslHandshakeDone = [](TCustomSslNetSocket* S, uint16_t Err, TX509Base*, bool&) {
                if (Err == 0) static_cast<TSslNetSocket*>(S)->StartBidirectionalShutdown();
            };
            s.OnSslShutDownComplete = [&](TCustomSslNetSocket*, bool, int) { reported = true; };
        });
        PumpUntil([&] { return !e.Alive() || reported || e.sock->State() == wsClosed; }, 20000);
        stop = true;
        PumpUntil([&] { return stopped.load(); }, 5000);
        sender.join();
        SentHandler = nullptr;
        DestroyWindow(wnd);
        if (freedInside) {
            EXPECT_FALSE(reported) << "the shutdown was reported for a freed socket";
        }
    }
    EXPECT_TRUE(freedInside) << "the sent message never ran inside the shutdown's end";
}
