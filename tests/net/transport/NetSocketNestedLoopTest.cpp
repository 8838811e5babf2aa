// Handlers of the socket that run a message loop of their own (a modal box, a progress
// dialog): what the peer sends or does meanwhile is reported after the handler, in order, as
// it is without the loop. And the connect's own handler swap leaves a handler set inside it.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "net/socket/NetSocket.h"
#include "support/Pump.h"
#include "SocketTestUtil.h"

using sockettest::PeerPort;
using testsupport::PumpFor;
using testsupport::PumpUntil;

namespace {

// One connection, its events in order. The handler of `loopIn` runs a message loop the
// first time (`loopAt` picks the firing: for OnChangeState the state entered).
struct LoopRun {
    TNetSocket sock{nullptr};
    std::vector<std::string> log;
    std::string got;
    std::string loopIn;
    int loopAt = -1;
    bool looped = false;
    bool closed = false;

    LoopRun() {
        using framework::TComponent;
        sock.OnSessionConnected = [this](TComponent*, uint16_t e) {
            log.push_back("connected " + std::to_string(e));
            Loop("OnSessionConnected", -1);
        };
        sock.OnSessionClosed = [this](TComponent*, uint16_t e) {
            log.push_back("closed " + std::to_string(e));
            closed = true;
        };
        sock.OnChangeState = [this](TComponent*, TSocketState, TSocketState n) { Loop("OnChangeState", int(n)); };
        sock.OnDataAvailable = [this](TComponent*, uint16_t) {
            char buf[4096];
            const int n = sock.ReceiveData(buf, sizeof(buf));
            if (n <= 0) return;
            // Data is logged once per run of reads, so that how it was cut does not count.
            if (log.empty() || log.back() != "data") log.push_back("data");
            got.append(buf, size_t(n));
            Loop("OnDataAvailable", -1);
        };
        sock.OnSocksError = [this](TComponent*, uint16_t e, const std::string&) {
            log.push_back("socks error " + std::to_string(e));
            Loop("OnSocksError", -1);
        };
    }
    void Loop(const char* Event, int At) {
        if (looped || loopIn != Event || (loopAt >= 0 && At != loopAt)) return;
        looped = loopIn != "OnDataAvailable";  // a reading handler loops every time
        PumpFor(loopIn == "OnDataAvailable" ? 5 : 300);
    }
    std::string Log() const {
        std::string r;
        for (const auto& e : log) r += e + "; ";
        return r;
    }
};

}  // namespace

// A peer that speaks first and closes, a handler that loops as the connection comes up (or
// as the SOCKS server refuses and closes): the same events in the same order as without the
// loop, with exactly one connect report before any data.
TEST(NetSocketNestedLoop, WhatHappensInsideAHandlerIsReportedAfterIt) {
    REQUIRE_PEERS();
    if (sockettest::ProxyPeerPort("socks5").empty()) GTEST_SKIP() << "proxy peers not started";
    struct Row {
        const char* name;
        const char* loopIn;
        int loopAt;
        bool socks;
        const char* target;
    };
    const Row rows[] = {
        {"OnChangeState(wsConnected), direct", "OnChangeState", int(wsConnected), false, "fin"},
        {"OnChangeState(wsConnecting), direct", "OnChangeState", int(wsConnecting), false, "fin"},
        {"OnSessionConnected, direct", "OnSessionConnected", -1, false, "fin"},
        {"OnChangeState(wsConnected), SOCKS 5", "OnChangeState", int(wsConnected), true, "fwd.test"},
        {"OnSessionConnected, SOCKS 5", "OnSessionConnected", -1, true, "fwd.test"},
        {"OnSocksError, SOCKS 5 refusing", "OnSocksError", -1, true, "refuse.test"},
    };
    for (const Row& row : rows) {
        std::string expected;
        for (const bool loop : {false, true}) {
            SCOPED_TRACE(std::string(row.name) + (loop ? " with the loop" : " without"));
            LoopRun r;
            if (loop) {
                r.loopIn = row.loopIn;
                r.loopAt = row.loopAt;
            }
            if (row.socks) {
                r.sock.SetSocksServer("127.0.0.1");
                r.sock.SetSocksPort(sockettest::ProxyPeerPort("socks5"));
                r.sock.SetAddr(row.target);
                r.sock.SetPort(PeerPort("fin"));
            } else {
                r.sock.SetAddr("127.0.0.1");
                r.sock.SetPort(PeerPort(row.target));
            }
            r.sock.Connect();
            ASSERT_TRUE(PumpUntil([&] { return r.closed; }, 10000)) << r.Log();
            PumpFor(100);
            if (loop) {
                EXPECT_TRUE(r.looped);
            }
            if (!loop) {
                expected = r.Log();
                continue;
            }
            EXPECT_EQ(r.Log(), expected);
            if (std::string(row.target) != "refuse.test") {
                EXPECT_EQ(r.got, "hello\r\n");
            }
        }
    }
}

// A reading handler that loops on every read, against a peer that sends 2,000,000 bytes at
// once and closes: every byte, in order, then the close.
TEST(NetSocketNestedLoop, AReadingHandlerThatLoopsReadsEverythingInOrder) {
    REQUIRE_PEERS();
    std::string expected;
    for (int i = 0; i < 200000; ++i) {
        char line[16];
        snprintf(line, sizeof(line), "%08d\r\n", i);
        expected += line;
    }
    LoopRun r;
    r.loopIn = "OnDataAvailable";
    r.sock.SetAddr("127.0.0.1");
    r.sock.SetPort(PeerPort("blast"));
    r.sock.Connect();
    ASSERT_TRUE(PumpUntil([&] { return r.closed; }, 60000)) << r.got.size();
    ASSERT_EQ(r.got.size(), expected.size());
    size_t firstBad = 0;
    while (firstBad < r.got.size() && r.got[firstBad] == expected[firstBad]) ++firstBad;
    EXPECT_EQ(firstBad, r.got.size()) << "differs from byte " << firstBad;
    EXPECT_EQ(r.Log(), "connected 0; data; closed 0; ");
}

// OnError is set aside while a connect by name goes on by itself; a handler that sets a new
// one inside that connect keeps it.
TEST(NetSocketNestedLoop, AnErrorHandlerSetInsideTheConnectStays) {
    REQUIRE_PEERS();
    for (const TSocketState at : {wsOpened, wsConnecting}) {
        SCOPED_TRACE(at == wsOpened ? "set entering wsOpened" : "set entering wsConnecting");
        TNetSocket sock(nullptr);
        std::vector<std::string> errors;
        sock.OnError = [&](framework::TComponent*) { errors.push_back("old"); };
        sock.OnChangeState = [&](framework::TComponent*, TSocketState, TSocketState n) {
            if (n == at) sock.OnError = [&](framework::TComponent*) { errors.push_back("new"); };
        };
        bool connected = false;
        sock.OnSessionConnected = [&](framework::TComponent*, uint16_t) { connected = true; };
        sock.ComponentOptions.Include(wsoAsyncDnsLookup);
        sock.SetAddr("localhost");
        sock.SetPort(PeerPort("echo"));
        sock.Connect();
        ASSERT_TRUE(PumpUntil([&] { return connected; }, 10000));
        // An error now goes to the handler set last.
        sock.SetAddr("127.0.0.2");
        EXPECT_EQ(errors, std::vector<std::string>{"new"});
        sock.Abort();
    }
}

// The peer closes while the reading handler loops; the handler then drops that connection
// and takes up a connected one (Dup). The close held for the old connection stays with it:
// the new one is neither closed nor disturbed.
TEST(NetSocketNestedLoop, ANoticeHeldForAnEndedConnectionStaysWithIt) {
    REQUIRE_PEERS();
    TNetSocket sock(nullptr);
    int closes = 0, closesAtDup = -1;
    std::string got;
    sock.OnSessionClosed = [&](framework::TComponent*, uint16_t) { ++closes; };
    sock.OnDataAvailable = [&](framework::TComponent*, uint16_t) {
        got += sock.ReceiveAsText();
        if (closesAtDup >= 0) return;
        PumpFor(300);  // the peer's close comes in meanwhile
        sock.Abort();
        SOCKET c = Winsock::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = Winsock::htons(u_short(std::stoi(PeerPort("echo"))));
        a.sin_addr.s_addr = Winsock::inet_addr("127.0.0.1");
        ASSERT_EQ(Winsock::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
        closesAtDup = closes;
        got.clear();
        sock.Dup(c);
    };
    sock.SetAddr("127.0.0.1");
    sock.SetPort(PeerPort("fin"));
    sock.Connect();
    ASSERT_TRUE(PumpUntil([&] { return closesAtDup >= 0; }, 10000));
    PumpFor(300);
    EXPECT_EQ(sock.State(), wsConnected);
    EXPECT_EQ(closes, closesAtDup);
    sock.SendText("ping\r\n");
    EXPECT_TRUE(PumpUntil([&] { return got == "ping\r\n"; }, 5000)) << got;
    sock.Abort();
}
