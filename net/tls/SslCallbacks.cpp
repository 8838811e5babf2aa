/*
 * Bridges the C callbacks OpenSSL makes during a TLS handshake to a socket's events and hands the
 * socket's answers back as OpenSSL return codes. Each callback finds its socket in the SSL's
 * application data slot 0; a foreign SSL gets a neutral answer, and a socket whose work has moved
 * on (Ended) gets a failing one without any handler firing. The handlers run inside an
 * InsideCallback frame, which counts nested callbacks on the socket so that a connection reset
 * during one is deferred. Every body catches all exceptions and maps them to a failure code, and
 * Lock serialises each kind of callback process-wide.
 */
#include "net/tls/SslCallbacks.h"

#include <windows.h>

#include <algorithm>

#include "net/InetIdn.h"
#include "net/tls/SslNetSocket.h"

#include <openssl/ocsp.h>

namespace {

// The array is indexed by TKind and sized by kKindCount. The static initialiser runs once, under
// the language's thread-safe static initialisation, so every critical section is initialised
// before the first Lock enters one; they are never deleted.
CRITICAL_SECTION* Locks() {
    static CRITICAL_SECTION locks[TSslCallbacks::kKindCount];
    static const bool ready = [] {
        for (auto& l : locks) InitializeCriticalSection(&l);
        return true;
    }();
    (void)ready;
    return locks;
}

// TTlsConnection::Reset clears slot 0 when it lets go of an SSL while a callback runs, so later
// callbacks on that SSL find no socket here and take the foreign-SSL path.
TCustomSslNetSocket* SocketOf(const SSL* Ssl) {
    return Ssl ? static_cast<TCustomSslNetSocket*>(ossl::SSL_get_ex_data(Ssl, 0)) : nullptr;
}

// Big-endian read: bytes 0x01 0x02 give 258. The caller must make sure two bytes are readable.
uint16_t Be16(const unsigned char* P) { return uint16_t((P[0] << 8) | P[1]); }

// A list of 16-bit values after a length of LenBytes bytes that must match the rest exactly.
bool Read16List(const unsigned char* Data, size_t Len, size_t LenBytes, std::vector<uint16_t>& Out) {
    // Needed before the length prefix is read. Example with LenBytes 1: Data 04 00 1D 00 17 and
    // Len 5 gives declared 4 == 5 - 1, which is even, so the loop reads 0x001D and 0x0017. A
    // declared length of 3, or a length that disagrees with Len, fails.
    if (Len < LenBytes) return false;
    const size_t declared = LenBytes == 2 ? Be16(Data) : Data[0];
    if (declared != Len - LenBytes || declared % 2 != 0) return false;
    // Because declared is even and equals Len - LenBytes, the i + 1 < Len bound covers every pair
    // exactly, with no odd byte left over.
    for (size_t i = LenBytes; i + 1 < Len; i += 2) Out.push_back(Be16(Data + i));
    return true;
}

// Embedded zero bytes are kept. A null P needs N == 0, which is why ClientHelloBody passes 0
// whenever OpenSSL gave no pointer.
std::string Bytes(const unsigned char* P, size_t N) { return std::string(reinterpret_cast<const char*>(P), N); }

// The host arrives in its ASCII wire form, goes through Unicode, and is stored as the narrow ANSI
// string the socket keeps in TlsServerName.
std::string HostFromAscii(const std::string& Ascii) { return InetWideToAnsi(InetHostToUnicode(Ascii)); }

}  // namespace

// The frame of a socket callback: a reset it asked for by closing the handle in a handler is
// posted for later. A handler may free the socket: the frame then leaves it alone.
//
// Every handler runs through the socket's FireEvent or Fired. When the answer says the handler
// freed the socket or ended its connection, the callback touches nothing of the socket (the
// SSL object is no longer its own) and gives OpenSSL a failure or a neutral answer.
struct TSslCallbacks::InsideCallback {
    // The watch is taken before the count goes up, so the destructor can tell whether S still
    // exists before touching the counter. TTlsConnection::Reset reads this counter to decide
    // whether it frees the SSL now or defers the free.
    explicit InsideCallback(TCustomSslNetSocket* S) : s(S), watch(*S) { ++s->insideCallback_; }
    ~InsideCallback() {
        if (!watch.Alive()) return;
        // Only the outermost frame acts. An invalid handle there means a handler closed the socket
        // during the callback, and the reset is posted rather than done because OpenSSL is still
        // on the stack.
        if (--s->insideCallback_ == 0 && s->HSocket() == INVALID_SOCKET) s->PostResetLater();
    }
    InsideCallback(const InsideCallback&) = delete;
    InsideCallback& operator=(const InsideCallback&) = delete;
    TCustomSslNetSocket* s;
    const TInetWndControl::TFireWatch watch;
};

// Also true once the connection's SSL is gone, because ServesOwnersWork needs ssl_ to be set.
bool TSslCallbacks::Ended(const TCustomSslNetSocket* S) { return !S->tls_.ServesOwnersWork(); }

// The lock is held for the frame's whole lifetime, so two threads never run the same kind of
// callback at once, even on different sockets.
TSslCallbacks::Lock::Lock(TKind Kind) : kind_(Kind) { EnterCriticalSection(&Locks()[kind_]); }
TSslCallbacks::Lock::~Lock() { LeaveCriticalSection(&Locks()[kind_]); }

// Only empty slots are filled, so calling this on every BuildSslCtx is harmless and never replaces
// a caller's entry.
void TSslCallbacks::Install() {
    // Entries a caller set itself stay.
    auto& c = TSslContext::Callbacks;
    if (!c.Verify) c.Verify = Verify;
    if (!c.NewSession) c.NewSession = NewSession;
    if (!c.GetSession) c.GetSession = GetSession;
    if (!c.ClientHello) c.ClientHello = ClientHello;
    if (!c.AlpnSelect) c.AlpnSelect = AlpnSelect;
    if (!c.OcspStatus) c.OcspStatus = OcspStatus;
}

// This callback only sets fields. The handshake-done flag is raised once per connection, as long
// as handshakeReported_ is still false.
void TSslCallbacks::Info(const SSL* Ssl, int Where, int) {
    Lock l(kInfo);
    TCustomSslNetSocket* s = SocketOf(Ssl);
    // No exception may cross OpenSSL's C frames: a foreign SSL is ignored.
    if (!s) return;
    // Nothing here raises; the counter and flag are plain fields.
    if (Where & SSL_CB_HANDSHAKE_START) ++s->handshakeCount_;
    if ((Where & SSL_CB_HANDSHAKE_DONE) && !s->handshakeReported_) s->handshakeDonePending_ = true;
}

// OpenSSL calls this once per certificate in the chain, with Ok as its own verdict. Each call
// records the error into peerChain_: the first sight of a certificate fills both FirstVerifyResult
// and VerifyResult, and later sights update only VerifyResult. A foreign SSL keeps OpenSSL's
// verdict, while an ended socket fails the check.
int TSslCallbacks::Verify(int Ok, X509_STORE_CTX* StoreCtx) {
    Lock l(kVerify);
    SSL* ssl = static_cast<SSL*>(ossl::X509_STORE_CTX_get_ex_data(StoreCtx, ossl::SSL_get_ex_data_X509_STORE_CTX_idx()));
    TCustomSslNetSocket* s = SocketOf(ssl);
    if (!s) return Ok;
    if (Ended(s)) return 0;
    // This watch outlives the inner frames so it can still be asked at the end whether the handler
    // freed the socket.
    const TInetWndControl::TFireWatch watch(*s);
    try {
    bool held = true;
    {
        const TCustomSslNetSocket::TEventsHeld events(*s);
        InsideCallback in(s);
        X509* cert = ossl::X509_STORE_CTX_get_current_cert(StoreCtx);
        const int err = ossl::X509_STORE_CTX_get_error(StoreCtx);
        TX509Base* entry = cert ? s->peerChain_.Find(cert) : nullptr;
        if (entry) {
            entry->VerifyResult = err;
        } else if (cert) {
            entry = s->peerChain_.Add(cert);
            entry->VerifyResult = err;
            entry->FirstVerifyResult = err;
        }
        if (entry) entry->VerifyDepth = ossl::X509_STORE_CTX_get_error_depth(StoreCtx);
        s->peerChain_.LastVerifyResult = err;
        // -1 marks that nothing has been recorded yet, so only the first error of the connection
        // lands here.
        if (s->firstVerifyResult_ == -1) s->firstVerifyResult_ = err;
        try {
            // The handler's answer decides held. A throwing handler turns the certificate down,
            // and held then depends only on whether the socket still holds.
            held = s->TriggerSslVerifyPeer(Ok, entry);
        } catch (...) {
            Ok = 0;
            held = watch.Holds();
        }
        // If the handler freed the socket, nothing of it is read again and the handshake fails.
        if (!watch.Alive()) return 0;
    }
    // A false held fails the handshake even when OpenSSL itself accepted the certificate.
    return held ? Ok : 0;
    } catch (...) {
        // No exception crosses OpenSSL's C frames: the handshake fails with an alert.
        return 0;
    }
}

// For the server, the handler's add flag becomes the answer; for the client, the incRef flag does.
// Answering 1 tells OpenSSL that this side keeps the session, and any failing FireEvent or
// exception answers 0.
int TSslCallbacks::NewSession(SSL* Ssl, SSL_SESSION* Session) {
    Lock l(kNewSession);
    TCustomSslNetSocket* s = SocketOf(Ssl);
    if (!s || Ended(s)) return 0;
    try {
    InsideCallback in(s);
    if (ossl::SSL_is_server(Ssl)) {
        bool add = false;
        unsigned idLen = 0;
        const unsigned char* id = ossl::SSL_SESSION_get_id(Session, &idLen);
        if (!s->FireEvent(s->OnSslSvrNewSession, s, Session, const_cast<unsigned char*>(id), int(idLen), add))
            return 0;
        return add ? 1 : 0;
    }
    bool incRef = false;
    // The reuse test runs only on a socket with SslEnable set; otherwise reused is false.
    const bool reused = s->SslEnable && SslSessionReused(Ssl) == 1;
    if (!s->FireEvent(s->OnSslCliNewSession, s, Session, reused, incRef)) return 0;
    // OpenSSL keeps one reference for us when we answer 1; taking one more with
    // SSL_get1_session on top would leak a session per handshake.
    return incRef && Session ? 1 : 0;
    } catch (...) {
        return 0;  // the session is not kept
    }
}

// Copy starts out as OpenSSL's suggestion. On success it tells OpenSSL whether to take a reference
// of its own (1) or adopt the one the handler handed over (0).
SSL_SESSION* TSslCallbacks::GetSession(SSL* Ssl, const unsigned char* Id, int Len, int* Copy) {
    Lock l(kGetSession);
    TCustomSslNetSocket* s = SocketOf(Ssl);
    if (!s || Ended(s)) return nullptr;
    try {
        InsideCallback in(s);
        void* session = nullptr;
        bool incRef = Copy && *Copy != 0;
        if (!s->FireEvent(s->OnSslSvrGetSession, s, session, const_cast<unsigned char*>(Id), Len, incRef)) {
            // A full handshake instead; a session handed over with its reference is let go.
            if (session && !incRef) ossl::SSL_SESSION_free(static_cast<SSL_SESSION*>(session));
            return nullptr;
        }
        if (Copy) *Copy = incRef ? 1 : 0;
        return static_cast<SSL_SESSION*>(session);
    } catch (...) {
        return nullptr;  // a full handshake instead
    }
}

// The Type values are TLS extension numbers: server_name, status_request, supported_groups,
// ec_point_formats, signature_algorithms, ALPN, pre_shared_key, supported_versions,
// psk_key_exchange_modes, key_share and renegotiation_info. Unknown types are accepted as they
// are.
bool SslParseHelloExtension(TClientHelloData& Hello, unsigned Type, const unsigned char* Data, size_t Len) {
    // Null data with a zero length goes on, and the cases then see Len 0.
    if (!Data && Len) return false;
    switch (Type) {
        case 0: {  // server_name: list length, then (type, length, name)
            // Example: 00 05 00 00 02 'a' 'b' has a list length of 5 == 7 - 2, then an entry of
            // kind 0 with n 2, giving the name "ab".
            if (Len < 2 || Be16(Data) != Len - 2) return false;
            size_t p = 2;
            while (p < Len) {
                if (Len - p < 3) return false;
                const uint8_t kind = Data[p];
                const size_t n = Be16(Data + p + 1);
                p += 3;
                if (n > Len - p) return false;
                // Every entry's length is checked, but only the first host_name (kind 0) is kept.
                if (kind == 0 && Hello.ServerName.empty()) Hello.ServerName = HostFromAscii(Bytes(Data + p, n));
                p += n;
            }
            return true;
        }
        case 5: Hello.StatusRequest = Bytes(Data, Len); return true;
        case 10: return Read16List(Data, Len, 2, Hello.SupportedGroups);
        case 11:
            // ec_point_formats uses a one-byte list length, so 02 00 01 with Len 3 gives the
            // formats {0, 1}.
            if (Len < 1 || Data[0] != Len - 1) return false;
            Hello.PointFormats.assign(Data + 1, Data + Len);
            return true;
        case 13: return Read16List(Data, Len, 2, Hello.SigAlgs);
        case 16:
            // Only the outer length is checked; the names keep their own length bytes in Alpn.
            if (Len < 2 || Be16(Data) != Len - 2) return false;
            Hello.Alpn = Bytes(Data + 2, Len - 2);
            return true;
        case 41: Hello.PreSharedKey = Bytes(Data, Len); return true;
        // supported_versions in a hello carries a one-byte list length, unlike groups and
        // signature algorithms.
        case 43: return Read16List(Data, Len, 1, Hello.SupportedVersions);
        case 45: Hello.PskModes = Bytes(Data, Len); return true;
        case 51: Hello.KeyShare = Bytes(Data, Len); return true;
        case 65281: Hello.RenegInfo = Bytes(Data, Len); return true;
        default: return true;
    }
}

namespace {
// The socket's connection goes on under Ctx, with all Ctx holds.
void SwitchContext(TCustomSslNetSocket* S, SSL* Ssl, TSslContext* Ctx) {
    // The socket's context pointer is set first, and then Ctx moves the SSL onto its SSL_CTX,
    // copying its options and verify settings.
    S->SetSslContext(Ctx);
    Ctx->SwitchSsl(Ssl);
}
}  // namespace

// Exceptions from ClientHelloBody, including those from BuildSslCtx, stop here.
int TSslCallbacks::ClientHello(SSL* Ssl, int* Alert, void* Arg) {
    try {
        return ClientHelloBody(Ssl, Alert, Arg);
    } catch (...) {
        // A context that cannot be built (a missing certificate file) ends the handshake
        // with an alert instead of unwinding through OpenSSL.
        *Alert = SSL_AD_INTERNAL_ERROR;
        return SSL_CLIENT_HELLO_ERROR;
    }
}

// Fills the socket's hello_ record and makes the server-name decision early, before OpenSSL's own
// server-name callback. The order is: refuse an SSLv2-format hello, copy the fixed fields, parse
// every extension, then ask the handler about the server name.
int TSslCallbacks::ClientHelloBody(SSL* Ssl, int* Alert, void*) {
    TCustomSslNetSocket* s = SocketOf(Ssl);
    if (!s) return SSL_CLIENT_HELLO_SUCCESS;
    if (Ended(s)) {
        *Alert = SSL_AD_INTERNAL_ERROR;
        return SSL_CLIENT_HELLO_ERROR;
    }
    InsideCallback in(s);
    TClientHelloData& h = s->hello_;
    // IsV2 stays recorded even though the hello is refused.
    if (ossl::SSL_client_hello_isv2(Ssl)) {
        h.IsV2 = true;
        *Alert = SSL_AD_PROTOCOL_VERSION;
        return SSL_CLIENT_HELLO_ERROR;
    }
    h.LegacyVersion = ossl::SSL_client_hello_get0_legacy_version(Ssl);
    const unsigned char* p = nullptr;
    size_t n = ossl::SSL_client_hello_get0_random(Ssl, &p);
    h.Random = Bytes(p, p ? n : 0);
    n = ossl::SSL_client_hello_get0_session_id(Ssl, &p);
    h.SessionId = Bytes(p, p ? n : 0);
    n = ossl::SSL_client_hello_get0_ciphers(Ssl, &p);
    h.CipherSuites = Bytes(p, p ? n : 0);
    int* types = nullptr;
    size_t count = 0;
    bool malformed = false;
    // The get1 call allocates the types array, which is freed below. An extension whose data
    // get0_ext cannot return is still listed in Extensions but is not parsed.
    if (ossl::SSL_client_hello_get1_extensions_present(Ssl, &types, &count) == 1 && types) {
        for (size_t i = 0; i < count; ++i) {
            const unsigned type = unsigned(types[i]);
            h.Extensions.push_back(type);
            const unsigned char* data = nullptr;
            size_t len = 0;
            if (ossl::SSL_client_hello_get0_ext(Ssl, type, &data, &len) != 1) continue;
            // The loop goes on after a malformed extension, so Extensions always lists every type
            // present.
            if (!SslParseHelloExtension(h, type, data, len)) malformed = true;
        }
        SslCryptoFree(types);
    }
    if (malformed) {
        // A hello whose own lengths disagree is refused before anything relies on it.
        *Alert = SSL_AD_DECODE_ERROR;
        return SSL_CLIENT_HELLO_ERROR;
    }
    // Setting TlsServerName here makes ServerName later replay h.Decision instead of asking the
    // handler a second time.
    if (!h.ServerName.empty()) {
        s->TlsServerName = h.ServerName;
        TSslContext* ctx = nullptr;
        int decision = 0;
        bool held;
        try {
            held = s->TriggerServerNameRequest(ctx, decision);
        } catch (...) {
            decision = SSL_TLSEXT_ERR_ALERT_FATAL;
            // After a throwing handler the decision is fatal, unless the socket no longer holds,
            // which is reported below as an internal error.
            held = in.watch.Holds();
        }
        if (!held) {
            *Alert = SSL_AD_INTERNAL_ERROR;
            return SSL_CLIENT_HELLO_ERROR;
        }
        h.Decision = decision;
        if (decision == SSL_TLSEXT_ERR_ALERT_FATAL) {
            *Alert = SSL_AD_UNRECOGNIZED_NAME;
            return SSL_CLIENT_HELLO_ERROR;
        }
        // A context other than the current one is built first when it is not yet built. A false
        // from BuildSslCtx comes from its OnBeforeInit handler, and a throw goes to ClientHello's
        // alert.
        if (ctx && ctx != s->SslContext()) {
            // Its OnBeforeInit may free the context, or the socket.
            if ((!ctx->IsCtxInitialized() && !ctx->BuildSslCtx()) || !in.watch.Holds()) {
                *Alert = SSL_AD_INTERNAL_ERROR;
                return SSL_CLIENT_HELLO_ERROR;
            }
            // This takes the same lock kind as ServerName, so a switch never runs alongside that
            // callback.
            Lock l(kServerName);
            SwitchContext(s, Ssl, ctx);
        }
    }
    // A handler closed the socket's handle during the hello, so the handshake stops.
    if (s->HSocket() == INVALID_SOCKET) return SSL_CLIENT_HELLO_ERROR;
    return SSL_CLIENT_HELLO_SUCCESS;
}

// OpenSSL's server-name callback. It replays the decision when ClientHelloBody already made one,
// and otherwise asks the handler itself.
int TSslCallbacks::ServerName(SSL* Ssl, int* Alert, void*) {
    TCustomSslNetSocket* s = SocketOf(Ssl);
    if (!s) return SSL_TLSEXT_ERR_OK;
    if (Ended(s)) {
        *Alert = SSL_AD_INTERNAL_ERROR;
        return SSL_TLSEXT_ERR_ALERT_FATAL;
    }
    // h.Decision starts at 0 (SSL_TLSEXT_ERR_OK) when the handler left it alone.
    if (!s->TlsServerName.empty()) return s->hello_.Decision;
    try {
    Lock l(kServerName);
    const char* name = ossl::SSL_get_servername(Ssl, TLSEXT_NAMETYPE_host_name);
    if (!name) return SSL_TLSEXT_ERR_OK;
    InsideCallback in(s);
    s->TlsServerName = HostFromAscii(name);
    TSslContext* ctx = nullptr;
    int err = 0;
    if (!s->TriggerServerNameRequest(ctx, err)) {
        *Alert = SSL_AD_INTERNAL_ERROR;
        return SSL_TLSEXT_ERR_ALERT_FATAL;
    }
    if (ctx) {
        // Unlike ClientHelloBody, this path does not build a context: a context that is not yet
        // built is ignored and the handshake goes on with the current one. The callback is set
        // again on the new SSL_CTX so that it stays with the context the SSL now uses.
        if (ctx != s->SslContext() && ctx->IsCtxInitialized()) {
            SwitchContext(s, Ssl, ctx);
            SslCtxSetServerNameCallback(ctx->SslCtx(), ServerName);
        }
        return SSL_TLSEXT_ERR_OK;
    }
    // Warning and fatal answers get an unrecognized_name alert; any other code, such as NOACK, is
    // passed back unchanged.
    if (err == SSL_TLSEXT_ERR_ALERT_WARNING || err == SSL_TLSEXT_ERR_ALERT_FATAL) *Alert = SSL_AD_UNRECOGNIZED_NAME;
    return err;
    } catch (...) {
        *Alert = SSL_AD_INTERNAL_ERROR;
        return SSL_TLSEXT_ERR_ALERT_FATAL;
    }
}

// In is the client's ALPN wire list of length-prefixed names, so 02 'h' '2' 08 'http/1.1' gives
// {"h2", "http/1.1"}. Parsing stops at a zero-length or overrunning entry and keeps what was read
// before it.
int TSslCallbacks::AlpnSelect(SSL* Ssl, const unsigned char** Out, unsigned char* OutLen, const unsigned char* In,
                              unsigned int InLen, void*) {
    TCustomSslNetSocket* s = SocketOf(Ssl);
    if (!s) return SSL_TLSEXT_ERR_NOACK;
    if (Ended(s)) return SSL_TLSEXT_ERR_ALERT_FATAL;
    try {
        InsideCallback in(s);
        framework::TStringList list;
        for (unsigned p = 0; p < InLen;) {
            const unsigned n = In[p];
            // p < InLen holds here, so InLen - p - 1 cannot underflow.
            if (n == 0 || n > InLen - p - 1) break;
            list.Add(Bytes(In + p + 1, n));
            p += 1 + n;
        }
        // An empty list answers NOACK without asking the handler.
        if (list.Count() == 0) return SSL_TLSEXT_ERR_NOACK;
        std::string sel;
        int err = SSL_TLSEXT_ERR_NOACK;
        if (!s->TriggerAlpnSelect(list, sel, err)) return SSL_TLSEXT_ERR_ALERT_FATAL;
        if (err == SSL_TLSEXT_ERR_OK && !sel.empty() && sel.size() < 256) {
            // *Out must point at memory that outlives this callback, so the choice is kept on the
            // socket. The size test keeps its length within the one-byte OutLen.
            s->alpnKeep_ = sel;
            *Out = reinterpret_cast<const unsigned char*>(s->alpnKeep_.data());
            *OutLen = static_cast<unsigned char>(s->alpnKeep_.size());
            return SSL_TLSEXT_ERR_OK;
        }
        if (err == SSL_TLSEXT_ERR_ALERT_WARNING || err == SSL_TLSEXT_ERR_ALERT_FATAL) return err;
        return SSL_TLSEXT_ERR_NOACK;
    } catch (...) {
        return SSL_TLSEXT_ERR_ALERT_FATAL;
    }
}

// The two roles read the result differently: a server answers with an SSL_TLSEXT_ERR code, while a
// client answers 1 to accept or 0 to refuse.
int TSslCallbacks::OcspStatus(SSL* Ssl, void* Arg) {
    try {
        return OcspStatusBody(Ssl, Arg);
    } catch (...) {
        // Client: a refused status ends the handshake; server: no staple.
        return ossl::SSL_is_server(Ssl) ? SSL_TLSEXT_ERR_NOACK : 0;
    }
}

// Serves both roles: a server staples OcspStaple, and a client records the stapled response it
// received.
int TSslCallbacks::OcspStatusBody(SSL* Ssl, void*) {
    TCustomSslNetSocket* s = SocketOf(Ssl);
    if (!s) return 1;
    if (Ended(s)) return ossl::SSL_is_server(Ssl) ? SSL_TLSEXT_ERR_NOACK : 0;
    InsideCallback in(s);
    if (ossl::SSL_is_server(Ssl)) {
        if (s->OcspStaple.empty()) return SSL_TLSEXT_ERR_NOACK;
        // OpenSSL frees the stapled copy.
        auto* copy = static_cast<unsigned char*>(ossl::CRYPTO_malloc(s->OcspStaple.size(), __FILE__, __LINE__));
        if (!copy) return SSL_TLSEXT_ERR_NOACK;
        std::copy(s->OcspStaple.begin(), s->OcspStaple.end(), copy);
        SslSetOcspResponse(Ssl, copy, long(s->OcspStaple.size()));
        return SSL_TLSEXT_ERR_OK;
    }
    // Reset first, so a response from an earlier connection never lingers. -1 stays when nothing
    // was stapled or the staple does not parse.
    s->conn_.OcspStapleStatus = -1;
    s->OcspStaple.clear();
    const unsigned char* resp = nullptr;
    const long len = SslGetOcspResponse(Ssl, resp);
    if (resp && len > 0) {
        s->OcspStaple = Bytes(resp, size_t(len));
        const unsigned char* p = resp;
        // d2i advances the pointer it is given, hence the separate p. A response that parses but
        // is not successful is dropped while its status is kept; an unparseable one keeps its
        // bytes with a status of -1.
        if (OCSP_RESPONSE* r = ossl::d2i_OCSP_RESPONSE(nullptr, &p, len)) {
            s->conn_.OcspStapleStatus = ossl::OCSP_response_status(r);
            ossl::OCSP_RESPONSE_free(r);
            if (s->conn_.OcspStapleStatus != OCSP_RESPONSE_STATUS_SUCCESSFUL) s->OcspStaple.clear();
        }
    }
    // The client's handshake always goes on here; the outcome is only recorded in conn_ and
    // OcspStaple.
    return 1;
}

// Answers 1 only when the handler supplies a certificate object with both a certificate and a
// private key loaded. OpenSSL then takes a duplicated certificate and an extra reference on the
// key, leaving the handler's object as it was.
int TSslCallbacks::ClientCert(SSL* Ssl, X509** Cert, EVP_PKEY** Key) {
    Lock l(kClientCert);
    TCustomSslNetSocket* s = SocketOf(Ssl);
    if (!s || Ended(s)) return 0;
    const TInetWndControl::TFireWatch watch(*s);
    int result = 0;
    {
        const TCustomSslNetSocket::TEventsHeld events(*s);
        InsideCallback in(s);
        TX509Base* c = nullptr;
        try {
            // A FireEvent false discards whatever the handler put into c.
            if (!s->FireEvent(s->OnSslCliCertRequest, s, c)) c = nullptr;
            if (c && c->IsCertLoaded() && c->IsPKeyLoaded()) {
                *Cert = ossl::X509_dup(c->GetX509());
                ossl::EVP_PKEY_up_ref(c->PrivateKey());
                *Key = c->PrivateKey();
                result = 1;
            }
        } catch (...) {
            result = 0;
        }
        // A freed socket answers 0, whatever the handler chose before it went.
        if (!watch.Alive()) return 0;
    }
    return result;
}
