#include "net/transport/NetSocketLookup.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <map>
#include <memory>

#include "net/InetAddress.h"
#include "net/InetAsyncDns.h"
#include "net/InetIdn.h"
#include "net/InetSocketErrors.h"
#include "net/InetUtils.h"
#include "net/InetWinsock.h"
#include "net/transport/CustomNetSocket.h"

using framework::TMessage;

namespace {

// Result buffers of the library's asynchronous host look-ups, one per request. The library
// may still write into a buffer after its request was cancelled, so a cancelled buffer is
// kept until its result message is seen or long after any look-up can have ended; it never
// lives in a socket that may be gone by then.
struct LibraryLookups {
    struct Entry {
        std::unique_ptr<char[]> buffer;
        bool orphaned = false;
        uint32_t orphanTick = 0;
    };
    TInetCriticalSection cs;
    std::map<HANDLE, Entry> entries;

    static constexpr uint32_t kOrphanLifeMs = 5 * 60 * 1000;

    void Sweep() {
        const uint32_t now = InetTickCount();
        for (auto it = entries.begin(); it != entries.end();) {
            if (it->second.orphaned && InetTickDiff(it->second.orphanTick, now) > kOrphanLifeMs)
                it = entries.erase(it);
            else
                ++it;
        }
    }
};
LibraryLookups& Lookups() {
    static LibraryLookups* l = new LibraryLookups;
    return *l;
}
constexpr int kHostEntrySize = MAXGETHOSTSTRUCT;  // 1024: the library's own bound

}  // namespace

// ---- The request ----------------------------------------------------------------------------

TInetAsyncDnsLookup* TNetSocketLookup::Pool() {
    if (dnsPool_) return dnsPool_;
    TThreadLocalStore& store = InetDnsPoolStore();
    framework::ScopedLock<TThreadLocalStore> lock(store);
    const uint32_t tid = InetCurrentThreadId();
    void** slot = store.Acquire(tid);
    if (!*slot) *slot = new TInetAsyncDnsLookup(0, uint8_t(std::clamp(ProcessorCount(), 1, 255)), 60);
    dnsPool_ = static_cast<TInetAsyncDnsLookup*>(*slot);
    dnsPoolThread_ = tid;
    return dnsPool_;
}

void TNetSocketLookup::ReleasePool() {
    if (!dnsPool_) return;
    TThreadLocalStore& store = InetDnsPoolStore();
    void* last;
    {
        framework::ScopedLock<TThreadLocalStore> lock(store);
        last = store.Release(dnsPoolThread_);
    }
    // The last socket of the thread takes the pool down (outside the store lock: the wait
    // for the workers handles messages).
    if (last == dnsPool_) delete dnsPool_;
    dnsPool_ = nullptr;
}

bool TNetSocketLookup::Start(const TInetWndControl& Control, UINT Id, bool Reverse, bool UsePool,
                             const std::string& Host, TSocketFamily Family, const std::string& Asked, int Protocol) {
    HWND wnd = Control.WindowHandle();
    if (UsePool) {
        request_ = Pool()->QueueRequest(wnd, Id, Protocol, Reverse, Host, Family, Control.IdClaim(Id));
    } else {
        auto buffer = std::make_unique<char[]>(kHostEntrySize);
        LibraryLookups& l = Lookups();
        TInetLock lock(l.cs);
        l.Sweep();
        // The answer comes by the window's task message and reaches this claim of the id only.
        HANDLE h;
        if (Reverse) {
            const unsigned long a = Winsock::inet_addr(Host.c_str());
            h = Winsock::WSAAsyncGetHostByAddr(wnd, InetAsyncTaskMessage(), reinterpret_cast<const char*>(&a), 4,
                                               AF_INET, buffer.get(), kHostEntrySize);
        } else {
            h = Winsock::WSAAsyncGetHostByName(wnd, InetAsyncTaskMessage(), Host.c_str(), buffer.get(),
                                               kHostEntrySize);
        }
        if (h) {
            l.entries[h] = LibraryLookups::Entry{std::move(buffer)};
            Control.HandlerRef()->ExpectTask(h, Id);
        }
        request_ = h;
    }
    pool_ = UsePool;
    reverse_ = Reverse;
    asked_ = Asked;
    protocol_ = Protocol;
    return request_ != nullptr;
}

void TNetSocketLookup::Forget(const TInetWndControl& Control) {
    if (!request_) return;
    void* req = std::exchange(request_, nullptr);
    if (pool_) {
        // A failed cancel still forgets the look-up: its result names a request no longer pending.
        if (dnsPool_) (void)dnsPool_->CancelRequest(static_cast<TInetAsyncDnsLookupRequest*>(req));
        return;
    }
    // Cancelled: no answer comes. Otherwise it may still come and is ignored then.
    if (Winsock::WSACancelAsyncRequest(HANDLE(req)) == 0 && Control.HandlerRef())
        Control.HandlerRef()->ForgetTask(HANDLE(req));
    LibraryLookups& l = Lookups();
    TInetLock lock(l.cs);
    auto it = l.entries.find(HANDLE(req));
    if (it != l.entries.end()) {
        it->second.orphaned = true;
        it->second.orphanTick = InetTickCount();
    }
}

bool TNetSocketLookup::TakeAnswer(const TMessage& Msg, bool Reverse, framework::TStringList& Results,
                                  uint16_t& Error) {
    // A pool result names its request through the sent target (see QueueRequest).
    void* req = pool_ ? static_cast<void*>(static_cast<TInetAsyncDnsLookupRequest*>(
                            reinterpret_cast<TInetSentTarget*>(Msg.WParam)))
                      : reinterpret_cast<void*>(Msg.WParam);
    Error = HIWORD(Msg.LParam);
    std::unique_ptr<char[]> buffer;
    if (!pool_ || req != request_) {
        // A library result: its buffer is freed now, whoever it belonged to.
        LibraryLookups& l = Lookups();
        TInetLock lock(l.cs);
        auto it = l.entries.find(HANDLE(req));
        if (it != l.entries.end()) {
            buffer = std::move(it->second.buffer);
            l.entries.erase(it);
        }
    }
    if (!request_ || req != request_ || reverse_ != Reverse) return false;
    request_ = nullptr;
    if (Error != 0) return true;
    Results.Clear();
    if (pool_) {
        auto* r = static_cast<TInetAsyncDnsLookupRequest*>(req);
        if (r->Results)
            for (int i = 0; i < r->Results->Count(); ++i) Results.Add((*r->Results)[i]);
    } else if (buffer) {
        const hostent* h = reinterpret_cast<const hostent*>(buffer.get());
        if (Reverse) {
            if (h->h_name) Results.Add(InetWideToAnsi(InetHostToUnicode(h->h_name)));
            for (char** p = h->h_aliases; p && *p; ++p) Results.Add(*p);
        } else if (h->h_length == 4) {
            for (char** p = h->h_addr_list; p && *p; ++p) {
                uint32_t a;
                std::memcpy(&a, *p, 4);
                Results.Add(IPv4ToText(a));
            }
        }
    }
    return true;
}

void TNetSocketLookup::SetAside(const TInetWndControl& Control, bool ForConnect) {
    if (request_) {
        aside_ = TAside{true, reverse_, ForConnect, asked_, protocol_};
        Forget(Control);
    }
    ReleasePool();
}

// ---- The socket's look-ups ------------------------------------------------------------------

bool TCustomNetSocket::TriggerDNSLookupDone(uint16_t ErrCode) {
    const TFireWatch watch(*this);
    // A handler that aborted, restarted or freed the socket ends the connect's continuation.
    if (!FireEvent(OnDnsLookupDone, this, ErrCode)) return false;
    ConnectAfterLookup(ErrCode);
    return watch.Holds();
}

bool TCustomNetSocket::LookupByPool() const {
    return socketFamily_ != sfIPv4 || ComponentOptions.Has(wsoInetDnsLookup);
}

bool TCustomNetSocket::CancelLookup(bool Report) {
    if (!lookup_.Pending()) return true;
    ForgetLookup();
    if (!Report) return true;
    if (!TriggerDNSLookupDone(WSAEINTR)) return false;
    if (state_ == wsDnsLookup) return ChangeState(wsClosed);
    return true;
}

void TCustomNetSocket::ForgetLookup() {
    if (!lookup_.Pending()) return;
    // A connect that was looking up its address ends here.
    if (connectDnsPending_) NewWork();
    connectDnsPending_ = false;
    lookup_.Forget(*this);
}

void TCustomNetSocket::FailLookup(const std::function<void()>& Raise) {
    // The error path may raise or hand the error to OnError; the look-up ends as done either
    // way, unless the error's handler freed, aborted or restarted the socket.
    const TFireWatch watch(*this);
    std::exception_ptr raised;
    try {
        Raise();
    } catch (...) {
        raised = std::current_exception();
    }
    const bool held = !watch.Holds() || TriggerDNSLookupDone(WSAEINVAL);
    if (raised) std::rethrow_exception(raised);
    if (!held) return;
}

void TCustomNetSocket::ReportLookup(uint16_t ErrCode) {
    // The report ends the look-up's work here: nothing follows it, whatever its answer.
    if (!TriggerDNSLookupDone(ErrCode)) return;
}

void TCustomNetSocket::AbortDnsLookup() {
    if (!CancelLookup(!disposing_)) return;
}

void TCustomNetSocket::DnsLookup(const std::string& Host, int Protocol) {
    if (Host.empty()) {
        FailLookup([&] { RaiseSocketErrorMsg("DNS lookup: invalid host name."); });
        return;
    }
    // A look-up that Connect starts keeps its continuation.
    const bool forConnect = connectDnsPending_ && !lookup_.Pending();
    ForgetLookup();
    connectDnsPending_ = forConnect;
    lookupResult_.clear();
    lookupResults_.Clear();
    const std::string host = InetTrimBlanks(Host);
    in6_addr a6;
    uint32_t scope;
    if (socketFamily_ != sfIPv4 && ParseIPv6(host, a6, scope)) {
        hostAscii_ = Host;
        // The scope picks the interface of a link-local address: without it the connect fails.
        lookupResult_ = IPv6ToText(a6);
        if (scope != 0) lookupResult_ += "%" + std::to_string(scope);
        lookupResults_.Add(lookupResult_);
        return ReportLookup(0);
    }
    if (ComponentOptions.Has(wsoIgnoreIDNA)) {
        hostAscii_ = host;
    } else {
        bool bad = false;
        hostAscii_ = InetHostToAsciiEx(host, ComponentOptions.Has(wsoUseSTD3AsciiRules), bad);
        if (bad) {
            hostAscii_.clear();
            return ReportLookup(WSAEINVAL);
        }
    }
    if (socketFamily_ != sfIPv6 && IsDottedIPv4(hostAscii_) && InetTrimBlanks(hostAscii_) != "255.255.255.255") {
        lookupResult_ = IPv4ToText(Winsock::inet_addr(InetTrimBlanks(hostAscii_).c_str()));
        lookupResults_.Add(lookupResult_);
        return ReportLookup(0);
    }
    if (!WindowHandle()) {
        FailLookup([&] { RaiseSocketErrorMsg("DnsLookup: Window not assigned"); });
        return;
    }
    if (!lookup_.Start(*this, idLookupDone_, false, LookupByPool(), hostAscii_, socketFamily_, Host, Protocol)) {
        const int err = WinsockGetLastError();
        FailLookup([&] {
            RaiseSocketError(hostAscii_ + ": can't start DNS lookup - " + SocketErrorTextWithCode(err), err, "", "", "",
                             "", "", "");
        });
    }
}

void TCustomNetSocket::ReverseLookup(const std::string& Addr, int Protocol) {
    if (Addr.empty()) {
        FailLookup([&] { RaiseSocketErrorMsg("Reverse DNS Lookup: Invalid host name."); });
        return;
    }
    ForgetLookup();
    lookupResult_.clear();
    lookupResults_.Clear();
    if (!WindowHandle()) return RaiseSocketErrorMsg("Reverse DNS Lookup: Window not assigned");
    if (!lookup_.Start(*this, idReverseDone_, true, LookupByPool(), InetTrimBlanks(Addr), socketFamily_, Addr, Protocol))
        RaiseSocketErrorMsg(Addr + ": can't start reverse DNS lookup - " + SocketErrorTextWithCode(WinsockGetLastError()));
}

void TCustomNetSocket::ReverseLookupSync(const std::string& Addr, int Protocol) {
    if (Addr.empty() || Addr.size() > 256) {
        FailLookup([&] { RaiseSocketErrorMsg("Reverse DNS Lookup: Invalid host name."); });
        return;
    }
    ForgetLookup();
    lookupResult_.clear();
    lookupResults_.Clear();
    if (socketFamily_ == sfIPv4) {
        const unsigned long a = Winsock::inet_addr(InetTrimBlanks(Addr).c_str());
        hostent* h = Winsock::gethostbyaddr(reinterpret_cast<const char*>(&a), 4, AF_INET);
        if (!h) return ReportLookup(uint16_t(WinsockGetLastError()));
        lookupResult_ = InetWideToAnsi(InetHostToUnicode(h->h_name ? h->h_name : ""));
        lookupResults_.Add(lookupResult_);
        for (char** p = h->h_aliases; p && *p; ++p) lookupResults_.Add(*p);
        return ReportLookup(0);
    }
    const int rc = ResolveBlocking(InetTrimBlanks(Addr), true, socketFamily_, Protocol, lookupResults_);
    if (rc != 0) return ReportLookup(uint16_t(rc));
    if (lookupResults_.Count() > 0) lookupResult_ = lookupResults_[0];
    ReportLookup(0);
}

void TCustomNetSocket::HandleLookupDone(TMessage& Msg, bool Reverse) {
    uint16_t error = 0;
    if (!lookup_.TakeAnswer(Msg, Reverse, lookupResults_, error)) return;
    if (error == 0 && lookupResults_.Count() > 0) lookupResult_ = lookupResults_[0];
    ReportLookup(error);
}

void TCustomNetSocket::ResumeMovedLookup() {
    const TNetSocketLookup::TAside m = lookup_.TakeAside();
    if (!m.pending) return;
    // Asked again here: the answer comes to this thread's window (a connect goes on).
    connectDnsPending_ = m.forConnect;
    if (m.reverse)
        ReverseLookup(m.host, m.protocol);
    else
        DnsLookup(m.host, m.protocol);
}
