#include "net/tls/SslNetSocket.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "framework/Handles.h"
#include "net/InetIdn.h"
#include "net/InetSocketErrors.h"
#include "net/InetWinsock.h"
#include "net/tls/SslCallbacks.h"

using framework::TMessage;

namespace {
constexpr int kMaxChunk = 32767;
}  // namespace

TCustomSslNetSocket::TCustomSslNetSocket(framework::TComponent* Owner)
    : TCustomSocksNetSocket(Owner), peerChain_(nullptr, true) {
    TSslCallbacks::Install();
    // The core took its window while only its own message ids were known: take it again
    // so that this layer's ids are claimed as well.
    ReleaseSocketWindow();
    AllocateSocketWindow();
    plainQueue_.BufSize = 16384;
}

TCustomSslNetSocket::~TCustomSslNetSocket() {
    peerCert_.reset();
    SetSslContext(nullptr);
    DisposeSocket();
    {
        const auto held = framework::LockScope(plainQueue_);
        plainQueue_.RecycleAll();
    }
    peerChain_.Clear();
    // Out of any set-up, so that the reset below runs. Freed from a handler inside an OpenSSL
    // callback, it leaves the SSL object to be freed once OpenSSL returns.
    TlsStateChange(tlsNone);
    // Nothing is swept from the queue while the socket is being destroyed: no handler runs.
    ResetSSL();
    tlsFlushTimer_.reset();
    if (sslAcquired_) {
        sslAcquired_ = false;
        InetReleaseOpenSsl();
    }
}

void TCustomSslNetSocket::SetSslContext(TSslContext* Value) {
    if (sslContext_ == Value) return;
    if (sslContext_) {
        sslContext_->UnregisterSocket(this);
        sslContext_->RemoveFreeNotification(this);
    }
    sslContext_ = Value;
    if (sslContext_) {
        sslContext_->RegisterSocket(this);
        sslContext_->FreeNotification(this);
    }
}

void TCustomSslNetSocket::Notification(framework::TComponent* Component, framework::TOperation Operation) {
    TCustomSocksNetSocket::Notification(Component, Operation);
    if (Operation == framework::TOperation::opRemove && Component == sslContext_) sslContext_ = nullptr;
}

// ---- Messages ------------------------------------------------------------------------------

void TCustomSslNetSocket::TakeMessageIds() {
    TCustomSocksNetSocket::TakeMessageIds();
    idDataSent_ = HandlerRef()->ClaimMessageId(this);
    idTlsEvent_ = HandlerRef()->ClaimMessageId(this);
    idReset_ = HandlerRef()->ClaimMessageId(this);
    idStartShutdown_ = HandlerRef()->ClaimMessageId(this);
    idShutdownComplete_ = HandlerRef()->ClaimMessageId(this);
}

void TCustomSslNetSocket::ReturnMessageIds() {
    HandlerRef()->FreeMessageId(idShutdownComplete_);
    HandlerRef()->FreeMessageId(idStartShutdown_);
    HandlerRef()->FreeMessageId(idReset_);
    HandlerRef()->FreeMessageId(idTlsEvent_);
    HandlerRef()->FreeMessageId(idDataSent_);
    TCustomSocksNetSocket::ReturnMessageIds();
}

void TCustomSslNetSocket::WndProc(TMessage& Msg) {
    TSslCall::FreeWaiting();
    const TFireWatch watch(*this);
    try {
        if (Msg.Msg == idDataSent_ && idDataSent_) {
            if (!TriggerDataSent(0)) return;
        } else if (Msg.Msg == idTlsEvent_ && idTlsEvent_) {
            HandleTlsEvent(Msg);
        } else if (Msg.Msg == idReset_ && idReset_) {
            // Only for the connection that asked for it, never the next one.
            if (Msg.WParam == WPARAM(tls_.Serial()) && !ResetSSL()) return;
        } else if (Msg.Msg == idStartShutdown_ && idStartShutdown_) {
            if (TlsActive() && !ShutdownStarted()) {
                if (Msg.LParam == 0)
                    FlagsChange(tfBidirectional);
                else
                    FlagsChange(0, tfBidirectional);
                StartTlsShutdown(int(Msg.WParam));
            }
        } else if (Msg.Msg == idShutdownComplete_ && idShutdownComplete_) {
            if (!TriggerSslShutDownComplete(int(Msg.LParam))) return;
        } else {
            TCustomSocksNetSocket::WndProc(Msg);
        }
    } catch (const std::exception& e) {
        if (watch.Alive()) HandleBgException(e, "TCustomSslNetSocket.WndProc: Msg " + std::to_string(Msg.Msg));
    }
}

void TCustomSslNetSocket::PostTlsEvent(uint8_t Kind, uint16_t Error) {
    // A TLS event is its connection's: it names it, and comes to nothing once it ended.
    if (!SslEnable || !tls_.Ssl() || !WindowHandle() || hSocket_ == INVALID_SOCKET) return;
    if (eventsPaused_ || insideCallback_) {
        deferredEvents_ |= Kind;
        return;
    }
    // One of a kind waits at a time, whatever its error. A socket notice of the same kind for
    // this handle, still queued, runs the same step and counts too (the kinds are its bits).
    const WPARAM conn = WPARAM(tls_.Serial());
    const WPARAM handle = WPARAM(hSocket_.get());
    for (const LPARAM l : {LPARAM(MAKELONG(Kind, 0)), LPARAM(MAKELONG(Kind, Error))})
        if (OwnPostWaiting(idTlsEvent_, conn, l) || OwnPostWaiting(idSocketEvent_, handle, l)) return;
    PostToId(idTlsEvent_, conn, MAKELONG(Kind, Error));
}

void TCustomSslNetSocket::HandleTlsEvent(TMessage& Msg) {
    const uint8_t kind = uint8_t(LOWORD(Msg.LParam));
    const uint16_t error = HIWORD(Msg.LParam);
    if (Msg.WParam != WPARAM(tls_.Serial()) || hSocket_ == INVALID_SOCKET) return;
    // Paused inside a verify or certificate handler (a modal box pumps messages): the SSL
    // object is in the middle of a call, so the event waits for Resume.
    if (eventsPaused_ || insideCallback_) {
        deferredEvents_ |= kind;
        return;
    }
    switch (kind) {
        case evRead: HandleFdRead(Msg, error); break;
        case evWrite: HandleFdWrite(Msg, error); break;
        case evClose: HandleFdClose(Msg, error); break;
        default: break;
    }
}

void TCustomSslNetSocket::AttachToThread() {
    // The posts themselves come along with the window; held events are asked for again here
    // (they stay held while the socket is still paused).
    const uint8_t held = std::exchange(deferredEvents_, 0);
    TCustomSocksNetSocket::AttachToThread();
    PostEvents(held);
}

void TCustomSslNetSocket::PostEvents(uint8_t Kinds) {
    for (uint8_t k : {evRead, evWrite, evClose})
        if (Kinds & k) PostTlsEvent(k);
}

void TCustomSslNetSocket::Resume() {
    TCustomSocksNetSocket::Resume();
    if (!eventsPaused_ && insideCallback_ == 0 && deferredEvents_) PostEvents(std::exchange(deferredEvents_, 0));
    if (insideCallback_ == 0) FlushTls();
}

TCustomSslNetSocket::TEventsHeld::TEventsHeld(TCustomSslNetSocket& S) : s_(S), watch_(S), own_(!S.eventsPaused_) {
    if (own_) s_.Pause();
}

TCustomSslNetSocket::TEventsHeld::~TEventsHeld() {
    // A pause that was there before (the owner's, the bandwidth limit's) stays; one a handler
    // ended already needs no end.
    if (own_ && watch_.Alive() && s_.eventsPaused_) s_.Resume();
}

// ---- Connecting ----------------------------------------------------------------------------

bool TCustomSslNetSocket::TriggerSessionConnected(uint16_t ErrCode) {
    const TFireWatch watch(*this);
    // A handler that aborted or restarted the connection has the handshake begin with its own.
    if (!TCustomSocksNetSocket::TriggerSessionConnected(ErrCode)) return false;
    if (!SslEnable || ErrCode != 0 || tls_.Ssl() || hSocket_ == INVALID_SOCKET) return true;
    try {
        if (SslMode == sslModeClient)
            BeginClientHandshake();
        else
            BeginServerHandshake();
    } catch (const std::exception& e) {
        if (!watch.Alive()) return false;
        SslEnable = false;
        if (!ResetSSL()) return false;
        ShutdownAndClose(false, WSAECONNABORTED);
        if (watch.Alive()) HandleBgException(e, "TCustomSslNetSocket.TriggerSessionConnected");
    }
    return watch.Holds();
}

bool TCustomSslNetSocket::Dup(SOCKET NewHandle) {
    // A handler that ran inside (a purge runs what other threads sent) and ended the handle
    // taken, or connected again, leaves the handshake nothing to begin on.
    if (!TCustomSocksNetSocket::Dup(NewHandle)) return false;
    const TFireWatch watch(*this);
    if (!ChangeState(wsConnected)) return false;
    if (!SslEnable) return true;
    try {
        if (SslMode == sslModeClient)
            BeginClientHandshake();
        else if (SslMode == sslModeServer)
            BeginServerHandshake();
        else
            throw ESslContextException("Invalid SslMode");
    } catch (const std::exception& e) {
        if (!watch.Alive()) return false;
        SslEnable = false;
        if (!ResetSSL()) return false;
        ShutdownAndClose(false, WSAECONNABORTED);
        if (watch.Alive()) HandleBgException(e, "TCustomSslNetSocket.Dup");
        return false;
    }
    return watch.Holds();
}

void TCustomSslNetSocket::Listen() { TCustomSocksNetSocket::Listen(); }
SOCKET TCustomSslNetSocket::Accept() { return TCustomSocksNetSocket::Accept(); }
void TCustomSslNetSocket::HandleFdAccept(TMessage& Msg, uint16_t Error) {
    TCustomSocksNetSocket::HandleFdAccept(Msg, Error);
}

// ---- Network -> TLS ------------------------------------------------------------------------

int TCustomSslNetSocket::DriveSsl() {
    // Lets OpenSSL work on what arrived: the handshake while it runs, then the next record
    // (peeked, so the plaintext stays for Receive).
    // A handler may free the socket or end its connection inside the call: nothing of this
    // object is touched after it then.
    SSL* ssl = tls_.Ssl();
    TSslCall call;
    int r = 0;
    const bool handshaking = !HandshakeFinished();
    const bool held = Fired([&] {
        char c;
        r = handshaking ? ossl::SSL_do_handshake(ssl) : ossl::SSL_peek(ssl, &c, 1);
    });
    if (!held) {
        // What OpenSSL queued about the ended connection is no one's.
        ossl::ERR_clear_error();
        return kDriveGone;
    }
    if (handshaking ? r == 1 : r > 0) return kDriveOk;
    lastSslError_ = ossl::SSL_get_error(ssl, r);
    switch (lastSslError_) {
        case SSL_ERROR_WANT_READ:
        case SSL_ERROR_WANT_WRITE:
        case SSL_ERROR_WANT_X509_LOOKUP:
        case SSL_ERROR_WANT_CLIENT_HELLO_CB: return kDriveRetry;
        case SSL_ERROR_ZERO_RETURN: return kDriveClosed;
        default: return kDriveError;
    }
}

void TCustomSslNetSocket::SetPendingClose(int Err) {
    pendingCloseError_ = Err;
    SetLastError(Err);
    WinsockSetLastError(Err);
    PostTlsEvent(evClose);
}

void TCustomSslNetSocket::HandleFdConnect(TMessage& Msg, uint16_t Error) {
    ShutdownStateChange(tlsShutNone);
    TCustomSocksNetSocket::HandleFdConnect(Msg, Error);
}

TCustomSslNetSocket::TReadStep::TReadStep(TCustomSslNetSocket& S)
    : s_(S), watch_(S), handle_(S.hSocket_.Serial()) {
    ++s_.readSteps_;
    try {
        s_.SelectEvents(s_.eventMask_ & ~long(FD_READ));
        off_ = true;
    } catch (const std::exception&) {
    }
}

TCustomSslNetSocket::TReadStep::~TReadStep() {
    if (!watch_.Alive()) return;
    --s_.readSteps_;
    if (!off_ || s_.hSocket_.Serial() != handle_ || !s_.hSocket_.Valid()) return;
    if (hold_ && s_.TlsActive()) {
        s_.readEventsHeld_ = true;
        return;
    }
    try {
        s_.SelectEvents(s_.eventMask_);
    } catch (const std::exception&) {
    }
}

void TCustomSslNetSocket::HandleFdRead(TMessage& Msg, uint16_t Error) {
    if (!TlsActive() || ProxyNegotiating() || state_ != wsConnected)
        return TCustomSocksNetSocket::HandleFdRead(Msg, Error);
    // The owner closed: nothing more is read for it (its close_notify needs no answer).
    if (OwnerClosing() && HandshakeFinished()) return;
    TReadStep step(*this);
    if (pendingCloseError_ != 0) return;
    if (TakeWhatWaits(step, Error) && ReadIntoPair(Error) && DriveReceived(Error)) HandOver(Error);
}

bool TCustomSslNetSocket::TakeWhatWaits(TReadStep& Step, uint16_t Error) {
    // What came earlier first: the owner reads it before the network is asked again.
    if (!HandshakeFinished() || (ossl::SSL_pending(tls_.Ssl()) == 0 && !RecordsWaiting())) return true;
    const int64_t receivedBefore = BytesReceived();
    const TTaken taken = TakeBufferedRecords(Error);
    if (taken == kTakenGone || taken == kTakenEnded) return false;
    if (taken == kTakenOwnerReads) {
        Step.HoldEvents(BytesReceived() == receivedBefore);
        FlushTls();
        return false;
    }
    return pendingCloseError_ == 0;
}

bool TCustomSslNetSocket::ReadIntoPair(uint16_t Error) {
    size_t n = ossl::BIO_ctrl(tls_.NetBio(), BIO_C_GET_READ_REQUEST, 0, nullptr);
    if (n == 0) n = ossl::BIO_ctrl(tls_.NetBio(), BIO_C_GET_WRITE_GUARANTEE, 0, nullptr);
    if (n == 0) {
        // The pair is full of ciphertext nobody has decrypted yet (a write retry was
        // pending): OpenSSL takes its records the way every read takes them (the handshake
        // reported first, each record's plaintext to the owner, a close_notify or an error
        // acted on), so that room appears; what the owner leaves waits for its next read.
        FlagsChange(tfNetBioFull);
        if (HandshakeFinished()) {
            const TTaken taken = TakeBufferedRecords(Error);
            if (taken == kTakenGone || taken == kTakenEnded) return false;
        }
        FlushTls();
        return false;
    }
    // Never more than the pair can take now: OpenSSL's read request may be larger than the
    // room left, and bytes BIO_write refused would be lost from the stream.
    const size_t room = ossl::BIO_ctrl(tls_.NetBio(), BIO_C_GET_WRITE_GUARANTEE, 0, nullptr);
    n = std::min<size_t>({n, room, size_t(kMaxChunk)});
    if (n == 0) {
        FlagsChange(tfNetBioFull);
        FlushTls();
        return false;
    }
    char buf[kMaxChunk];
    const int got = unread_.empty() ? TCustomSocksNetSocket::Receive(buf, int(n), 0) : TakeUnread(buf, int(n), false);
    if (got < 0) {
        const int err = WinsockGetLastError();
        if (err > 10000 && err != WSAEWOULDBLOCK && err != WSAECONNABORTED && err != WSAENOTCONN) SetPendingClose(err);
        return false;
    }
    if (got == 0) {
        if (state_ == wsConnected) PostTlsEvent(evClose, Error);
        return false;
    }
    if (ossl::BIO_write(tls_.NetBio(), buf, got) != got) {
        // Received but not taken: the stream would go on with a hole in it.
        RecordSslErrors();
        SetPendingClose(WSAECONNABORTED);
        return false;
    }
    ossl::BIO_ctrl(tls_.NetBio(), BIO_CTRL_FLUSH, 0, nullptr);
    return true;
}

bool TCustomSslNetSocket::DriveReceived(uint16_t Error) {
    // Also while a plaintext write waits for room: the echo of what we send must be read, or
    // both directions stall.
    const int r = DriveSsl();
    if (r == kDriveGone) return false;
    if (r == kDriveError && !FailOnSslError()) return false;
    if (r == kDriveRetry) FlagsChange(tfSslBioRetry);
    if (r == kDriveClosed && ossl::SSL_version(tls_.Ssl()) >= TLS1_VERSION) {
        PeerSentCloseNotify(Error);
        return false;
    }
    return true;
}

void TCustomSslNetSocket::HandOver(uint16_t Error) {
    if (HandshakeFinished()) {
        const TTaken taken = TakeBufferedRecords(Error);
        if (taken == kTakenGone || taken == kTakenEnded) return;
    }
    if (ShutdownProgress()) return;
    FlushTls();
}

bool TCustomSslNetSocket::CloseWaitsForOwner() const {
    return !OwnerClosing() && HandshakeFinished() && ossl::SSL_pending(tls_.Ssl()) > 0;
}

bool TCustomSslNetSocket::RecordsWaiting() const {
    // Ciphertext in the pair that OpenSSL has not read yet (the network side's own buffer).
    if (!tls_.NetBio()) return false;
    const size_t room = ossl::BIO_ctrl(tls_.NetBio(), BIO_C_GET_WRITE_GUARANTEE, 0, nullptr);
    return room < size_t(TTlsConnection::kPairSize);
}

TCustomSslNetSocket::TTaken TCustomSslNetSocket::TakeBufferedRecords(uint16_t Error) {
    // One network read may hold several records: the last data, the peer's close_notify
    // behind it. Nothing on the network announces the later ones again, so they are taken
    // here, each after the owner had what came before it.
    const TFireWatch watch(*this);
    // The last peek found plaintext. SSL_pending alone can say 0 then (OpenSSL already busy
    // with the next record's body), and peeking again would find the same bytes for ever.
    bool readable = false;
    for (;;) {
        if (!HandshakeFinished()) return kTakenNeedMore;
        if (readable || ossl::SSL_pending(tls_.Ssl()) > 0) {
            readable = false;
            // The handshake is reported before any data.
            if (handshakeDonePending_) {
                FlushTls();
                if (!watch.Holds()) return kTakenGone;
            }
            if (ShutdownUnderWay()) {
                // Our close_notify is out and the owner can read nothing more (Receive answers
                // 10058): what the peer sent before its own close_notify is dropped, so that
                // the close_notify behind it is read and the shutdown ends.
                if (!DropPlaintext(true)) return kTakenGone;
                if (ossl::SSL_get_shutdown(tls_.Ssl()) & SSL_RECEIVED_SHUTDOWN) {
                    PeerSentCloseNotify(Error);
                    return kTakenEnded;
                }
                continue;
            }
            const int before = ossl::SSL_pending(tls_.Ssl());
            const int64_t takenBefore = BytesReceived();
            bool heard = false;
            if (!Fired([&] { heard = TriggerDataAvailable(0); })) return kTakenGone;
            if (OwnerClosing()) return kTakenEnded;
            // Nobody took the bytes: they wait in OpenSSL for the owner's next read.
            if (!heard) return kTakenOwnerReads;
            const int after = ossl::SSL_pending(tls_.Ssl());
            // Nothing or only a part read: the rest waits for the owner, who gets the event
            // again once it has read some.
            if (after > 0) {
                if (after < before) FlagsChange(tfSslBioRetry);
                return kTakenOwnerReads;
            }
            if (BytesReceived() == takenBefore) return kTakenOwnerReads;
        }
        if (pendingCloseError_ != 0 || !RecordsWaiting()) return kTakenNeedMore;
        const int r = DriveSsl();
        if (r == kDriveGone) return kTakenGone;
        switch (r) {
            case kDriveOk: readable = true; break;
            case kDriveRetry: return kTakenNeedMore;  // a record not yet whole
            case kDriveClosed:
                if (ossl::SSL_version(tls_.Ssl()) < TLS1_VERSION) return kTakenNeedMore;
                PeerSentCloseNotify(Error);
                return kTakenEnded;
            default: return FailOnSslError() ? kTakenEnded : kTakenGone;
        }
    }
}

bool TCustomSslNetSocket::FailOnSslError() {
    const TFireWatch watch(*this);
    RecordSslErrors();
    // The alert OpenSSL wrote reaches the peer before the connection goes down.
    DrainNetworkBio();
    if (!watch.Holds()) return false;
    SetPendingClose(WSAECONNABORTED);
    return true;
}

void TCustomSslNetSocket::UnreadReceived(const void* Data, int Len) {
    if (Len <= 0) return;
    unread_.insert(0, static_cast<const char*>(Data), size_t(Len));
    PostUnreadRead();
}

void TCustomSslNetSocket::PostUnreadRead() {
    if (unread_.empty() || hSocket_ == INVALID_SOCKET || state_ != wsConnected || !WindowHandle()) return;
    // Nothing on the socket would announce these bytes.
    if (TlsActive())
        PostTlsEvent(evRead);
    else
        PostToId(idSocketEvent_, WPARAM(hSocket_), MAKELONG(FD_READ, 0));
}

int TCustomSslNetSocket::TakeUnread(void* Buffer, int Size, bool Peek) {
    const size_t n = std::min(unread_.size(), size_t(std::max(Size, 0)));
    std::memcpy(Buffer, unread_.data(), n);
    if (!Peek) {
        unread_.erase(0, n);
        unreadTaken_ += int64_t(n);
        PostUnreadRead();
    }
    return int(n);
}

int TCustomSslNetSocket::Receive(void* Buffer, int Size, int Flags) {
    if (!unread_.empty() && !TlsActive() && !ProxyNegotiating() && Size > 0)
        return TakeUnread(Buffer, Size, (Flags & MSG_PEEK) != 0);
    if (!TlsActive() || ProxyNegotiating()) return TCustomSocksNetSocket::Receive(Buffer, Size, Flags);
    if (readEventsHeld_) ReleaseHeldReadEvents();
    if (pendingCloseError_ != 0) {
        if (!(HandshakeFinished() && ossl::SSL_pending(tls_.Ssl()) > 0 && !ShutdownStarted())) {
            WinsockSetLastError(pendingCloseError_);
            return -1;
        }
    } else if (ShutdownUnderWay()) {
        WinsockSetLastError(WSAESHUTDOWN);
        return -1;
    }
    if (Size <= 0) return 0;
    // Also with nothing decrypted yet: records may wait whole in the BIO pair.
    if (HandshakeFinished() && pendingCloseError_ == 0 && !ShutdownStarted()) {
        int r = 0;
        if (!ReadPlain(Buffer, Size, r)) {
            WinsockSetLastError(WSAECONNABORTED);
            return -1;
        }
        if (r > 0) {
            FlagsChange(tfSslBioRetry);
            // The handshake may be reported here, and its handler end the connection.
            if (!Fired([&] { FlushTls(); })) return r;
            // The last plaintext is out; records behind it (a close_notify) wait for a read
            // step, which nothing on the network would bring when this read came after the event.
            if (tls_.Ssl() && ossl::SSL_pending(tls_.Ssl()) == 0 && RecordsWaiting()) PostTlsEvent(evRead);
            SetBytesReceived(BytesReceived() + r);
            if (ActivityCounter()) ActivityCounter()->Received(InetTickCount());
            return r;
        }
        if (r < 0 && !SslBioShouldRetry(tls_.SslBio())) {
            RecordSslErrors();
            SetPendingClose(WSAECONNABORTED);
            return -1;
        }
        if (r < 0) {
            FlagsChange(tfNetBioFull);
            FlushTls();
            WinsockSetLastError(WSAEWOULDBLOCK);
            return -1;
        }
        if (ossl::SSL_get_error(tls_.Ssl(), r) == SSL_ERROR_ZERO_RETURN && ossl::SSL_version(tls_.Ssl()) >= TLS1_VERSION) {
            TlsStateChange(tlsShuttingDown);
            WinsockSetLastError(WSAEWOULDBLOCK);
            return -1;
        }
        return 0;
    }
    if (HandshakeFinished() && ossl::SSL_pending(tls_.Ssl()) > 0) {
        int r = 0;
        if (!ReadPlain(Buffer, Size, r)) {
            WinsockSetLastError(WSAECONNABORTED);
            return -1;
        }
        if (r > 0) {
            SetBytesReceived(BytesReceived() + r);
            return r;
        }
    }
    if (state_ == wsClosed) return 0;
    if (CloseRequested()) {
        PostTlsEvent(evClose);
        return 0;
    }
    if (state_ != wsConnected) {
        WinsockSetLastError(pendingCloseError_ ? pendingCloseError_ : WSAENOTCONN);
        return -1;
    }
    FlushTls();
    WinsockSetLastError(WSAEWOULDBLOCK);
    return -1;
}

bool TCustomSslNetSocket::ReadPlain(void* Buffer, int Size, int& Got) {
    // Reading may process records that run callbacks (a session ticket, a renegotiation).
    TSslCall call;
    Got = 0;
    return Fired([&] { Got = ossl::BIO_read(tls_.SslBio(), Buffer, Size); });
}

void TCustomSslNetSocket::ReleaseHeldReadEvents() {
    readEventsHeld_ = false;
    // Inside a read step its end asks for them again; while paused Resume does.
    if (readSteps_ > 0 || eventsPaused_ || hSocket_ == INVALID_SOCKET || !WindowHandle()) return;
    try {
        SelectEvents(eventMask_);
    } catch (const std::exception&) {
    }
}

int TCustomSslNetSocket::PendingReceiveCount() {
    if (TlsActive() && !ProxyNegotiating()) return int(ossl::SSL_pending(tls_.Ssl()));
    if (!unread_.empty() && !ProxyNegotiating()) return int(unread_.size());
    return TCustomSocksNetSocket::PendingReceiveCount();
}

// ---- Plaintext -> TLS ----------------------------------------------------------------------

bool TCustomSslNetSocket::PlaintextQueued() const { return !plainQueue_.IsEmpty(); }

void TCustomSslNetSocket::AppendToSendBuffer(const void* Data, int Len) {
    // With TLS on, plaintext waits for the SSL object even before it exists: written from
    // OnSessionConnected, it must never leave in clear.
    if (!SslEnable || ProxyNegotiating()) return TCustomSocksNetSocket::AppendToSendBuffer(Data, Len);
    {
        const auto held = framework::LockScope(plainQueue_);
        plainQueue_.Write(Data, Len);
    }
    allPlainSent_ = false;
    dataSentOwed_ = true;
}

void TCustomSslNetSocket::TryToSend() {
    if (!SslEnable || ProxyNegotiating()) return TCustomSocksNetSocket::TryToSend();
    if (!tls_.Ssl()) {
        if (!plainQueue_.IsEmpty()) WinsockSetLastError(WSAEWOULDBLOCK);
        return TCustomSocksNetSocket::TryToSend();
    }
    const TFireWatch watch(*this);
    if (hSocket_ == INVALID_SOCKET || plainQueue_.IsEmpty()) {
        allPlainSent_ = true;
        FlushTls();
        return;
    }
    for (;;) {
        if (pendingCloseError_ != 0) {
            PostTlsEvent(evClose);
            return;
        }
        if (ShutdownStarted()) {
            WinsockSetLastError(WSAESHUTDOWN);
            PostTlsEvent(evClose);
            return;
        }
        // Nothing is written while a renegotiation is under way either.
        if (!HandshakeFinished() || (ossl::SSL_renegotiate_pending && ossl::SSL_renegotiate_pending(tls_.Ssl()) == 1)) {
            FlagsChange(tfSendRetry);
            WinsockSetLastError(WSAEWOULDBLOCK);
            return;
        }
        const uint8_t* p = nullptr;
        int len;
        {
            const auto held = framework::LockScope(plainQueue_);
            len = plainQueue_.Peek(p);
        }
        if (len <= 0) break;
        if (retryWriteLen_ > 0) len = std::min(len, retryWriteLen_);
        int w = 0;
        {
            // Writing may run a renegotiation, and its callbacks.
            TSslCall call;
            if (!Fired([&] { w = ossl::BIO_write(tls_.SslBio(), p, len); })) return;
        }
        if (w > 0) {
            ossl::BIO_ctrl(tls_.SslBio(), BIO_CTRL_FLUSH, 0, nullptr);
            retryWriteLen_ = -1;
            {
                const auto held = framework::LockScope(plainQueue_);
                plainQueue_.Remove(w);
            }
            SetBytesSent(BytesSent() + w);
            // The ciphertext leaves through the write event.
            DrainNetworkBio();
            if (!watch.Holds()) return;
            if (w == len) continue;
            break;
        }
        if (w < 0 && SslBioShouldRetry(tls_.SslBio())) {
            retryWriteLen_ = len;
            if (state_ == wsConnected) {
                FlagsChange(tfSendRetry);
                FlushTls();
                WinsockSetLastError(WSAEWOULDBLOCK);
            }
            return;
        }
        RecordSslErrors();
        if (state_ == wsConnected) SetPendingClose(WSAECONNABORTED);
        return;
    }
    if (plainQueue_.IsEmpty()) allPlainSent_ = true;
    sendQueueEmpty_ = CoreQueueEmpty();
    FlushTls();
}

// ---- TLS -> network ------------------------------------------------------------------------

void TCustomSslNetSocket::DrainNetworkBio() {
    // Ciphertext straight to the socket; what it does not take waits in the core's queue.
    char buf[kMaxChunk];
    while (tls_.Ssl() && hSocket_ != INVALID_SOCKET && pendingCloseError_ == 0) {
        if (!CoreQueueEmpty()) {
            FlagsChange(tfWriteWanted);
            return;
        }
        const size_t pend = ossl::BIO_ctrl_pending(tls_.NetBio());
        if (pend == 0) return;
        const int n = ossl::BIO_read(tls_.NetBio(), buf, int(std::min<size_t>(pend, kMaxChunk)));
        if (n <= 0) return;
        const int s = SendRaw(buf, n);
        if (s == n) continue;
        if (s == 0 && state_ == wsConnected) {
            PostTlsEvent(evClose);
            return;
        }
        const int err = s < 0 ? SendError() : 0;
        if (s < 0 && err != WSAEWOULDBLOCK && err != WSAENOTCONN) {
            SetPendingClose(err);
            return;
        }
        const int sent = std::max(s, 0);
        TCustomSocksNetSocket::AppendToSendBuffer(buf + sent, n - sent);
        sendQueueEmpty_ = false;
        FlagsChange(tfWriteWanted);
        return;
    }
}

bool TCustomSslNetSocket::AllSentOut() {
    return plainQueue_.IsEmpty() && retryWriteLen_ < 0 && tls_.Ssl() && ossl::BIO_ctrl_pending(tls_.NetBio()) == 0 &&
           CoreQueueEmpty();
}

void TCustomSslNetSocket::HandleFdWrite(TMessage& Msg, uint16_t Error) {
    if (!TlsActive() || ProxyNegotiating() || state_ != wsConnected)
        return TCustomSocksNetSocket::HandleFdWrite(Msg, Error);
    if (pendingCloseError_ != 0) return;
    const TFireWatch watch(*this);
    FlagsChange(0, tfWriteWanted);
    TCustomSocksNetSocket::TryToSend();
    if (!watch.Holds()) return;
    if (!CoreQueueEmpty()) {
        FlagsChange(tfWriteWanted);
        return;
    }
    DrainNetworkBio();
    if (!watch.Holds()) return;
    if (HandshakeFinished()) {
        if (!plainQueue_.IsEmpty()) {
            TryToSend();
            if (!watch.Holds()) return;
        }
        if (AllSentOut() && dataSentOwed_) {
            dataSentOwed_ = false;
            if (!TriggerDataSent(0)) return;
        }
        if (CloseAfterSend() && AllSentOut() && !ShutdownStarted()) {
            FlagsChange(0, tfCloseAfterSend);
            StartTlsShutdown(1);
            return;
        }
    }
    if (ShutdownProgress()) return;
    if (watch.Holds()) FlushTls();
}

void TCustomSslNetSocket::FlushTls() {
    if (!tls_.Ssl() || !SslEnable || insideCallback_) return;
    if (handshakeDonePending_) {
        handshakeDonePending_ = false;
        handshakeReported_ = true;
        if (!TriggerSslHandshakeDone(0)) return;
    }
    const bool finished = HandshakeFinished();
    if (ossl::BIO_ctrl_pending(tls_.NetBio()) > 0) {
        if (Flag(tfWriteWanted) || CoreQueueEmpty()) {
            FlagsChange(0, tfWriteWanted);
            PostTlsEvent(evWrite);
        }
    } else if (CoreQueueEmpty() && finished && ossl::BIO_ctrl(tls_.SslBio(), BIO_C_GET_WRITE_GUARANTEE, 0, nullptr) > 0 &&
               Flag(tfWriteWanted) && (!plainQueue_.IsEmpty() || CloseAfterSend())) {
        FlagsChange(0, tfWriteWanted);
        PostTlsEvent(evWrite);
    } else if (finished) {
        if (!plainQueue_.IsEmpty() && Flag(tfSendRetry)) {
            FlagsChange(0, tfSendRetry);
            PostTlsEvent(evWrite);
        } else if (AllSentOut() && dataSentOwed_) {
            dataSentOwed_ = false;
            PostDataSent();
        }
        if (CloseAfterSend() && AllSentOut()) PostTlsEvent(evWrite);
    }
    if (finished && ossl::SSL_pending(tls_.Ssl()) > 0) {
        if (TakeFlag(tfSslBioRetry)) PostTlsEvent(evRead);
    } else if (Flag(tfNetBioFull) && ossl::BIO_ctrl(tls_.NetBio(), BIO_C_GET_WRITE_GUARANTEE, 0, nullptr) > 0) {
        FlagsChange(0, tfNetBioFull);
        PostTlsEvent(evRead);
    }
    if (finished && !CloseWaitsForOwner() &&
        ((CloseRequested() && !ShutdownStarted() && !CloseAfterSend()) ||
         (ShutdownOver() && !Bidirectional())))
        PostTlsEvent(evClose);
}

// ---- States --------------------------------------------------------------------------------

void TCustomSslNetSocket::TlsStateChange(TTlsSocketState NewState) {
    tlsState_ = NewState;
    switch (NewState) {
        case tlsHandshakeRequested:
            // A new handshake: its result is not reported yet.
            handshakeReported_ = false;
            break;
        case tlsReady:
            // The SSL object is set up: what the connection already holds drives it.
            if (state_ == wsConnected) {
                PostTlsEvent(evRead);
                PostTlsEvent(evWrite);
            }
            break;
        case tlsEstablished: RecordNegotiated(); break;
        case tlsShuttingDown:
            // The peer's close_notify is answered with ours (a bidirectional shutdown waits
            // for it instead); our own sent first needs no answer.
            if (tls_.Ssl() && (ossl::SSL_get_shutdown(tls_.Ssl()) & SSL_RECEIVED_SHUTDOWN) && !Bidirectional())
                PostStartShutdown(1, 1);
            break;
        default: break;
    }
}

// ---- Reset ---------------------------------------------------------------------------------

bool TCustomSslNetSocket::ResetSSL() {
    if (tlsState_ == tlsHandshakeRequested) return true;
    StopTlsFlushTimer();
    const TFireWatch watch(*this);
    try {
        {
            const auto held = framework::LockScope(plainQueue_);
            plainQueue_.RecycleAll();
        }
        conn_.Protocol = TTlsConnectionRecord::TProtocol();
        retryWriteLen_ = -1;
        pendingCloseError_ = 0;
        // The connection may go on in plain text: the core reads it again.
        if (readEventsHeld_) ReleaseHeldReadEvents();
        FlagsChange(0, tfCloseAfterSend);
        dataSentOwed_ = false;
        allPlainSent_ = true;
        handshakeDonePending_ = false;
        tls_.Reset();
        TlsStateChange(tlsNone);
    } catch (const std::exception& e) {
        HandleBgException(e, "Fatal exception in ResetSSL");
        if (!watch.Alive()) return false;
    }
    // Last, with the connection's TLS state already gone: sweeping the queue may run what
    // other threads sent to this thread, and a handler there may free the socket.
    deferredEvents_ = 0;
    return PurgeQueuedEvents(idTlsEvent_);
}

void TCustomSslNetSocket::SetDefaults() {
    if (!ResetSSL()) return;
    unread_.clear();
    TCustomSocksNetSocket::SetDefaults();
}
