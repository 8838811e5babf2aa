// Every event of the TLS socket, walked with a handler that frees the socket, Abort()s it,
// Abort()s or Close()s it and Connect()s it again, runs a message loop, clears itself, or has
// another thread send the socket's release, which then runs wherever the socket next looks at
// its messages. The socket lives in pages of its own, so a use after its free faults at once. The rows are keyed by the events' names and checked against the
// layer's list of events and the socket's events the layer fires itself: an event without a
// row fails the walk.
//
// Client rows connect the socket to the TLS peers; server rows have it accept a TLS client of
// this process. A connection made again goes to the echoing peer, as a client.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "net/socket/SslSocket.h"
#include "OpenSslTestUtil.h"
#include "SocketTestUtil.h"
#include "support/Paged.h"
#include "support/PendingSend.h"
#include "support/Pump.h"

using testsupport::PumpFor;
using testsupport::PumpUntil;

namespace {

std::string TlsPeer(const std::string& name) {
    std::ifstream f("net-tls-peers\\ports.txt");
    std::string n, p;
    while (f >> n >> p)
        if (n == name) return p;
    return "";
}

enum class Act { None, Free, Abort, Restart, CloseRestart, Pump, ClearSelf, SentFree };

// Carried by every handler the walk sets: a copy going away is noted, so a handler that clears
// itself sees whether the very copy it runs in went with it.
std::vector<const void*>& GoneLives() {
    static std::vector<const void*> gone;
    return gone;
}
struct Life {
    Life() = default;
    Life(const Life&) {}
    ~Life() { GoneLives().push_back(this); }
};

// What the armed handler runs, given its own Life and a way to clear the event it runs from.
using TThen = std::function<void(const Life* Running, const std::function<void()>& ClearSelf)>;
// Sets the named event of a socket to a handler that calls Then, whatever its arguments.
using TArm = std::function<void(TCustomSslNetSocket& S, TThen Then)>;

struct Row {
    const char* event;
    const char* setup;
    bool server;
    // Client rows: the peer the socket connects to.
    const char* peer;
    // Sets up the socket's own context (client rows) or its client's (server rows).
    std::function<void(TSslContext& Ctx, TSslNetSocket& S)> prepare;
    // The event follows the owner's Close once the connection is up.
    bool closeWhenUp = false;
    // A first connection gives the client a session to offer.
    bool warmUp = false;
    // The event follows a line sent once the connection is up (the peer echoes it).
    bool sendWhenUp = false;
    // The handler acts on this firing of the event, not before.
    int actOn = 1;
    // The owner leaves what the first OnDataAvailable announced, then reads two bytes of it
    // outside any event: the socket announces the rest at its next read step's start.
    bool ownerReadsLater = false;
    // What is sent once the connection is up: this many bytes instead of a line, more than
    // the system takes at once, so that the rest leaves from the socket's queue.
    size_t sendBytes = 0;
    // Client rows: through the SOCKS 5 proxy, which joins the socket to the peer.
    bool socks = false;
};

// One run: a socket in pages of its own, one event armed with one act.
struct Walk {
    ssltest::OpenSslScope ssl;
    TSslContext ctx{nullptr};
    TSslContext echoCtx{nullptr};
    TSslContext clientCtx{nullptr};
    TNetSocket listener{nullptr};
    std::unique_ptr<TSslNetSocket> client, warmClient, warmServer;
    TSslNetSocket* sock = nullptr;
    std::optional<TInetWndControl::TFireWatch> sockWatch;
    SSL_SESSION* kept = nullptr;
    bool fired = false, freed = false, restarted = false, warming = false, runningGone = false;
    int closesAfterRestart = 0, firings = 0, dataEvents = 0;
    const Row* row = nullptr;
    std::string received;
    testsupport::TPendingSend release;

    ~Walk() {
        // The release another thread sent is taken before that thread is joined.
        (void)release.Join();
        if (sockWatch && sockWatch->Alive()) delete sock;
        client.reset();
        warmClient.reset();
        warmServer.reset();
        if (kept) ossl::SSL_SESSION_free(kept);
    }

    TSslNetSocket* MakePaged() {
        sock = new testsupport::Paged<TSslNetSocket>(nullptr);
        sockWatch.emplace(*sock);
        sock->OnDataAvailable = [this](framework::TComponent*, uint16_t) {
            if (++dataEvents == 1 && row && row->ownerReadsLater) return;
            char buf[4096];
            int n;
            while (SockAlive() && (n = sock->ReceiveData(buf, sizeof(buf))) > 0) received.append(buf, size_t(n));
        };
        sock->OnSessionClosed = [this](framework::TComponent*, uint16_t) {
            if (restarted) ++closesAfterRestart;
        };
        return sock;
    }
    void ConnectToEcho() {
        sock->SslMode = sslModeClient;
        sock->SslEnable = true;
        sock->SetSslContext(&echoCtx);
        sock->TlsServerName.clear();
        sock->SetSocksServer("");
        sock->SetAddr("127.0.0.1");
        sock->SetPort(TlsPeer("echo13"));
        received.clear();
        sock->Connect();
        restarted = true;
    }
    bool SockAlive() const { return sock && sockWatch && sockWatch->Alive(); }
    void Do(Act A, const Life* Running, const std::function<void()>& ClearSelf) {
        if (fired || ++firings < row->actOn) return;
        fired = true;
        switch (A) {
            case Act::None: break;
            case Act::Pump: PumpFor(150); break;
            case Act::ClearSelf: {
                const size_t before = GoneLives().size();
                ClearSelf();
                const auto& gone = GoneLives();
                runningGone = std::find(gone.begin() + std::ptrdiff_t(before), gone.end(), Running) != gone.end();
                break;
            }
            case Act::SentFree: {
                const HWND wnd = sock->GetHandle();
                const UINT id = sock->IdRelease();
                release.Send(wnd, id);
                break;
            }
            case Act::CloseRestart:
                sock->Close();
                ConnectToEcho();
                break;
            case Act::Free:
                delete sock;
                sock = nullptr;
                freed = true;
                break;
            case Act::Abort: sock->Abort(); break;
            case Act::Restart:
                sock->Abort();
                ConnectToEcho();
                break;
        }
    }
    // The connection made again is up, echoes, and nothing of the old one closes it.
    void ExpectEcho() {
        ASSERT_TRUE(PumpUntil([&] { return sock->TlsState() == tlsEstablished || closesAfterRestart > 0; }, 20000))
            << "no handshake on the connection made again";
        ASSERT_EQ(closesAfterRestart, 0);
        sock->SendText("ping");
        EXPECT_TRUE(PumpUntil([&] { return received == "ping" || closesAfterRestart > 0; }, 20000)) << received;
        EXPECT_EQ(received, "ping");
        EXPECT_EQ(closesAfterRestart, 0);
    }

    // A client of this process towards the listener.
    std::unique_ptr<TSslNetSocket> Client(const Row& R) {
        auto c = std::make_unique<TSslNetSocket>(nullptr);
        c->SslEnable = true;
        c->SetSslContext(&clientCtx);
        if (R.prepare) R.prepare(clientCtx, *c);
        c->OnSslCliNewSession = [this](TCustomSslNetSocket*, void* s, bool, bool& incRef) {
            if (kept) ossl::SSL_SESSION_free(kept);
            kept = static_cast<SSL_SESSION*>(s);
            incRef = true;
        };
        c->OnSslCliGetSession = [this](TCustomSslNetSocket*, void*& s, bool& freeSession) {
            if (kept) ossl::SSL_SESSION_up_ref(kept);
            s = kept;
            freeSession = true;
        };
        c->SetAddr("127.0.0.1");
        c->SetPort(listener.LocalPortText());
        return c;
    }

    void Run(const Row& R, const TArm& Arm, Act A) {
        row = &R;
        if (!R.server) {
            MakePaged();
            sock->SslEnable = true;
            sock->SetSslContext(&ctx);
            if (R.prepare) R.prepare(ctx, *sock);
            Arm(*sock, [this, A](const Life* L, const std::function<void()>& C) { Do(A, L, C); });
            if (R.socks) {
                const std::string proxy = sockettest::ProxyPeerPort("socks5");
                ASSERT_FALSE(proxy.empty()) << "proxy peers not started";
                sock->SetSocksServer("127.0.0.1");
                sock->SetSocksPort(proxy);
                sock->SetAddr("fwd.test");
            } else {
                sock->SetAddr("127.0.0.1");
            }
            sock->SetPort(TlsPeer(R.peer));
            sock->Connect();
        } else {
            // Session ids of TLS 1.2, looked up only through the handler.
            ssltest::SetUpServer(ctx);
            ctx.SslMaxVersion = sslVerTLS1_2;
            ctx.SslOptions2.insert(sslOpt2_NO_TICKET);
            ctx.SetSslSessionCacheModes({sslSESS_CACHE_SERVER, sslSESS_CACHE_NO_INTERNAL_LOOKUP});
            clientCtx.SetSslSessionCacheModes({sslSESS_CACHE_CLIENT});
            warming = R.warmUp;
            listener.SetAddr("127.0.0.1");
            listener.SetPort("0");
            listener.OnSessionAvailable = [this, &Arm, A](framework::TComponent*, uint16_t) {
                TSslNetSocket* s;
                if (warming) {
                    warmServer = std::make_unique<TSslNetSocket>(nullptr);
                    s = warmServer.get();
                } else {
                    s = MakePaged();
                    Arm(*s, [this, A](const Life* L, const std::function<void()>& C) { Do(A, L, C); });
                }
                s->SslEnable = true;
                s->SslMode = sslModeServer;
                s->SetSslContext(&ctx);
                s->Dup(listener.Accept());
            };
            listener.Listen();
            if (warming) {
                warmClient = Client(R);
                warmClient->Connect();
                ASSERT_TRUE(PumpUntil([&] { return kept && warmClient->TlsState() == tlsEstablished; }, 20000))
                    << "no session to offer";
                warmClient->Abort();
                warming = false;
            }
            client = Client(R);
            client->Connect();
        }
        if (R.closeWhenUp || R.sendWhenUp) {
            ASSERT_TRUE(PumpUntil([&] { return fired || (sock && sock->TlsState() == tlsEstablished); }, 20000));
            if (!fired && R.closeWhenUp) sock->Close();
            if (!fired && R.sendWhenUp) sock->SendText(R.sendBytes ? std::string(R.sendBytes, 'x') : std::string("hello"));
        }
        if (R.ownerReadsLater) {
            ASSERT_TRUE(PumpUntil([&] { return fired || dataEvents > 0; }, 20000)) << "nothing came";
            char two[2];
            const int n = fired ? 0 : sock->ReceiveData(two, sizeof(two));
            if (n > 0) received.append(two, size_t(n));
        }
        ASSERT_TRUE(PumpUntil([&] { return fired; }, 20000)) << "the event did not come";
        switch (A) {
            case Act::None:
            case Act::Pump:
            case Act::ClearSelf:
                // The socket goes on with its work as if nothing had been done.
                PumpUntil([&] { return !SockAlive() || received.size() >= R.sendBytes; }, 30000);
                PumpFor(1000);
                break;
            case Act::SentFree:
                EXPECT_TRUE(PumpUntil([&] { return !sockWatch->Alive(); }, 20000)) << "the sent release never ran";
                sock = nullptr;
                PumpFor(300);
                break;
            case Act::Free:
                // What OpenSSL and the window still had for it runs out harmlessly.
                PumpFor(300);
                EXPECT_TRUE(freed);
                break;
            case Act::Abort:
                ASSERT_TRUE(PumpUntil([&] { return sock->State() == wsClosed; }, 20000));
                PumpFor(300);
                EXPECT_EQ(sock->State(), wsClosed);
                EXPECT_EQ(sock->Ssl(), nullptr) << "the aborted connection kept its SSL object";
                // The socket serves the next connection.
                ConnectToEcho();
                ExpectEcho();
                break;
            case Act::Restart:
            case Act::CloseRestart: ExpectEcho(); break;
        }
    }
    // Where the socket stands once it settled.
    std::string Outcome() const {
        if (!SockAlive()) return "freed";
        return "state " + std::to_string(int(sock->State())) + ", TLS " + std::to_string(int(sock->TlsState())) +
               ", read " + std::to_string(received.size()) + " bytes \"" + received.substr(0, 16) + "\"";
    }
};

const std::vector<Row>& Rows() {
    auto verify = [](TSslContext& c, TSslNetSocket& s) {
        ssltest::SetUpVerifyingClient(c, ssltest::CertPath("ca.pem"));
        s.TlsServerName = "www.example.test";
    };
    // The system's buffers of the connection kept small, so that the peer's buffers and ours
    // together hold less than a large send even when the peer echoes while we send.
    auto buffers = [](int Size) {
        return [Size](TSslContext&, TSslNetSocket& s) {
            s.OnSessionConnected = [&s, Size](framework::TComponent*, uint16_t e) {
                if (e != 0) return;
                s.SetSocketRcvBufSize(Size);
                s.SetSocketSndBufSize(Size);
            };
        };
    };
    const auto smallBuffers = buffers(1 << 16);
    static const std::vector<Row> rows = {
        // Inside OpenSSL's certificate check.
        {"OnSslVerifyPeer", "verifying client", false, "echo13", verify},
        {"OnSslHandshakeDone", "handshake done", false, "echo13", nullptr},
        // The owner's own handler asks for the close the handshake's end makes (of the first
        // connection only).
        {"OnSslHandshakeDone", "handler asks to disconnect", false, "echo13",
         [](TSslContext&, TSslNetSocket& s) {
             s.OnSslHandshakeDone = [first = std::make_shared<bool>(true)](TCustomSslNetSocket*, uint16_t, TX509Base*,
                                                                           bool& Disconnect) {
                 Disconnect = std::exchange(*first, false);
             };
         }},
        // Through the failed set-up of a socket without a context.
        {"OnSslHandshakeDone", "no context", false, "echo13",
         [](TSslContext&, TSslNetSocket& s) { s.SetSslContext(nullptr); }},
        // Through the close of a peer that ends the connection before any handshake.
        {"OnSslHandshakeDone", "handshake failed", false, "closer", nullptr},
        // Before the SSL object is driven for the first time.
        {"OnSslCliGetSession", "client", false, "echo13", nullptr},
        // The handshake begins inside the SOCKS layer's read of the proxy's grant, which goes on
        // only with the answer.
        {"OnSslCliGetSession", "through SOCKS 5", false, "echo13", nullptr, false, false, false, 1, false, 0, true},
        // Inside OpenSSL's reading of the peer's session tickets.
        {"OnSslCliNewSession", "client cache", false, "echo13",
         [](TSslContext& c, TSslNetSocket&) { c.SetSslSessionCacheModes({sslSESS_CACHE_CLIENT}); }},
        // Inside the owner's own read: the ticket comes behind data the owner reads first.
        {"OnSslCliNewSession", "ticket behind data", false, "ticket",
         [](TSslContext& c, TSslNetSocket&) { c.SetSslSessionCacheModes({sslSESS_CACHE_CLIENT}); }, false, false, true},
        // The same read counted by the bandwidth limit after it.
        {"OnSslCliNewSession", "ticket behind data, bandwidth limit", false, "ticket",
         [](TSslContext& c, TSslNetSocket& s) {
             c.SetSslSessionCacheModes({sslSESS_CACHE_CLIENT});
             s.SetBandwidthLimit(16 * 1024 * 1024);
         },
         false, false, true},
        // Inside OpenSSL's answer to a certificate request.
        {"OnSslCliCertRequest", "peer asks for a certificate", false, "cert13", nullptr},
        {"OnSslShutDownComplete", "owner's close", false, "echo13", nullptr, true},
        // The socket's own events where this layer fires them: the connection that begins the
        // handshake, plaintext taken from the records, plaintext gone out, the close after the
        // close_notify exchange.
        {"OnSessionConnected", "client", false, "echo13", nullptr},
        {"OnDataAvailable", "echo", false, "echo13", nullptr, false, false, true},
        // The rest of what the owner left, announced at the start of the next read step.
        {"OnDataAvailable", "owner reads later", false, "echo13", nullptr, false, false, true, 2, true},
        {"OnDataSent", "echo", false, "echo13", nullptr, false, false, true},
        // A send larger than the system takes: the rest leaves from the socket's queue as the
        // peer reads, each piece announced, and the last one announces that all went out.
        {"OnSendData", "large send", false, "echo13", smallBuffers, false, false, true, 1, false, 16u << 20},
        {"OnDataSent", "large send", false, "echo13", smallBuffers, false, false, true, 1, false, 16u << 20},
        // A peer that reads slowly and a system buffer smaller than the TLS layer's own: the
        // last records wait in the socket's queue, and the write event that sends them out
        // announces that all went out.
        {"OnDataSent", "last records sent by the write event", false, "slowecho", buffers(4096), false, false, true, 1,
         false, 64u << 10},
        {"OnSessionClosed", "owner's close", false, "echo13", nullptr, true},
        // Server rows: the session id context is asked for before the SSL object is driven;
        // the name, ALPN and session look-up inside OpenSSL's work on the client's hello; the
        // new session at the end of the handshake.
        {"OnSslSetSessionIDContext", "server", true, nullptr, nullptr},
        {"OnServerNameRequest", "client names a host", true, nullptr,
         [](TSslContext&, TSslNetSocket& s) { s.TlsServerName = "www.example.test"; }},
        {"OnAlpnSelect", "client offers h2", true, nullptr,
         [](TSslContext& c, TSslNetSocket&) { c.SetSslAlpnProtocols("h2"); }},
        {"OnSslSvrNewSession", "server cache", true, nullptr, nullptr},
        {"OnSslSvrGetSession", "client offers a session", true, nullptr, nullptr, false, true},
    };
    return rows;
}

const std::map<std::string, TArm>& Arms() {
// A handler already set (the walk's reader and close counter, a row's own) runs first.
#define VA_ARM(E)                                                      \
    {#E, [](TCustomSslNetSocket& S, TThen Then) {                            \
         S.E = [Then, &S, before = S.E, life = Life()](auto&&... A) {        \
             if (before) before(A...);                                       \
             Then(&life, [&S] { S.E = nullptr; });                           \
         };                                                                  \
     }},
    static const std::map<std::string, TArm> arms = {VA_SSL_NET_SOCKET_EVENTS(VA_ARM)
                                                         VA_ARM(OnSessionConnected) VA_ARM(OnDataAvailable) VA_ARM(OnSendData)
                                                             VA_ARM(OnDataSent) VA_ARM(OnSessionClosed)};
#undef VA_ARM
    return arms;
}

}  // namespace

TEST(SslEventWalk, EveryEventHasARow) {
    std::set<std::string> covered;
    for (const Row& r : Rows()) {
        EXPECT_TRUE(Arms().count(r.event)) << r.event << " is not an event of the TLS socket";
        covered.insert(r.event);
    }
    for (const auto& [name, arm] : Arms()) EXPECT_TRUE(covered.count(name)) << "no row for " << name;
}

TEST(SslEventWalk, HandlerFreesAbortsOrRestartsTheSocket) {
    if (TlsPeer("driver").empty()) GTEST_SKIP() << "TLS peers not started";
    const std::pair<Act, const char*> acts[] = {{Act::Free, "free"},
                                                {Act::Abort, "Abort"},
                                                {Act::Restart, "Abort then Connect"},
                                                {Act::CloseRestart, "Close then Connect"},
                                                {Act::SentFree, "release sent by another thread"}};
    // Close ends a connection at once only before its handshake is done; afterwards it begins
    // the close_notify exchange, and a new connection waits for that to end.
    const std::set<std::string> beforeUp = {"OnSslVerifyPeer",     "OnSslCliGetSession",       "OnSslCliCertRequest",
                                            "OnSessionConnected",  "OnSslSetSessionIDContext", "OnServerNameRequest",
                                            "OnAlpnSelect",        "OnSslSvrGetSession"};
    for (const Row& r : Rows()) {
        const auto arm = Arms().find(r.event);
        ASSERT_NE(arm, Arms().end()) << r.event;
        for (const auto& [act, actName] : acts) {
            if (act == Act::CloseRestart && !beforeUp.count(r.event) && std::string(r.setup) != "handshake failed") continue;
            SCOPED_TRACE(std::string(r.event) + " (" + r.setup + "), " + actName);
            Walk w;
            w.Run(r, arm->second, act);
        }
    }
}

// A handler that runs a message loop leaves the socket where it would have been without it; one
// that clears itself still runs to its end.
TEST(SslEventWalk, ALoopOrASelfClearInEveryEvent) {
    if (TlsPeer("driver").empty()) GTEST_SKIP() << "TLS peers not started";
    for (const Row& r : Rows()) {
        const auto arm = Arms().find(r.event);
        ASSERT_NE(arm, Arms().end()) << r.event;
        std::string plain;
        {
            Walk w;
            w.Run(r, arm->second, Act::None);
            plain = w.Outcome();
        }
        {
            SCOPED_TRACE(std::string(r.event) + " (" + r.setup + "), message loop");
            Walk w;
            w.Run(r, arm->second, Act::Pump);
            EXPECT_EQ(w.Outcome(), plain);
        }
        {
            SCOPED_TRACE(std::string(r.event) + " (" + r.setup + "), clears itself");
            Walk w;
            w.Run(r, arm->second, Act::ClearSelf);
            EXPECT_FALSE(w.runningGone) << "the handler was freed while it ran";
        }
    }
}
