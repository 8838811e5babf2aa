// The SOCKS and HTTP CONNECT layers against local proxies (tests/peers/proxy_peers.py),
// and against squid and microsocks as reference proxies in front of the echo peer.
// Once a connection is granted the proxy plays the target: it sends "req=<hex of the
// request it got>\n" in the same segment as its grant, then echoes. So each case sees the
// exact bytes the layer sent, and that bytes following the grant reach the owner first.
#include <gtest/gtest.h>
#include <winsock2.h>

#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "net/http/HttpClient.h"
#include "net/InetSocketErrors.h"
#include "net/socket/NetSocket.h"
#include "support/Pump.h"
#include "OpenSslTestUtil.h"
#include "SocketTestUtil.h"

using testsupport::PumpUntil;

namespace {

std::string ProxyPort(const std::string& name) { return sockettest::ProxyPeerPort(name); }

#define REQUIRE_PROXIES() \
    if (ProxyPort("http").empty()) GTEST_SKIP() << "proxy peers not started"

std::string Hex(const std::string& s) {
    static const char* d = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out;
}

// A socket with its events recorded; the target's answer collects in `got`.
struct Probe {
    std::unique_ptr<TNetSocket> sock = std::make_unique<TNetSocket>(nullptr);
    bool done = false, closed = false;
    int connectErr = -1, socksErr = 0, tunnelErr = 0;
    THttpTunnelServerAuthTypes offered = 0;
    std::string got, errMsg;
    std::vector<TSocksAuthState> authStates;
    Probe() {
        sock->OnSessionConnected = [this](framework::TComponent*, uint16_t e) {
            connectErr = e;
            done = true;
        };
        sock->OnSessionClosed = [this](framework::TComponent*, uint16_t) { closed = true; };
        sock->OnDataAvailable = [this](framework::TComponent*, uint16_t) {
            // Small reads, so that bytes buffered by a layer take several calls.
            char buf[7];
            const int n = sock->ReceiveData(buf, sizeof(buf));
            if (n > 0) got.append(buf, size_t(n));
        };
        sock->OnSocksError = [this](framework::TComponent*, uint16_t e, const std::string& m) {
            socksErr = e;
            errMsg = m;
        };
        sock->OnSocksAuthState = [this](framework::TComponent*, TSocksAuthState s) { authStates.push_back(s); };
        sock->OnHttpTunnelError = [this](framework::TComponent*, uint16_t e, THttpTunnelServerAuthTypes o,
                                         const std::string& m) {
            tunnelErr = e;
            offered = o;
            errMsg = m;
        };
    }
    bool Run(const std::string& host, const std::string& port) {
        sock->SetAddr(host);
        sock->SetPort(port);
        sock->Connect();
        return PumpUntil([&] { return done; }, 10000);
    }
    // The request line the proxy echoed, then the bytes echoed back after it.
    bool RoundTrip(const std::string& data) {
        if (!PumpUntil([&] { return got.find('\n') != std::string::npos; }, 10000)) return false;
        const size_t base = got.size();
        sock->SendText(data);
        return PumpUntil([&] { return got.size() >= base + data.size(); }, 10000);
    }
};

std::string PortBytes(int p) { return std::string{char(p >> 8), char(p & 0xFF)}; }

}  // namespace

TEST(SocksLayer, GrantedRequestsAndEarlyBytes) {
    REQUIRE_PROXIES();
    const std::string name255(255, 'n');
    struct Case {
        const char* name;
        std::string level, peer, host;
        bool auth;
        std::string request;  // exact connect request the server must have got
        std::string boundAddr;
    } cases[] = {
        {"5 host name", "5", "socks5", "target.test", false,
         std::string("\x05\x01\x00\x03\x0b", 5) + "target.test" + PortBytes(4321), "127.0.0.1"},
        {"5 IPv4 literal", "5", "socks5", "10.1.2.3", false,
         std::string("\x05\x01\x00\x01\x0a\x01\x02\x03", 8) + PortBytes(4321), "127.0.0.1"},
        {"5 IPv6 literal", "5", "socks5", "::1", false,
         std::string("\x05\x01\x00\x04", 4) + std::string(15, '\0') + "\x01" + PortBytes(4321), "127.0.0.1"},
        {"5 name of 255 bytes", "5", "socks5", name255, false,
         std::string("\x05\x01\x00\x03\xff", 5) + name255 + PortBytes(4321), "127.0.0.1"},
        {"5 reply in pieces", "5", "socks5", "pieces.test", false,
         std::string("\x05\x01\x00\x03\x0b", 5) + "pieces.test" + PortBytes(4321), "127.0.0.1"},
        {"5 bound name of 255 bytes", "5", "socks5", "longbound.test", false,
         std::string("\x05\x01\x00\x03\x0e", 5) + "longbound.test" + PortBytes(4321), std::string(255, 'b')},
        {"5 user and password", "5", "socks5auth", "target.test", true,
         std::string("\x05\x01\x00\x03\x0b", 5) + "target.test" + PortBytes(4321), "127.0.0.1"},
        {"4 IPv4", "4", "socks4", "127.0.0.1", false,
         "\x04\x01" + PortBytes(4321) + std::string("\x7f\x00\x00\x01", 4) + "user" + std::string(1, '\0'), ""},
        {"4A host name", "4a", "socks4", "target.test", false,
         "\x04\x01" + PortBytes(4321) + std::string("\x00\x00\x00\x01", 4) + "user" + std::string(1, '\0') +
             "target.test" + std::string(1, '\0'),
         ""},
        {"4A reply in pieces", "4A", "socks4", "pieces.test", false,
         "\x04\x01" + PortBytes(4321) + std::string("\x00\x00\x00\x01", 4) + "user" + std::string(1, '\0') +
             "pieces.test" + std::string(1, '\0'),
         ""},
    };
    for (const Case& c : cases) {
        Probe p;
        p.sock->SetSocksServer("127.0.0.1");
        p.sock->SetSocksPort(ProxyPort(c.peer));
        p.sock->SetSocksLevel(c.level);
        p.sock->SocksUsercode = "user";
        p.sock->SocksPassword = "pass";
        p.sock->SocksAuthentication = c.auth ? socksAuthenticateUsercode : socksNoAuthentication;
        ASSERT_TRUE(p.Run(c.host, "4321")) << c.name;
        ASSERT_EQ(p.connectErr, 0) << c.name << " " << p.errMsg;
        ASSERT_TRUE(p.RoundTrip("ping")) << c.name;
        // What followed the grant in its segment comes first, then what was read later.
        EXPECT_EQ(p.got, "req=" + Hex(c.request) + "\nping") << c.name;
        EXPECT_EQ(p.sock->Addr(), c.host) << c.name;
        if (c.level == "5") {
            EXPECT_EQ(p.sock->SocksBoundAddr(), c.boundAddr) << c.name;
            EXPECT_EQ(p.sock->SocksBoundPort(), "4242") << c.name;
        }
        if (c.auth) {
            EXPECT_EQ(p.authStates, (std::vector<TSocksAuthState>{socksAuthStart, socksAuthSuccess})) << c.name;
        }
        p.sock->Abort();
    }
}

TEST(SocksLayer, RefusalsReachTheOwnerAsConnectErrors) {
    REQUIRE_PROXIES();
    struct Case {
        const char* name;
        std::string level, peer, host, user, password;
        bool auth;
        int code;
    } cases[] = {
        {"method 0xFF", "5", "socks5auth", "target.test", "user", "pass", false, 20003},
        {"wrong password", "5", "socks5auth", "target.test", "user", "bad", true, 20015},
        {"connection refused", "5", "socks5", "refuse.test", "", "", false, 20008},
        {"unknown address type", "5", "socks5", "badatyp.test", "", "", false, 20011},
        {"4A rejected", "4A", "socks4", "refuse.test", "", "", false, 20016},
    };
    for (const Case& c : cases) {
        Probe p;
        p.sock->SetSocksServer("127.0.0.1");
        p.sock->SetSocksPort(ProxyPort(c.peer));
        p.sock->SetSocksLevel(c.level);
        p.sock->SocksUsercode = c.user;
        p.sock->SocksPassword = c.password;
        p.sock->SocksAuthentication = c.auth ? socksAuthenticateUsercode : socksNoAuthentication;
        ASSERT_TRUE(p.Run(c.host, "4321")) << c.name;
        EXPECT_EQ(p.connectErr, c.code) << c.name;
        EXPECT_EQ(p.socksErr, c.code) << c.name;
        EXPECT_TRUE(PumpUntil([&] { return p.sock->State() == wsClosed; }, 10000)) << c.name;
        EXPECT_TRUE(p.got.empty()) << c.name;
    }
}

// A server that picks user/password although only "no authentication" was offered gets no
// credentials (least of all a user code whose length wrapped to its low byte).
TEST(SocksLayer, MethodNotOfferedIsRefused) {
    REQUIRE_PROXIES();
    for (const std::string& user : {std::string(), std::string("user"), std::string(300, 'u')}) {
        Probe p;
        p.sock->SetSocksServer("127.0.0.1");
        p.sock->SetSocksPort(ProxyPort("socks5pushy"));
        p.sock->SocksUsercode = user;
        p.sock->SocksPassword = "pass";
        p.sock->SocksAuthentication = socksNoAuthentication;
        ASSERT_TRUE(p.Run("target.test", "4321")) << user.size();
        EXPECT_EQ(p.connectErr, 20003) << user.size();
        EXPECT_EQ(p.socksErr, 20003) << user.size();
        EXPECT_TRUE(p.authStates.empty()) << user.size();
        EXPECT_TRUE(PumpUntil([&] { return p.sock->State() == wsClosed; }, 10000));
        EXPECT_TRUE(p.got.empty()) << p.got;
    }
}

namespace {

// A port of 127.0.0.1 that nobody listens on (bound, then let go).
std::string ClosedPort() {
    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return std::string();
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof(a);
    std::string port;
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = std::to_string(ntohs(a.sin_port));
    closesocket(s);
    WSACleanup();
    return port;
}

}  // namespace

// Both layers connect to their proxy in place of the target: whether the proxy cannot be
// resolved, is refused by the layer or does not answer, the target's address and port are
// what the owner set, and the layer is idle again (a later connect starts afresh).
TEST(ProxyLayers, TargetStaysInPlaceWhenTheProxyIsNotReached) {
    const std::string closed = ClosedPort();
    ASSERT_FALSE(closed.empty());
    struct Case {
        const char* name;
        bool socks;
        std::string level, server, port;
        const char* raised;  // the exception's text, or nullptr: the connect fails later
    } cases[] = {
        {"tunnel, port no service", false, "", "127.0.0.1", "no-such-service", "Connect: "},
        {"SOCKS, port no service", true, "5", "127.0.0.1", "no-such-service", "Connect: "},
        {"SOCKS 4, IPv6 proxy", true, "4", "::1", closed, "Connect: IPv6 not supported with current socks version"},
        {"tunnel, nobody listens", false, "", "127.0.0.1", closed, nullptr},
        {"SOCKS 5, nobody listens", true, "5", "127.0.0.1", closed, nullptr},
        {"SOCKS 4, nobody listens", true, "4", "127.0.0.1", closed, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Probe p;
        if (c.socks) {
            p.sock->SetSocksServer(c.server);
            p.sock->SetSocksPort(c.port);
            p.sock->SetSocksLevel(c.level);
        } else {
            p.sock->SetHttpTunnelServer(c.server);
            p.sock->SetHttpTunnelPort(c.port);
        }
        for (int round = 1; round <= 2; ++round) {
            SCOPED_TRACE(round);
            p.done = false;
            p.connectErr = -1;
            p.sock->SetAddr("target.test");
            p.sock->SetPort("8080");
            std::string raised;
            try {
                p.sock->Connect();
            } catch (const ESocketException& e) {
                raised = e.Message();
            }
            if (c.raised) {
                EXPECT_EQ(raised.rfind(c.raised, 0), 0u) << raised;
                EXPECT_FALSE(p.done);
            } else {
                EXPECT_EQ(raised, "");
                ASSERT_TRUE(PumpUntil([&] { return p.done; }, 10000));
                EXPECT_NE(p.connectErr, 0);
                EXPECT_EQ(p.socksErr, 0);
                EXPECT_EQ(p.tunnelErr, 0);
            }
            EXPECT_EQ(p.sock->Addr(), "target.test");
            EXPECT_EQ(p.sock->Port(), "8080");
            EXPECT_EQ(p.sock->State(), wsClosed);
            EXPECT_TRUE(p.got.empty());
        }
    }
}

TEST(SocksLayer, ValuesOverLengthBytesAreRefusedBeforeConnecting) {
    // One length byte each: 256 bytes would wrap to 0 and send a different request.
    struct Case {
        const char* name;
        std::string level, host, user, password;
    } cases[] = {
        {"host name of 256", "5", std::string(256, 'h'), "", ""},
        {"user of 256", "5", "target.test", std::string(256, 'u'), "p"},
        {"password of 256", "5", "target.test", "u", std::string(256, 'p')},
        {"4A host name of 256", "4A", std::string(256, 'h'), "", ""},
    };
    for (const Case& c : cases) {
        TNetSocket s(nullptr);
        s.SetSocksServer("127.0.0.1");
        s.SetSocksPort("1080");
        s.SetSocksLevel(c.level);
        s.SocksUsercode = c.user;
        s.SocksPassword = c.password;
        s.SocksAuthentication = socksAuthenticateUsercode;
        s.SetAddr(c.host);
        s.SetPort("80");
        EXPECT_THROW(s.Connect(), ESocketException) << c.name;
        EXPECT_EQ(s.State(), wsClosed) << c.name;
    }
}

TEST(SocksLayer, SettingsAndProxyUrl) {
    TNetSocket s(nullptr);
    s.SetSocksLevel("4a");
    EXPECT_EQ(s.SocksLevel(), "4A");
    EXPECT_THROW(s.SetSocksLevel("6"), ESocketException);
    EXPECT_EQ(s.SocksLevel(), "4A");

    s.SetProxyURL("socks5://u:p@proxy.test:1081");
    EXPECT_EQ(s.SocksServer(), "proxy.test");
    EXPECT_EQ(s.SocksPort(), "1081");
    EXPECT_EQ(s.SocksUsercode, "u");
    EXPECT_EQ(s.SocksPassword, "p");
    EXPECT_EQ(s.SocksAuthentication, socksAuthenticateUsercode);
    EXPECT_THROW(s.SetHttpTunnelServer("other.test"), ESocketException);
    EXPECT_TRUE(s.HttpTunnelServer().empty());

    s.SetProxyURL("http://a:b@tunnel.test:3128");
    EXPECT_TRUE(s.SocksServer().empty());
    EXPECT_EQ(s.HttpTunnelServer(), "tunnel.test");
    EXPECT_EQ(s.HttpTunnelPort(), "3128");
    EXPECT_EQ(s.HttpTunnelUsercode(), "a");
    EXPECT_EQ(s.HttpTunnelAuthType(), htatBasic);
    EXPECT_THROW(s.SetSocksServer("socks.test"), ESocketException);

    EXPECT_THROW(s.SetProxyURL("ftp://x.test:21"), ESocketException);
    EXPECT_EQ(s.ProxyURL(), "http://a:b@tunnel.test:3128");
    EXPECT_THROW(s.SetProxyURL("socks5://x.test:1080/path"), ESocketException);
    s.SetProxyURL("");
    EXPECT_TRUE(s.HttpTunnelServer().empty());
    EXPECT_TRUE(s.SocksServer().empty());
}

TEST(HttpTunnelLayer, AuthenticatedAndOpenTunnels) {
    REQUIRE_PROXIES();
    struct Case {
        const char* name;
        std::string host;
        THttpTunnelAuthType type;
        std::string authPrefix;  // what the granted CONNECT carried
    } cases[] = {
        {"no authentication", "open.test", htatDetect, ""},
        {"IPv6 literal target in brackets", "::1", htatDetect, ""},
        {"Basic after a 407 that closes", "basic.test", htatDetect, "Basic dXNlcjpwYXNz"},
        {"Basic after a chunked 407", "chunked.test", htatDetect, "Basic dXNlcjpwYXNz"},
        {"Basic after a 407 with Connection: close", "connclose.test", htatDetect, "Basic dXNlcjpwYXNz"},
        // "close" anywhere in the list closes, though "keep-alive" comes first.
        {"Basic after a 407 with Proxy-Connection: keep-alive, close", "listclose.test", htatDetect,
         "Basic dXNlcjpwYXNz"},
        // The lines of one head are one list: a later "keep-alive" does not undo a "close".
        {"Basic after an HTTP/1.0 407 with close, then keep-alive on another line", "http10close.test", htatDetect,
         "Basic dXNlcjpwYXNz"},
        {"Digest for CONNECT host:port", "digest.test", htatDigest, "Digest "},
        {"Digest detected", "digest.test", htatDetect, "Digest "},
        {"NTLM", "ntlm.test", htatNtlm, "NTLM TlRMTVNTUAADAAAA"},
        {"Digest auth-int over the empty entity", "digestint.test", htatDigest, "Digest "},
        // Each challenge of a 407 counts: the one this layer can answer is answered.
        {"Digest, MD5 offered before SHA-512-256", "digesttwo.test", htatDigest, "Digest "},
        // A 2xx to CONNECT has no body: what follows its head in the same segment is the target's.
        {"200 with a Content-Length", "lenok.test", htatDetect, ""},
        {"200 with Transfer-Encoding: chunked", "chunkedok.test", htatDetect, ""},
        // The credentials go again on a new connection, where the proxy answers.
        {"Basic after a 407 and a close without notice", "silent.test", htatDetect, "Basic dXNlcjpwYXNz"},
    };
    for (const Case& c : cases) {
        Probe p;
        p.sock->SetHttpTunnelServer("127.0.0.1");
        p.sock->SetHttpTunnelPort(ProxyPort("http"));
        p.sock->SetHttpTunnelUsercode("user");
        p.sock->SetHttpTunnelPassword("pass");
        p.sock->SetHttpTunnelAuthType(c.type);
        ASSERT_TRUE(p.Run(c.host, "443")) << c.name;
        ASSERT_EQ(p.connectErr, 0) << c.name << " " << p.tunnelErr << " " << p.errMsg;
        ASSERT_TRUE(p.RoundTrip("ping")) << c.name;
        const std::string target = c.host == "::1" ? "[::1]" : c.host;
        const std::string line = "CONNECT " + target + ":443 HTTP/1.1\r\n";
        ASSERT_EQ(p.got.substr(0, 4 + 2 * line.size()), "req=" + Hex(line)) << c.name;
        EXPECT_EQ(p.got.substr(4 + 2 * line.size(), 2 * c.authPrefix.size()), Hex(c.authPrefix)) << c.name;
        EXPECT_EQ(p.got.substr(p.got.size() - 5), "\nping") << c.name;
        p.sock->Abort();
    }
}

TEST(HttpTunnelLayer, FailedAnswersAreReportedWithTheirCodes) {
    REQUIRE_PROXIES();
    struct Case {
        const char* name;
        std::string host, user;
        bool noHttp10;
        int code;
        std::string text;
    } cases[] = {
        {"403", "forbidden.test", "", false, 21403, "HTTP/1.1 403 Forbidden"},
        {"407 without credentials", "basic.test", "", false, 21407, ""},
        {"HTTP/1.0 refused", "http10.test", "", true, 21002, "Proxy server must support HTTP/1.1"},
        {"line longer than the buffer", "longline.test", "", false, 21000,
         "Received header line too long. Increase HttpTunnelBufferSize."},
        {"Content-Length beyond 64 bits", "hugelen.test", "user", false, 21000, ""},
        {"chunk size beyond 64 bits", "hugechunk.test", "user", false, 21000, ""},
        {"chunk line beyond the client's limit", "longchunk.test", "user", false, 21000, ""},
        {"closed in the middle of the answer", "cut.test", "", false, 21001, ""},
    };
    for (const Case& c : cases) {
        Probe p;
        p.sock->SetHttpTunnelServer("127.0.0.1");
        p.sock->SetHttpTunnelPort(ProxyPort("http"));
        p.sock->SetHttpTunnelUsercode(c.user);
        p.sock->SetHttpTunnelPassword("pass");
        if (c.noHttp10) p.sock->ComponentOptions.Include(wsoNoHttp10Tunnel);
        ASSERT_TRUE(p.Run(c.host, "443")) << c.name;
        EXPECT_EQ(p.connectErr, c.code) << c.name;
        EXPECT_EQ(p.tunnelErr, c.code) << c.name;
        if (!c.text.empty()) {
            EXPECT_EQ(p.errMsg, c.text) << c.name;
        }
        EXPECT_TRUE(p.got.empty()) << c.name;
        p.sock->Abort();
    }
    EXPECT_EQ(NetSocketErrorText(21403), "HTTP Proxy - Forbidden");
}

// NTLMv2 answers carry the challenge's target info inside a 16-bit length: up to 65,487
// bytes of it the answer fits and the tunnel opens; one more, and the exchange ends with the
// proxy's 407 instead of an empty answer.
TEST(HttpTunnelLayer, NtlmChallengeAtAndOverTheAnswersLimit) {
    REQUIRE_PROXIES();
    const struct {
        int infoSize;
        int code;
    } cases[] = {{65487, 0}, {65488, 21407}, {65535, 21407}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.infoSize);
        Probe p;
        p.sock->HttpTunnelBufferSize = 256 * 1024;
        p.sock->HttpTunnelNtlmLevel = NtlmLevelV2;
        p.sock->SetHttpTunnelServer("127.0.0.1");
        p.sock->SetHttpTunnelPort(ProxyPort("http"));
        p.sock->SetHttpTunnelUsercode("user");
        p.sock->SetHttpTunnelPassword("pass");
        p.sock->SetHttpTunnelAuthType(htatNtlm);
        ASSERT_TRUE(p.Run("ntlmbig" + std::to_string(c.infoSize) + ".test", "443"));
        EXPECT_EQ(p.connectErr, c.code) << p.errMsg;
        EXPECT_EQ(p.tunnelErr, c.code) << p.errMsg;
        p.sock->Abort();
    }
}

TEST(HttpTunnelLayer, HttpTenAnswerWithHeadersIsAccepted) {
    REQUIRE_PROXIES();
    Probe p;
    p.sock->SetHttpTunnelServer("127.0.0.1");
    p.sock->SetHttpTunnelPort(ProxyPort("http"));
    ASSERT_TRUE(p.Run("http10.test", "443"));
    EXPECT_EQ(p.connectErr, 0);
    ASSERT_TRUE(p.RoundTrip("pong"));
    EXPECT_EQ(p.got.substr(p.got.size() - 5), "\npong");
}

// The HTTPS client's own CONNECT: what arrives in the same read as the proxy's 200 is the
// target's first bytes and must reach TLS. Here the target is a plain HTTP server that
// speaks first, so TLS must fail on its answer, not wait until the proxy gives up.
TEST(HttpTunnelLayer, HttpsClientKeepsWhatFollowsTheGrant) {
    REQUIRE_PROXIES();
    ssltest::OpenSslScope ssl;
    TSslContext ctx(nullptr);
    TSslHttpClient https(nullptr);
    https.SetSslContext(&ctx);
    https.Proxy = "127.0.0.1";
    https.ProxyPort = ProxyPort("http");
    int handshakes = 0, done = 0;
    uint16_t handshakeErr = 0xFFFF;
    std::string message;
    https.OnSslHandshakeDone = [&](TCustomSslNetSocket* s, uint16_t e, TX509Base*, bool&) {
        ++handshakes;
        handshakeErr = e;
        message = s->HandshakeMessage();
    };
    https.OnRequestDone = [&](framework::TComponent*, THttpRequest, uint16_t) { ++done; };
    https.URL = "https://early.test/";
    https.StartGet();
    ASSERT_TRUE(PumpUntil([&] { return done > 0; }, 20000));
    EXPECT_EQ(handshakes, 1);
    // The wrong version of the server's "HTTP/1.1 400", not a connection closed unexpectedly.
    EXPECT_NE(handshakeErr, 0);
    EXPECT_NE(handshakeErr, 1) << message;
    EXPECT_EQ(message.rfind("Error, wrong SSL version", 0), 0u) << message;
    EXPECT_NE(https.RequestError(), 0);
}

// The same over the tunnel layer with TLS above it: the bytes buffered with the grant are
// the first TLS reads.
TEST(HttpTunnelLayer, TlsAboveTheTunnelReadsWhatFollowsTheGrant) {
    REQUIRE_PROXIES();
    ssltest::OpenSslScope ssl;
    TSslContext ctx(nullptr);
    Probe p;
    p.sock->SslEnable = true;
    p.sock->SetSslContext(&ctx);
    int handshakes = 0;
    uint16_t handshakeErr = 0xFFFF;
    std::string message;
    p.sock->OnSslHandshakeDone = [&](TCustomSslNetSocket* s, uint16_t e, TX509Base*, bool&) {
        ++handshakes;
        handshakeErr = e;
        message = s->HandshakeMessage();
    };
    p.sock->SetHttpTunnelServer("127.0.0.1");
    p.sock->SetHttpTunnelPort(ProxyPort("http"));
    ASSERT_TRUE(p.Run("early.test", "443"));
    ASSERT_EQ(p.connectErr, 0) << p.tunnelErr << " " << p.errMsg;
    ASSERT_TRUE(PumpUntil([&] { return handshakes > 0; }, 20000));
    EXPECT_NE(handshakeErr, 0);
    EXPECT_NE(handshakeErr, 1) << message;
    EXPECT_EQ(message.rfind("Error, wrong SSL version", 0), 0u) << message;
    EXPECT_EQ(p.got, "");
    p.sock->Abort();
}

// A TLS target speaks only after the client: a 200 whose fields announce a body must not
// make the tunnel wait for bytes before it reports the session connected.
TEST(HttpTunnelLayer, TlsTargetBehindA200WithBodyFields) {
    REQUIRE_PROXIES();
    std::string echoPort;
    {
        std::ifstream f("net-tls-peers\\ports.txt");
        std::string n, port;
        while (f >> n >> port)
            if (n == "echo13") echoPort = port;
    }
    if (echoPort.empty()) GTEST_SKIP() << "TLS peers not started";
    ssltest::OpenSslScope ssl;
    for (const char* host : {"lenfwd.test", "chunkedfwd.test"}) {
        SCOPED_TRACE(host);
        TSslContext ctx(nullptr);
        Probe p;
        p.sock->SslEnable = true;
        p.sock->SetSslContext(&ctx);
        int handshakeErr = -1;
        p.sock->OnSslHandshakeDone = [&](TCustomSslNetSocket*, uint16_t e, TX509Base*, bool&) { handshakeErr = e; };
        p.sock->SetHttpTunnelServer("127.0.0.1");
        p.sock->SetHttpTunnelPort(ProxyPort("http"));
        ASSERT_TRUE(p.Run(host, echoPort));
        ASSERT_EQ(p.connectErr, 0) << p.tunnelErr << " " << p.errMsg;
        ASSERT_TRUE(PumpUntil([&] { return handshakeErr >= 0; }, 20000));
        ASSERT_EQ(handshakeErr, 0);
        p.sock->SendText("through the tunnel");
        EXPECT_TRUE(PumpUntil([&] { return p.got == "through the tunnel"; }, 10000)) << p.got;
        p.sock->Abort();
    }
}

TEST(HttpTunnelLayer, SettersRefuseWhileOpenAndListenIsRefused) {
    TNetSocket s(nullptr);
    s.SetHttpTunnelServer("127.0.0.1");
    s.SetAddr("0.0.0.0");
    s.SetPort("0");
    EXPECT_THROW(s.Listen(), ESocketException);
    s.SetProto("udp");
    s.SetAddr("127.0.0.1");
    s.SetPort("9");
    EXPECT_THROW(s.Connect(), ESocketException);
}

// The reference proxies forward for real, to the echo peer of the socket tests.
TEST(SocksLayer, MicrosocksForwards) {
    REQUIRE_PROXIES();
    REQUIRE_PEERS();
    if (ProxyPort("microsocks").empty()) GTEST_SKIP() << "microsocks not installed";
    struct Case {
        const char* name;
        std::string peer, user, password;
        bool auth;
        int code;
    } cases[] = {
        {"no authentication", "microsocks", "", "", false, 0},
        {"user and password", "microsocksauth", "user", "pass", true, 0},
        {"wrong password", "microsocksauth", "user", "nope", true, 20015},
        {"authentication not offered", "microsocksauth", "", "", false, 20003},
    };
    for (const Case& c : cases) {
        Probe p;
        p.sock->SetSocksServer("127.0.0.1");
        p.sock->SetSocksPort(ProxyPort(c.peer));
        p.sock->SocksUsercode = c.user;
        p.sock->SocksPassword = c.password;
        p.sock->SocksAuthentication = c.auth ? socksAuthenticateUsercode : socksNoAuthentication;
        ASSERT_TRUE(p.Run("127.0.0.1", sockettest::PeerPort("echo"))) << c.name;
        EXPECT_EQ(p.connectErr, c.code) << c.name;
        if (c.code == 0) {
            p.sock->SendText("through microsocks");
            EXPECT_TRUE(PumpUntil([&] { return p.got == "through microsocks"; }, 10000)) << c.name << ": " << p.got;
        }
        p.sock->Abort();
    }
}

TEST(HttpTunnelLayer, SquidAuthenticatesAndForwards) {
    REQUIRE_PROXIES();
    REQUIRE_PEERS();
    if (ProxyPort("squid").empty()) GTEST_SKIP() << "squid not installed";
    struct Case {
        const char* name;
        THttpTunnelAuthType type;
        std::string password;
        int code;
    } cases[] = {
        {"detected (Basic first)", htatDetect, "pass", 0},
        {"Basic", htatBasic, "pass", 0},
        {"Digest, checked by the proxy", htatDigest, "pass", 0},
        {"Digest with a wrong password", htatDigest, "nope", 21407},
        // ntlm_fake_auth's challenge gives its target name an offset far outside the message:
        // answered from what it held, as the HTTP client answers it.
        {"NTLM with a damaged challenge", htatNtlm, "pass", 0},
    };
    for (const Case& c : cases) {
        Probe p;
        p.sock->SetHttpTunnelServer("127.0.0.1");
        p.sock->SetHttpTunnelPort(ProxyPort("squid"));
        p.sock->SetHttpTunnelUsercode("user");
        p.sock->SetHttpTunnelPassword(c.password);
        p.sock->SetHttpTunnelAuthType(c.type);
        ASSERT_TRUE(p.Run("127.0.0.1", sockettest::PeerPort("echo"))) << c.name;
        EXPECT_EQ(p.connectErr, c.code) << c.name << " " << p.errMsg;
        if (c.code == 0) {
            p.sock->SendText("through squid");
            EXPECT_TRUE(PumpUntil([&] { return p.got == "through squid"; }, 10000)) << c.name << ": " << p.got;
        }
        p.sock->Abort();
    }
}

// A tunnel opened again with the Digest the proxy accepted: when the proxy says its nonce
// went stale, the layer answers once more with the new one instead of failing with the 407.
TEST(HttpTunnelLayer, ReusedDigestAnswersAStaleNonce) {
    REQUIRE_PROXIES();
    Probe p;
    p.sock->SetHttpTunnelServer("127.0.0.1");
    p.sock->SetHttpTunnelPort(ProxyPort("http"));
    p.sock->SetHttpTunnelUsercode("user");
    p.sock->SetHttpTunnelPassword("pass");
    p.sock->SetHttpTunnelAuthType(htatDigest);
    for (const char* round : {"first", "reused"}) {
        SCOPED_TRACE(round);
        p.done = false;
        p.connectErr = -1;
        p.got.clear();
        ASSERT_TRUE(p.Run("digeststale.test", "443"));
        ASSERT_EQ(p.connectErr, 0) << p.tunnelErr << " " << p.errMsg;
        ASSERT_TRUE(p.RoundTrip("ping"));
        EXPECT_EQ(p.got.substr(p.got.size() - 5), "\nping");
        p.sock->Abort();
    }
}

// A proxy given as an IPv6 literal: the literal is never looked up, with or without the
// asynchronous look-up, and the connection goes through (it used to end at once, closed,
// with only a background exception saying why).
TEST(ProxyLayers, IPv6LiteralProxyWithAndWithoutAsyncLookup) {
    REQUIRE_PROXIES();
    if (ProxyPort("socks5v6").empty()) GTEST_SKIP() << "no IPv6 loopback for the proxy peers";
    for (bool socks : {true, false}) {
        for (bool async : {false, true}) {
            const std::string name = std::string(socks ? "SOCKS 5" : "HTTP tunnel") + (async ? " async" : "");
            Probe p;
            std::vector<std::string> bg;
            p.sock->SetOnBgException([&](framework::TComponent*, const std::exception& e, bool&) {
                bg.push_back(e.what());
            });
            if (async) p.sock->ComponentOptions.Include(wsoAsyncDnsLookup);
            if (socks) {
                p.sock->SetSocksServer("::1");
                p.sock->SetSocksPort(ProxyPort("socks5v6"));
                p.sock->SetSocksLevel("5");
            } else {
                p.sock->SetHttpTunnelServer("::1");
                p.sock->SetHttpTunnelPort(ProxyPort("httpv6"));
            }
            ASSERT_TRUE(p.Run("open.test", "443")) << name << " state " << p.sock->State() << " "
                                                   << (bg.empty() ? "" : bg[0]);
            EXPECT_EQ(p.connectErr, 0) << name << " " << p.errMsg;
            EXPECT_TRUE(bg.empty()) << name << ": " << bg[0];
            ASSERT_TRUE(p.RoundTrip("ping")) << name;
            EXPECT_EQ(p.got.substr(p.got.size() - 5), "\nping") << name;
            EXPECT_EQ(p.sock->Addr(), "open.test") << name;
            p.sock->Abort();
        }
    }
}
