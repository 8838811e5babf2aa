// The HTTP client's request on the wire: the head (built by HttpRequestHeadLines, passed
// through the owner's events line by line) and the upload of the body.
#include "net/http/HttpClient.h"

#include "net/http/HttpClientHead.h"

void THttpClient::SendRequest() {
    if (!Fired([&] { SendRequestHeader(MethodText(), requestVer_); })) return;
    if ((requestKind_ == httpPOST || requestKind_ == httpPUT || requestKind_ == httpPATCH) && serverAuth_.Ntlm != ntlmAuthNegotiate &&
        proxyAuth_.Ntlm != ntlmAuthNegotiate)
        StartUpload();
}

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
    head.Host = HttpAsciiHost(requestHost_);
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
