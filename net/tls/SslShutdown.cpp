// The close of a TLS connection: the close_notify exchange (one-way, or both ways with the
// connection going on in plain text), the owner's Close, the network's close and the abort.
#include "net/tls/SslNetSocket.h"

#include "net/InetWinsock.h"

using framework::TMessage;

void TCustomSslNetSocket::StartTlsShutdown(int How) {
    if (hSocket_ == INVALID_SOCKET || !SslEnable || !tls_.Ssl() || tlsState_ == tlsShutDown) return;
    shutdownHow_ = How;
    if (!ShutdownStarted()) ShutdownStateChange(tlsShutNotifySent);
    if (!ShutdownFinished(How)) {
        if (!Fired([&] { FlushTls(); })) return;
        PostTlsEvent(evWrite);
        // The peer's last data came before and waits for the owner, who can read nothing more
        // now (Receive answers 10058), and its read events stay off until it does: the data
        // is dropped and the network read again, for the peer's close_notify behind it.
        if (Bidirectional() && (readEventsHeld_ || ossl::SSL_pending(tls_.Ssl()) > 0)) {
            if (!DropPlaintext(true)) return;
            if (ossl::SSL_get_shutdown(tls_.Ssl()) & SSL_RECEIVED_SHUTDOWN) return PeerSentCloseNotify(0);
            if (readEventsHeld_) ReleaseHeldReadEvents();
            PostTlsEvent(evRead);
        }
        WinsockSetLastError(WSAEWOULDBLOCK);
    }
}

void TCustomSslNetSocket::ShutdownStateChange(TTlsShutdownState NewState) {
    shutdownState_ = NewState;
    switch (NewState) {
        case tlsShutNone:
            // A new connection: nothing has asked to close it yet.
            shutdownHow_ = 1;
            FlagsChange(0, tfCloseRequested | tfOwnerClose);
            break;
        case tlsShutNotifySent:
            // Also after the peer's close_notify: it is answered with ours before TCP goes.
            if (!(ossl::SSL_get_shutdown(tls_.Ssl()) & SSL_SENT_SHUTDOWN) && ossl::SSL_shutdown(tls_.Ssl()) == 0) {
                TlsStateChange(tlsShuttingDown);
                // The peer's records already waiting (its last data) are the read step's: this
                // call would take data behind our close_notify as a fault and end the connection.
                if (!RecordsWaiting() && ossl::SSL_pending(tls_.Ssl()) == 0) ossl::SSL_shutdown(tls_.Ssl());
            }
            ossl::ERR_clear_error();
            break;
        case tlsShutFinished:
            if (tls_.Ssl()) TlsStateChange(tlsShutDown);
            break;
    }
}

bool TCustomSslNetSocket::ShutdownFinished(int How) {
    if (!SslEnable || !tls_.Ssl()) {
        ShutdownStateChange(tlsShutFinished);
        if (!ResetSSL()) return true;
        if (!TriggerSslShutDownComplete(pendingCloseError_)) return true;
        if (state_ != wsClosed) TCustomSocksNetSocket::ShutdownAndClose(true, 0);
        return true;
    }
    if (ShutdownOver()) return true;
    if (pendingCloseError_ == 0 && !ShutdownStarted()) return false;
    if (Bidirectional() && pendingCloseError_ == 0 &&
        (ossl::SSL_get_shutdown(tls_.Ssl()) & (SSL_SENT_SHUTDOWN | SSL_RECEIVED_SHUTDOWN)) !=
            (SSL_SENT_SHUTDOWN | SSL_RECEIVED_SHUTDOWN))
        return false;
    if (!DropPlaintext(false)) return true;
    // Every byte of the close_notify must have left, not only the network BIO.
    if (pendingCloseError_ == 0 && (ossl::BIO_ctrl_pending(tls_.NetBio()) > 0 || !CoreQueueEmpty())) return false;
    ShutdownStateChange(tlsShutFinished);
    const bool bidi = Bidirectional();
    if (bidi) {
        SslEnable = false;
        if (!ResetSSL()) return true;
    }
    if (!TriggerSslShutDownComplete(pendingCloseError_)) return true;
    if (!bidi) {
        TCustomSocksNetSocket::Shutdown(How);
        PostTlsEvent(evClose);
    }
    return true;
}

bool TCustomSslNetSocket::DropPlaintext(bool AtLeastOnce) {
    // Records read here may still run callbacks (a late session ticket).
    TSslCall call;
    char drop[1024];
    bool held = true;
    while (held && (AtLeastOnce || ossl::SSL_pending(tls_.Ssl()) > 0)) {
        AtLeastOnce = false;
        int r = 0;
        held = Fired([&] { r = ossl::BIO_read(tls_.SslBio(), drop, sizeof(drop)); });
        if (r <= 0) break;
    }
    return held;
}

bool TCustomSslNetSocket::ShutdownProgress() {
    // One place decides whether a started shutdown has ended: unidirectional, the close
    // follows; bidirectional, the connection goes on in plain text (or the handler freed it).
    if (!ShutdownStarted() || !tls_.Ssl()) return false;
    const bool bidi = Bidirectional();
    bool finished = false;
    if (!Fired([&] { finished = ShutdownFinished(shutdownHow_); })) return true;
    if (!finished) return false;
    if (!bidi) PostTlsEvent(evClose);
    return true;
}

void TCustomSslNetSocket::StartBidirectionalShutdown() {
    if (!TlsActive() || ProxyNegotiating() || ShutdownStarted() || !WindowHandle()) return;
    // Set now: a close_notify arriving before the message must not start the one-way close.
    FlagsChange(tfBidirectional);
    PostStartShutdown(1, 0);
}

void TCustomSslNetSocket::Shutdown(int How) {
    if (TlsActive() && !ProxyNegotiating()) {
        FlagsChange(0, tfBidirectional);
        StartTlsShutdown(How);
        return;
    }
    TCustomSocksNetSocket::Shutdown(How);
}

void TCustomSslNetSocket::StartTlsFlushTimer() {
    // The core bounds the drain of its own queue on Close; a TLS close also waits for the
    // queued plaintext and the close_notify, so it gets the same limit.
    if (FlushTimeout <= 0 || tlsFlushTimer_armed_) return;
    if (!tlsFlushTimer_) tlsFlushTimer_ = std::make_unique<TInetTimer>(this);
    tlsFlushTimer_->SetEnabled(false);
    tlsFlushTimer_->SetInterval(uint32_t(FlushTimeout) * 1000u);
    tlsFlushTimer_->SetOnTimer([this](framework::TComponent*) {
        StopTlsFlushTimer();
        if (hSocket_ != INVALID_SOCKET && state_ != wsClosed) HardAbort(WSAETIMEDOUT);
    });
    tlsFlushTimer_->SetEnabled(true);
    tlsFlushTimer_armed_ = true;
}

void TCustomSslNetSocket::StopTlsFlushTimer() {
    tlsFlushTimer_armed_ = false;
    if (tlsFlushTimer_ && tlsFlushTimer_->Enabled() && OwnerThread() != 0) tlsFlushTimer_->SetEnabled(false);
}

void TCustomSslNetSocket::Close() {
    if (!TlsActive() || ProxyNegotiating() || hSocket_ == INVALID_SOCKET || state_ != wsConnected)
        return TCustomSocksNetSocket::Close();
    // What the owner left unread is dropped, as a plain socket drops it: the close_notify
    // leaves at once (after what the owner sent).
    FlagsChange(tfCloseRequested | tfOwnerClose, tfBidirectional);
    StartTlsFlushTimer();
    if (!ShutdownStarted() && ConnectionInitialised() && !AllSentOut()) {
        // Everything written before Close goes out first, then the close_notify.
        FlagsChange(tfCloseAfterSend | tfWriteWanted);
        if (!Fired([&] { FlushTls(); })) return;
        PostTlsEvent(evWrite);
        return;
    }
    TCustomSocksNetSocket::Close();
}

void TCustomSslNetSocket::ShutdownAndClose(bool Shut, uint16_t Error) {
    if (SslEnable && tls_.Ssl()) {
        if (hSocket_ != INVALID_SOCKET) {
            if (state_ == wsClosed) return;
            if (Shut && !Disposing() && !ShutdownStarted() && HandshakeFinished()) {
                Shutdown(1);
                return;
            }
            if (Disposing() && !ShutdownStarted()) TCustomSocksNetSocket::Shutdown(1);
            // The core's close ends the handle, which marks new work; its defaults reset
            // the TLS connection.
            TCustomSocksNetSocket::ShutdownAndClose(false, Error);
            return;
        }
    }
    TCustomSocksNetSocket::ShutdownAndClose(Shut, Error);
}

void TCustomSslNetSocket::HardAbort(uint16_t Error) {
    // The TLS reset and the core's abort each mark the end of the work.
    StopTlsFlushTimer();
    SslEnable = false;
    if (!ResetSSL()) return;
    TCustomSocksNetSocket::HardAbort(Error);
}

void TCustomSslNetSocket::HandleFdClose(TMessage& Msg, uint16_t Error) {
    if (!TlsActive() || state_ == wsConnecting || hSocket_ == INVALID_SOCKET || ProxyNegotiating())
        return TCustomSocksNetSocket::HandleFdClose(Msg, Error);
    FlagsChange(tfCloseRequested);
    if (pendingCloseError_ == 0) {
        if (CloseWaitsForOwner()) {
            FlushTls();
            return;
        }
        u_long avail = 0;
        if (!OwnerClosing() &&
            (!unread_.empty() || (Winsock::ioctlsocket(hSocket_, FIONREAD, &avail) == 0 && avail > 0))) {
            PostTlsEvent(evRead);
            PostTlsEvent(evClose, Error);
            return;
        }
        if (Error > 10000) pendingCloseError_ = Error;
        if (pendingCloseError_ == 0 && HandshakeFinished() && !ShutdownOver() && tlsState_ != tlsFailed) {
            FlagsChange(0, tfBidirectional);
            StartTlsShutdown(1);
            return;
        }
    }
    Error = uint16_t(pendingCloseError_ ? pendingCloseError_ : Error);
    if (!handshakeReported_ && !Disposing()) {
        // A connection the handler made meanwhile is not the one closing here.
        if (!ReportHandshakeFailedOnce(1)) return;
        if (hSocket_ == INVALID_SOCKET) return;
    }
    SslEnable = false;
    if (!ResetSSL()) return;
    // The core reports the close once (OnSessionClosed) as it closes the handle.
    if (state_ != wsClosed) TCustomSocksNetSocket::ShutdownAndClose(!ShutdownOver(), Error);
}

void TCustomSslNetSocket::PeerSentCloseNotify(uint16_t Error) {
    const TFireWatch watch(*this);
    // Entering the state answers it; a shutdown already over needs no answer.
    if (tlsState_ != tlsShutDown) TlsStateChange(tlsShuttingDown);
    if (ShutdownOver()) PostTlsEvent(evClose, Error);
    // A bidirectional shutdown waited for exactly this.
    if (Bidirectional() && ShutdownProgress()) return;
    if (watch.Holds()) FlushTls();
}

bool TCustomSslNetSocket::TriggerSslShutDownComplete(int ErrCode) {
    return FireEvent(OnSslShutDownComplete, this, Bidirectional(), ErrCode);
}
