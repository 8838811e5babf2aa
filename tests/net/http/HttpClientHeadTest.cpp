// The request head as bytes, from its settings alone: the order of the lines, what a
// CONNECT leaves out, what stays with the origin after a relocation elsewhere, and the
// refusal of a line that would carry another.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "net/http/HttpClient.h"
#include "net/http/HttpClientHead.h"

namespace {

// Every setting filled, for a GET to the origin.
THttpRequestHead Full() {
    THttpRequestHead r;
    r.Method = "GET";
    r.Version = "1.1";
    r.Target = "/a?b";
    r.Host = "h.test";
    r.Port = "8080";
    r.Sender = "me@h.test";
    r.Accept = "*/*";
    r.Reference = "http://r.test/";
    r.Connection = "Keep-Alive";
    r.AcceptLanguage = "en";
    r.AcceptEncoding = "gzip";
    r.ContentType = "text/plain";
    r.Agent = "UA";
    r.NoCache = true;
    r.ProxyConnection = "Keep-Alive";
    r.IfModifiedSince = "Sun, 06 Nov 1994 08:49:37 GMT";
    r.IfMatch = "\"m\"";
    r.IfNoneMatch = "\"n\"";
    r.TokenAuth = httpAuthBearer;
    r.Token = "tok";
    r.AuthLines = {"Authorization: Basic dTpw", "Proxy-Authorization: Basic cDpx"};
    r.Cookie = "sid=1";
    // A begin of "5" comes out as "Range: bytes=5-", an open-ended range, and If-Range follows
    // right after it.
    r.RangeBegin = "5";
    r.IfRange = "\"r\"";
    // Of the extra lines, "NoColon" and ": empty name" never reach the bytes; the Authorization,
    // Proxy-Authorization and cookie ones (matched without regard to case) go only to the origin,
    // while X-Plain goes everywhere.
    r.ExtraHeaders = {"X-Plain: 1", "Authorization: Bearer extra", "cookie: x=2", "Proxy-Authorization: Basic e",
                      "NoColon", ": empty name"};
    return r;
}

// Nothing but the request line's parts.
THttpRequestHead Bare(const char* Method, const char* Version, const char* Target, const char* Port) {
    // Host alone joins the request line here, so each case shows just what its changes add; a port
    // of 80 or 443 is left out of Host, while 8080 stays.
    THttpRequestHead r;
    r.Method = Method;
    r.Version = Version;
    r.Target = Target;
    r.Host = "h.test";
    r.Port = Port;
    return r;
}

// A refused head becomes one marker string, so a case can expect the refusal like any other bytes;
// no blank line ends the head here.
std::string Bytes(const THttpRequestHead& R) {
    std::vector<std::string> lines;
    if (!HttpRequestHeadLines(R, lines)) return "<refused>";
    std::string out;
    for (const std::string& l : lines) out += l + "\r\n";
    return out;
}

// This is the tail of the full head: every line that moving away from the origin or a CONNECT can
// drop. Range, If-Range and X-Plain are in it too, yet stay after a relocation.
const std::string kSecrets =
    "Authorization: Bearer tok\r\n"
    "Authorization: Basic dTpw\r\nProxy-Authorization: Basic cDpx\r\n"
    "Cookie: sid=1\r\n"
    "Range: bytes=5-\r\nIf-Range: \"r\"\r\n"
    "X-Plain: 1\r\nAuthorization: Bearer extra\r\ncookie: x=2\r\nProxy-Authorization: Basic e\r\n";

TEST(HttpRequestHead, Table) {
    struct Case {
        const char* name;
        std::function<void(THttpRequestHead&)> change;
        std::string bytes;
    } cases[] = {
        {"every line, in order", nullptr,
         "GET /a?b HTTP/1.1\r\nFrom: me@h.test\r\nAccept: */*\r\nReferer: http://r.test/\r\n"
         "Connection: Keep-Alive\r\nAccept-Language: en\r\nAccept-Encoding: gzip\r\nUser-Agent: UA\r\n"
         "Host: h.test:8080\r\nCache-Control: no-cache\r\nProxy-Connection: Keep-Alive\r\n"
         "If-Modified-Since: Sun, 06 Nov 1994 08:49:37 GMT\r\nIf-Match: \"m\"\r\nIf-None-Match: \"n\"\r\n" +
             kSecrets},
        // Relocated elsewhere: the token, the cookie and the secret extra lines stay behind;
        // the credentials the steps made (for the new origin) and plain extras go.
        {"away from the origin", [](THttpRequestHead& r) { r.AtOrigin = false; },
         "GET /a?b HTTP/1.1\r\nFrom: me@h.test\r\nAccept: */*\r\nReferer: http://r.test/\r\n"
         "Connection: Keep-Alive\r\nAccept-Language: en\r\nAccept-Encoding: gzip\r\nUser-Agent: UA\r\n"
         "Host: h.test:8080\r\nCache-Control: no-cache\r\nProxy-Connection: Keep-Alive\r\n"
         "If-Modified-Since: Sun, 06 Nov 1994 08:49:37 GMT\r\nIf-Match: \"m\"\r\nIf-None-Match: \"n\"\r\n"
         "Authorization: Basic dTpw\r\nProxy-Authorization: Basic cDpx\r\n"
         "Range: bytes=5-\r\nIf-Range: \"r\"\r\nX-Plain: 1\r\n"},
        // The proxy hears the target, the agent, its own lines and nothing of the server's.
        {"CONNECT",
         [](THttpRequestHead& r) {
             // For a CONNECT the target turns into host and port, and the head gains
             // "Content-Length: 0". From, Accept, Referer, Connection, the languages, the codings,
             // the token, the cookie and every extra line drop out, while the conditionals and
             // Range stay.
             r.Method = "CONNECT";
             // Only the proxy's credential is left, so the expected bytes show it passed on as it
             // is.
             r.AuthLines = {"Proxy-Authorization: Basic cDpx"};
         },
         "CONNECT h.test:8080 HTTP/1.1\r\nUser-Agent: UA\r\nHost: h.test:8080\r\nCache-Control: no-cache\r\n"
         "Proxy-Connection: Keep-Alive\r\nContent-Length: 0\r\n"
         "If-Modified-Since: Sun, 06 Nov 1994 08:49:37 GMT\r\nIf-Match: \"m\"\r\nIf-None-Match: \"n\"\r\n"
         "Proxy-Authorization: Basic cDpx\r\nRange: bytes=5-\r\nIf-Range: \"r\"\r\n"},
        {"a POST with its type and length, HTTP/1.0, a default port",
         [](THttpRequestHead& r) {
             r = Bare("POST", "1.0", "/form", "443");
             r.Body = true;
             r.BodyLength = 6;
             r.ContentType = "application/x-www-form-urlencoded";
             r.AcceptEncoding = "gzip";
             r.NoCache = true;
         },
         "POST /form HTTP/1.0\r\nAccept-Encoding: gzip\r\nContent-Type: application/x-www-form-urlencoded\r\n"
         "Host: h.test\r\nPragma: no-cache\r\nContent-Length: 6\r\n"},
        {"a HEAD asks for no coding, a GET names no type",
         [](THttpRequestHead& r) {
             // Both settings are dropped for a HEAD: it asks for no coding and names no type.
             r = Bare("HEAD", "1.1", "/", "80");
             r.AcceptEncoding = "gzip";
             r.ContentType = "text/plain";
         },
         "HEAD / HTTP/1.1\r\nHost: h.test\r\n"},
        {"CR LF in a value", [](THttpRequestHead& r) { r.Agent = "UA\r\nX-Injected: 1"; }, "<refused>"},
        {"LF in a path", [](THttpRequestHead& r) { r.Target = "/a\nX: 1"; }, "<refused>"},
        {"NUL in an extra line", [](THttpRequestHead& r) { r.ExtraHeaders = {std::string("X: a\0b", 6)}; },
         "<refused>"},
        {"CR in a credential line", [](THttpRequestHead& r) { r.AuthLines = {"Authorization: Digest u=\"a\rb\""}; },
         "<refused>"},
    };
    for (const Case& c : cases) {
        // Each case starts again from the full head, so no case's change leaks into the next.
        THttpRequestHead r = Full();
        if (c.change) c.change(r);
        EXPECT_EQ(Bytes(r), c.bytes) << c.name;
    }
}

}  // namespace
