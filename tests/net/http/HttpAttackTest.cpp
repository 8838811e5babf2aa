// What one party gives must not reach another: control bytes of a URL or of a field value
// never become lines of their own, cookies and secret-bearing extra headers stay with the
// origin they were given for (and out of a proxy's CONNECT), a connection authenticated for
// one user carries that user's requests only, "close" on any line of the answer closes, a
// URL reaches the host it names, and OnBeforeAuth is asked only for answers that are sent.
// Against the byte-exact peer, the authentication peer, the python CONNECT proxy and squid.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net/http/HttpClient.h"
#include "net/InetUtils.h"
#include "support/Pump.h"
#include "NetTestUtil.h"
#include "OpenSslTestUtil.h"
#include "SocketTestUtil.h"

namespace {

std::string HttpPort() { return nettest::HttpPeerPort(); }
std::string AuthPort(const std::string& Name) { return sockettest::PortIn("net-auth-peer\\ports.txt", Name); }
std::string ProxyPort(const std::string& Name) { return sockettest::ProxyPeerPort(Name); }
std::string Base() { return "http://127.0.0.1:" + HttpPort(); }
std::string AuthBase() { return "http://127.0.0.1:" + AuthPort("plain"); }

#define REQUIRE_PEERS() \
    if (HttpPort().empty() || AuthPort("plain").empty()) GTEST_SKIP() << "http or auth peer not started"

// OpenSSL loaded and a context that trusts the test CA, for HTTPS clients that verify.
struct VerifyingTls {
    ssltest::OpenSslScope ssl;
    TSslContext ctx{nullptr};
    VerifyingTls() { ssltest::SetUpVerifyingClient(ctx, ssltest::CertPath("ca.pem")); }
    TSslHttpClient* NewClient() {
        auto* https = new TSslHttpClient(nullptr);
        https->SetSslContext(&ctx);
        return https;
    }
};

bool EndsWith(const std::string& Text, const std::string& Tail) {
    return Text.size() >= Tail.size() && Text.compare(Text.size() - Tail.size(), Tail.size(), Tail) == 0;
}

// A client with what it did written down: its end, the heads it was about to send (one
// list of lines per request, CONNECTs apart), the connections it opened and the questions
// OnBeforeAuth was asked.
struct Probe {
    std::unique_ptr<THttpClient> http;
    framework::TMemoryStream body;
    int done = 0;
    uint16_t err = 0xFFFF;
    int connections = 0;
    int asked = 0;
    std::vector<std::vector<std::string>> requests, connects;

    explicit Probe(THttpClient* Client = new THttpClient(nullptr)) : http(Client) {
        http->SetRequestVer("1.1");
        http->ReceiveStream = &body;
        http->OnRequestDone = [this](framework::TComponent*, THttpRequest, uint16_t e) {
            ++done;
            err = e;
        };
        http->OnStateChange = [this](framework::TComponent*) {
            if (http->State() == hcsResolving) ++connections;
        };
        http->OnBeforeAuth = [this](framework::TComponent*, THttpAuthType, bool, const std::string&, bool&) { ++asked; };
        http->OnBeforeHeaderSend = [this](framework::TComponent*, const std::string& Method, framework::TStringList& L) {
            std::vector<std::string> lines;
            for (int i = 0; i < L.Count(); ++i) lines.push_back(L[i]);
            (Method == "CONNECT" ? connects : requests).push_back(lines);
        };
    }
    bool Run(const std::string& Url) { return nettest::RunHttpRequest(*http, body, done, Url, httpGET, 30000); }
    std::string Body() const { return body.Bytes(); }
    // Requests of the last run whose head held a line starting with Prefix.
    static int Carrying(const std::vector<std::vector<std::string>>& Heads, const std::string& Prefix) {
        int n = 0;
        for (const auto& head : Heads)
            for (const std::string& l : head)
                if (l.compare(0, Prefix.size(), Prefix) == 0) {
                    ++n;
                    break;
                }
        return n;
    }
};

// ---- Control bytes -----------------------------------------------------------------------

// A URL holding a control byte in any part, or a field value the caller set holding CR, LF
// or NUL, is refused when the request starts: nothing is sent, and the client goes on
// working once the value is sound.
TEST(HttpAttack, ControlBytesRefusedBeforeAnythingIsSent) {
    REQUIRE_PEERS();
    using Setter = std::function<void(THttpClient&)>;
    const std::string port = HttpPort();
    const std::string nul("a\0b", 3);
    struct Case {
        const char* name;
        std::string url;  // empty: Base() + "/echo"
        Setter set;
    } cases[] = {
        {"CR LF in the path", Base() + "/ok/x\r\nX-Injected: path", nullptr},
        {"LF in the query", Base() + "/echo?a=1\nX-Injected: query", nullptr},
        {"CR LF in the host", "http://127.0.0.1\r\nX-Injected: host:" + port + "/echo", nullptr},
        {"NUL in the path", Base() + "/echo" + nul, nullptr},
        {"tab in the path", Base() + "/ec\tho", nullptr},
        {"DEL in the query", Base() + "/echo?\x7f", nullptr},
        {"Sender", "", [](THttpClient& h) { h.Sender = "me\r\nX-Injected: from"; }},
        {"Agent", "", [](THttpClient& h) { h.Agent = "agent\r\nX-Injected: agent"; }},
        {"Accept", "", [](THttpClient& h) { h.Accept = "*/*\nX-Injected: accept"; }},
        {"AcceptLanguage", "", [](THttpClient& h) { h.AcceptLanguage = "en\rX-Injected: lang"; }},
        {"Reference", "", [](THttpClient& h) { h.Reference = "http://r/\r\nX-Injected: ref"; }},
        {"Connection", "", [](THttpClient& h) { h.Connection = "keep-alive\r\nX-Injected: conn"; }},
        {"Cookie", "", [](THttpClient& h) { h.Cookie = "a=1\r\nX-Injected: cookie"; }},
        {"Cookie with NUL", "", [nul](THttpClient& h) { h.Cookie = nul; }},
        {"ContentRangeBegin", "", [](THttpClient& h) { h.ContentRangeBegin = "1\r\nX-Injected: range"; }},
        {"ReqIfMatch", "", [](THttpClient& h) { h.ReqIfMatch = "\"e\"\r\nX-Injected: etag"; }},
        {"AuthBearerToken", "",
         [](THttpClient& h) {
             h.ServerAuth = httpAuthBearer;
             h.AuthBearerToken = "t\r\nX-Injected: token";
         }},
        {"Digest user name", "",
         [](THttpClient& h) {
             h.ServerAuth = httpAuthDigest;
             h.Username = "al\r\nX-Injected: user";
             h.Password = "pw";
         }},
        {"proxy user name", "",
         [](THttpClient& h) {
             h.ProxyAuth = httpAuthDigest;
             h.ProxyUsername = "al\r\nX-Injected: proxy user";
             h.ProxyPassword = "pw";
         }},
        {"ExtraHeaders value", "", [](THttpClient& h) { h.ExtraHeaders().Add("X-Extra: v\r\nX-Injected: extra"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Probe p;
        if (c.set) c.set(*p.http);
        p.http->URL = c.url.empty() ? Base() + "/echo" : c.url;
        try {
            p.http->StartGet();
            ADD_FAILURE() << "started";
            testsupport::PumpUntil([&] { return p.done > 0; }, 10000);
            EXPECT_EQ(p.Body().find("X-Injected"), std::string::npos) << p.Body();
        } catch (const EHttpException& e) {
            EXPECT_EQ(e.ErrorCode, httpErrUnsafeText) << e.what();
        }
        EXPECT_EQ(p.http->State(), hcsReady);
        EXPECT_EQ(p.connections, 0);
    }
    // Nothing is left behind: the same client with sound values is served.
    Probe p;
    p.http->Cookie = "a=1\r\nX-Injected: cookie";
    EXPECT_THROW(p.http->StartGet(), EHttpException);
    p.http->Cookie = "a=1";
    ASSERT_TRUE(p.Run(Base() + "/echo"));
    EXPECT_EQ(p.err, 0);
    EXPECT_NE(p.Body().find("\r\nCookie: a=1\r\n"), std::string::npos) << p.Body();
}

// A value changed by a handler on the way (here before a relocation is followed) is refused
// as well: the request ends with the code, nothing of it reaches the target.
TEST(HttpAttack, ControlBytesSetOnTheWayEndTheRequest) {
    REQUIRE_PEERS();
    Probe p;
    p.http->OnLocationChange = [&](framework::TComponent*) { p.http->Cookie = "a=1\r\nX-Injected: relocated"; };
    ASSERT_TRUE(p.Run(Base() + "/redirect?to=" + nettest::QueryValue("/echo")));
    EXPECT_EQ(p.err, httpErrUnsafeText);
    EXPECT_EQ(p.Body().find("X-Injected"), std::string::npos) << p.Body();
}

// ---- Secrets and their origin ------------------------------------------------------------

// The Cookie property and the Authorization, Cookie and Proxy-Authorization lines of
// ExtraHeaders belong to the request's scheme, host and port: a relocation elsewhere leaves
// them behind and one back brings them again; other extra lines go everywhere.
TEST(HttpAttack, SecretsStayWithTheirOrigin) {
    REQUIRE_PEERS();
    const std::string other = AuthBase();
    struct Case {
        const char* name;
        std::string url;
        bool secrets;  // the target gets them
    } cases[] = {
        {"same origin", Base() + "/redirect?to=" + nettest::QueryValue("/echo"), true},
        {"another port", Base() + "/redirect?to=" + nettest::QueryValue(other + "/echo"), false},
        {"another host", Base() + "/redirect?to=" + nettest::QueryValue("http://localhost:" + HttpPort() + "/echo"), false},
        {"away and back to the origin",
         Base() + "/redirect?to=" + nettest::QueryValue(other + "/redirect?to=" + nettest::QueryValue(Base() + "/echo")), true},
    };
    const char* secrets[] = {"Cookie: sid=prop", "Authorization: Bearer extra", "Cookie: x=extra",
                             "Proxy-Authorization: Basic extra"};
    auto check = [&](const std::string& Echo, bool Expected) {
        ASSERT_EQ(Echo.rfind("GET /echo ", 0), 0u) << Echo;
        for (const char* s : secrets)
            EXPECT_EQ(Echo.find(std::string("\r\n") + s + "\r\n") != std::string::npos, Expected) << s << "\n" << Echo;
        EXPECT_NE(Echo.find("\r\nX-Plain: everywhere\r\n"), std::string::npos) << Echo;
    };
    auto prepare = [](THttpClient& h) {
        h.Cookie = "sid=prop";
        h.ExtraHeaders().Add("Authorization: Bearer extra");
        h.ExtraHeaders().Add("Cookie: x=extra");
        h.ExtraHeaders().Add("Proxy-Authorization: Basic extra");
        h.ExtraHeaders().Add("X-Plain: everywhere");
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Probe p;
        prepare(*p.http);
        ASSERT_TRUE(p.Run(c.url));
        EXPECT_EQ(p.err, 0) << p.http->ReasonPhrase();
        check(p.Body(), c.secrets);
    }
    // From https to http they would go out in clear.
    if (AuthPort("tls1").empty()) return;
    SCOPED_TRACE("https to http");
    VerifyingTls tls;
    Probe p(tls.NewClient());
    prepare(*p.http);
    ASSERT_TRUE(p.Run("https://127.0.0.1:" + AuthPort("tls1") + "/redirect?to=" + nettest::QueryValue(Base() + "/echo")));
    EXPECT_EQ(p.err, 0) << p.http->ReasonPhrase();
    check(p.Body(), false);
}

// No line of ExtraHeaders goes to the proxy in a CONNECT: the owner's lines are for the
// server, and the CONNECT travels in clear.
TEST(HttpAttack, NoExtraHeaderInAConnect) {
    if (ProxyPort("http").empty()) GTEST_SKIP() << "proxy peers not started";
    Probe p;
    p.http->Proxy = "127.0.0.1";
    p.http->ProxyPort = ProxyPort("http");
    p.http->ExtraHeaders().Add("Authorization: Bearer extra");
    p.http->ExtraHeaders().Add("Cookie: x=extra");
    p.http->ExtraHeaders().Add("X-Plain: server only");
    ASSERT_TRUE(p.Run("https://open.test/x"));
    ASSERT_EQ(p.connects.size(), 1u);
    for (const std::string& l : p.connects[0]) {
        EXPECT_EQ(l.find("extra"), std::string::npos) << l;
        EXPECT_EQ(l.find("X-Plain"), std::string::npos) << l;
    }
}

// ---- Connections authenticated for one user ------------------------------------------------

// NTLM to a server that authenticates the connection: after alice, a request without
// credentials or with bob's goes on a new connection; alice's own next one keeps hers.
TEST(HttpAttack, NtlmConnectionCarriesItsUserOnly) {
    REQUIRE_PEERS();
    Probe p;
    auto as = [&](const char* User) {
        p.http->Username = User;
        p.http->Password = *User ? "Password" : "";
        const int before = p.connections;
        EXPECT_TRUE(p.Run(AuthBase() + "/ntlm-conn"));
        return p.connections - before;
    };
    EXPECT_EQ(as("User"), 1);
    EXPECT_EQ(p.http->StatusCode(), 200);
    EXPECT_TRUE(EndsWith(p.Body(), " as User")) << p.Body();
    EXPECT_EQ(as("User"), 0) << "the same user keeps the connection";
    EXPECT_TRUE(EndsWith(p.Body(), " as User")) << p.Body();
    EXPECT_EQ(as(""), 1);
    EXPECT_EQ(p.http->StatusCode(), 401) << p.Body();
    EXPECT_EQ(as("User"), 0);
    EXPECT_EQ(as("Bob"), 1);
    EXPECT_EQ(p.http->StatusCode(), 200);
    EXPECT_TRUE(EndsWith(p.Body(), " as Bob")) << p.Body();
}

// The same through squid: its NTLM authenticates the connection to the proxy, and a tunnel
// opened with alice's Basic credentials is alice's.
TEST(HttpAttack, ProxyConnectionsCarryTheirUserOnly) {
    if (AuthPort("plain").empty() || ProxyPort("squid").empty()) GTEST_SKIP() << "auth peer or squid not started";
    {
        SCOPED_TRACE("NTLM to the proxy");
        Probe p;
        p.http->Proxy = "127.0.0.1:" + ProxyPort("squid");
        p.http->ProxyAuth = httpAuthNtlm;
        p.http->ProxyUsername = "alice";
        p.http->ProxyPassword = "pw";
        ASSERT_TRUE(p.Run(AuthBase() + "/echo"));
        EXPECT_EQ(p.http->StatusCode(), 200);
        p.requests.clear();
        p.http->ProxyUsername = "bob";
        const int before = p.connections;
        ASSERT_TRUE(p.Run(AuthBase() + "/echo"));
        EXPECT_EQ(p.http->StatusCode(), 200);
        EXPECT_EQ(p.connections - before, 1);
        EXPECT_GE(Probe::Carrying(p.requests, "Proxy-Authorization: NTLM "), 1);
    }
    if (AuthPort("tls1").empty()) return;
    SCOPED_TRACE("tunnel");
    VerifyingTls tls;
    Probe p(tls.NewClient());
    p.http->Proxy = "127.0.0.1:" + ProxyPort("squid");
    p.http->ProxyAuth = httpAuthBasic;
    p.http->ProxyUsername = "alice";
    p.http->ProxyPassword = "pw";
    const std::string url = "https://127.0.0.1:" + AuthPort("tls1") + "/echo";
    ASSERT_TRUE(p.Run(url));
    EXPECT_EQ(p.http->StatusCode(), 200) << p.http->ReasonPhrase();
    ASSERT_TRUE(p.Run(url));
    EXPECT_EQ(p.connects.size(), 1u) << "alice's tunnel is kept for alice";
    p.http->ProxyUsername = "bob";
    ASSERT_TRUE(p.Run(url));
    EXPECT_EQ(p.http->StatusCode(), 200) << p.http->ReasonPhrase();
    ASSERT_EQ(p.connects.size(), 2u);
    EXPECT_EQ(Probe::Carrying({p.connects[1]}, "Proxy-Authorization: Basic " + InetBase64Encode("bob:pw")), 1);
}

// ---- Connection lines as one list --------------------------------------------------------

// "close" on one line and "keep-alive" on a later one (of the same name or the other): the
// connection closes, so the next request and a followed relocation go on a new one. The peer
// holds the connection open a while after such an answer, reading nothing.
TEST(HttpAttack, CloseOnAnyConnectionLineCloses) {
    REQUIRE_PEERS();
    const char* forms[] = {
        "Connection: close\r\nConnection: keep-alive\r\n",
        "Connection: close\r\nProxy-Connection: keep-alive\r\n",
        "Proxy-Connection: close\r\nConnection: keep-alive\r\n",
        "Connection: keep-alive, close\r\n",
    };
    for (const char* form : forms) {
        SCOPED_TRACE(form);
        Probe p;
        const std::string ok = std::string("HTTP/1.1 200 OK\r\n") + form + "Content-Length: 2\r\n\r\nok";
        ASSERT_TRUE(p.Run(Base() + "/raw?hold=1&a=" + nettest::Hex(ok)));
        EXPECT_EQ(p.err, 0);
        ASSERT_TRUE(p.Run(Base() + "/conn"));
        EXPECT_EQ(p.err, 0) << p.http->ReasonPhrase();
        EXPECT_EQ(p.http->StatusCode(), 200);

        const std::string moved = std::string("HTTP/1.1 302 Found\r\nLocation: /conn\r\n") + form +
                                  "Content-Length: 0\r\n\r\n";
        ASSERT_TRUE(p.Run(Base() + "/raw?hold=1&a=" + nettest::Hex(moved)));
        EXPECT_EQ(p.err, 0) << p.http->ReasonPhrase();
        EXPECT_EQ(p.http->StatusCode(), 200);
    }
}

// ---- The authority ---------------------------------------------------------------------------

// "#" ends the authority: the request goes to the host before it, with no credentials made
// of what follows.
TEST(HttpAttack, FragmentEndsTheAuthority) {
    REQUIRE_PEERS();
    Probe p;
    // Nothing listens at 127.0.0.1:1; the peer answers the bare path with its 404.
    ASSERT_TRUE(p.Run(Base() + "#@127.0.0.1:1/echo"));
    EXPECT_EQ(p.err, 0) << p.http->ReasonPhrase();
    EXPECT_EQ(p.http->StatusCode(), 404);
    ASSERT_EQ(p.requests.size(), 1u);
    EXPECT_EQ(p.requests[0][0], "GET / HTTP/1.1");
    EXPECT_EQ(Probe::Carrying(p.requests, "Authorization:"), 0);
}

// ---- Questions and answers -------------------------------------------------------------------

// A prompting OnBeforeAuth is asked only where an answer follows: each question has its
// request carrying credentials.
TEST(HttpAttack, OnBeforeAuthAskedOnlyForAnswersSent) {
    REQUIRE_PEERS();
    struct Case {
        const char* name;
        const char* path;
        const char* user;
        const char* password;
        THttpAuthType serverAuth;
        int answers;
    } cases[] = {
        {"stale twice", "/digest-stale-always", "user", "pass", httpAuthDigest, 2},
        {"Digest without a nonce", "/digest-nononce", "user", "pass", httpAuthDigest, 0},
        {"Basic refused", "/basic", "user", "wrong", httpAuthNone, 1},
        {"NTLM refused", "/ntlm", "User", "wrong", httpAuthNone, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Probe p;
        p.http->Username = c.user;
        p.http->Password = c.password;
        p.http->ServerAuth = c.serverAuth;
        ASSERT_TRUE(p.Run(AuthBase() + c.path));
        EXPECT_EQ(p.err, 0) << p.http->ReasonPhrase();
        EXPECT_EQ(p.http->StatusCode(), 401);
        EXPECT_EQ(Probe::Carrying(p.requests, "Authorization: "), c.answers);
        // The stale nonce is answered again without asking.
        EXPECT_EQ(p.asked, std::string(c.name) == "stale twice" ? 1 : c.answers);
    }
}

}  // namespace
