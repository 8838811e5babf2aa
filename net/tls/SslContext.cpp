// wincrypt.h first: OpenSSL's headers take back the names it defines as macros.
#include <windows.h>
#include <wincrypt.h>

#include "net/tls/SslContext.h"

#include "net/tls/SslCallbacks.h"

#include <algorithm>
#include <atomic>

#include "net/InetIdn.h"
#include "net/tls/X509Base.h"

// ---- TSslBaseComponent ------------------------------------------------------------------------

TSslBaseComponent::TSslBaseComponent(framework::TComponent* Owner) : TComponent(Owner) {}

// Gives back this component's OpenSSL reference, if it still holds one.
TSslBaseComponent::~TSslBaseComponent() { ReleaseSslOnce(); }

// loaded_ keeps acquire and release paired: each component holds at most one reference, however
// often the two methods are called.
void TSslBaseComponent::LoadSslOnce() {
    if (loaded_) return;
    InetAcquireOpenSsl();
    loaded_ = true;
}

void TSslBaseComponent::ReleaseSslOnce() {
    if (!loaded_) return;
    // The flag is cleared before the release, so a second call made during it does nothing.
    loaded_ = false;
    InetReleaseOpenSsl();
}

void TSslBaseComponent::RecordOpenSslErrors(const std::string& Msg) {
    // ERR_peek_error is looked up at run time and may be unset; peeking leaves the error in the
    // queue for the text collected next. The result reads "Msg - errors" when a message is given.
    LastOpenSslErrorCode = ossl::ERR_peek_error ? static_cast<int32_t>(ossl::ERR_peek_error()) : 0;
    LastOpenSslErrorText = InetLastOpenSslErrors(false);
    if (!Msg.empty()) LastOpenSslErrorText = Msg + " - " + LastOpenSslErrorText;
}

// ---- Bits of the enumerations -----------------------------------------------------------------

int SslVerMethodNumber(TSslVerMethod V) {
    // Indexed by the position in the enum. The last two members both map to TLS 1.3, so the top
    // version and "max" give the same number. V is not range-checked.
    static const int numbers[] = {SSL3_VERSION, TLS1_VERSION, TLS1_1_VERSION, TLS1_2_VERSION,
                                  TLS1_3_VERSION, TLS1_3_VERSION};
    return numbers[V];
}

uint64_t SslOptions2Bits(const std::set<TSslOption2>& Options) {
    // One bit per TSslOption2 position; the set's bits are ORed, so {first member, the
    // SSL_OP_NO_TICKET member} gives CIPHER_SERVER_PREFERENCE | NO_TICKET.
    static const uint64_t bits[] = {
        SSL_OP_CIPHER_SERVER_PREFERENCE, SSL_OP_NO_RENEGOTIATION,
        SSL_OP_NO_SESSION_RESUMPTION_ON_RENEGOTIATION, SSL_OP_NO_COMPRESSION, SSL_OP_NO_ENCRYPT_THEN_MAC,
        SSL_OP_NO_TICKET, SSL_OP_NO_SSLv3, SSL_OP_NO_TLSv1, SSL_OP_NO_TLSv1_1, SSL_OP_NO_TLSv1_2,
        SSL_OP_NO_TLSv1_3, SSL_OP_TLS_ROLLBACK_BUG, SSL_OP_DONT_INSERT_EMPTY_FRAGMENTS,
        SSL_OP_ALLOW_UNSAFE_LEGACY_RENEGOTIATION, SSL_OP_TLSEXT_PADDING, SSL_OP_SAFARI_ECDHE_ECDSA_BUG,
        SSL_OP_CISCO_ANYCONNECT, SSL_OP_LEGACY_SERVER_CONNECT, SSL_OP_ALLOW_NO_DHE_KEX};
    uint64_t r = 0;
    // An empty set gives 0, which ApplyProtocolSettings treats as nothing to check.
    for (TSslOption2 o : Options) r |= bits[o];
    return r;
}

unsigned long SslVerifyFlagBits(TSslVerifyFlag Flag) {
    // One bit per TSslVerifyFlag position. SslVerifyFlags skips entries whose bit is 0 when it
    // decodes.
    static const unsigned long bits[] = {
        X509_V_FLAG_CB_ISSUER_CHECK, X509_V_FLAG_USE_CHECK_TIME, X509_V_FLAG_CRL_CHECK,
        X509_V_FLAG_CRL_CHECK_ALL, X509_V_FLAG_IGNORE_CRITICAL, X509_V_FLAG_X509_STRICT,
        X509_V_FLAG_ALLOW_PROXY_CERTS, X509_V_FLAG_POLICY_CHECK, X509_V_FLAG_EXPLICIT_POLICY,
        X509_V_FLAG_INHIBIT_ANY, X509_V_FLAG_INHIBIT_MAP, X509_V_FLAG_NOTIFY_POLICY,
        X509_V_FLAG_EXTENDED_CRL_SUPPORT, X509_V_FLAG_USE_DELTAS, X509_V_FLAG_CHECK_SS_SIGNATURE,
        X509_V_FLAG_TRUSTED_FIRST, X509_V_FLAG_SUITEB_128_LOS_ONLY, X509_V_FLAG_SUITEB_192_LOS,
        X509_V_FLAG_SUITEB_128_LOS, X509_V_FLAG_PARTIAL_CHAIN, X509_V_FLAG_NO_ALT_CHAINS,
        X509_V_FLAG_NO_CHECK_TIME};
    // Flag is not range-checked.
    return bits[Flag];
}

namespace {

// Indexed by TSslCheckHostFlag. Entry 0 carries no bit, because that member is stored as
// hostFlagBits_ -1 instead.
const int HostFlagBits[] = {0, X509_CHECK_FLAG_ALWAYS_CHECK_SUBJECT, X509_CHECK_FLAG_NO_WILDCARDS,
                            X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS, X509_CHECK_FLAG_MULTI_LABEL_WILDCARDS,
                            X509_CHECK_FLAG_SINGLE_LABEL_SUBDOMAINS, X509_CHECK_FLAG_NEVER_CHECK_SUBJECT};
const long SessCacheBits[] = {SSL_SESS_CACHE_CLIENT, SSL_SESS_CACHE_SERVER, SSL_SESS_CACHE_NO_AUTO_CLEAR,
                              SSL_SESS_CACHE_NO_INTERNAL_LOOKUP, SSL_SESS_CACHE_NO_INTERNAL_STORE};
// SSL_VERIFY_NONE is 0, so choosing it adds nothing to the mode bits.
const int VerifyModeBits[] = {SSL_VERIFY_NONE, SSL_VERIFY_PEER, SSL_VERIFY_FAIL_IF_NO_PEER_CERT,
                              SSL_VERIFY_CLIENT_ONCE};

// exchange makes engine registration happen at most once per process, even when contexts on
// several threads build at the same time.
std::atomic<bool> BuiltinEnginesRegistered{false};

void RemoveSessionCallback(SSL_CTX* Ctx, SSL_SESSION* Session) {
    TSslCallbacks::Lock l(TSslCallbacks::kRemoveSession);
    // Slot 0 is null after FreeSslCtx, so a removal after that fires nothing.
    auto* context = static_cast<TSslContext*>(ossl::SSL_CTX_get_ex_data(Ctx, 0));
    try {
        // The last thing done here: the handler may free the context (which takes the
        // callback and itself off the SSL_CTX; the SSL object at work holds the SSL_CTX).
        if (!context || !context->FireEvent(context->OnRemoveSession, context, Session)) return;
    } catch (...) {
        // Nothing may unwind through OpenSSL; the session goes in any case.
    }
}

// The engine's pass-phrase reader answers with the pass phrase of the context loading a key.
thread_local const TSslContext* UiContext = nullptr;
// UiContext is set only around ENGINE_load_private_key in LoadEngineKey, so a read on any other
// occasion finds no context.
int UiReader(UI* Ui, UI_STRING* Uis) {
    const std::string pass = UiContext ? UiContext->SslPassPhrase : std::string();
    ossl::UI_set_result(Ui, Uis, pass.c_str());
    return 1;
}

}  // namespace

// ---- TSslContext ------------------------------------------------------------------------------

const char* const TSslContext::DefaultDHParams =
    "-----BEGIN DH PARAMETERS-----\r\n"
    "MIICCAKCAgEA///////////JD9qiIWjCNMTGYouA3BzRKQJOCIpnzHQCC76mOxOb\r\n"
    "IlFKCHmONATd75UZs806QxswKwpt8l8UN0/hNW1tUcJF5IW1dmJefsb0TELppjft\r\n"
    "awv/XLb0Brft7jhr+1qJn6WunyQRfEsf5kkoZlHs5Fs9wgB8uKFjvwWY2kg2HFXT\r\n"
    "mmkWP6j9JM9fg2VdI9yjrZYcYvNWIIVSu57VKQdwlpZtZww1Tkq8mATxdGwIyhgh\r\n"
    "fDKQXkYuNs474553LBgOhgObJ4Oi7Aeij7XFXfBvTFLJ3ivL9pVYFxg5lUl86pVq\r\n"
    "5RXSJhiY+gUQFXKOWoqqxC2tMxcNBFB6M6hVIavfHLpk7PuFBFjb7wqK6nFXXQYM\r\n"
    "fbOXD4Wm4eTHq/WujNsJM9cejJTgSiVhnc7j0iYa0u5r8S/6BtmKCGTYdgJzPshq\r\n"
    "ZFIfKxgXeyAMu+EXV3phXWx3CYjAutlG4gjiT6B05asxQ9tb/OD9EI5LgtEgqSEI\r\n"
    "ARpyPBKnh+bXiHGaEL26WyaZwycYavTiPBqUaDS2FQvaJYPpyirUTOjbu8LbBN6O\r\n"
    "+S6O/BQfvsqmKHxZR05rwF2ZspZPoJDDoiM7oYZRW+ftH2EpcM7i16+4G912IXBI\r\n"
    "HNAGkSfVsFqpk7TqmI2P3cGG/7fckKbAj030Nck0BjGZ//////////8CAQI=\r\n"
    "-----END DH PARAMETERS-----\r\n";

// Filled by TSslCallbacks::Install; BuildSslCtx reads its entries when it sets callbacks on an
// SSL_CTX.
TSslContext::TCallbacks TSslContext::Callbacks;

struct TSslContext::Locked {
    // A shared copy of the critical section: if a handler frees the context while the lock is
    // held, the section lives until the lock is left. cs is declared first, so it is destroyed
    // after l.
    std::shared_ptr<TInetCriticalSection> cs;
    TInetLock l;
    explicit Locked(TSslContext* c) : cs(c->lock_), l(*cs) {}
};

TSslContext::TSslContext(framework::TComponent* Owner)
    : TSslBaseComponent(Owner), ownCertificate_(std::make_unique<TX509Base>(nullptr)) {
    dhLines_.SetText(DefaultDHParams);
}

TSslContext::~TSslContext() {
    *alive_ = false;
    MarkDestroying();
    FreeSslCtx();
    // The engine is told to stop notifying a context that no longer exists.
    if (ctxEngine_) ctxEngine_->RemoveFreeNotification(this);
    ownCertificate_.reset();
    // The UI method exists only if LoadEngineKey made one, and is destroyed only when its free
    // function is loaded.
    if (uiMethod_ && ossl::UI_destroy_method) ossl::UI_destroy_method(uiMethod_);
}

void TSslContext::Notification(framework::TComponent* Component, framework::TOperation Operation) {
    // Only removals matter: the engine pointer and the socket list drop components that are being
    // freed.
    if (Operation != framework::TOperation::opRemove) return;
    if (Component == ctxEngine_) ctxEngine_ = nullptr;
    Locked l(this);
    std::erase(sockets_, Component);
}

void TSslContext::RegisterSocket(framework::TComponent* Socket) {
    Locked l(this);
    // Null and duplicate sockets are ignored. The free notification lets Notification remove a
    // socket that is freed without unregistering.
    if (!Socket || std::find(sockets_.begin(), sockets_.end(), Socket) != sockets_.end()) return;
    sockets_.push_back(Socket);
    Socket->FreeNotification(this);
}

void TSslContext::UnregisterSocket(framework::TComponent* Socket) {
    Locked l(this);
    // The notification is taken off only for a socket that was actually in the list.
    if (std::erase(sockets_, Socket)) Socket->RemoveFreeNotification(this);
}

void TSslContext::SetCtxEngine(TSslEngine* Engine) {
    // Moves the free notification from the old engine to the new one, so Notification can clear
    // ctxEngine_ when the engine goes.
    if (ctxEngine_) ctxEngine_->RemoveFreeNotification(this);
    ctxEngine_ = Engine;
    if (ctxEngine_) ctxEngine_->FreeNotification(this);
}

void TSslContext::RequireCtx() const {
    if (!ctx_) throw ESslContextException("SSL context not initialized");
}

void TSslContext::FreeSslCtx() {
    Locked l(this);
    // Slot 0 and the session and status callbacks come off before the free, so a removal OpenSSL
    // reports during or after it finds no context.
    if (ctx_) {
        ossl::SSL_CTX_set_ex_data(ctx_, 0, nullptr);
        ossl::SSL_CTX_sess_set_remove_cb(ctx_, nullptr);
        ossl::SSL_CTX_sess_set_new_cb(ctx_, nullptr);
        ossl::SSL_CTX_sess_set_get_cb(ctx_, nullptr);
        SslCtxSetStatusCallback(ctx_, nullptr);
        ossl::SSL_CTX_free(ctx_);
        ctx_ = nullptr;
    }
    // Runs even when no SSL_CTX was built; BuildSslCtx takes the reference again.
    ReleaseSslOnce();
}

// An existing SSL_CTX is reused and all settings are applied to it again. The answer is false when
// the OnBeforeInit handler says no, and ctx_ is then left as it is. An exception frees the partial
// SSL_CTX and is rethrown.
bool TSslContext::BuildSslCtx() {
    Locked l(this);
    // This copy outlives the context, so the catch below can tell whether a handler deleted it.
    const std::shared_ptr<const bool> alive = alive_;
    // The sockets' callbacks, also for a context built before any socket exists.
    TSslCallbacks::Install();
    LoadSslOnce();
    if (AutoEnableBuiltinEngines && !BuiltinEnginesRegistered.exchange(true) && ossl::ENGINE_register_all_complete)
        ossl::ENGINE_register_all_complete();
    if (!ctx_) {
        ctx_ = ossl::SSL_CTX_new(ossl::TLS_method());
        if (!ctx_) throw ESslContextException("Failed to initialize context");
    }
    try {
        if (!FireEvent(OnBeforeInit, this)) return false;
        // A client-security preset sets the versions, level and cipher list itself, and
        // ApplyCliSecurity ends in ApplyProtocolSettings once ctx_ exists.
        if (cliSecurity_ != sslCliSecIgnore) ApplyCliSecurity();
        else ApplyProtocolSettings();

        // Key sources, first match wins: an engine able to load private keys, then a key already
        // in the own certificate object, then the key file, then the key lines.
        if (ctxEngine_ && ctxEngine_->CtxCapabilities.count(eccLoadPrivKey)) LoadEngineKey();
        else if (!ownCertificate_->IsPKeyLoaded()) {
            // The file wins when both the file and the lines are set; the lines are used only when
            // no file is named.
            if (privKeyLines_.Empty() || !privKeyFile_.empty()) {
                if (!privKeyFile_.empty()) LoadPrivKeyFile(privKeyFile_);
            } else {
                LoadPrivKeyText(privKeyLines_.Text());
            }
        }
        // An own certificate object with a certificate or intermediates loaded wins over the
        // certificate file, and the file wins over the lines.
        if (ownCertificate_->IsCertLoaded() || ownCertificate_->IsInterLoaded()) LoadOwnCertificate();
        else if (certLines_.Empty() || !certFile_.empty()) {
            if (!certFile_.empty()) LoadCertFile(certFile_);
        } else {
            LoadCertText(certLines_.Text(), std::string());
        }
        if (!ownCertificate_->IsInterLoaded()) {
            // The CA lines are used only when neither a CA file nor a CA path is set; otherwise
            // LoadVerifyLocations runs, even when all three are empty.
            if (caLines_.Empty() || !caFile_.empty() || !caPath_.empty()) LoadVerifyLocations();
            else LoadCALines();
        }
        if (SslUseWindowsRootStore) LoadWindowsRootStore();
        if (!SslCRLFile.empty()) LoadCRLFile(SslCRLFile);
        if (!SslCRLPath.empty()) LoadCRLPath(SslCRLPath);
        SslCtxSetMode(ctx_, SSL_MODE_AUTO_RETRY);
        // DH parameters are loaded only without a client-security preset, and a DH file wins over
        // the lines.
        if (cliSecurity_ == sslCliSecIgnore) {
            if (!dhFile_.empty() || dhLines_.Empty()) {
                if (!dhFile_.empty()) LoadDHParamFile(dhFile_);
            } else {
                LoadDHParamText(dhLines_.Text());
            }
        }
        // Also re-applies the cipher list, which adds !aNULL when peers are verified.
        ApplyVerify();
        // 0 leaves OpenSSL's own cache mode in place.
        if (sessCacheBits_ != 0) SslCtxSetSessionCacheMode(ctx_, sessCacheBits_);
        // Slot 0, the remove callback and the cache size matter only while OpenSSL's internal
        // cache stores sessions.
        if (!(sessCacheBits_ & SSL_SESS_CACHE_NO_INTERNAL_STORE)) {
            if (!ossl::SSL_CTX_set_ex_data(ctx_, 0, this))
                RaiseOpenSslErrors<ESslContextException>("SSL_CTX_set_ex_data failed");
            // Only for a handler: with the callback there, OpenSSL keeps every TLS 1.3 server
            // session in the cache just to report its removal, though its ticket alone
            // resumes it; without, a connection leaves nothing in the cache it cannot use.
            if (OnRemoveSession) ossl::SSL_CTX_sess_set_remove_cb(ctx_, RemoveSessionCallback);
            // 20480 is OpenSSL's default cache size, so the call is skipped at that value.
            if (SslSessionCacheSize != 20480) SslCtxSetSessionCacheSize(ctx_, SslSessionCacheSize);
        }
        // 0 leaves OpenSSL's default session timeout.
        if (SslSessionTimeout != 0) ossl::SSL_CTX_set_timeout(ctx_, SslSessionTimeout);
        // Install has filled these slots above, unless a caller set its own entries first.
        if (Callbacks.NewSession) ossl::SSL_CTX_sess_set_new_cb(ctx_, Callbacks.NewSession);
        if (Callbacks.GetSession) ossl::SSL_CTX_sess_set_get_cb(ctx_, Callbacks.GetSession);
        if (!sessionIdContext_.empty()) SetSessionIdContextOnCtx();
        if (!alpn_.Empty()) SetAlpnOnCtx();
        if (Callbacks.ClientHello) ossl::SSL_CTX_set_client_hello_cb(ctx_, Callbacks.ClientHello, this);
        if (Callbacks.AlpnSelect) ossl::SSL_CTX_set_alpn_select_cb(ctx_, Callbacks.AlpnSelect, this);
        // Asks for OCSP status as a client and runs OcspStatus in either role.
        if (SslOcspStatus) {
            SslCtxSetStatusType(ctx_, TLSEXT_STATUSTYPE_ocsp);
            if (Callbacks.OcspStatus && SslCtxSetStatusCallback(ctx_, Callbacks.OcspStatus) != 1)
                RaiseOpenSslErrors<ESslContextException>("SSL_CTX_set_tlsext_status_cb failed");
            SslCtxSetStatusCallbackArg(ctx_, this);
        }
    } catch (...) {
        // A handler that freed the context and then raised took the SSL_CTX with it.
        if (!*alive) throw;
        // The partial SSL_CTX goes, so the next build starts fresh.
        ossl::SSL_CTX_free(ctx_);
        ctx_ = nullptr;
        throw;
    }
    return true;
}

void TSslContext::ApplyProtocolSettings() {
    ossl::SSL_CTX_set_security_level(ctx_, static_cast<int>(SslSecLevel));
    const uint64_t options = SslOptions2Bits(SslOptions2);
    // A maximum below the minimum leaves the protocol versions untouched.
    if (SslMaxVersion >= SslMinVersion) {
        SslCtxSetMinProtoVersion(ctx_, SslVerMethodNumber(SslMinVersion));
        SslCtxSetMaxProtoVersion(ctx_, SslVerMethodNumber(SslMaxVersion));
    }
    const uint64_t r = SslCtxSetOptions(ctx_, options);
    // The setter answers the resulting option mask, so 0 while bits were asked for counts as a
    // failure.
    if (options != 0 && r == 0) throw ESslContextException("Failed to set context options");
    if (SslCipherList.empty()) throw ESslContextException("Cipher list empty");
    ApplyCipherList();
}

std::string TSslContext::EffectiveCipherList() const {
    // A suite without a certificate ("ALL" at level 0 lets ADH/AECDH through) would pass a
    // verifying peer without anything to verify: those suites go whenever verification is on.
    return verifyPeer_ ? SslCipherList + ":!aNULL" : SslCipherList;
}

void TSslContext::ApplyCipherList() {
    // Does nothing before the SSL_CTX is built; BuildSslCtx applies the list later.
    if (!ctx_ || SslCipherList.empty()) return;
    if (ossl::SSL_CTX_set_cipher_list(ctx_, EffectiveCipherList().c_str()) != 1)
        RaiseOpenSslErrors<ESslContextException>("Error loading cipher list");
}

void TSslContext::SetSslCliSecurity(TSslCliSecurity V) {
    Locked l(this);
    // Setting the same preset again changes nothing, so edits made to SslCipherList and the other
    // settings after the last preset stay.
    if (V == cliSecurity_) return;
    cliSecurity_ = V;
    ApplyCliSecurity();
}

void TSslContext::ApplyCliSecurity() {
    Locked l(this);
    // A preset overwrites SslMinVersion, SslMaxVersion, SslSecLevel and SslCipherList;
    // sslCliSecIgnore leaves them to the caller.
    if (cliSecurity_ == sslCliSecIgnore) return;
    static const char* const Tls13 =
        "TLS13-CHACHA20-POLY1305-SHA256:TLS13-AES-256-GCM-SHA384:TLS13-AES-128-GCM-SHA256:";
    static const char* const ListB =
        "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305:ECDHE-RSA-AES128-GCM-SHA256:"
        "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-AES256-GCM-SHA384:"
        "DHE-RSA-AES128-GCM-SHA256:DHE-DSS-AES128-GCM-SHA256:kEDH+AESGCM:ECDHE-RSA-AES128-SHA256:"
        "ECDHE-ECDSA-AES128-SHA256:ECDHE-RSA-AES128-SHA:ECDHE-ECDSA-AES128-SHA:ECDHE-RSA-AES256-SHA384:"
        "ECDHE-ECDSA-AES256-SHA384:ECDHE-RSA-AES256-SHA:ECDHE-ECDSA-AES256-SHA:DHE-RSA-AES128-SHA256:"
        "DHE-RSA-AES128-SHA:DHE-DSS-AES128-SHA256:DHE-RSA-AES256-SHA256:DHE-DSS-AES256-SHA:"
        "DHE-RSA-AES256-SHA:ECDHE-RSA-DES-CBC3-SHA:ECDHE-ECDSA-DES-CBC3-SHA:EDH-RSA-DES-CBC3-SHA:"
        "AES128-GCM-SHA256:ES256-GCM-SHA384:AES128-SHA256:AES256-SHA256:AES128-SHA:AES256-SHA:AES:"
        "DES-CBC3-SHA:HIGH:SEED:!aNULL:!eNULL:!EXPORT:!DES:!RC4:!MD5:!PSK:!RSAPSK:!aDH:!aECDH:"
        "!EDH-DSS-DES-CBC3-SHA:!KRB5-DES-CBC3-SHA:!SRP";
    static const char* const ListI =
        "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305:ECDHE-ECDSA-AES128-GCM-SHA256:"
        "ECDHE-RSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
        "DHE-RSA-AES128-GCM-SHA256:DHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-AES128-SHA256:"
        "ECDHE-RSA-AES128-SHA256:ECDHE-ECDSA-AES128-SHA:ECDHE-RSA-AES256-SHA384:ECDHE-RSA-AES128-SHA:"
        "ECDHE-ECDSA-AES256-SHA384:ECDHE-ECDSA-AES256-SHA:ECDHE-RSA-AES256-SHA:DHE-RSA-AES128-SHA256:"
        "DHE-RSA-AES128-SHA:DHE-RSA-AES256-SHA256:DHE-RSA-AES256-SHA:ECDHE-ECDSA-DES-CBC3-SHA:"
        "ECDHE-RSA-DES-CBC3-SHA:EDH-RSA-DES-CBC3-SHA:AES128-GCM-SHA256:AES256-GCM-SHA384:AES128-SHA256:"
        "AES256-SHA256:AES128-SHA:AES256-SHA:DES-CBC3-SHA:!DSS";
    static const char* const ListH =
        "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305:"
        "ECDHE-RSA-CHACHA20-POLY1305:ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
        "ECDHE-ECDSA-AES256-SHA384:ECDHE-RSA-AES256-SHA384:ECDHE-ECDSA-AES128-SHA256:"
        "ECDHE-RSA-AES128-SHA256";
    // Defaults come first, so a value without a case of its own ends up at TLS 1.0 to max, "ALL"
    // and any security level.
    SslMinVersion = sslVerTLS1;
    SslMaxVersion = sslVerMax;
    SslCipherList = "ALL";
    SslSecLevel = sslSecLevelAny;
    auto set = [&](TSslVerMethod mn, TSslVerMethod mx, TSslSecLevel lvl, const std::string& list) {
        SslMinVersion = mn;
        SslMaxVersion = mx;
        SslSecLevel = lvl;
        SslCipherList = list;
    };
    const std::string t13 = Tls13;
    switch (cliSecurity_) {
    case sslCliSecNone: set(sslVerSSL3, sslVerMax, sslSecLevelAny, "ALL"); break;
    case sslCliSecSsl3Only: set(sslVerSSL3, sslVerSSL3, sslSecLevelAny, "ALL"); break;
    case sslCliSecTls1Only: set(sslVerTLS1, sslVerTLS1, sslSecLevel112bits, "ALL"); break;
    case sslCliSecTls11Only: set(sslVerTLS1_1, sslVerTLS1_1, sslSecLevel112bits, "ALL"); break;
    case sslCliSecTls12Only: set(sslVerTLS1_2, sslVerTLS1_2, sslSecLevel112bits, "ALL"); break;
    case sslCliSecTls13Only: set(sslVerTLS1_3, sslVerTLS1_3, sslSecLevel112bits, "ALL"); break;
    case sslCliSecTls1: set(sslVerTLS1, sslVerMax, sslSecLevel80bits, "ALL"); break;
    // Named for TLS 1.1 and up, so it starts there.
    case sslCliSecTls11: set(sslVerTLS1_1, sslVerMax, sslSecLevelAny, "ALL"); break;
    case sslCliSecTls12: set(sslVerTLS1_2, sslVerMax, sslSecLevel112bits, "ALL"); break;
    // Example: sslCliSecBack gives TLS 1.0 to max at the 80-bit level, with the TLS 1.3 suites
    // followed by ListB.
    case sslCliSecBack: set(sslVerTLS1, sslVerMax, sslSecLevel80bits, t13 + ListB); break;
    case sslCliSecInter: set(sslVerTLS1_1, sslVerMax, sslSecLevel112bits, t13 + ListI); break;
    case sslCliSecHigh: set(sslVerTLS1_2, sslVerMax, sslSecLevel112bits, t13 + ListH); break;
    case sslCliSecHigh128: set(sslVerTLS1_2, sslVerMax, sslSecLevel128bits, t13 + ListH); break;
    case sslCliSecHigh192: set(sslVerTLS1_2, sslVerMax, sslSecLevel192bits, t13 + ListH); break;
    default: break;
    }
    // A built SSL_CTX takes the preset at once; otherwise BuildSslCtx applies it.
    if (ctx_) ApplyProtocolSettings();
}

// ---- Verification -----------------------------------------------------------------------------

void TSslContext::SetSslVerifyPeer(bool V) {
    Locked l(this);
    // ApplyVerify also rebuilds the cipher list, because !aNULL depends on this flag.
    verifyPeer_ = V;
    ApplyVerify();
}

void TSslContext::SetSslVerifyPeerModes(const std::set<TSslVerifyPeerMode>& V) {
    Locked l(this);
    // The mode bits are recomputed only when the set of modes changes.
    if (V != verifyModes_) {
        verifyModes_ = V;
        verifyModeBits_ = 0;
        for (TSslVerifyPeerMode m : V) verifyModeBits_ |= VerifyModeBits[m];
    }
    ApplyVerify();
}

void TSslContext::SwitchSsl(SSL* Ssl) {
    Locked l(this);
    // The old SSL_CTX's options are cleared from the SSL and the new one's are set, so the SSL
    // ends up with the new context's options.
    SslClearOptions(Ssl, SslCtxGetOptions(ossl::SSL_get_SSL_CTX(Ssl)));
    ossl::SSL_set_SSL_CTX(Ssl, ctx_);
    SslSetOptions(Ssl, SslCtxGetOptions(ctx_));
    // As ApplyVerify sets them on the SSL_CTX.
    ossl::SSL_set_verify(Ssl, ossl::SSL_CTX_get_verify_mode(ctx_), verifyPeer_ ? Callbacks.Verify : nullptr);
    ossl::X509_VERIFY_PARAM_set_depth(ossl::SSL_get0_param(Ssl), ossl::SSL_CTX_get_verify_depth(ctx_));
}

void TSslContext::ApplyVerify() {
    if (!ctx_) return;
    ApplyCipherList();
    // Verification off means no callback and a depth of 0.
    if (!verifyPeer_) {
        ossl::SSL_CTX_set_verify(ctx_, SSL_VERIFY_NONE, nullptr);
        ossl::SSL_CTX_set_verify_depth(ctx_, 0);
    } else if (ossl::SSL_CTX_get_verify_mode(ctx_) != verifyModeBits_) {
        ossl::SSL_CTX_set_verify(ctx_, verifyModeBits_, Callbacks.Verify);
        ossl::SSL_CTX_set_verify_depth(ctx_, SslVerifyDepth);
    }
}

std::set<TSslVerifyFlag> TSslContext::SslVerifyFlags() const {
    std::set<TSslVerifyFlag> r;
    // A member counts only when all of its bits are set; entries whose bit is 0 are skipped.
    for (int f = sslX509_V_FLAG_USE_CHECK_TIME; f <= sslX509_V_FLAG_NO_CHECK_TIME; ++f) {
        const unsigned long b = SslVerifyFlagBits(static_cast<TSslVerifyFlag>(f));
        if (b && (verifyFlagBits_ & b) == b) r.insert(static_cast<TSslVerifyFlag>(f));
    }
    // The two Suite B bits together are their own member.
    if (r.count(sslX509_V_FLAG_SUITEB_128_LOS)) {
        r.erase(sslX509_V_FLAG_SUITEB_128_LOS_ONLY);
        r.erase(sslX509_V_FLAG_SUITEB_192_LOS);
    }
    return r;
}

void TSslContext::SetSslVerifyFlags(const std::set<TSslVerifyFlag>& V) {
    Locked l(this);
    verifyFlagBits_ = 0;
    for (TSslVerifyFlag f : V) verifyFlagBits_ |= SslVerifyFlagBits(f);
}

std::set<TSslCheckHostFlag> TSslContext::SslCheckHostFlags() const {
    // -1 is the no-host-check state, reported alone.
    if (hostFlagBits_ == -1) return {sslX509_NO_HOST_CHECK};
    std::set<TSslCheckHostFlag> r;
    for (int f = 1; f <= sslX509_CHECK_FLAG_NEVER_CHECK_SUBJECT; ++f)
        if (hostFlagBits_ & HostFlagBits[f]) r.insert(static_cast<TSslCheckHostFlag>(f));
    return r;
}

void TSslContext::SetSslCheckHostFlags(const std::set<TSslCheckHostFlag>& V) {
    Locked l(this);
    if (V.count(sslX509_NO_HOST_CHECK)) {
        // sslX509_NO_HOST_CHECK overrides every other flag in the set.
        hostFlagBits_ = -1;
        return;
    }
    hostFlagBits_ = 0;
    for (TSslCheckHostFlag f : V) hostFlagBits_ |= HostFlagBits[f];
}

std::set<TSslSessCacheMode> TSslContext::SslSessionCacheModes() const {
    std::set<TSslSessCacheMode> r;
    // Each member whose bit is present is reported, so the client and server bits together give
    // both members.
    for (int m = 0; m <= sslSESS_CACHE_NO_INTERNAL_STORE; ++m)
        if (sessCacheBits_ & SessCacheBits[m]) r.insert(static_cast<TSslSessCacheMode>(m));
    return r;
}

void TSslContext::SetSslSessionCacheModes(const std::set<TSslSessCacheMode>& V) {
    Locked l(this);
    sessCacheBits_ = 0;
    for (TSslSessCacheMode m : V) sessCacheBits_ |= SessCacheBits[m];
}

// ---- Setters that act on a built context -------------------------------------------------------

void TSslContext::SetSslCertFile(const std::string& V) {
    Locked l(this);
    // The same name does nothing. A built SSL_CTX loads the new file at once; an empty name loads
    // nothing.
    if (V == certFile_) return;
    certFile_ = V;
    if (ctx_ && !V.empty()) LoadCertFile(V);
}

void TSslContext::SetSslCertLines(const std::string& Text) {
    Locked l(this);
    framework::TStringList n;
    n.SetText(Text);
    // Both sides go through SetText and Text, so the comparison is made in the list's own form.
    if (n.Text() == certLines_.Text()) return;
    certLines_.SetText(Text);
    // Lines load at once only when no certificate file is set, since the file wins, as in
    // BuildSslCtx.
    if (ctx_ && !certLines_.Empty() && certFile_.empty()) LoadCertText(certLines_.Text(), std::string());
}

void TSslContext::SetSslPrivKeyFile(const std::string& V) {
    Locked l(this);
    if (V == privKeyFile_) return;
    privKeyFile_ = V;
    if (ctx_ && !V.empty()) LoadPrivKeyFile(V);
}

void TSslContext::SetSslPrivKeyLines(const std::string& Text) {
    Locked l(this);
    framework::TStringList n;
    n.SetText(Text);
    // As with the certificate lines, the text is compared in the list's form, and a key file set
    // elsewhere wins.
    if (n.Text() == privKeyLines_.Text()) return;
    privKeyLines_.SetText(Text);
    if (ctx_ && !privKeyLines_.Empty() && privKeyFile_.empty()) LoadPrivKeyText(privKeyLines_.Text());
}

void TSslContext::SetSslCAFile(const std::string& V) {
    Locked l(this);
    if (V == caFile_) return;
    caFile_ = V;
    // Either a file or a path reloads the verify locations on a built SSL_CTX.
    if (ctx_ && !V.empty()) LoadVerifyLocations();
}

void TSslContext::SetSslCAPath(const std::string& V) {
    Locked l(this);
    if (V == caPath_) return;
    caPath_ = V;
    if (ctx_ && !V.empty()) LoadVerifyLocations();
}

void TSslContext::SetSslCALines(const std::string& Text) {
    Locked l(this);
    framework::TStringList n;
    n.SetText(Text);
    if (n.Text() == caLines_.Text()) return;
    caLines_.SetText(Text);
    // The CA lines load only when neither a CA file nor a CA path is set.
    if (ctx_ && !caLines_.Empty() && caFile_.empty() && caPath_.empty()) LoadCALines();
}

void TSslContext::SetSslDHParamFile(const std::string& V) {
    Locked l(this);
    if (V == dhFile_) return;
    dhFile_ = V;
    if (ctx_ && !V.empty()) LoadDHParamFile(V);
}

void TSslContext::SetSslDHParamLines(const std::string& Text) {
    Locked l(this);
    // There is no change test, so each call reloads the parameters on a built SSL_CTX.
    dhLines_.SetText(Text);
    if (ctx_ && !dhLines_.Empty() && dhFile_.empty()) LoadDHParamText(dhLines_.Text());
}

void TSslContext::SetSslAlpnProtocols(const std::string& Text) {
    Locked l(this);
    framework::TStringList n;
    n.SetText(Text);
    // The protocols are compared in the list's own form; a change is applied at once to a built
    // SSL_CTX.
    if (n.Text() == alpn_.Text()) return;
    alpn_.SetText(Text);
    if (ctx_) SetAlpnOnCtx();
}

void TSslContext::SetSslDefaultSessionIDContext(const std::string& V) {
    Locked l(this);
    // Cut to SSL_MAX_SID_CTX_LENGTH bytes, so a longer value and its prefix count as the same.
    const std::string cut = V.substr(0, SSL_MAX_SID_CTX_LENGTH);
    if (cut == sessionIdContext_) return;
    sessionIdContext_ = cut;
    if (ctx_) SetSessionIdContextOnCtx();
}

void TSslContext::SetSessionIdContextOnCtx() {
    const auto* p = reinterpret_cast<const unsigned char*>(sessionIdContext_.data());
    // An empty context is passed as null with a length of 0.
    if (ossl::SSL_CTX_set_session_id_context(ctx_, sessionIdContext_.empty() ? nullptr : p,
                                             static_cast<unsigned>(sessionIdContext_.size())) != 1)
        RaiseOpenSslErrors<ESslContextException>("ssl_ctx_set_session_id_context failed");
}

void TSslContext::SetAlpnOnCtx() {
    std::vector<uint8_t> wire;
    // One length byte per name: a longer name cannot be sent (and must not turn ALPN off).
    for (int i = 0; i < alpn_.Count(); ++i)
        if (alpn_[i].size() > 255) throw ESslContextException("Error setting alpn protos");
    // The list is written as length-prefixed names: {"h2"} becomes 02 'h' '2'.
    InetAlpnListToWire(&alpn_, wire);
    // This setter answers 0 on success, unlike most of OpenSSL; an empty list passes null and 0.
    if (ossl::SSL_CTX_set_alpn_protos(ctx_, wire.empty() ? nullptr : wire.data(),
                                      static_cast<unsigned>(wire.size())) != 0)
        throw ESslContextException("Error setting alpn protos");
}

// ---- Keys and trust from outside the PEM files ------------------------------------------------

void TSslContext::LoadEngineKey() {
    RequireCtx();
    if (!ctxEngine_ || ctxEngine_->KeyID.empty()) throw ESslContextException("Engine and KeyID may not be empty");
    // An engine that is not yet initialised is initialised here; a failure raises with the
    // engine's own message.
    if (ctxEngine_->State() != sesInitialised && !ctxEngine_->Init()) throw ESslContextException(ctxEngine_->LastErrorMsg);
    if (!uiMethod_) {
        // Made once and reused by later loads; the destructor frees it.
        uiMethod_ = ossl::UI_create_method("INET WIN32 UI");
        ossl::UI_method_set_reader(uiMethod_, UiReader);
    }
    // The context is set only for the duration of the load, so UiReader answers with this
    // context's pass phrase.
    UiContext = this;
    EVP_PKEY* key = ossl::ENGINE_load_private_key(ctxEngine_->Engine(), ctxEngine_->KeyID.c_str(), uiMethod_, this);
    UiContext = nullptr;
    if (!key) RaiseOpenSslErrors<ESslContextException>("Can't load private key from Engine");
    const int r = ossl::SSL_CTX_use_PrivateKey(ctx_, key);
    // The SSL_CTX takes its own reference, so the loaded key is released right after use.
    ossl::EVP_PKEY_free(key);
    if (r != 1) RaiseOpenSslErrors<ESslContextException>("Can't use private key");
}

int TSslContext::LoadWindowsRootStore() {
    Locked l(this);
    RequireCtx();
    X509_STORE* store = ossl::SSL_CTX_get_cert_store(ctx_);
    if (!store) throw ESslContextException("Error on opening store");
    // Returns whatever InetAddWindowsRootCerts answers for the store.
    return InetAddWindowsRootCerts(store);
}

namespace {
// Only the four-part dotted form is an IPv4 literal to OpenSSL; "127.1" or "1234" are names.
bool IsDottedQuad(const std::string& Host) {
    int parts = 0;
    size_t i = 0;
    // The <= bound turns a trailing or doubled dot into an empty part, which fails: "1.2.3.4." and
    // "1..2.3" are not quads.
    while (i <= Host.size()) {
        size_t e = Host.find('.', i);
        if (e == std::string::npos) e = Host.size();
        const std::string part = Host.substr(i, e - i);
        if (part.empty() || part.size() > 3 || part.find_first_not_of("0123456789") != std::string::npos ||
            std::stoi(part) > 255)
            return false;
        ++parts;
        i = e + 1;
    }
    return parts == 4;
}
}  // namespace

void TSslContext::PrepareClientSsl(SSL* Ssl, const std::string& HostName) {
    Locked l(this);
    // An empty name clears any host check left on the SSL.
    if (HostName.empty()) {
        ossl::X509_VERIFY_PARAM_set1_host(ossl::SSL_get0_param(Ssl), nullptr, 0);
        return;
    }
    std::string host = HostName;
    // An IPv6 literal in brackets loses them: "[::1]" becomes "::1".
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    // "host." names the same host as "host" (a fully qualified name); SNI carries no trailing
    // dot and the certificate names none.
    if (host.size() > 1 && host.back() == '.') host.pop_back();
    X509_VERIFY_PARAM* param = ossl::SSL_get0_param(Ssl);
    // An address literal is checked against the address entries and sent without SNI.
    const bool isAddress = host.find(':') != std::string::npos || IsDottedQuad(host);
    if (isAddress) {
        // Without a host check an address gets no verify settings at all.
        if (hostFlagBits_ == -1) return;
        ossl::X509_VERIFY_PARAM_set_flags(param, verifyFlagBits_);
        ossl::X509_VERIFY_PARAM_set_depth(param, SslVerifyDepth);
        if (ossl::X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) != 1)
            RaiseOpenSslErrors<EOpenSslError>("Unable to set host varify param");
        return;
    }
    // A non-ASCII name is turned into its ASCII form, which both SNI and the host check use.
    const std::string ascii = InetHostToAscii(InetAnsiToWide(host));
    if (SslSetTlsextHostName(Ssl, ascii.c_str()) != 1)
        RaiseOpenSslErrors<EOpenSslError>("Unable to set TLS servername extension");
    // SNI is sent even when host checking is off, because it is set before this test.
    if (hostFlagBits_ == -1) return;
    ossl::X509_VERIFY_PARAM_set_flags(param, verifyFlagBits_);
    ossl::X509_VERIFY_PARAM_set_depth(param, SslVerifyDepth);
    ossl::X509_VERIFY_PARAM_set_hostflags(param, static_cast<unsigned>(hostFlagBits_));
    if (ossl::X509_VERIFY_PARAM_set1_host(param, ascii.c_str(), ascii.size()) != 1)
        RaiseOpenSslErrors<EOpenSslError>("Unable to set host varify param");
}
