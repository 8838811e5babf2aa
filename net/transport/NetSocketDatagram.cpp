/*
 * Sets up and moves datagrams. ConnectDatagramOptions is the datagram step of Connect: it binds
 * the local end and sets multicast and broadcast options before ConnectStart selects events.
 * JoinMulticastGroup is the group step of a datagram Listen. Every receive call goes through
 * ReceiveFrom, which counts received bytes, and every send goes through SendToRaw, which counts
 * sent bytes and reports them by TriggerSendData. The Data wrappers and SendToRaw keep a Winsock
 * failure in lastError_.
 */
#include "net/transport/CustomNetSocket.h"

#include <algorithm>

#include "net/InetSocketErrors.h"
#include "net/InetUtils.h"
#include "net/InetWinsock.h"
#include "net/transport/NetSocketInternal.h"

using netsocket::IsAnyAddress;

// ---- Datagrams ------------------------------------------------------------------------------

bool TCustomNetSocket::ConnectDatagramOptions() {
    // A bind failure goes to OnError, whose handler may free the socket or set it to other
    // work: the options end then, and nothing of the socket is read after it.
    const TFireWatch watch(*this);
    const int af = peerSockAddr_.sin6_family;
    const BOOL on = TRUE;
    // A datagram socket is bound even when no local port or address was given: port 0 lets the
    // system choose, and BindLocal reads the chosen port back.
    BindLocal();
    // BindLocal returns nothing. Its bind failure shows here only as lastError_, which Connect
    // cleared, or as a watch no longer held after OnError's handler took the socket.
    if (!watch.Holds() || lastError_ != 0) return false;
    // The TTL is set only when it differs from 1, the usual system default for multicast.
    if (MultiCast && MultiCastIpTTL != 1) {
        const int ttl = MultiCastIpTTL;
        const int level = af == AF_INET6 ? IPPROTO_IPV6 : IPPROTO_IP;
        if (WinsockSetSockOpt(hSocket_, level, 10, reinterpret_cast<const char*>(&ttl), sizeof(ttl)) != 0) {
            RaiseLastSocketError("setsockopt(IP_MULTICAST_TTL)");
            return false;
        }
    }
    // Multicast leaves through the interface of the local address the socket was bound to.
    if (!IsAnyAddress(af == AF_INET6 ? localAddr6_ : localAddr_)) {
        int rc;
        if (af == AF_INET6) {
            const DWORD index = 0;
            rc = WinsockSetSockOpt(hSocket_, IPPROTO_IPV6, 9, reinterpret_cast<const char*>(&index), sizeof(index));
        } else {
            // For IPv4 the interface address is the one the socket was actually bound to, read
            // back with getsockname rather than taken from the text in localAddr_.
            TSockAddrIn6 local;
            int len = sizeof(local);
            rc = Winsock::getsockname(hSocket_, reinterpret_cast<sockaddr*>(&local), &len);
            if (rc == 0) {
                const in_addr ifaddr = reinterpret_cast<sockaddr_in*>(&local)->sin_addr;
                rc = WinsockSetSockOpt(hSocket_, IPPROTO_IP, 9, reinterpret_cast<const char*>(&ifaddr),
                                       sizeof(ifaddr));
            }
        }
        if (rc != 0) {
            RaiseLastSocketError("setsockopt(IP_MULTICAST_IF)");
            return false;
        }
    }
    const uint8_t* a6 = peerSockAddr_.sin6_addr.s6_addr;
    const bool broadcast = af == AF_INET
                               ? reinterpret_cast<sockaddr_in*>(&peerSockAddr_)->sin_addr.s_addr == INADDR_BROADCAST
                               : a6[0] == 0xFF;
    if (broadcast &&
        WinsockSetSockOpt(hSocket_, SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&on), sizeof(on)) != 0) {
        RaiseLastSocketError("setsockopt(SO_BROADCAST)");
        return false;
    }
    // There is no FD_CONNECT or FD_CLOSE: ConnectStart takes a datagram socket to wsConnected
    // without calling connect.
    eventMask_ = FD_READ | FD_WRITE;
    return true;
}

// The datagram listener joins MultiCastAddrStr on the interface of Addr.
bool TCustomNetSocket::JoinMulticastGroup() {
    if (peerSockAddr_.sin6_family == AF_INET6) {
        ipv6_mreq mreq{};
        uint32_t scope = 0;
        // The group is parsed, not resolved, and must begin with 0xFF: ff02::1 passes, while
        // fe80::1 or a host name ends here with WSAEINVAL.
        if (!ParseIPv6(InetTrimBlanks(MultiCastAddrStr), mreq.ipv6mr_multiaddr, scope) ||
            mreq.ipv6mr_multiaddr.s6_addr[0] != 0xFF) {
            lastError_ = WSAEINVAL;
            RaiseSocketError("setsockopt(IPV6_ADD_MEMBERSHIP) Invalid multicast address", WSAEINVAL, proto_, port_,
                             addr_, "setsockopt(IPV6_ADD_MEMBERSHIP)", "", "");
            return false;
        }
        // The join uses the scope of the listener's bound address as interface index; a scope of 0
        // leaves the choice to the system.
        mreq.ipv6mr_interface = peerSockAddr_.sin6_scope_id;
        if (WinsockSetSockOpt(hSocket_, IPPROTO_IPV6, 12, reinterpret_cast<const char*>(&mreq), sizeof(mreq)) != 0) {
            RaiseLastSocketError("setsockopt(IPV6_ADD_MEMBERSHIP)");
            return false;
        }
        return true;
    }
    ip_mreq mreq{};
    bool ok = false;
    mreq.imr_multiaddr.s_addr = ParseIPv4(InetTrimBlanks(MultiCastAddrStr), ok);
    mreq.imr_interface.s_addr = reinterpret_cast<sockaddr_in*>(&peerSockAddr_)->sin_addr.s_addr;
    if (!ok) {
        RaiseLastSocketError("setsockopt(IP_ADD_MEMBERSHIP)", WSAEINVAL);
        return false;
    }
    if (WinsockSetSockOpt(hSocket_, IPPROTO_IP, 12, reinterpret_cast<const char*>(&mreq), sizeof(mreq)) != 0) {
        RaiseLastSocketError("setsockopt(IP_ADD_MEMBERSHIP)");
        return false;
    }
    return true;
}

// Without a handle, recvfrom is skipped and the Winsock error is set to WSAENOTSOCK. Only a
// positive count reaches bytesReceived_ and the counter.
int TCustomNetSocket::ReceiveFrom(void* Buffer, int Size, int Flags, sockaddr* From, int& FromLen) {
    if (hSocket_ == INVALID_SOCKET) {
        WinsockSetLastError(WSAENOTSOCK);
        return -1;
    }
    const int n = Winsock::recvfrom(hSocket_, static_cast<char*>(Buffer), Size, Flags, From, &FromLen);
    if (n > 0) {
        bytesReceived_ += n;
        if (counter_) counter_->Received(InetTickCount());
    }
    return n;
}

int TCustomNetSocket::ReceiveFromData(void* Buffer, int Size, sockaddr_in& From, int& FromLen) {
    FromLen = sizeof(From);
    const int n = ReceiveFrom(Buffer, Size, 0, reinterpret_cast<sockaddr*>(&From), FromLen);
    if (n < 0) lastError_ = WinsockGetLastError();
    return n;
}

int TCustomNetSocket::ReceiveFrom6Data(void* Buffer, int Size, sockaddr_in6& From, int& FromLen) {
    FromLen = sizeof(From);
    const int n = ReceiveFrom(Buffer, Size, 0, reinterpret_cast<sockaddr*>(&From), FromLen);
    if (n < 0) lastError_ = WinsockGetLastError();
    return n;
}

int TCustomNetSocket::ReceiveFromBytes(std::vector<uint8_t>& Bytes, sockaddr_in& From, int& FromLen) {
    // An empty vector gets 2048 bytes of room. Afterwards it holds just the datagram: 300 bytes
    // into 2048 leave 300, and a failure (-1) leaves it empty, so the next call starts from 2048
    // again.
    if (Bytes.empty()) Bytes.resize(2048);
    const int n = ReceiveFromData(Bytes.data(), int(std::min<size_t>(Bytes.size(), 0x7FFFFFFF)), From, FromLen);
    Bytes.resize(size_t(std::max(n, 0)));
    return n;
}

int TCustomNetSocket::ReceiveFrom6Bytes(std::vector<uint8_t>& Bytes, sockaddr_in6& From, int& FromLen) {
    if (Bytes.empty()) Bytes.resize(2048);
    const int n = ReceiveFrom6Data(Bytes.data(), int(std::min<size_t>(Bytes.size(), 0x7FFFFFFF)), From, FromLen);
    Bytes.resize(size_t(std::max(n, 0)));
    return n;
}

int TCustomNetSocket::SendToAddr(const sockaddr_in& Dest, const void* Data, int Len) {
    return SendToRaw(reinterpret_cast<const sockaddr*>(&Dest), sizeof(Dest), Data, Len);
}

int TCustomNetSocket::SendBytesToAddr(const sockaddr_in& Dest, const std::vector<uint8_t>& Bytes, int Len) {
    // A negative Len sends the whole vector and a larger one is cut to its size: with 100 bytes,
    // Len -1 or 250 sends 100 and Len 40 sends 40.
    const int n = Len < 0 ? int(Bytes.size()) : std::min<int>(Len, int(Bytes.size()));
    return SendToAddr(Dest, Bytes.data(), n);
}

int TCustomNetSocket::SendBytesToAddr6(const sockaddr_in6& Dest, const std::vector<uint8_t>& Bytes, int Len) {
    const int n = Len < 0 ? int(Bytes.size()) : std::min<int>(Len, int(Bytes.size()));
    return SendToAddr6(Dest, Bytes.data(), n);
}

int TCustomNetSocket::SendToAddr6(const sockaddr_in6& Dest, const void* Data, int Len) {
    return SendToRaw(reinterpret_cast<const sockaddr*>(&Dest), sizeof(Dest), Data, Len);
}

// One datagram to an IPv4 or IPv6 address.
int TCustomNetSocket::SendToRaw(const sockaddr* Dest, int DestLen, const void* Data, int Len) {
    const int n = Winsock::sendto(hSocket_, static_cast<const char*>(Data), Len, 0, Dest, DestLen);
    if (n < 0) {
        lastError_ = WinsockGetLastError();
        return n;
    }
    bytesSent_ += n;
    if (counter_) counter_->Sent(InetTickCount());
    // Winsock posts FD_WRITE again only after a send failed with WSAEWOULDBLOCK. So a datagram
    // socket with an empty queue posts one to its own event id after each send, unless
    // TriggerSendData returned false.
    if (TriggerSendData(n) && sockKind_ == SOCK_DGRAM && sendQueueEmpty_)
        PostToId(idSocketEvent_, WPARAM(hSocket_), MAKELONG(FD_WRITE, 0));
    return n;
}
