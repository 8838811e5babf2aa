// The HTTP client's answers to 401 (server) and 407 (proxy) challenges with Basic, Digest or
// NTLM credentials: the presets at the start of a request, the parsing of the challenges
// when a response ends, the six state machines and the credential lines of the request.
// A retry goes through the start-connection message, so a kept connection is reused and a
// closed one reopened.
#include "net/http/HttpClient.h"

#include <winsock2.h>

#include <algorithm>
#include <cstdio>

#include "net/wire/HttpChallenges.h"
#include "net/wire/InetSspiNtlm.h"
#include "net/InetUtils.h"
#include "net/InetWinsock.h"

namespace {

// The path of a request path that may be an absolute URI (requests through a proxy).
std::string PathPart(const std::string& RequestPath) {
    if (!InetStartsText(RequestPath, "http://") && !InetStartsText(RequestPath, "https://")) return RequestPath;
    const size_t slash = RequestPath.find('/', RequestPath.find("//") + 2);
    return slash == std::string::npos ? std::string("/") : RequestPath.substr(slash);
}

bool IsDigestType(THttpAuthType T) { return T == httpAuthDigest || T == httpAuthDigest2; }

}  // namespace

bool THttpClient::KeepAliveByVersion() const {
    return requestVer_ == "1.0" || conn_.ResponseVersion == "1.0" || conn_.ResponseVersion.empty();
}

void THttpClient::PresetAuthentication() {
    if (ProxyUsed() && !ProxyUsername.empty() && !ProxyPassword.empty()) {
        const bool kept = socket_->State() == wsConnected && conn_.Connected && CanReuseConnection();
        switch (ProxyAuth) {
            case httpAuthBasic:
                // Through a tunnel that is already open nothing more goes to the proxy; plain
                // requests carry the credentials every time, as proxies ask for them per
                // request.
                AuthStateChange(proxyAuth_.Basic, kept && req_.Protocol == "https" ? basicAuthDone : basicAuthSend);
                break;
            case httpAuthNtlm:
                // NTLM authenticates the connection: a kept one is done.
                AuthStateChange(proxyAuth_.Ntlm, kept ? ntlmAuthDone : ntlmAuthNegotiate);
                if (KeepAliveByVersion()) req_.ProxyConnection = "Keep-alive";
                break;
            case httpAuthDigest:
            case httpAuthDigest2: AuthStateChange(proxyAuth_.Digest, digestAuthDone); break;
            default: break;
        }
    }
    if (ServerAuth != httpAuthNone && !req_.User.empty() && !req_.Password.empty()) {
        switch (ServerAuth) {
            case httpAuthBasic: AuthStateChange(serverAuth_.Basic, basicAuthSend); break;
            case httpAuthNtlm:
                AuthStateChange(serverAuth_.Ntlm, ntlmAuthNegotiate);
                if (KeepAliveByVersion()) req_.Connection = "Keep-alive";
                break;
            case httpAuthDigest:
            case httpAuthDigest2: AuthStateChange(serverAuth_.Digest, digestAuthDone); break;
            default: break;
        }
    }
}

void THttpClient::ParseChallenges() {
    if (!auth_.Infos.empty()) return;
    auth_.TypesPresent = 0;
    for (int i = 0; i < auth_.Challenges.Count(); ++i) {
        // A field value is a list of challenges: each counts, whatever stands before it.
        for (const THttpChallenge& c : HttpParseChallenges(auth_.Challenges[i])) {
            TWWWAuthInfo info;
            info.Header = c.Text;
            if (c.Scheme == "basic")
                info.AuthType = httpAuthBasic;
            else if (c.Scheme == "digest")
                info.AuthType = InetAsciiUpper(c.Param("algorithm")) == "SHA-256" ? httpAuthDigest2 : httpAuthDigest;
            else if (c.Scheme == "ntlm")
                info.AuthType = httpAuthNtlm;
            info.Realm = c.Param("realm", URL);
            info.Charset = c.Param("charset");
            info.Uri = c.Param("uri", URL);
            auth_.Infos.push_back(info);
            auth_.TypesPresent |= uint16_t(1u << info.AuthType);
        }
    }
}

const TWWWAuthInfo* THttpClient::FindChallenge(THttpAuthType Type) const {
    for (const TWWWAuthInfo& info : auth_.Infos)
        if (info.AuthType == Type) return &info;
    return nullptr;
}

bool THttpClient::AskBeforeAuth(THttpAuthType Type, bool Proxy, const std::string& Header) {
    bool allow = true;
    // Freed or aborted from the handler: nothing is retried (HandleAuthentication sees it).
    return Fire(OnBeforeAuth, this, Type, Proxy, Header, allow) && allow;
}

bool THttpClient::HandleAuthentication() {
    auth_.Retry = false;
    if (req_.Kind == httpABORT || req_.Kind == httpCLOSE) return false;
    ParseChallenges();
    const int32_t status = resp_.StatusCode;
    const bool challenged = status == 401 || status == 407;

    // What the last answer says about the steps under way.
    if (serverAuth_.Ntlm == ntlmAuthAuthenticate && !challenged) {
        AuthStateChange(serverAuth_.Ntlm, ntlmAuthDone);
        conn_.ServerUser = ServerCredKey();
    } else if (serverAuth_.Ntlm == ntlmAuthDone && status == 401)
        AuthStateChange(serverAuth_.Ntlm, ntlmAuthNone);
    if (proxyAuth_.Ntlm == ntlmAuthAuthenticate && status != 407) {
        AuthStateChange(proxyAuth_.Ntlm, ntlmAuthDone);
        conn_.ProxyUser = ProxyCredKey();
    } else if (proxyAuth_.Ntlm == ntlmAuthDone && status == 407)
        AuthStateChange(proxyAuth_.Ntlm, ntlmAuthNone);
    if (serverAuth_.Digest == digestAuthSend && !challenged)
        AuthStateChange(serverAuth_.Digest, digestAuthDone);
    else if (serverAuth_.Digest == digestAuthDone && status == 401)
        AuthStateChange(serverAuth_.Digest, digestAuthNone);
    if (proxyAuth_.Digest == digestAuthSend && status != 407)
        AuthStateChange(proxyAuth_.Digest, digestAuthDone);
    else if (proxyAuth_.Digest == digestAuthDone && status == 407)
        AuthStateChange(proxyAuth_.Digest, digestAuthNone);
    if (serverAuth_.Basic == basicAuthSend && !challenged)
        AuthStateChange(serverAuth_.Basic, basicAuthDone);
    else if (serverAuth_.Basic == basicAuthDone && status == 401)
        AuthStateChange(serverAuth_.Basic, basicAuthNone);
    if (proxyAuth_.Basic == basicAuthSend && status != 407)
        AuthStateChange(proxyAuth_.Basic, basicAuthDone);
    else if (proxyAuth_.Basic == basicAuthDone && status == 407)
        AuthStateChange(proxyAuth_.Basic, basicAuthNone);

    if (!challenged && resp_.RequestError == 0 && BodyWithheldForNtlm()) return ResendWithBody();

    // A failed exchange (aborted, broken answer) is never retried, nor a 407 from a server
    // reached directly: it is no proxy.
    if (!challenged || resp_.RequestError != 0) return false;
    if (status == 407 && !ProxyUsed()) return false;
    // A refusal from OnBeforeAuth leads to the next method; a handler that freed or aborted
    // the client ends the walk (and the client is not touched if it went).
    const TFireWatch watch(*this);
    const bool stepped = DoNtlmAuth() || (watch.Holds() && DoDigestAuth()) || (watch.Holds() && DoBasicAuth());
    if (!watch.Holds()) {
        // The abort reported the end: no retry starts afterwards.
        if (watch.Alive()) {
            startConnectionDue_ = false;
            auth_.Retry = false;
        }
        return true;
    }
    if (!stepped) return false;

    if (status == 401) {
        // The retry is a new request to the proxy: Basic and Digest go with every one, NTLM
        // again only on a new connection (a kept one stays authenticated).
        const bool newConnection = conn_.CloseAfterResponse || !conn_.Connected || socket_->State() != wsConnected;
        if (proxyAuth_.Ntlm == ntlmAuthDone) {
            if (newConnection) AuthStateChange(proxyAuth_.Ntlm, ntlmAuthNegotiate);
        } else if (proxyAuth_.Digest == digestAuthDone) {
            AuthStateChange(proxyAuth_.Digest, digestAuthSend);
        } else if (proxyAuth_.Basic == basicAuthDone) {
            AuthStateChange(proxyAuth_.Basic, basicAuthSend);
        }
    }
    if (auth_.Retry) {
        Rewind();
        rcv_.Count = 0;
        ResetResponse(true);
    }
    return true;
}

bool THttpClient::BodyWithheldForNtlm() const {
    const bool hasBody = req_.Kind == httpPOST || req_.Kind == httpPUT || req_.Kind == httpPATCH;
    return hasBody && (serverAuth_.Ntlm == ntlmAuthNegotiate || proxyAuth_.Ntlm == ntlmAuthNegotiate);
}

bool THttpClient::ResendWithBody() {
    // The answer was to the negotiate step, which went without the body: the request itself
    // has not been made. Nobody asked for NTLM, so it goes again without it, once; a peer
    // that answers that with a challenge and the next negotiate without one again ends the
    // request with an error rather than a success nobody received the body for.
    if (auth_.BodyResent) {
        resp_.RequestError = httpErrAuthState;
        resp_.ReasonPhrase = "NTLM negotiate answered without a challenge, the body was not sent";
        return false;
    }
    auth_.BodyResent = true;
    if (serverAuth_.Ntlm == ntlmAuthNegotiate) AuthStateChange(serverAuth_.Ntlm, ntlmAuthNone);
    if (proxyAuth_.Ntlm == ntlmAuthNegotiate) AuthStateChange(proxyAuth_.Ntlm, ntlmAuthNone);
    RestartForAuth();
    Rewind();
    rcv_.Count = 0;
    ResetResponse(true);
    return true;
}

bool THttpClient::EnsureSspiSession() {
    if (auth_.SspiProxy) return true;
    // The system's answer does not change while the client lives: asked once.
    if (!auth_.SspiFailure.empty()) return false;
    try {
        auth_.SspiProxy = std::make_unique<TNtlmAuthSession>(2);
    } catch (const std::exception& e) {
        auth_.SspiFailure = e.what();
        if (auth_.SspiFailure.empty()) auth_.SspiFailure = "NTLM session unavailable";
        return false;
    }
    return true;
}

bool THttpClient::DoNtlmAuth() {
    if (!(auth_.TypesPresent & (1u << httpAuthNtlm))) return false;
    const int32_t status = resp_.StatusCode;
    if ((Options() & HttpOpt(httpoNoNTLMAuth)) &&
        ((status == 401 && ServerAuth == httpAuthNtlm) || (status == 407 && ProxyAuth == httpAuthNtlm)))
        return false;
    const TWWWAuthInfo* entry = FindChallenge(httpAuthNtlm);
    if (proxyAuth_.Basic != basicAuthNone || proxyAuth_.Digest != digestAuthNone) return false;
    if (status == 401) {
        // The logged-on user's credentials never go to a web server that merely asks for
        // them: without a user name the server's challenge stays unanswered.
        if (req_.User.empty() || req_.Password.empty()) return false;
        // A refused authenticate message ends the exchange: nobody is asked again.
        if (serverAuth_.Ntlm != ntlmAuthAuthenticate && !AskBeforeAuth(httpAuthNtlm, false, entry->Header)) return false;
        StepNtlmAuth();
        return true;
    }
    // Another method asked for by the owner is not replaced by NTLM.
    if (ProxyAuth != httpAuthNone && ProxyAuth != httpAuthNtlm) return false;
    const bool credentials = !ProxyUsername.empty() && !ProxyPassword.empty();
    const bool loggedOnUser = ProxyUsername.empty() && ProxyPassword.empty();
    if (!credentials && !loggedOnUser) return false;
    if (proxyAuth_.Ntlm != ntlmAuthAuthenticate && !AskBeforeAuth(httpAuthNtlm, true, entry->Header)) return false;
    if (proxyAuth_.Ntlm == ntlmAuthNone) {
        // Only now, when the proxy asks for it, is the system's NTLM package looked for;
        // where it is missing the 407 is the answer.
        auth_.ProxyUsesSspi = loggedOnUser;
        if (loggedOnUser && !EnsureSspiSession()) return false;
    }
    StepProxyNtlmAuth();
    return true;
}

bool THttpClient::DoDigestAuth() {
    const int32_t status = resp_.StatusCode;
    if ((Options() & HttpOpt(httpoNoDigestAuth)) &&
        ((status == 401 && IsDigestType(ServerAuth)) || (status == 407 && IsDigestType(ProxyAuth))))
        return false;
    if (auth_.Infos.empty()) return false;
    auto answer = [&](TAuthSide& Side, THttpAuthType Wanted, bool Proxy) {
        if (!IsDigestType(Wanted)) return false;
        // The first challenge of the chosen kind this client can answer; others are passed by.
        for (const TWWWAuthInfo& entry : auth_.Infos) {
            if (entry.AuthType != Wanted) continue;
            TDigestAuthInfo info;
            DigestParseChallenge(HttpAuthAfterScheme(entry.Header), info);
            // Without a nonce there is nothing to answer with.
            if (!DigestAlgorithmSupported(info) || info.Nonce.empty()) continue;
            // Refused after an answer: a stale nonce (the password was right, the server wants
            // it again with its new nonce) is answered once more without asking anybody, any
            // other refusal ends the exchange, so nobody is asked for an answer never sent.
            if (Side.Digest != digestAuthSend && !AskBeforeAuth(entry.AuthType, Proxy, entry.Header)) return false;
            Side.DigestInfo = info;
            if (Proxy)
                StepProxyDigestAuth();
            else
                StepDigestAuth();
            return true;
        }
        return false;
    };
    if (status == 401 && serverAuth_.Ntlm == ntlmAuthNone && serverAuth_.Basic == basicAuthNone && !req_.User.empty() && !req_.Password.empty())
        return answer(serverAuth_, ServerAuth, false);
    if (status == 407 && proxyAuth_.Ntlm == ntlmAuthNone && proxyAuth_.Basic == basicAuthNone && !ProxyUsername.empty() &&
        !ProxyPassword.empty())
        return answer(proxyAuth_, ProxyAuth, true);
    return false;
}

bool THttpClient::DoBasicAuth() {
    if (!(auth_.TypesPresent & (1u << httpAuthBasic))) return false;
    const int32_t status = resp_.StatusCode;
    if ((Options() & HttpOpt(httpoNoBasicAuth)) &&
        ((status == 401 && ServerAuth == httpAuthBasic) || (status == 407 && ProxyAuth == httpAuthBasic)))
        return false;
    // Digest chosen: the password never goes in clear, whatever else is offered.
    if ((status == 401 && IsDigestType(ServerAuth)) || (status == 407 && IsDigestType(ProxyAuth))) return false;
    const TWWWAuthInfo* entry = FindChallenge(httpAuthBasic);
    // A refusal of the answer sent ends the exchange: nobody is asked for another.
    if (status == 401 && serverAuth_.Ntlm == ntlmAuthNone && serverAuth_.Digest == digestAuthNone && !req_.User.empty() && !req_.Password.empty()) {
        if (serverAuth_.Basic != basicAuthSend && !AskBeforeAuth(httpAuthBasic, false, entry->Header)) return false;
        StepBasicAuth();
        return true;
    }
    if (status == 407 && proxyAuth_.Ntlm == ntlmAuthNone && proxyAuth_.Digest == digestAuthNone && !ProxyUsername.empty() &&
        !ProxyPassword.empty()) {
        if (proxyAuth_.Basic != basicAuthSend && !AskBeforeAuth(httpAuthBasic, true, entry->Header)) return false;
        StepProxyBasicAuth();
        return true;
    }
    return false;
}

void THttpClient::RestartForAuth() {
    auth_.Retry = true;
    if (startConnectionDue_) return;
    startConnectionDue_ = PostToId(idStartConnection_);
}

void THttpClient::AuthStateChange(TNtlmAuthState& State, TNtlmAuthState NewState) { State = NewState; }
void THttpClient::AuthStateChange(TDigestAuthState& State, TDigestAuthState NewState) { State = NewState; }
void THttpClient::AuthStateChange(TBasicAuthState& State, TBasicAuthState NewState) { State = NewState; }
void THttpClient::ResetAuthStates(TAuthSide& Side) {
    Side.Ntlm = ntlmAuthNone;
    Side.Digest = digestAuthNone;
    Side.Basic = basicAuthNone;
}

// ---- The six state machines ----------------------------------------------------------------

void THttpClient::StepNtlmAuth() {
    switch (serverAuth_.Ntlm) {
        case ntlmAuthNone:
            AuthStateChange(serverAuth_.Ntlm, ntlmAuthNegotiate);
            AuthStateChange(serverAuth_.Basic, basicAuthNone);
            if (KeepAliveByVersion()) req_.Connection = "Keep-alive";
            RestartForAuth();
            break;
        case ntlmAuthNegotiate: {
            const TWWWAuthInfo* entry = FindChallenge(httpAuthNtlm);
            std::string token;
            if (entry) {
                // A challenge that does not fully decode (proxies' test helpers send target
                // names outside the message) is still answered from what it held; the
                // server's next 401 ends the exchange if that was not enough.
                serverAuth_.NtlmInfo = NtlmParseChallengeMessage(HttpAuthAfterScheme(entry->Header));
                std::string domain, user;
                NtlmSplitUserDomain(req_.User, domain, user);
                token = NtlmBuildAuthenticateMessage(domain, WinsockGetHostName(), user, req_.Password, serverAuth_.NtlmInfo, 0,
                                                     NtlmLevel);
            }
            if (token.empty()) {
                // Nothing that could be answered: the 401 is the answer.
                GiveUpAuth(serverAuth_.Ntlm);
                break;
            }
            serverAuth_.NtlmAuthenticate = token;
            AuthStateChange(serverAuth_.Ntlm, ntlmAuthAuthenticate);
            RestartForAuth();
            break;
        }
        case ntlmAuthAuthenticate: GiveUpAuth(serverAuth_.Ntlm); break;
        default: throw EHttpException("Unexpected AuthNTLMState", httpErrAuthState);
    }
}

void THttpClient::StepProxyNtlmAuth() {
    switch (proxyAuth_.Ntlm) {
        case ntlmAuthNone:
            if (auth_.ProxyUsesSspi) {
                auth_.SspiProxy->Reset();
                auth_.ProxySspiNegotiate = auth_.SspiProxy->NextToken();
                if (auth_.ProxySspiNegotiate.empty()) {
                    char text[64];
                    snprintf(text, sizeof text, "NTLM negotiate token failed, status 0x%08lX",
                             static_cast<unsigned long>(auth_.SspiProxy->LastStatus()));
                    auth_.SspiFailure = text;
                    GiveUpAuth(proxyAuth_.Ntlm);
                    break;
                }
            }
            AuthStateChange(proxyAuth_.Ntlm, ntlmAuthNegotiate);
            AuthStateChange(proxyAuth_.Basic, basicAuthNone);
            AuthStateChange(proxyAuth_.Digest, digestAuthNone);
            if (KeepAliveByVersion()) req_.ProxyConnection = "Keep-alive";
            RestartForAuth();
            break;
        case ntlmAuthNegotiate: {
            const TWWWAuthInfo* entry = FindChallenge(httpAuthNtlm);
            std::string token;
            if (entry && auth_.ProxyUsesSspi && auth_.SspiProxy) {
                auth_.SspiProxy->Challenge = InetBase64Decode(HttpAuthAfterScheme(entry->Header));
                token = auth_.SspiProxy->NextToken();
            } else if (entry) {
                proxyAuth_.NtlmInfo = NtlmParseChallengeMessage(HttpAuthAfterScheme(entry->Header));
                std::string domain, user;
                NtlmSplitUserDomain(ProxyUsername, domain, user);
                token = NtlmBuildAuthenticateMessage(domain, WinsockGetHostName(), user, ProxyPassword, proxyAuth_.NtlmInfo,
                                                     0, NtlmLevel);
            }
            if (token.empty()) {
                GiveUpAuth(proxyAuth_.Ntlm);
                break;
            }
            proxyAuth_.NtlmAuthenticate = token;
            AuthStateChange(proxyAuth_.Ntlm, ntlmAuthAuthenticate);
            RestartForAuth();
            break;
        }
        case ntlmAuthAuthenticate: GiveUpAuth(proxyAuth_.Ntlm); break;
        default: throw EHttpException("Unexpected ProxyAuthNTLMState", httpErrAuthState);
    }
}

// Digest and Basic run the same steps on either side.
void THttpClient::StepDigestSide(TAuthSide& Side, const char* StateName) {
    switch (Side.Digest) {
        case digestAuthNone:
            AuthStateChange(Side.Digest, digestAuthSend);
            AuthStateChange(Side.Ntlm, ntlmAuthNone);
            AuthStateChange(Side.Basic, basicAuthNone);
            Side.StaleAnswered = false;
            RestartForAuth();
            break;
        case digestAuthSend:
            // Refused again: only a nonce gone stale is worth one more answer.
            if (Side.DigestInfo.Stale && !Side.StaleAnswered) {
                Side.StaleAnswered = true;
                RestartForAuth();
                break;
            }
            GiveUpAuth(Side.Digest);
            break;
        default: throw EHttpException(std::string("Unexpected ") + StateName, httpErrAuthState);
    }
}

void THttpClient::StepBasicSide(TAuthSide& Side, const char* StateName) {
    switch (Side.Basic) {
        case basicAuthNone:
            AuthStateChange(Side.Basic, basicAuthSend);
            AuthStateChange(Side.Ntlm, ntlmAuthNone);
            AuthStateChange(Side.Digest, digestAuthNone);
            RestartForAuth();
            break;
        case basicAuthSend: GiveUpAuth(Side.Basic); break;
        default: throw EHttpException(std::string("Unexpected ") + StateName, httpErrAuthState);
    }
}

void THttpClient::StepDigestAuth() { StepDigestSide(serverAuth_, "AuthDigestState"); }
void THttpClient::StepProxyDigestAuth() { StepDigestSide(proxyAuth_, "ProxyAuthDigestState"); }
void THttpClient::StepBasicAuth() { StepBasicSide(serverAuth_, "AuthBasicState"); }
void THttpClient::StepProxyBasicAuth() { StepBasicSide(proxyAuth_, "ProxyAuthBasicState"); }

// ---- Credential lines ----------------------------------------------------------------------

std::string THttpClient::BasicAuthValue(bool Proxy) const {
    return InetBase64Encode(Proxy ? ProxyUsername + ":" + ProxyPassword : req_.User + ":" + req_.Password);
}

std::string THttpClient::DigestAuthValue(bool Proxy, const std::string& Method, const std::string& HostText) {
    TDigestAuthInfo& info = Proxy ? proxyAuth_.DigestInfo : serverAuth_.DigestInfo;
    if (info.Nonce.empty()) return {};
    if (Proxy)
        ++info.NonceCount;
    else
        info.NonceCount = 1;
    // A CONNECT names its target, not a path.
    const std::string uri = Method == "CONNECT" ? HostText + ":" + req_.Port : PathPart(req_.Path);
    try {
        // auth-int (offered without auth) covers the body: the bytes the upload will send.
        std::string entityHash;
        if (DigestChosenQop(info) == "auth-int") {
            std::string body;
            const bool hasBody = req_.Kind == httpPOST || req_.Kind == httpPUT || req_.Kind == httpPATCH;
            if (Method != "CONNECT" && hasBody && UploadStream) {
                const int64_t at = UploadStream->Position();
                const int64_t left = UploadStream->Size() - at;
                if (left > 0) {
                    body.resize(size_t(left));
                    body.resize(size_t(std::max<int64_t>(0, UploadStream->Read(body.data(), left))));
                }
                UploadStream->SetPosition(at);
            }
            entityHash = DigestEntityHash(info, body);
        }
        return DigestBuildAuthorization(Proxy ? ProxyUsername : req_.User, Proxy ? ProxyPassword : req_.Password, Method,
                                        uri, info, entityHash);
    } catch (const std::exception&) {
        // Without the hashing library the challenge stays unanswered.
        return {};
    }
}

std::string THttpClient::NtlmNegotiateValue(bool Proxy) {
    if (Proxy && auth_.ProxyUsesSspi && auth_.SspiProxy) {
        std::string token;
        token.swap(auth_.ProxySspiNegotiate);
        if (token.empty()) {
            // A new connection asks for the exchange again.
            auth_.SspiProxy->Reset();
            token = auth_.SspiProxy->NextToken();
        }
        return token;
    }
    return NtlmBuildNegotiateMessage("", "", NtlmLevel);
}

void THttpClient::AddAuthLines(std::vector<std::string>& Lines, const std::string& Method, const std::string& HostText) {
    auto add = [&](const char* Name, const char* Scheme, const std::string& Value) {
        if (!Value.empty()) Lines.push_back(std::string(Name) + Scheme + Value);
    };
    // The server's credentials are for the server: a CONNECT goes to the proxy in clear.
    if (Method != "CONNECT" && proxyAuth_.Ntlm != ntlmAuthNegotiate) {
        if (serverAuth_.Ntlm == ntlmAuthNegotiate)
            add("Authorization: ", "NTLM ", NtlmNegotiateValue(false));
        else if (serverAuth_.Ntlm == ntlmAuthAuthenticate)
            add("Authorization: ", "NTLM ", serverAuth_.NtlmAuthenticate);
        else if (serverAuth_.Digest == digestAuthSend)
            add("Authorization: ", "Digest ", DigestAuthValue(false, Method, HostText));
        else if (serverAuth_.Basic == basicAuthSend)
            add("Authorization: ", "Basic ", BasicAuthValue(false));
    }
    // Inside an open tunnel the proxy no longer listens.
    if (ProxyUsed() && (req_.Protocol != "https" || Method == "CONNECT")) {
        if (proxyAuth_.Ntlm == ntlmAuthNegotiate)
            add("Proxy-Authorization: ", "NTLM ", NtlmNegotiateValue(true));
        else if (proxyAuth_.Ntlm == ntlmAuthAuthenticate)
            add("Proxy-Authorization: ", "NTLM ", proxyAuth_.NtlmAuthenticate);
        else if (proxyAuth_.Digest == digestAuthSend)
            add("Proxy-Authorization: ", "Digest ", DigestAuthValue(true, Method, HostText));
        else if (proxyAuth_.Basic == basicAuthSend)
            add("Proxy-Authorization: ", "Basic ", BasicAuthValue(true));
    }
}
