/*
 * Runs the caller's Proc, then pumps the thread's messages until a handler sets Flag. It gives up
 * with 12001 once WaitLimitMs has passed, the thread is terminated or the socket is destroyed
 * while waiting.
 */
#include "net/socket/SyncNetSocket.h"

int TCustomSyncNetSocket::RunAndWait(bool& Flag, const std::function<void()>& Proc) {
    Flag = false;
    if (Proc) Proc();
    return WaitUntilSet(Flag);
}

int TCustomSyncNetSocket::WaitUntilSet(bool& Flag) {
    constexpr int kTimedOut = 12001;
    const TFireWatch watch(*this);
    const uint32_t start = InetTickCount();
    const uint32_t limit = WaitLimitMs;
    while (!Flag) {
        uint32_t wait = INFINITE;
        if (limit > 0) {
            const uint32_t elapsed = InetTickDiff(start, InetTickCount());
            if (elapsed >= limit) return kTimedOut;
            // For example, with a 5000 ms limit and 3200 ms gone, the sleep is capped at 1800 ms
            // so the limit is checked again even if no message comes.
            wait = limit - elapsed;
        }
        if (GetTerminated()) return kTimedOut;
        PumpMessages();
        if (!watch.Alive()) return kTimedOut;
        if (Flag) break;
        // Sleeps until a message arrives (also one already seen but not yet handled).
        MsgWaitForMultipleObjectsEx(0, nullptr, wait, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    }
    return 0;
}
