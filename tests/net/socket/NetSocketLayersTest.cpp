// The layers above the socket core against local peers: line mode (a table of inputs),
// line end split across reads, line limit and editing, leaving line mode with data
// buffered, waiting, the idle time-out and the bandwidth limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net/socket/NetSocket.h"
#include "support/Paged.h"
#include "support/Pump.h"
#include "SocketTestUtil.h"

using sockettest::PeerPort;
using testsupport::PumpUntil;

namespace {

struct LineProbe {
    std::unique_ptr<TNetSocket> sock = std::make_unique<TNetSocket>(nullptr);
    std::vector<std::string> lines;
    bool connected = false, closed = false;
    LineProbe() {
        sock->OnSessionConnected = [this](framework::TComponent*, uint16_t e) { connected = e == 0; };
        sock->OnSessionClosed = [this](framework::TComponent*, uint16_t) { closed = true; };
        sock->OnDataAvailable = [this](framework::TComponent*, uint16_t) {
            const std::string s = sock->ReceiveAsText();
            if (!s.empty()) lines.push_back(s);
        };
    }
    bool Connect(const std::string& peer) {
        sock->SetAddr("127.0.0.1");
        sock->SetPort(PeerPort(peer));
        sock->Connect();
        return PumpUntil([&] { return connected; }, 10000);
    }
};

}  // namespace

TEST(NetSocketLines, TableOfInputs) {
    REQUIRE_PEERS();
    struct Case {
        const char* name;
        std::string lineEnd;
        std::vector<std::string> chunks;  // sent with a pause between them; the peer closes after
        std::vector<std::string> expected;
    } cases[] = {
        {"one read, rest at close", "\r\n", {"abc\r\ndef"}, {"abc\r\n", "def"}},
        {"two lines in one read", "\r\n", {"a\r\nbb\r\n"}, {"a\r\n", "bb\r\n"}},
        {"line end split across reads", "\r\n", {"abc\r", "\nxy\r\n"}, {"abc\r\n", "xy\r\n"}},
        {"line in pieces", "\r\n", {"ab", "cd", "e\r\n"}, {"abcde\r\n"}},
        {"other line end", "\n", {"x\ny\r\nz"}, {"x\n", "y\r\n", "z"}},
        {"long line end", "END", {"oneENDtwoE", "NDthree"}, {"oneEND", "twoEND", "three"}},
        {"empty lines", "\r\n", {"\r\n\r\n"}, {"\r\n", "\r\n"}},
    };
    for (const Case& c : cases) {
        LineProbe p;
        p.sock->SetLineMode(true);
        p.sock->LineEnd = c.lineEnd;
        ASSERT_TRUE(p.Connect("echo")) << c.name;
        for (const std::string& chunk : c.chunks) {
            p.sock->SendText(chunk);
            testsupport::PumpFor(60);
        }
        p.sock->SendText("\x04");
        ASSERT_TRUE(PumpUntil([&] { return p.closed; }, 10000)) << c.name;
        EXPECT_EQ(p.lines, c.expected) << c.name;
    }
}

TEST(NetSocketLines, CrAndLfFiftyMillisecondsApart) {
    REQUIRE_PEERS();
    LineProbe p;
    p.sock->SetLineMode(true);
    ASSERT_TRUE(p.Connect("crlf"));
    ASSERT_TRUE(PumpUntil([&] { return p.closed; }, 10000));
    EXPECT_EQ(p.lines, (std::vector<std::string>{"abc\r\n", "def\r\n"}));
}

TEST(NetSocketLines, LimitEditingAndLeavingLineMode) {
    REQUIRE_PEERS();
    {
        LineProbe p;
        p.sock->SetLineMode(true);
        p.sock->LineLimit = 10;
        std::vector<int> exceeded;
        p.sock->OnLineLimitExceeded = [&](framework::TComponent*, int len, bool&) { exceeded.push_back(len); };
        ASSERT_TRUE(p.Connect("echo"));
        p.sock->SendText(std::string(20, 'q'));
        ASSERT_TRUE(PumpUntil([&] { return !exceeded.empty(); }));
        EXPECT_EQ(exceeded[0], 20);
        EXPECT_EQ(p.sock->PendingInputLen(), 0);  // discarded
        p.sock->SendText("ok\r\n\x04");
        ASSERT_TRUE(PumpUntil([&] { return p.closed; }));
        EXPECT_EQ(p.lines, std::vector<std::string>{"ok\r\n"});
    }
    {
        LineProbe p;
        p.sock->SetLineMode(true);
        p.sock->LineEdit = true;
        ASSERT_TRUE(p.Connect("echo"));
        p.sock->SendText("ab\bc\r\n");
        testsupport::PumpFor(60);
        p.sock->SendText("abc\tX\r\n");
        testsupport::PumpFor(60);
        p.sock->SendText("xy");
        testsupport::PumpFor(60);
        p.sock->SendText("\b\bz\r\n\x04");  // backspaces reach bytes of an earlier read
        ASSERT_TRUE(PumpUntil([&] { return p.closed; }));
        EXPECT_EQ(p.lines, (std::vector<std::string>{"ac\r\n", "abc     X\r\n", "z\r\n"}));
    }
    {
        // Line mode switched off with a partial line buffered: the rest is handed over
        // from the message loop, and what follows arrives unchanged.
        LineProbe p;
        p.sock->SetLineMode(true);
        ASSERT_TRUE(p.Connect("echo"));
        p.sock->SendText("line\r\npart");
        ASSERT_TRUE(PumpUntil([&] { return p.sock->PendingInputLen() == 4; }));
        EXPECT_EQ(p.lines, std::vector<std::string>{"line\r\n"});
        p.sock->SetLineMode(false);
        ASSERT_TRUE(PumpUntil([&] { return p.lines.size() == 2; }));
        EXPECT_EQ(p.lines[1], "part");
        p.sock->SendText("raw\r\nbytes");
        ASSERT_TRUE(PumpUntil([&] {
            std::string all;
            for (size_t i = 2; i < p.lines.size(); ++i) all += p.lines[i];
            return all == "raw\r\nbytes";
        }));
        p.sock->Abort();
    }
    {
        // The same from the line's handler, which then runs a message loop: the rest is
        // handed over after the handler returns, not to the handler inside its loop.
        LineProbe p;
        int depth = 0, deepest = 0;
        p.sock->OnDataAvailable = [&](framework::TComponent*, uint16_t) {
            deepest = std::max(deepest, ++depth);
            const std::string s = p.sock->ReceiveAsText();
            if (!s.empty()) p.lines.push_back(s);
            if (s == "line\r\n") {
                p.sock->SetLineMode(false);
                testsupport::PumpFor(150);
            }
            --depth;
        };
        p.sock->SetLineMode(true);
        ASSERT_TRUE(p.Connect("echo"));
        p.sock->SendText("line\r\npart");
        ASSERT_TRUE(PumpUntil([&] { return p.lines.size() == 2; }));
        testsupport::PumpFor(50);
        EXPECT_EQ(deepest, 1);
        EXPECT_EQ(p.lines, (std::vector<std::string>{"line\r\n", "part"}));
        p.sock->Abort();
    }
}

TEST(NetSocketLines, SendWithLineEnd) {
    REQUIRE_PEERS();
    LineProbe p;
    p.sock->SetLineMode(true);
    p.sock->LineEnd = "\n";
    ASSERT_TRUE(p.Connect("echo"));
    EXPECT_EQ(p.sock->SendWithLineEnd("hello"), 6);
    EXPECT_EQ(p.sock->SendWithLineEnd(""), 0);
    ASSERT_TRUE(PumpUntil([&] { return !p.lines.empty(); }));
    EXPECT_EQ(p.lines[0], "hello\n");
    p.sock->Abort();
}

TEST(NetSocketWait, WaitsForAFlagOrItsLimit) {
    REQUIRE_PEERS();
    TNetSocket s(nullptr);
    bool connected = false;
    s.OnSessionConnected = [&](framework::TComponent*, uint16_t) { connected = true; };
    s.SetAddr("127.0.0.1");
    s.SetPort(PeerPort("silent"));
    // No limit: the wait still wakes for the socket's messages.
    EXPECT_EQ(s.RunAndWait(connected, [&] { s.Connect(); }), 0);
    EXPECT_EQ(s.State(), wsConnected);
    bool never = false;
    s.WaitLimitMs = 200;
    const DWORD start = GetTickCount();
    EXPECT_EQ(s.WaitUntilSet(never), 12001);
    EXPECT_GE(GetTickCount() - start, 190u);
    s.Abort();
    // A handler that frees the socket during its own wait ends the wait; nothing of the
    // socket is touched after.
    TNetSocket* freed = new testsupport::Paged<TNetSocket>(nullptr);
    freed->SetAddr("127.0.0.1");
    freed->SetPort(PeerPort("fin"));
    freed->OnDataAvailable = [&](framework::TComponent*, uint16_t) { freed->ReceiveAsText(); };
    freed->OnSessionClosed = [&](framework::TComponent*, uint16_t) {
        delete freed;
        freed = nullptr;
    };
    EXPECT_EQ(freed->RunAndWait(never, [&] { freed->Connect(); }), 12001);
    EXPECT_EQ(freed, nullptr);
    EXPECT_FALSE(never);
}

TEST(NetSocketTimeout, IdleLimitFiresAfterOneSecondOfSilence) {
    REQUIRE_PEERS();
    TNetSocket s(nullptr);
    s.IdleLimitMs = 1000;
    s.LimitCheckMs = 50;
    DWORD connectedAt = 0, firedAt = 0;
    int reason = -1;
    s.OnSessionConnected = [&](framework::TComponent*, uint16_t) { connectedAt = GetTickCount(); };
    s.OnLimitReached = [&](framework::TComponent*, int r) {
        reason = r;
        firedAt = GetTickCount();
    };
    s.SetAddr("127.0.0.1");
    s.SetPort(PeerPort("silent"));
    s.Connect();
    ASSERT_TRUE(PumpUntil([&] { return reason >= 0; }, 10000));
    EXPECT_EQ(reason, 1);
    const DWORD idle = firedAt - connectedAt;
    EXPECT_GE(idle, 1000u);
    EXPECT_LE(idle, 1300u);
    EXPECT_FALSE(s.TimeoutTimerRunning());
    s.Abort();
}

TEST(NetSocketThrottle, OneMegabyteAtFiveHundredKilobytesPerSecond) {
    REQUIRE_PEERS();
    TNetSocket s(nullptr);
    s.SetBandwidthSampling(100);
    EXPECT_EQ(s.BandwidthSampling(), 500u);
    s.SetBandwidthSampling(1000);
    const uint32_t rate = 500 * 1024;
    s.SetBandwidthLimit(rate);
    bool connected = false, sent = false;
    s.OnSessionConnected = [&](framework::TComponent*, uint16_t) { connected = true; };
    s.SetAddr("127.0.0.1");
    s.SetPort(PeerPort("sink"));
    s.Connect();
    ASSERT_TRUE(PumpUntil([&] { return connected; }, 10000));
    EXPECT_TRUE(s.ThrottleOn());
    EXPECT_EQ(s.PeriodBudget(), int64_t(rate));
    const int port = std::stoi(s.LocalPortText());
    const std::string data = sockettest::Pattern(1 << 20, 13);
    s.OnDataSent = [&](framework::TComponent*, uint16_t) { sent = s.SendQueueEmpty(); };
    const DWORD start = GetTickCount();
    s.Send(data.data(), int(data.size()));
    ASSERT_TRUE(PumpUntil([&] { return sent; }, 20000));
    const double seconds = (GetTickCount() - start) / 1000.0;
    const double expected = double(data.size()) / rate;
    EXPECT_NEAR(seconds, expected, expected * 0.15) << seconds;
    s.Close();
    const sockettest::SinkReport r = sockettest::QuerySink(port);
    EXPECT_EQ(r.count, int64_t(data.size()));
    EXPECT_EQ(r.sha256, sockettest::Sha256Hex(data));
}

TEST(NetSocketLines, EveryLineBeforeTheCloseIsHandedOver) {
    REQUIRE_PEERS();
    LineProbe p;
    p.sock->SetLineMode(true);
    size_t atClose = 0;
    p.sock->OnSessionClosed = [&](framework::TComponent*, uint16_t) {
        atClose = p.lines.size();
        p.closed = true;
    };
    ASSERT_TRUE(p.Connect("blast"));
    ASSERT_TRUE(PumpUntil([&] { return p.closed; }, 60000));
    EXPECT_EQ(atClose, 200000u);
    ASSERT_EQ(p.lines.size(), 200000u);
    EXPECT_EQ(p.lines.front(), "00000000\r\n");
    EXPECT_EQ(p.lines.back(), "00199999\r\n");
}

// An Abort of a socket that is already closed belongs to no connection: the next one still
// hands over its last line without a line end at its close.
TEST(NetSocketLines, AbortWhileClosedKeepsTheNextConnectionsLastLine) {
    REQUIRE_PEERS();
    LineProbe p;
    p.sock->SetLineMode(true);
    p.sock->Abort();
    ASSERT_TRUE(p.Connect("echo"));
    p.sock->SendText("abc\r\ndef\x04");
    ASSERT_TRUE(PumpUntil([&] { return p.closed; }, 10000));
    EXPECT_EQ(p.lines, (std::vector<std::string>{"abc\r\n", "def"}));
}

// A line left unread in line mode, then read in raw mode: back in line mode nothing is
// pending, and a read finds nothing that was never received.
TEST(NetSocketLines, LineModeLeftAndEnteredAgainHasNoStaleLine) {
    REQUIRE_PEERS();
    LineProbe p;
    bool read = false;
    p.sock->OnDataAvailable = [&](framework::TComponent*, uint16_t) {
        if (!read) return;  // leaves its line where it is
        const std::string s = p.sock->ReceiveAsText();
        if (!s.empty()) p.lines.push_back(s);
    };
    p.sock->SetLineMode(true);
    ASSERT_TRUE(p.Connect("echo"));
    p.sock->SendText("abc\r\n");
    ASSERT_TRUE(PumpUntil([&] { return p.sock->PendingInputLen() == 5; }));
    EXPECT_EQ(p.sock->PendingReceiveCount(), 5);
    read = true;
    p.sock->SetLineMode(false);
    ASSERT_TRUE(PumpUntil([&] { return p.sock->PendingInputLen() == 0 && !p.lines.empty(); }));
    EXPECT_EQ(p.lines, std::vector<std::string>{"abc\r\n"});
    read = false;
    p.sock->SetLineMode(true);
    testsupport::PumpFor(50);
    EXPECT_EQ(p.sock->PendingReceiveCount(), 0);
    char buf[16];
    p.sock->ComponentOptions.Include(wsoNoSendException);
    EXPECT_LE(p.sock->ReceiveData(buf, sizeof(buf)), 0);
    // Line mode still works on what comes next.
    read = true;
    p.sock->SendText("xy\r\n");
    ASSERT_TRUE(PumpUntil([&] { return p.lines.size() == 2; }));
    EXPECT_EQ(p.lines[1], "xy\r\n");
    p.sock->Abort();
}

// The connect and idle limits watch a connection: a Connect that raises, a look-up that is
// aborted, leave no timer that fires on the closed socket.
TEST(NetSocketTimeout, NoLimitFiresAfterAConnectThatEnded) {
    REQUIRE_PEERS();
    struct Case {
        const char* name;
        std::function<void(TNetSocket&)> run;
    } cases[] = {
        {"connect raises",
         [](TNetSocket& s) {
             s.SetAddr("127.0.0.1");  // no port
             EXPECT_THROW(s.Connect(), ESocketException);
         }},
        {"connect reports to OnError",
         [](TNetSocket& s) {
             s.OnError = [](framework::TComponent*) {};
             s.SetPort(PeerPort("echo"));  // no address
             s.Connect();
         }},
        {"look-up aborted",
         [](TNetSocket& s) {
             s.ComponentOptions.Include(wsoAsyncDnsLookup);
             s.SetAddr("voltatlas-test.invalid");
             s.SetPort(PeerPort("echo"));
             s.Connect();
             s.AbortDnsLookup();
         }},
    };
    for (const Case& c : cases) {
        TNetSocket s(nullptr);
        s.ConnectLimitMs = 100;
        s.IdleLimitMs = 100;
        s.LimitCheckMs = 20;
        int fired = 0;
        s.OnLimitReached = [&](framework::TComponent*, int) { ++fired; };
        c.run(s);
        testsupport::PumpFor(400);
        EXPECT_EQ(fired, 0) << c.name;
        EXPECT_FALSE(s.TimeoutTimerRunning()) << c.name;
    }
}

// The idle limit across the wrap of the millisecond tick: the latest activity is the tick
// least far behind now, not the largest value.
TEST(NetSocketTimeout, LatestActivityAcrossTheTickWrap) {
    struct Case {
        uint32_t start, send, recv, now, latest;
    } cases[] = {
        {100, 0, 0, 200, 100},
        {100, 150, 120, 200, 150},
        {0xFFFFFF00u, 0x10, 0, 0x20, 0x10},
        {0xFFFFFFF0u, 0xFFFFFFF8u, 5, 10, 5},
        {0xFFFFFFF0u, 0, 0xFFFFFFFEu, 3, 0xFFFFFFFEu},
        {0x10, 0xFFFFFFF0u, 0, 0xFFFFFFF8u, 0xFFFFFFF0u},
    };
    // The ticks are the counter's own record: a counter set up at given ticks.
    struct At : TNetSocketCounter {
        At(uint32_t Start, uint32_t Send, uint32_t Recv) {
            startTick_ = Start;
            sendTick_ = Send;
            recvTick_ = Recv;
        }
    };
    for (const Case& c : cases) {
        At k(c.start, c.send, c.recv);
        EXPECT_EQ(k.LatestActivityTick(c.now), c.latest) << c.start << " " << c.send << " " << c.recv;
    }
}

namespace {
// A throttled socket paused by its limit, in either direction.
struct Paused {
    std::unique_ptr<TNetSocket> s = std::make_unique<TNetSocket>(nullptr);
    int64_t got = 0;
    bool connected = false;
    std::vector<char> buf = std::vector<char>(1000);
    bool Start(bool receive) {
        s->SetBandwidthSampling(500);
        s->SetBandwidthLimit(4000);
        s->OnSessionConnected = [&](framework::TComponent*, uint16_t e) { connected = e == 0; };
        s->OnDataAvailable = [&](framework::TComponent*, uint16_t) {
            const int n = s->ReceiveData(buf.data(), int(buf.size()));
            if (n > 0) got += n;
        };
        s->SetAddr("127.0.0.1");
        s->SetPort(PeerPort(receive ? "flood" : "sink"));
        s->Connect();
        if (!PumpUntil([&] { return connected; }, 10000)) return false;
        if (!receive) {
            const std::string data = sockettest::Pattern(1 << 20, 23);
            s->Send(data.data(), int(data.size()));
        }
        return PumpUntil([&] { return s->ThrottlePaused(); }, 10000);
    }
    int64_t Moved(bool receive) const { return receive ? got : s->BytesSent(); }
};
}  // namespace

// Changing the limit or the period while the throttle holds the socket paused starts the
// new regime at once; the connection never stays paused for good.
TEST(NetSocketThrottle, LimitChangeWhilePausedResumes) {
    REQUIRE_PEERS();
    struct Case {
        const char* name;
        std::function<void(TNetSocket&)> change;
    } cases[] = {
        {"limit off", [](TNetSocket& s) { s.SetBandwidthLimit(0); }},
        {"limit raised", [](TNetSocket& s) { s.SetBandwidthLimit(400000); }},
        {"period changed", [](TNetSocket& s) { s.SetBandwidthSampling(700); }},
    };
    for (bool receive : {true, false}) {
        for (const Case& c : cases) {
            Paused p;
            ASSERT_TRUE(p.Start(receive)) << c.name << " " << receive;
            c.change(*p.s);
            EXPECT_FALSE(p.s->ThrottlePaused()) << c.name << " " << receive;
            const int64_t before = p.Moved(receive);
            EXPECT_TRUE(PumpUntil([&] { return p.Moved(receive) > before + 6000; }, 10000))
                << c.name << " " << receive << ": still paused";
            p.s->Abort();
        }
    }
}

// Reads and sends of 1000 bytes against a budget of 5000 land exactly on it: the next
// transfer is shortened to the one byte past the budget that spends the period, and no
// period ever moves more.
TEST(NetSocketThrottle, PeriodThatLandsOnItsBudgetIsSpent) {
    REQUIRE_PEERS();
    for (bool receive : {true, false}) {
        TNetSocket s(nullptr);
        s.SetBandwidthSampling(500);
        s.SetBandwidthLimit(10000);
        bool connected = false;
        int64_t got = 0, most = 0;
        std::vector<char> buf(1000);
        s.OnSessionConnected = [&](framework::TComponent*, uint16_t e) { connected = e == 0; };
        s.OnDataAvailable = [&](framework::TComponent*, uint16_t) {
            const int n = s.ReceiveData(buf.data(), int(buf.size()));
            if (n > 0) got += n;
            most = std::max(most, s.PeriodBytes());
        };
        s.OnSendData = [&](framework::TComponent*, int) { most = std::max(most, s.PeriodBytes()); };
        s.SetAddr("127.0.0.1");
        s.SetPort(PeerPort(receive ? "flood" : "sink"));
        s.Connect();
        ASSERT_TRUE(PumpUntil([&] { return connected; }, 10000));
        ASSERT_EQ(s.PeriodBudget(), 5000);
        if (!receive) {
            s.SetBufSize(1000);
            const std::string data = sockettest::Pattern(100000, 29);
            s.Send(data.data(), int(data.size()));
        }
        ASSERT_TRUE(PumpUntil([&] { return (receive ? got : s.BytesSent()) >= 15000; }, 20000)) << receive;
        EXPECT_LE(most, 5001) << receive;
        s.Abort();
    }
}

// The close event taken with a long tail unread (posted as the close test posts it: this
// system reports the close only once the data is read). Paced, the pass that reads the tail
// before the close got one byte per call once the period's budget was spent: with a 4 MiB
// tail at 1,000,000 B/s the thread was held about two minutes inside that one message.
// Here the tail is what the system buffer holds and the budget small, to the same effect.
TEST(NetSocketThrottle, CloseWithALongTailHoldsTheThreadBriefly) {
    REQUIRE_PEERS();
    TNetSocket s(nullptr);
    s.SetBandwidthLimit(100000000);  // the data goes out unpaced; the limit drops below
    bool connected = false, reading = false;
    std::string received;
    int reads = 0;
    DWORD firstRead = 0, closedAt = 0;
    std::vector<char> buf(64 * 1024);
    s.OnSessionConnected = [&](framework::TComponent*, uint16_t e) { connected = e == 0; };
    s.OnDataAvailable = [&](framework::TComponent*, uint16_t) {
        if (!reading) return;
        if (firstRead == 0) firstRead = GetTickCount();
        if (GetTickCount() - firstRead > 20000) return;  // a paced pass ends the test, not hangs it
        ++reads;
        const int n = s.ReceiveData(buf.data(), int(buf.size()));
        if (n > 0) received.append(buf.data(), size_t(n));
    };
    s.OnSessionClosed = [&](framework::TComponent*, uint16_t) { closedAt = GetTickCount(); };
    s.SetAddr("127.0.0.1");
    s.SetPort(PeerPort("echo"));
    s.Connect();
    ASSERT_TRUE(PumpUntil([&] { return connected; }, 10000));
    const std::string data = sockettest::Pattern(120000, 41);
    s.SendText(data + "\x04");
    ASSERT_TRUE(PumpUntil([&] { return s.PendingReceiveCount() == int(data.size()); }, 10000))
        << s.PendingReceiveCount();
    s.SetBandwidthLimit(1000);
    ASSERT_TRUE(s.ThrottleOn());
    ASSERT_EQ(s.PeriodBudget(), 1000);
    reading = true;
    PostMessageA(s.WindowHandle(), s.IdSocketEvent(), WPARAM(s.HSocket()), MAKELONG(FD_CLOSE, 0));
    ASSERT_TRUE(PumpUntil([&] { return closedAt != 0; }, 60000));
    EXPECT_LT(closedAt - firstRead, 2000u) << reads << " reads";
    EXPECT_LE(reads, 8);
    EXPECT_TRUE(received == data) << received.size() << " bytes";
}
