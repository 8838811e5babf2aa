// The one owner of a socket's system handle, in the manner of a unique_socket. A handle
// ends only through Close() or reset(), and every handle that begins or ends marks new work
// for the component that holds it: a watch taken before a handler ran no longer holds once
// the handler closed, aborted or replaced the connection, so nobody compares handles.
#pragma once

#include <winsock2.h>

#include <cstdint>
#include <functional>
#include <utility>

#include "net/InetWinsock.h"

class TSocketHandle {
public:
    explicit TSocketHandle(std::function<void()> MarkNewWork) : mark_(std::move(MarkNewWork)) {}
    TSocketHandle(const TSocketHandle&) = delete;
    TSocketHandle& operator=(const TSocketHandle&) = delete;
    // The component closes its handle itself; this only keeps a handle from leaking.
    ~TSocketHandle() {
        if (s_ != INVALID_SOCKET) Winsock::closesocket(s_);
    }

    SOCKET get() const { return s_; }
    // Reads pass the handle to the system as it is.
    operator SOCKET() const { return s_; }
    bool Valid() const { return s_ != INVALID_SOCKET; }
    // How many handles this owner has taken: a report posted for one names it.
    uint64_t Serial() const { return serial_; }

    // Ends the handle held (whatever closing it answers) and takes New, INVALID_SOCKET for
    // none. New work is marked when a handle ended or began.
    void reset(SOCKET New = INVALID_SOCKET) {
        const SOCKET old = std::exchange(s_, New);
        if (old != INVALID_SOCKET) Winsock::closesocket(old);
        if (New != INVALID_SOCKET) ++serial_;
        if (old != INVALID_SOCKET || New != INVALID_SOCKET) mark_();
    }
    // Closes the handle: 0 when it ended, else the system's error. Only WSAEWOULDBLOCK (a
    // linger still delivering) leaves the handle held, to be closed again.
    int Close() {
        if (s_ == INVALID_SOCKET) return 0;
        const int err = Winsock::closesocket(s_) == 0 ? 0 : WinsockGetLastError();
        if (err == WSAEWOULDBLOCK) return err;
        s_ = INVALID_SOCKET;
        mark_();
        return err;
    }

private:
    SOCKET s_ = INVALID_SOCKET;
    uint64_t serial_ = 0;
    std::function<void()> mark_;
};
