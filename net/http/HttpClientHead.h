// The head of a request as a pure function of its settings: which line goes out, in which
// order, and what may go where (nothing of the server's in a CONNECT, which travels to the
// proxy in clear; no cookie, token or secret-bearing extra line to an origin other than the
// one they were given for) is decided here and nowhere else.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum THttpAuthType : uint8_t;

struct THttpRequestHead {
    std::string Method;   // "GET", "POST", ... or "CONNECT"
    std::string Version;  // "1.0" or "1.1"
    // The request target: a path, or the whole URL of a plain request through a proxy. A
    // CONNECT names Host and Port instead.
    std::string Target;
    std::string Host, Port;  // the request host as sent (ASCII) and its port
    // POST, PUT or PATCH, and the length its Content-Length says.
    bool Body = false;
    int64_t BodyLength = 0;
    std::string Sender, Accept, Reference, Connection, AcceptLanguage, AcceptEncoding, ContentType, Agent;
    bool NoCache = false;
    std::string ProxyConnection;
    std::string IfModifiedSince, IfMatch, IfNoneMatch;
    // The owner's token and how it goes (Bearer, X-Auth-Token, JWT, OAuth; anything else: not).
    THttpAuthType TokenAuth{};
    std::string Token;
    // The Authorization and Proxy-Authorization lines the authentication steps made.
    std::vector<std::string> AuthLines;
    std::string Cookie;
    std::string RangeBegin, RangeEnd, IfRange;
    // ExtraHeaders as the owner gave them ("Name: value"; other lines are passed by).
    std::vector<std::string> ExtraHeaders;
    // The request goes to the scheme, host and port the owner's secrets were given for.
    bool AtOrigin = true;
};

// The request host as it goes on the wire: a name outside ASCII in its IDNA form.
std::string HttpAsciiHost(const std::string& Host);
// The port an http or https URL means when it names none.
std::string HttpDefaultPort(const std::string& Protocol);

// The lines of the head, without line ends and without the empty line that ends it; false
// (Lines then undefined) when a line would hold CR, LF or NUL and so carry another.
bool HttpRequestHeadLines(const THttpRequestHead& R, std::vector<std::string>& Lines);
