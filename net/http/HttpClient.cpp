// The HTTP client component: properties, connection set-up and reuse, states, the posted
// messages, abort, the synchronous wait and the completion codes.
#include "net/http/HttpClient.h"

#include <winsock2.h>

#include <new>
#include <utility>

#include "net/http/HttpClientHead.h"
#include "net/InetIdn.h"
#include "net/wire/InetSspiNtlm.h"
#include "net/InetSocketErrors.h"
#include "net/InetUrl.h"

using framework::TComponent;
using framework::TMessage;

namespace {

std::wstring AnsiToWide(const std::string& S) {
    if (S.empty()) return {};
    const int n = MultiByteToWideChar(CP_ACP, 0, S.data(), int(S.size()), nullptr, 0);
    std::wstring w(size_t(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, S.data(), int(S.size()), w.data(), n);
    return w;
}

std::string DefaultPort(const std::string& Proto) { return InetAsciiLower(Proto) == "https" ? "443" : "80"; }

std::string AsciiHost(const std::string& Host) {
    const std::string h = InetTrimBlanks(Host);
    if (h.empty()) return h;
    for (unsigned char c : h)
        if (c >= 0x80) return InetHostToAscii(AnsiToWide(h));
    return h;
}

}  // namespace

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
    lastAddressIndex_ = -1;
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
    relocationPending_ = false;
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
            const THttpRequest kind = current ? requestKind_ : THttpRequest(HIWORD(Msg.LParam));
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
        lastAddress_.clear();
        lastAddressIndex_ = -1;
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
    locationChangeCurCount_ = 0;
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
    requestKind_ = httpCLOSE;
    if (socket_->State() != wsClosed) {
        socket_->CloseLater();
        return;
    }
    relocationPending_ = false;
    ResetResponse();
    resp_.StatusCode = 200;
    resp_.ReasonPhrase = "OK";
    PostSetReady();
}

void THttpClient::TakeRequestSettings(THttpRequest Kind) {
    requestKind_ = Kind;
    ResetResponse();
    curUser_ = Username;
    curPassword_ = Password;
    curConnection_ = Connection;
    curProxyConnection_ = ProxyConnection;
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
    if (!user.empty()) curUser_ = user;
    if (!pass.empty()) curPassword_ = pass;
    requestHost_ = host;
    requestPort_ = port.empty() ? DefaultPort(proto) : port;
    docNameSource_ = path;
    protocol_ = proto.empty() ? "http" : proto;
    credOrigin_ = InetAsciiLower(protocol_ + "://" + requestHost_ + ":" + requestPort_);
    credUser_ = curUser_;
    credPassword_ = curPassword_;
    serverCredsApply_ = true;
    curCredOrigin_ = credOrigin_;
    if (ProxyUsed()) {
        const std::string ascii = AsciiHost(host);
        if (protocol_ == "https")
            requestPath_ = path;
        else
            requestPath_ = (proto.empty() ? std::string("http") : proto) + "://" + ascii + (port.empty() ? "" : ":" + port) +
                           path;
        std::string pp, pu, pw, ph, pport, ppath;
        SplitUrl(Proxy, pp, pu, ppath, pport, ph, pw);
        connectHost_ = ph.empty() ? Proxy : ph;
        connectPort_ = pport.empty() ? ProxyPort : pport;
    } else {
        requestPath_ = path;
        connectHost_ = host;
        connectPort_ = requestPort_;
    }
    if (!(Options() & HttpOpt(httpoAllowAnchor))) {
        const size_t hash = requestPath_.find('#');
        if (hash != std::string::npos) requestPath_.erase(hash);
    }
    if (requestPath_.empty()) requestPath_ = "/";
    if (requestKind_ == httpOPTIONS && requestPath_ == "/*") requestPath_ = "*";
    DocNameFromPath();
}

void THttpClient::PrepareAuthForRequest() {
    // A retry or relocation goes back to here, not to where an earlier request stopped.
    rewindReceiveSize_ = ReceiveStream ? ReceiveStream->Size() : 0;
    ResetAuthStates(serverAuth_);
    ResetAuthStates(proxyAuth_);
    proxyUsesSspi_ = false;
    proxySspiNegotiate_.clear();
    bodyResent_ = false;
    PresetAuthentication();
}

void THttpClient::ReuseOrConnect() {
    // connected_ is false for a connection an abort left closing: it is never reused.
    if (socket_->State() == wsConnected) {
        if (connected_ && CanReuseConnection()) {
            if (!Fired([&] { StateChange(hcsStarting); })) return;
            // The time-out clock of the socket runs from the new request on.
            if (socket_->ActivityCounter()) socket_->ActivityCounter()->Sent(InetTickCount());
            HandleSocketConnected(0);
            return;
        }
        if (!DropConnection()) return;
        connected_ = false;
        openTunnel_.clear();
    }
    tunnelAnswered_ = false;
    if (!Fired([&] { StateChange(hcsStarting); })) return;
    StartConnection();
}

void THttpClient::StartConnection() {
    startConnectionDue_ = false;
    if (socket_->State() != wsConnected && !ReadyToConnect()) {
        startConnectionDue_ = true;
        return;
    }
    resp_.StatusCode = 0;
    relocationPending_ = false;
    resp_.ReasonPhrase.clear();
    socket_->OnSessionClosed = [this](TComponent*, uint16_t E) { HandleSocketClosed(E); };
    try {
        if (socket_->State() == wsConnected) {
            HandleSocketConnected(0);
            return;
        }
        if (!Fired([&] { StateChange(hcsResolving); })) return;
        socket_->SetLocalAddr(LocalAddr);
        socket_->SetLocalAddr6(LocalAddr6);
        socket_->SocketErrs = SocketErrs;
        socket_->SetSocketFamily(socketFamily_);
        if (!SocksServer.empty() && SocksLevel != "4") {
            HandleSocketDnsDone(0);
        } else {
            socket_->DnsLookupTcp(connectHost_);
        }
    } catch (const ESocketException& e) {
        // A request that cannot even start ends with a code, never as a success.
        resp_.StatusCode = 404;
        resp_.ReasonPhrase = e.Message();
        resp_.RequestError = uint16_t(e.SocketCode ? e.SocketCode : (socket_->LastError() ? socket_->LastError() : WSAEINVAL));
        connected_ = false;
        StateChange(hcsReady);
    } catch (const std::exception& e) {
        resp_.StatusCode = 404;
        resp_.ReasonPhrase = e.what();
        resp_.RequestError = uint16_t(socket_->LastError() ? socket_->LastError() : WSAEINVAL);
        connected_ = false;
        StateChange(hcsReady);
    }
}

void THttpClient::HandleSocketDnsDone(uint16_t Error) {
    if (state_ == hcsAborting || state_ == hcsReady) return;
    const bool socks = !SocksServer.empty() && SocksLevel != "4";
    if (Error == 0 && !socks && socket_->LookupResults().Count() == 0) Error = WSAHOST_NOT_FOUND;
    if (Error) {
        resp_.RequestError = Error;
        resp_.StatusCode = 404;
        resp_.ReasonPhrase = "can't resolve hostname to IP address";
        HandleSocketClosed(Error);
        return;
    }
    std::string addr;
    if (socks) {
        addr = connectHost_;
    } else if (OnSelectDns) {
        addr = socket_->LookupResults()[0];
        // The handler picks from its own copy: the socket's results are the socket's.
        framework::TStringList found = socket_->LookupResults();
        if (!Fire(OnSelectDns, this, found, addr)) return;
    } else if (socket_->LookupResults().Count() == 1) {
        addr = socket_->LookupResults()[0];
        lastAddressIndex_ = 0;
    } else {
        const int n = socket_->LookupResults().Count();
        int found = -1;
        for (int i = 0; i < n; ++i)
            if (!lastAddress_.empty() && socket_->LookupResults()[i] == lastAddress_) found = i;
        lastAddressIndex_ = found >= 0 ? found : (lastAddressIndex_ + 1 >= n || lastAddressIndex_ < 0 ? 0 : lastAddressIndex_ + 1);
        addr = socket_->LookupResults()[lastAddressIndex_];
    }
    if (!Fired([&] { StateChange(hcsResolved); })) return;
    socket_->SetAddr(addr);
    PrepareSocket();
    openHost_ = connectHost_;
    openPort_ = connectPort_;
    openProtocol_ = protocol_;
    openServerUser_.clear();
    openProxyUser_.clear();
    openTunnel_.clear();
    tunnelTlsPending_ = false;
    if (protocol_ != "http" && protocol_ != "https") {
        // The socket knows nothing to report here: the code must still say "failed".
        resp_.RequestError = uint16_t(socket_->LastError() ? socket_->LastError() : WSAEPROTONOSUPPORT);
        resp_.StatusCode = 501;
        resp_.ReasonPhrase = "Protocol \"" + protocol_ + "\" not implemented";
        socket_->Close();
        HandleSocketClosed(0);
        return;
    }
    socket_->SslEnable = protocol_ == "https" && !ProxyUsed() && TlsCapable();
    if (socket_->SslEnable) {
        socket_->TlsServerName = requestHost_;
        socket_->OnSslHandshakeDone = [this](TCustomSslNetSocket*, uint16_t E, TX509Base* Cert, bool& Disconnect) {
            HandleSslHandshakeDone(E, Cert, Disconnect);
        };
    }
    if (protocol_ == "https" && !ProxyUsed() && !TlsCapable()) {
        // This client has no TLS: plain bytes must not go to a TLS server.
        resp_.RequestError = WSAEPROTONOSUPPORT;
        resp_.StatusCode = 501;
        resp_.ReasonPhrase = "Protocol \"https\" not implemented";
        socket_->Close();
        HandleSocketClosed(0);
        return;
    }
    try {
        socket_->Connect();
    } catch (const ESocketException& e) {
        resp_.RequestError = uint16_t(socket_->LastError() ? socket_->LastError() : (e.SocketCode ? e.SocketCode : WSAEINVAL));
        resp_.StatusCode = 404;
        resp_.ReasonPhrase = "can't connect: " + SocketErrorText(resp_.RequestError) + " (Error #" + std::to_string(resp_.RequestError) + ")";
        socket_->Close();
        HandleSocketClosed(0);
    }
}

void THttpClient::PrepareSocket() {
    socket_->SetLocalAddr(LocalAddr);
    socket_->SetLocalAddr6(LocalAddr6);
    socket_->SetPort(connectPort_);
    socket_->SetProto("tcp");
    socket_->SetSocksServer(SocksServer);
    socket_->SetSocksPort(SocksPort.empty() ? std::string("1080") : SocksPort);
    socket_->SetSocksLevel(SocksLevel.empty() ? std::string("5") : SocksLevel);
    socket_->SocksUsercode = SocksUsercode;
    socket_->SocksPassword = SocksPassword;
    socket_->SocksAuthentication = SocksAuthentication;
    socket_->SocketErrs = SocketErrs;
    if (options_ & HttpOpt(httpoBandwidthControl)) {
        socket_->SetBandwidthLimit(BandwidthLimit);
        socket_->SetBandwidthSampling(BandwidthSampling);
    } else {
        socket_->SetBandwidthLimit(0);
    }
}

void THttpClient::HandleSocketConnected(uint16_t Error) {
    const std::string peer = socket_->Addr();
    if (Error) {
        // A connection no request waits for any more (it ended or was aborted while the
        // socket went on): its failure is not the request's.
        if (state_ == hcsReady || state_ == hcsAborting) return;
        resp_.RequestError = Error;
        resp_.StatusCode = 404;
        resp_.ReasonPhrase = NetSocketErrorText(Error) + " (Error #" + std::to_string(Error) + ") to " + peer + ":" + connectPort_;
        lastAddress_.clear();
    } else {
        relocationPending_ = false;
        connected_ = true;
        lastAddress_ = peer;
        if (!Fired([&] { StateChange(hcsConnected); })) return;
    }
    // A failure is reported as well; the socket's close that follows ends its request.
    if (!TriggerSessionConnected() || Error || state_ != hcsConnected) return;
    receiveTarget_ = TReceiveTarget::Header;
    // Over TLS the request waits for the handshake (HandleSslHandshakeDone).
    if (socket_->SslEnable && socket_->TlsState() != tlsEstablished) return;
    try {
        // Until the proxy opened the tunnel (a 407 leaves it shut), every request is a CONNECT.
        if (ProxyUsed() && protocol_ == "https" && openTunnel_.empty()) {
            if (!Fired([&] { StateChange(hcsAwaitTunnel); })) return;
            sendBuffer_.Clear();
            if (requestVer_ == "1.0" || responseVersion_ == "1.0" || responseVersion_.empty())
                curProxyConnection_ = "Keep-Alive";
            SendRequestHeader("CONNECT", requestVer_);
            return;
        }
        if (!Fired([&] { StateChange(hcsAwaitHeader); })) return;
        SendRequest();
    } catch (const std::exception&) {
        CloseConnection();
    }
}

void THttpClient::SendRequest() {
    if (!Fired([&] { SendRequestHeader(MethodText(), requestVer_); })) return;
    if ((requestKind_ == httpPOST || requestKind_ == httpPUT || requestKind_ == httpPATCH) && serverAuth_.Ntlm != ntlmAuthNegotiate &&
        proxyAuth_.Ntlm != ntlmAuthNegotiate)
        StartUpload();
}

bool THttpClient::CanReuseConnection() const {
    if (connectHost_ != openHost_ || connectPort_ != openPort_ || protocol_ != openProtocol_) return false;
    // A connection authenticated for one user (NTLM, or a tunnel opened with credentials)
    // carries that user's requests only.
    if (!openServerUser_.empty() && openServerUser_ != ServerCredKey()) return false;
    if (!openProxyUser_.empty() && openProxyUser_ != ProxyCredKey()) return false;
    // A tunnel leads to one target only.
    if (ProxyUsed() && protocol_ == "https" && !openTunnel_.empty() && openTunnel_ != requestHost_ + ":" + requestPort_)
        return false;
    return true;
}

void THttpClient::StartTunnelTls() {
    openTunnel_ = requestHost_ + ":" + requestPort_;
    socket_->TlsServerName = requestHost_;
    socket_->OnSslHandshakeDone = [this](TCustomSslNetSocket*, uint16_t E, TX509Base* Cert, bool& Disconnect) {
        HandleSslHandshakeDone(E, Cert, Disconnect);
    };
    socket_->SslEnable = true;
    tunnelTlsPending_ = true;
    // Nothing is parsed until the handshake is done; then the request goes out.
    receiveTarget_ = TReceiveTarget::None;
    if (!Fired([&] { StateChange(hcsAwaitHeader); })) return;
    try {
        socket_->BeginClientHandshake();
    } catch (const std::exception& e) {
        tunnelTlsPending_ = false;
        if (resp_.RequestError == 0) {
            resp_.StatusCode = 404;
            FailRequest(httpErrSslHandshake, std::string("SSL handshake failed - ") + e.what());
        }
    }
}

void THttpClient::CloseConnection() {
    socket_->Close();
    connected_ = false;
}

// ---- The end of a request ------------------------------------------------------------------

void THttpClient::StateChange(THttpClientState NewState) {
    if (NewState == state_) return;
    state_ = NewState;
    if (!TriggerStateChange()) return;
    if (NewState == hcsReady) {
        receiveTarget_ = TReceiveTarget::None;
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
    if (uploading_ && (resp_.StatusCode == 401 || resp_.StatusCode == 407)) {
        readyDue_ = true;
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
    PostToId(idRequestDone_, WPARAM(requestId_), MAKELPARAM(resp_.RequestError, requestKind_));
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

bool THttpClient::StopUpload() {
    if (!uploading_) return true;
    uploading_ = false;
    readyDue_ = false;
    // All of it handed to the socket already (only the empty read that ends it is missing):
    // the connection is sound.
    if (!UploadStream || UploadStream->Position() >= UploadStream->Size()) return TriggerSendEnd();
    connected_ = false;
    return DropConnection();
}

bool THttpClient::DropConnection() {
    const TFireWatch watch(*this);
    socket_->OnSessionClosed = nullptr;
    const bool held = SocketStep([&] { socket_->Abort(); });
    // Still here, whatever the handlers did: later closes are reported again.
    if (watch.Alive()) socket_->OnSessionClosed = [this](TComponent*, uint16_t E) { HandleSocketClosed(E); };
    return held;
}

void THttpClient::HandleSocketClosed(uint16_t Error) {
    rcvCount_ = 0;
    // The close that follows a failed handshake must not hide why it failed, nor one that
    // follows an abort or the request's end the outcome it had.
    if (Error && resp_.RequestError != httpErrSslHandshake && state_ != hcsReady && state_ != hcsAborting)
        resp_.RequestError = Error;
    connected_ = false;
    tunnelAnswered_ = false;
    openTunnel_.clear();
    tunnelTlsPending_ = false;
    if (receivingHeader_) {
        if (!TriggerHeaderEnd()) return;
        // A close in the middle of the header: the request must still end, and a head
        // without its end names no relocation to follow.
        relocationPending_ = false;
    } else if (inBody_) {
        inBody_ = false;
        receiveTarget_ = TReceiveTarget::None;
        if (resp_.ContentLength >= 0 && resp_.ReceivedCount < resp_.ContentLength && !resp_.RequestError) {
            // The body was cut short: a partial document is not a success.
            resp_.RequestError = httpErrBadResponse;
            resp_.ReasonPhrase = "HTTP body incomplete (connection closed prematurely)";
        } else if (resp_.Chunked && !chunks_.Done() && !resp_.RequestError) {
            resp_.RequestError = httpErrBadResponse;
            resp_.ReasonPhrase = "HTTP body incomplete (connection closed prematurely)";
        }
        if (!Fired([&] { StateChange(hcsBodyDone); }) || !TriggerDocEnd()) return;
        // A relocation whose body ended with the connection.
        if (relocationPending_ && !resp_.RequestError && state_ == hcsBodyDone) {
            RestartAfterRelocation(Error);
            return;
        }
    } else if (relocationPending_) {
        RestartAfterRelocation(Error);
        return;
    }
    if (!TriggerSessionClosed()) return;
    if (state_ != hcsReady) {
        if (resp_.RequestError == 0 && resp_.StatusCode == 0) {
            resp_.RequestError = httpErrNoStatus;
            resp_.ReasonPhrase = "HTTP no status code (connection closed prematurely)";
        } else if (resp_.RequestError == 0 && (state_ == hcsAwaitHeader || state_ == hcsAwaitTunnel)) {
            resp_.RequestError = httpErrNoStatus;
            resp_.ReasonPhrase = "HTTP no status code (connection closed prematurely)";
        }
        PostSetReady();
    }
}

void THttpClient::FailRequest(uint16_t Code, const std::string& Reason) {
    if (failed_) return;
    failed_ = true;
    resp_.RequestError = Code;
    resp_.ReasonPhrase = Reason;
    relocationPending_ = false;
    receivingHeader_ = false;
    inBody_ = false;
    receiveTarget_ = TReceiveTarget::None;
    rcvCount_ = 0;
    connected_ = false;
    if (!DropConnection()) return;
    PostSetReady();
}

void THttpClient::Abort() {
    relocationPending_ = false;
    // A retry or relocation already posted must not start after the abort.
    startConnectionDue_ = false;
    rcvCount_ = 0;
    // An aborted connection is never reused, not even while it is still closing.
    connected_ = false;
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
        receivingHeader_ = false;
        inBody_ = false;
        receiveTarget_ = TReceiveTarget::None;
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
    if (!TriggerRequestDone(requestKind_, resp_.RequestError)) return;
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
        relocationPending_ = false;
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
    receivingHeader_ = true;
    return Fire(OnHeaderBegin, this);
}
bool THttpClient::TriggerHeaderEnd() {
    receivingHeader_ = false;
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

std::string THttpClient::MethodText() const {
    switch (requestKind_) {
        case httpPOST: return "POST";
        case httpPUT: return "PUT";
        case httpHEAD: return "HEAD";
        case httpDELETE: return "DELETE";
        case httpPATCH: return "PATCH";
        case httpOPTIONS: return "OPTIONS";
        case httpTRACE: return "TRACE";
        default: return "GET";
    }
}

// ---- Request composition and upload -------------------------------------------------------

void THttpClient::SendHeaderLine(const std::string& Line) {
    std::string s = Line;
    if (!TriggerCommand(s)) return;
    if (!s.empty()) sendBuffer_.WriteBuffer(s.data(), int64_t(s.size()));
    sendBuffer_.WriteBuffer("\r\n", 2);
}

void THttpClient::SendRequestHeader(const std::string& Method, const std::string& Version) {
    sendBuffer_.Clear();
    // An abort inside one of the events below leaves nothing to send.
    const TFireWatch watch(*this);
    if (!TriggerRequestHeaderBegin()) return;
    const bool connect = Method == "CONNECT";
    THttpRequestHead head;
    head.Method = Method;
    head.Version = Version;
    head.Target = requestPath_;
    head.Host = AsciiHost(requestHost_);
    head.Port = requestPort_;
    head.Body = requestKind_ == httpPOST || requestKind_ == httpPUT || requestKind_ == httpPATCH;
    // The negotiate step of NTLM goes without the body.
    if (head.Body && UploadStream && serverAuth_.Ntlm != ntlmAuthNegotiate && proxyAuth_.Ntlm != ntlmAuthNegotiate)
        head.BodyLength = UploadStream->Size() - UploadStream->Position();
    head.Sender = Sender;
    head.Accept = Accept;
    head.Reference = Reference;
    head.Connection = curConnection_;
    head.AcceptLanguage = AcceptLanguage;
    head.AcceptEncoding = contentCoding_->GetAcceptEncoding();
    head.ContentType = ContentTypePost;
    head.Agent = Agent;
    head.NoCache = NoCache;
    head.ProxyConnection = curProxyConnection_;
    if (ModifiedSince != 0) head.IfModifiedSince = InetRfc822DateText(ModifiedSince, false) + " GMT";
    head.IfMatch = ReqIfMatch;
    head.IfNoneMatch = ReqIfNoneMatch;
    head.TokenAuth = ServerAuth;
    head.Token = AuthBearerToken;
    head.Cookie = Cookie;
    head.RangeBegin = ContentRangeBegin;
    head.RangeEnd = ContentRangeEnd;
    head.IfRange = ContentIfRange;
    for (int i = 0; i < extraHeaders_.Count(); ++i) head.ExtraHeaders.push_back(extraHeaders_[i]);
    head.AtOrigin = serverCredsApply_;
    // A CONNECT on a new connection starts the connection's NTLM exchange again.
    if (connect && !tunnelAnswered_ && proxyAuth_.Ntlm == ntlmAuthDone)
        AuthStateChange(proxyAuth_.Ntlm, ntlmAuthNegotiate);
    AddAuthLines(head.AuthLines, Method, head.Host);
    // A range is for one request only.
    if (!connect) {
        ContentRangeBegin.clear();
        ContentRangeEnd.clear();
    }
    resp_.AcceptRanges.clear();
    std::vector<std::string> built;
    // A value changed by a handler since the start (a relocation's OnLocationChange) is
    // refused as the start refused the properties.
    if (!HttpRequestHeadLines(head, built)) {
        FailRequest(httpErrUnsafeText, "HTTP request field holds CR, LF or NUL");
        return;
    }
    framework::TStringList lines;
    for (const std::string& l : built) lines.Add(l);
    if (!TriggerBeforeHeaderSend(Method, lines)) return;
    for (int i = 0; i < lines.Count() && watch.Holds(); ++i) SendHeaderLine(lines[i]);
    if (!watch.Holds() || !TriggerRequestHeaderEnd()) return;
    SendHeaderLine("");
    if (!watch.Holds()) return;
    const std::string& bytes = sendBuffer_.Bytes();
    if (!Fired([&] { socket_->Send(bytes.data(), int(bytes.size())); })) return;
    sendBuffer_.Clear();
}

void THttpClient::StartUpload() {
    if (!TriggerSendBegin()) return;
    uploading_ = true;
    readyDue_ = false;
    HandleSocketDataSent(0);
}

void THttpClient::HandleSocketDataSent(uint16_t) {
    if (!uploading_) return;
    if (uploadBuf_.empty()) uploadBuf_.resize(8192);
    const int64_t n = UploadStream ? UploadStream->Read(uploadBuf_.data(), int64_t(uploadBuf_.size())) : 0;
    if (n > 0) {
        resp_.SentCount += n;
        if (!TriggerSendData(uploadBuf_.data(), int(n))) return;
        socket_->Send(uploadBuf_.data(), int(n));
        return;
    }
    uploading_ = false;
    if (!TriggerSendEnd()) return;
    if (readyDue_) {
        readyDue_ = false;
        PostSetReady();
    }
}

bool THttpClient::TriggerSslHandshakeDone(uint16_t, TX509Base*, bool&) { return true; }

void THttpClient::HandleSslHandshakeDone(uint16_t Error, TX509Base* PeerCert, bool& Disconnect) {
    const bool throughTunnel = tunnelTlsPending_;
    tunnelTlsPending_ = false;
    if (!TriggerSslHandshakeDone(Error, PeerCert, Disconnect)) return;
    if (Error || socket_->TlsState() != tlsEstablished) {
        resp_.StatusCode = 404;
        if (resp_.ReasonPhrase.empty()) resp_.ReasonPhrase = "SSL handshake failed - " + socket_->HandshakeMessage();
        resp_.RequestError = httpErrSslHandshake;
        connected_ = false;
        Disconnect = true;
        return;
    }
    if (state_ != hcsConnected && !(throughTunnel && state_ == hcsAwaitHeader)) return;
    try {
        receiveTarget_ = TReceiveTarget::Header;
        StateChange(hcsAwaitHeader);
        SendRequest();
    } catch (const std::exception&) {
        CloseConnection();
    }
}

// ---- The HTTPS variant -----------------------------------------------------------------------

TSslHttpClient::~TSslHttpClient() {
    // Its message id goes with the client: nothing may be posted to it afterwards.
    InetCancelWindowsRootWait(this);
}

bool TSslHttpClient::ReadyToConnect() {
    const TSslContext* ctx = SslContext();
    if (protocol_ != "https" || !ctx || !ctx->SslUseWindowsRootStore || ctx->IsCtxInitialized()) return true;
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
