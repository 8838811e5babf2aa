/*
 * Reports the socket's peer and local address and port as text or as a raw address, compares
 * timevals, and asks Winsock for address-list and routing-interface change notices. The text
 * getters return "error" when the socket is in the wrong state or the query fails; only the peer
 * ones also raise the last socket error. The raw readers raise nothing: they set lastError_ and
 * return -1. The notification setters first add their event to eventMask_ and reselect it, so the
 * notice arrives as a socket event.
 */
#include "net/transport/CustomNetSocket.h"

#include <mstcpip.h>

#include "net/InetSocketErrors.h"
#include "net/InetUtils.h"
#include "net/InetWinsock.h"
#include "net/transport/NetSocketInternal.h"

// ---- Addresses and notifications ------------------------------------------------------------

std::string TCustomNetSocket::GetPeerAddr() {
    if (state_ != wsConnected) return "error";
    TSockAddrIn6 a;
    int len = sizeof(a);
    if (Winsock::getpeername(hSocket_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        RaiseLastSocketError("GetPeerAddr");
        return "error";
    }
    // TSockAddrIn6 holds either family; for an AF_INET peer the same storage is read as a
    // sockaddr_in.
    return a.sin6_family == AF_INET6 ? SockAddr6ToText(a)
                                     : IPv4ToText(reinterpret_cast<sockaddr_in*>(&a)->sin_addr.s_addr);
}

std::string TCustomNetSocket::GetPeerPort() {
    if (state_ != wsConnected) return "error";
    TSockAddrIn6 a;
    int len = sizeof(a);
    if (Winsock::getpeername(hSocket_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        RaiseLastSocketError("GetPeerPort");
        return "error";
    }
    // The port sits at the same offset in sockaddr_in and sockaddr_in6, so this also works for an
    // IPv4 peer.
    return std::to_string(Winsock::ntohs(a.sin6_port));
}

// Len is in/out: the caller passes the buffer's size and gets the actual address length back.
int TCustomNetSocket::ReadPeerSockAddr(TSockAddrIn6& PeerSockAddr, int& Len) {
    if (state_ != wsConnected || hSocket_ == INVALID_SOCKET) {
        lastError_ = WSAENOTCONN;
        return -1;
    }
    if (Winsock::getpeername(hSocket_, reinterpret_cast<sockaddr*>(&PeerSockAddr), &Len) != 0) {
        lastError_ = WinsockGetLastError();
        return -1;
    }
    return 0;
}

int TCustomNetSocket::ReadLocalSockAddr(TSockAddrIn6& LocalSockAddr, int& Len) {
    if (hSocket_ == INVALID_SOCKET) {
        lastError_ = WSAENOTSOCK;
        return -1;
    }
    if (Winsock::getsockname(hSocket_, reinterpret_cast<sockaddr*>(&LocalSockAddr), &Len) != 0) {
        lastError_ = WinsockGetLastError();
        return -1;
    }
    return 0;
}

bool TCustomNetSocket::TimeValIsSet(const timeval& T) { return T.tv_sec != 0 || T.tv_usec != 0; }

void TCustomNetSocket::TimeValClear(timeval& T) { T.tv_sec = T.tv_usec = 0; }

// Seconds decide first, then microseconds: {1,500} against {1,900} gives -1. This assumes tv_usec
// stays below one million.
int TCustomNetSocket::TimeValCompare(const timeval& A, const timeval& B) {
    if (A.tv_sec != B.tv_sec) return A.tv_sec < B.tv_sec ? -1 : 1;
    if (A.tv_usec != B.tv_usec) return A.tv_usec < B.tv_usec ? -1 : 1;
    return 0;
}

std::string TCustomNetSocket::LocalAddrText() {
    if (state_ != wsBound && state_ != wsConnected && state_ != wsListening) return "error";
    TSockAddrIn6 a;
    int len = sizeof(a);
    // Unlike the peer getters, a failed getsockname raises nothing here.
    if (Winsock::getsockname(hSocket_, reinterpret_cast<sockaddr*>(&a), &len) != 0) return "error";
    return a.sin6_family == AF_INET6 ? SockAddr6ToText(a)
                                     : IPv4ToText(reinterpret_cast<sockaddr_in*>(&a)->sin_addr.s_addr);
}

std::string TCustomNetSocket::LocalPortText() {
    if (state_ != wsBound && state_ != wsConnected && state_ != wsListening) return "error";
    TSockAddrIn6 a;
    int len = sizeof(a);
    if (Winsock::getsockname(hSocket_, reinterpret_cast<sockaddr*>(&a), &len) != 0) return "error";
    return std::to_string(Winsock::ntohs(a.sin6_port));
}

void TCustomNetSocket::SetAddressListNotification() {
    if (!(eventMask_ & FD_ADDRESS_LIST_CHANGE)) {
        eventMask_ |= FD_ADDRESS_LIST_CHANGE;
        SelectEvents(eventMask_);
    }
    DWORD returned = 0;
    // On a non-blocking socket the ioctl answers WSAEWOULDBLOCK, which means the request is
    // pending, so only other errors are raised.
    if (WinsockIoctl(hSocket_, SIO_ADDRESS_LIST_CHANGE, nullptr, 0, nullptr, 0, &returned, nullptr, nullptr) != 0 &&
        WinsockGetLastError() != WSAEWOULDBLOCK)
        RaiseLastSocketError("SetAddressListChangeNotification");
}

void TCustomNetSocket::SetRoutingNotification() {
    if (!(eventMask_ & FD_ROUTING_INTERFACE_CHANGE)) {
        eventMask_ |= FD_ROUTING_INTERFACE_CHANGE;
        SelectEvents(eventMask_);
    }
    DWORD returned = 0;
    // The route asked about is the one to peerSockAddr_, with its length taken from that address's
    // family.
    if (WinsockIoctl(hSocket_, SIO_ROUTING_INTERFACE_CHANGE, &peerSockAddr_, DWORD(SockAddrLen(peerSockAddr_)), nullptr,
                     0, &returned, nullptr, nullptr) != 0 &&
        WinsockGetLastError() != WSAEWOULDBLOCK)
        RaiseLastSocketError("SetRoutingInterfaceChangeNotification");
}
