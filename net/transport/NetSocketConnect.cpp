#include "net/transport/CustomNetSocket.h"

#include <mstcpip.h>

#include <algorithm>
#include <exception>
#include <utility>

#include "net/InetIdn.h"
#include "net/InetSocketErrors.h"
#include "net/InetUtils.h"
#include "net/InetWinsock.h"
#include "net/transport/NetSocketInternal.h"

using framework::TMessage;
using netsocket::IsAnyAddress;
using netsocket::TSendQueueLock;

namespace {

// OnError set aside while a connect goes on by itself (its failures end the attempt, they
// are not the owner's calls), put back after. A handler that set a new one meanwhile keeps it.
class TErrorHandlerAside {
public:
    explicit TErrorHandlerAside(TCustomNetSocket& S) : s_(S), watch_(S), saved_(std::exchange(S.OnError, nullptr)) {}
    TErrorHandlerAside(const TErrorHandlerAside&) = delete;
    TErrorHandlerAside& operator=(const TErrorHandlerAside&) = delete;
    ~TErrorHandlerAside() { PutBack(); }
    void PutBack() {
        if (!watch_.Alive()) return;
        if (!s_.OnError) s_.OnError = std::move(saved_);
        saved_ = nullptr;
    }

private:
    TCustomNetSocket& s_;
    const TInetWndControl::TFireWatch watch_;
    framework::TNotifyEvent saved_;
};

}  // namespace

// ---- Connecting -----------------------------------------------------------------------------

void TCustomNetSocket::ConnectAfterLookup(uint16_t ErrCode) {
    if (!connectDnsPending_) return;
    connectDnsPending_ = false;
    if (ErrCode != 0) {
        // The attempt is over: one report of it. It had no handle whose end would mark it.
        NewWork();
        if (ChangeState(wsClosed) && !TriggerSessionConnected(ErrCode)) return;
        return;
    }
    const TFireWatch watch(*this);
    TErrorHandlerAside aside(*this);
    try {
        SetPeerHost(lookupResult_);
        addrKnown_ = true;
        Connect();
    } catch (const std::exception& e) {
        if (!watch.Alive()) return;
        aside.PutBack();
        // Without a handle the abort that follows reports nothing: the owner, who asked for
        // a connection, hears that it failed, as after a failed look-up.
        const bool opened = hSocket_ != INVALID_SOCKET;
        // The abort that follows the exception is the socket's own; a handler's new connect
        // (a look-up again) is left alone.
        HandleBgException(e, "TCustomNetSocket.TriggerDNSLookupDone");
        if (watch.Alive() && !opened && hSocket_ == INVALID_SOCKET && !connectDnsPending_ && state_ != wsConnected) {
            // No handle ended: the attempt marks its own end.
            NewWork();
            if (state_ != wsClosed && !ChangeState(wsClosed)) return;
            if (!TriggerSessionConnected(uint16_t(lastError_ != 0 ? lastError_ : WSAEINVAL))) return;
        }
    }
}

void TCustomNetSocket::SetPeerHost(const std::string& Host) {
    const uint16_t port = peerSockAddr_.sin6_port;
    if (socketFamily_ == sfIPv4) {
        InitSockAddr(peerSockAddr_, sfIPv4);
        reinterpret_cast<sockaddr_in*>(&peerSockAddr_)->sin_addr.s_addr = WinsockResolveIPv4(Host);
    } else {
        WinsockResolveHost(Host, peerSockAddr_, socketFamily_, protoNumber_);
    }
    peerSockAddr_.sin6_port = port;
}

void TCustomNetSocket::ResolveConnectTarget() {
    if (!protoKnown_) {
        protoNumber_ = WinsockResolveProto(proto_);
        sockKind_ = protoNumber_ == IPPROTO_TCP ? SOCK_STREAM : protoNumber_ == IPPROTO_UDP ? SOCK_DGRAM : SOCK_RAW;
        protoKnown_ = true;
    }
    if (!portKnown_) {
        portNumber_ = WinsockResolvePort(port_, proto_);
        portKnown_ = true;
    }
    peerSockAddr_.sin6_port = Winsock::htons(portNumber_);
    if (!localPortKnown_) {
        localPortNumber_ = WinsockResolvePort(localPort_.empty() ? "0" : localPort_, proto_);
        localPortKnown_ = true;
    }
}

// Connecting in steps: check, resolve, open, the options of the socket kind, start. Each
// step returns false when it ended Connect (an error reported, a look-up started, or the
// socket freed by a handler).
void TCustomNetSocket::Connect() {
    lastError_ = 0;
    if ((hSocket_ != INVALID_SOCKET && state_ != wsClosed && state_ != wsDnsLookup) || connectDnsPending_ ||
        closePending_)
        return RaiseSocketErrorMsg("Connect: Socket already in use");
    if (!portGiven_) return RaiseSocketErrorMsg("Connect: No Port Specified");
    if (!addrGiven_) return RaiseSocketErrorMsg("Connect: No IP Address Specified");
    if (!protoGiven_) return RaiseSocketErrorMsg("Connect: No Protocol Specified");
    // The attempt begins before it has a handle: its look-up is its work too.
    NewWork();
    const TFireWatch watch(*this);
    if (!ConnectResolve() || !watch.Holds()) return;
    // The handle that opens is new work again: from here on the steps answer for it.
    if (!ConnectOpen()) return;
    // Each kind's options step watches its own handlers.
    const bool ok = sockKind_ == SOCK_DGRAM ? ConnectDatagramOptions() : ConnectStreamOptions();
    if (!ok) return;
    ConnectStart();
}

bool TCustomNetSocket::ConnectResolve() {
    try {
        ResolveConnectTarget();
    } catch (const ESocketException& e) {
        RaiseSocketErrorMsg(std::string("connect: ") + e.what());
        return false;
    }
    if (addrKnown_) return true;
    // A literal address needs nobody's answer: only names are looked up (a proxy layer
    // puts its proxy's literal here and must not meet its own Connect again).
    TSocketFamily literalKind;
    const bool literal = IsDottedIPv4(addr_) || IPLiteralKind(InetTrimBlanks(addr_), literalKind);
    if (ComponentOptions.Has(wsoAsyncDnsLookup) && !literal) {
        const TErrorHandlerAside aside(*this);
        // A handler may free, abort or restart the socket as it enters the look-up.
        if (ChangeState(wsDnsLookup)) {
            // Set first: a literal completes inside the call and must go on connecting.
            connectDnsPending_ = true;
            DnsLookupTcp(addr_);
        }
        return false;
    }
    try {
        std::string host;
        if (ComponentOptions.Has(wsoIgnoreIDNA)) {
            host = InetTrimBlanks(addr_);
        } else {
            bool bad = false;
            host = InetHostToAsciiEx(InetTrimBlanks(addr_), ComponentOptions.Has(wsoUseSTD3AsciiRules), bad);
            if (bad) {
                RaiseSocketErrorMsg("Connect: Invalid Host Name Specified");
                return false;
            }
        }
        hostAscii_ = host;
        SetPeerHost(host);
    } catch (const std::exception& e) {
        RaiseSocketErrorMsg(std::string("connect: ") + e.what());
        return false;
    }
    addrKnown_ = true;
    return true;
}

bool TCustomNetSocket::ConnectOpen() {
    const int af = peerSockAddr_.sin6_family;
    peerAddrText_ = af == AF_INET6 ? SockAddr6ToText(peerSockAddr_)
                                   : IPv4ToText(reinterpret_cast<sockaddr_in*>(&peerSockAddr_)->sin_addr.s_addr);
    {
        TSendQueueLock lock(sendQueue_);
        sendQueue_.RecycleAll();
        queuedBytes_ = 0;
    }
    hSocket_.reset(Winsock::socket(af, sockKind_, protoNumber_));
    if (hSocket_ == INVALID_SOCKET) {
        RaiseLastSocketError("Connect (socket)");
        return false;
    }
    OwnCloseAhead();
    if (const char* failed = ReadSystemBufSizes()) {
        // Still closed as far as Close knows: the handle would outlive the component.
        const int err = WinsockGetLastError();
        hSocket_.reset();
        RaiseLastSocketError(failed, err);
        return false;
    }
    const TFireWatch watch(*this);
    const bool held = ChangeState(wsOpened);
    if (!watch.Alive()) return false;
    // A handler that connected anew has that connection going (its handle or its look-up);
    // one that ended this one or only moved the state spoilt it.
    if (!held && (hSocket_ != INVALID_SOCKET || connectDnsPending_)) return false;
    if (state_ != wsOpened) {
        RaiseLastSocketError("Connect (Invalid operation in OnChangeState)", WSAEINVAL);
        return false;
    }
    return held;
}

bool TCustomNetSocket::ConnectStreamOptions() {
    // The linger and bind failures go to OnError, whose handler may free the socket or set
    // it to other work: the options end then.
    const TFireWatch watch(*this);
    const int af = peerSockAddr_.sin6_family;
    const BOOL on = TRUE;
    auto fail = [&](const char* What) {
        RaiseLastSocketError(What);
        return false;
    };
    if (WinsockSetSockOpt(hSocket_, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on), sizeof(on)) != 0)
        return fail("setsockopt(SO_REUSEADDR)");
    if (ComponentOptions.Has(wsoTcpNoDelay) &&
        WinsockSetSockOpt(hSocket_, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof(on)) != 0)
        return fail("setsockopt(IPPROTO_TCP, TCP_NODELAY)");
    ApplyLinger(false);
    if (!watch.Holds() || hSocket_ == INVALID_SOCKET) return false;
    if (KeepAliveOnOff == wsKeepAliveOnSystem) {
        if (WinsockSetSockOpt(hSocket_, SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<const char*>(&on), sizeof(on)) != 0)
            return fail("setsockopt(SO_KEEPALIVE)");
    } else if (KeepAliveOnOff == wsKeepAliveOnCustom) {
        tcp_keepalive ka{1, ULONG(KeepAliveTime), ULONG(KeepAliveInterval)};
        DWORD returned = 0;
        if (WinsockIoctl(hSocket_, SIO_KEEPALIVE_VALS, &ka, sizeof(ka), nullptr, 0, &returned, nullptr, nullptr) != 0)
            return fail("NetSocket_WSAIoctl(SIO_KEEPALIVE_VALS)");
    }
    if (localPortNumber_ != 0 || !IsAnyAddress(af == AF_INET6 ? localAddr6_ : localAddr_)) {
        BindLocal();
        if (!watch.Holds() || hSocket_ == INVALID_SOCKET) return false;
    }
    eventMask_ = FD_READ | FD_WRITE | FD_CONNECT | FD_CLOSE;
    return true;
}

void TCustomNetSocket::ConnectStart() {
    const TFireWatch watch(*this);
    if (ComponentOptions.Has(wsoNotifyAddressListChange)) eventMask_ |= FD_ADDRESS_LIST_CHANGE;
    if (ComponentOptions.Has(wsoNotifyRoutingInterfaceChange)) eventMask_ |= FD_ROUTING_INTERFACE_CHANGE;
    // Whatever an earlier handle left queued goes before the new one is selected.
    if (!PurgeSocketEvents()) return;
    SelectEvents(eventMask_);
    if (!watch.Holds()) return;
    if (ComponentOptions.Has(wsoNotifyAddressListChange)) SetAddressListNotification();
    if (ComponentOptions.Has(wsoNotifyRoutingInterfaceChange)) SetRoutingNotification();
    if (!watch.Holds()) return;

    if (sockKind_ == SOCK_DGRAM) {
        if (ChangeState(wsConnected) && !TransportConnected(0)) return;
        return;
    }
    if (Winsock::connect(hSocket_, reinterpret_cast<sockaddr*>(&peerSockAddr_), SockAddrLen(peerSockAddr_)) != 0) {
        const int err = WinsockGetLastError();
        if (err != WSAEWOULDBLOCK) {
            lastError_ = err;
            return RaiseLastSocketError("Connect", err);
        }
    }
    if (!ChangeState(wsConnecting)) return;
}
