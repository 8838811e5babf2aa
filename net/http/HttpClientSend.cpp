// The HTTP client's request on the wire: the head (built by HttpRequestHeadLines, passed
// through the owner's events line by line) and the upload of the body.
#include "net/http/HttpClient.h"

#include "net/http/HttpClientHead.h"

void THttpClient::SendRequest() {
    if (!Fired([&] { SendRequestHeader(MethodText(), requestVer_); })) return;
    if ((req_.Kind == httpPOST || req_.Kind == httpPUT || req_.Kind == httpPATCH) && serverAuth_.Ntlm != ntlmAuthNegotiate &&
        proxyAuth_.Ntlm != ntlmAuthNegotiate)
        StartUpload();
}

std::string THttpClient::MethodText() const {
    switch (req_.Kind) {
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
    if (!s.empty()) send_.Head.WriteBuffer(s.data(), int64_t(s.size()));
    send_.Head.WriteBuffer("\r\n", 2);
}

void THttpClient::SendRequestHeader(const std::string& Method, const std::string& Version) {
    send_.Head.Clear();
    // An abort inside one of the events below leaves nothing to send.
    const TFireWatch watch(*this);
    if (!TriggerRequestHeaderBegin()) return;
    const bool connect = Method == "CONNECT";
    THttpRequestHead head;
    head.Method = Method;
    head.Version = Version;
    head.Target = req_.Path;
    head.Host = HttpAsciiHost(req_.Host);
    head.Port = req_.Port;
    head.Body = req_.Kind == httpPOST || req_.Kind == httpPUT || req_.Kind == httpPATCH;
    // The negotiate step of NTLM goes without the body.
    if (head.Body && UploadStream && serverAuth_.Ntlm != ntlmAuthNegotiate && proxyAuth_.Ntlm != ntlmAuthNegotiate)
        head.BodyLength = UploadStream->Size() - UploadStream->Position();
    head.Sender = Sender;
    head.Accept = Accept;
    head.Reference = Reference;
    head.Connection = req_.Connection;
    head.AcceptLanguage = AcceptLanguage;
    head.AcceptEncoding = contentCoding_->GetAcceptEncoding();
    head.ContentType = ContentTypePost;
    head.Agent = Agent;
    head.NoCache = NoCache;
    head.ProxyConnection = req_.ProxyConnection;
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
    head.AtOrigin = req_.ServerCredsApply;
    // A CONNECT on a new connection starts the connection's NTLM exchange again.
    if (connect && !conn_.TunnelAnswered && proxyAuth_.Ntlm == ntlmAuthDone)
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
    const std::string& bytes = send_.Head.Bytes();
    if (!Fired([&] { socket_->Send(bytes.data(), int(bytes.size())); })) return;
    send_.Head.Clear();
}

void THttpClient::StartUpload() {
    if (!TriggerSendBegin()) return;
    send_.Uploading = true;
    send_.ReadyDue = false;
    HandleSocketDataSent(0);
}

void THttpClient::HandleSocketDataSent(uint16_t) {
    if (!send_.Uploading) return;
    if (send_.UploadBuf.empty()) send_.UploadBuf.resize(8192);
    const int64_t n = UploadStream ? UploadStream->Read(send_.UploadBuf.data(), int64_t(send_.UploadBuf.size())) : 0;
    if (n > 0) {
        resp_.SentCount += n;
        if (!TriggerSendData(send_.UploadBuf.data(), int(n))) return;
        socket_->Send(send_.UploadBuf.data(), int(n));
        return;
    }
    send_.Uploading = false;
    if (!TriggerSendEnd()) return;
    if (send_.ReadyDue) {
        send_.ReadyDue = false;
        PostSetReady();
    }
}

bool THttpClient::StopUpload() {
    if (!send_.Uploading) return true;
    send_.Uploading = false;
    send_.ReadyDue = false;
    // All of it handed to the socket already (only the empty read that ends it is missing):
    // the connection is sound.
    if (!UploadStream || UploadStream->Position() >= UploadStream->Size()) return TriggerSendEnd();
    conn_.Connected = false;
    return DropConnection();
}
