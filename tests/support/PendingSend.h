// A message another thread sends to a window of this thread. It waits in this thread's queue,
// unseen, until code here next looks at the queue: a PeekMessage inside the code under test
// runs it there, at the worst moment for that code.
#pragma once

#include <windows.h>

#include <atomic>
#include <thread>

#include "support/Pump.h"

namespace testsupport {

class TPendingSend {
public:
    TPendingSend() = default;
    ~TPendingSend() { (void)Join(); }
    TPendingSend(const TPendingSend&) = delete;
    TPendingSend& operator=(const TPendingSend&) = delete;

    // Returns once the message waits in this thread's queue.
    void Send(HWND Wnd, UINT Msg) {
        sent_ = false;
        thread_ = std::thread([this, Wnd, Msg] {
            SendMessageA(Wnd, Msg, 0, 0);
            sent_ = true;
        });
        while (!(HIWORD(GetQueueStatus(QS_SENDMESSAGE)) & QS_SENDMESSAGE)) Sleep(1);
    }
    // Runs the message here if nothing ran it yet and ends the sending thread; false when the
    // message was not taken in time.
    [[nodiscard]] bool Join() {
        if (!thread_.joinable()) return true;
        const bool taken = PumpUntil([&] { return sent_.load(); }, 20000);
        thread_.join();
        return taken;
    }

private:
    std::thread thread_;
    std::atomic<bool> sent_{false};
};

}  // namespace testsupport
