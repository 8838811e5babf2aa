// The HTTPS client: the HTTP client whose socket speaks TLS for "https" URLs, with the
// socket's TLS events relayed to the owner and the wait for the Windows ROOT store.
#include "net/http/HttpClient.h"

#include <utility>

TSslHttpClient::~TSslHttpClient() {
    // Its message id goes with the client: nothing may be posted to it afterwards.
    InetCancelWindowsRootWait(this);
}

bool TSslHttpClient::ReadyToConnect() {
    const TSslContext* ctx = SslContext();
    if (req_.Protocol != "https" || !ctx || !ctx->SslUseWindowsRootStore || ctx->IsCtxInitialized()) return true;
    return InetWindowsRootStoreReady(*this, idStartConnection_, 0);
}

void TSslHttpClient::DetachFromThread() {
    THttpClient::DetachFromThread();
    rootWaitMoved_ = InetCancelWindowsRootWait(this);
}

void TSslHttpClient::AttachToThread() {
    THttpClient::AttachToThread();
    if (!std::exchange(rootWaitMoved_, false) || !startConnectionDue_) return;
    if (ReadyToConnect()) startConnectionDue_ = PostToId(idStartConnection_);
}

void TSslHttpClient::PrepareSocket() {
    THttpClient::PrepareSocket();
    // Hooked only when the owner listens: an unhooked event leaves the socket's own choice.
    auto relay = [this](auto& Event, auto Make) -> decltype(Make()) { return Event ? Make() : nullptr; };
    // Relayed like the client's own events (a start inside them is refused); the socket goes
    // on with its handshake afterwards, the client does nothing more here.
    socket_->OnSslVerifyPeer = relay(OnSslVerifyPeer, [this] {
        return TSslVerifyPeerEvent([this](TCustomSslNetSocket* S, int& Ok, TX509Base* Cert) {
            if (!Fire(OnSslVerifyPeer, S, Ok, Cert)) return;
        });
    });
    socket_->OnSslCliGetSession = relay(OnSslCliGetSession, [this] {
        return TSslCliGetSession([this](TCustomSslNetSocket* S, void*& Session, bool& FreeSession) {
            if (!Fire(OnSslCliGetSession, S, Session, FreeSession)) return;
        });
    });
    socket_->OnSslCliNewSession = relay(OnSslCliNewSession, [this] {
        return TSslCliNewSession([this](TCustomSslNetSocket* S, void* Session, bool WasReused, bool& IncRefCount) {
            if (!Fire(OnSslCliNewSession, S, Session, WasReused, IncRefCount)) return;
        });
    });
    socket_->OnSslCliCertRequest = relay(OnSslCliCertRequest, [this] {
        return TSslCliCertRequest([this](TCustomSslNetSocket* S, TX509Base*& Cert) {
            if (!Fire(OnSslCliCertRequest, S, Cert)) return;
        });
    });
    if (AlpnProtocols.Count() > 0 && socket_->SslContext()) socket_->SslContext()->SetSslAlpnProtocols(AlpnProtocols.Text());
}

bool TSslHttpClient::TriggerSslHandshakeDone(uint16_t ErrCode, TX509Base* PeerCert, bool& Disconnect) {
    resp_.ReasonPhrase.clear();
    return Fire(OnSslHandshakeDone, socket_.get(), ErrCode, PeerCert, Disconnect);
}
