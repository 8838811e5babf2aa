// Handlers that end the TLS socket at places where this layer goes on after a call-out and the
// event walk does not look: the set-up that fails before any SSL object exists (a socket
// without a context) and the close that follows it, the server's adoption of an accepted
// connection, records the socket takes itself behind what the owner read, a bidirectional
// shutdown that a bad record ends, the close of an attempt whose handle already went, and a
// handler that frees the socket and then throws. The socket lives in pages of its own, so any
// use of it after its free faults at once.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "net/socket/SslSocket.h"
#include "OpenSslTestUtil.h"
#include "SocketTestUtil.h"
#include "support/Paged.h"
#include "support/PendingSend.h"
#include "support/Pump.h"

using testsupport::PumpFor;
using testsupport::PumpUntil;

namespace {

std::string TlsPeerPort(const std::string& name) {
    const std::string port = sockettest::PortIn("net-tls-peers\\ports.txt", name);
    return port.empty() ? sockettest::PortIn("net-tls-badrecord\\port.txt", name) : port;
}

enum class End {
    Free,
    // The owner's code fails after it freed the socket: the exception reaches the socket's
    // message handling with nothing left to report it on.
    FreeThenThrow,
    // Another thread sends the socket's release; it runs wherever the socket next looks at its
    // messages.
    SentRelease,
};

using TEnd = std::function<void()>;

struct Case {
    const char* what;
    bool server;
    bool context;
    // Sets the one handler that ends the socket: it calls End where it acts.
    std::function<void(TSslNetSocket& S, TEnd End)> arm;
    End end;
    // Client cases: the TLS peer, and what the owner does once the connection is up.
    const char* peer = "echo13";
    std::function<void(TSslNetSocket& S)> whenUp;
    // The owner reads once for each announcement, so records behind what it read wait.
    bool readOnce = false;
    // The socket's client session cache is on.
    bool sessionCache = false;
    // Client cases: what the owner does comes at once after Connect instead.
    bool atOnce = false;
};

struct Ending {
    ssltest::OpenSslScope ssl;
    TSslContext ctx{nullptr};
    TSslContext clientCtx{nullptr};
    TNetSocket listener{nullptr};
    std::unique_ptr<TSslNetSocket> client;
    TSslNetSocket* sock = nullptr;
    std::optional<TInetWndControl::TFireWatch> watch;
    bool fired = false;
    testsupport::TPendingSend release;

    ~Ending() {
        // The release another thread sent is taken before that thread is joined.
        (void)release.Join();
        if (watch && watch->Alive()) delete sock;
        client.reset();
    }

    void Act(End E) {
        if (fired) return;
        fired = true;
        switch (E) {
            case End::Free: delete sock; break;
            case End::FreeThenThrow:
                delete sock;
                throw std::runtime_error("the owner failed after it freed the socket");
            case End::SentRelease: {
                const HWND wnd = sock->GetHandle();
                const UINT id = sock->IdRelease();
                release.Send(wnd, id);
                break;
            }
        }
    }

    void MakePaged(const Case& C) {
        sock = new testsupport::Paged<TSslNetSocket>(nullptr);
        watch.emplace(*sock);
        sock->SslEnable = true;
        if (C.context) sock->SetSslContext(&ctx);
        if (C.sessionCache) ctx.SetSslSessionCacheModes({sslSESS_CACHE_CLIENT});
        // The owner reads whatever comes, until the socket has nothing more.
        sock->OnDataAvailable = [this, once = C.readOnce](framework::TComponent*, uint16_t) {
            char buf[4096];
            while (watch->Alive() && sock->ReceiveData(buf, sizeof(buf)) > 0 && !once) {
            }
        };
        C.arm(*sock, [this, E = C.end] { Act(E); });
    }

    void Run(const Case& C) {
        if (!C.server) {
            MakePaged(C);
            sock->SslMode = sslModeClient;
            sock->SetAddr("127.0.0.1");
            sock->SetPort(TlsPeerPort(C.peer));
            sock->Connect();
            if (C.whenUp && C.atOnce) {
                C.whenUp(*sock);
            } else if (C.whenUp) {
                ASSERT_TRUE(PumpUntil([&] { return fired || sock->TlsState() == tlsEstablished; }, 20000));
                if (!fired) C.whenUp(*sock);
            }
        } else {
            ssltest::SetUpServer(ctx);
            listener.SetAddr("127.0.0.1");
            listener.SetPort("0");
            listener.OnSessionAvailable = [this, &C](framework::TComponent*, uint16_t) {
                if (sock) return;
                MakePaged(C);
                sock->SslMode = sslModeServer;
                sock->Dup(listener.Accept());
            };
            listener.Listen();
            client = std::make_unique<TSslNetSocket>(nullptr);
            client->SslEnable = true;
            client->SetSslContext(&clientCtx);
            client->SetAddr("127.0.0.1");
            client->SetPort(listener.LocalPortText());
            client->Connect();
        }
        ASSERT_TRUE(PumpUntil([&] { return fired; }, 20000)) << "the event did not come";
        EXPECT_TRUE(PumpUntil([&] { return !watch->Alive(); }, 20000)) << "the socket was never freed";
        // What the window and OpenSSL still had for it runs out harmlessly.
        PumpFor(300);
    }
};

void OnClosed(TSslNetSocket& S, TEnd End) {
    S.OnSessionClosed = [End](framework::TComponent*, uint16_t) { End(); };
}
// The end comes, then the owner closes the socket whose handle already went.
void OnClosedThenClose(TSslNetSocket& S, TEnd End) {
    S.OnSessionClosed = [End, &S](framework::TComponent*, uint16_t) {
        End();
        S.Close();
    };
}
void OnHandshakeDone(TSslNetSocket& S, TEnd End) {
    S.OnSslHandshakeDone = [End](TCustomSslNetSocket*, uint16_t, TX509Base*, bool&) { End(); };
}
void OnConnectedState(TSslNetSocket& S, TEnd End) {
    S.OnChangeState = [End](framework::TComponent*, TSocketState, TSocketState New) {
        if (New == wsConnected) End();
    };
}
void OnSent(TSslNetSocket& S, TEnd End) {
    S.OnDataSent = [End](framework::TComponent*, uint16_t) { End(); };
}
void OnShutDownComplete(TSslNetSocket& S, TEnd End) {
    S.OnSslShutDownComplete = [End](TCustomSslNetSocket*, bool, int) { End(); };
}
void OnNewSession(TSslNetSocket& S, TEnd End) {
    S.OnSslCliNewSession = [End](TCustomSslNetSocket*, void*, bool, bool&) { End(); };
}

}  // namespace

TEST(SslHandlerEnds, NothingOfTheSocketIsTouchedAfterTheHandlerEndedIt) {
    if (TlsPeerPort("echo13").empty() || TlsPeerPort("badrecord").empty()) GTEST_SKIP() << "TLS peers not started";
    const Case cases[] = {
        // Without a context the set-up fails as the connection comes up; the socket closes the
        // connection and reports the failure as a background exception, unless the close's
        // handler freed it.
        {"client without a context, freed by the close", false, false, OnClosed, End::Free},
        {"server without a context, freed by the close", true, false, OnClosed, End::Free},
        // The release runs inside the reset that follows the failed set-up.
        {"server without a context, release sent from the failed handshake's handler", true, false, OnHandshakeDone,
         End::SentRelease},
        // The server's own adoption of the accepted connection enters the connected state before
        // any TLS.
        {"server freed as the accepted connection becomes connected", true, true, OnConnectedState, End::Free},
        {"client freed by the end of a send, whose handler then throws", false, true, OnSent, End::FreeThenThrow,
         "echo13", [](TSslNetSocket& S) { S.SendText("hello\n"); }},
        // The peer answers the first bytes with data, a session ticket and more data in one
        // send: the owner read the first data, the socket takes the records behind it itself.
        {"client freed by a ticket behind the data the owner read", false, true, OnNewSession, End::Free, "ticket",
         [](TSslNetSocket& S) { S.SendText("hello\n"); }, true, true},
        // The shutdown begins before the line goes out; the peer's answer to the line is a record
        // that was never encrypted, and the failure it brings ends the shutdown at once.
        {"client freed by the end of a bidirectional shutdown that a bad record ended", false, true, OnShutDownComplete,
         End::Free, "badrecord",
         [](TSslNetSocket& S) {
             S.StartBidirectionalShutdown();
             S.SendText("hello\n");
         }},
        // A send before the connection is up fails and ends the handle at once; the connection
        // is reported closed while the socket is still connecting. The owner's Close there ends
        // the attempt, whose defaults sweep the TLS layer's queue: the release runs there.
        {"client released by the close of an attempt whose early send failed", false, true, OnClosedThenClose,
         End::SentRelease, "echo13", [](TSslNetSocket& S) { S.SendText("too early\n"); }, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A use after the free faults and ends the program: the last case named is the one.
        std::fprintf(stderr, "case: %s\n", c.what);
        Ending e;
        e.Run(c);
    }
}
