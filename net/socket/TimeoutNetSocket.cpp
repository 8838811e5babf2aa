/*
 * Enforces a connect limit and an idle limit with a thread timer that Connect or a made connection
 * arms. Each tick checks ConnectLimitMs until the state is wsConnected, then IdleLimitMs against
 * the activity counter, and fires OnLimitReached with 0 or 1. The timer stops when the connection
 * ends or fails, or a limit fires, and its on state is carried across a thread detach and
 * reattach.
 */
#include "net/socket/TimeoutNetSocket.h"

TCustomTimeoutNetSocket::~TCustomTimeoutNetSocket() { DisposeSocket(); }

void TCustomTimeoutNetSocket::StartTimeoutTimer() {
    if (!timer_) {
        timer_ = std::make_unique<TInetThreadTimer>(this);
        timer_->SetKeepClockAlive(LimitKeepClock);
        timer_->SetEnabled(false);
        timer_->SetOnTimer([this](framework::TComponent*) { Tick(); });
    }
    // An existing counter is marked active now, so idle time counts from this start, not from the
    // last connection.
    if (ActivityCounter())
        ActivityCounter()->Sent(InetTickCount());
    else
        CreateCounter();
    timer_->SetInterval(LimitCheckMs);
    timer_->SetEnabled(true);
}

void TCustomTimeoutNetSocket::StopTimeoutTimer() {
    if (timer_ && timer_->Enabled() && OwnerThread() != 0) timer_->SetEnabled(false);
}

void TCustomTimeoutNetSocket::Connect() {
    // Armed before the inherited Connect (a look-up counts towards the limit); a Connect that
    // ends at once, raising or reporting to OnError, leaves nothing to time.
    const bool arm = ConnectLimitMs > 0 || IdleLimitMs > 0;
    if (arm) {
        StartTimeoutTimer();
        connectStart_ = InetTickCount();
    }
    const TFireWatch watch(*this);
    try {
        TCustomSyncNetSocket::Connect();
    } catch (...) {
        // A Connect that raised but left a look-up or an open socket behind keeps its timer
        // running.
        if (watch.Alive() && !ConnectInProgress()) StopTimeoutTimer();
        throw;
    }
    if (watch.Alive() && arm && !ConnectInProgress()) StopTimeoutTimer();
}

bool TCustomTimeoutNetSocket::ConnectInProgress() const {
    // Also true while connected, so the idle check keeps running after the connect phase.
    return State() == wsDnsLookup || (HSocket() != INVALID_SOCKET && State() != wsClosed);
}

bool TCustomTimeoutNetSocket::TransportConnected(uint16_t ErrCode) {
    if (ErrCode != 0 || IdleLimitMs == 0)
        StopTimeoutTimer();
    else
        StartTimeoutTimer();
    return TCustomSyncNetSocket::TransportConnected(ErrCode);
}

void TCustomTimeoutNetSocket::AdoptConnected() {
    if (IdleLimitMs > 0)
        StartTimeoutTimer();
    else
        StopTimeoutTimer();
    TCustomSyncNetSocket::AdoptConnected();
}

bool TCustomTimeoutNetSocket::TriggerSessionClosed(uint16_t ErrCode) {
    StopTimeoutTimer();
    return TCustomSyncNetSocket::TriggerSessionClosed(ErrCode);
}

void TCustomTimeoutNetSocket::Tick() {
    // A look-up that failed or was aborted, or a connection gone without a close event:
    // nothing is left to time, and a stale limit must not reach the next connection.
    if (!ConnectInProgress()) {
        StopTimeoutTimer();
        return;
    }
    const uint32_t now = InetTickCount();
    if (ConnectLimitMs > 0 && State() != wsConnected) {
        // For example, a start at tick 1000 with a 10000 ms limit fires at tick 11500 (10500 >
        // 10000).
        if (InetTickDiff(connectStart_, now) > ConnectLimitMs) {
            StopTimeoutTimer();
            if (!TriggerTimeout(0)) return;
        }
        return;
    }
    if (IdleLimitMs > 0 && ActivityCounter()) {
        if (InetTickDiff(ActivityCounter()->LatestActivityTick(now), now) > IdleLimitMs) {
            StopTimeoutTimer();
            if (!TriggerTimeout(1)) return;
        }
        return;
    }
    // Connected with no idle limit or no counter: nothing is left to time.
    StopTimeoutTimer();
}

bool TCustomTimeoutNetSocket::TriggerTimeout(int Reason) { return FireEvent(OnLimitReached, this, Reason); }

void TCustomTimeoutNetSocket::DetachFromThread() {
    if (GetCurrentThreadId() == OwnerThread()) {
        timerWasOn_ = timer_ && timer_->Enabled();
        StopTimeoutTimer();
    }
    TCustomSyncNetSocket::DetachFromThread();
}

void TCustomTimeoutNetSocket::AttachToThread() {
    TCustomSyncNetSocket::AttachToThread();
    if (timerWasOn_ && timer_) timer_->SetEnabled(true);
    timerWasOn_ = false;
}
