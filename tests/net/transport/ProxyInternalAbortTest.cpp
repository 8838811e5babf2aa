// The proxy layers end a connection on their own: a SOCKS server that refuses, answers with
// the wrong version or rejects the credentials, a CONNECT proxy that closes on its 407 (the
// layer closes its side and connects again), a TLS handshake that fails above the tunnel.
// Each close sweeps the socket's queued messages, and that sweep runs whatever another thread
// sent meanwhile. Here that message frees the socket (kept in pages of its own, so a use after
// the free faults at once): nothing of it may be touched afterwards. The same for the abort an
// owner makes when the line or time limit is reached.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <utility>

#include "net/socket/NetSocket.h"
#include "support/Paged.h"
#include "support/Pump.h"
#include "OpenSslTestUtil.h"
#include "SocketTestUtil.h"

using sockettest::ProxyPeerPort;
using testsupport::Paged;
using testsupport::PumpFor;
using testsupport::PumpUntil;

namespace {

// The socket with a hook where it closes a connection itself (the tunnel's close after a
// 407 that ends the proxy's connection has no event of its own before it).
class ClosingSocket : public TNetSocket {
public:
    using TNetSocket::TNetSocket;
    std::function<void()> BeforeClose;
    void Close() override {
        if (BeforeClose) std::exchange(BeforeClose, nullptr)();
        TNetSocket::Close();
    }
};

// A socket whose release another thread sends once Arm() is called; Arm waits until that
// message is queued, so the socket's next look at its messages runs it.
struct Doomed {
    ClosingSocket* sock = new Paged<ClosingSocket>(nullptr);
    const TInetWndControl::TFireWatch watch{*sock};
    std::atomic<int> go{0};
    std::thread sender;
    std::string log;

    Doomed() {
        using framework::TComponent;
        sock->OnSessionConnected = [this](TComponent*, uint16_t e) { log += "connected " + std::to_string(e) + "; "; };
        sock->OnSessionClosed = [this](TComponent*, uint16_t e) { log += "closed " + std::to_string(e) + "; "; };
        sock->OnSocksError = [this](TComponent*, uint16_t e, const std::string&) {
            log += "socks error " + std::to_string(e) + "; ";
        };
        const HWND wnd = sock->GetHandle();
        const UINT id = sock->IdRelease();
        sender = std::thread([this, wnd, id] {
            while (go == 0) Sleep(1);
            if (go == 1) SendMessageA(wnd, id, 0, 0);
        });
    }
    void Arm() {
        log += "armed; ";
        go = 1;
        // The sent message waits in the queue from here on; nothing here looks at it.
        Sleep(200);
    }
    void Socks(const std::string& Peer, const std::string& Host) {
        sock->SetSocksServer("127.0.0.1");
        sock->SetSocksPort(ProxyPeerPort(Peer));
        sock->SetAddr(Host);
        sock->SetPort("443");
    }
    // The owner ends the connection when its idle limit is reached.
    void AbortWhenIdle() {
        sock->IdleLimitMs = 300;
        sock->LimitCheckMs = 100;
        sock->OnLimitReached = [this](framework::TComponent*, int) {
            Arm();
            sock->Abort();
        };
    }
    void Tunnel(const std::string& Host) {
        sock->SetHttpTunnelServer("127.0.0.1");
        sock->SetHttpTunnelPort(ProxyPeerPort("http"));
        sock->SetAddr(Host);
        sock->SetPort("443");
    }
    ~Doomed() {
        if (go == 0) go = 2;
        sender.join();
        if (watch.Alive()) delete sock;
    }
};

}  // namespace

TEST(ProxyInternalAbort, AMessageSentMeanwhileFreesTheSocket) {
    if (ProxyPeerPort("http").empty()) GTEST_SKIP() << "proxy peers not started";
    ssltest::OpenSslScope ssl;
    TSslContext ctx(nullptr);
    using framework::TComponent;
    struct Case {
        const char* name;
        std::function<void(Doomed&)> start;
        const char* logged;  // what the owner heard up to the free
    } cases[] = {
        {"SOCKS 5 refuses the request",
         [](Doomed& d) {
             d.sock->OnSocksError = [&d](TComponent*, uint16_t, const std::string&) { d.Arm(); };
             d.Socks("socks5", "refuse.test");
         },
         "armed; connected 20008; "},
        {"SOCKS 5 answers the request with version 4",
         [](Doomed& d) {
             d.sock->OnSocksError = [&d](TComponent*, uint16_t, const std::string&) { d.Arm(); };
             d.Socks("socks5", "badver.test");
         },
         "armed; connected 20002; "},
        {"SOCKS 5 rejects the password",
         [](Doomed& d) {
             d.sock->OnSocksAuthState = [&d](TComponent*, TSocksAuthState s) {
                 if (s == socksAuthFailure) d.Arm();
             };
             d.sock->SocksUsercode = "user";
             d.sock->SocksPassword = "wrong";
             d.sock->SocksAuthentication = socksAuthenticateUsercode;
             d.Socks("socks5auth", "target.test");
         },
         "armed; socks error 20015; connected 20015; "},
        {"SOCKS 5 accepts no offered method",
         [](Doomed& d) {
             d.sock->OnSessionConnected = [&d](TComponent*, uint16_t e) {
                 if (e != 0) d.Arm();
             };
             d.Socks("socks5auth", "target.test");
         },
         "socks error 20003; armed; "},
        {"SOCKS 4A rejects the request",
         [](Doomed& d) {
             d.sock->OnSocksError = [&d](TComponent*, uint16_t, const std::string&) { d.Arm(); };
             d.sock->SetSocksLevel("4A");
             d.Socks("socks4", "refuse.test");
         },
         "armed; connected 20016; "},
        {"the tunnel closes the proxy's connection after a closing 407",
         [](Doomed& d) {
             d.sock->BeforeClose = [&d] { d.Arm(); };
             d.sock->SetHttpTunnelUsercode("user");
             d.sock->SetHttpTunnelPassword("pass");
             d.Tunnel("basic.test");
         },
         "armed; "},
        {"TLS above the tunnel fails its handshake",
         [&ctx](Doomed& d) {
             d.sock->SslEnable = true;
             d.sock->SetSslContext(&ctx);
             d.sock->OnSslHandshakeDone = [&d](TCustomSslNetSocket*, uint16_t e, TX509Base*, bool&) {
                 if (e != 0) d.Arm();
             };
             d.Tunnel("early.test");
         },
         "connected 0; armed; "},
        // The owner ends the connection when a limit is reached: its abort sweeps the queue.
        {"the owner aborts at the line limit, through SOCKS 5",
         [](Doomed& d) {
             d.sock->SetLineMode(true);
             d.sock->LineLimit = 8;
             d.sock->OnLineLimitExceeded = [&d](TComponent*, int, bool&) {
                 d.Arm();
                 d.sock->Abort();
             };
             d.Socks("socks5", "target.test");
         },
         "connected 0; armed; "},
        {"the owner aborts at the idle limit, through the tunnel",
         [](Doomed& d) {
             d.AbortWhenIdle();
             d.Tunnel("open.test");
         },
         "connected 0; armed; "},
        {"the owner aborts at the idle limit, a SOCKS server that never answers",
         [](Doomed& d) {
             d.AbortWhenIdle();
             d.sock->SetSocksServer("127.0.0.1");
             d.sock->SetSocksPort(sockettest::PeerPort("silent"));
             d.sock->SetAddr("target.test");
             d.sock->SetPort("443");
         },
         "armed; "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string(c.name).find("never answers") != std::string::npos && sockettest::PeerPort("silent").empty())
            continue;
        Doomed d;
        c.start(d);
        d.sock->Connect();
        EXPECT_TRUE(PumpUntil([&] { return !d.watch.Alive(); }, 10000)) << d.log;
        PumpFor(200);
        EXPECT_EQ(d.log, c.logged);
    }
}
