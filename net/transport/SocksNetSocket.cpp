/*
 * SOCKS 4, 4A and 5 client layered over the HTTP-tunnel socket. Connect checks the settings, then
 * sets up proxy steps that move the negotiation state to greeting. TransportConnected, called once
 * the proxy's TCP connection is up, sends the greeting or request. TriggerDataAvailable gathers
 * the server's replies in reply_ and lets HandleReply advance the state: greeting, then optionally
 * authentication, then request. A grant keeps any bytes that followed the reply in after_, and
 * Receive hands those out first. Any failure goes through SocksError, which reports it, fails the
 * connect and closes the socket.
 */
#include "net/transport/SocksNetSocket.h"

#include <cstring>

#include "net/InetAddress.h"
#include "net/InetSocketErrors.h"
#include "net/InetUrl.h"
#include "net/InetUtils.h"
#include "net/InetWinsock.h"

namespace {

std::string UpperAscii(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return s;
}

// Protocol names or numbers other than these two are refused for SOCKS.
bool IsTcp(const std::string& Proto) { return Proto == "tcp" || Proto == "6"; }

}  // namespace

// ---- Properties -----------------------------------------------------------------------------

void TCustomSocksNetSocket::SetSocksServer(const std::string& Value) {
    if (State() != wsClosed) return RaiseSocketErrorMsg("Can't change socks server if not closed");
    socksServer_ = InetTrimBlanks(Value);
    // SOCKS and an HTTP tunnel exclude each other: the new server text is cleared before the
    // exception, so the refused value is never kept.
    if (!socksServer_.empty() && !HttpTunnelServer().empty()) {
        socksServer_.clear();
        throw ESocketException("Can't use Socks when HTTP proxy is used as well");
    }
}

void TCustomSocksNetSocket::SetSocksLevel(const std::string& Value) {
    if (State() != wsClosed) return RaiseSocketErrorMsg("Can't change socks level if not closed");
    // Lowercase "4a" is accepted and stored as "4A", which is the form every later comparison
    // uses.
    if (Value != "4" && Value != "5" && Value != "4A" && Value != "4a")
        return RaiseSocketErrorMsg("Invalid socks level. Must be 4, 4A or 5.");
    socksLevel_ = UpperAscii(Value);
}

void TCustomSocksNetSocket::SetSocksPort(const std::string& Value) {
    if (State() != wsClosed) return RaiseSocketErrorMsg("Can't change socks port if not closed");
    socksPort_ = InetTrimBlanks(Value);
}

void TCustomSocksNetSocket::SetProxyURL(const std::string& Value) {
    // The same URL again changes nothing, so the proxy fields are not reset.
    if (Value == proxyUrl_) return;
    // An empty URL clears both the SOCKS and the HTTP-tunnel settings together with their
    // credentials.
    if (Value.empty()) {
        SetSocksServer("");
        SetSocksPort("");
        SocksUsercode.clear();
        SocksPassword.clear();
        SocksAuthentication = socksNoAuthentication;
        SetHttpTunnelServer("");
        SetHttpTunnelPort("");
        SetHttpTunnelUsercode("");
        SetHttpTunnelPassword("");
        proxyUrl_.clear();
        return;
    }
    std::string proto, user, pass, host, port, path;
    SplitUrl(Value, proto, user, path, port, host, pass);
    if (proto.empty() || host.empty())
        throw ESocketException("Error with proxy URL: " + Value + " - it must contain proto and host");
    // A path of one character (such as a lone "/") is allowed; anything longer is refused.
    if (path.size() >= 2) throw ESocketException("Error with proxy URL:" + Value + " - path not allowed");
    // Each branch clears the other proxy's server first, because SetSocksServer refuses while an
    // HTTP tunnel server is set. Credentials choose basic or user-code authentication; with none
    // given, no authentication is used.
    if (proto == "http") {
        SetSocksServer("");
        SetHttpTunnelServer(host);
        SetHttpTunnelPort(port);
        SetHttpTunnelUsercode(user);
        SetHttpTunnelPassword(pass);
        SetHttpTunnelAuthType(user.empty() ? htatNone : htatBasic);
    } else if (proto == "socks5") {
        SetHttpTunnelServer("");
        SetSocksServer(host);
        SetSocksPort(port);
        SocksUsercode = user;
        SocksPassword = pass;
        SocksAuthentication = user.empty() ? socksNoAuthentication : socksAuthenticateUsercode;
    } else {
        throw ESocketException("Error with proxy URL \"" + Value + "\" - Unknown proxy protocol");
    }
    // Kept only after the URL was fully applied, so a refused URL is tried again next time.
    proxyUrl_ = Value;
}

// ---- Connecting -----------------------------------------------------------------------------

void TCustomSocksNetSocket::Listen() {
    // Only an outgoing connect can go through the SOCKS server.
    if (!socksServer_.empty()) return RaiseSocketErrorMsg("Listening is not supported thru socks server");
    TCustomHttpTunnelNetSocket::Listen();
}

void TCustomSocksNetSocket::Connect() {
    // With no SOCKS server the connection goes on as a plain or HTTP-tunnel connect.
    if (socksServer_.empty()) return TCustomHttpTunnelNetSocket::Connect();
    if (!IsTcp(Proto())) return RaiseSocketErrorMsg("TCP is the only protocol supported thru socks server");
    // What the server is told comes from the owner's settings; each length byte of the
    // protocol holds at most 255, so a longer value is refused, never cut or wrapped.
    const std::string target = Addr();
    const bool level5 = socksLevel_ == "5";
    TSocketFamily kind;
    const bool literal = IPLiteralKind(target, kind);
    // Only 5 and 4A send the host name itself; a literal address is sent as binary, and plain 4
    // resolves the name locally, so neither is limited here.
    if ((level5 || socksLevel_ == "4A") && !literal && target.size() > 255)
        return RaiseSocketErrorMsg("Connect: host name longer than 255 bytes for the socks server");
    if (level5 && SocksAuthentication == socksAuthenticateUsercode &&
        (SocksUsercode.size() > 255 || SocksPassword.size() > 255))
        return RaiseSocketErrorMsg("Connect: socks user code or password longer than 255 bytes");
    // SOCKS 4 ends the user code with a zero byte rather than a length, so this limit is a policy
    // choice and not a protocol need.
    if (!level5 && SocksUsercode.size() > 255) return RaiseSocketErrorMsg("Connect: socks user code longer than 255 bytes");
    TProxyConnectSteps steps;
    // SOCKS 4 and 4A carry only an IPv4 address, so the proxy steps refuse IPv6 with this text.
    if (!level5) steps.IPv6Refusal = "IPv6 not supported with current socks version";
    steps.Begin = [this, &target] {
        // A new attempt: nothing still running for the old one may act on it.
        NewWork();
        targetAddr_ = target;
        SocksStateChange(socksGreeting);
    };
    // If the connect cannot start, the negotiation state goes back to idle so nothing waits for
    // replies.
    steps.Undo = [this] { SocksStateChange(socksIdle); };
    ConnectThroughProxy(socksServer_, socksPort_, targetPort_, steps);
}

bool TCustomSocksNetSocket::TransportConnected(uint16_t ErrCode) {
    // Outside the greeting state the connection is not a SOCKS one, or the negotiation is already
    // over, so it is handled as before.
    if (socksState_ != socksGreeting) return TCustomHttpTunnelNetSocket::TransportConnected(ErrCode);
    // False from an event means the attempt no longer holds after the handler ran.
    if (!TriggerSocksConnected(ErrCode)) return false;
    // The TCP connect to the proxy failed: the state returns to idle and the error goes to the
    // layers above as the connect's result.
    if (ErrCode != 0) {
        SocksStateChange(socksIdle);
        return TCustomHttpTunnelNetSocket::TransportConnected(ErrCode);
    }
    // Sending may report on the connection (a send that fails).
    return Fired([&] {
        // SOCKS 4 has no greeting, so the connect request is sent straight away.
        if (socksLevel_ != "5") return SocksDoConnect();
        // The greeting offers exactly one method: 0x02 (user code and password) or 0x00 (none).
        // method_ remembers the offer to check against the reply.
        method_ = SocksAuthentication == socksAuthenticateUsercode ? 0x02 : 0x00;
        SendNegotiation(std::string{'\x05', '\x01', char(method_)});
    });
}

// Send errors are swallowed here; the handshake goes on and the failure reaches the owner when the
// connection closes.
void TCustomSocksNetSocket::SendNegotiation(const std::string& Bytes) {
    try {
        Send(Bytes.data(), int(Bytes.size()));
    } catch (...) {
        // A failed send shows as the connection's close.
    }
}

void TCustomSocksNetSocket::SocksDoAuthenticate() {
    SocksStateChange(socksAuthSent);
    if (!TriggerSocksAuthState(socksAuthStart)) return;
    // Username/password sub-negotiation: version 1, then a length byte and the user code, then a
    // length byte and the password. Connect already refused values over 255, so the casts do not
    // wrap.
    std::string m{'\x01'};
    m += char(uint8_t(SocksUsercode.size()));
    m += SocksUsercode;
    m += char(uint8_t(SocksPassword.size()));
    m += SocksPassword;
    SendNegotiation(m);
}

void TCustomSocksNetSocket::SocksDoConnect() {
    SocksStateChange(socksRequestSent);
    std::string m;
    // The port goes high byte first, as both protocol versions require; for example, port 1080
    // gives bytes 0x04 and 0x38.
    const char port[2] = {char(targetPort_ >> 8), char(targetPort_ & 0xFF)};
    if (socksLevel_ == "5") {
        // Version 5, command 1 (connect), reserved 0, then an address type: 1 for IPv4, 4 for
        // IPv6, 3 for a name.
        m = {'\x05', '\x01', '\x00'};
        TSocketFamily kind;
        // A literal address is converted to binary here; the SOCKS server resolves a name.
        if (IPLiteralKind(targetAddr_, kind)) {
            TSockAddrIn6 a{};
            WinsockResolveHost(targetAddr_, a, kind, IPPROTO_TCP);
            if (kind == sfIPv4) {
                m += '\x01';
                m.append(reinterpret_cast<const char*>(&reinterpret_cast<sockaddr_in*>(&a)->sin_addr.s_addr), 4);
            } else {
                m += '\x04';
                m.append(reinterpret_cast<const char*>(a.sin6_addr.s6_addr), 16);
            }
        } else {
            m += '\x03';
            // Length byte for the name; Connect already refused names over 255.
            m += char(uint8_t(targetAddr_.size()));
            m += targetAddr_;
        }
        m.append(port, 2);
    } else {
        // Version 4, command 1 (connect), port, then a four-byte IPv4 address.
        m = {'\x04', '\x01'};
        m.append(port, 2);
        if (socksLevel_ == "4A") {
            m.append("\x00\x00\x00\x01", 4);
        } else {
            uint32_t ip = 0;
            try {
                // Plain SOCKS 4 needs an IPv4 address, so a name is resolved locally; a failure
                // ends the attempt through SocksError instead of raising.
                ip = WinsockResolveIPv4(targetAddr_);
            } catch (const std::exception& e) {
                return SocksError(20017, std::string("ESocketException ") + e.what());
            }
            m.append(reinterpret_cast<const char*>(&ip), 4);
        }
        // The user code ends with a zero byte and may be empty.
        m += SocksUsercode;
        m += '\0';
        if (socksLevel_ == "4A") {
            m += targetAddr_;
            m += '\0';
        }
    }
    SendNegotiation(m);
}

// ---- Replies --------------------------------------------------------------------------------

bool TCustomSocksNetSocket::TriggerDataAvailable(uint16_t ErrCode) {
    // After a grant, data belongs to the session; the base layer announces it, and Receive serves
    // the kept bytes first.
    if (socksState_ == socksIdle) {
        // Bytes kept from the grant go first, announced as the socket's own.
        return TCustomHttpTunnelNetSocket::TriggerDataAvailable(ErrCode);
    }
    if (socksState_ == socksFailed) {
        // What a refusing server still sends is its own, never the target's data.
        char drop[256];
        // The bytes are read only to empty the socket. A read that gives nothing stores -1 as the
        // last error.
        if (TCustomHttpTunnelNetSocket::Receive(drop, sizeof(drop), 0) <= 0) SetLastError(-1);
        return true;
    }
    // A read error during negotiation ends the attempt with that code.
    if (ErrCode != 0) {
        SocksError(ErrCode, "data receive error");
        return true;
    }
    // Never more than the reply buffer's free space, whatever the reply.
    const int n = TCustomHttpTunnelNetSocket::Receive(reply_ + fill_, int(kReplySize - fill_), 0);
    if (n <= 0) {
        SetLastError(-1);
        return true;
    }
    fill_ += size_t(n);
    // Each step may fire events: the loop goes on only while the attempt holds.
    const TFireWatch watch(*this);
    // Replies can arrive joined in one read, so steps repeat. The loop stops when a step needs
    // more bytes or fails, when the negotiation ends, when the state does not change, or when an
    // event handler replaced the attempt.
    while (watch.Holds() && socksState_ != socksIdle && socksState_ != socksFailed && fill_ > 0) {
        const TSocksState before = socksState_;
        if (!HandleReply()) break;
        if (!watch.Holds() || socksState_ == socksIdle || socksState_ == before) break;
    }
    return true;
}

bool TCustomSocksNetSocket::HandleReply() {
    const bool level5 = socksLevel_ == "5";
    switch (socksState_) {
        case socksGreeting: {
            if (!level5) {
                // Only version 5 has a greeting reply, so in this state a version-4 setting is an
                // internal mismatch.
                SocksError(20001, "TNetSocket logic error");
                return false;
            }
            if (fill_ < 2) return false;
            if (reply_[0] != 5) {
                SocksError(20002, "socks version error");
                return false;
            }
            const uint8_t method = reply_[1];
            fill_ = 0;
            // 0x00 is taken even when a password was offered; the owner is told authentication was
            // not needed before the request goes out. Any other choice, including 0xFF for "none
            // acceptable", fails.
            if (method == 0x00) {
                if (method_ == 0x02 && !TriggerSocksAuthState(socksAuthNotRequired)) return false;
                SocksDoConnect();
            } else if (method == 0x02 && method_ == 0x02) {
                // Only when offered: the credentials were checked against their length
                // bytes when the connection started.
                SocksDoAuthenticate();
            } else {
                SocksError(20003, "authentification method not acceptable");
                return false;
            }
            return true;
        }
        case socksAuthSent: {
            if (fill_ < 2) return false;
            // The first byte is the version and must be 1.
            if (reply_[0] != 1) {
                if (TriggerSocksAuthState(socksAuthFailure)) SocksError(20015, "socks authentication failed");
                return false;
            }
            // The server must wait for the next request, so more than the two status bytes is an
            // error.
            if (fill_ > 2) {
                SocksError(20001, "too much data availaible");
                return false;
            }
            fill_ = 0;
            // A non-zero second byte is the server's refusal of the credentials.
            if (reply_[1] != 0) {
                if (TriggerSocksAuthState(socksAuthFailure)) SocksError(20015, "socks authentication failed");
                return false;
            }
            if (!TriggerSocksAuthState(socksAuthSuccess)) return false;
            SocksDoConnect();
            return true;
        }
        case socksRequestSent: {
            if (!level5) {
                // A SOCKS 4 reply is always 8 bytes: version 0, status, port and address. Status
                // 90 grants; 91 to 93 are the protocol's failure codes.
                if (fill_ < 8) return false;
                if (reply_[0] != 0) {
                    SocksError(20002, "socks version error");
                    return false;
                }
                switch (reply_[1]) {
                    // Anything past the first 8 bytes belongs to the target and is kept by
                    // SocksGranted.
                    case 90: SocksGranted(8); return true;
                    case 91: SocksError(20016, "request rejected or failed"); return false;
                    case 92: SocksError(20008, "connection refused"); return false;
                    case 93: SocksError(20015, "authentification failed"); return false;
                    default: SocksError(20012, "unassigned error #" + std::to_string(reply_[1])); return false;
                }
            }
            if (reply_[0] != 5) {
                SocksError(20002, "socks version error");
                return false;
            }
            if (fill_ < 2) return false;
            // The protocol's reply codes 1 to 8, in order; code c maps to error 20003 + c, so 1
            // gives 20004 and 8 gives 20011.
            static const char* const kTexts[] = {
                "general SOCKS server failure", "connection not allowed by ruleset", "network unreachable",
                "host unreachable",             "connection refused",                "time to live expired",
                "command not supported",        "address type not supported"};
            const uint8_t code = reply_[1];
            if (code >= 1 && code <= 8) {
                SocksError(20003 + code, kTexts[code - 1]);
                return false;
            }
            if (code != 0) {
                SocksError(20012, "unassigned error #" + std::to_string(code));
                return false;
            }
            // Byte 3 is the bound address type and byte 4 begins the address; five bytes are
            // enough to know the reply's full length.
            if (fill_ < 5) return false;
            size_t need;
            // Full reply length: 4 header bytes, the address, 2 port bytes. IPv4 gives 4+4+2 = 10,
            // IPv6 gives 4+16+2 = 22, and a name gives 4+1+length+2, so a 9-byte name needs 16.
            switch (reply_[3]) {
                case 1: need = 10; break;
                case 3: need = 7 + size_t(reply_[4]); break;
                case 4: need = 22; break;
                default: SocksError(20011, "address type not supported"); return false;
            }
            if (fill_ < need) return false;
            if (reply_[3] == 1) {
                uint32_t ip;
                std::memcpy(&ip, reply_ + 4, 4);
                boundAddr_ = IPv4ToText(ip);
            } else if (reply_[3] == 3) {
                boundAddr_.assign(reinterpret_cast<const char*>(reply_ + 5), reply_[4]);
            } else {
                TSockAddrIn6 a{};
                a.sin6_family = AF_INET6;
                std::memcpy(a.sin6_addr.s6_addr, reply_ + 4, 16);
                boundAddr_ = SockAddr6ToText(a);
            }
            // The bound port is the reply's last two bytes, high byte first.
            boundPort_ = std::to_string((unsigned(reply_[need - 2]) << 8) | reply_[need - 1]);
            SocksGranted(need);
            return true;
        }
        default: SocksError(20013, "internal error"); return false;
    }
}

void TCustomSocksNetSocket::SocksStateChange(TSocksState NewState) {
    socksState_ = NewState;
    switch (NewState) {
        case socksGreeting:
            // A new negotiation: nothing of an earlier one's reply or grant is left.
            fill_ = 0;
            // Bytes kept from an earlier grant would otherwise be handed to Receive as this
            // connection's data.
            after_.clear();
            afterOffset_ = 0;
            boundAddr_.clear();
            boundPort_.clear();
            return;
        case socksAuthSent: return;
        case socksRequestSent:
            // The reply to the request starts the buffer.
            fill_ = 0;
            return;
        case socksIdle:
        case socksFailed:
            // Granted (what followed the reply was taken before) or ended: the reply is done.
            fill_ = 0;
            return;
    }
}

void TCustomSocksNetSocket::SocksGranted(size_t ReplyLen) {
    // Bytes that arrived in the same read as the grant are the target's first data; they are kept
    // before the state becomes idle, since Receive serves them only while idle.
    after_.assign(reinterpret_cast<const char*>(reply_) + ReplyLen, fill_ - ReplyLen);
    afterOffset_ = 0;
    SocksStateChange(socksIdle);
    // Through every layer above: for them and the owner the session starts now.
    if (!TransportConnected(0)) return;
    // Those bytes were already read off the socket, so no read event will come for them; a notice
    // is posted so the owner reads them.
    if (afterOffset_ < after_.size() && State() == wsConnected) PostReadNotice();
}

void TCustomSocksNetSocket::SocksError(int Code, const std::string& Msg) {
    // The attempt failed here, once: a close made while the owner hears of it (an Abort in
    // the handler) is not reported as another failure of the same attempt.
    SocksStateChange(socksFailed);
    // Returns if the handler replaced the attempt. The connect then fails with the same code for
    // the layers above.
    if (!TriggerSocksError(uint16_t(Code), Msg)) return;
    // Inside TriggerSessionClosed the socket is already closing, so it is not closed a second
    // time.
    if (!TransportConnected(uint16_t(Code)) || inClosed_) return;
    if (HSocket() != INVALID_SOCKET) ShutdownAndClose(true, uint16_t(Code));
}

void TCustomSocksNetSocket::SetDefaults() {
    // A refusal lasts as long as its connection.
    if (socksState_ == socksFailed) SocksStateChange(socksIdle);
    TCustomHttpTunnelNetSocket::SetDefaults();
}

bool TCustomSocksNetSocket::TriggerSessionClosed(uint16_t ErrCode) {
    // Idle or failed means the negotiation is over, so a close is a normal session close.
    if (socksState_ != socksIdle && socksState_ != socksFailed) {
        // The server closed during the negotiation: the attempt fails with it.
        const TFireWatch watch(*this);
        inClosed_ = true;
        // A close right after the credentials were sent is also reported as an authentication
        // failure, unless that event's handler ends the attempt.
        if (socksState_ != socksAuthSent || TriggerSocksAuthState(socksAuthFailure))
            SocksError(20004, SocksErrorText(20004));
        // Alive checks that the object still exists, so inClosed_ is not touched after
        // destruction. Holds checks that the same attempt goes on before anything else is done.
        if (!watch.Alive()) return false;
        inClosed_ = false;
        if (!watch.Holds()) return false;
        // The failure was reported; idle lets the base class report the close as a normal session
        // close.
        if (socksState_ == socksFailed) SocksStateChange(socksIdle);
    }
    return TCustomHttpTunnelNetSocket::TriggerSessionClosed(ErrCode);
}

// ---- Reading --------------------------------------------------------------------------------

int TCustomSocksNetSocket::Receive(void* Buffer, int Size, int Flags) {
    // Granted bytes are served before anything from the socket, keeping the target's byte order.
    if (socksState_ == socksIdle && afterOffset_ < after_.size()) {
        const int n = TakeBuffered(Buffer, Size, Flags, after_, afterOffset_);
        // A peek leaves the bytes in place, so only real reads count toward taken_.
        if (!(Flags & MSG_PEEK)) taken_ += n;
        return n;
    }
    return TCustomHttpTunnelNetSocket::Receive(Buffer, Size, Flags);
}

int TCustomSocksNetSocket::PendingReceiveCount() {
    // While kept bytes remain, only their count is reported, matching what Receive hands out
    // first.
    if (socksState_ == socksIdle && afterOffset_ < after_.size()) return int(after_.size() - afterOffset_);
    return TCustomHttpTunnelNetSocket::PendingReceiveCount();
}

// ---- Events ---------------------------------------------------------------------------------

bool TCustomSocksNetSocket::TriggerSocksConnected(uint16_t ErrCode) {
    // The Trigger methods return FireEvent's result, which the callers treat as whether the
    // attempt still holds after the handler.
    return FireEvent(OnSocksConnected, this, ErrCode);
}

bool TCustomSocksNetSocket::TriggerSocksError(uint16_t ErrCode, const std::string& Msg) {
    return FireEvent(OnSocksError, this, ErrCode, Msg);
}

bool TCustomSocksNetSocket::TriggerSocksAuthState(TSocksAuthState AuthState) {
    return FireEvent(OnSocksAuthState, this, AuthState);
}
