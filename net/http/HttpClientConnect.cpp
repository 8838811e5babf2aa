// The HTTP client's connection: the kept one reused when it leads to the same place, else
// a look-up and a new one (through SOCKS or a proxy as set), TLS directly or through the
// proxy's CONNECT tunnel, and what its close means for the request.
#include "net/http/HttpClient.h"

#include <winsock2.h>

#include "net/InetSocketErrors.h"

using framework::TComponent;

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
