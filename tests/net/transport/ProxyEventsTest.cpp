// Every event the SOCKS and HTTP CONNECT layers fire, and the socket's events as they fire
// from inside the layers, against the local proxies (tests/peers/proxy_peers.py), with a
// handler that frees the socket (and then throws, as a failing handler may), aborts it, or
// aborts it and connects again to a target the proxy grants. The socket lives in pages of its
// own, so a use after the free faults at once. An event of the layers' lists without a row
// here fails the table. Three more acts look at the firing sites: a handler that runs a
// message loop, one that runs another socket's blocking wait (what the run reports must not
// change, the data stays whole and in order), and one that clears itself while it runs (it
// must still be there until it returns).
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "net/socket/NetSocket.h"
#include "support/Paged.h"
#include "support/Pump.h"
#include "SocketTestUtil.h"

using testsupport::PumpFor;
using testsupport::PumpUntil;

namespace {

enum class Act { None, Free, FreeAndThrow, Abort, Restart, Pump, Wait, ClearSelf };
const char* ActName(Act a) {
    switch (a) {
        case Act::None: return "nothing";
        case Act::Free: return "free";
        case Act::FreeAndThrow: return "free, then throw";
        case Act::Abort: return "abort";
        case Act::Restart: return "abort+connect";
        case Act::Pump: return "message loop";
        case Act::Wait: return "another socket's wait";
        default: return "clear itself";
    }
}

// One socket through a proxy, its events in order; the handler of `event` acts once (for
// OnChangeState and OnSocksAuthState the firing with state `at`, for OnSendData the
// at-th send, when one is given).
struct ProxyRun {
    // Carried by every handler: a copy going away is noted, so a handler that clears itself
    // sees whether the very copy it runs in went with it.
    struct Life {
        ProxyRun* r;
        explicit Life(ProxyRun* R) : r(R) {}
        Life(const Life& O) : r(O.r) {}
        ~Life() { r->gone.push_back(this); }
    };

    TNetSocket* sock = new testsupport::Paged<TNetSocket>(nullptr);
    std::string event;
    int at = -1;
    Act act = Act::Abort;
    std::string restartHost;
    bool acted = false;
    // The proxy-layer story (the outcomes and the layers' own events), and the whole story
    // with the states entered and each run of reads, as (event, entry).
    std::vector<std::string> log;
    std::vector<std::pair<std::string, std::string>> trace;
    std::string got;
    bool closed = false, tunnelFailed = false;
    // Sends of the negotiation (the payload's are not traced: how they are cut varies).
    int sends = 0;
    bool payloadSent = false;
    std::vector<const Life*> gone;
    bool runningGone = false;
    // A handler that cleared itself and was called again.
    int calledAfterClear = 0;
    int waitResult = -1;
    // What Connect raised.
    std::string raised;

    ~ProxyRun() { delete sock; }

    // Records the event; true when the handler acted and must not go on (the socket may be
    // gone or closed).
    bool Note(const std::string& name, const std::string& what, const Life* running, int state = -1,
              bool logged = true) {
        if (logged) log.push_back(what);
        // Reads are one entry per run of them: how the bytes were cut does not count.
        if (what != "data" || trace.empty() || trace.back().second != "data") trace.emplace_back(name, what);
        if (act == Act::ClearSelf && acted && name == event) ++calledAfterClear;
        if (act == Act::None || acted || name != event || (at >= 0 && state != at)) return false;
        acted = true;
        switch (act) {
            case Act::None: return false;
            case Act::Free:
                delete sock;
                sock = nullptr;
                return true;
            case Act::FreeAndThrow:
                delete sock;
                sock = nullptr;
                throw std::runtime_error("from the handler");
            case Act::Abort: sock->Abort(); return true;
            case Act::Restart:
                sock->Abort();
                log.push_back("restart");
                sock->SocksUsercode = "user";
                sock->SocksPassword = "pass";
                sock->SetAddr(restartHost);
                sock->Connect();
                return true;
            case Act::Pump: PumpFor(300); return false;
            case Act::Wait: WaitOnAnother(); return false;
            case Act::ClearSelf: {
                const size_t before = gone.size();
                Clear(name);
                runningGone = std::find(gone.begin() + long(before), gone.end(), running) != gone.end();
                return false;
            }
        }
        return false;
    }

    // Another socket's blocking wait: it connects to the echo peer and waits for its line.
    void WaitOnAnother() {
        TNetSocket other(nullptr);
        other.SetMultiThreaded(true);
        other.WaitLimitMs = 5000;
        bool done = false;
        std::string echoed;
        using framework::TComponent;
        other.OnSessionConnected = [&](TComponent*, uint16_t e) {
            if (e != 0) done = true;
            else other.SendText("wait\n");
        };
        other.OnDataAvailable = [&](TComponent*, uint16_t) {
            echoed += other.ReceiveAsText();
            if (echoed.find('\n') != std::string::npos) done = true;
        };
        other.OnSessionClosed = [&](TComponent*, uint16_t) { done = true; };
        other.SetAddr("127.0.0.1");
        other.SetPort(sockettest::PeerPort("echo"));
        waitResult = other.RunAndWait(done, [&] { other.Connect(); });
        if (echoed != "wait\n") waitResult = -2;
        other.Abort();
    }

    void Clear(const std::string& name) {
        if (name == "OnSessionConnected") sock->OnSessionConnected = nullptr;
        if (name == "OnSessionClosed") sock->OnSessionClosed = nullptr;
        if (name == "OnDataAvailable") sock->OnDataAvailable = nullptr;
        if (name == "OnChangeState") sock->OnChangeState = nullptr;
        if (name == "OnSendData") sock->OnSendData = nullptr;
        if (name == "OnSocksConnected") sock->OnSocksConnected = nullptr;
        if (name == "OnSocksError") sock->OnSocksError = nullptr;
        if (name == "OnSocksAuthState") sock->OnSocksAuthState = nullptr;
        if (name == "OnHttpTunnelConnected") sock->OnHttpTunnelConnected = nullptr;
        if (name == "OnHttpTunnelError") sock->OnHttpTunnelError = nullptr;
    }

    void Hook() {
        using framework::TComponent;
        sock->OnSessionConnected = [this, life = Life(this)](TComponent*, uint16_t e) {
            Note("OnSessionConnected", "connected " + std::to_string(e), &life);
        };
        sock->OnSessionClosed = [this, life = Life(this)](TComponent*, uint16_t e) {
            closed = true;
            Note("OnSessionClosed", "closed " + std::to_string(e), &life);
        };
        sock->OnChangeState = [this, life = Life(this)](TComponent*, TSocketState, TSocketState n) {
            Note("OnChangeState", "state " + std::to_string(int(n)), &life, int(n), false);
        };
        sock->OnSendData = [this, life = Life(this)](TComponent*, int) {
            if (payloadSent) return;
            ++sends;
            Note("OnSendData", "sent", &life, sends, false);
        };
        sock->OnDataAvailable = [this, life = Life(this)](TComponent*, uint16_t) {
            if (Note("OnDataAvailable", "data", &life, -1, false)) return;
            char buf[256];
            const int n = sock->ReceiveData(buf, sizeof(buf));
            if (n > 0) got.append(buf, size_t(n));
        };
        sock->OnSocksConnected = [this, life = Life(this)](TComponent*, uint16_t e) {
            Note("OnSocksConnected", "socks connected " + std::to_string(e), &life);
        };
        sock->OnSocksError = [this, life = Life(this)](TComponent*, uint16_t e, const std::string&) {
            Note("OnSocksError", "socks error " + std::to_string(e), &life);
        };
        sock->OnSocksAuthState = [this, life = Life(this)](TComponent*, TSocksAuthState s) {
            Note("OnSocksAuthState", "socks auth " + std::to_string(int(s)), &life, int(s));
        };
        sock->OnHttpTunnelConnected = [this, life = Life(this)](TComponent*, uint16_t e) {
            Note("OnHttpTunnelConnected", "tunnel connected " + std::to_string(e), &life);
        };
        sock->OnHttpTunnelError = [this, life = Life(this)](TComponent*, uint16_t e, THttpTunnelServerAuthTypes,
                                                            const std::string&) {
            tunnelFailed = true;
            Note("OnHttpTunnelError", "tunnel error " + std::to_string(e), &life);
        };
    }

    void Connect() {
        try {
            sock->Connect();
        } catch (const std::exception& e) {
            raised += std::string(e.what()) + " ";
        }
    }

    std::string Log() const {
        std::string s;
        for (const std::string& l : log) s += l + "; ";
        return s;
    }
    std::string Trace(size_t from = 0) const {
        std::string s;
        for (size_t i = from; i < trace.size(); ++i) s += trace[i].second + "; ";
        return s;
    }
};

struct Row {
    const char* event;
    const char* why;  // what reaches the event
    bool socks;
    std::string peer, host, user;
    bool auth;
    std::string restartHost;  // granted by the same proxy
    int at = -1;              // OnChangeState: the state entered; OnSocksAuthState: the state
    std::string password = "pass";
};

// Each row reaches its event through a proxy; the first list's rows cover the layers' own
// events, the rest the socket's events as the layers fire them.
const std::vector<Row>& EventRows() {
    static const std::vector<Row> rows = {
        {"OnSocksConnected", "the server's connection is up", true, "socks5", "target.test", "", false, "target.test"},
        {"OnSocksAuthState", "user/password sent", true, "socks5auth", "target.test", "user", true, "target.test"},
        {"OnSocksError", "the request refused", true, "socks5", "refuse.test", "", false, "target.test"},
        {"OnSocksError", "the server closed during the negotiation", true, "socks5", "close.test", "", false,
         "target.test"},
        {"OnSessionConnected", "granted through SOCKS", true, "socks5", "target.test", "", false, "target.test"},
        {"OnSessionConnected", "refused through SOCKS", true, "socks5", "refuse.test", "", false, "target.test"},
        {"OnHttpTunnelConnected", "the proxy's connection is up", false, "http", "open.test", "", false,
         "open.test"},
        {"OnHttpTunnelError", "a 407 without credentials", false, "http", "basic.test", "", false, "open.test"},
        {"OnHttpTunnelError", "the proxy closed in its answer", false, "http", "cut.test", "", false, "open.test"},
        {"OnSessionConnected", "granted through the tunnel", false, "http", "open.test", "", false, "open.test"},
        {"OnSessionConnected", "refused by the tunnel", false, "http", "forbidden.test", "", false, "open.test"},
        // The socket's own events, fired from inside the layers.
        {"OnSocksAuthState", "the password rejected", true, "socks5auth", "target.test", "user", true, "target.test",
         int(socksAuthFailure), "wrong"},
        {"OnSocksError", "the reply's version wrong", true, "socks5", "badver.test", "", false, "target.test"},
        {"OnSocksError", "SOCKS 4A rejected", true, "socks4", "refuse.test", "", false, "target.test"},
        {"OnDataAvailable", "the bytes that came with the SOCKS grant", true, "socks5", "target.test", "", false,
         "target.test"},
        {"OnDataAvailable", "the grant sent a byte at a time", true, "socks5", "pieces.test", "", false,
         "pieces.test"},
        {"OnDataAvailable", "the bytes that came with the tunnel's 200", false, "http", "lenok.test", "", false,
         "open.test"},
        // Inside Connect, through the layers' own.
        {"OnChangeState", "the socket opened for the proxy", false, "http", "open.test", "", false, "open.test",
         int(wsOpened)},
        {"OnChangeState", "connecting to the proxy", false, "http", "open.test", "", false, "open.test",
         int(wsConnecting)},
        {"OnChangeState", "connecting to the SOCKS server", true, "socks5", "target.test", "", false, "target.test",
         int(wsConnecting)},
        {"OnChangeState", "connected to the SOCKS server", true, "socks5", "target.test", "", false, "target.test",
         int(wsConnected)},
        {"OnChangeState", "closed by the SOCKS layer's refusal", true, "socks5", "refuse.test", "", false,
         "target.test", int(wsClosed)},
        {"OnChangeState", "connected to the proxy", false, "http", "open.test", "", false, "open.test",
         int(wsConnected)},
        {"OnChangeState", "closed by the tunnel after a closing 407, to connect again", false, "http", "basic.test",
         "user", false, "open.test", int(wsClosed)},
        {"OnSessionClosed", "the SOCKS layer closes on a refusal", true, "socks5", "refuse.test", "", false,
         "target.test"},
        {"OnSessionClosed", "the SOCKS server closed during the negotiation", true, "socks5", "close.test", "", false,
         "target.test"},
        {"OnSocksAuthState", "the password accepted", true, "socks5auth", "target.test", "user", true, "target.test",
         int(socksAuthSuccess)},
        {"OnSocksAuthState", "no authentication needed after all", true, "socks5lax", "target.test", "user", true,
         "target.test", int(socksAuthNotRequired)},
        {"OnSocksAuthState", "the answer to the password has the wrong version", true, "socks5auth", "target.test",
         "badver", true, "target.test", int(socksAuthFailure)},
        // The layers' own sends: a handler of OnSendData runs in the middle of a negotiation step.
        {"OnSendData", "the greeting to the SOCKS server", true, "socks5", "target.test", "", false, "target.test", 1},
        {"OnSendData", "the connect request to the SOCKS server", true, "socks5", "target.test", "", false,
         "target.test", 2},
        {"OnSendData", "the password to the SOCKS server", true, "socks5auth", "target.test", "user", true,
         "target.test", 2},
        {"OnSendData", "the SOCKS 4A request", true, "socks4", "target.test", "", false, "target.test", 1},
        {"OnSendData", "the CONNECT to the proxy", false, "http", "open.test", "", false, "open.test", 1},
        {"OnSendData", "the CONNECT with credentials after a 407 kept alive", false, "http", "chunked.test", "user",
         false, "open.test", 2},
    };
    return rows;
}

void SetupRun(ProxyRun& r, const Row& row) {
    r.event = row.event;
    r.at = row.at;
    r.restartHost = row.restartHost;
    r.Hook();
    if (row.socks) {
        r.sock->SetSocksServer("127.0.0.1");
        r.sock->SetSocksPort(sockettest::ProxyPeerPort(row.peer));
        if (row.peer == "socks4") r.sock->SetSocksLevel("4A");
        r.sock->SocksUsercode = row.user;
        r.sock->SocksPassword = row.password;
        r.sock->SocksAuthentication = row.auth ? socksAuthenticateUsercode : socksNoAuthentication;
    } else {
        r.sock->SetHttpTunnelServer("127.0.0.1");
        r.sock->SetHttpTunnelPort(sockettest::ProxyPeerPort(row.peer));
        r.sock->SetHttpTunnelUsercode(row.user);
        r.sock->SetHttpTunnelPassword(row.password);
    }
    r.sock->SetAddr(row.host);
    r.sock->SetPort("443");
}

// Per attempt (the log split at "restart"): at most one "connected", none after "closed".
void ExpectOneOutcomePerAttempt(const std::vector<std::string>& log) {
    int connected = 0;
    bool closed = false;
    for (const std::string& l : log) {
        if (l == "restart") {
            connected = 0;
            closed = false;
            continue;
        }
        if (l.rfind("connected ", 0) == 0) {
            EXPECT_FALSE(closed) << "connected after closed";
            ++connected;
        }
        if (l.rfind("closed ", 0) == 0) closed = true;
    }
    EXPECT_LE(connected, 1);
}

}  // namespace

TEST(ProxyLayerEvents, EveryEventFreeAbortAndRestart) {
    if (sockettest::ProxyPeerPort("http").empty()) GTEST_SKIP() << "proxy peers not started";
    const std::vector<Row>& rows = EventRows();
    std::set<std::string> covered;
    for (const Row& row : rows) covered.insert(row.event);
#define VA_PROXY_EVENT_NAME(E) #E,
    for (const char* name : {VA_NET_SOCKS_EVENTS(VA_PROXY_EVENT_NAME) VA_NET_HTTP_TUNNEL_EVENTS(VA_PROXY_EVENT_NAME)})
        EXPECT_TRUE(covered.count(name)) << name << " has no row";
#undef VA_PROXY_EVENT_NAME

    for (const Row& row : rows) {
        for (Act act : {Act::Free, Act::FreeAndThrow, Act::Abort, Act::Restart}) {
            SCOPED_TRACE(std::string(row.event) + ", " + row.why + ", " + ActName(act));
            ProxyRun r;
            r.act = act;
            SetupRun(r, row);
            r.Connect();
            ASSERT_TRUE(PumpUntil([&] { return r.acted; }, 10000)) << r.Log();
            switch (act) {
                default: break;
                case Act::Free:
                case Act::FreeAndThrow:
                    // Whatever was still queued for the socket must find nothing of it.
                    PumpFor(300);
                    EXPECT_EQ(r.sock, nullptr);
                    break;
                case Act::Abort:
                    EXPECT_TRUE(PumpUntil([&] { return r.sock->State() == wsClosed; }, 10000));
                    PumpFor(300);
                    EXPECT_EQ(r.sock->State(), wsClosed);
                    EXPECT_EQ(r.got, "") << r.Log();
                    ExpectOneOutcomePerAttempt(r.log);
                    break;
                case Act::Restart: {
                    // The new attempt runs undisturbed: granted, and the target's first line arrives.
                    EXPECT_EQ(r.raised, "");
                    ASSERT_TRUE(PumpUntil([&] { return r.got.find('\n') != std::string::npos; }, 10000))
                        << r.Log() << " got " << r.got;
                    ExpectOneOutcomePerAttempt(r.log);
                    std::vector<std::string> after;
                    for (size_t i = 0; i < r.log.size(); ++i)
                        if (r.log[i] == "restart") after.assign(r.log.begin() + long(i) + 1, r.log.end());
                    int connected = 0;
                    for (const std::string& l : after) {
                        if (l.rfind("connected ", 0) == 0) {
                            EXPECT_EQ(l, "connected 0") << r.Log();
                            ++connected;
                        }
                        EXPECT_NE(l.rfind("closed ", 0), 0u) << r.Log();
                    }
                    EXPECT_EQ(connected, 1) << r.Log();
                    EXPECT_EQ(r.sock->State(), wsConnected);
                    break;
                }
            }
        }
    }
}

// After Abort() inside an error event the attempt is over: the owner hears its close, and
// no outcome of the aborted attempt follows, neither then nor on a connection the handler
// started.
TEST(ProxyLayerEvents, AbortInsideTheErrorEventEndsTheAttempt) {
    if (sockettest::ProxyPeerPort("http").empty()) GTEST_SKIP() << "proxy peers not started";
    const struct {
        Row row;
        std::vector<std::string> aborted, restarted;
    } cases[] = {
        {{"OnSocksError", "refused", true, "socks5", "refuse.test", "", false, "target.test"},
         {"socks connected 0", "socks error 20008", "closed 0"},
         {"socks connected 0", "socks error 20008", "closed 0", "restart", "socks connected 0", "connected 0"}},
        {{"OnSocksError", "method refused", true, "socks5auth", "target.test", "", false, "target.test"},
         {"socks connected 0", "socks error 20003", "closed 0"},
         {}},
        {{"OnHttpTunnelError", "407", false, "http", "basic.test", "", false, "open.test"},
         {"tunnel connected 0", "tunnel error 21407", "closed 0"},
         {"tunnel connected 0", "tunnel error 21407", "closed 0", "restart", "tunnel connected 0", "connected 0"}},
    };
    for (const auto& c : cases) {
        for (Act act : {Act::Abort, Act::Restart}) {
            if (act == Act::Restart && c.restarted.empty()) continue;  // the proxy would refuse again
            SCOPED_TRACE(std::string(c.row.event) + ", " + c.row.why + ", " + ActName(act));
            ProxyRun r;
            r.act = act;
            SetupRun(r, c.row);
            r.sock->Connect();
            ASSERT_TRUE(PumpUntil([&] { return r.acted; }, 10000)) << r.Log();
            if (act == Act::Abort) {
                PumpFor(300);
                EXPECT_EQ(r.log, c.aborted) << r.Log();
            } else {
                ASSERT_TRUE(PumpUntil([&] { return r.got.find('\n') != std::string::npos; }, 10000)) << r.Log();
                PumpFor(100);
                EXPECT_EQ(r.log, c.restarted) << r.Log();
            }
        }
    }
}

namespace {

// Runs a row to its end: the attempt refused or failed, or granted, the target's first line
// read and then Payload sent through the proxy's echo and read back.
void RunToEnd(ProxyRun& r, const std::string& Payload) {
    try {
        r.sock->Connect();
    } catch (const ESocketException&) {
    }
    ASSERT_TRUE(PumpUntil([&] { return r.closed || r.tunnelFailed || r.got.find('\n') != std::string::npos; }, 15000))
        << r.Trace();
    if (!r.closed && !r.tunnelFailed && r.sock->State() == wsConnected && r.sock->OnDataAvailable) {
        const size_t base = r.got.size();
        r.payloadSent = true;
        r.sock->SendText(Payload);
        EXPECT_TRUE(PumpUntil([&] { return r.got.size() >= base + Payload.size(); }, 15000)) << r.Trace();
        EXPECT_TRUE(r.got.compare(base, std::string::npos, Payload) == 0) << "the echo differs";
    }
    PumpFor(200);
}

}  // namespace

// A handler that runs a message loop, or another socket's blocking wait, changes nothing the
// run reports: the same events in the same order, each as often, and every byte in order. A
// handler that clears itself runs to its end in a copy that stays, and is not called again.
TEST(ProxyLayerEvents, ALoopAWaitOrASelfClearInEveryEvent) {
    if (sockettest::ProxyPeerPort("http").empty()) GTEST_SKIP() << "proxy peers not started";
    REQUIRE_PEERS();
    // More than one read of the layer's and of the socket's buffers.
    const std::string payload = sockettest::Pattern(96 * 1024, 7);
    for (const Row& row : EventRows()) {
        SCOPED_TRACE(std::string(row.event) + ", " + row.why);
        std::string without, gotWithout;
        {
            ProxyRun r;
            r.act = Act::None;
            SetupRun(r, row);
            RunToEnd(r, payload);
            without = r.Trace();
            gotWithout = r.got;
        }
        for (Act act : {Act::Pump, Act::Wait, Act::ClearSelf}) {
            SCOPED_TRACE(ActName(act));
            ProxyRun r;
            r.act = act;
            SetupRun(r, row);
            RunToEnd(r, payload);
            ASSERT_TRUE(r.acted) << r.Trace();
            if (act == Act::ClearSelf) {
                EXPECT_FALSE(r.runningGone) << "the handler was freed while it ran";
                EXPECT_EQ(r.calledAfterClear, 0) << "called after it cleared itself: " << r.Trace();
                continue;
            }
            if (act == Act::Wait) {
                EXPECT_EQ(r.waitResult, 0) << "the other socket's wait";
            }
            EXPECT_EQ(r.Trace(), without);
            EXPECT_TRUE(r.got == gotWithout) << "received " << r.got.size() << " bytes, without the act "
                                             << gotWithout.size();
        }
    }
}
