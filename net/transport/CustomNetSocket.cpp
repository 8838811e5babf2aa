#include "net/transport/CustomNetSocket.h"

#include <mstcpip.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <vector>

#include "net/InetSocketErrors.h"
#include "net/InetUtils.h"
#include "net/InetWinsock.h"
#include "net/transport/NetSocketInternal.h"

using framework::TMessage;

namespace {

// Longest run of one receive loop before the thread goes back to its other messages.
constexpr uint32_t kReceiveSliceMs = 20;

}  // namespace

using netsocket::TSendQueueLock;

// ---- Counter --------------------------------------------------------------------------------

void TNetSocketCounter::SetConnected() {
    sendTick_ = recvTick_ = 0;
    startTick_ = InetTickCount();
    startDate_ = InetNow();
}

uint32_t TNetSocketCounter::LatestActivityTick() const { return LatestActivityTick(InetTickCount()); }

uint32_t TNetSocketCounter::LatestActivityTick(uint32_t Now) const {
    // The tick counter wraps every 49.7 days: the latest tick is the one least far behind
    // Now, not the largest value. A tick of 0 means "none yet".
    uint32_t best = startTick_;
    for (uint32_t t : {sendTick_, recvTick_}) {
        if (t == 0) continue;
        if (best == 0 || InetTickDiff(t, Now) < InetTickDiff(best, Now)) best = t;
    }
    return best;
}

// ---- Construction ---------------------------------------------------------------------------

TCustomNetSocket::TCustomNetSocket(framework::TComponent* Owner) : TInetWndControl(Owner) {
    AllocateSocketWindow();
    sendQueue_.BufSize = 1460;
    ActivityCounterClass = [] { return std::make_unique<TNetSocketCounter>(); };
    CreateCounter();
    SetDefaults();
    IncrementInUse();
    inUseCounted_ = true;
}

TCustomNetSocket::~TCustomNetSocket() { DisposeSocket(); }

void TCustomNetSocket::DisposeSocket() {
    if (disposing_) return;
    disposing_ = true;
    MarkDestroying();
    ForgetLookup();
    lookup_.ReleasePool();
    StopFlushTimer();
    if (state_ != wsInvalidState) {
        try {
            if (hSocket_ != INVALID_SOCKET || state_ != wsClosed) ShutdownAndClose(true, 0);
        } catch (...) {
        }
    }
    // A handle taken while closed (Dup freed from a handler before it adopted it) is ours too.
    hSocket_.reset();
    flushTimer_.reset();
    if (inUseCounted_) {
        inUseCounted_ = false;
        DecrementInUse();
    }
    BeginDestroy();
}

void TCustomNetSocket::TakeMessageIds() {
    TInetWndControl::TakeMessageIds();
    idSocketEvent_ = HandlerRef()->ClaimMessageId(this);
    idLookupDone_ = HandlerRef()->ClaimMessageId(this);
    idReverseDone_ = HandlerRef()->ClaimMessageId(this);
    idCloseLater_ = HandlerRef()->ClaimMessageId(this);
    idTestException_ = HandlerRef()->ClaimMessageId(this);
    idDataRetrigger_ = HandlerRef()->ClaimMessageId(this);
    idSendFailed_ = HandlerRef()->ClaimMessageId(this);
}

void TCustomNetSocket::ReturnMessageIds() {
    HandlerRef()->FreeMessageId(idSendFailed_);
    HandlerRef()->FreeMessageId(idDataRetrigger_);
    HandlerRef()->FreeMessageId(idTestException_);
    HandlerRef()->FreeMessageId(idCloseLater_);
    HandlerRef()->FreeMessageId(idReverseDone_);
    HandlerRef()->FreeMessageId(idLookupDone_);
    HandlerRef()->FreeMessageId(idSocketEvent_);
    TInetWndControl::ReturnMessageIds();
}

void TCustomNetSocket::CreateCounter() {
    counter_.reset();
    counter_ = ActivityCounterClass ? ActivityCounterClass() : std::make_unique<TNetSocketCounter>();
}

void TCustomNetSocket::SetDefaults() {
    InitSockAddr(peerSockAddr_, socketFamily_);
    protoGiven_ = true;
    protoKnown_ = portGiven_ = portKnown_ = addrGiven_ = addrKnown_ = localPortKnown_ = false;
    protoNumber_ = IPPROTO_TCP;
    proto_ = "tcp";
    sockKind_ = SOCK_STREAM;
    localPort_ = "0";
    localAddr6_ = "::";
    localAddr_ = "0.0.0.0";
    LingerOnOff = wsLingerOn;
    LingerTimeout = 0;
    hSocket_.reset();
    eventMask_ = 0;
    state_ = wsClosed;
    sendQueueEmpty_ = true;
    eventsPaused_ = closedFired_ = connectDnsPending_ = false;
    closePending_ = false;
    closeReportPosted_ = false;
    sendFailure_ = 0;
    FlushTimeout = 60;
    peerAddrText_.clear();
    hostAscii_.clear();
}

// ---- Errors ---------------------------------------------------------------------------------

void TCustomNetSocket::RaiseLastSocketError(const std::string& Msg, int ErrCode, const std::string& UserText) {
    const int code = ErrCode == 0 ? WinsockGetLastError() : ErrCode;
    const std::string text = SocketErrorText(code);
    const std::string message = SocketErrs == wsErrFriendly
                                    ? text + " in " + Msg
                                    : text + " (#" + std::to_string(code) + " in " + Msg + ")";
    if ((code == WSAECONNRESET || code == WSAENOTCONN) && hSocket_ != INVALID_SOCKET) {
        hSocket_.reset();
        const TFireWatch watch(*this);
        if (!closedFired_) owedCloses_.push_back({uint16_t(code), WorkSerial()});
        // A handler the purge runs may close the socket or connect it again: the connection
        // that ended here is reported closed all the same, after that handler.
        if (!PurgeSocketEvents() && !watch.Alive()) return;
        if (!ReportOwedCloses(watch)) return;
        if (!ChangeState(wsClosed)) return;
    }
    lastError_ = code;
    RaiseSocketError(message, code, proto_, port_, addr_, Msg, UserText, text);
}

void TCustomNetSocket::RaiseSocketError(const std::string& Msg, int ErrCode, const std::string& ProtocolText,
                                        const std::string& PortText, const std::string& AddressText,
                                        const std::string& OperationName, const std::string& UserText,
                                        const std::string& ErrorText) {
    if (OnError) {
        if (!TriggerError()) return;
    } else {
        ESocketException e(SocketErrs == wsErrFriendly && !UserText.empty() ? UserText : Msg, ProtocolText, PortText,
                           AddressText, OperationName, UserText, ErrorText, ErrCode);
        if (!onException) throw e;
        if (!TriggerException(e)) return;
    }
}

void TCustomNetSocket::RaiseSocketErrorMsg(const std::string& Msg) { RaiseSocketError(Msg, 0, "", "", "", "", "", ""); }

bool TCustomNetSocket::TriggerError() { return FireEvent(OnError, this); }

bool TCustomNetSocket::TriggerException(ESocketException& E) { return FireEvent(onException, this, E); }

void TCustomNetSocket::AbortAfterException(const std::exception& E) {
    try {
        Abort();
    } catch (...) {
    }
    TInetWndControl::AbortAfterException(E);
}

// ---- Events ---------------------------------------------------------------------------------

bool TCustomNetSocket::ChangeState(TSocketState NewState) {
    const TSocketState old = state_;
    state_ = NewState;
    return old == NewState || TriggerChangeState(old, NewState);
}

bool TCustomNetSocket::TriggerChangeState(TSocketState OldState, TSocketState NewState) {
    // Not from the destructor: what the handler captured may already be gone.
    return disposing_ || FireEvent(OnChangeState, this, OldState, NewState);
}

bool TCustomNetSocket::TriggerSendData(int Count) { return FireEvent(OnSendData, this, Count); }

bool TCustomNetSocket::TriggerDataAvailable(uint16_t ErrCode) {
    return OnDataAvailable && FireEvent(OnDataAvailable, this, ErrCode);
}

bool TCustomNetSocket::TriggerSessionAvailable(uint16_t ErrCode) { return FireEvent(OnSessionAvailable, this, ErrCode); }

bool TCustomNetSocket::TransportConnected(uint16_t ErrCode) {
    if (sockKind_ == SOCK_STREAM && ErrCode == 0 && counter_) counter_->SetConnected();
    return TriggerSessionConnected(ErrCode);
}

bool TCustomNetSocket::TriggerSessionConnected(uint16_t ErrCode) {
    bytesReceived_ = 0;
    bytesSent_ = 0;
    return FireEvent(OnSessionConnected, this, ErrCode);
}

bool TCustomNetSocket::TriggerSessionClosed(uint16_t ErrCode) { return FireEvent(OnSessionClosed, this, ErrCode); }

bool TCustomNetSocket::TriggerDataSent(uint16_t ErrCode) { return FireEvent(OnDataSent, this, ErrCode); }

// ---- The handle: its events and options -----------------------------------------------------

void TCustomNetSocket::SelectEvents(long Mask) {
    if (Winsock::WSAAsyncSelect(hSocket_, WindowHandle(), idSocketEvent_, Mask) != 0) RaiseLastSocketError("WSAAsyncSelect");
}

bool TCustomNetSocket::PurgeSocketEvents() { return PurgeQueuedEvents(idSocketEvent_); }

bool TCustomNetSocket::PurgeQueuedEvents(UINT Id) {
    // PeekMessage first runs every message another thread sent to this thread, whatever the
    // filter: any handler may run here, free this socket or change its handle. None may run
    // inside the destructor: there the ids go with the window, and their messages with them.
    HWND wnd = WindowHandle();
    if (!wnd || !Id || disposing_) return true;
    // What the socket posted itself for the id goes too.
    HandlerRef()->DropPosted(Id);
    const TFireWatch watch(*this);
    MSG m;
    while (PeekMessageA(&m, wnd, Id, Id, PM_REMOVE | PM_NOYIELD | PM_QS_POSTMESSAGE)) {
        if (!watch.Alive()) return false;
        if (!watch.Holds()) {
            // A handler the peek ran set the socket to new work (it connected again): what
            // is queued now, the message just taken too, is that work's and stays, in order.
            KeepQueued(Id, m);
            return false;
        }
    }
    return watch.Holds();
}

void TCustomNetSocket::KeepQueued(UINT Id, const MSG& Taken) {
    std::vector<MSG> kept{Taken};
    const TFireWatch watch(*this);
    MSG m;
    while (PeekMessageA(&m, WindowHandle(), Id, Id, PM_REMOVE | PM_NOYIELD | PM_QS_POSTMESSAGE)) {
        if (!watch.Alive()) return;
        kept.push_back(m);
    }
    for (const MSG& k : kept) PostToId(Id, k.wParam, k.lParam);
}

const char* TCustomNetSocket::ReadSystemBufSizes() {
    int size = 0, len = sizeof(size);
    if (WinsockGetSockOpt(hSocket_, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<char*>(&size), &len) != 0)
        return "getsockopt(SO_SNDBUF)";
    systemSendBufSize_ = size;
    len = sizeof(size);
    if (WinsockGetSockOpt(hSocket_, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<char*>(&size), &len) != 0)
        return "getsockopt(SO_RCVBUF)";
    systemRecvBufSize_ = size;
    return nullptr;
}

void TCustomNetSocket::ApplyLinger(bool ForAbort) {
    // {on, 0} resets the connection and drops what the system still holds, so only Abort
    // uses it; a plain close keeps the system's graceful default.
    linger l{};
    if (ForAbort) {
        l.l_onoff = 1;
        l.l_linger = 0;
    } else if (LingerOnOff == wsLingerNoSet || (LingerOnOff == wsLingerOn && LingerTimeout <= 0)) {
        return;
    } else {
        l.l_onoff = LingerOnOff == wsLingerOn ? 1 : 0;
        l.l_linger = u_short(std::clamp(LingerTimeout, 0, 65535));
    }
    if (WinsockSetSockOpt(hSocket_, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l), sizeof(l)) != 0 &&
        !ForAbort)
        RaiseLastSocketError("setsockopt(SO_LINGER)");
}

// ---- Socket events --------------------------------------------------------------------------

void TCustomNetSocket::HandleAsyncSelect(TMessage& Msg) {
    if (SOCKET(Msg.WParam) != hSocket_ || hSocket_ == INVALID_SOCKET || eventsPaused_) return;
    const uint16_t bits = LOWORD(Msg.LParam);
    const uint16_t error = HIWORD(Msg.LParam);
    // A handler may free the socket, close it, or start a new connection: stop then.
    const TFireWatch watch(*this);
    static const uint16_t order[] = {FD_CONNECT, FD_READ, FD_WRITE, FD_ACCEPT, FD_CLOSE, FD_ROUTING_INTERFACE_CHANGE,
                                     FD_ADDRESS_LIST_CHANGE};
    for (uint16_t bit : order) {
        if (!(bits & bit)) continue;
        if (stepDepth_ > 0 && (bit == FD_READ || bit == FD_CLOSE)) {
            HoldNotice(bit, error);
            continue;
        }
        currentFdEvent_ = bit;
        // What the peer sends or does while the owner hears of the connection, of its data
        // or of its close is reported after the handler (see RunStep).
        bool held = true;
        switch (bit) {
            case FD_CONNECT: held = RunStep([&] { HandleFdConnect(Msg, error); }); break;
            case FD_READ: held = RunStep([&] { HandleFdRead(Msg, error); }); break;
            case FD_WRITE: HandleFdWrite(Msg, error); break;
            case FD_ACCEPT: HandleFdAccept(Msg, error); break;
            case FD_CLOSE: held = RunStep([&] { HandleFdClose(Msg, error); }); break;
            case FD_ROUTING_INTERFACE_CHANGE: HandleFdRoutingChange(Msg, error); break;
            default: HandleFdAddressListChange(Msg, error); break;
        }
        if (!watch.Alive()) return;
        currentFdEvent_ = 0;
        if (!held || !watch.Holds()) return;
    }
    currentFdEvent_ = 0;
}

void TCustomNetSocket::HandleFdConnect(TMessage& Msg, uint16_t Error) {
    if (state_ == wsConnected) return;
    if (!ChangeState(wsConnected)) return;
    // A handler that retried has a new connection of its own: only the failed one closes.
    if (!TransportConnected(Error)) return;
    if (Error != 0 && state_ != wsClosed) Close();
}

void TCustomNetSocket::HandleFdRead(TMessage& Msg, uint16_t Error) {
    if (state_ != wsConnected) {
        if (!ChangeState(wsConnected)) return;
        if (!TransportConnected(Error)) return;
    }
    if (!ASyncReceive(Error, ComponentOptions.Has(wsoNoReceiveLoop))) return;
}

void TCustomNetSocket::PostReadNotice() {
    if (hSocket_ != INVALID_SOCKET) PostToId(idSocketEvent_, WPARAM(hSocket_), MAKELONG(FD_READ, 0));
}

void TCustomNetSocket::HoldNotice(uint16_t Bit, uint16_t Error) {
    // Notices of a connection that has ended meanwhile are that connection's.
    if (heldBits_ != 0 && heldWork_ != WorkSerial()) heldBits_ = 0;
    heldWork_ = WorkSerial();
    heldBits_ |= Bit;
    if (Bit == FD_READ) heldReadError_ = Error;
    if (Bit == FD_CLOSE) heldCloseError_ = Error;
}

void TCustomNetSocket::TakeUpHeld() {
    // Taking one up runs a step that ends here again: the loop below takes what that held.
    if (takingUp_) return;
    const TFireWatch watch(*this);
    const TScopedSet<bool> taking(watch, takingUp_, true);
    while (heldBits_ != 0 && watch.Alive()) {
        if (heldWork_ != WorkSerial()) {
            heldBits_ = 0;
            return;
        }
        const uint16_t bits = std::exchange(heldBits_, 0);
        const uint64_t work = WorkSerial();
        // In the order the system reports them: what came, then the close.
        if (bits & kLayerNotice) TakeUpHeldNotice();
        if ((bits & FD_READ) && watch.Alive() && WorkSerial() == work) {
            TMessage m{idSocketEvent_, WPARAM(hSocket_), LPARAM(MAKELONG(FD_READ, heldReadError_))};
            HandleAsyncSelect(m);
        }
        if ((bits & FD_CLOSE) && watch.Alive() && WorkSerial() == work) {
            TMessage m{idSocketEvent_, WPARAM(hSocket_), LPARAM(MAKELONG(FD_CLOSE, heldCloseError_))};
            HandleAsyncSelect(m);
        }
    }
}

void TCustomNetSocket::HandleFdWrite(TMessage& Msg, uint16_t Error) {
    if (!Fired([&] { TryToSend(); })) return;
    if (sendQueueEmpty_) {
        if (closePending_) {
            FinishDrainIfDone();
            return;
        }
        if (!TriggerDataSent(Error)) return;
    }
}

void TCustomNetSocket::HandleFdAccept(TMessage& Msg, uint16_t Error) {
    if (!TriggerSessionAvailable(Error)) return;
}

void TCustomNetSocket::HandleFdClose(TMessage& Msg, uint16_t Error) {
    if (state_ == wsConnecting || hSocket_ == INVALID_SOCKET) return;
    if (state_ != wsListening) {
        // Everything that arrived before the close is announced first, however long it takes:
        // what is left unread now would be dropped by the close.
        if (!ASyncReceive(0, false, true)) return;
    }
    if (Error == 0) Error = uint16_t(sendFailure_);
    if (Error == 0) {
        // Some stacks report a reset as a plain close: the socket itself still tells.
        char b;
        if (WinsockRecv(hSocket_, &b, 1, MSG_PEEK) < 0) {
            const int e = WinsockGetLastError();
            if (e == WSAECONNRESET || e == WSAECONNABORTED) Error = uint16_t(e);
        }
    }
    // The peer is gone: what is still queued cannot be delivered.
    closePending_ = false;
    StopFlushTimer();
    ShutdownAndClose(true, Error);
}

void TCustomNetSocket::HandleFdRoutingChange(TMessage& Msg, uint16_t Error) {
    if (!FireEvent(OnRoutingInterfaceChanged, this, Error)) return;
}

void TCustomNetSocket::HandleFdAddressListChange(TMessage& Msg, uint16_t Error) {
    if (!FireEvent(OnAddressListChanged, this, Error)) return;
}

// ---- Receiving ------------------------------------------------------------------------------

bool TCustomNetSocket::ASyncReceive(uint16_t ErrCode, bool NoReceiveLoop, bool BeforeClose) {
    return RunStep([&] { ReceivePass(ErrCode, NoReceiveLoop, BeforeClose); });
}

void TCustomNetSocket::ReceivePass(uint16_t ErrCode, bool NoReceiveLoop, bool BeforeClose) {
    const TFireWatch watch(*this);
    const uint32_t start = InetTickCount();
    const TScopedSet<bool> closePass(watch, inClosePass_, BeforeClose);
    try {
        for (;;) {
            lastError_ = 0;
            lastReceiveFilled_ = false;
            const int64_t before = ConsumedMark();
            bool heard = false;
            if (!Fired([&] { heard = TriggerDataAvailable(ErrCode); })) return;
            if (!heard) {
                char drop[1024];
                const int n = Receive(drop, sizeof(drop), 0);
                if (n < 0) {
                    if (WinsockGetLastError() == WSAEWOULDBLOCK) lastError_ = 0;
                    break;
                }
            }
            if (NoReceiveLoop) break;
            if (lastError_ != 0) {
                if (lastError_ == -1) lastError_ = 0;
                break;
            }
            // A handler that read nothing would be called for ever.
            if (ConsumedMark() == before) break;
            // A peer that sends faster than we read would keep the thread here for ever: after
            // a slice the loop gives way, and the read that re-enabled FD_READ brings the rest.
            if (!BeforeClose && InetTickCount() - start >= kReceiveSliceMs) break;
            // A read that filled its buffer leaves more behind: no need to ask.
            if (lastReceiveFilled_) continue;
            // After a short read, bytes that came meanwhile are taken in this pass: asking
            // costs one call, a new event a posted message and a trip through the queue.
            // After FD_CLOSE no event follows at all.
            u_long pending = 0;
            if (Winsock::ioctlsocket(hSocket_, FIONREAD, &pending) != 0) {
                lastError_ = WinsockGetLastError();
                break;
            }
            if (pending == 0) break;
        }
    } catch (const std::exception& e) {
        if (watch.Alive()) HandleBgException(e, "TCustomNetSocket.ASyncReceive");
    }
}

int TCustomNetSocket::Receive(void* Buffer, int Size, int Flags) {
    if (hSocket_ == INVALID_SOCKET) {
        WinsockSetLastError(WSAENOTSOCK);
        return -1;
    }
    if (Size <= 0) return 0;
    const int n = WinsockRecv(hSocket_, static_cast<char*>(Buffer), Size, Flags);
    lastReceiveFilled_ = n == Size;
    if (n > 0) {
        if (!(Flags & MSG_PEEK)) bytesReceived_ += n;
        if (counter_) counter_->Received(InetTickCount());
    }
    return n;
}

int TCustomNetSocket::ReceiveData(void* Buffer, int Size) {
    // A layer's read may run a handler (a TLS session ticket behind the data) that frees us.
    const TFireWatch watch(*this);
    const int n = Receive(Buffer, Size, 0);
    if (n < 0 && watch.Alive()) lastError_ = WinsockGetLastError();
    return n;
}

int TCustomNetSocket::ReceiveBytes(std::vector<uint8_t>& Bytes, int MaxLen) {
    if (Bytes.empty()) return -1;
    int n = PendingReceiveCount();
    if (n <= 0) n = 255;
    if (MaxLen > 0) n = std::min(n, MaxLen);
    n = int(std::min<size_t>(size_t(n), Bytes.size()));
    const int r = ReceiveData(Bytes.data(), n);
    Bytes.resize(size_t(std::max(r, 0)));
    return r;
}

std::string TCustomNetSocket::ReceiveAsText() {
    int n = PendingReceiveCount();
    if (n < 0) return "";
    if (n == 0) n = 255;
    std::string s(size_t(n), '\0');
    const int r = ReceiveData(s.data(), n);
    s.resize(size_t(std::max(r, 0)));
    return s;
}

std::string TCustomNetSocket::ReceiveAsTextAlias() { return ReceiveAsText(); }

int TCustomNetSocket::PendingReceiveCount() {
    if (hSocket_ == INVALID_SOCKET) return -1;
    u_long n = 0;
    if (Winsock::ioctlsocket(hSocket_, FIONREAD, &n) != 0) {
        RaiseLastSocketError("ioctlSocket");
        return -1;
    }
    return int(std::min<u_long>(n, 0x7FFFFFFF));
}

// ---- Sending --------------------------------------------------------------------------------

void TCustomNetSocket::AppendToSendBuffer(const void* Data, int Len) {
    TSendQueueLock lock(sendQueue_);
    sendQueue_.Write(Data, Len);
    queuedBytes_ += Len;
    sendQueueEmpty_ = false;
}

int TCustomNetSocket::Send(const void* Data, int Len) {
    if ((state_ != wsConnected && state_ != wsSocksConnected) || closePending_) {
        // After Close the queue only drains: nothing more may join it.
        const int err = closePending_ ? WSAESHUTDOWN : WSAENOTCONN;
        lastError_ = err;
        WinsockSetLastError(err);
        if (!ComponentOptions.Has(wsoNoSendException)) RaiseLastSocketError("Send", err);
        return -1;
    }
    sendQueueEmpty_ = false;
    if (Len > 0)
        AppendToSendBuffer(Data, Len);
    else
        Len = 0;
    if (sendQueueEmpty_) return Len;
    const TFireWatch watch(*this);
    ++sendDepth_;
    try {
        TryToSend();
    } catch (...) {
        if (watch.Alive()) --sendDepth_;
        throw;
    }
    if (!watch.Alive()) return Len;
    --sendDepth_;
    // OnDataSent comes from the message loop, never from inside Send.
    if (watch.Holds() && sendQueueEmpty_ && hSocket_ != INVALID_SOCKET)
        PostToId(idSocketEvent_, WPARAM(hSocket_), MAKELONG(FD_WRITE, 0));
    return Len;
}

int TCustomNetSocket::SendChar(char Value) { return Send(&Value, 1); }

int TCustomNetSocket::SendBytes(const std::vector<uint8_t>& Bytes, int Len) {
    if (Bytes.empty()) return 0;
    const int n = Len < 0 ? int(Bytes.size()) : std::min<int>(Len, int(Bytes.size()));
    return Send(Bytes.data(), n);
}

int TCustomNetSocket::SendText(const std::string& Text) { return Send(Text.data(), int(Text.size())); }

int TCustomNetSocket::SendRaw(const void* Data, int Len) {
    int n;
    if (sockKind_ == SOCK_DGRAM)
        n = Winsock::sendto(hSocket_, static_cast<const char*>(Data), Len, sendFlags_ == wsSendUrgent ? MSG_OOB : 0,
                            reinterpret_cast<const sockaddr*>(&peerSockAddr_), SockAddrLen(peerSockAddr_));
    else
        n = Winsock::send(hSocket_, static_cast<const char*>(Data), Len, sendFlags_ == wsSendUrgent ? MSG_OOB : 0);
    if (n > 0) {
        if (counter_) counter_->Sent(InetTickCount());
    } else if (n < 0) {
        sendError_ = WinsockGetLastError();
    }
    return n;
}

void TCustomNetSocket::TryToSend() {
    // A handler of OnSendData that sends again only queues: the loop below picks the new
    // bytes up, so sending never nests once per system send.
    if (inTryToSend_) return;
    const TFireWatch watch(*this);
    const TScopedSet<bool> sending(watch, inTryToSend_, true);
    for (;;) {
        if (hSocket_ == INVALID_SOCKET) {
            sendQueueEmpty_ = true;
            return;
        }
        int n;
        {
            TSendQueueLock lock(sendQueue_);
            const uint8_t* p = nullptr;
            const int32_t len = sendQueue_.Peek(p);
            if (len <= 0) {
                sendQueueEmpty_ = true;
                return;
            }
            n = SendRaw(p, len);
            if (n > 0) {
                // Off the queue before anyone hears of it: a handler that sends again must
                // not find these bytes still queued.
                sendQueue_.Remove(n);
                queuedBytes_ = std::max(0, queuedBytes_ - n);
                bytesSent_ += n;
                if (sendQueue_.IsEmpty()) sendQueueEmpty_ = true;
            }
        }
        if (n > 0) {
            // A close that is draining its queue is making progress: its limit starts again.
            if (closePending_) flushProgressTick_ = InetTickCount();
            if (!TriggerSendData(n)) return;
            // Also after a partial send: the system posts FD_WRITE again only once a send
            // has failed with WSAEWOULDBLOCK, so stopping here could wait for ever.
            continue;
        }
        if (n == 0) return;
        const int err = sendError_;
        if (err == WSAEWOULDBLOCK) return;  // FD_WRITE brings us back
        if (err == WSAEINVAL || err == WSAENOTSOCK || err == WSAECONNABORTED || err == WSAECONNRESET ||
            err == WSAENOTCONN || err == WSAESHUTDOWN) {
            lastError_ = err;
            sendFailure_ = err;
            if (sendDepth_ > 0) {
                // Found inside Send: reported from the message loop once Send returned, so
                // no handler frees the socket under its caller.
                if (!closeReportPosted_) {
                    closeReportPosted_ = true;
                    PostToId(idSendFailed_, WPARAM(hSocket_.Serial()), LPARAM(err));
                }
                return;
            }
            closePending_ = false;
            StopFlushTimer();
            ShutdownAndClose(false, uint16_t(err));
            return;
        }
        RaiseLastSocketError("TryToSend failed", err);
        return;
    }
}

// ---- Closing --------------------------------------------------------------------------------

void TCustomNetSocket::Close() {
    if (closePending_) return;
    if (hSocket_ != INVALID_SOCKET && state_ == wsConnected && sockKind_ == SOCK_STREAM && !sendQueueEmpty_) {
        // The queue drains through FD_WRITE first; FinishDrainIfDone closes after it, and
        // the flush limit resets a peer that never reads.
        closePending_ = true;
        StartFlushTimer();
        if (Fired([&] { TryToSend(); })) FinishDrainIfDone();
        return;
    }
    ShutdownAndClose(true, 0);
}

void TCustomNetSocket::FinishDrainIfDone() {
    if (!closePending_ || !sendQueueEmpty_) return;
    closePending_ = false;
    StopFlushTimer();
    ShutdownAndClose(true, 0);
}

void TCustomNetSocket::StartFlushTimer() {
    if (FlushTimeout <= 0) return;
    if (!flushTimer_) flushTimer_ = std::make_unique<TInetTimer>(this);
    flushTimer_->SetEnabled(false);
    flushTimer_->SetInterval(uint32_t(FlushTimeout) * 1000u);
    flushProgressTick_ = InetTickCount();
    flushTimer_->SetOnTimer([this](framework::TComponent*) {
        StopFlushTimer();
        if (!closePending_) return;
        // The limit counts from the last byte the peer took, not from the Close.
        const uint32_t limit = uint32_t(FlushTimeout) * 1000u;
        const uint32_t idle = InetTickDiff(flushProgressTick_, InetTickCount());
        if (FlushTimeout > 0 && idle < limit) {
            flushTimer_->SetInterval(std::max<uint32_t>(limit - idle, 10));
            flushTimer_->SetEnabled(true);
            return;
        }
        closePending_ = false;
        HardAbort(WSAETIMEDOUT);
    });
    flushTimer_->SetEnabled(true);
}


void TCustomNetSocket::StopFlushTimer() {
    if (flushTimer_ && flushTimer_->Enabled() && OwnerThread() != 0) flushTimer_->SetEnabled(false);
}

void TCustomNetSocket::CloseLater() { PostToId(idCloseLater_); }

void TCustomNetSocket::Abort() { HardAbort(0); }

void TCustomNetSocket::HardAbort(uint16_t Error) {
    // Whatever the socket was doing ends here, a look-up or an attempt that has no handle
    // too: nothing of it is reported after the abort, not even the look-up's end below.
    NewWork();
    bool held = true;
    try {
        held = CancelLookup(!disposing_);
    } catch (...) {
    }
    // The look-up's report freed the socket or set it to other work: that stays.
    if (!held) return;
    closePending_ = false;
    StopFlushTimer();
    {
        TSendQueueLock lock(sendQueue_);
        sendQueue_.RecycleAll();
        queuedBytes_ = 0;
        sendQueueEmpty_ = true;
    }
    if (hSocket_ != INVALID_SOCKET && state_ == wsConnected && sockKind_ == SOCK_STREAM) {
        LingerOnOff = wsLingerOff;
        ApplyLinger(true);
    }
    ShutdownAndClose(false, Error);
}

void TCustomNetSocket::ShutdownAndClose(bool Shut, uint16_t Error) {
    bool held = true;
    try {
        held = CancelLookup(!disposing_);
    } catch (...) {
    }
    if (!held) return;
    closePending_ = false;
    if (hSocket_ != INVALID_SOCKET) {
        if (state_ == wsClosed) {
            // A handle taken but not yet announced (inside Dup): it ends, with no close to
            // report, and whatever was adopting it sees new work.
            Winsock::WSAAsyncSelect(hSocket_, WindowHandle(), 0, 0);
            hSocket_.reset();
            return;
        }
        if (Shut) Winsock::shutdown(hSocket_, SD_SEND);
        for (;;) {
            Winsock::WSAAsyncSelect(hSocket_, WindowHandle(), 0, 0);
            const int err = hSocket_.Close();
            if (err == 0 || err == WSANOTINITIALISED) break;
            if (err == WSAEWOULDBLOCK) {
                Winsock::WSAAsyncSelect(hSocket_, WindowHandle(), idSocketEvent_, eventMask_);
                if (!Fired([&] { PumpMessages(); })) return;
                continue;
            }
            if (!PurgeSocketEvents()) return;
            return RaiseLastSocketError("Disconnect (closesocket)", err);
        }
        // The connection is over (its handle's end marked it): what handlers do from here on
        // is new work, and its close is owed until reported below. A handler run before that
        // (a message another thread sent, run by a purge; a layer's defaults; the state's
        // change) may close the socket or connect it again: the close is reported all the
        // same, once, by that handler's close or after it.
        const TFireWatch watch(*this);
        const TSocketState oldState = state_;
        if (!disposing_ && !closedFired_) owedCloses_.push_back({Error, WorkSerial()});
        if (!PurgeSocketEvents() && !watch.Alive()) return;
        if (!EnterClosed(watch, oldState) && !watch.Alive()) return;
    } else if (state_ != wsClosed) {
        const TSocketState oldState = state_;
        // An attempt without a handle (a look-up) ends here: no handle's end marks it.
        NewWork();
        const TFireWatch watch(*this);
        if (!EnterClosed(watch, oldState) && !watch.Alive()) return;
    }
    // A close or an abort asked for inside the close that ended a connection (its state is
    // closed, or about to be) reports that connection's close itself: nothing of it comes
    // after the abort.
    const TFireWatch watch(*this);
    if (!ReportOwedCloses(watch)) return;
}

bool TCustomNetSocket::ReportOwedCloses(const TFireWatch& Watch) {
    // Nothing is reported from the destructor.
    if (disposing_) owedCloses_.clear();
    while (Watch.Alive() && !owedCloses_.empty()) {
        const TOwedClose owed = owedCloses_.front();
        owedCloses_.erase(owedCloses_.begin());
        // The socket's own close, unless a handler already connected it again.
        const bool current = hSocket_ == INVALID_SOCKET;
        if (current) closedFired_ = true;
        // A handler that set the socket to new work since the handle ended (an abort, a
        // close, a new connection) took the layers' part of the close with it: a retry, a
        // last line, a failed negotiation were that work's. The owner alone hears of it.
        const bool held = owed.Work == WorkSerial() ? TriggerSessionClosed(owed.Error)
                                                    : TCustomNetSocket::TriggerSessionClosed(owed.Error);
        // Closes still owed after this one are of connections that ended too: they are
        // reported whatever this handler set the socket to.
        if (!held && !Watch.Alive()) return false;
        // Unless the handler started a new connection, this one is over.
        if (current && hSocket_ == INVALID_SOCKET && state_ == wsClosed) closedFired_ = false;
    }
    return Watch.Holds();
}

bool TCustomNetSocket::EnterClosed(const TFireWatch& Watch, TSocketState OldState) {
    // Nothing to do once a handler run meanwhile set the socket to new work.
    if (!Watch.Holds()) return false;
    // Defaults first, so that a handler below may set the socket up and connect again.
    try {
        SetDefaults();
    } catch (...) {
    }
    // A layer's defaults drop its own queued events (a handler may run there too).
    if (!Watch.Holds()) return false;
    state_ = OldState;  // SetDefaults reset it silently; the change is announced
    return ChangeState(wsClosed);
}

void TCustomNetSocket::Shutdown(int How) {
    if (hSocket_ != INVALID_SOCKET) Winsock::shutdown(hSocket_, How);
}

void TCustomNetSocket::Flush() {
    // Sleeps between tries until the system takes more; gives up once FlushTimeout seconds
    // pass without a byte leaving (a peer that never reads), leaving the rest queued.
    const TFireWatch watch(*this);
    const uint32_t limitMs = FlushTimeout > 0 ? uint32_t(FlushTimeout) * 1000u : 0;
    uint32_t lastProgress = InetTickCount();
    while (watch.Holds() && hSocket_ != INVALID_SOCKET && !sendQueueEmpty_) {
        const int64_t before = bytesSent_;
        if (!Fired([&] { TryToSend(); })) return;
        const uint32_t now = InetTickCount();
        if (bytesSent_ != before) lastProgress = now;
        if (hSocket_ == INVALID_SOCKET || sendQueueEmpty_) return;
        const uint32_t waited = InetTickDiff(lastProgress, now);
        if (limitMs > 0 && waited >= limitMs) return;
        MsgWaitForMultipleObjectsEx(0, nullptr, limitMs > 0 ? std::min<uint32_t>(limitMs - waited, 50) : 50,
                                    QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        PumpMessages();
    }
}

void TCustomNetSocket::DrainReceive() {
    const TFireWatch watch(*this);
    while (watch.Holds() && hSocket_ != INVALID_SOCKET && state_ != wsClosed) {
        if (!Fired([&] { PumpMessages(); })) return;
        u_long n = 0;
        if (Winsock::ioctlsocket(hSocket_, FIONREAD, &n) != 0) return;
        // Heard or not, a byte goes below: a socket being drained keeps nothing back.
        bool heard = false;
        if (n > 0 && !Fired([&] { heard = TriggerDataAvailable(0); })) return;
        char b;
        if (Receive(&b, 1, 0) < 0 && WinsockGetLastError() != WSAEWOULDBLOCK) return;
        PumpMessages();
    }
}

void TCustomNetSocket::Pause() {
    eventsPaused_ = true;
    if (hSocket_ != INVALID_SOCKET) Winsock::WSAAsyncSelect(hSocket_, WindowHandle(), 0, 0);
}

void TCustomNetSocket::Resume() {
    eventsPaused_ = false;
    if (hSocket_ != INVALID_SOCKET) Winsock::WSAAsyncSelect(hSocket_, WindowHandle(), idSocketEvent_, eventMask_);
}

// ---- Messages and threads -------------------------------------------------------------------

void TCustomNetSocket::WndProc(TMessage& Msg) {
    const TFireWatch watch(*this);
    try {
        if (Msg.Msg == idSocketEvent_) {
            HandleAsyncSelect(Msg);
        } else if (Msg.Msg == idLookupDone_) {
            HandleLookupDone(Msg, false);
        } else if (Msg.Msg == idReverseDone_) {
            HandleLookupDone(Msg, true);
        } else if (Msg.Msg == idCloseLater_) {
            Close();
        } else if (Msg.Msg == idSendFailed_) {
            HandleSendFailed(uint64_t(Msg.WParam), uint16_t(Msg.LParam));
        } else if (Msg.Msg == idTestException_) {
            throw ESocketException("Test exception in NetSocket");
        } else {
            TInetWndControl::WndProc(Msg);
        }
    } catch (const std::exception& e) {
        if (watch.Alive()) HandleBgException(e, "TCustomNetSocket.WndProc, Msg=" + std::to_string(Msg.Msg));
    }
}

void TCustomNetSocket::HandleSendFailed(uint64_t Serial, uint16_t Error) {
    // A connection lost while sending, reported now that Send has returned; a report for an
    // earlier handle is stale.
    if (Serial != hSocket_.Serial() || hSocket_ == INVALID_SOCKET) return;
    closePending_ = false;
    StopFlushTimer();
    ShutdownAndClose(false, Error);
}

void TCustomNetSocket::AttachToThread() {
    TInetWndControl::AttachToThread();
    if (hSocket_ != INVALID_SOCKET && eventMask_) SelectEvents(eventMask_);
    ResumeMovedLookup();
}

void TCustomNetSocket::DetachFromThread() {
    if (GetCurrentThreadId() == OwnerThread()) {
        if (hSocket_ != INVALID_SOCKET) Winsock::WSAAsyncSelect(hSocket_, WindowHandle(), 0, 0);
        // A look-up answers to this thread's window and is lost with the ids: it is asked
        // for again on the new thread. The pool is this thread's too.
        const bool pending = lookup_.Pending();
        lookup_.SetAside(*this, connectDnsPending_);
        if (pending) connectDnsPending_ = false;  // the connect goes on after the move
    }
    TInetWndControl::DetachFromThread();
}
