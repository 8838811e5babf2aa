// Starting TLS on a connection and its handshake's result: the SSL object set up for the
// connection, OpenSSL's errors, and what the connection negotiated, reported through
// OnSslHandshakeDone.
#include "net/tls/SslNetSocket.h"

#include <algorithm>

#include "net/tls/SslCallbacks.h"

namespace {
// The value after Key ("Enc=", "Kx=", ...) in a cipher description.
std::string DescriptionField(const std::string& Desc, const std::string& Key) {
    // Takes the text after Key up to the next whitespace. For example "Kx=ECDH Au=RSA
    // Enc=AESGCM(128)" with Key "Au=" gives "RSA". A key that is absent gives an empty string.
    const size_t p = Desc.find(Key);
    if (p == std::string::npos) return "";
    const size_t b = p + Key.size();
    const size_t e = Desc.find_first_of(" \t\r\n", b);
    return Desc.substr(b, e == std::string::npos ? std::string::npos : e - b);
}

// An empty OpenSSL error queue reads as "No error returned". That text is mapped to an empty
// string, so messages that join errors add nothing.
std::string QueuedSslErrors() {
    std::string s = InetLastOpenSslErrors(true);
    return s == "No error returned" ? std::string() : s;
}
}  // namespace

bool TCustomSslNetSocket::HandshakeFinished() const {
    // Finished only when an SSL object exists and its state machine has reached TLS_ST_OK.
    return tls_.Ssl() && ossl::SSL_get_state(tls_.Ssl()) == TLS_ST_OK;
}

bool TCustomSslNetSocket::ReportHandshakeFailedOnce(uint16_t ErrCode) {
    // Only the first failure of a connection fires OnSslHandshakeDone; later calls return true
    // without firing. The return value is false when the handler freed the socket or ended its
    // connection.
    if (handshakeReported_) return true;
    handshakeReported_ = true;
    handshakeDonePending_ = false;
    return TriggerSslHandshakeDone(ErrCode);
}

void TCustomSslNetSocket::BeginClientHandshake() { BeginHandshake(sslModeClient); }
void TCustomSslNetSocket::BeginServerHandshake() { BeginHandshake(sslModeServer); }

void TCustomSslNetSocket::BeginHandshake(TSslMode Mode) {
    // With SSL disabled the connection stays plain and no handshake state changes.
    if (!SslEnable) return;
    const TFireWatch watch(*this);
    try {
        if (!sslContext_) throw ESslContextException("SSL requires a context object");
        // An SSL object left from a previous connection is reset first. A false result means a
        // handler run by the reset took the socket over, so this set-up is abandoned.
        if (tls_.Ssl() && !ResetSSL()) return;
        // The set-up's handlers (the context's build, the session offered, the session id
        // context) may run a message loop: nothing of the connection is read or driven before
        // the SSL object can take it. Its events wait, as they wait while OpenSSL runs a
        // handler, and the set-up's end takes them up (Resume).
        const TEventsHeld held(*this);
        TlsStateChange(tlsHandshakeRequested);
        SslMode = Mode;
        // The context is built lazily on the first handshake that uses it. A false build result
        // means the context was freed during its own handlers.
        if (!sslContext_->IsCtxInitialized() && !sslContext_->BuildSslCtx())
            throw ESslContextException("The SSL context was freed while it was built");
        // The context's OnBeforeInit freed the socket or ended its connection: the set-up
        // was that connection's.
        if (!watch.Holds()) {
            if (watch.Alive()) TlsStateChange(tlsNone);
            return;
        }
        InitSSLConnection(Mode == sslModeClient, sslContext_->SslCtx());
    } catch (...) {
        // The socket was freed: no member may be touched, and the exception is swallowed.
        if (!watch.Alive()) return;
        TlsStateChange(tlsNone);
        // The failure is the ended connection's when the handler ended it.
        if (!ReportHandshakeFailedOnce(1)) return;
        throw;
    }
}

void TCustomSslNetSocket::RaiseSslError(int ExceptionKind, const std::string& Msg) {
    // The earliest queued error is recorded before the queue is read into text. The text lands in
    // HandshakeMessage as well as in the exception, for example "Unable to set session - <queued
    // errors>".
    conn_.LastPeekError = ossl::ERR_peek_error();
    const std::string errors = QueuedSslErrors();
    conn_.HandshakeMessage = Msg.empty() ? errors : Msg + " - " + errors;
    const std::string text = "\r\n" + conn_.HandshakeMessage + "\r\n";
    // Kind 1 throws EOpenSslError; any other value throws ESslContextException.
    if (ExceptionKind == 1) throw EOpenSslError(text);
    throw ESslContextException(text);
}

void TCustomSslNetSocket::RecordSslErrors() {
    conn_.LastPeekError = ossl::ERR_peek_error();
    // Code and text are kept only when the queue held an error. The queue is cleared either way,
    // so later reads do not see these errors again.
    if (conn_.LastPeekError != 0) {
        conn_.TlsErrorCode = conn_.LastPeekError;
        conn_.HandshakeMessage = QueuedSslErrors();
    }
    ossl::ERR_clear_error();
}

void TCustomSslNetSocket::InitSSLConnection(bool ClientMode, SSL_CTX* SslCtx) {
    if (!SslEnable) return;
    const TFireWatch watch(*this);
    // A handler that ran here freed the socket or ended the connection: the half-made SSL
    // object is the ended connection's.
    auto abandon = [&] {
        if (!watch.Alive()) return;
        TlsStateChange(tlsNone);
        ResetSSL();
    };
    try {
        // Every per-connection record (peer chain, certificate, shutdown state, flags, ALPN hello,
        // deferred events) is reset before the SSL object is made, so nothing from a previous
        // connection reaches this one's callbacks.
        peerChain_.Clear();
        peerChain_.LastVerifyResult = 0;
        if (!peerCert_)
            peerCert_ = std::make_unique<TX509Base>(nullptr);
        else
            peerCert_->FreeX509();
        ShutdownStateChange(tlsShutNone);
        pendingCloseError_ = 0;
        conn_ = TTlsConnectionRecord();
        FlagsChange(0, tfBidirectional | tfCloseAfterSend);
        // A server's staple is its own to send; only a client's received one is reset.
        if (ClientMode) OcspStaple.clear();
        // -1 marks that no verify result has been seen yet. TriggerSslHandshakeDone clears a
        // recorded error only when this is 0.
        firstVerifyResult_ = -1;
        deferredEvents_ = 0;
        readEventsHeld_ = false;
        FlagsChange(tfRetries);
        handshakeDonePending_ = false;
        hello_.Clear();
        // OpenSSL is acquired once per socket; the flag keeps repeated handshakes from acquiring
        // it again.
        if (!sslAcquired_) {
            InetAcquireOpenSsl();
            sslAcquired_ = true;
        }
        // tls_.Open reports failure as error text, or as a null pointer on success.
        if (const char* failed = tls_.Open(SslCtx)) RaiseSslError(0, failed);
        SSL* const ssl = tls_.Ssl();
        // Slot 0 carries the socket, so that TSslCallbacks can get back from the SSL* to this
        // object.
        if (ossl::SSL_set_ex_data(ssl, 0, this) != 1) RaiseSslError(0, "SSL_set_ex_data failed");
        if (ClientMode) {
            // The client-certificate callback goes on the shared context only when there is no
            // certificate file, a handler exists, and no callback is already set.
            if (sslContext_->SslCertFile().empty() && OnSslCliCertRequest && !ossl::SSL_CTX_get_client_cert_cb(SslCtx))
                ossl::SSL_CTX_set_client_cert_cb(SslCtx, TSslCallbacks::ClientCert);
            void* session = nullptr;
            bool freeSession = true;
            // The handler may offer a session. freeSession says whether this code owns that
            // reference; a false return means the handler ended the connection, so an owned
            // session is freed before abandoning.
            if (!FireEvent(OnSslCliGetSession, this, session, freeSession)) {
                if (session && freeSession) ossl::SSL_SESSION_free(static_cast<SSL_SESSION*>(session));
                return abandon();
            }
            // SSL_set_session takes its own reference, so an owned session is freed after a
            // successful set.
            if (session && ossl::SSL_set_session(ssl, static_cast<SSL_SESSION*>(session)) == 1) {
                if (freeSession) ossl::SSL_SESSION_free(static_cast<SSL_SESSION*>(session));
            } else if (ossl::SSL_set_session(ssl, nullptr) == 0) {
                RaiseSslError(1, "Unable to set session");
            }
            // The server name (SNI, ASCII form) and the host check of the certificate.
            sslContext_->PrepareClientSsl(ssl, TlsServerName);
            ossl::SSL_set_connect_state(ssl);
        } else {
            std::string idCtx;
            if (!FireEvent(OnSslSetSessionIDContext, this, idCtx)) return abandon();
            // The id context is capped at 32 bytes, the most OpenSSL accepts; an empty one is not
            // set.
            if (!idCtx.empty())
                ossl::SSL_set_session_id_context(ssl, reinterpret_cast<const unsigned char*>(idCtx.data()),
                                                 unsigned(std::min<size_t>(idCtx.size(), 32)));
            // Cleared, so that a previous connection's name is not reported. The ServerName
            // callback is set on the context each time.
            TlsServerName.clear();
            if (SslCtxSetServerNameCallback(SslCtx, TSslCallbacks::ServerName) != 1)
                RaiseSslError(0, "Unable to initialize servername callback for SNI");
            ossl::SSL_set_accept_state(ssl);
        }
        ossl::SSL_set_info_callback(ssl, TSslCallbacks::Info);
        // The queue is emptied, so the drive below reports only its own errors.
        ossl::ERR_clear_error();
        const int driven = DriveSsl();
        // kDriveGone means a handler during the first drive ended the connection. kDriveError
        // raises with the last SSL error code in the text.
        if (driven == kDriveGone) return abandon();
        if (driven == kDriveError)
            RaiseSslError(0, "InitSSLConnection: ReadBIO, Retry Reason " + std::to_string(lastSslError_));
        TlsStateChange(tlsReady);
    } catch (...) {
        if (!watch.Alive()) return;
        // Out of the set-up, so that the reset below frees what it made.
        TlsStateChange(tlsFailed);
        // A handler run by the reset took the socket over: the failure was its old connection's.
        if (!ResetSSL()) return;
        TlsStateChange(tlsFailed);
        throw;
    }
}

// ---- Handshake result ----------------------------------------------------------------------

void TCustomSslNetSocket::RecordNegotiated() {
    // SslSessionReused returns 1 for a resumed session; any other value counts as a new one.
    conn_.SessionWasReused = SslSessionReused(tls_.Ssl()) == 1;
    conn_.Protocol.VersionText = ossl::SSL_get_version(tls_.Ssl());
    conn_.Protocol.VersionNumber = ossl::SSL_version(tls_.Ssl());
    const unsigned char* alpn = nullptr;
    unsigned alpnLen = 0;
    // The ALPN bytes belong to the SSL object and carry no terminator, so they are copied using
    // their length.
    ossl::SSL_get0_alpn_selected(tls_.Ssl(), &alpn, &alpnLen);
    conn_.AlpnSelected = alpn ? std::string(reinterpret_cast<const char*>(alpn), alpnLen) : std::string();
    if (const SSL_CIPHER* c = ossl::SSL_get_current_cipher(tls_.Ssl())) {
        conn_.Protocol.CipherName = ossl::SSL_CIPHER_get_name(c);
        conn_.Protocol.CipherBits = ossl::SSL_CIPHER_get_bits(c, &conn_.Protocol.CipherAlgBits);
        // The buffer is one byte larger than the size passed, so the description is always
        // NUL-terminated.
        char desc[129] = {};
        ossl::SSL_CIPHER_description(c, desc, 128);
        conn_.CipherDescription = desc;
        // The trailing line break of the description is stripped, so the stored text ends with its
        // last field.
        while (!conn_.CipherDescription.empty() &&
               (conn_.CipherDescription.back() == '\n' || conn_.CipherDescription.back() == '\r'))
            conn_.CipherDescription.pop_back();
        conn_.CipherEncryption = DescriptionField(conn_.CipherDescription, "Enc=");
        conn_.CipherKeyExchange = DescriptionField(conn_.CipherDescription, "Kx=");
        conn_.CipherMessageAuth = DescriptionField(conn_.CipherDescription, "Mac=");
        conn_.CipherKeyAuth = DescriptionField(conn_.CipherDescription, "Au=");
    }
    if (sslContext_ && sslContext_->SslVerifyPeer()) {
        // The peer name is recorded only when peer verification is on.
        if (const char* pn = ossl::X509_VERIFY_PARAM_get0_peername(ossl::SSL_get0_param(tls_.Ssl()))) conn_.PeerCertName = pn;
    }
    // Au=any, as TLS 1.3 suites describe themselves, leaves key auth and key exchange out of the
    // message.
    if (conn_.CipherKeyAuth == "any")
        conn_.HandshakeMessage = "SSL Connected OK with " + conn_.Protocol.VersionText + ", cipher " + conn_.Protocol.CipherName +
                           ", encryption " + conn_.CipherEncryption + ", message auth " + conn_.CipherMessageAuth;
    else
        conn_.HandshakeMessage = "SSL Connected OK with " + conn_.Protocol.VersionText + ", cipher " + conn_.Protocol.CipherName +
                           ", key auth " + conn_.CipherKeyAuth + ", key exchange " + conn_.CipherKeyExchange +
                           ", encryption " + conn_.CipherEncryption + ", message auth " + conn_.CipherMessageAuth;
}

bool TCustomSslNetSocket::TriggerSslHandshakeDone(uint16_t ErrCode) {
    const TFireWatch watch(*this);
    // A closed socket turns any result into error 1, which adds "connection closed unexpectedly"
    // below.
    if (hSocket_ == INVALID_SOCKET) ErrCode = 1;
    // The chain's own result: the first certificate checked (the root) may pass while the
    // leaf fails (expired, wrong name).
    const bool verifying = sslContext_ && sslContext_->SslVerifyPeer();
    const long verifyResult = tls_.Ssl() && verifying ? ossl::SSL_get_verify_result(tls_.Ssl()) : X509_V_OK;
    if (conn_.TlsErrorCode > 0) {
        // A recorded error is dropped when the first verify callback passed and the chain's final
        // result is OK. The handshake then counts as good.
        if (firstVerifyResult_ == 0 && verifyResult == X509_V_OK) {
            conn_.TlsErrorCode = 0;
            conn_.HandshakeMessage.clear();
        } else {
            // The error code becomes OpenSSL's reason code. Four reasons get a readable message in
            // place of the queued text.
            ErrCode = uint16_t(SslErrGetReason(conn_.TlsErrorCode));
            switch (SslErrGetReason(conn_.TlsErrorCode)) {
                case 155: conn_.HandshakeMessage = "Error, HTTPS proxy request, no SSL handshake"; break;
                case 156: conn_.HandshakeMessage = "Error, HTTP request, no SSL handshake"; break;
                case 252: conn_.HandshakeMessage = "Error, unknown SSL protocol"; break;
                case 267: conn_.HandshakeMessage = "Error, wrong SSL version"; break;
                default: break;
            }
        }
    }
    // No SSL object counts as failure even with a zero error code.
    TlsStateChange((ErrCode != 0 || !tls_.Ssl()) ? tlsFailed : tlsEstablished);
    X509* peer = nullptr;
    if (tlsState_ == tlsEstablished) {
        // get1 returns a reference of our own; it is freed after the certificate is copied below.
        if (verifying) peer = ossl::SSL_get1_peer_certificate(tls_.Ssl());
    } else {
        // The failure message is built from the base text, then the verify result and its string,
        // then the handshake state, then the close note, each joined by ", ".
        if (conn_.HandshakeMessage.empty())
            conn_.HandshakeMessage = conn_.TlsErrorCode ? InetOpenSslErrorText(conn_.TlsErrorCode) : QueuedSslErrors();
        if (verifyResult != X509_V_OK) {
            const char* why = ossl::X509_verify_cert_error_string(verifyResult);
            conn_.HandshakeMessage += std::string(conn_.HandshakeMessage.empty() ? "" : ", ") + "certificate verify result " +
                                std::to_string(verifyResult) + ": " + (why ? why : "");
        }
        if (tls_.Ssl()) conn_.HandshakeMessage += std::string(", State: ") + ossl::SSL_state_string_long(tls_.Ssl());
        if (ErrCode == 1) conn_.HandshakeMessage += ", connection closed unexpectedly";
    }
    if (!peerCert_) peerCert_ = std::make_unique<TX509Base>(nullptr);
    if (peer) {
        peerCert_->SetX509(peer);
        // When the certificate was seen in the chain during verification, that entry's results are
        // copied; otherwise the SSL object's overall result is used.
        if (TX509Base* e = peerChain_.Find(peer)) {
            peerCert_->VerifyResult = e->VerifyResult;
            peerCert_->VerifyDepth = e->VerifyDepth;
            peerCert_->FirstVerifyResult = e->FirstVerifyResult;
        } else {
            peerCert_->VerifyResult = int32_t(ossl::SSL_get_verify_result(tls_.Ssl()));
        }
        ossl::X509_free(peer);
    } else {
        peerCert_->FreeX509();
    }
    bool disconnect = false;
    // Always the PeerCertificate object itself: empty when there is no verified peer.
    if (!FireEvent(OnSslHandshakeDone, this, ErrCode, peerCert_.get(), disconnect)) return false;
    // The handler's disconnect request is honoured only after success; a failed handshake is left
    // to the caller.
    if (disconnect && ErrCode == 0) Close();
    return watch.Holds();
}

bool TCustomSslNetSocket::TriggerSslVerifyPeer(int& Ok, TX509Base* Cert) {
    return FireEvent(OnSslVerifyPeer, this, Ok, Cert);
}

bool TCustomSslNetSocket::TriggerServerNameRequest(TSslContext*& Ctx, int& ErrCode) {
    return FireEvent(OnServerNameRequest, this, Ctx, ErrCode);
}

bool TCustomSslNetSocket::TriggerAlpnSelect(const framework::TStringList& ProtoList, std::string& SelProto,
                                            int& ErrCode) {
    return FireEvent(OnAlpnSelect, this, ProtoList, SelProto, ErrCode);
}
