/*
 * Sets up the listening side and takes over handles from elsewhere. Listen resolves the protocol,
 * port and address, then opens and binds a socket. A stream socket then listens and selects
 * FD_ACCEPT, while a datagram or raw socket is announced connected at once and selects FD_READ and
 * FD_WRITE. BindLocal binds the local end chosen for an outgoing connect and reads back the port
 * it got. Accept hands out a new handle the listener does not keep. Dup closes the current handle,
 * adopts the given one, and ends in AdoptConnected.
 */
#include "net/transport/CustomNetSocket.h"

#include <mstcpip.h>

#include <algorithm>

#include "net/InetSocketErrors.h"
#include "net/InetUtils.h"
#include "net/InetWinsock.h"
#include "net/transport/NetSocketInternal.h"

using netsocket::IsAnyAddress;
using netsocket::TSendQueueLock;

// ---- Listening and accepting ----------------------------------------------------------------

void TCustomNetSocket::BindLocal() {
    // The local end takes the peer's family, so an IPv6 connect binds localAddr6_ and an IPv4 one
    // binds localAddr_. An empty or any address stays the zeroed any address.
    TSockAddrIn6 local;
    const bool v6 = peerSockAddr_.sin6_family == AF_INET6;
    const std::string& la = v6 ? localAddr6_ : localAddr_;
    try {
        InitSockAddr(local, v6 ? sfIPv6 : sfIPv4);
        if (!IsAnyAddress(la)) WinsockResolveHost(la, local, v6 ? sfIPv6 : sfIPv4, protoNumber_);
        // An empty localPort_ resolves as 0, which lets the system pick; localPortKnown_ keeps the
        // resolve from repeating.
        if (!localPortKnown_) {
            localPortNumber_ = WinsockResolvePort(localPort_.empty() ? "0" : localPort_, proto_);
            localPortKnown_ = true;
        }
    } catch (const std::exception& e) {
        return RaiseSocketErrorMsg(std::string("Bind socket failed - ") + e.what());
    }
    local.sin6_port = Winsock::htons(localPortNumber_);
    if (Winsock::bind(hSocket_, reinterpret_cast<sockaddr*>(&local), SockAddrLen(local)) != 0) {
        const int err = WinsockGetLastError();
        lastError_ = err;
        const std::string friendly = (err == WSAEADDRINUSE || err == WSAEACCES)
                                         ? "Another client is using address " + la + ":" + localPort_
                                         : "";
        return RaiseSocketError("Bind socket failed - " + SocketErrorTextWithCode(err), err, proto_, port_, addr_,
                                "Bind Socket", friendly, "");
    }
    // Reading the bound name back turns port 0 into the real one: if the system picks, say, 50123,
    // both localPortNumber_ and localPort_ then hold 50123.
    int len = sizeof(local);
    if (Winsock::getsockname(hSocket_, reinterpret_cast<sockaddr*>(&local), &len) != 0)
        return RaiseSocketErrorMsg("Winsock get socket name failed - " + SocketErrorTextWithCode(WinsockGetLastError()));
    localPortNumber_ = Winsock::ntohs(local.sin6_port);
    localPort_ = std::to_string(localPortNumber_);
}

void TCustomNetSocket::Listen() {
    if (!portGiven_) return RaiseLastSocketError("listen: port not assigned", WSAEINVAL);
    if (!protoGiven_) return RaiseLastSocketError("listen: protocol not assigned", WSAEINVAL);
    if (!addrGiven_) return RaiseLastSocketError("listen: address not assigned", WSAEINVAL);
    std::string proto = proto_;
    bool raw = false;
    // A raw_ prefix opens a raw socket of the named protocol: raw_icmp resolves icmp, and its port
    // is looked up as tcp.
    if (InetStartsText(proto_, "raw_")) {
        raw = true;
        proto = proto_.substr(4);
    }
    try {
        protoNumber_ = WinsockResolveProto(proto);
        sockKind_ = raw ? SOCK_RAW : InetAsciiLower(proto) == "udp" ? SOCK_DGRAM : SOCK_STREAM;
        portNumber_ = WinsockResolvePort(port_, raw ? "tcp" : proto);
        // An any address keeps the zeroed address of socketFamily_, except that "::" forces IPv6
        // whatever the family.
        InitSockAddr(peerSockAddr_, socketFamily_);
        if (!IsAnyAddress(addr_)) WinsockResolveHost(addr_, peerSockAddr_, socketFamily_, protoNumber_);
        else if (addr_ == "::") InitSockAddr(peerSockAddr_, sfIPv6);
        peerSockAddr_.sin6_port = Winsock::htons(portNumber_);
    } catch (const std::exception& e) {
        return RaiseSocketErrorMsg(std::string("listen: ") + e.what());
    }
    {
        // Anything queued for an earlier handle is dropped under the queue's lock before the new
        // handle exists.
        TSendQueueLock lock(sendQueue_);
        sendQueue_.RecycleAll();
        queuedBytes_ = 0;
    }
    hSocket_.reset(Winsock::socket(peerSockAddr_.sin6_family, sockKind_, protoNumber_));
    if (hSocket_ == INVALID_SOCKET) return RaiseLastSocketError("socket");
    OwnCloseAhead();
    const BOOL on = TRUE;
    // These option calls go unchecked; the bind below decides whether the address is usable.
    if (sockKind_ == SOCK_DGRAM && ReuseAddr)
        WinsockSetSockOpt(hSocket_, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on), sizeof(on));
    if (ExclusiveAddr)
        WinsockSetSockOpt(hSocket_, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof(on));
    if (Winsock::bind(hSocket_, reinterpret_cast<sockaddr*>(&peerSockAddr_), SockAddrLen(peerSockAddr_)) != 0) {
        const int err = WinsockGetLastError();
        // The handle is closed before the error is raised, so a failed bind leaves no open socket
        // behind.
        hSocket_.reset();
        const std::string friendly = (err == WSAEADDRINUSE || err == WSAEACCES)
                                         ? "Another server is already listening on " + addr_ + ":" + port_
                                         : "";
        return RaiseLastSocketError("listen: Bind", err, friendly);
    }
    // ChangeState may run a handler; false means the socket was freed or taken to other work, and
    // Listen touches nothing more.
    if (!ChangeState(wsBound)) return;
    if (sockKind_ == SOCK_STREAM) {
        if (Winsock::listen(hSocket_, ListenBacklog) != 0) return RaiseLastSocketError("Listen");
        if (!ChangeState(wsListening)) return;
    } else {
        // A datagram or raw listener has no accept step. It joins its group and, for raw, starts
        // the receive-all ioctl, then passes through wsListening to wsConnected and is announced
        // by TransportConnected.
        if (sockKind_ == SOCK_DGRAM && MultiCast && !JoinMulticastGroup()) return;
        if (raw && ComponentOptions.Has(wsoSIO_RCVALL)) {
            DWORD in = 1, returned = 0;
            if (WinsockIoctl(hSocket_, SIO_RCVALL, &in, sizeof(in), nullptr, 0, &returned, nullptr, nullptr) != 0)
                return RaiseLastSocketError("WSAIoctl(SIO_RCVALL)");
        }
        if (!ChangeState(wsListening)) return;
        if (!ChangeState(wsConnected)) return;
        if (!TransportConnected(0)) return;
    }
    ReadSystemBufSizes();
    eventMask_ = sockKind_ == SOCK_STREAM ? (FD_ACCEPT | FD_CLOSE) : (FD_READ | FD_WRITE);
    if (ComponentOptions.Has(wsoNotifyAddressListChange)) eventMask_ |= FD_ADDRESS_LIST_CHANGE;
    if (ComponentOptions.Has(wsoNotifyRoutingInterfaceChange)) eventMask_ |= FD_ROUTING_INTERFACE_CHANGE;
    // Events still queued from an earlier handle are purged before this one is selected, so none
    // of them is taken as its own.
    if (!PurgeSocketEvents()) return;
    if (Winsock::WSAAsyncSelect(hSocket_, WindowHandle(), idSocketEvent_, eventMask_) != 0)
        return RaiseLastSocketError("WSAASyncSelect");
    if (ComponentOptions.Has(wsoNotifyAddressListChange)) SetAddressListNotification();
    if (ComponentOptions.Has(wsoNotifyRoutingInterfaceChange)) SetRoutingNotification();
}

SOCKET TCustomNetSocket::Accept() {
    // Only a listening socket accepts. Both the Winsock error and lastError_ become WSAEINVAL, so
    // a caller that goes on after the report still sees the cause.
    if (state_ != wsListening) {
        WinsockSetLastError(WSAEINVAL);
        lastError_ = WSAEINVAL;
        RaiseSocketErrorMsg("not a listening socket");
        return INVALID_SOCKET;
    }
    TSockAddrIn6 from;
    int len = sizeof(from);
    // The peer address is discarded, and the returned handle is the caller's: nothing here stores
    // it.
    const SOCKET s = Winsock::accept(hSocket_, reinterpret_cast<sockaddr*>(&from), &len);
    if (s == INVALID_SOCKET) {
        RaiseLastSocketError("Accept");
        return INVALID_SOCKET;
    }
    lastError_ = 0;
    return s;
}

bool TCustomNetSocket::Dup(SOCKET NewHandle) {
    // 0 and INVALID_SOCKET are refused before the current connection is touched.
    if (NewHandle == 0 || NewHandle == INVALID_SOCKET) {
        RaiseLastSocketError("Dup", WSAEINVAL);
        return false;
    }
    if (state_ != wsClosed && hSocket_ != INVALID_SOCKET) {
        WinsockSetLastError(0);
        // Event delivery for the old handle is switched off before it closes; PurgeSocketEvents
        // later clears what it already queued.
        Winsock::WSAAsyncSelect(hSocket_, WindowHandle(), 0, 0);
        if (const int err = hSocket_.Close()) {
            RaiseLastSocketError("Dup (closesocket)", err);
            return false;
        }
        if (!ChangeState(wsClosed)) {
            // Freed, or set to other work by the handler: the handle is nobody's.
            Winsock::closesocket(NewHandle);
            return false;
        }
    }
    hSocket_.reset(NewHandle);
    // From here on the handle taken is the work: a handler that ended it, connected again
    // or freed the socket leaves nothing to go on with.
    const TFireWatch taken(*this);
    OwnCloseAhead();
    ReadSystemBufSizes();
    const BOOL on = TRUE;
    if (ComponentOptions.Has(wsoTcpNoDelay))
        WinsockSetSockOpt(hSocket_, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof(on));
    // ApplyLinger may reach OnError, whose handler can end or replace the connection, so the watch
    // is checked before more options.
    ApplyLinger(false);
    if (!taken.Holds()) return false;
    if (KeepAliveOnOff == wsKeepAliveOnSystem)
        WinsockSetSockOpt(hSocket_, SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<const char*>(&on), sizeof(on));
    eventMask_ = FD_READ | FD_WRITE | FD_CLOSE;
    if (!PurgeSocketEvents()) return false;
    // A handle the system refuses to report on (already closed, not a socket) is no
    // connection: it ends before the error is reported, and nothing is announced.
    if (Winsock::WSAAsyncSelect(hSocket_, WindowHandle(), idSocketEvent_, eventMask_) != 0) {
        const int err = WinsockGetLastError();
        hSocket_.reset();
        RaiseLastSocketError("WSAAsyncSelect", err);
        return false;
    }
    AdoptConnected();
    return taken.Holds();
}

void TCustomNetSocket::AdoptConnected() {
    if (counter_) counter_->SetConnected();
    // The byte counters restart with each adopted handle. Nothing follows the state change either
    // way.
    bytesReceived_ = bytesSent_ = 0;
    if (!ChangeState(wsConnected)) return;
}
