// The receive side of the HTTP client: lines, the status line and header fields, the body
// (by length, chunked or until close), the proxy's CONNECT answer, relocations and the local
// document name.
#include "net/http/HttpClient.h"

#include <winsock2.h>

#include <algorithm>
#include <cstring>

#include "net/http/HttpClientHead.h"
#include "net/InetUrl.h"
#include "net/InetUtils.h"

using framework::TComponent;

namespace {

constexpr size_t ReadFree = 1024 * 1024;

// Cut before the first "#" (unless it starts the text); blanks, control bytes and bytes
// outside ASCII (a UTF-8 path) percent-encoded, as a request line must carry them.
std::string CleanRelocation(const std::string& Value) {
    std::string v = Value;
    const size_t hash = v.find('#');
    if (hash != std::string::npos && hash > 0) v.erase(hash);
    std::string out;
    for (char ch : v) {
        const uint8_t c = uint8_t(ch);
        if (c <= 0x20 || c >= 0x7F)
            out += '%' + InetBytesToHex(&c, 1);
        else
            out += ch;
    }
    return out;
}

// The scheme of an absolute URL in lower case; empty for a relative reference.
std::string SchemeOf(const std::string& Value) {
    auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (Value.empty() || !alpha(Value[0])) return std::string();
    size_t i = 1;
    while (i < Value.size() && (alpha(Value[i]) || IsDigit(Value[i]) || Value[i] == '+' || Value[i] == '-' ||
                                Value[i] == '.'))
        ++i;
    return i < Value.size() && Value[i] == ':' ? InetAsciiLower(Value.substr(0, i)) : std::string();
}

}  // namespace

void THttpClient::ResetResponse(bool KeepLocation) {
    // Every output starts over together; only the relocation target may be carried on.
    TResponseInfo fresh;
    fresh.Location = KeepLocation ? std::move(resp_.Location) : URL;
    resp_ = std::move(fresh);
    rcv_.Count = 0;
    rcv_.HeaderLineCount = 0;
    rcv_.HeaderBytes = 0;
    rcv_.InterimCount = 0;
    rcv_.InBody = false;
    rcv_.ReceivingHeader = false;
    send_.Uploading = false;
    send_.ReadyDue = false;
    ForgetFields();
    auth_.Challenges.Clear();
    auth_.Infos.clear();
    auth_.TypesPresent = 0;
    conn_.CloseAfterResponse = requestVer_ == "1.0";
}

void THttpClient::ConsumeBuffer(size_t Count) {
    Count = std::min(Count, rcv_.Count);
    if (Count == 0) return;
    if (Count < rcv_.Count) memmove(rcv_.Buf.data(), rcv_.Buf.data() + Count, rcv_.Count - Count);
    rcv_.Count -= Count;
}

void THttpClient::HandleSocketData(uint16_t) {
    if (rcv_.Buf.size() < rcv_.Count + ReadFree + 1) rcv_.Buf.resize(rcv_.Count + ReadFree + 1);
    const int n = socket_->ReceiveData(rcv_.Buf.data() + rcv_.Count, int(rcv_.Buf.size() - rcv_.Count - 1));
    if (n <= 0 || req_.Kind == httpABORT) return;
    rcv_.Count += size_t(n);
    rcv_.Buf[rcv_.Count] = 0;
    const TFireWatch watch(*this);
    if (state_ == hcsAwaitTunnel && !ReadTunnelAnswer()) return;
    while (watch.Holds() && rcv_.Count > 0 && !failed_) {
        if (state_ == hcsAwaitBody && rcv_.Target == TReceiveTarget::Body) {
            if (!ReadBodyBytes()) return;
        } else if (state_ == hcsAwaitHeader && rcv_.Target == TReceiveTarget::Header) {
            if (!ReadHeaderLines()) return;
        } else {
            // Between requests, or after the document: the bytes are nobody's.
            rcv_.Count = 0;
            // Held, the loop ends with the emptied buffer.
            if (!Fire(OnDataPush, this, uint16_t(0))) return;
        }
    }
}

bool THttpClient::ReadTunnelAnswer() {
    if (!TunnelAnswerComplete()) return false;
    conn_.TunnelAnswered = true;
    THttpHead head;
    const THttpHeadRead read = HttpReadHead(reinterpret_cast<const char*>(rcv_.Buf.data()), rcv_.Count, head);
    if (read != THttpHeadRead::hhrHead && read != THttpHeadRead::hhrBadField) {
        FailRequest(httpErrBadResponse, "HTTP bad status line");
        return false;
    }
    const THttpStatusLine& status = head.Status;
    // 407 drives the proxy authentication like any answer; anything else is the proxy's
    // refusal, never the https document.
    if (status.Code == 407) {
        StateChange(hcsAwaitHeader);
        return true;
    }
    if (status.Code != 200) {
        resp_.StatusCode = status.Code;
        FailRequest(httpErrProxyRefused, status.Reason);
        return false;
    }
    if (read == THttpHeadRead::hhrBadField) {
        FailRequest(httpErrBadResponse, "HTTP bad header line");
        return false;
    }
    const size_t end = head.Length;
    // The answer ends at its blank line; what follows already belongs to the tunnel.
    ConsumeBuffer(end);
    if (proxyAuth_.Ntlm || proxyAuth_.Digest || proxyAuth_.Basic) conn_.ProxyUser = ProxyCredKey();
    if (proxyAuth_.Ntlm) AuthStateChange(proxyAuth_.Ntlm, ntlmAuthDone);
    if (proxyAuth_.Digest) AuthStateChange(proxyAuth_.Digest, digestAuthDone);
    if (proxyAuth_.Basic) AuthStateChange(proxyAuth_.Basic, basicAuthDone);
    if (!TlsCapable()) {
        // This client has no TLS: plain bytes must not go to a TLS server.
        FailRequest(WSAEPROTONOSUPPORT, "Protocol \"https\" not implemented");
        return false;
    }
    // What came with the answer is the target's: the TLS layer reads it first.
    if (rcv_.Count > 0) socket_->UnreadReceived(rcv_.Buf.data(), int(rcv_.Count));
    rcv_.Count = 0;
    StartTunnelTls();
    return false;
}

bool THttpClient::ReadBodyBytes() {
    if (req_.Kind == httpHEAD) {
        rcv_.Count = 0;
        // The close it reports ends the request.
        if (!SocketStep([&] { socket_->Abort(); })) return false;
        return false;
    }
    const TFireWatch watch(*this);
    int64_t piece = int64_t(rcv_.Count);
    if (resp_.ContentLength >= 0 && !resp_.Chunked)
        piece = std::min<int64_t>(piece, resp_.ContentLength - resp_.ReceivedCount);
    const uint32_t id = requestId_;
    const int64_t used = ProcessBodyData(rcv_.Buf.data(), piece);
    if (!watch.Holds() || failed_ || RequestEnded(id)) return false;
    ConsumeBuffer(size_t(used));
    if (rcv_.Target == TReceiveTarget::Body) return used != 0;
    if (!Fired([&] { AfterDocument(); })) return false;
    // Whatever follows the document on this connection is not ours.
    rcv_.Count = 0;
    return false;
}

bool THttpClient::ReadHeaderLines() {
    const TFireWatch watch(*this);
    // The header's lines are taken from an offset; what is left moves to the front once,
    // not once per line.
    size_t off = 0;
    bool incomplete = false;
    while (state_ == hcsAwaitHeader && rcv_.Target == TReceiveTarget::Header && !failed_) {
        const uint8_t* b = rcv_.Buf.data() + off;
        const size_t avail = rcv_.Count - off;
        const uint8_t* lf = static_cast<const uint8_t*>(memchr(b, '\n', avail));
        // The limit is on the line without its line end, CR LF or a bare LF alike; a CR
        // may still wait for its LF.
        if (!lf) {
            if (avail > MaxHeaderLineLength + 1 || (avail == MaxHeaderLineLength + 1 && b[avail - 1] != '\r'))
                FailRequest(httpErrBadResponse, "HTTP header line too long");
            incomplete = true;
            break;
        }
        const size_t len = size_t(lf - b);
        if (len - (len > 0 && b[len - 1] == '\r' ? 1 : 0) > MaxHeaderLineLength) {
            FailRequest(httpErrBadResponse, "HTTP header line too long");
            return false;
        }
        rcv_.LastLineCR = len > 0 && b[len - 1] == '\r';
        rcv_.LastLine.assign(reinterpret_cast<const char*>(b), rcv_.LastLineCR ? len - 1 : len);
        off += len + 1;
        rcv_.HeaderBytes += len + 1;
        const size_t count = rcv_.Count;
        ProcessHeaderLine();
        if (!watch.Holds()) return false;
        // Dropped (the answer ended, failed or was aborted): nothing left to move.
        if (rcv_.Count != count) {
            off = 0;
            break;
        }
    }
    if (off) ConsumeBuffer(off);
    return !incomplete;
}

bool THttpClient::TunnelAnswerComplete() {
    if (HttpHeadLength(reinterpret_cast<const char*>(rcv_.Buf.data()), rcv_.Count) > 0) return true;
    if (rcv_.Count > MaxHeaderBytes) FailRequest(httpErrBadResponse, "HTTP proxy answer too long");
    return false;
}

void THttpClient::ProcessHeaderLine() {
    if (!CountHeaderLine()) return;
    const std::string& line = rcv_.LastLine;
    if (TakeHeaderlessAnswer(line)) return;
    const TFireWatch watch(*this);
    const uint32_t id = requestId_;
    // A field applied here may fail the request, or its event may end or free it.
    auto gone = [&] { return !watch.Holds() || failed_ || RequestEnded(id) || state_ != hcsAwaitHeader; };
    if (line.empty()) {
        ApplyPendingField();
        if (gone()) return;
        EndOfHeader();
        return;
    }
    resp_.ResponseHeaders.Add(line);
    if (rcv_.HeaderLineCount == 1)
        ReadStatusLine(line);
    else
        ReadFieldLine(line);
    if (gone()) return;
    if (!TriggerHeaderData()) return;
}

bool THttpClient::CountHeaderLine() {
    if (rcv_.HeaderLineCount == 0) {
        if (!TriggerHeaderBegin()) return false;
    } else if (rcv_.HeaderLineCount == -1)
        rcv_.HeaderLineCount = 0;
    ++rcv_.HeaderLineCount;
    if (rcv_.HeaderLineCount > MaxHeaderLines) {
        FailRequest(httpErrBadResponse, "HTTP header has too many lines");
        return false;
    }
    if (rcv_.HeaderBytes > MaxHeaderBytes) {
        FailRequest(httpErrBadResponse, "HTTP header too large");
        return false;
    }
    return true;
}

bool THttpClient::TakeHeaderlessAnswer(const std::string& Line) {
    if (rcv_.HeaderLineCount != 1 || Line.empty() || Line[0] != '<' ||
        (!InetStartsText(Line, "<HTML>") && !InetStartsText(Line, "<!DOCTYPE")))
        return false;
    // No header at all: the line is the first of the document.
    if (resp_.ContentType.empty()) resp_.ContentType = "text/html";
    if (!Fired([&] { StateChange(hcsAwaitBody); })) return true;
    rcv_.Target = TReceiveTarget::Body;
    if (!TriggerHeaderEnd()) return true;
    conn_.CloseAfterResponse = true;
    if (!BeginDocument()) return true;
    const std::string first = Line + (rcv_.LastLineCR ? "\r\n" : "\n");
    ProcessBodyData(reinterpret_cast<const uint8_t*>(first.data()), int64_t(first.size()));
    return true;
}

void THttpClient::ReadStatusLine(const std::string& Line) {
    THttpStatusLine status;
    if (!HttpReadStatusLine(Line, status)) {
        // Nothing can say whether or how a body follows: no status is made up.
        if (Line.compare(0, 5, "HTTP/") != 0 && !Fire(OnDataPush2, this)) return;
        FailRequest(httpErrBadResponse, "HTTP bad status line");
        return;
    }
    conn_.ResponseVersion = status.VersionText();
    conn_.CloseAfterResponse = requestVer_ == "1.0" || status.Minor == 0;
    resp_.StatusCode = status.Code;
    resp_.ReasonPhrase = status.Reason;
}

void THttpClient::ReadFieldLine(const std::string& Line) {
    std::string name, value;
    // The field applied here may fire OnCookie.
    const TFireWatch watch(*this);
    switch (HttpSplitFieldLine(Line, name, value)) {
        case THttpHeadLine::hhlField:
            ApplyPendingField();
            if (!watch.Holds()) return;
            rcv_.FieldName = std::move(name);
            rcv_.FieldValue = std::move(value);
            rcv_.FieldPending = true;
            return;
        case THttpHeadLine::hhlContinuation:
            // A folded value goes on after one blank; a fold with no field before it is not one.
            if (rcv_.FieldPending) {
                if (!value.empty()) rcv_.FieldValue += (rcv_.FieldValue.empty() ? "" : " ") + value;
                return;
            }
            break;
        default: break;
    }
    FailRequest(httpErrBadResponse, "HTTP bad header line");
}

void THttpClient::ApplyPendingField() {
    if (!rcv_.FieldPending) return;
    rcv_.FieldPending = false;
    ApplyField(rcv_.FieldName, rcv_.FieldValue);
}

void THttpClient::ForgetFields() {
    rcv_.FieldPending = false;
    rcv_.FieldName.clear();
    rcv_.FieldValue.clear();
    rcv_.TransferCodings.clear();
    rcv_.ConnectionOptions.clear();
}

void THttpClient::ApplyField(const std::string& Name, const std::string& Value) {
    const std::string& name = Name;
    const std::string& value = Value;
    if (name == "location") {
        HandleLocation(value);
    } else if (name == "content-length") {
        const int64_t len = HttpParseContentLength(value);
        if (len < 0 || (resp_.ContentLength >= 0 && len != resp_.ContentLength)) {
            FailRequest(httpErrBadResponse, "HTTP bad Content-Length");
            return;
        }
        resp_.ContentLength = len;
    } else if (name == "transfer-encoding") {
        // Several lines make one list; how it frames the body is decided at the head's end.
        HttpAddTransferCodings(value, rcv_.TransferCodings);
        const std::string v = InetAsciiLower(value);
        resp_.TransferEncoding = resp_.TransferEncoding.empty() ? v : resp_.TransferEncoding + ", " + v;
    } else if (name == "content-range") {
        const size_t dash = value.find('-');
        const size_t slash = value.find('/');
        if (dash != std::string::npos && value.size() > 6) {
            ContentRangeBegin = dash > 6 ? value.substr(6, dash - 6) : std::string();
            ContentRangeEnd = value.substr(
                dash + 1, slash == std::string::npos || slash < dash ? std::string::npos : slash - dash - 1);
        }
    } else if (name == "accept-ranges") {
        resp_.AcceptRanges = value;
    } else if (name == "content-type") {
        resp_.ContentType = InetAsciiLower(value);
    } else if (name == "www-authenticate" || name == "proxy-authenticate") {
        auth_.Challenges.Add(value);
    } else if (name == "set-cookie") {
        bool accept = true;
        if (!TriggerCookie(value, accept)) return;
    } else if (name == "connection" || name == "proxy-connection") {
        // Every line of either name is one list, read when the head ends.
        rcv_.ConnectionOptions += value + ",";
    } else if (name == "date") {
        resp_.ResponseDate = InetParseRfc822Date(value, true);
    } else if (name == "last-modified") {
        resp_.ResponseLastModified = InetParseRfc822Date(value, true);
    } else if (name == "expires") {
        resp_.ResponseExpires = InetParseRfc822Date(value, true);
    } else if (name == "age") {
        resp_.ResponseAge = int32_t(std::min<int64_t>(InetParseDecimal(value.c_str()), INT32_MAX));
    } else if (name == "cache-control") {
        resp_.ResponseCacheControl = value;
    } else if (name == "etag") {
        resp_.ResponseEtag = value;
    } else if (name == "content-encoding") {
        resp_.ContentEncoding = value;
    }
}

void THttpClient::EndOfHeader() {
    if (resp_.StatusCode >= 100 && resp_.StatusCode < 200 && resp_.StatusCode != 101) {
        // An interim answer (100 Continue, 103 Early Hints, ...): the real one follows.
        if (++rcv_.InterimCount > MaxInterimAnswers) {
            FailRequest(httpErrBadResponse, "HTTP too many interim answers");
            return;
        }
        resp_.ResponseHeaders.Clear();
        rcv_.HeaderLineCount = -1;
        rcv_.HeaderBytes = 0;
        req_.RelocationPending = false;
        resp_.Location = URL;
        resp_.ContentLength = -1;
        resp_.TransferEncoding.clear();
        ForgetFields();
        resp_.ContentType.clear();
        resp_.ContentEncoding.clear();
        return;
    }
    // "close" on any line ends the connection, whatever another line names.
    conn_.CloseAfterResponse = HttpConnectionCloses(rcv_.ConnectionOptions, conn_.CloseAfterResponse);
    if (!TriggerHeaderEnd()) return;
    if (state_ == hcsReady) {
        rcv_.Count = 0;
        return;
    }
    if (resp_.StatusCode == 0) {
        // No status line worth the name: nothing can say whether or how a body follows.
        FailRequest(httpErrBadResponse, "HTTP bad status line");
        return;
    }
    if (resp_.StatusCode == 101) {
        FailRequest(httpErrBadResponse, "HTTP protocol switch not asked for");
        return;
    }
    const THttpTransferFraming framing = HttpTransferFraming(rcv_.TransferCodings);
    const bool chunked = framing == THttpTransferFraming::htfChunked;
    // A chunked body is framed by its chunks, whatever a Content-Length says.
    if (chunked) resp_.ContentLength = -1;
    // A 301 or 302 without a length is taken to carry nothing when its relocation is followed;
    // one that is not followed (no target, or not following) is the document, so its body,
    // up to the close, is read like any other.
    const bool followedMove = req_.RelocationPending && (resp_.StatusCode == 301 || resp_.StatusCode == 302);
    const bool untilClose = !chunked && resp_.ContentLength == -1;
    // No body by the method or the status; or one taken to carry nothing.
    const bool bodyless = req_.Kind == httpHEAD || resp_.StatusCode == 204 || resp_.StatusCode == 304 ||
                          (untilClose && (resp_.StatusCode < 200 || followedMove));
    const bool noBody = bodyless || (!chunked && resp_.ContentLength == 0);
    // Chunks are the one transfer coding this client decodes: any other would be stored
    // as if it were the document, an empty one included.
    if (!bodyless && !rcv_.TransferCodings.empty() && !HttpOnlyChunked(rcv_.TransferCodings)) {
        FailRequest(httpErrBadResponse, "HTTP transfer coding not supported: " + resp_.TransferEncoding);
        return;
    }
    resp_.Chunked = chunked;
    // A body that ends at the close, read or not: the connection cannot carry another request.
    if (untilClose && (followedMove || !bodyless)) conn_.CloseAfterResponse = true;
    if (noBody) {
        rcv_.Target = TReceiveTarget::None;
        rcv_.Count = 0;
        if (!Fired([&] { StateChange(hcsBodyDone); })) return;
        AfterDocument();
        return;
    }
    std::string ext;
    const size_t dot = req_.DocumentName.rfind('.');
    if (dot != std::string::npos) ext = InetAsciiLower(req_.DocumentName.substr(dot));
    if ((ext == ".exe" || dot == std::string::npos) && resp_.ContentType == "text/html") {
        const size_t p = PosN(".", req_.DocumentName, -1);
        if (p)
            req_.DocumentName = req_.DocumentName.substr(0, p) + "htm";
        else
            req_.DocumentName += ".htm";
    }
    if (!Fired([&] { StateChange(hcsAwaitBody); })) return;
    rcv_.Target = TReceiveTarget::Body;
    BeginDocument();
}

bool THttpClient::BeginDocument() {
    rcv_.InBody = true;
    rcv_.Chunks.Reset();
    if (!TriggerDocBegin()) return false;
    contentCoding_->Prepare(resp_.ContentEncoding);
    rcv_.RewindReceiveSize = ReceiveStream ? ReceiveStream->Size() : 0;
    return true;
}

int64_t THttpClient::ProcessBodyData(const uint8_t* Data, int64_t Len) {
    if (!rcv_.InBody && !BeginDocument()) return Len;
    const uint32_t id = requestId_;
    if (!resp_.Chunked) {
        if (Len > 0) {
            // The owner may have aborted (or started anew) from OnDocData.
            if (!contentCoding_->WriteBuffer(Data, size_t(Len)) || RequestEnded(id)) return Len;
            resp_.ReceivedCount += Len;
        }
        if (resp_.ContentLength >= 0 && resp_.ReceivedCount >= resp_.ContentLength) EndDocument();
        return Len;
    }
    bool ended = false;
    const size_t used = rcv_.Chunks.Feed(Data, size_t(Len), [&](const uint8_t* Bytes, size_t Count) {
        if (!contentCoding_->WriteBuffer(Bytes, Count) || RequestEnded(id)) {
            ended = true;
            return false;
        }
        resp_.ReceivedCount += int64_t(Count);
        return true;
    });
    if (ended) return Len;
    if (rcv_.Chunks.Failed()) {
        FailRequest(httpErrBadResponse, rcv_.Chunks.ErrorText());
        return Len;
    }
    if (rcv_.Chunks.Done()) EndDocument();
    return int64_t(used);
}

void THttpClient::EndDocument() {
    rcv_.InBody = false;
    rcv_.Target = TReceiveTarget::None;
    // ProcessBodyData's caller asks whether the request held.
    if (!Fired([&] { StateChange(hcsBodyDone); })) return;
    if (!TriggerDocEnd()) return;
}

void THttpClient::AfterDocument() {
    if (failed_) return;
    if (req_.RelocationPending) {
        ConnectOrReuse();
        return;
    }
    if (conn_.CloseAfterResponse) {
        // The close ends the request (HandleSocketClosed).
        socket_->Close();
        return;
    }
    SetReady();
}

// ---- Relocation ----------------------------------------------------------------------------

void THttpClient::HandleLocation(std::string Value) {
    for (char c : Value) {
        if (c == '\r' || c == '\n' || c == '\0') {
            FailRequest(httpErrBadResponse, "HTTP bad Location");
            return;
        }
    }
    // Nowhere named: the answer itself is the result.
    if (Value.empty()) return;
    if (Value.compare(0, 2, "//") == 0) Value = req_.Protocol + ":" + Value;
    if (req_.Kind == httpPUT || req_.Kind == httpPATCH || resp_.StatusCode == 201) {
        resp_.Location = Value;
        return;
    }
    if (!FollowRelocation || resp_.StatusCode <= 300 || resp_.StatusCode > 308) return;
    // Only http and https are fetched here; "file:", "data:" and the like are not paths
    // on this server.
    const std::string scheme = SchemeOf(Value);
    if (!scheme.empty() && ((scheme != "http" && scheme != "https") || Value.compare(scheme.size() + 1, 2, "//") != 0)) {
        resp_.Location = Value;
        FailRequest(httpErrInsecureRelocation, "Relocation to \"" + scheme + ":\" refused");
        return;
    }
    const std::string proto0 = req_.Protocol.empty() ? std::string("http") : req_.Protocol;
    auto hostPort = [&](const std::string& Host, const std::string& Port, const std::string& Proto) {
        return Port.empty() || Port == HttpDefaultPort(Proto) ? Host : Host + ":" + Port;
    };
    if (scheme.empty()) {
        // A relative reference, resolved against the path (and query) of this request; through
        // a proxy the request path is the whole URL.
        std::string base = req_.Path;
        if (InetStartsText(base, "http://") || InetStartsText(base, "https://")) {
            const size_t slash = base.find('/', base.find("//") + 2);
            base = slash == std::string::npos ? std::string("/") : base.substr(slash);
        }
        if (base.empty() || base[0] != '/') base = "/" + base;
        const std::string path = ResolveRelativePath(base, CleanRelocation(Value));
        resp_.Location = proto0 + "://" + hostPort(req_.Host, req_.Port, proto0) + path;
        req_.Path = ProxyUsed() && req_.Protocol != "https" ? resp_.Location : path;
    } else {
        std::string proto, user, pass, host, port, path;
        SplitUrl(Value, proto, user, path, port, host, pass);
        proto = InetAsciiLower(proto);
        if (RefuseHttpsToHttp && InetAsciiLower(req_.Protocol) == "https" && proto == "http") {
            FailRequest(httpErrInsecureRelocation, "Relocation from https to http refused");
            return;
        }
        path = path.empty() ? std::string("/") : CleanRelocation(path);
        if (host.empty()) host = req_.Host;
        // Credentials were given for one scheme, host and port: the user's for the request's
        // URL, those inside a relocation URL for its target. They do not follow a relocation
        // anywhere else, and the user's come back with one to where they belong.
        const std::string origin = InetAsciiLower(proto + "://" + host + ":" + (port.empty() ? HttpDefaultPort(proto) : port));
        req_.ServerCredsApply = origin == req_.CredOrigin;
        const bool own = !user.empty() && !pass.empty();
        if (own || origin != req_.CurCredOrigin) {
            req_.CurCredOrigin = own || req_.ServerCredsApply ? origin : std::string();
            req_.User = own ? user : req_.ServerCredsApply ? req_.CredUser : std::string();
            req_.Password = own ? pass : req_.ServerCredsApply ? req_.CredPassword : std::string();
            AuthStateChange(serverAuth_.Basic, ServerAuth == httpAuthBasic && !req_.User.empty() && !req_.Password.empty()
                                                   ? basicAuthSend
                                                   : basicAuthNone);
            AuthStateChange(serverAuth_.Digest, digestAuthNone);
            AuthStateChange(serverAuth_.Ntlm, ntlmAuthNone);
        }
        req_.Protocol = proto;
        req_.Host = host;
        req_.Port = port.empty() ? HttpDefaultPort(proto) : port;
        resp_.Location = proto + "://" + host + (port.empty() ? "" : ":" + port) + path;
        if (ProxyUsed()) {
            req_.Path = proto == "https" ? path : resp_.Location;
        } else {
            req_.Path = path;
            req_.ConnectHost = host;
            req_.ConnectPort = req_.Port;
        }
    }
    req_.RelocationPending = true;
}

void THttpClient::ChangeMethodForRelocation() {
    if ((resp_.StatusCode == 303 && req_.Kind != httpHEAD) ||
        (req_.Kind == httpPOST && (resp_.StatusCode == 301 || resp_.StatusCode == 302)))
        req_.Kind = httpGET;
}

bool THttpClient::RelocationAllowed() {
    ++req_.LocationChangeCurCount;
    if (req_.LocationChangeCurCount <= LocationChangeMaxCount) return true;
    bool allow = false;
    const int32_t count = req_.LocationChangeCurCount;
    return Fire(OnLocationChangeExceeded, this, count, allow) && allow;
}

void THttpClient::Rewind() {
    if (ReceiveStream) {
        if (ReceiveStream->Size() != rcv_.RewindReceiveSize) {
            try {
                ReceiveStream->SetSize(rcv_.RewindReceiveSize);
            } catch (const framework::EStreamError&) {
                // A stream that cannot be cut is written over from the mark on.
            }
        }
        ReceiveStream->SetPosition(rcv_.RewindReceiveSize);
    }
    if (UploadStream && resp_.SentCount > 0) {
        UploadStream->Seek(-resp_.SentCount, framework::TSeekOrigin::soCurrent);
        // Gone back once: a second rewind before the next upload must not go further.
        resp_.SentCount = 0;
    }
}

void THttpClient::ConnectOrReuse() {
    const bool keep = !conn_.CloseAfterResponse && conn_.Connected && socket_->State() == wsConnected && CanReuseConnection();
    if (!keep) {
        conn_.RestartOnClose = true;
        socket_->OnSessionClosed = [this](TComponent*, uint16_t E) { RestartAfterRelocation(E); };
        socket_->Close();
        return;
    }
    const int32_t status = resp_.StatusCode;
    const TFireWatch watch(*this);
    if (!RelocationAllowed()) {
        if (!watch.Holds()) return;
        req_.RelocationPending = false;
        PostSetReady();
        return;
    }
    if (!TriggerLocationChange()) return;
    ChangeMethodForRelocation();
    // Both the document already written and the body already sent go back before the
    // counters are reset: afterwards nobody knows how far to go back.
    Rewind();
    ResetResponse(true);
    resp_.StatusCode = status;
    req_.DocNameSource = req_.Path;
    DocNameFromPath();
    if (!startConnectionDue_) startConnectionDue_ = PostToId(idStartConnection_);
}

void THttpClient::RestartAfterRelocation(uint16_t) {
    conn_.RestartOnClose = false;
    socket_->OnSessionClosed = [this](TComponent*, uint16_t E) { HandleSocketClosed(E); };
    conn_.Connected = false;
    conn_.TunnelAnswered = false;
    rcv_.ReceivingHeader = false;
    if (proxyAuth_.Ntlm) AuthStateChange(proxyAuth_.Ntlm, ntlmAuthNegotiate);
    if (startConnectionDue_) {
        req_.RelocationPending = false;
        return;
    }
    req_.RelocationPending = false;
    std::string target = resp_.Location.substr(0, resp_.Location.find('#'));
    std::string proto, user, pass, host, port, path;
    SplitUrl(target, proto, user, path, port, host, pass);
    req_.DocNameSource = path;
    DocNameFromPath();
    const TFireWatch watch(*this);
    if (!RelocationAllowed()) {
        if (watch.Holds()) PostSetReady();
        return;
    }
    ChangeMethodForRelocation();
    if (!TriggerLocationChange()) return;
    resp_.ContentEncoding.clear();
    conn_.ResponseVersion.clear();
    if (ProxyUsed()) {
        std::string pp, pu, pw, ph, pport, ppath;
        SplitUrl(Proxy, pp, pu, ppath, pport, ph, pw);
        req_.ConnectHost = ph.empty() ? Proxy : ph;
        req_.ConnectPort = pport.empty() ? ProxyPort : pport;
    }
    Rewind();
    ResetResponse(true);
    startConnectionDue_ = PostToId(idStartConnection_);
}

void THttpClient::DocNameFromPath() {
    std::string p = req_.DocNameSource.substr(0, req_.DocNameSource.find('?'));
    if (req_.Kind == httpOPTIONS) {
        req_.DocumentName = "options.htm";
        return;
    }
    if (p.empty() || p.back() == '/') {
        req_.DocumentName = "document.htm";
        return;
    }
    const size_t slash = p.rfind('/');
    std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
    if (name.size() > 255) name.resize(255);
    req_.DocumentName = name.substr(0, name.find('?'));
}
