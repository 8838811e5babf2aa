// The socket's name look-ups: one pending request at a time, asked of this thread's pool of
// resolver threads or of the socket library, and answered by message to the socket's window.
// The socket decides what to ask and reports the answer; this object starts, cancels and
// reads the request, and keeps what was asked so that a thread move can ask it again.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <cstdint>
#include <string>
#include <utility>

#include "framework/StringList.h"
#include "net/InetWndControl.h"
#include "net/NetSocketTypes.h"

class TInetAsyncDnsLookup;

class TNetSocketLookup {
public:
    TNetSocketLookup() = default;
    TNetSocketLookup(const TNetSocketLookup&) = delete;
    TNetSocketLookup& operator=(const TNetSocketLookup&) = delete;

    bool Pending() const { return request_ != nullptr; }
    bool Reverse() const { return reverse_; }
    const std::string& Asked() const { return asked_; }
    int Protocol() const { return protocol_; }

    // Asks for Host's addresses, or (Reverse) for the names of the address Host; the answer
    // comes to Control's window as message Id. The pool answers when UsePool, the library
    // otherwise. Asked and Protocol are kept to ask again after a thread move. False when
    // the request could not start (the reason in the socket library's last error).
    bool Start(const TInetWndControl& Control, UINT Id, bool Reverse, bool UsePool, const std::string& Host,
               TSocketFamily Family, const std::string& Asked, int Protocol);
    // Forgets the pending request: its answer, if it still comes, goes nowhere.
    void Forget(const TInetWndControl& Control);
    // Takes an answer message (Id of a Start with this Reverse). True when it answers the
    // pending request, which ends then: its results are in Results (cleared first) when
    // Error is 0. Any other answer only frees what its request held.
    bool TakeAnswer(const framework::TMessage& Msg, bool Reverse, framework::TStringList& Results, uint16_t& Error);
    // Lets go of this thread's pool (the last user takes it down).
    void ReleasePool();

    // What a thread move took from the pending request, to ask it again on the new thread.
    struct TAside {
        bool pending = false;
        bool reverse = false;
        bool forConnect = false;
        std::string host;
        int protocol = IPPROTO_TCP;
    };
    // The answer would come to the old thread's window: the request is forgotten and kept
    // aside, with whether a connect waits for it; the pool, this thread's, is let go.
    void SetAside(const TInetWndControl& Control, bool ForConnect);
    TAside TakeAside() { return std::exchange(aside_, TAside{}); }

private:
    TInetAsyncDnsLookup* Pool();

    void* request_ = nullptr;
    bool pool_ = false;
    bool reverse_ = false;
    std::string asked_;
    int protocol_ = IPPROTO_TCP;
    TInetAsyncDnsLookup* dnsPool_ = nullptr;
    uint32_t dnsPoolThread_ = 0;
    TAside aside_;
};
