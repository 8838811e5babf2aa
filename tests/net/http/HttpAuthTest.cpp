// The HTTP client's answers to 401 and 407: against a web server that checks Basic, Digest
// and NTLM credentials (tests/peers/auth_peer.py, which grants with "ok <listener>
// <connection> <request on it>"), against the python CONNECT proxy that checks a CONNECT's
// Digest, and against squid (Basic, Digest checked by digest_file_auth, NTLM), for plain
// requests and for HTTPS through the proxy's tunnel. Squid's access log tells how many
// round trips one authenticated request took.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "net/http/HttpClient.h"
#include "net/wire/InetSspiNtlm.h"
#include "net/InetUtils.h"
#include "support/Pump.h"
#include "NetTestUtil.h"
#include "SocketTestUtil.h"
#include "OpenSslTestUtil.h"

using testsupport::PumpUntil;

namespace {

std::string AuthPort(const std::string& Name) { return sockettest::PortIn("net-auth-peer\\ports.txt", Name); }
std::string ProxyPort(const std::string& Name) { return sockettest::ProxyPeerPort(Name); }

#define REQUIRE_AUTH_PEER() \
    if (AuthPort("plain").empty()) GTEST_SKIP() << "auth peer not started"
#define REQUIRE_SQUID() \
    if (AuthPort("plain").empty() || ProxyPort("squid").empty()) GTEST_SKIP() << "auth peer or squid not started"

std::string Plain(const std::string& Path) { return "http://127.0.0.1:" + AuthPort("plain") + Path; }

// The access log lines squid wrote so far.
std::vector<std::string> SquidLog() {
    std::vector<std::string> lines;
    std::ifstream f("proxy-peers\\squid\\access.log");
    std::string l;
    while (std::getline(f, l)) lines.push_back(l);
    return lines;
}

// Checks that squid logged Expected requests since its log had Before lines (squid may log a
// moment after the answer: waits up to WaitMs), and prints the count.
void ExpectSquidTrips(size_t Before, int Expected, const char* Route, const char* Name, unsigned WaitMs) {
    PumpUntil([&] { return SquidLog().size() >= Before + size_t(Expected); }, WaitMs);
    const size_t trips = SquidLog().size() - Before;
    EXPECT_EQ(trips, size_t(Expected)) << Name;
    std::printf("[ round trips ] squid %s, %s: %zu\n", Route, Name, trips);
}

// A client with its completion and the asks of OnBeforeAuth written down.
struct AuthClient {
    std::unique_ptr<THttpClient> http;
    framework::TMemoryStream body;
    int done = 0;
    uint16_t err = 0xFFFF;
    std::vector<std::string> asked;  // "ntlm", "digest", "basic" with "proxy " in front for 407
    std::vector<std::string> denied;
    std::vector<std::string> connectLines, requestLines;

    explicit AuthClient(THttpClient* Client) : http(Client) {
        http->SetRequestVer("1.1");
        http->ReceiveStream = &body;
        http->OnRequestDone = [this](framework::TComponent*, THttpRequest, uint16_t e) {
            ++done;
            err = e;
        };
        http->OnBeforeAuth = [this](framework::TComponent*, THttpAuthType t, bool proxy, const std::string&,
                                    bool& allow) {
            const std::string name = std::string(proxy ? "proxy " : "") +
                                     (t == httpAuthNtlm ? "ntlm" : t == httpAuthBasic ? "basic" : "digest");
            asked.push_back(name);
            for (const std::string& d : denied)
                if (d == name) allow = false;
        };
        http->OnBeforeHeaderSend = [this](framework::TComponent*, const std::string& method,
                                          framework::TStringList& lines) {
            for (int i = 0; i < lines.Count(); ++i) (method == "CONNECT" ? connectLines : requestLines).push_back(lines[i]);
        };
    }
    AuthClient() : AuthClient(new THttpClient(nullptr)) {}

    bool Run(const std::string& Url, THttpRequest Kind = httpGET) {
        return nettest::RunHttpRequest(*http, body, done, Url, Kind, 30000);
    }
    std::string Body() const { return body.Bytes(); }
    bool Sent(const std::vector<std::string>& Lines, const std::string& Prefix) const {
        for (const std::string& l : Lines)
            if (l.compare(0, Prefix.size(), Prefix) == 0) return true;
        return false;
    }
};

struct ServerCase {
    const char* name;
    const char* path;
    const char* user;
    const char* password;
    THttpAuthType serverAuth;
    THttpClientOptions options;
    const char* version;
    int status;
    // Granted: the body from the request number on ("ok plain <conn> " cut off); nullptr: the
    // 401's own body.
    const char* body;
};

// "ok plain 7 3 ntlm" -> "3 ntlm": the request number on the connection and what follows.
std::string AfterConnection(const std::string& Body) {
    const std::string head = "ok plain ";
    if (Body.compare(0, head.size(), head) != 0) return "<" + Body + ">";
    const size_t sp = Body.find(' ', head.size());
    return sp == std::string::npos ? Body : Body.substr(sp + 1);
}

// Each method granted, refused, and not answered where it must not be; the request number
// in the body counts the round trips on the connection, and a 401's own body must not stay
// in front of the document.
TEST(HttpAuth, ServerChallengesAnsweredOrNot) {
    REQUIRE_AUTH_PEER();
    const THttpClientOptions none = 0;
    const ServerCase cases[] = {
        {"basic after 401", "/basic", "user", "pass", httpAuthNone, none, "1.1", 200, "2"},
        {"basic sent before any 401", "/basic", "user", "pass", httpAuthBasic, none, "1.1", 200, "1"},
        {"basic on a new connection", "/basic-close", "user", "pass", httpAuthNone, none, "1.1", 200, "1"},
        {"basic with HTTP/1.0", "/basic", "user", "pass", httpAuthNone, none, "1.0", 200, "1"},
        {"basic wrong password", "/basic", "user", "wrong", httpAuthNone, none, "1.1", 401, nullptr},
        {"basic without user", "/basic", "", "", httpAuthNone, none, "1.1", 401, nullptr},
        {"digest md5, qop list", "/digest", "user", "pass", httpAuthDigest, none, "1.1", 200, "2"},
        {"digest wrong password", "/digest", "user", "wrong", httpAuthDigest, none, "1.1", 401, nullptr},
        {"digest not preferred", "/digest", "user", "pass", httpAuthNone, none, "1.1", 401, nullptr},
        {"digest switched off", "/digest", "user", "pass", httpAuthDigest, HttpOpt(httpoNoDigestAuth), "1.1", 401,
         nullptr},
        {"digest sha-256", "/digest256", "user", "pass", httpAuthDigest2, none, "1.1", 200, "2"},
        {"digest auth-int alone", "/digest-int", "user", "pass", httpAuthDigest, none, "1.1", 200, "2"},
        {"digest parameters as tokens, repeated", "/digest-tokens", "user", "pass", httpAuthDigest, none, "1.1", 200,
         "2"},
        {"digest unknown algorithm", "/digest-sess", "user", "pass", httpAuthDigest, none, "1.1", 401, nullptr},
        // Escaped quotes and backslashes go back escaped; "-256" in the realm names no algorithm.
        {"digest with escapes in realm, nonce and opaque", "/digest-escapes", "user", "pass", httpAuthDigest, none,
         "1.1", 200, "2"},
        // A field value is a list of challenges: each counts, and with Digest chosen no
        // password goes out in clear.
        {"combined field, digest chosen", "/combined", "user", "pass", httpAuthDigest, none, "1.1", 200, "2 digest"},
        {"combined field, basic chosen", "/combined", "user", "pass", httpAuthBasic, none, "1.1", 200, "1 basic"},
        {"combined field, nothing chosen", "/combined", "user", "pass", httpAuthNone, none, "1.1", 200, "2 basic"},
        {"combined field, digest chosen but not answerable", "/combined-sess", "user", "pass", httpAuthDigest, none,
         "1.1", 401, nullptr},
        {"unknown scheme with parameters before basic", "/newauth", "user", "pass", httpAuthNone, none, "1.1", 200,
         "2 basic"},
        {"two digest challenges, the second answerable", "/digest-two", "user", "pass", httpAuthDigest, none, "1.1",
         200, "2"},
        // Stale: the password was right; answered again with the new nonce.
        {"digest nonce gone stale", "/digest-stale", "user", "pass", httpAuthDigest, none, "1.1", 200, "3"},
        {"digest nonce gone stale, wrong password", "/digest-stale", "user", "wrong", httpAuthDigest, none, "1.1", 401,
         nullptr},
        // A scheme is its whole token: "Basicx" is not Basic.
        {"scheme that only begins like basic", "/basic-lookalike", "user", "pass", httpAuthNone, none, "1.1", 401,
         nullptr},
        {"ntlm after 401", "/ntlm", "User", "Password", httpAuthNone, none, "1.1", 200, "3 ntlm"},
        {"ntlm negotiate first", "/ntlm", "User", "Password", httpAuthNtlm, none, "1.1", 200, "2 ntlm"},
        {"ntlm kept alive on HTTP/1.0", "/ntlm", "User", "Password", httpAuthNtlm, none, "1.0", 200, "2 ntlm"},
        {"ntlm with domain", "/ntlm", "Domain\\User", "Password", httpAuthNone, none, "1.1", 200, "3 ntlm"},
        {"ntlm wrong password", "/ntlm", "User", "wrong", httpAuthNone, none, "1.1", 401, nullptr},
        {"ntlm before basic", "/ntlm-basic", "User", "Password", httpAuthNone, none, "1.1", 200, "3 ntlm"},
        // Answered from the challenge bytes without reading the name outside the message.
        {"ntlm challenge naming a target outside it", "/ntlm-bad", "User", "Password", httpAuthNone, none, "1.1", 200,
         "3 ntlm"},
        // Nothing to answer from: the server refuses what was sent, and that ends it.
        {"ntlm challenge without a message", "/ntlm-empty", "User", "Password", httpAuthNone, none, "1.1", 401,
         nullptr},
        {"ntlm without user", "/ntlm", "", "", httpAuthNone, none, "1.1", 401, nullptr},
    };
    for (const ServerCase& c : cases) {
        AuthClient a;
        a.http->SetRequestVer(c.version);
        a.http->Username = c.user;
        a.http->Password = c.password;
        a.http->ServerAuth = c.serverAuth;
        a.http->SetOptions(c.options);
        ASSERT_TRUE(a.Run(Plain(c.path))) << c.name;
        EXPECT_EQ(a.err, 0) << c.name << ": " << a.http->ReasonPhrase();
        EXPECT_EQ(a.http->StatusCode(), c.status) << c.name;
        if (c.body)
            EXPECT_EQ(AfterConnection(a.Body()), c.body) << c.name;
        else
            EXPECT_EQ(a.Body(), "<html>denied</html>") << c.name;
        EXPECT_EQ(a.http->State(), hcsReady) << c.name;
    }
}

// The user's credentials in the URL win over the properties.
TEST(HttpAuth, CredentialsFromTheUrl) {
    REQUIRE_AUTH_PEER();
    AuthClient a;
    a.http->Username = "nobody";
    a.http->Password = "nothing";
    ASSERT_TRUE(a.Run("http://user:pass@127.0.0.1:" + AuthPort("plain") + "/basic"));
    EXPECT_EQ(a.http->StatusCode(), 200);
    EXPECT_EQ(AfterConnection(a.Body()), "2");
}

// A body goes again with the retry, from its start; the NTLM negotiate step sends none, and
// Digest's auth-int covers it.
TEST(HttpAuth, UploadRepeatedAfterChallenge) {
    REQUIRE_AUTH_PEER();
    struct {
        const char* path;
        const char* user;
        const char* password;
        THttpAuthType serverAuth;
        const char* body;
    } cases[] = {
        {"/basic", "user", "pass", httpAuthNone, "2 payload"},
        {"/ntlm", "User", "Password", httpAuthNone, "3 ntlm payload"},
        {"/digest-int", "user", "pass", httpAuthDigest, "2 payload"},
    };
    for (const auto& c : cases) {
        AuthClient a;
        a.http->Username = c.user;
        a.http->Password = c.password;
        a.http->ServerAuth = c.serverAuth;
        framework::TMemoryStream up;
        up.WriteBuffer("payload", 7);
        up.SetPosition(0);
        a.http->UploadStream = &up;
        ASSERT_TRUE(a.Run(Plain(c.path), httpPOST)) << c.path;
        EXPECT_EQ(a.http->StatusCode(), 200) << c.path;
        EXPECT_EQ(AfterConnection(a.Body()), c.body) << c.path;
    }
}

// NTLM asked for by the owner, a server that asks for nothing: the negotiate step went
// without the body, so its 200 is no answer to the POST; the POST goes again, body and all.
TEST(HttpAuth, NtlmPostToAServerThatAsksForNothing) {
    REQUIRE_AUTH_PEER();
    for (const char* version : {"1.1", "1.0"}) {
        AuthClient a;
        a.http->SetRequestVer(version);
        a.http->Username = "User";
        a.http->Password = "Password";
        a.http->ServerAuth = httpAuthNtlm;
        framework::TMemoryStream up;
        up.WriteBuffer("junkelijunk", 11);
        up.SetPosition(0);
        a.http->UploadStream = &up;
        ASSERT_TRUE(a.Run(Plain("/open"), httpPOST)) << version;
        EXPECT_EQ(a.done, 1) << version;
        EXPECT_EQ(a.err, 0) << version << ": " << a.http->ReasonPhrase();
        EXPECT_EQ(a.http->StatusCode(), 200) << version;
        EXPECT_EQ(a.Body(), "junkelijunk") << version;
    }
}

// The owner's stream keeps what earlier requests wrote: a retry goes back to where this
// request began, also when the challenge had no body (NTLM's type-2 answer).
TEST(HttpAuth, RetryKeepsWhatEarlierRequestsWrote) {
    REQUIRE_AUTH_PEER();
    AuthClient a;
    a.http->Username = "User";
    a.http->Password = "Password";
    a.http->ServerAuth = httpAuthNtlm;
    ASSERT_TRUE(a.Run(Plain("/ntlm")));
    const std::string first = a.Body();
    ASSERT_EQ(AfterConnection(first), "2 ntlm");
    int done = a.done;
    a.http->URL = Plain("/ntlm");
    a.http->StartGet();
    ASSERT_TRUE(PumpUntil([&] { return a.done > done; }, 30000));
    EXPECT_EQ(a.http->StatusCode(), 200);
    ASSERT_EQ(a.Body().compare(0, first.size(), first), 0) << a.Body();
    EXPECT_EQ(AfterConnection(a.Body().substr(first.size())), "4 ntlm");
}

// OnBeforeAuth is asked for each method in the order NTLM, Digest, Basic; a refusal moves
// on to the next method, and refusing all makes the 401 the answer.
TEST(HttpAuth, BeforeAuthDecides) {
    REQUIRE_AUTH_PEER();
    {
        AuthClient a;
        a.http->Username = "user";
        a.http->Password = "pass";
        a.denied = {"ntlm"};
        ASSERT_TRUE(a.Run(Plain("/ntlm-basic")));
        EXPECT_EQ(a.http->StatusCode(), 200);
        EXPECT_EQ(AfterConnection(a.Body()), "2 basic");
        EXPECT_EQ(a.asked, (std::vector<std::string>{"ntlm", "basic"}));
    }
    {
        AuthClient a;
        a.http->Username = "user";
        a.http->Password = "pass";
        a.denied = {"ntlm", "basic"};
        ASSERT_TRUE(a.Run(Plain("/ntlm-basic")));
        EXPECT_EQ(a.err, 0);
        EXPECT_EQ(a.http->StatusCode(), 401);
        EXPECT_EQ(a.http->ResponseHeaders().Count() > 0, true);
    }
}

// An abort between the 401 and its retry (the client is ready then, the retry posted) ends
// the request there: the retry does not start afterwards.
TEST(HttpAuth, AbortBeforeTheRetryStarts) {
    REQUIRE_AUTH_PEER();
    AuthClient a;
    a.http->Username = "user";
    a.http->Password = "pass";
    bool challenged = false;
    a.http->OnStateChange = [&](framework::TComponent*) {
        if (a.http->State() == hcsReady && a.http->StatusCode() == 401) challenged = true;
    };
    a.http->URL = Plain("/basic");
    a.http->StartGet();
    // One message at a time, so the abort comes right after the one that decided the retry.
    bool aborted = false;
    const ULONGLONG end = GetTickCount64() + 10000;
    while (!aborted && GetTickCount64() < end) {
        MSG msg;
        if (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
            if (challenged) {
                a.http->Abort();
                aborted = true;
            }
        } else {
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
        }
    }
    ASSERT_TRUE(aborted);
    EXPECT_EQ(a.done, 1);
    testsupport::PumpFor(500);
    EXPECT_EQ(a.done, 1);
    EXPECT_EQ(a.http->State(), hcsReady);
    EXPECT_TRUE(a.Body().empty()) << a.Body();
    // The client serves the next request as usual.
    ASSERT_TRUE(a.Run(Plain("/basic")));
    EXPECT_EQ(a.http->StatusCode(), 200);
}

// The states a finished request leaves, and a second request on the kept connection.
TEST(HttpAuth, StatesAfterSuccessAndReuse) {
    REQUIRE_AUTH_PEER();
    AuthClient a;
    a.http->Username = "User";
    a.http->Password = "Password";
    ASSERT_TRUE(a.Run(Plain("/ntlm")));
    EXPECT_EQ(a.http->StatusCode(), 200);
    EXPECT_EQ(a.http->AuthNTLMState(), 4);
    ASSERT_EQ(a.http->WWWAuthInfos().size(), 0u);
    // The next request starts from nothing: the connection is kept, the server asks again.
    ASSERT_TRUE(a.Run(Plain("/ntlm")));
    EXPECT_EQ(a.http->StatusCode(), 200);
    EXPECT_EQ(AfterConnection(a.Body()), "6 ntlm");
}

// ---- Through proxies --------------------------------------------------------------------

struct TunnelCase {
    const char* name;
    const char* host;  // the python CONNECT proxy decides by the target host
    const char* user;
    const char* password;
    THttpAuthType proxyAuth;
    uint16_t err;
    int status;  // -1: not checked
};

// HTTPS through the python CONNECT proxy: it checks a CONNECT's Basic, Digest (method
// CONNECT, uri host:port, qop auth out of "auth,auth-int") and NTLM, then plays a target that
// speaks no TLS, so a granted tunnel ends in a failed handshake (code 7) and a refused one
// with the 407. Answers that break the bounds of the client end with code 12.
TEST(HttpAuth, ConnectThroughPythonProxy) {
    if (ProxyPort("http").empty()) GTEST_SKIP() << "proxy peers not started";
    ssltest::OpenSslScope ssl;
    TSslContext ctx(nullptr);
    const TunnelCase cases[] = {
        {"basic granted", "basic.test", "user", "pass", httpAuthBasic, httpErrSslHandshake, -1},
        {"basic after 407", "basic.test", "user", "pass", httpAuthNone, httpErrSslHandshake, -1},
        {"basic refused", "basic.test", "user", "nope", httpAuthBasic, 0, 407},
        {"basic without proxy user", "basic.test", "", "", httpAuthNone, 0, 407},
        {"digest granted", "digest.test", "user", "pass", httpAuthDigest, httpErrSslHandshake, -1},
        {"digest refused", "digest.test", "user", "nope", httpAuthDigest, 0, 407},
        {"ntlm granted", "ntlm.test", "user", "pass", httpAuthNtlm, httpErrSslHandshake, -1},
        // A challenge too big for an answer is longer than a header line may be.
        {"ntlm challenge too big", "ntlmbig65488.test", "user", "pass", httpAuthNtlm, httpErrBadResponse, -1},
        {"chunked 407 kept alive", "chunked.test", "user", "pass", httpAuthNone, httpErrSslHandshake, -1},
        {"huge length", "hugelen.test", "user", "pass", httpAuthNone, httpErrBadResponse, -1},
        {"huge chunk", "hugechunk.test", "user", "pass", httpAuthNone, httpErrBadResponse, -1},
        // The proxy's refusal is not the https document.
        {"forbidden", "forbidden.test", "user", "pass", httpAuthNone, httpErrProxyRefused, 403},
    };
    for (const TunnelCase& c : cases) {
        auto* https = new TSslHttpClient(nullptr);
        https->SetSslContext(&ctx);
        AuthClient a(https);
        a.http->Proxy = "127.0.0.1";
        a.http->ProxyPort = ProxyPort("http");
        a.http->ProxyUsername = c.user;
        a.http->ProxyPassword = c.password;
        a.http->ProxyAuth = c.proxyAuth;
        ASSERT_TRUE(a.Run(std::string("https://") + c.host + ":8443/x")) << c.name;
        EXPECT_EQ(a.err, c.err) << c.name << ": " << a.http->ReasonPhrase();
        if (c.status >= 0) {
            EXPECT_EQ(a.http->StatusCode(), c.status) << c.name;
        }
    }
}

// Server credentials never go into a CONNECT (the proxy would read them in clear), and
// the proxy's never into the tunnel.
TEST(HttpAuth, CredentialsGoWhereTheyBelong) {
    if (ProxyPort("http").empty()) GTEST_SKIP() << "proxy peers not started";
    ssltest::OpenSslScope ssl;
    TSslContext ctx(nullptr);
    auto* https = new TSslHttpClient(nullptr);
    https->SetSslContext(&ctx);
    AuthClient a(https);
    a.http->Proxy = "127.0.0.1:" + ProxyPort("http");
    a.http->ProxyUsername = "user";
    a.http->ProxyPassword = "pass";
    a.http->ProxyAuth = httpAuthBasic;
    a.http->Username = "server-user";
    a.http->Password = "server-secret";
    a.http->ServerAuth = httpAuthBasic;
    ASSERT_TRUE(a.Run("https://basic.test/x"));
    EXPECT_TRUE(a.Sent(a.connectLines, "Proxy-Authorization: Basic ")) << a.connectLines.size();
    EXPECT_FALSE(a.Sent(a.connectLines, "Authorization:"));
    // The target is no TLS server: no request went into the tunnel.
    EXPECT_EQ(a.err, httpErrSslHandshake);
    EXPECT_TRUE(a.requestLines.empty());
}

// A bearer token and cookies belong to the server as well: none of them in a CONNECT.
TEST(HttpAuth, TokensAndCookiesStayOutOfConnect) {
    if (ProxyPort("http").empty()) GTEST_SKIP() << "proxy peers not started";
    ssltest::OpenSslScope ssl;
    TSslContext ctx(nullptr);
    for (const THttpAuthType t : {httpAuthBearer, httpAuthToken, httpAuthJWT, httpAuthOAuth}) {
        auto* https = new TSslHttpClient(nullptr);
        https->SetSslContext(&ctx);
        AuthClient a(https);
        a.http->Proxy = "127.0.0.1:" + ProxyPort("http");
        a.http->ServerAuth = t;
        a.http->AuthBearerToken = "secret-token";
        a.http->Cookie = "session=secret";
        ASSERT_TRUE(a.Run("https://open.test/x")) << int(t);
        ASSERT_FALSE(a.connectLines.empty());
        for (const std::string& l : a.connectLines) EXPECT_EQ(l.find("secret"), std::string::npos) << l;
    }
}

struct SquidCase {
    const char* name;
    const char* user;
    const char* password;
    THttpAuthType proxyAuth;
    std::vector<std::string> denied;
    int status;
    int roundTrips;  // lines squid logs for the request
};

const std::vector<SquidCase>& SquidCases() {
    static const std::vector<SquidCase> cases = {
        {"basic sent at once", "user", "pass", httpAuthBasic, {}, 200, 1},
        {"basic after 407", "user", "pass", httpAuthNone, {"proxy ntlm"}, 200, 2},
        {"digest", "user", "pass", httpAuthDigest, {"proxy ntlm"}, 200, 2},
        {"digest wrong password", "user", "nope", httpAuthDigest, {"proxy ntlm"}, 407, 2},
        {"ntlm negotiate first", "user", "pass", httpAuthNtlm, {}, 200, 2},
        {"ntlm after 407", "user", "pass", httpAuthNone, {}, 200, 3},
    };
    return cases;
}

// Through squid, which offers NTLM, Digest and Basic at once, every case of the table twice:
// a plain request, and HTTPS through squid's tunnel to the peer's TLS listener, verified
// against the test CA, where the server asks for Basic itself.
TEST(HttpAuth, SquidPlainRequestsAndTunnelToTlsServer) {
    REQUIRE_SQUID();
    ssltest::OpenSslScope ssl;
    TSslContext ctx(nullptr);
    ssltest::SetUpVerifyingClient(ctx, ssltest::CertPath("ca.pem"));
    const struct {
        const char* route;  // as ExpectSquidTrips names it
        bool tls;
        std::string url;
        const char* bodyStart;
        unsigned tripsWaitMs;
    } routes[] = {
        {"plain", false, Plain("/echo"), "GET /echo ", 3000},
        {"tunnel", true, "https://127.0.0.1:" + AuthPort("tls1") + "/basic", "ok tls1 ", 5000},
    };
    for (const auto& r : routes) {
        for (const SquidCase& c : SquidCases()) {
            SCOPED_TRACE(std::string(r.route) + ", " + c.name);
            THttpClient* client;
            if (r.tls) {
                auto* https = new TSslHttpClient(nullptr);
                https->SetSslContext(&ctx);
                client = https;
            } else {
                client = new THttpClient(nullptr);
            }
            AuthClient a(client);
            if (r.tls) {
                a.http->Proxy = "127.0.0.1:" + ProxyPort("squid");
                a.http->Username = "user";
                a.http->Password = "pass";
            } else {
                a.http->Proxy = "127.0.0.1";
                a.http->ProxyPort = ProxyPort("squid");
            }
            a.http->ProxyUsername = c.user;
            a.http->ProxyPassword = c.password;
            a.http->ProxyAuth = c.proxyAuth;
            a.denied = c.denied;
            const size_t before = SquidLog().size();
            ASSERT_TRUE(a.Run(r.url));
            EXPECT_EQ(a.err, 0) << a.http->ReasonPhrase();
            EXPECT_EQ(a.http->StatusCode(), c.status);
            if (c.status == 200) {
                const std::string start = r.bodyStart;
                EXPECT_EQ(a.Body().compare(0, start.size(), start), 0) << a.Body().substr(0, 80);
                // The server's 401 and the retry went through the same tunnel.
                if (r.tls) {
                    EXPECT_EQ(a.Body().substr(a.Body().size() - 2), " 2") << a.Body();
                }
            }
            // squid logs a tunnel when it closes.
            a.http->Abort();
            a.http.reset();
            ExpectSquidTrips(before, c.roundTrips, r.route, c.name, r.tripsWaitMs);
        }
    }
}

// A kept tunnel leads to its own target only: a request for another server through the same
// proxy opens a new tunnel.
TEST(HttpAuth, KeptTunnelNotReusedForAnotherTarget) {
    REQUIRE_SQUID();
    ssltest::OpenSslScope ssl;
    TSslContext ctx(nullptr);
    ssltest::SetUpVerifyingClient(ctx, ssltest::CertPath("ca.pem"));
    auto* https = new TSslHttpClient(nullptr);
    https->SetSslContext(&ctx);
    AuthClient a(https);
    a.http->Proxy = "127.0.0.1:" + ProxyPort("squid");
    a.http->ProxyUsername = "user";
    a.http->ProxyPassword = "pass";
    a.http->ProxyAuth = httpAuthBasic;
    ASSERT_TRUE(a.Run("https://127.0.0.1:" + AuthPort("tls1") + "/echo"));
    EXPECT_EQ(a.http->StatusCode(), 200);
    ASSERT_TRUE(a.Run("https://127.0.0.1:" + AuthPort("tls1") + "/basic"));
    EXPECT_EQ(a.http->StatusCode(), 401);
    ASSERT_TRUE(a.Run("https://user:pass@127.0.0.1:" + AuthPort("tls2") + "/basic"));
    EXPECT_EQ(a.err, 0) << a.http->ReasonPhrase();
    EXPECT_EQ(a.Body().compare(0, 8, "ok tls2 "), 0) << a.Body();
}

// No proxy credentials and a proxy that asks for NTLM: only now is the logged-on user's
// session looked for. Where the system has no NTLM package (Wine without winbind) the
// request ends with the proxy's 407, as an answer, not as an error; requests that need no
// session are not touched by its absence.
TEST(HttpAuth, LoggedOnUserSessionOnlyWhenAsked) {
    REQUIRE_SQUID();
    AuthClient direct;
    ASSERT_TRUE(direct.Run(Plain("/echo")));
    EXPECT_EQ(direct.http->StatusCode(), 200);
    EXPECT_EQ(direct.http->SspiFailure(), "");

    AuthClient a;
    a.http->Proxy = "127.0.0.1:" + ProxyPort("squid");
    ASSERT_TRUE(a.Run(Plain("/echo")));
    EXPECT_EQ(a.err, 0) << a.http->ReasonPhrase();
    EXPECT_EQ(a.asked, (std::vector<std::string>{"proxy ntlm"}));
    if (a.http->StatusCode() == 407) {
        EXPECT_NE(a.http->SspiFailure(), "");
        std::printf("[ sspi ] %s\n", a.http->SspiFailure().c_str());
    } else {
        // A system with a working NTLM package: squid's fake helper takes any user.
        EXPECT_EQ(a.http->StatusCode(), 200);
    }
    // The same client goes on working where no session is needed.
    a.http->Proxy.clear();
    ASSERT_TRUE(a.Run(Plain("/echo")));
    EXPECT_EQ(a.err, 0);
    EXPECT_EQ(a.http->StatusCode(), 200);
}

// ---- The logged-on user's session through a canned security library ---------------------

// The security library of a system whose logged-on user is "User" with the password
// "Password": the tokens are real NTLM messages, so squid's helper takes them.
struct CannedSspi {
    SecurityFunctionTableA table{};
    SecPkgInfoA package{};
    SECURITY_STATUS firstStatus = SEC_I_CONTINUE_NEEDED;
    std::string challengeSeen;
    int tokens = 0;
};
CannedSspi* gSspi = nullptr;

void PutToken(PSecBufferDesc Out, const std::string& Token) {
    SecBuffer& b = Out->pBuffers[0];
    if (b.cbBuffer < Token.size()) return;
    std::memcpy(b.pvBuffer, Token.data(), Token.size());
    b.cbBuffer = ULONG(Token.size());
}

HMODULE WINAPI CannedLoad(LPCSTR) { return reinterpret_cast<HMODULE>(ULONG_PTR(0x7FF0AB000000ull)); }
BOOL WINAPI CannedFree(HMODULE) { return TRUE; }
PSecurityFunctionTableA WINAPI CannedInit() { return &gSspi->table; }
FARPROC WINAPI CannedGetProc(HMODULE, LPCSTR Name) {
    return std::strcmp(Name, "InitSecurityInterfaceA") ? nullptr
                                                        : reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&CannedInit));
}
SECURITY_STATUS WINAPI CannedQuery(SEC_CHAR*, PSecPkgInfoA* Info) {
    gSspi->package.cbMaxToken = 2888;
    *Info = &gSspi->package;
    return SEC_E_OK;
}
SECURITY_STATUS WINAPI CannedFreeBuffer(void*) { return SEC_E_OK; }
SECURITY_STATUS WINAPI CannedAcquire(SEC_CHAR*, SEC_CHAR*, ULONG, void*, void*, SEC_GET_KEY_FN, void*, PCredHandle Cred,
                                     PTimeStamp) {
    Cred->dwLower = Cred->dwUpper = 1;
    return SEC_E_OK;
}
SECURITY_STATUS WINAPI CannedInitialize(PCredHandle, PCtxtHandle Ctx, SEC_CHAR*, ULONG, ULONG, ULONG, PSecBufferDesc In,
                                        ULONG, PCtxtHandle NewCtx, PSecBufferDesc Out, ULONG*, PTimeStamp) {
    ++gSspi->tokens;
    if (!Ctx) {
        if (gSspi->firstStatus < 0) return gSspi->firstStatus;
        NewCtx->dwLower = NewCtx->dwUpper = 2;
        PutToken(Out, InetBase64Decode(NtlmBuildNegotiateMessage("", "", 0)));
        return gSspi->firstStatus;
    }
    gSspi->challengeSeen.assign(static_cast<const char*>(In->pBuffers[0].pvBuffer), In->pBuffers[0].cbBuffer);
    const TNTLM_Msg2_Info challenge = NtlmParseChallengeMessage(InetBase64Encode(gSspi->challengeSeen));
    PutToken(Out, InetBase64Decode(NtlmBuildAuthenticateMessage("", "HOST", "User", "Password", challenge, 1252, 0)));
    return SEC_E_OK;
}
SECURITY_STATUS WINAPI CannedComplete(PCtxtHandle, PSecBufferDesc) { return SEC_E_OK; }
SECURITY_STATUS WINAPI CannedDelete(PCtxtHandle) { return SEC_E_OK; }
SECURITY_STATUS WINAPI CannedFreeCred(PCredHandle) { return SEC_E_OK; }

class HttpAuthSspi : public ::testing::Test {
protected:
    void SetUp() override {
        NtlmAuthUnload();
        saved_ = SspiLoader();
        gSspi = &sspi_;
        SecurityFunctionTableA& t = sspi_.table;
        t.QuerySecurityPackageInfoA = CannedQuery;
        t.FreeContextBuffer = CannedFreeBuffer;
        t.AcquireCredentialsHandleA = CannedAcquire;
        t.InitializeSecurityContextA = CannedInitialize;
        t.CompleteAuthToken = CannedComplete;
        t.DeleteSecurityContext = CannedDelete;
        t.FreeCredentialHandle = CannedFreeCred;
        SspiLoader() = TSspiLoader{CannedLoad, CannedGetProc, CannedFree};
    }
    void TearDown() override {
        NtlmAuthUnload();
        SspiLoader() = saved_;
        gSspi = nullptr;
    }
    TSspiLoader saved_{};
    CannedSspi sspi_;
};

// Without proxy credentials, a proxy asking for NTLM gets the session's tokens: the negotiate
// message, then the answer to the challenge squid sent (handed over decoded), on a plain
// request and on a CONNECT; a session that cannot start ends the request with the 407.
TEST_F(HttpAuthSspi, ProxyAnsweredWithTheSessionsTokens) {
    REQUIRE_SQUID();
    {
        AuthClient a;
        a.http->Proxy = "127.0.0.1:" + ProxyPort("squid");
        ASSERT_TRUE(a.Run(Plain("/echo")));
        EXPECT_EQ(a.err, 0) << a.http->ReasonPhrase();
        EXPECT_EQ(a.http->StatusCode(), 200);
        EXPECT_EQ(sspi_.tokens, 2);
        EXPECT_EQ(sspi_.challengeSeen.compare(0, 9, std::string("NTLMSSP\0\2", 9)), 0);
        EXPECT_EQ(a.http->SspiFailure(), "");
    }
    {
        ssltest::OpenSslScope ssl;
        TSslContext ctx(nullptr);
        ssltest::SetUpVerifyingClient(ctx, ssltest::CertPath("ca.pem"));
        auto* https = new TSslHttpClient(nullptr);
        https->SetSslContext(&ctx);
        AuthClient a(https);
        a.http->Proxy = "127.0.0.1:" + ProxyPort("squid");
        a.http->Username = "user";
        a.http->Password = "pass";
        ASSERT_TRUE(a.Run("https://127.0.0.1:" + AuthPort("tls1") + "/basic"));
        EXPECT_EQ(a.err, 0) << a.http->ReasonPhrase();
        EXPECT_EQ(a.http->StatusCode(), 200);
        EXPECT_EQ(a.Body().compare(0, 8, "ok tls1 "), 0) << a.Body().substr(0, 80);
    }
    sspi_.firstStatus = SEC_E_NO_CREDENTIALS;
    AuthClient a;
    a.http->Proxy = "127.0.0.1:" + ProxyPort("squid");
    ASSERT_TRUE(a.Run(Plain("/echo")));
    EXPECT_EQ(a.err, 0);
    EXPECT_EQ(a.http->StatusCode(), 407);
    EXPECT_NE(a.http->SspiFailure().find("0x8009030E"), std::string::npos) << a.http->SspiFailure();
}

}  // namespace

namespace {

// The auth peer playing a proxy that wants Basic on every request, in front of its own /basic.
TEST(HttpAuth, ProxyCredentialsStayOnTheServerRetry) {
    REQUIRE_AUTH_PEER();
    struct Case {
        const char* name;
        const char* proxyUser;
        const char* proxyPassword;
        THttpAuthType proxyAuth;
        int status;
        const char* body;  // from the request number on; nullptr: not checked
    } cases[] = {
        // The 401's retry on the kept connection carries both credentials: two round trips.
        {"basic preset", "user", "pass", httpAuthBasic, 200, "2"},
        // Basic asked for without credentials: the proxy's NTLM offer does not bring in the
        // logged-on user's session.
        {"basic without credentials", "", "", httpAuthBasic, 407, nullptr},
    };
    for (const Case& c : cases) {
        AuthClient a;
        a.http->Proxy = "127.0.0.1:" + AuthPort("plain");
        a.http->ProxyUsername = c.proxyUser;
        a.http->ProxyPassword = c.proxyPassword;
        a.http->ProxyAuth = c.proxyAuth;
        a.http->Username = "user";
        a.http->Password = "pass";
        ASSERT_TRUE(a.Run("http://proxied.test/basic")) << c.name;
        EXPECT_EQ(a.err, 0) << c.name << ": " << a.http->ReasonPhrase();
        EXPECT_EQ(a.http->StatusCode(), c.status) << c.name;
        if (c.body) {
            EXPECT_EQ(AfterConnection(a.Body()), c.body) << c.name;
        }
        for (const std::string& asked : a.asked) EXPECT_NE(asked, "proxy ntlm") << c.name;
    }
}

// A 407 from a server reached directly is no proxy's: nothing is tried, no NTLM session made.
TEST(HttpAuth, DirectServerAskingAsAProxy) {
    REQUIRE_AUTH_PEER();
    AuthClient a;
    ASSERT_TRUE(a.Run(Plain("/407-ntlm")));
    EXPECT_EQ(a.err, 0);
    EXPECT_EQ(a.http->StatusCode(), 407);
    EXPECT_TRUE(a.asked.empty());
    EXPECT_TRUE(a.http->SspiFailure().empty());
    EXPECT_EQ(a.Body(), "<html>denied</html>");
}

}  // namespace
