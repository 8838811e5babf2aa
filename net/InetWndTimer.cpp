/*
 * Keeps a process-wide map from timer id to live TInetTimer and routes every incoming tick through
 * it. The constructor registers the timer under a fresh id, and the destructor unregisters it
 * before killing its system timer. Both fire functions look the id up under the registry lock and
 * check the timer's kind and its window or owner before calling TimerFired. Each setter checks
 * that the owner can supply a window, then rearms through UpdateTimer, which always kills the old
 * system timer first.
 */
#include "net/InetWndTimer.h"

#include <atomic>
#include <unordered_map>

#include "net/InetWndControl.h"

namespace {

// Live timers by id. Ids come from a counter and are never reused, so a stale tick finds
// nothing.
struct TimerRegistry {
    TInetCriticalSection cs;
    std::unordered_map<UINT_PTR, TInetTimer*> timers;
};
TimerRegistry& Timers() {
    // Allocated once and never deleted, so timers destroyed during static destruction still find a
    // valid registry.
    static TimerRegistry* r = new TimerRegistry;
    return *r;
}
// Pre-incremented in the constructor, so the first timer gets this start value plus one.
std::atomic<UINT_PTR> gNextTimerId{0x4E455400};

TInetTimer* LiveTimer(UINT_PTR Id) {
    TimerRegistry& r = Timers();
    TInetLock lock(r.cs);
    const auto it = r.timers.find(Id);
    return it == r.timers.end() ? nullptr : it->second;
}

TInetWndControl* RequireOwner(TInetWndControl* owner) {
    if (!owner) throw EInetTimerException("Owner not assigned");
    return owner;
}

}  // namespace

std::vector<TInetTimer*> InetTimersOf(const TInetWndControl* Control) {
    TimerRegistry& r = Timers();
    std::vector<TInetTimer*> mine;
    TInetLock lock(r.cs);
    for (auto& [id, t] : r.timers)
        if (t->OwnerControl() == Control) mine.push_back(t);
    return mine;
}

// Timers are freed on their owner's thread, and a tick reaches only that thread's window:
// a timer found here lives while it fires.
void InetFireWindowTimer(HWND Wnd, framework::TMessage& Msg) {
    // A WM_TIMER carries its timer id in wParam.
    TInetTimer* t = LiveTimer(UINT_PTR(Msg.WParam));
    // A tick from a window the timer is no longer armed on, such as one queued before the owner's
    // window changed, is dropped here.
    if (t && !t->IsThreadTimer() && t->armedWnd_ == Wnd) t->TimerFired(Msg);
}

void InetFireThreadTimer(const TInetWndControl* Owner, framework::TMessage& Msg) {
    TInetTimer* t = LiveTimer(UINT_PTR(Msg.LParam));
    if (t && t->IsThreadTimer() && Owner && t->OwnerControl() == Owner) t->TimerFired(Msg);
}

TInetTimer::TInetTimer(TInetWndControl* Owner)
    : framework::TComponent(RequireOwner(Owner)), ownerControl_(Owner), timerId_(++gNextTimerId) {
    // The owner may go first: we hear of it and forget it.
    FreeNotification(Owner);
    TimerRegistry& r = Timers();
    TInetLock lock(r.cs);
    r.timers[timerId_] = this;
}

TInetTimer::~TInetTimer() {
    {
        TimerRegistry& r = Timers();
        TInetLock lock(r.cs);
        // Unregistered before the system timer is killed, so a tick still queued for this id finds
        // nothing once the object is gone.
        r.timers.erase(timerId_);
    }
    enabled_ = false;
    KillSystemTimer();
}

void TInetTimer::Notification(framework::TComponent* Component, framework::TOperation Operation) {
    if (Operation == framework::TOperation::opRemove && Component == ownerControl_) {
        KillSystemTimer();
        ownerControl_ = nullptr;
    }
}

void TInetTimer::Disarm() { KillSystemTimer(); }

void TInetTimer::KillSystemTimer() {
    if (armedWnd_) {
        KillTimer(armedWnd_, timerId_);
        armedWnd_ = nullptr;
    }
}

void TInetTimer::RequireWindow() {
    if (!ownerControl_ || ownerControl_->OwnerThread() == 0) throw EInetTimerException("No window available");
}

void TInetTimer::SetEnabled(bool Value) {
    // The early return comes before RequireWindow, so setting an unchanged value never throws,
    // even without a window.
    if (Value == enabled_) return;
    RequireWindow();
    enabled_ = Value;
    UpdateTimer();
}

void TInetTimer::SetInterval(uint32_t Value) {
    if (Value == interval_) return;
    RequireWindow();
    interval_ = Value;
    UpdateTimer();
}

void TInetTimer::SetOnTimer(framework::TNotifyEvent Value) {
    RequireWindow();
    onTimer_ = std::move(Value);
    UpdateTimer();
}

void TInetTimer::UpdateTimer() {
    KillSystemTimer();
    // If any condition is unmet, the timer stays disarmed without an error; arming resumes once
    // all of them hold.
    if (interval_ == 0 || !enabled_ || !onTimer_ || !ownerControl_) return;
    HWND wnd = ownerControl_->WindowHandle();
    if (!wnd || !SetTimer(wnd, timerId_, interval_, nullptr)) {
        // Enabled is cleared so that Enabled() reports the failure and a later SetEnabled(true)
        // tries again.
        enabled_ = false;
        throw EInetTimerException("No more timers");
    }
    armedWnd_ = wnd;
    lastArmTick_ = GetTickCount();
}

void TInetTimer::TimerFired(framework::TMessage& Msg) {
    if (onTimer_) {
        auto handler = onTimer_;  // the handler may free this timer, and its own storage
        handler(this);
    }
}
