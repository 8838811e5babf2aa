/*
 * Setters for the socket's remote and local endpoint, address family, send flags and buffer sizes.
 * The endpoint and family setters refuse any change unless the socket is closed, trim blanks, and
 * clear the matching Known flag so the value is resolved again when next used. The buffer-size
 * setters instead work on a live socket: they apply the size to an open handle at once and keep it
 * for later handles.
 */
#include "net/transport/CustomNetSocket.h"

#include "net/InetSocketErrors.h"
#include "net/InetUtils.h"
#include "net/InetWinsock.h"
#include "net/transport/NetSocketInternal.h"

using netsocket::TSendQueueLock;

// ---- Properties -----------------------------------------------------------------------------

void TCustomNetSocket::SetAddr(const std::string& Value) {
    // Refused while open, since the address is resolved and used only when a connection starts.
    if (state_ != wsClosed) {
        RaiseSocketErrorMsg("Cannot change Addr if not closed");
        return;
    }
    const std::string v = InetTrimBlanks(Value);
    // Setting the same trimmed text again keeps addrKnown_ and the family, so a resolved address
    // is not thrown away.
    if (v == addr_ && addrGiven_ == !v.empty()) return;
    addr_ = v;
    addrGiven_ = !v.empty();
    addrKnown_ = false;
    TSocketFamily kind;
    if (IPLiteralKind(v, kind)) {
        if (kind == sfIPv4)
            socketFamily_ = sfIPv4;
        else
            socketFamily_ = HasIPv6Api() ? sfIPv6 : savedSocketFamily_;
    } else {
        socketFamily_ = savedSocketFamily_;
    }
}

// Port and protocol texts change only while closed; a new text is resolved again on use.
void TCustomNetSocket::SetServiceText(const char* What, const std::string& Value, std::string& Text,
                                      bool& Given, bool& Known) {
    // What names the property in the error text, so Port and Proto share one check.
    if (state_ != wsClosed) {
        RaiseSocketErrorMsg(std::string("Cannot change ") + What + " if not closed");
        return;
    }
    const std::string v = InetTrimBlanks(Value);
    // Same text and same Given flag means nothing to redo; otherwise Known is cleared so the text
    // is turned into a number again.
    if (v == Text && Given == !v.empty()) return;
    Text = v;
    Given = !v.empty();
    Known = false;
}

void TCustomNetSocket::SetPort(const std::string& Value) { SetServiceText("Port", Value, port_, portGiven_, portKnown_); }

void TCustomNetSocket::ReplaceEndpoint(const std::string& Addr, const std::string& Port) {
    // The setters refuse changes unless the state is wsClosed, so the state is shown as closed
    // only for these two calls and then put back, letting an open socket take a new endpoint.
    const TSocketState saved = state_;
    state_ = wsClosed;
    SetAddr(Addr);
    SetPort(Port);
    state_ = saved;
}

void TCustomNetSocket::SetProto(const std::string& Value) {
    SetServiceText("Proto", Value, proto_, protoGiven_, protoKnown_);
}

void TCustomNetSocket::SetLocalAddr(const std::string& Value) {
    if (state_ != wsClosed) return RaiseSocketErrorMsg("Cannot change LocalAddr if not closed");
    localAddr_ = InetTrimBlanks(Value);
    // An empty local address means binding to every IPv4 interface.
    if (localAddr_.empty()) localAddr_ = "0.0.0.0";
}

void TCustomNetSocket::SetLocalAddr6(const std::string& Value) {
    if (state_ != wsClosed) return RaiseSocketErrorMsg("Cannot change LocalAddr6 if not closed");
    localAddr6_ = InetTrimBlanks(Value);
    // An empty IPv6 local address likewise means every interface.
    if (localAddr6_.empty()) localAddr6_ = "::";
}

void TCustomNetSocket::SetLocalPort(const std::string& Value) {
    if (state_ != wsClosed) return RaiseSocketErrorMsg("Cannot change LocalPort if not closed");
    localPort_ = InetTrimBlanks(Value);
    localPortKnown_ = false;
}

void TCustomNetSocket::SetSocketFamily(TSocketFamily Value) {
    // Refused during a pending lookup as well, because the lookup's answer is read for the family
    // it was asked with.
    if (state_ != wsClosed || lookup_.Pending())
        return RaiseSocketErrorMsg("Cannot change SocketFamily when not closed or in DNS lookup");
    // Without the IPv6 API any other family falls back to IPv4. The saved copy is what SetAddr
    // returns to for host names.
    if (Value != sfIPv4 && !HasIPv6Api()) Value = sfIPv4;
    socketFamily_ = savedSocketFamily_ = Value;
    InitSockAddr(peerSockAddr_, socketFamily_);
    addrKnown_ = false;
}

void TCustomNetSocket::SetSendFlags(int Value) {
    // Only the two known flag values are taken; anything else raises and leaves the flags as they
    // were.
    if (Value != wsSendNormal && Value != wsSendUrgent) return RaiseSocketErrorMsg("Invalid SendFlags");
    sendFlags_ = TSocketSendFlags(Value);
}

uint8_t TCustomNetSocket::ReqVerLow() const { return WinsockReqVerLow(); }
void TCustomNetSocket::SetReqVerLow(uint8_t Value) { SetWinsockReqVerLow(Value); }
uint8_t TCustomNetSocket::ReqVerHigh() const { return WinsockReqVerHigh(); }
void TCustomNetSocket::SetReqVerHigh(uint8_t Value) { SetWinsockReqVerHigh(Value); }

void TCustomNetSocket::SetBufSize(int32_t Size) {
    // The send queue is also used while sending, so its size changes under the queue's lock. Zero
    // or a negative size gives the default 1460.
    TSendQueueLock lock(sendQueue_);
    sendQueue_.BufSize = Size <= 0 ? 1460 : Size;
}

int32_t TCustomNetSocket::GetBufSize() { return sendQueue_.BufSize; }

void TCustomNetSocket::SetSocketRcvBufSize(int Size) {
    // With no handle the size is only kept for the next socket. With a handle a failed setsockopt
    // raises and the kept value stays as it was.
    if (hSocket_ != INVALID_SOCKET &&
        WinsockSetSockOpt(hSocket_, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&Size), sizeof(Size)) != 0)
        return RaiseLastSocketError("setsockopt(SO_RCVBUF)");
    systemRecvBufSize_ = Size;
}

void TCustomNetSocket::SetSocketSndBufSize(int Size) {
    if (hSocket_ != INVALID_SOCKET &&
        WinsockSetSockOpt(hSocket_, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&Size), sizeof(Size)) != 0)
        return RaiseLastSocketError("setsockopt(SO_SNDBUF)");
    systemSendBufSize_ = Size;
}
