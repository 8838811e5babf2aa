/*
 * Builds the lines of an outgoing request head from a THttpRequestHead, and checks the owner's
 * text settings before a request starts. HttpRequestHeadLines writes the request line and its
 * fields in a fixed order. For a CONNECT it leaves out everything meant for the server. Tokens,
 * cookies and secret-bearing extra lines go out only when AtOrigin holds. Every line it builds is
 * checked at the end, and RefuseUnsafeText throws EHttpException with httpErrUnsafeText on the
 * first setting it finds bad.
 */
#include "net/http/HttpClientHead.h"

#include "framework/SysUtils.h"
#include "net/http/HttpClient.h"
#include "net/wire/HttpFraming.h"
#include "net/InetIdn.h"
#include "net/InetUtils.h"

// Blanks are trimmed first, so "  example.org " comes back as "example.org"; a single byte of 0x80
// or above sends the whole name through AnsiToWide and InetHostToAscii.
std::string HttpAsciiHost(const std::string& Host) {
    const std::string h = InetTrimBlanks(Host);
    if (h.empty()) return h;
    for (unsigned char c : h)
        if (c >= 0x80) return InetHostToAscii(framework::AnsiToWide(h));
    return h;
}

// Case-insensitive: "HTTPS" gives "443"; any other text, the empty one included, gives "80".
std::string HttpDefaultPort(const std::string& Protocol) { return InetAsciiLower(Protocol) == "https" ? "443" : "80"; }

bool HttpRequestHeadLines(const THttpRequestHead& R, std::vector<std::string>& Lines) {
    Lines.clear();
    // An empty value adds no line, so settings left unset simply drop out of the head.
    auto add = [&](const char* Name, const std::string& Value) {
        if (!Value.empty()) Lines.push_back(Name + Value);
    };
    const bool connect = R.Method == "CONNECT";
    // Nothing of the server's goes to the proxy in clear.
    const bool toServer = !connect;
    const bool secrets = toServer && R.AtOrigin;
    Lines.push_back(connect ? "CONNECT " + R.Host + ":" + R.Port + " HTTP/" + R.Version
                            : R.Method + " " + R.Target + " HTTP/" + R.Version);
    if (toServer) {
        add("From: ", R.Sender);
        add("Accept: ", R.Accept);
        add("Referer: ", R.Reference);
        add("Connection: ", R.Connection);
        add("Accept-Language: ", R.AcceptLanguage);
        if (R.Method != "HEAD") add("Accept-Encoding: ", R.AcceptEncoding);
        if (R.Body) add("Content-Type: ", R.ContentType);
    }
    add("User-Agent: ", R.Agent);
    // Ports 80 and 443 are left off whatever the scheme: Port "8080" gives "Host:
    // example.org:8080", Port "443" gives "Host: example.org".
    Lines.push_back("Host: " + R.Host + (!R.Port.empty() && R.Port != "80" && R.Port != "443" ? ":" + R.Port : ""));
    if (R.NoCache) Lines.push_back(R.Version == "1.0" ? "Pragma: no-cache" : "Cache-Control: no-cache");
    add("Proxy-Connection: ", R.ProxyConnection);
    // A CONNECT always says Content-Length 0; other requests send a length only when Body is set.
    if (connect)
        Lines.push_back("Content-Length: 0");
    else if (R.Body)
        Lines.push_back("Content-Length: " + std::to_string(R.BodyLength));
    add("If-Modified-Since: ", R.IfModifiedSince);
    add("If-Match: ", R.IfMatch);
    add("If-None-Match: ", R.IfNoneMatch);
    if (secrets && !R.Token.empty()) {
        switch (R.TokenAuth) {
            case httpAuthBearer: Lines.push_back("Authorization: Bearer " + R.Token); break;
            case httpAuthToken: Lines.push_back("X-Auth-Token: " + R.Token); break;
            case httpAuthJWT: Lines.push_back("Authorization: JWT " + R.Token); break;
            case httpAuthOAuth: Lines.push_back("Authorization: OAuth " + R.Token); break;
            default: break;
        }
    }
    // AuthLines are added to every request, CONNECT included, without filtering here.
    Lines.insert(Lines.end(), R.AuthLines.begin(), R.AuthLines.end());
    if (secrets) add("Cookie: ", R.Cookie);
    if (!R.RangeBegin.empty() || !R.RangeEnd.empty()) {
        // Either bound may be empty: RangeBegin "100" with RangeEnd "" gives "Range: bytes=100-".
        Lines.push_back("Range: bytes=" + R.RangeBegin + "-" + R.RangeEnd);
        add("If-Range: ", R.IfRange);
    }
    // The owner's lines are for the server; those that carry a secret stay with the origin.
    for (const std::string& l : R.ExtraHeaders) {
        const size_t p = l.find(": ");
        // A line with no ": ", or with ": " at its start, is passed by; a CONNECT carries no extra
        // line at all.
        if (!toServer || p == std::string::npos || p == 0) continue;
        // The name is trimmed and lowered before the check, so "Cookie : x" is caught as "cookie".
        const std::string name = InetAsciiLower(InetTrimBlanks(l.substr(0, p)));
        if (!secrets && (name == "authorization" || name == "cookie" || name == "proxy-authorization")) continue;
        Lines.push_back(l);
    }
    // A CR, LF or NUL in any line, whatever its source, fails the whole head.
    for (const std::string& l : Lines)
        if (!HttpFieldValueSafe(l)) return false;
    return true;
}

// The start's check of what the owner set, before any of it is used.
void THttpClient::RefuseUnsafeText() const {
    if (!HttpUrlSafe(URL)) throw EHttpException("HTTP component: the URL holds a control byte", httpErrUnsafeText);
    const std::pair<const char*, const std::string*> values[] = {
        {"Sender", &Sender}, {"Agent", &Agent}, {"Accept", &Accept}, {"AcceptLanguage", &AcceptLanguage},
        {"Reference", &Reference}, {"Connection", &Connection}, {"ProxyConnection", &ProxyConnection},
        {"Cookie", &Cookie}, {"ContentTypePost", &ContentTypePost}, {"ContentRangeBegin", &ContentRangeBegin},
        {"ContentRangeEnd", &ContentRangeEnd}, {"ContentIfRange", &ContentIfRange}, {"ReqIfMatch", &ReqIfMatch},
        {"ReqIfNoneMatch", &ReqIfNoneMatch}, {"AuthBearerToken", &AuthBearerToken}, {"Username", &Username},
        {"ProxyUsername", &ProxyUsername}, {"Proxy", &Proxy}, {"ProxyPort", &ProxyPort}, {"ProxyURL", &ProxyURL}};
    // The first failing setting in the array's order is the one named in the exception.
    for (const auto& [name, value] : values)
        if (!HttpFieldValueSafe(*value))
            throw EHttpException(std::string("HTTP component: ") + name + " holds CR, LF or NUL", httpErrUnsafeText);
    for (int i = 0; i < extraHeaders_.Count(); ++i)
        if (!HttpFieldValueSafe(extraHeaders_[i]))
            throw EHttpException("HTTP component: an extra header holds CR, LF or NUL", httpErrUnsafeText);
}
