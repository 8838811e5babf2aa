// The HTTP client component: properties, the start of a request, states, the posted
// messages, abort, the synchronous wait and the triggers.
#include "net/http/HttpClient.h"

#include <winsock2.h>

#include <new>
#include <utility>

#include "net/http/HttpClientHead.h"
#include "net/wire/InetSspiNtlm.h"
#include "net/InetUrl.h"

using framework::TComponent;
using framework::TMessage;

THttpClient::THttpClient(TComponent* Owner) : TInetWndControl(Owner) {
    // A decoder turns one read into many pieces: the answer stops it at the first piece whose
    // OnDocData ended the request or freed the client.
    contentCoding_ = std::make_unique<THttpCodingHandler>(
        &ReceiveStream, [this](const void* Buffer, size_t Count) { return TriggerDocData(Buffer, int(Count)); });
    MakeSocket();
    TNetSocket* s = socket_.get();
    s->AbortNotify = [this](const std::exception& E) { AbortAfterException(E); };
    s->OnSessionClosed = [this](TComponent*, uint16_t E) { HandleSocketClosed(E); };
    s->OnDataAvailable = [this](TComponent*, uint16_t E) { HandleSocketData(E); };
    s->OnSessionConnected = [this](TComponent*, uint16_t E) { HandleSocketConnected(E); };
    s->OnDataSent = [this](TComponent*, uint16_t E) { HandleSocketDataSent(E); };
    s->OnDnsLookupDone = [this](TComponent*, uint16_t E) { HandleSocketDnsDone(E); };
    // Relayed: the socket goes on with its own work afterwards; the client goes no further
    // than the answer lets it.
    s->OnSocksConnected = [this](TComponent*, uint16_t E) {
        if (!Fire(OnSocksConnected, this, E)) return;
    };
    s->OnSocksAuthState = [this](TComponent*, TSocksAuthState S) {
        if (!Fire(OnSocksAuthState, this, S)) return;
    };
    s->OnSocksError = [this](TComponent*, uint16_t E, const std::string& Msg) {
        if (!Fire(OnSocksError, this, E, Msg)) return;
    };
    s->OnLimitReached = [this](TComponent*, int) { EndOnTimeout(); };
    conn_.LastAddressIndex = -1;
}

void THttpClient::EndOnTimeout() {
    // A relocation or retry already posted must not start after the time-out.
    startConnectionDue_ = false;
    if (state_ == hcsReady || state_ == hcsAborting) return;
    const THttpClientState was = state_;
    if (!EnterAborting()) return;
    resp_.StatusCode = 404;
    resp_.ReasonPhrase = "Request aborted on timeout";
    resp_.RequestError = httpErrTimeout;
    req_.RelocationPending = false;
    // The close reports to handlers that may free the client or abort it themselves.
    if (!SocketStep([&] {
            if (was == hcsResolving) {
                try {
                    socket_->AbortDnsLookup();
                } catch (...) {
                }
                HandleSocketClosed(0);
            } else {
                socket_->Abort();
            }
        }))
        return;
    StateChange(hcsReady);
}

THttpClient::~THttpClient() {
    // Freed from one of its events: the socket may be inside its own code below the
    // handler (a relayed TLS event, a read). Its handlers go now; it goes from the message
    // loop, once that code returned.
    const bool insideEvent = eventDepth_ > 0;
    limitTimer_.reset();
    BeginDestroy();
    ReleaseWindowOnce();
    if (socket_) {
        socket_->OnSessionClosed = nullptr;
        socket_->OnDataAvailable = nullptr;
        socket_->OnSessionConnected = nullptr;
        socket_->OnDataSent = nullptr;
        socket_->OnDnsLookupDone = nullptr;
        socket_->OnSocksConnected = nullptr;
        socket_->OnSocksAuthState = nullptr;
        socket_->OnSocksError = nullptr;
        socket_->OnLimitReached = nullptr;
        socket_->AbortNotify = nullptr;
        socket_->OnSslVerifyPeer = nullptr;
        socket_->OnSslCliGetSession = nullptr;
        socket_->OnSslCliNewSession = nullptr;
        socket_->OnSslCliCertRequest = nullptr;
        socket_->OnSslHandshakeDone = nullptr;
        if (insideEvent && socket_->WindowHandle()) socket_.release()->ReleaseLater();
    }
    socket_.reset();
    contentCoding_.reset();
}

void THttpClient::MakeSocket() { socket_ = std::make_unique<TNetSocket>(nullptr); }

void THttpClient::TakeMessageIds() {
    TInetWndControl::TakeMessageIds();
    idRequestDone_ = HandlerRef()->ClaimMessageId(this);
    idSetReady_ = HandlerRef()->ClaimMessageId(this);
    idStartConnection_ = HandlerRef()->ClaimMessageId(this);
}

void THttpClient::ReturnMessageIds() {
    HandlerRef()->FreeMessageId(idStartConnection_);
    HandlerRef()->FreeMessageId(idSetReady_);
    HandlerRef()->FreeMessageId(idRequestDone_);
    TInetWndControl::ReturnMessageIds();
}

void THttpClient::WndProc(TMessage& Msg) {
    const TFireWatch watch(*this);
    try {
        if (Msg.Msg == idRequestDone_ && idRequestDone_) {
            // An earlier request, ended while a new one started, reports its own kind and code.
            const bool current = uint32_t(Msg.WParam) == requestId_;
            const THttpRequest kind = current ? req_.Kind : THttpRequest(HIWORD(Msg.LParam));
            const uint16_t code = current ? resp_.RequestError : uint16_t(LOWORD(Msg.LParam));
            // A request's last word: this message is done with it whatever the handler did, and
            // the client goes no further here even when it held.
            if (!TriggerRequestDone(kind, code)) return;
        } else if (Msg.Msg == idSetReady_ && idSetReady_) {
            // One left by an ended request is not this request's.
            if (uint32_t(Msg.WParam) != requestId_) return;
            setReadyPosted_ = false;
            StateChange(hcsReady);
        } else if (Msg.Msg == idStartConnection_ && idStartConnection_) {
            // An abort (or a new request) since the post took the retry back.
            if (startConnectionDue_) StartConnection();
        } else {
            TInetWndControl::WndProc(Msg);
        }
    } catch (const std::exception& e) {
        if (watch.Alive()) HandleBgException(e, "Unknown");
    }
}

// ---- Properties ----------------------------------------------------------------------------

void THttpClient::SetExtraHeaders(const framework::TStringList& Value) {
    extraHeaders_.Clear();
    for (int i = 0; i < Value.Count(); ++i) extraHeaders_.Add(Value[i]);
}

void THttpClient::SetRequestVer(const std::string& Value) {
    if (Value != "1.0" && Value != "1.1") throw EHttpException("Insupported HTTP version", httpErrVersion);
    requestVer_ = Value;
}

THttpClientOptions THttpClient::Options() {
    options_ &= THttpClientOptions(~(HttpOpt(httpoEnableContentCoding) | HttpOpt(httpoUseQuality)));
    if (contentCoding_->Enabled()) options_ |= HttpOpt(httpoEnableContentCoding);
    if (contentCoding_->UseQuality()) options_ |= HttpOpt(httpoUseQuality);
    return options_;
}

void THttpClient::SetOptions(THttpClientOptions Value) {
    options_ = Value;
    contentCoding_->SetEnabled((Value & HttpOpt(httpoEnableContentCoding)) != 0);
    contentCoding_->SetUseQuality((Value & HttpOpt(httpoUseQuality)) != 0);
}

void THttpClient::SetSocketFamily(TSocketFamily Value) {
    if (Value != socketFamily_) {
        conn_.LastAddress.clear();
        conn_.LastAddressIndex = -1;
    }
    socketFamily_ = Value;
}

void THttpClient::SetMultiThreaded(bool Value) {
    TInetWndControl::SetMultiThreaded(Value);
    socket_->SetMultiThreaded(Value);
}

void THttpClient::SetTerminated(bool Value) {
    TInetWndControl::SetTerminated(Value);
    socket_->SetTerminated(Value);
}

void THttpClient::SetOnBgException(TInetBgExceptionEvent Event) {
    socket_->SetOnBgException(Event);
    TInetWndControl::SetOnBgException(std::move(Event));
}

void THttpClient::SetPumpHook(TInetPumpHook Event) {
    socket_->SetPumpHook(Event);
    TInetWndControl::SetPumpHook(std::move(Event));
}

void THttpClient::AttachToThread() {
    TInetWndControl::AttachToThread();
    socket_->AttachToThread();
}

void THttpClient::DetachFromThread() {
    socket_->DetachFromThread();
    TInetWndControl::DetachFromThread();
}

// ---- Starting a request --------------------------------------------------------------------

void THttpClient::StartGet() {
    req_.LocationChangeCurCount = 0;
    StartRequest(httpGET);
}

void THttpClient::StartRequest(THttpRequest Kind) {
    RefuseStartIfBusy(Kind);
    if (Kind != httpCLOSE) RefuseUnsafeText();
    GetHandle();
    BeginRequestCount(Kind);
    if (Kind == httpCLOSE) return CloseOnRequest();
    TakeRequestSettings(Kind);
    TakeRequestTarget();
    PrepareAuthForRequest();
    socket_->IdleLimitMs = IdleTimeoutMs;
    socket_->ConnectLimitMs = IdleTimeoutMs;
    if (IdleTimeoutMs) socket_->LimitCheckMs = IdleTimeoutMs < 1000 ? 100 : 500;
    ReuseOrConnect();
}

void THttpClient::RefuseStartIfBusy(THttpRequest Kind) {
    if (state_ != hcsReady && Kind != httpCLOSE)
        throw EHttpException("HTTP component " + Name() + " is busy", httpErrBusy);
    // The code that fired the event goes on with the running (or just aborted) request when
    // the handler returns: a new one started here would be taken for it.
    if (eventDepth_ > 0 && Kind != httpCLOSE)
        throw EHttpException("HTTP component " + Name() +
                                 " cannot start a request inside one of its events; start it from OnRequestDone",
                             httpErrBusy);
    if ((Kind == httpPOST || Kind == httpPUT || Kind == httpPATCH) && !UploadStream)
        throw EHttpException("HTTP component has nothing to post, put or patch", httpErrNothingToSend);
}

void THttpClient::BeginRequestCount(THttpRequest Kind) {
    failed_ = false;
    ++requestId_;
    // A new request: code still at work on the one before goes no further.
    NewWork();
    setReadyPosted_ = false;
    if (limitTimer_) limitTimer_->SetEnabled(false);
    if (!RequestLimitMs || Kind == httpCLOSE) return;
    if (!limitTimer_) {
        limitTimer_ = std::make_unique<TInetTimer>(this);
        limitTimer_->SetEnabled(false);
        limitTimer_->SetOnTimer([this](TComponent*) {
            limitTimer_->SetEnabled(false);
            EndOnTimeout();
        });
    }
    limitTimer_->SetInterval(RequestLimitMs);
    limitTimer_->SetEnabled(true);
}

void THttpClient::CloseOnRequest() {
    resp_.StatusCode = 200;
    resp_.ReasonPhrase = "OK";
    StateChange(hcsClosing);
    req_.Kind = httpCLOSE;
    if (socket_->State() != wsClosed) {
        socket_->CloseLater();
        return;
    }
    req_.RelocationPending = false;
    ResetResponse();
    resp_.StatusCode = 200;
    resp_.ReasonPhrase = "OK";
    PostSetReady();
}

void THttpClient::TakeRequestSettings(THttpRequest Kind) {
    req_.Kind = Kind;
    ResetResponse();
    req_.User = Username;
    req_.Password = Password;
    req_.Connection = Connection;
    req_.ProxyConnection = ProxyConnection;
    if (ProxyURL.size() <= 6) return;
    // "http://user:pass@host:port" sets the proxy and its Basic credentials.
    const std::string tail = ProxyURL.substr(5);
    if (tail.find(':', 5) == std::string::npos) return;
    std::string proto, user, pass, host, port, path;
    SplitUrl(ProxyURL, proto, user, path, port, host, pass);
    if (proto != "http") return;
    Proxy = host;
    ProxyPort = port;
    ProxyUsername = user;
    ProxyPassword = pass;
    if (!user.empty() && !pass.empty()) ProxyAuth = httpAuthBasic;
}

void THttpClient::TakeRequestTarget() {
    std::string proto, user, pass, host, port, path;
    SplitUrl(URL, proto, user, path, port, host, pass);
    if (!user.empty()) req_.User = user;
    if (!pass.empty()) req_.Password = pass;
    req_.Host = host;
    req_.Port = port.empty() ? HttpDefaultPort(proto) : port;
    req_.DocNameSource = path;
    req_.Protocol = proto.empty() ? "http" : proto;
    req_.CredOrigin = InetAsciiLower(req_.Protocol + "://" + req_.Host + ":" + req_.Port);
    req_.CredUser = req_.User;
    req_.CredPassword = req_.Password;
    req_.ServerCredsApply = true;
    req_.CurCredOrigin = req_.CredOrigin;
    if (ProxyUsed()) {
        const std::string ascii = HttpAsciiHost(host);
        if (req_.Protocol == "https")
            req_.Path = path;
        else
            req_.Path = (proto.empty() ? std::string("http") : proto) + "://" + ascii + (port.empty() ? "" : ":" + port) +
                           path;
        std::string pp, pu, pw, ph, pport, ppath;
        SplitUrl(Proxy, pp, pu, ppath, pport, ph, pw);
        req_.ConnectHost = ph.empty() ? Proxy : ph;
        req_.ConnectPort = pport.empty() ? ProxyPort : pport;
    } else {
        req_.Path = path;
        req_.ConnectHost = host;
        req_.ConnectPort = req_.Port;
    }
    if (!(Options() & HttpOpt(httpoAllowAnchor))) {
        const size_t hash = req_.Path.find('#');
        if (hash != std::string::npos) req_.Path.erase(hash);
    }
    if (req_.Path.empty()) req_.Path = "/";
    if (req_.Kind == httpOPTIONS && req_.Path == "/*") req_.Path = "*";
    DocNameFromPath();
}

void THttpClient::PrepareAuthForRequest() {
    // A retry or relocation goes back to here, not to where an earlier request stopped.
    rcv_.RewindReceiveSize = ReceiveStream ? ReceiveStream->Size() : 0;
    ResetAuthStates(serverAuth_);
    ResetAuthStates(proxyAuth_);
    auth_.ProxyUsesSspi = false;
    auth_.ProxySspiNegotiate.clear();
    auth_.BodyResent = false;
    PresetAuthentication();
}

// ---- The end of a request ------------------------------------------------------------------

void THttpClient::StateChange(THttpClientState NewState) {
    if (NewState == state_) return;
    state_ = NewState;
    if (!TriggerStateChange()) return;
    if (NewState == hcsReady) {
        rcv_.Target = TReceiveTarget::None;
        // Nothing more is read from UploadStream once the owner may free it.
        if (!StopUpload()) return;
        if (limitTimer_) limitTimer_->SetEnabled(false);
        // A 401 or 407 may be answered by a retry; otherwise the request is done. A handler
        // of OnBeforeAuth that freed or aborted the client ended it already.
        const TFireWatch watch(*this);
        const bool retried = HandleAuthentication();
        if (!watch.Holds()) return;
        if (!retried) PostRequestDone();
    }
}

void THttpClient::SetReady() {
    if (send_.Uploading && (resp_.StatusCode == 401 || resp_.StatusCode == 407)) {
        send_.ReadyDue = true;
        return;
    }
    PostSetReady();
}

void THttpClient::PostSetReady() {
    if (setReadyPosted_) return;
    setReadyPosted_ = PostToId(idSetReady_, WPARAM(requestId_));
}

void THttpClient::PostRequestDone() {
    if (doneId_ == requestId_) return;
    MarkRequestEnded();
    PostToId(idRequestDone_, WPARAM(requestId_), MAKELPARAM(resp_.RequestError, req_.Kind));
}

void THttpClient::MarkRequestEnded() {
    doneId_ = requestId_;
    // The request has ended: code that fired an event for it goes no further.
    NewWork();
}

bool THttpClient::EnterAborting() {
    // The request is ended early: code that fired an event for it goes no further.
    NewWork();
    return Fired([&] { StateChange(hcsAborting); });
}

void THttpClient::FailRequest(uint16_t Code, const std::string& Reason) {
    if (failed_) return;
    failed_ = true;
    resp_.RequestError = Code;
    resp_.ReasonPhrase = Reason;
    req_.RelocationPending = false;
    rcv_.ReceivingHeader = false;
    rcv_.InBody = false;
    rcv_.Target = TReceiveTarget::None;
    rcv_.Count = 0;
    conn_.Connected = false;
    if (!DropConnection()) return;
    PostSetReady();
}

void THttpClient::Abort() {
    req_.RelocationPending = false;
    // A retry or relocation already posted must not start after the abort.
    startConnectionDue_ = false;
    rcv_.Count = 0;
    // An aborted connection is never reused, not even while it is still closing.
    conn_.Connected = false;
    if (state_ != hcsReady) {
        const THttpClientState was = state_;
        // Each step below may run handlers (the owner's, or a message another thread sent)
        // that free the client or abort it again: then it is theirs.
        if (!EnterAborting()) return;
        if (was == hcsResolving) {
            try {
                socket_->AbortDnsLookup();
            } catch (...) {
            }
        }
        // The aborted answer is over: the close that follows must not end it a second time.
        rcv_.ReceivingHeader = false;
        rcv_.InBody = false;
        rcv_.Target = TReceiveTarget::None;
        resp_.StatusCode = 404;
        if (resp_.ReasonPhrase.empty()) resp_.ReasonPhrase = "Connection aborted on request";
        if (resp_.RequestError == 0) resp_.RequestError = httpErrAborted;
        if (!Fired([&] {
                if (was == hcsResolving)
                    HandleSocketClosed(0);
                else
                    socket_->Close();
            }))
            return;
        StateChange(hcsReady);
        return;
    }
    state_ = hcsAborting;
    if (socket_->State() != wsClosed) {
        resp_.ReasonPhrase = "Not Closed While Ready, Aborted";
        if (!SocketStep([&] { socket_->Abort(); })) return;
    }
    // Ready, but its end not yet reported (an abort from OnBeforeAuth or from OnStateChange
    // as it became ready, or while a retry waits to start): the request ends aborted, never
    // as a success. It is reported here, once.
    const bool endPending = doneId_ != requestId_;
    resp_.ReasonPhrase = endPending ? "Connection aborted on request" : "OK";
    resp_.StatusCode = endPending ? 404 : 200;
    resp_.RequestError = endPending ? httpErrAborted : 0;
    state_ = hcsReady;
    MarkRequestEnded();
    if (!TriggerStateChange()) return;
    // The owner's call ends with the request's last word: nothing of the client follows it,
    // whatever the handler did.
    if (!TriggerRequestDone(req_.Kind, resp_.RequestError)) return;
}

void THttpClient::AbortAfterException(const std::exception& E) {
    resp_.ReasonPhrase = std::string("Abort on Exception: ") + E.what();
    resp_.RequestError = dynamic_cast<const std::bad_alloc*>(&E) ? httpErrOutOfMemory : httpErrException;
    // The abort may report the request's end, whose handler may free the client.
    const TFireWatch watch(*this);
    try {
        Abort();
    } catch (...) {
    }
    if (!watch.Alive()) return;
    TInetWndControl::AbortAfterException(E);
}

void THttpClient::RequestAndWait(THttpRequest Kind) {
    StartRequest(Kind);
    const uint32_t start = InetTickCount();
    auto latest = [&] {
        uint32_t t = start;
        if (TNetSocketCounter* c = socket_->ActivityCounter()) {
            const uint32_t a = c->LatestActivityTick();
            if (InetTickDiff(t, a) < 0x80000000u) t = a;
        }
        return t;
    };
    while (state_ != hcsReady) {
        MsgWaitForMultipleObjectsEx(0, nullptr, 1000, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        const TFireWatch pumped(*this);
        PumpMessages();
        if (!pumped.Alive()) return;
        if (state_ == hcsReady) break;
        if (!GetTerminated() && InetTickDiff(latest(), InetTickCount()) < uint64_t(Timeout) * 1000) continue;
        const THttpClientState was = state_;
        // As in Abort: a handler of the steps below may free the client or end the request.
        const TFireWatch watch(*this);
        if (!EnterAborting()) {
            if (!watch.Alive()) return;
            continue;
        }
        if (was == hcsResolving) {
            try {
                socket_->AbortDnsLookup();
            } catch (...) {
            }
        }
        resp_.StatusCode = 404;
        if (GetTerminated()) {
            resp_.ReasonPhrase = "Request aborted on termination";
            resp_.RequestError = httpErrAborted;
        } else {
            resp_.ReasonPhrase = "Request aborted on timeout";
            resp_.RequestError = httpErrTimeout;
        }
        req_.RelocationPending = false;
        if (!Fired([&] {
                if (was == hcsResolving)
                    HandleSocketClosed(0);
                else
                    socket_->Close();
            })) {
            if (!watch.Alive()) return;
            continue;
        }
        StateChange(hcsReady);
        if (!watch.Alive()) return;
    }
    if (ResponseNoException) return;
    if (resp_.RequestError) throw EHttpException(resp_.ReasonPhrase, resp_.RequestError);
    if (resp_.StatusCode >= 400 && resp_.StatusCode != 401 && resp_.StatusCode != 407)
        throw EHttpException(resp_.ReasonPhrase, uint16_t(resp_.StatusCode));
}

// ---- Triggers ------------------------------------------------------------------------------

bool THttpClient::TriggerStateChange() { return Fire(OnStateChange, this); }
bool THttpClient::TriggerCookie(const std::string& Data, bool& Accept) { return Fire(OnCookie, this, Data, Accept); }
bool THttpClient::TriggerSessionConnected() { return Fire(OnSessionConnected, this); }
bool THttpClient::TriggerSessionClosed() { return Fire(OnSessionClosed, this); }
bool THttpClient::TriggerBeforeHeaderSend(const std::string& Method, framework::TStringList& Headers) {
    return Fire(OnBeforeHeaderSend, this, Method, Headers);
}
bool THttpClient::TriggerRequestHeaderBegin() { return Fire(OnRequestHeaderBegin, this); }
bool THttpClient::TriggerRequestHeaderEnd() { return Fire(OnRequestHeaderEnd, this); }
bool THttpClient::TriggerHeaderBegin() {
    rcv_.ReceivingHeader = true;
    return Fire(OnHeaderBegin, this);
}
bool THttpClient::TriggerHeaderEnd() {
    rcv_.ReceivingHeader = false;
    return Fire(OnHeaderEnd, this);
}
bool THttpClient::TriggerDocBegin() { return Fire(OnDocBegin, this); }
bool THttpClient::TriggerDocData(const void* Data, int Len) { return Fire(OnDocData, this, Data, Len); }
bool THttpClient::TriggerDocEnd() {
    // The decoders' last bytes go out through OnDocData first.
    if (!contentCoding_->Complete()) return false;
    return Fire(OnDocEnd, this);
}
bool THttpClient::TriggerSendBegin() { return Fire(OnSendBegin, this); }
bool THttpClient::TriggerSendData(const void* Data, int Len) { return Fire(OnSendData, this, Data, Len); }
bool THttpClient::TriggerSendEnd() { return Fire(OnSendEnd, this); }
// The one event a new request may start from: outside the count.
bool THttpClient::TriggerRequestDone(THttpRequest Kind, uint16_t ErrCode) {
    return FireEvent(OnRequestDone, this, Kind, ErrCode);
}
bool THttpClient::TriggerCommand(std::string& S) { return Fire(OnCommand, this, S); }
bool THttpClient::TriggerHeaderData() { return Fire(OnHeaderData, this); }
bool THttpClient::TriggerLocationChange() { return Fire(OnLocationChange, this); }
