// Thread timers: ticks on the owner's thread, a timer whose handler frees it and its
// owner, arming rules, and the pool of clock threads.
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "net/InetThreadTimer.h"
#include "net/socket/NetSocket.h"
#include "support/Pump.h"

using testsupport::PumpUntil;

TEST(InetThreadTimer, TicksOnTheOwnersThread) {
    TNetSocket owner(nullptr);
    TInetThreadTimer t(&owner);
    int ticks = 0;
    DWORD thread = 0;
    t.SetInterval(50);
    t.SetOnTimer([&](framework::TComponent*) {
        ++ticks;
        thread = GetCurrentThreadId();
    });
    ASSERT_TRUE(PumpUntil([&] { return ticks >= 3; }, 5000));
    EXPECT_EQ(thread, GetCurrentThreadId());
    EXPECT_TRUE(t.OwningClock()->HasWorker());
    t.SetEnabled(false);
    const int at = ticks;
    testsupport::PumpFor(300);
    EXPECT_EQ(ticks, at);
    EXPECT_EQ(t.OwningClock()->TimerCount(), 0);
}

TEST(InetThreadTimer, HandlerThatFreesTimerAndOwner) {
    // Clocks kept alive by sockets of earlier tests stay; this test adds none for good.
    const int clocks = InetClockPool().ClockCount();
    for (int i = 0; i < 20; ++i) {
        auto* owner = new TNetSocket(nullptr);
        auto* t = new TInetThreadTimer(owner);
        TInetClock* clock = t->OwningClock();
        bool fired = false;
        t->SetInterval(10);
        t->SetOnTimer([&](framework::TComponent*) {
            fired = true;
            delete t;
            delete owner;
        });
        ASSERT_TRUE(PumpUntil([&] { return fired; }, 5000));
        (void)clock;
    }
    testsupport::PumpFor(100);
    EXPECT_EQ(InetClockPool().ClockCount(), clocks);
}

TEST(InetThreadTimer, ArmingTwiceAndAClockPerThousandTimers) {
    TNetSocket owner(nullptr);
    TInetThreadTimer t(&owner);
    t.SetInterval(1000);
    t.SetOnTimer([](framework::TComponent*) {});
    try {
        t.OwningClock()->AddTimer(&t);
        FAIL();
    } catch (const EInetTimerException& e) {
        EXPECT_STREQ(e.what(), "Timer already exists");
    }
    const int clocks = InetClockPool().ClockCount();
    std::vector<std::unique_ptr<TInetThreadTimer>> many;
    for (int i = 0; i < 1000; ++i) many.push_back(std::make_unique<TInetThreadTimer>(&owner));
    EXPECT_GT(InetClockPool().ClockCount(), clocks);  // no clock serves more than 1000
    EXPECT_NE(many.back()->OwningClock(), t.OwningClock());
    many.clear();
    EXPECT_EQ(InetClockPool().ClockCount(), clocks);
}

// Disarmed and re-armed while its last tick still waits for its message: that tick is still
// the one in flight, so the clock posts no second one until it has been handled.
TEST(InetThreadTimer, ReArmedWithATickStillQueued) {
    TNetSocket owner(nullptr);
    TInetThreadTimer t(&owner);
    int ticks = 0;
    t.SetInterval(50);
    t.SetOnTimer([&](framework::TComponent*) { ++ticks; });
    // Nothing is pumped meanwhile: the tick waits in the owner's table.
    auto waiting = [&] { return owner.HandlerRef()->ClaimedCount(); };
    for (int i = 0; i < 500 && waiting() == 0; ++i) Sleep(10);
    ASSERT_EQ(waiting(), 1u);
    t.SetEnabled(false);
    t.SetEnabled(true);
    Sleep(600);  // several periods, none of which may post a second tick
    EXPECT_EQ(waiting(), 1u);
    ASSERT_TRUE(PumpUntil([&] { return ticks >= 1; }, 5000));
    EXPECT_EQ(ticks, 1);
    // Handled: the timer ticks on.
    ASSERT_TRUE(PumpUntil([&] { return ticks >= 3; }, 5000));
}

// A tick waiting when its owner moves to another thread arrives there, and only there, even
// though the old thread's window stays (another component holds it); the timer ticks on.
TEST(InetThreadTimer, ATickWaitingAtAThreadMoveGoesAlong) {
    TNetSocket keeper(nullptr);
    TNetSocket owner(nullptr);
    ASSERT_EQ(owner.WindowHandle(), keeper.WindowHandle());
    TInetThreadTimer t(&owner);
    std::vector<DWORD> threads;
    t.SetInterval(50);
    t.SetOnTimer([&](framework::TComponent*) { threads.push_back(GetCurrentThreadId()); });
    Sleep(400);  // a tick is posted here and waits: nothing is pumped
    owner.DetachFromThread();
    testsupport::PumpFor(200);  // the old thread's queue: nothing of the timer may run here
    DWORD there = 0;
    bool ticked = false;
    std::thread([&] {
        there = GetCurrentThreadId();
        owner.AttachToThread();
        ticked = PumpUntil([&] { return threads.size() >= 3; }, 5000);
        owner.DetachFromThread();
    }).join();
    EXPECT_TRUE(ticked);
    EXPECT_EQ(threads, std::vector<DWORD>(threads.size(), there));
    owner.AttachToThread();
}

// A tick reaches a thread timer only through its owner's claim: not a thread-timer message
// posted by anyone else, and nothing once the owner let its window go, though the window
// stays for another component.
TEST(InetThreadTimer, TicksComeOnlyThroughTheOwnersClaim) {
    TNetSocket keeper(nullptr);
    auto owner = std::make_unique<TNetSocket>(nullptr);
    ASSERT_EQ(owner->WindowHandle(), keeper.WindowHandle());
    TInetThreadTimer t(owner.get());
    int ticks = 0;
    t.SetInterval(10000);
    t.SetOnTimer([&](framework::TComponent*) { ++ticks; });
    PostMessageA(keeper.WindowHandle(), InetThreadTimerMessage(), WPARAM(&t), LPARAM(t.TimerId()));
    testsupport::PumpFor(100);
    EXPECT_EQ(ticks, 0) << "a raw post";
    t.SetInterval(50);
    Sleep(400);  // a tick waits: nothing is pumped
    owner.reset();
    ASSERT_EQ(t.OwnerControl(), nullptr);
    testsupport::PumpFor(400);
    EXPECT_EQ(ticks, 0) << "after the owner went";
}

namespace {
// A component that lets its window go and takes a new one on the same thread.
class Rewindowed : public TInetWndControl {
public:
    Rewindowed() : TInetWndControl(nullptr) { GetHandle(); }
    ~Rewindowed() override { BeginDestroy(); }
    using TInetWndControl::AllocateHiddenWindow;
    using TInetWndControl::ReleaseHiddenWindow;
};
}  // namespace

// The waiting tick went with its owner's claim: it never comes, so a re-arm must not count it
// as still in flight, or the timer would wait for it for ever.
TEST(InetThreadTimer, ReArmedAfterItsTickWentWithTheClaim) {
    Rewindowed owner;
    TInetThreadTimer t(&owner);
    int ticks = 0;
    t.SetInterval(50);
    t.SetOnTimer([&](framework::TComponent*) { ++ticks; });
    for (int i = 0; i < 500 && owner.HandlerRef()->ClaimedCount() == 0; ++i) Sleep(10);
    ASSERT_EQ(owner.HandlerRef()->ClaimedCount(), 1u);
    owner.ReleaseHiddenWindow();
    owner.AllocateHiddenWindow();
    t.SetEnabled(false);
    t.SetEnabled(true);
    EXPECT_TRUE(PumpUntil([&] { return ticks >= 2; }, 5000));
}
