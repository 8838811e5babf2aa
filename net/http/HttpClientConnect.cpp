// The HTTP client's connection: the kept one reused when it leads to the same place, else
// a look-up and a new one (through SOCKS or a proxy as set), TLS directly or through the
// proxy's CONNECT tunnel, and what its close means for the request.
#include "net/http/HttpClient.h"

#include <winsock2.h>

#include "net/InetSocketErrors.h"

using framework::TComponent;

void THttpClient::ReuseOrConnect() {
    // conn_.Connected is false for a connection an abort left closing: it is never reused.
    if (socket_->State() == wsConnected) {
        if (conn_.Connected && CanReuseConnection()) {
            if (!Fired([&] { StateChange(hcsStarting); })) return;
            // The time-out clock of the socket runs from the new request on.
            if (socket_->ActivityCounter()) socket_->ActivityCounter()->Sent(InetTickCount());
            HandleSocketConnected(0);
            return;
        }
        if (!DropConnection()) return;
        conn_.Connected = false;
        conn_.Tunnel.clear();
    }
    conn_.TunnelAnswered = false;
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
    req_.RelocationPending = false;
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
            socket_->DnsLookupTcp(req_.ConnectHost);
        }
    } catch (const ESocketException& e) {
        // A request that cannot even start ends with a code, never as a success.
        resp_.StatusCode = 404;
        resp_.ReasonPhrase = e.Message();
        resp_.RequestError = uint16_t(e.SocketCode ? e.SocketCode : (socket_->LastError() ? socket_->LastError() : WSAEINVAL));
        conn_.Connected = false;
        StateChange(hcsReady);
    } catch (const std::exception& e) {
        resp_.StatusCode = 404;
        resp_.ReasonPhrase = e.what();
        resp_.RequestError = uint16_t(socket_->LastError() ? socket_->LastError() : WSAEINVAL);
        conn_.Connected = false;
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
        addr = req_.ConnectHost;
    } else if (OnSelectDns) {
        addr = socket_->LookupResults()[0];
        // The handler picks from its own copy: the socket's results are the socket's.
        framework::TStringList found = socket_->LookupResults();
        if (!Fire(OnSelectDns, this, found, addr)) return;
    } else if (socket_->LookupResults().Count() == 1) {
        addr = socket_->LookupResults()[0];
        conn_.LastAddressIndex = 0;
    } else {
        const int n = socket_->LookupResults().Count();
        int found = -1;
        for (int i = 0; i < n; ++i)
            if (!conn_.LastAddress.empty() && socket_->LookupResults()[i] == conn_.LastAddress) found = i;
        conn_.LastAddressIndex = found >= 0 ? found : (conn_.LastAddressIndex + 1 >= n || conn_.LastAddressIndex < 0 ? 0 : conn_.LastAddressIndex + 1);
        addr = socket_->LookupResults()[conn_.LastAddressIndex];
    }
    if (!Fired([&] { StateChange(hcsResolved); })) return;
    socket_->SetAddr(addr);
    PrepareSocket();
    conn_.Host = req_.ConnectHost;
    conn_.Port = req_.ConnectPort;
    conn_.Protocol = req_.Protocol;
    conn_.ServerUser.clear();
    conn_.ProxyUser.clear();
    conn_.Tunnel.clear();
    conn_.TunnelTlsPending = false;
    if (req_.Protocol != "http" && req_.Protocol != "https") {
        // The socket knows nothing to report here: the code must still say "failed".
        resp_.RequestError = uint16_t(socket_->LastError() ? socket_->LastError() : WSAEPROTONOSUPPORT);
        resp_.StatusCode = 501;
        resp_.ReasonPhrase = "Protocol \"" + req_.Protocol + "\" not implemented";
        socket_->Close();
        HandleSocketClosed(0);
        return;
    }
    socket_->SslEnable = req_.Protocol == "https" && !ProxyUsed() && TlsCapable();
    if (socket_->SslEnable) {
        socket_->TlsServerName = req_.Host;
        socket_->OnSslHandshakeDone = [this](TCustomSslNetSocket*, uint16_t E, TX509Base* Cert, bool& Disconnect) {
            HandleSslHandshakeDone(E, Cert, Disconnect);
        };
    }
    if (req_.Protocol == "https" && !ProxyUsed() && !TlsCapable()) {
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
    socket_->SetPort(req_.ConnectPort);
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
        resp_.ReasonPhrase = NetSocketErrorText(Error) + " (Error #" + std::to_string(Error) + ") to " + peer + ":" + req_.ConnectPort;
        conn_.LastAddress.clear();
    } else {
        req_.RelocationPending = false;
        conn_.Connected = true;
        conn_.LastAddress = peer;
        if (!Fired([&] { StateChange(hcsConnected); })) return;
    }
    // A failure is reported as well; the socket's close that follows ends its request.
    if (!TriggerSessionConnected() || Error || state_ != hcsConnected) return;
    rcv_.Target = TReceiveTarget::Header;
    // Over TLS the request waits for the handshake (HandleSslHandshakeDone).
    if (socket_->SslEnable && socket_->TlsState() != tlsEstablished) return;
    try {
        // Until the proxy opened the tunnel (a 407 leaves it shut), every request is a CONNECT.
        if (ProxyUsed() && req_.Protocol == "https" && conn_.Tunnel.empty()) {
            if (!Fired([&] { StateChange(hcsAwaitTunnel); })) return;
            send_.Head.Clear();
            if (requestVer_ == "1.0" || conn_.ResponseVersion == "1.0" || conn_.ResponseVersion.empty())
                req_.ProxyConnection = "Keep-Alive";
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
    if (req_.ConnectHost != conn_.Host || req_.ConnectPort != conn_.Port || req_.Protocol != conn_.Protocol) return false;
    // A connection authenticated for one user (NTLM, or a tunnel opened with credentials)
    // carries that user's requests only.
    if (!conn_.ServerUser.empty() && conn_.ServerUser != ServerCredKey()) return false;
    if (!conn_.ProxyUser.empty() && conn_.ProxyUser != ProxyCredKey()) return false;
    // A tunnel leads to one target only.
    if (ProxyUsed() && req_.Protocol == "https" && !conn_.Tunnel.empty() && conn_.Tunnel != req_.Host + ":" + req_.Port)
        return false;
    return true;
}

void THttpClient::StartTunnelTls() {
    conn_.Tunnel = req_.Host + ":" + req_.Port;
    socket_->TlsServerName = req_.Host;
    socket_->OnSslHandshakeDone = [this](TCustomSslNetSocket*, uint16_t E, TX509Base* Cert, bool& Disconnect) {
        HandleSslHandshakeDone(E, Cert, Disconnect);
    };
    socket_->SslEnable = true;
    conn_.TunnelTlsPending = true;
    // Nothing is parsed until the handshake is done; then the request goes out.
    rcv_.Target = TReceiveTarget::None;
    if (!Fired([&] { StateChange(hcsAwaitHeader); })) return;
    try {
        socket_->BeginClientHandshake();
    } catch (const std::exception& e) {
        conn_.TunnelTlsPending = false;
        if (resp_.RequestError == 0) {
            resp_.StatusCode = 404;
            FailRequest(httpErrSslHandshake, std::string("SSL handshake failed - ") + e.what());
        }
    }
}

void THttpClient::CloseConnection() {
    socket_->Close();
    conn_.Connected = false;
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
    rcv_.Count = 0;
    // The close that follows a failed handshake must not hide why it failed, nor one that
    // follows an abort or the request's end the outcome it had.
    if (Error && resp_.RequestError != httpErrSslHandshake && state_ != hcsReady && state_ != hcsAborting)
        resp_.RequestError = Error;
    conn_.Connected = false;
    conn_.TunnelAnswered = false;
    conn_.Tunnel.clear();
    conn_.TunnelTlsPending = false;
    if (rcv_.ReceivingHeader) {
        if (!TriggerHeaderEnd()) return;
        // A close in the middle of the header: the request must still end, and a head
        // without its end names no relocation to follow.
        req_.RelocationPending = false;
    } else if (rcv_.InBody) {
        rcv_.InBody = false;
        rcv_.Target = TReceiveTarget::None;
        if (resp_.ContentLength >= 0 && resp_.ReceivedCount < resp_.ContentLength && !resp_.RequestError) {
            // The body was cut short: a partial document is not a success.
            resp_.RequestError = httpErrBadResponse;
            resp_.ReasonPhrase = "HTTP body incomplete (connection closed prematurely)";
        } else if (resp_.Chunked && !rcv_.Chunks.Done() && !resp_.RequestError) {
            resp_.RequestError = httpErrBadResponse;
            resp_.ReasonPhrase = "HTTP body incomplete (connection closed prematurely)";
        }
        if (!Fired([&] { StateChange(hcsBodyDone); }) || !TriggerDocEnd()) return;
        // A relocation whose body ended with the connection.
        if (req_.RelocationPending && !resp_.RequestError && state_ == hcsBodyDone) {
            RestartAfterRelocation(Error);
            return;
        }
    } else if (req_.RelocationPending) {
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
    const bool throughTunnel = conn_.TunnelTlsPending;
    conn_.TunnelTlsPending = false;
    if (!TriggerSslHandshakeDone(Error, PeerCert, Disconnect)) return;
    if (Error || socket_->TlsState() != tlsEstablished) {
        resp_.StatusCode = 404;
        if (resp_.ReasonPhrase.empty()) resp_.ReasonPhrase = "SSL handshake failed - " + socket_->HandshakeMessage();
        resp_.RequestError = httpErrSslHandshake;
        conn_.Connected = false;
        Disconnect = true;
        return;
    }
    if (state_ != hcsConnected && !(throughTunnel && state_ == hcsAwaitHeader)) return;
    try {
        rcv_.Target = TReceiveTarget::Header;
        StateChange(hcsAwaitHeader);
        SendRequest();
    } catch (const std::exception&) {
        CloseConnection();
    }
}
