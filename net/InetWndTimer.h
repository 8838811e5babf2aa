// The plain window timer on its owner's hidden window, and the registry of live timers
// through which every tick finds its timer.
//
// Timers are found by an id that is never reused, so a WM_TIMER still queued after KillTimer
// or after the timer was freed, or a tick of a timer that belongs to another component,
// finds nothing; nothing is looked at through a message's own pointer.
#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

#include "framework/Component.h"
#include "framework/Controls.h"
#include "framework/Exception.h"

class TInetWndControl;

// Timer errors.
class EInetTimerException : public framework::Exception {
public:
    using framework::Exception::Exception;
};

// A plain window timer on its owner's hidden window: OnTimer every Interval ms while
// Enabled. The setters need the owner to hold a window.
class TInetTimer : public framework::TComponent {
public:
    // Raises EInetTimerException "Owner not assigned" for no owner.
    explicit TInetTimer(TInetWndControl* Owner);
    ~TInetTimer() override;

    bool Enabled() const { return enabled_; }
    void SetEnabled(bool Value);
    uint32_t Interval() const { return interval_; }
    void SetInterval(uint32_t Value);
    const framework::TNotifyEvent& OnTimer() const { return onTimer_; }
    void SetOnTimer(framework::TNotifyEvent Value);

    // Unique for the life of the process: the system timer id and the registry key.
    UINT_PTR TimerId() const { return timerId_; }
    uint32_t LastArmTick() const { return lastArmTick_; }
    TInetWndControl* OwnerControl() const { return ownerControl_; }
    // Whether a system timer is set now.
    bool Armed() const { return armedWnd_ != nullptr; }

protected:
    virtual void UpdateTimer();
    // Fires OnTimer; the handler may free the timer, so nothing follows the call.
    virtual void TimerFired(framework::TMessage& Msg);
    // Thread timers arrive as ticks posted through the owner's claim rather than WM_TIMER.
    virtual bool IsThreadTimer() const { return false; }
    // Stops the ticks and keeps the settings: the owner moves to another thread, where
    // UpdateTimer arms the timer again.
    virtual void Disarm();
    void Notification(framework::TComponent* Component, framework::TOperation Operation) override;
    void KillSystemTimer();

    bool enabled_ = true;
    uint32_t interval_ = 1000;
    framework::TNotifyEvent onTimer_;
    uint32_t lastArmTick_ = 0;
    TInetWndControl* ownerControl_;

private:
    friend class TInetWndControl;
    friend void InetFireWindowTimer(HWND Wnd, framework::TMessage& Msg);
    friend void InetFireThreadTimer(const TInetWndControl* Owner, framework::TMessage& Msg);
    void RequireWindow();
    UINT_PTR timerId_;
    HWND armedWnd_ = nullptr;
};

// The live timers whose owner is Control.
std::vector<TInetTimer*> InetTimersOf(const TInetWndControl* Control);
// A WM_TIMER of Wnd (wParam: the timer's id): fires the window timer armed on Wnd under that
// id, nothing when there is none.
void InetFireWindowTimer(HWND Wnd, framework::TMessage& Msg);
// A thread timer's tick that came through Owner's claim (lParam: the timer's id): fires that
// thread timer when it lives and still belongs to Owner.
void InetFireThreadTimer(const TInetWndControl* Owner, framework::TMessage& Msg);
