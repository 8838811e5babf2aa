// Handlers of the TLS socket that end their socket in ways the event walks do not take: one
// that frees the socket and then throws while the SSL object is being set up, one that frees
// it after giving its answer to OpenSSL, one that has the handshake's end close the socket at
// once, and a socket freed where its TLS shutdown ends (by the report's handler, or by a
// message another thread sent). The socket lives in pages of its own, so a use after its free
// faults at once.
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
    // The socket as the client of a TLS server of this process that reads all it gets.
    TSslContext serverCtx{nullptr};
    std::unique_ptr<TSslNetSocket> server;
    void ClientOfOwnServer(const std::function<void(TSslNetSocket&)>& Arm) {
        ssltest::SetUpServer(serverCtx);
        listener.SetAddr("127.0.0.1");
        listener.SetPort("0");
        listener.OnSessionAvailable = [this](framework::TComponent*, uint16_t) {
            server = std::make_unique<TSslNetSocket>(nullptr);
            server->SslEnable = true;
            server->SslMode = sslModeServer;
            server->SetSslContext(&serverCtx);
            server->OnDataAvailable = [this](framework::TComponent*, uint16_t) {
                char buf[65536];
                while (server->ReceiveData(buf, sizeof(buf)) > 0) {
                }
            };
            server->Dup(listener.Accept());
            // Small buffers: a little unread fills them.
            server->SetSocketRcvBufSize(1 << 14);
        };
        listener.Listen();
        Arm(Make());
        sock->OnSessionConnected = [this](framework::TComponent*, uint16_t Err) {
            if (Err == 0) sock->SetSocketSndBufSize(1 << 14);
        };
        sock->SetAddr("127.0.0.1");
        sock->SetPort(listener.LocalPortText());
        sock->Connect();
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

// The handshake's handler switches TLS off and asks to disconnect: the close is a plain one, at
// once, and the handler of that close frees the socket; nothing of it is used afterwards.
TEST(SslHandlerEndsSocket, DisconnectWithTlsOffFreesTheSocketInTheClose) {
    REQUIRE_TLS_PEERS();
    PagedEnd e;
    bool closed = false;
    e.ClientOf("echo13", [&](TSslNetSocket& s) {
        s.OnSslHandshakeDone = [](TCustomSslNetSocket* S, uint16_t Err, TX509Base*, bool& Disconnect) {
            if (Err != 0) return;
            S->SslEnable = false;
            Disconnect = true;
        };
        s.OnSessionClosed = [&](framework::TComponent*, uint16_t) {
            closed = true;
            e.Free();
        };
    });
    ASSERT_TRUE(PumpUntil([&] { return closed; }, 20000)) << "the connection was not closed";
    PumpFor(300);
    EXPECT_FALSE(e.Alive());
}

// A TLS shutdown that ends with TLS going off resets the TLS connection and then reports the
// end (OnSslShutDownComplete). The socket is freed there, by that report's handler or by a
// message another thread sent, which the reset's sweep of the queue runs: nothing of the freed
// socket is used afterwards. The ends: a two-way shutdown against the peer that sends its
// close_notify first, and a one-way shutdown whose owner switches TLS off once the ciphertext
// queued before it has left (the close_notify waited behind it).
TEST(SslShutdownEvents, SocketFreedWhereItsShutdownEnds) {
    REQUIRE_TLS_PEERS();
    struct Flags {
        bool up = false, asked = false, reported = false, freedInside = false;
    };
    struct End {
        const char* name;
        std::function<void(PagedEnd&, Flags&)> start;
    };
    const End ends[] = {
        {"two-way",
         [](PagedEnd& e, Flags&) {
             e.ClientOf("notify", [](TSslNetSocket& s) {
                 s.OnSslHandshakeDone = [](TCustomSslNetSocket* S, uint16_t Err, TX509Base*, bool&) {
                     if (Err == 0) static_cast<TSslNetSocket*>(S)->StartBidirectionalShutdown();
                 };
             });
         }},
        {"one-way, TLS switched off",
         [](PagedEnd& e, Flags& f) {
             e.ClientOfOwnServer([&f](TSslNetSocket& s) {
                 s.OnSslHandshakeDone = [&f](TCustomSslNetSocket*, uint16_t Err, TX509Base*, bool&) { f.up = Err == 0; };
                 // Announcements of the sends before the queue filled come meanwhile; the one
                 // that counts is made as the queue runs empty.
                 s.OnDataSent = [&f, &s](framework::TComponent*, uint16_t) {
                     if (f.asked && s.QueuedBytes() == 0) s.SslEnable = false;
                 };
             });
             ASSERT_TRUE(PumpUntil([&] { return f.up; }, 20000)) << "no handshake";
             // Sent until ciphertext waits in the socket's queue (the server reads nothing
             // meanwhile), then the close_notify behind it.
             const std::string piece(4096, 'x');
             for (int i = 0; i < 100000 && e.sock->QueuedBytes() == 0; ++i) e.sock->SendText(piece);
             ASSERT_GT(e.sock->QueuedBytes(), 0) << "nothing waits in the queue";
             f.asked = true;
             e.sock->Shutdown(1);
         }},
    };
    enum class Act { FreeInReport, SentRelease };
    for (const End& end : ends) {
        for (const Act act : {Act::FreeInReport, Act::SentRelease}) {
            SCOPED_TRACE(std::string(end.name) + (act == Act::FreeInReport ? ", report frees" : ", sent release"));
            // The sent message reaches the reset only when it is pending there: a few tries.
            Flags f;
            for (int attempt = 0; attempt < 5 && !f.freedInside; ++attempt) {
                f = Flags();
                PagedEnd e;
                std::function<void()> onSent = [&] {
                    if (!e.Alive() || e.sock->SslEnable || e.sock->Ssl() || e.sock->State() != wsConnected || f.reported)
                        return;
                    f.freedInside = true;
                    e.Free();
                };
                SentHandler = &onSent;
                const HWND wnd = sockettest::MessageWindow(SentProc, "SslShutdownEventsSent");
                std::atomic<bool> stop{act != Act::SentRelease}, stopped{false};
                std::thread sender([&] {
                    while (!stop) SendMessageA(wnd, WM_APP, 0, 0);
                    stopped = true;
                });
                end.start(e, f);
                if (e.Alive()) {
                    e.sock->OnSslShutDownComplete = [&](TCustomSslNetSocket*, bool, int) {
                        f.reported = true;
                        if (act == Act::FreeInReport) e.Free();
                    };
                }
                PumpUntil([&] { return !e.Alive() || f.reported || e.sock->State() == wsClosed; }, 20000);
                stop = true;
                PumpUntil([&] { return stopped.load(); }, 5000);
                sender.join();
                SentHandler = nullptr;
                DestroyWindow(wnd);
                if (HasFatalFailure()) return;
                if (act == Act::FreeInReport) {
                    EXPECT_TRUE(f.reported);
                    EXPECT_FALSE(e.Alive());
                    break;
                }
                if (f.freedInside) {
                    EXPECT_FALSE(f.reported) << "the shutdown was reported for a freed socket";
                }
            }
            if (act == Act::SentRelease) {
                EXPECT_TRUE(f.freedInside) << "the sent message never ran inside the shutdown's end";
            }
        }
    }
}
