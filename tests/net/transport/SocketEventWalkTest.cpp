// Every event of the socket (the core's list and what line mode and the time-out layer add)
// with a handler that frees the socket, aborts it, or aborts it and connects again, against
// the local peers. The socket sits in pages of its own, so a use after its free faults at
// once. An event of the lists without a case here fails the walk. Two more acts look at the
// firing sites: a handler that runs a message loop (what the run reports must not change),
// and one that clears itself while it runs (it must still be there until it returns).
#include <gtest/gtest.h>

#include <winsock2.h>

#include <algorithm>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "net/socket/NetSocket.h"
#include "support/Paged.h"
#include "support/Pump.h"
#include "SocketTestUtil.h"

using sockettest::PeerPort;
using testsupport::PumpFor;
using testsupport::PumpUntil;

namespace {

enum class Act { None, Free, Abort, Restart, Pump, ClearSelf };
const char* ActName(Act A) {
    switch (A) {
        case Act::None: return "nothing";
        case Act::Free: return "free";
        case Act::Abort: return "abort";
        case Act::Restart: return "abort+connect";
        case Act::Pump: return "message loop";
        default: return "clear itself";
    }
}

// How the event is reached.
enum class Setup {
    Echo,        // connect to the echo peer, send a line once connected
    Refused,     // connect to a port where nothing listens
    Fin,         // connect to the peer that sends a line and closes
    Lookup,      // connect by name, the library's look-up
    LookupPool,  // connect by name, the pool's look-up
    Listen,      // listen on 127.0.0.1, a client connects
    NoPort,      // Connect without a port, the error to OnError
    NoPortRaise, // the same to onException
    Throw,       // echo, and the first OnDataAvailable throws (a background exception)
    LongLine,    // echo in line mode, a line longer than LineLimit
    Idle,        // the silent peer with an idle limit
    Lines,       // echo in line mode, a line sent once connected
    Bulk,        // the slow sink, 2 MB sent at once through a small system buffer
    BadBind,     // a local address the machine does not have, the bind's error to OnError
    BadBindUdp,  // UDP, a local port another socket holds, the bind's error to OnError
    Adopt,       // Dup of a connection to the echo peer made by hand
    AdoptClosed, // Dup of a handle already closed, the error to OnError
};

struct Case {
    Setup setup;
    // The firing to act on (the first for which it holds); nullptr: the first firing.
    std::function<bool(TSocketState NewState)> when;
    // Why the event cannot be reached here; nullptr when it can.
    const char* unreachable = nullptr;
    // An abort here spoils the operation that fired, which then reports its failure.
    const char* abortRaises = nullptr;
    // Only a firing from the message loop, not one from inside the test's own Send.
    bool fromLoop = false;
};

// The firing that enters state S.
std::function<bool(TSocketState)> Into(TSocketState S) {
    return [S](TSocketState N) { return N == S; };
}

// The cases, by event name. Several cases per event walk its different firings.
const std::multimap<std::string, Case>& Cases() {
    static const std::multimap<std::string, Case> cases = {
        {"OnDataAvailable", {Setup::Echo}},
        {"OnDataAvailable", {Setup::Lines}},
        {"OnDataSent", {Setup::Echo}},
        {"OnSessionClosed", {Setup::Fin}},
        {"OnSessionAvailable", {Setup::Listen}},
        {"OnSessionConnected", {Setup::Echo}},
        {"OnSessionConnected", {Setup::Refused}},
        {"OnSendData", {Setup::Echo}},
        {"OnSendData", {Setup::Bulk, nullptr, nullptr, nullptr, true}},
        {"OnChangeState", {Setup::Lookup, Into(wsDnsLookup)}},
        {"OnChangeState", {Setup::Echo, Into(wsOpened), nullptr, "Connect (Invalid operation in OnChangeState)"}},
        {"OnChangeState", {Setup::Echo, Into(wsConnecting)}},
        {"OnChangeState", {Setup::Echo, Into(wsConnected)}},
        {"OnChangeState", {Setup::Fin, Into(wsClosed)}},
        {"OnChangeState", {Setup::Listen, Into(wsBound)}},
        {"OnChangeState", {Setup::Listen, Into(wsListening)}},
        {"OnChangeState", {Setup::Adopt, Into(wsConnected)}},
        // Inside the time-out layer's Connect, which arms its timer after it.
        {"OnChangeState", {Setup::Idle, Into(wsConnecting)}},
        {"OnDnsLookupDone", {Setup::Lookup}},
        {"OnDnsLookupDone", {Setup::LookupPool}},
        {"OnError", {Setup::NoPort}},
        {"OnError", {Setup::BadBind}},
        {"OnError", {Setup::BadBindUdp}},
        {"OnError", {Setup::AdoptClosed}},
        {"onException", {Setup::NoPortRaise}},
        // Loopback under Wine sees no change of addresses or routes.
        {"OnAddressListChanged", {Setup::Echo, nullptr, "no address list change on loopback"}},
        {"OnRoutingInterfaceChanged", {Setup::Echo, nullptr, "no routing change on loopback"}},
        {"OnBgException", {Setup::Throw}},
        {"OnLineLimitExceeded", {Setup::LongLine}},
        {"OnLimitReached", {Setup::Idle}},
    };
    return cases;
}

#define VA_WALK_NAME(E) #E,
const char* const kEvents[] = {VA_NET_SOCKET_EVENTS(VA_WALK_NAME) VA_LINE_NET_SOCKET_EVENTS(VA_WALK_NAME)
                                   VA_TIMEOUT_NET_SOCKET_EVENTS(VA_WALK_NAME)};
#undef VA_WALK_NAME

// One socket, every handler set; the target event's handler acts once.
class Walk {
    // Carried by every handler: a copy going away is noted, so a handler that clears itself
    // sees whether the very copy it runs in went with it.
    struct Life {
        Walk* w;
        explicit Life(Walk* W) : w(W) {}
        Life(const Life& O) : w(O.w) {}
        ~Life() { w->gone_.push_back(this); }
    };

public:
    Walk(std::string Event, const Case& C, Act A) : event_(std::move(Event)), case_(C), act_(A) {
        s_ = new testsupport::Paged<TNetSocket>(nullptr);
        TNetSocket& s = *s_;
        s.OnDataAvailable = [this, life = Life(this)](framework::TComponent*, uint16_t e) {
            if (Hit("OnDataAvailable", e, wsInvalidState, &life)) return;
            if (case_.setup == Setup::Throw && !thrown_) {
                thrown_ = true;
                throw std::runtime_error("from the handler");
            }
            received_ += s_->ReceiveAsText();
        };
        s.OnDataSent = [this, life = Life(this)](framework::TComponent*, uint16_t e) { Hit("OnDataSent", e, wsInvalidState, &life); };
        s.OnSessionClosed = [this, life = Life(this)](framework::TComponent*, uint16_t e) { Hit("OnSessionClosed", e, wsInvalidState, &life); };
        s.OnSessionAvailable = [this, life = Life(this)](framework::TComponent*, uint16_t e) {
            if (Hit("OnSessionAvailable", e, wsInvalidState, &life)) return;
            const SOCKET a = s_->Accept();
            if (a != INVALID_SOCKET) Winsock::closesocket(a);
        };
        s.OnSessionConnected = [this, life = Life(this)](framework::TComponent*, uint16_t e) {
            if (Hit("OnSessionConnected", e, wsInvalidState, &life)) return;
            if (e == 0 && !restarted_ && (case_.setup == Setup::Echo || case_.setup == Setup::Throw || case_.setup == Setup::Lines))
                s_->SendText("hello\r\n");
            if (e == 0 && !restarted_ && case_.setup == Setup::Bulk) {
                // More than the system takes at once: the rest leaves on FD_WRITE.
                s_->SetSocketSndBufSize(4096);
                inSend_ = true;
                s_->SendText(std::string(2 << 20, 'b'));
                inSend_ = false;
            }
            if (e == 0 && !restarted_ && case_.setup == Setup::LongLine) s_->SendText("0123456789abcdefghij");
        };
        s.OnSendData = [this, life = Life(this)](framework::TComponent*, int n) {
            if (case_.fromLoop && inSend_) return;
            Hit("OnSendData", uint16_t(n), wsInvalidState, &life);
        };
        s.OnChangeState = [this, life = Life(this)](framework::TComponent*, TSocketState, TSocketState n) {
            Hit("OnChangeState", uint16_t(n), n, &life);
        };
        s.OnDnsLookupDone = [this, life = Life(this)](framework::TComponent*, uint16_t e) { Hit("OnDnsLookupDone", e, wsInvalidState, &life); };
        if (case_.setup == Setup::NoPort || case_.setup == Setup::BadBind || case_.setup == Setup::BadBindUdp ||
            case_.setup == Setup::AdoptClosed)
            s.OnError = [this, life = Life(this)](framework::TComponent*) { Hit("OnError", 0, wsInvalidState, &life); };
        if (case_.setup == Setup::NoPortRaise)
            s.onException = [this, life = Life(this)](framework::TComponent*, ESocketException&) { Hit("onException", 0, wsInvalidState, &life); };
        s.OnAddressListChanged = [this, life = Life(this)](framework::TComponent*, uint16_t e) { Hit("OnAddressListChanged", e, wsInvalidState, &life); };
        s.OnRoutingInterfaceChanged = [this, life = Life(this)](framework::TComponent*, uint16_t e) {
            Hit("OnRoutingInterfaceChanged", e, wsInvalidState, &life);
        };
        s.SetOnBgException([this, life = Life(this)](framework::TComponent*, const std::exception&, bool&) { Hit("OnBgException", 0, wsInvalidState, &life); });
        s.OnLineLimitExceeded = [this, life = Life(this)](framework::TComponent*, int n, bool&) {
            Hit("OnLineLimitExceeded", uint16_t(n), wsInvalidState, &life);
        };
        s.OnLimitReached = [this, life = Life(this)](framework::TComponent*, int r) { Hit("OnLimitReached", uint16_t(r), wsInvalidState, &life); };
    }
    ~Walk() {
        if (s_) delete s_;
        CloseByHand();
    }

    // What a run reports, for comparing a run with a message loop in one handler with a run
    // without: the events that tell where the connection is, and what arrived.
    std::string Report() const { return Join(trace_) + "| " + received_; }

    void Start() {
        TNetSocket& s = *s_;
        switch (case_.setup) {
            case Setup::Lookup:
            case Setup::LookupPool:
                s.ComponentOptions.Include(wsoAsyncDnsLookup);
                if (case_.setup == Setup::LookupPool) s.ComponentOptions.Include(wsoInetDnsLookup);
                return Connect("localhost", "echo");
            case Setup::Listen: {
                s.SetAddr("127.0.0.1");
                s.SetPort("0");
                Guard([&] { s_->Listen(); });
                if (!s_ || s_->State() != wsListening) return;
                client_ = Winsock::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
                sockaddr_in a{};
                a.sin_family = AF_INET;
                a.sin_port = Winsock::htons(u_short(std::stoi(s_->LocalPortText())));
                a.sin_addr.s_addr = Winsock::inet_addr("127.0.0.1");
                Winsock::connect(client_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
                return;
            }
            case Setup::Lines:
                s.SetLineMode(true);
                return Connect("127.0.0.1", "echo");
            case Setup::Bulk: return Connect("127.0.0.1", "sink");
            case Setup::BadBind:
                // TEST-NET-1: no interface of this machine has it.
                s.SetLocalAddr("192.0.2.1");
                return Connect("127.0.0.1", "echo");
            case Setup::BadBindUdp:
                // The port is taken without address reuse, so the socket's own bind fails.
                s.SetProto("udp");
                s.SetLocalAddr("127.0.0.1");
                s.SetLocalPort(BoundUdpPort());
                return Connect("127.0.0.1", "echo");
            case Setup::Adopt: return Guard([&] { s_->Dup(ConnectedByHand("echo")); });
            case Setup::AdoptClosed: {
                const SOCKET h = Winsock::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
                Winsock::closesocket(h);
                return Guard([&] { s_->Dup(h); });
            }
            case Setup::NoPort:
            case Setup::NoPortRaise:
                s.SetAddr("127.0.0.1");
                return Guard([&] { s_->Connect(); });
            case Setup::LongLine:
                s.SetLineMode(true);
                s.LineLimit = 8;
                return Connect("127.0.0.1", "echo");
            case Setup::Idle:
                s.IdleLimitMs = 300;
                s.LimitCheckMs = 100;
                return Connect("127.0.0.1", "silent");
            case Setup::Refused: return Connect("127.0.0.1", "refused");
            case Setup::Fin: return Connect("127.0.0.1", "fin");
            default: return Connect("127.0.0.1", "echo");
        }
    }

    // Runs the case and checks what follows the act.
    void Run() {
        Start();
        if (act_ == Act::None) {
            PumpFor(kSettleMs);
            return;
        }
        ASSERT_TRUE(PumpUntil([&] { return acted_; }, 15000)) << "never fired";
        CloseByHand();
        switch (act_) {
            case Act::None: break;
            case Act::Pump:
            case Act::ClearSelf:
                EXPECT_FALSE(runningGone_) << "the handler was freed while it ran";
                PumpFor(kSettleMs);
                break;
            case Act::Free:
                // Whatever is still queued for the freed socket goes nowhere.
                PumpFor(200);
                EXPECT_EQ(s_, nullptr);
                break;
            case Act::Abort:
                PumpFor(200);
                if (case_.abortRaises)
                    EXPECT_NE(raised_.find(case_.abortRaises), std::string::npos) << raised_;
                else
                    EXPECT_EQ(raised_, "");
                ASSERT_NE(s_, nullptr);
                EXPECT_EQ(s_->State(), wsClosed);
                EXPECT_EQ(s_->HSocket(), INVALID_SOCKET);
                EXPECT_TRUE(after_.empty()) << "after the abort: " << Join(after_);
                break;
            case Act::Restart: {
                ASSERT_NE(s_, nullptr);
                // The new connection runs undisturbed by anything of the old one, and the
                // operation the handler restarted reports no failure of its own.
                EXPECT_EQ(raised_, "");
                EXPECT_EQ(Join(after_).find("OnError"), std::string::npos) << Join(after_);
                ASSERT_TRUE(PumpUntil([&] { return s_->State() == wsConnected && Outcome() != nullptr; }, 10000))
                    << Join(after_);
                EXPECT_EQ(std::string(Outcome()), "OnSessionConnected(0)") << Join(after_);
                received_.clear();
                s_->SendText("ping\r\n");
                EXPECT_TRUE(PumpUntil([&] { return received_.size() >= 6; }, 10000)) << Join(after_);
                EXPECT_EQ(received_, "ping\r\n");
                EXPECT_EQ(s_->State(), wsConnected) << Join(after_);
                break;
            }
        }
    }

private:
    // Records the event; true when the handler acted (the socket may be gone then).
    bool Hit(const char* Name, uint16_t Arg, TSocketState NewState, const Life* Running) {
        const std::string entry = std::string(Name) + "(" + std::to_string(Arg) + ")";
        if (acted_ && !inAct_) after_.push_back(entry);
        // Counts of sends and reads depend on how the bytes were cut; the rest is the story.
        const std::string name = Name;
        if (name != "OnSendData" && name != "OnDataSent" && name != "OnDataAvailable")
            trace_.push_back(name == "OnLineLimitExceeded" ? name : entry);
        if (act_ == Act::None || acted_ || Name != event_ || (case_.when && !case_.when(NewState))) return false;
        acted_ = inAct_ = true;
        switch (act_) {
            case Act::None: break;
            case Act::Pump:
                PumpFor(150);
                inAct_ = false;
                // The handler goes on as usual afterwards.
                return false;
            case Act::ClearSelf:
            {
                const size_t before = gone_.size();
                Clear(name);
                runningGone_ = std::find(gone_.begin() + before, gone_.end(), Running) != gone_.end();
            }
                inAct_ = false;
                return false;
            case Act::Free:
                delete s_;
                s_ = nullptr;
                break;
            case Act::Abort: s_->Abort(); break;
            case Act::Restart:
                s_->Abort();
                restarted_ = true;
                s_->SetLocalAddr("0.0.0.0");
                s_->SetAddr("127.0.0.1");
                s_->SetPort(PeerPort("echo"));
                s_->Connect();
                break;
        }
        inAct_ = false;
        return true;
    }
    // Clears the handler of the event by its name (the socket's own copy of it).
    void Clear(const std::string& Name) {
        TNetSocket& s = *s_;
        if (Name == "OnDataAvailable") s.OnDataAvailable = nullptr;
        if (Name == "OnDataSent") s.OnDataSent = nullptr;
        if (Name == "OnSessionClosed") s.OnSessionClosed = nullptr;
        if (Name == "OnSessionAvailable") s.OnSessionAvailable = nullptr;
        if (Name == "OnSessionConnected") s.OnSessionConnected = nullptr;
        if (Name == "OnSendData") s.OnSendData = nullptr;
        if (Name == "OnChangeState") s.OnChangeState = nullptr;
        if (Name == "OnDnsLookupDone") s.OnDnsLookupDone = nullptr;
        if (Name == "OnError") s.OnError = nullptr;
        if (Name == "onException") s.onException = nullptr;
        if (Name == "OnAddressListChanged") s.OnAddressListChanged = nullptr;
        if (Name == "OnRoutingInterfaceChanged") s.OnRoutingInterfaceChanged = nullptr;
        if (Name == "OnBgException") s.SetOnBgException(nullptr);
        if (Name == "OnLineLimitExceeded") s.OnLineLimitExceeded = nullptr;
        if (Name == "OnLimitReached") s.OnLimitReached = nullptr;
    }
    void CloseByHand() {
        if (client_ != INVALID_SOCKET) Winsock::closesocket(std::exchange(client_, INVALID_SOCKET));
        if (udp_ != INVALID_SOCKET) Winsock::closesocket(std::exchange(udp_, INVALID_SOCKET));
    }
    // Binds a UDP socket of the test's own to a free port of 127.0.0.1; the port's number.
    std::string BoundUdpPort() {
        udp_ = Winsock::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = Winsock::inet_addr("127.0.0.1");
        int len = sizeof(a);
        if (Winsock::bind(udp_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 ||
            Winsock::getsockname(udp_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return "0";
        return std::to_string(Winsock::ntohs(a.sin_port));
    }
    // A connection to a peer made without the socket (blocking, as it is before any select).
    static SOCKET ConnectedByHand(const std::string& Peer) {
        const SOCKET h = Winsock::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = Winsock::htons(u_short(std::stoi(PeerPort(Peer))));
        a.sin_addr.s_addr = Winsock::inet_addr("127.0.0.1");
        Winsock::connect(h, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        return h;
    }
    void Connect(const std::string& Addr, const std::string& Peer) {
        s_->SetAddr(Addr);
        s_->SetPort(PeerPort(Peer));
        Guard([&] { s_->Connect(); });
    }
    // A handler's act may make the operation report an error by raising: that is no event,
    // but what is raised after the act is kept.
    void Guard(const std::function<void()>& F) {
        try {
            F();
        } catch (const ESocketException& e) {
            if (acted_) raised_ += std::string(e.what()) + " ";
        }
    }
    // The first connect or close report after the act.
    const char* Outcome() const {
        for (const std::string& e : after_)
            if (e.rfind("OnSessionConnected", 0) == 0 || e.rfind("OnSessionClosed", 0) == 0) return e.c_str();
        return nullptr;
    }
    static std::string Join(const std::vector<std::string>& V) {
        std::string r;
        for (const auto& e : V) r += e + " ";
        return r;
    }

    std::string event_;
    const Case& case_;
    Act act_;
    TNetSocket* s_ = nullptr;
    SOCKET client_ = INVALID_SOCKET;
    SOCKET udp_ = INVALID_SOCKET;
    bool acted_ = false, inAct_ = false, restarted_ = false, thrown_ = false, inSend_ = false;
    std::vector<std::string> after_;
    std::string received_, raised_;
    std::vector<std::string> trace_;
    std::vector<const Life*> gone_;
    bool runningGone_ = false;
    static constexpr unsigned kSettleMs = 700;
};

}  // namespace

TEST(SocketEventWalk, EveryEventHasACase) {
    for (const char* e : kEvents) EXPECT_GT(Cases().count(e), 0u) << e << " has no case in the walk";
    for (const auto& [name, c] : Cases()) {
        bool listed = false;
        for (const char* e : kEvents) listed = listed || name == e;
        EXPECT_TRUE(listed) << name << " is no event of the lists";
    }
}

TEST(SocketEventWalk, FreeAbortAndRestartFromEveryEvent) {
    REQUIRE_PEERS();
    int n = 0;
    for (const auto& [name, c] : Cases()) {
        if (c.unreachable) continue;
        for (Act a : {Act::Free, Act::Abort, Act::Restart}) {
            SCOPED_TRACE(name + " (case " + std::to_string(n) + ") " + ActName(a));
            Walk w(name, c, a);
            w.Run();
        }
        ++n;
    }
}

// A handler that runs a message loop changes nothing the run reports; one that clears itself
// runs to its end in a copy that stays.
TEST(SocketEventWalk, ALoopOrASelfClearInEveryEvent) {
    REQUIRE_PEERS();
    int n = 0;
    for (const auto& [name, c] : Cases()) {
        if (c.unreachable) continue;
        SCOPED_TRACE(name + " (case " + std::to_string(n++) + ")");
        std::string without;
        {
            Walk w(name, c, Act::None);
            w.Run();
            without = w.Report();
        }
        for (Act a : {Act::Pump, Act::ClearSelf}) {
            SCOPED_TRACE(ActName(a));
            Walk w(name, c, a);
            w.Run();
            if (a == Act::Pump) {
                EXPECT_EQ(w.Report(), without);
            }
        }
    }
}
