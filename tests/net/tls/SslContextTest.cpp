// TLS contexts: what a build puts into the SSL_CTX, the property rules, the loaders' errors,
// and handshakes between two contexts over an in-memory BIO pair with the fixture's
// certificates (protocol ranges, ciphers, trust by CA file, lines or the Windows ROOT store,
// host names, CRLs, encrypted keys, session reuse).
#include <windows.h>
#include <wincrypt.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AnonymousSuiteCases.h"
#include "OpenSslTestUtil.h"
#include "support/HandlerLife.h"
#include "support/Paged.h"
#include "support/Pump.h"
#include "support/TempDir.h"
#include "net/InetWndControl.h"
#include "net/tls/X509Base.h"

using namespace ssltest;
using testsupport::PumpFor;
using testsupport::PumpUntil;

namespace {

// Each TEST_F builds a fresh fixture, so every test runs with its own OpenSslScope held from
// set-up to tear-down while it calls OpenSSL through the ossl:: entry points.
class SslContextTest : public ::testing::Test {
protected:
    OpenSslScope ssl;
};

// Runs f and returns what() of an E it throws; if f returns normally the marker text comes back
// instead, so an EXPECT_EQ on the message fails with a readable value. An exception of any other
// type is not caught here and reaches gtest, which fails the test.
template <typename E, typename F>
std::string Raised(F f) {
    try {
        f();
    } catch (const E& e) {
        return e.what();
    }
    return "(nothing raised)";
}

// The defaults before and after a build: the built-in DH parameter text (13 lines, 782
// characters), then what BuildSslCtx puts into the live SSL_CTX, and finally that FreeSslCtx drops
// it again.
TEST_F(SslContextTest, DefaultsBuild) {
    TSslContext ctx(nullptr);
    EXPECT_EQ(13, ctx.SslDHParamLines().Count());
    EXPECT_EQ(782u, ctx.SslDHParamLines().Text().size());
    ctx.BuildSslCtx();
    ASSERT_TRUE(ctx.IsCtxInitialized());
    SSL_CTX* c = ctx.SslCtx();
    // These are OpenSSL's protocol codes for SSL 3.0 and TLS 1.3, the same range as the "defaults"
    // case in ProtocolRangesAndCiphers.
    EXPECT_EQ(0x300, SslCtxGetMinProtoVersion(c));
    EXPECT_EQ(0x304, SslCtxGetMaxProtoVersion(c));
    EXPECT_EQ(1, ossl::SSL_CTX_get_security_level(c));
    // Masking the options means only these bits must be set; any other option bits the build adds
    // do not affect the result.
    EXPECT_EQ(0x40004u, SslCtxGetOptions(c) & 0x40004u);
    EXPECT_EQ(SSL_VERIFY_NONE, ossl::SSL_CTX_get_verify_mode(c));
    EXPECT_EQ(nullptr, ossl::SSL_CTX_get0_certificate(c));
    // Slot 0 of the context's ex data points back at the owning TSslContext, so code holding only
    // the SSL_CTX can reach the object.
    EXPECT_EQ(ossl::SSL_CTX_get_ex_data(c, 0), &ctx);
    ctx.FreeSslCtx();
    EXPECT_FALSE(ctx.IsCtxInitialized());
}

// When the minimum is above the maximum the build sets no range at all, and OpenSSL reports 0 (no
// limit) for both ends.
TEST_F(SslContextTest, MinAboveMaxLeavesTheRangeToOpenSsl) {
    TSslContext ctx(nullptr);
    ctx.SslMinVersion = sslVerTLS1_3;
    ctx.SslMaxVersion = sslVerTLS1_2;
    ctx.BuildSslCtx();
    EXPECT_EQ(0, SslCtxGetMinProtoVersion(ctx.SslCtx()));
    EXPECT_EQ(0, SslCtxGetMaxProtoVersion(ctx.SslCtx()));
}

// The preset is applied after the build, so it must change the live SSL_CTX (minimum 0x303,
// security level 3) as well as the properties that a later rebuild would read.
TEST_F(SslContextTest, CliSecurityPresetActsOnABuiltContext) {
    TSslContext ctx(nullptr);
    ctx.BuildSslCtx();
    ctx.SetSslCliSecurity(sslCliSecHigh128);
    EXPECT_EQ(0x303, SslCtxGetMinProtoVersion(ctx.SslCtx()));
    EXPECT_EQ(3, ossl::SSL_CTX_get_security_level(ctx.SslCtx()));
    // rfind(prefix, 0) looks only at position 0, so a result of 0 means the cipher list starts
    // with these four names.
    EXPECT_EQ(0u, ctx.SslCipherList.rfind("TLS13-CHACHA20-POLY1305-SHA256:TLS13-AES-256-GCM-SHA384:"
                                          "TLS13-AES-128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:", 0));
    const std::string tail = "ECDHE-RSA-AES128-SHA256";
    // Takes the last tail.size() characters of the list, which makes this an ends-with test.
    EXPECT_EQ(tail, ctx.SslCipherList.substr(ctx.SslCipherList.size() - tail.size()));
    // Only list H's suites are on offer for TLS 1.2.
    STACK_OF(SSL_CIPHER)* ciphers = ossl::SSL_CTX_get_ciphers(ctx.SslCtx());
    // Walks the suites the live context offers. The preset's list must have replaced the default,
    // so the plain AES128-SHA suite may not be among them.
    bool cbc = false;
    for (int i = 0; i < SslStackCount(ciphers); ++i)
        if (std::string(ossl::SSL_CIPHER_get_name(SslStackItem<SSL_CIPHER>(ciphers, i))) == "AES128-SHA") cbc = true;
    EXPECT_FALSE(cbc);
    EXPECT_EQ(sslVerTLS1_2, ctx.SslMinVersion);
    EXPECT_EQ(sslSecLevel128bits, ctx.SslSecLevel);
}

// A failed build throws and leaves IsCtxInitialized false. A later build with a valid list then
// succeeds, so the failure left nothing behind that blocks a new attempt.
TEST_F(SslContextTest, CipherListErrorsLeaveTheContextUnbuilt) {
    TSslContext ctx(nullptr);
    ctx.SslCipherList = "";
    EXPECT_EQ("Cipher list empty", Raised<ESslContextException>([&] { ctx.BuildSslCtx(); }));
    EXPECT_FALSE(ctx.IsCtxInitialized());
    ctx.SslCipherList = "NO-SUCH-CIPHER";
    // find() returning 0 means the message starts with a CRLF followed by the fixed text;
    // OpenSSL's error follows it. The library's code is also kept in LastOpenSslErrorCode.
    EXPECT_EQ(0u, Raised<ESslContextException>([&] { ctx.BuildSslCtx(); }).find("\r\nError loading cipher list - "));
    EXPECT_FALSE(ctx.IsCtxInitialized());
    EXPECT_NE(0, ctx.LastOpenSslErrorCode);
    ctx.SslCipherList = "HIGH";
    ctx.BuildSslCtx();
    EXPECT_TRUE(ctx.IsCtxInitialized()) << "the next build starts afresh";
}

// Setters that normalise their input. The session ID context is cut to 32 characters,
// NO_HOST_CHECK overrides every other host flag, and each flag set is read back exactly as it was
// given.
TEST_F(SslContextTest, PropertyRules) {
    TSslContext ctx(nullptr);
    // 40 'x' plus "tail" is 44 characters. Only the first 32 are kept, so "tail" and 8 of the x's
    // are dropped.
    ctx.SetSslDefaultSessionIDContext(std::string(40, 'x') + "tail");
    EXPECT_EQ(std::string(32, 'x'), ctx.SslDefaultSessionIDContext());
    // NO_HOST_CHECK beside another flag leaves only NO_HOST_CHECK in the set, and the numeric
    // value becomes -1 instead of an OR of bits.
    ctx.SetSslCheckHostFlags({sslX509_NO_HOST_CHECK, sslX509_CHECK_FLAG_NO_WILDCARDS});
    EXPECT_EQ(std::set<TSslCheckHostFlag>{sslX509_NO_HOST_CHECK}, ctx.SslCheckHostFlags());
    EXPECT_EQ(-1, ctx.SslCheckHostFlagsValue());
    ctx.SetSslCheckHostFlags({sslX509_CHECK_FLAG_NO_PARTIAL_WILDCARDS, sslX509_CHECK_FLAG_NEVER_CHECK_SUBJECT});
    // Without NO_HOST_CHECK the value is the OR of the chosen flags' bits.
    EXPECT_EQ(0x24, ctx.SslCheckHostFlagsValue());
    EXPECT_EQ((std::set<TSslCheckHostFlag>{sslX509_CHECK_FLAG_NO_PARTIAL_WILDCARDS,
                                           sslX509_CHECK_FLAG_NEVER_CHECK_SUBJECT}),
              ctx.SslCheckHostFlags());
    const std::set<TSslVerifyFlag> flags{sslX509_V_FLAG_CRL_CHECK, sslX509_V_FLAG_SUITEB_128_LOS,
                                         sslX509_V_FLAG_NO_CHECK_TIME};
    ctx.SetSslVerifyFlags(flags);
    // The value is the OR of the three flags' bits, and the set still reads back as the same three
    // flags.
    EXPECT_EQ(0x4u | 0x30000u | 0x200000u, ctx.SslVerifyFlagsValue());
    EXPECT_EQ(flags, ctx.SslVerifyFlags());
    ctx.SetSslSessionCacheModes({sslSESS_CACHE_CLIENT, sslSESS_CACHE_NO_INTERNAL_STORE});
    EXPECT_EQ((std::set<TSslSessCacheMode>{sslSESS_CACHE_CLIENT, sslSESS_CACHE_NO_INTERNAL_STORE}),
              ctx.SslSessionCacheModes());
    ctx.SetSslVerifyPeerModes({SslVerifyMode_PEER, SslVerifyMode_FAIL_IF_NO_PEER_CERT});
    // OpenSSL's SSL_VERIFY_PEER (1) OR SSL_VERIFY_FAIL_IF_NO_PEER_CERT (2) gives 3.
    EXPECT_EQ(3, ctx.SslVerifyPeerModesValue());
}

// Each case sets one bad source on an unbuilt context. The setter itself does not throw (it runs
// outside Raised); the error comes from BuildSslCtx with the exact message, and the context stays
// unbuilt.
TEST_F(SslContextTest, LoaderErrors) {
    const std::string missing = CertPath("no-such-file.pem");
    struct Case {
        const char* name;
        std::function<void(TSslContext&)> set;
        std::string message;
    } cases[] = {
        {"no PEM", [](TSslContext& c) { c.SetSslCertLines("just text"); },
         "Error on reading certificate lines - No PEM Content Found"},
        {"long line",
         [](TSslContext& c) {
             // A 120-character base64 line is over the 64-character PEM limit named in the
             // message. "Cert 1" refers to the first, and only, certificate block.
             c.SetSslCertLines("-----BEGIN CERTIFICATE-----\r\n" + std::string(120, 'A') +
                               "\r\n-----END CERTIFICATE-----\r\n");
         },
         "Error on reading certificate lines - Error Cert 1 - Maximum line length in PEM file is 64"},
        {"CA file", [&](TSslContext& c) { c.SetSslCAFile(missing); }, "File not found \"" + missing + "\""},
        {"CA path", [&](TSslContext& c) { c.SetSslCAPath(missing); }, "Directory not found \"" + missing + "\""},
        {"CRL file", [&](TSslContext& c) { c.SslCRLFile = missing; }, "CRL file not found \"" + missing + "\""},
        {"CRL path", [&](TSslContext& c) { c.SslCRLPath = missing; }, "CRL directory not found \"" + missing + "\""},
        {"key file", [&](TSslContext& c) { c.SetSslPrivKeyFile(missing); }, "File not found \"" + missing + "\""},
        {"cert file", [&](TSslContext& c) { c.SetSslCertFile(missing); }, "File not found \"" + missing + "\""},
        {"no key", [](TSslContext& c) { c.SetSslPrivKeyLines("nothing"); },
         "Can't read private key lines: No private key found in PEM file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh context for each case keeps an earlier case's bad source from causing a later
        // failure.
        TSslContext ctx(nullptr);
        c.set(ctx);
        EXPECT_EQ(c.message, Raised<ESslContextException>([&] { ctx.BuildSslCtx(); }));
        EXPECT_FALSE(ctx.IsCtxInitialized());
    }
    // Bad DH parameter text is refused by the X509 layer, so the exception type is EX509Exception
    // rather than ESslContextException.
    TSslContext dh(nullptr);
    dh.SetSslDHParamLines("garbage");
    EXPECT_EQ("Expected a Base64 encoded DH params", Raised<EX509Exception>([&] { dh.BuildSslCtx(); }));
}

TEST_F(SslContextTest, ShortPemBlocksAreRead) {
    // An Ed25519 certificate and an empty CRL signed with Ed25519 are both under 390 characters.
    const std::string cert = ReadFile(CertPath("ed25519.pem"));
    // The size bound is checked first, so the test really covers a short block and does not pass
    // on a longer file.
    ASSERT_LT(cert.size(), 390u);
    TSslContext ctx(nullptr);
    ctx.SetSslCertLines(cert);
    ctx.SetSslPrivKeyLines(ReadFile(CertPath("ed25519.key")));
    ctx.SslCRLFile = CertPath("ed-empty.crl");
    ctx.BuildSslCtx();
    X509* own = ossl::SSL_CTX_get0_certificate(ctx.SslCtx());
    ASSERT_NE(nullptr, own);
    // The context's certificate is wrapped only to read back its subject CN, showing that the
    // short certificate was the one loaded.
    TX509Base x(nullptr, own);
    EXPECT_EQ("ed.test", x.SubjectCName());
}

TEST_F(SslContextTest, TestCaAcceptedForeignCaRefused) {
    // One server and two clients that differ only in the CA file they trust.
    TSslContext server(nullptr), ours(nullptr), foreign(nullptr);
    SetUpServer(server);
    SetUpVerifyingClient(ours, CertPath("ca.pem"));
    SetUpVerifyingClient(foreign, CertPath("foreign.pem"));
    const HandshakeResult good = Handshake(server, ours, "www.example.test");
    EXPECT_TRUE(good.ok);
    EXPECT_EQ(X509_V_OK, good.verifyResult);
    EXPECT_EQ(TLS1_3_VERSION, good.version);
    const HandshakeResult bad = Handshake(server, foreign, "www.example.test");
    EXPECT_FALSE(bad.ok);
    EXPECT_EQ(X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY, bad.verifyResult);
    // 20 is the numeric value of the same error. Later tests compare against 20 directly.
    EXPECT_EQ(20, bad.verifyResult);
}

TEST_F(SslContextTest, CaLinesAndEcCertificates) {
    // Trust comes from PEM text instead of a file path, and the server presents the EC certificate
    // "ecserver".
    TSslContext server(nullptr), client(nullptr);
    SetUpServer(server, "ecserver");
    client.SetSslCALines(ReadFile(CertPath("ca.pem")));
    client.SetSslVerifyPeer(true);
    const HandshakeResult r = Handshake(server, client, "ec.example.test");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(X509_V_OK, r.verifyResult);
}

TEST_F(SslContextTest, HostNamesAreChecked) {
    TSslContext server(nullptr);
    // All cases share one server. Each case gets a new client so that no verification state
    // carries over.
    SetUpServer(server);
    // The server name sent (SNI, nullptr for none): addresses are sent as none, and "host." is
    // the same host as "host", sent without the dot.
    struct Case {
        const char* host;
        const char* sni;
        bool ok;
    } cases[] = {
        {"www.example.test", "www.example.test", true},
        {"a.example.test", "a.example.test", true},
        {"a.b.example.test", "a.b.example.test", false},
        {"example.test", "example.test", false},
        {"other.test", "other.test", false},
        {"127.0.0.1", nullptr, true},
        {"127.0.0.2", nullptr, false},
        {"[::1]", nullptr, true},
        {"b\xFC" "cher.example.test", "xn--bcher-kva.example.test", true},
        {"www.example.test.", "www.example.test", true},
        {"WWW.EXAMPLE.TEST", "WWW.EXAMPLE.TEST", true},
        {"WWW.Example.Test.", "WWW.Example.Test", true},
        {"b\xFC" "cher.example.test.", "xn--bcher-kva.example.test", true},
        {"other.test.", "other.test", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        TSslContext client(nullptr);
        SetUpVerifyingClient(client, CertPath("ca.pem"));
        const HandshakeResult r = Handshake(server, client, c.host);
        EXPECT_EQ(c.ok, r.ok);
        EXPECT_EQ(c.ok ? X509_V_OK : (c.host[0] >= '0' && c.host[0] <= '9' ? X509_V_ERR_IP_ADDRESS_MISMATCH
                                                                           : X509_V_ERR_HOSTNAME_MISMATCH),
                  r.verifyResult);
        // A separate SSL from the client context shows which server name PrepareClientSsl would
        // send, without running a handshake.
        SSL* ssl = ossl::SSL_new(client.SslCtx());
        client.PrepareClientSsl(ssl, c.host);
        const char* sent = ossl::SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
        if (c.sni) {
            EXPECT_EQ(0, _stricmp(c.sni, sent ? sent : "")) << (sent ? sent : "(none)");
        } else {
            EXPECT_EQ(nullptr, sent) << sent;
        }
        ossl::SSL_free(ssl);
    }
    // With the host check off, only the chain counts.
    TSslContext lax(nullptr);
    SetUpVerifyingClient(lax, CertPath("ca.pem"));
    lax.SetSslCheckHostFlags({sslX509_NO_HOST_CHECK});
    EXPECT_TRUE(Handshake(server, lax, "other.test").ok);
}

TEST_F(SslContextTest, AllDigitNamesAreNamesNotAddresses) {
    // Only a dotted quad is an IPv4 literal; other digit strings are host names, checked
    // against the certificate's names (and refused here) instead of failing the set-up.
    TSslContext server(nullptr);
    SetUpServer(server);
    for (const char* host : {"127.1", "1234", "10.1.2", "1.2.3.4.5", "1.2.3.256"}) {
        SCOPED_TRACE(host);
        TSslContext client(nullptr);
        SetUpVerifyingClient(client, CertPath("ca.pem"));
        HandshakeResult r;
        // r is declared outside the macro so it can be checked after it. A throw during set-up
        // fails this line, and r.ok then stays false.
        EXPECT_NO_THROW(r = Handshake(server, client, host));
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(X509_V_ERR_HOSTNAME_MISMATCH, r.verifyResult);
    }
}

TEST_F(SslContextTest, VerifyingClientRefusesAnonymousSuites) {
    // The server offers only anonymous suites, with the security level and cipher string at level
    // 0, and at most TLS 1.2 because TLS 1.3 has no anonymous suites. Each case from
    // kAnonymousSuiteCases configures the client and says whether a handshake should happen.
    for (const TAnonymousSuiteCase& c : kAnonymousSuiteCases) {
        SCOPED_TRACE(c.name);
        TSslContext server(nullptr), client(nullptr);
        server.SslSecLevel = sslSecLevelAny;
        server.SslMaxVersion = sslVerTLS1_2;
        server.SslCipherList = "aNULL@SECLEVEL=0";
        c.Apply(client);
        const HandshakeResult r = Handshake(server, client, "www.example.test");
        EXPECT_EQ(c.ok, r.ok) << r.cipher;
        // On success the chosen suite must be an anonymous one, named with ADH or AECDH.
        if (c.ok) EXPECT_TRUE(r.cipher.find("ADH") != std::string::npos || r.cipher.find("AECDH") != std::string::npos)
                      << r.cipher;
    }
    // Turning verification on for a built context also drops them.
    TSslContext server(nullptr), client(nullptr);
    server.SslSecLevel = sslSecLevelAny;
    server.SslMaxVersion = sslVerTLS1_2;
    server.SslCipherList = "aNULL@SECLEVEL=0";
    // The client allows anything and is built first; verification is turned on only afterwards, on
    // the live context, and must still refuse the anonymous suites.
    client.SetSslCliSecurity(sslCliSecNone);
    client.BuildSslCtx();
    SetUpVerifyingClient(client, CertPath("ca.pem"));
    EXPECT_FALSE(Handshake(server, client, "www.example.test").ok);
}

TEST_F(SslContextTest, WithoutTheDeprecatedDhAndEcCalls) {
    // As with an OpenSSL built without its deprecated calls: DH parameters still load (a
    // DHE-only handshake succeeds) and an EC key still names its curve.
    const auto readDh = ossl::PEM_read_bio_DHparams;
    const auto freeDh = ossl::DH_free;
    const auto getEc = ossl::EVP_PKEY_get0_EC_KEY;
    ossl::PEM_read_bio_DHparams = nullptr;
    ossl::DH_free = nullptr;
    ossl::EVP_PKEY_get0_EC_KEY = nullptr;
    TSslContext server(nullptr), client(nullptr);
    SetUpServer(server);
    server.SslMaxVersion = sslVerTLS1_2;
    // Both sides allow only this DHE suite, so success means the DH parameters loaded without
    // PEM_read_bio_DHparams.
    server.SslCipherList = "DHE-RSA-AES128-GCM-SHA256";
    client.SslCipherList = "DHE-RSA-AES128-GCM-SHA256";
    HandshakeResult r;
    std::string keyInfo;
    try {
        r = Handshake(server, client, "www.example.test");
        TX509Base ec(nullptr);
        std::string errors;
        ec.LoadFromText(ReadFile(CertPath("ecserver.pem")), 0, errors);
        keyInfo = ec.KeyInfo();
    } catch (...) {
    }
    ossl::PEM_read_bio_DHparams = readDh;
    ossl::DH_free = freeDh;
    ossl::EVP_PKEY_get0_EC_KEY = getEc;
    EXPECT_TRUE(r.ok);
    EXPECT_EQ("DHE-RSA-AES128-GCM-SHA256", r.cipher);
    // The curve name and sizes must still come out without EVP_PKEY_get0_EC_KEY.
    EXPECT_EQ("ECDSA Key Encryption secp384r1 384 bits 192 security bits", keyInfo);
}

TEST_F(SslContextTest, AlpnNamesOverTheLengthByteAreRefused) {
    // ALPN's wire form prefixes each name with a single length byte, so 255 characters is the
    // longest possible and 256 cannot be encoded.
    const std::string longest(255, 'a'), over(256, 'a');
    TSslContext built(nullptr);
    built.BuildSslCtx();
    // On a built context the setter applies the list at once and throws there. Names are separated
    // by CRLF.
    EXPECT_NO_THROW(built.SetSslAlpnProtocols("h2\r\n" + longest));
    EXPECT_EQ("Error setting alpn protos",
              Raised<ESslContextException>([&] { built.SetSslAlpnProtocols("h2\r\n" + over); }));
    TSslContext later(nullptr);
    // On an unbuilt context the list is only stored, and the error comes from the next build,
    // which leaves the context unbuilt.
    later.SetSslAlpnProtocols(over);
    EXPECT_EQ("Error setting alpn protos", Raised<ESslContextException>([&] { later.BuildSslCtx(); }));
    EXPECT_FALSE(later.IsCtxInitialized());
}

// Each case sets both sides' version ranges and can narrow the client to one suite. The version is
// checked only when the handshake should succeed, and the suite only when one is named.
TEST_F(SslContextTest, ProtocolRangesAndCiphers) {
    struct Case {
        const char* name;
        TSslVerMethod clientMin, clientMax, serverMin, serverMax;
        const char* clientCiphers;
        bool ok;
        int version;
        const char* cipher;
    } cases[] = {
        {"defaults", sslVerSSL3, sslVerMax, sslVerSSL3, sslVerMax, nullptr, true, TLS1_3_VERSION, nullptr},
        {"client up to 1.2", sslVerSSL3, sslVerTLS1_2, sslVerSSL3, sslVerMax, nullptr, true, TLS1_2_VERSION, nullptr},
        {"no common version", sslVerTLS1_3, sslVerMax, sslVerTLS1_2, sslVerTLS1_2, nullptr, false, 0, nullptr},
        {"one suite", sslVerTLS1_2, sslVerTLS1_2, sslVerSSL3, sslVerMax, "ECDHE-RSA-AES128-GCM-SHA256", true,
         TLS1_2_VERSION, "ECDHE-RSA-AES128-GCM-SHA256"},
        {"no common suite", sslVerTLS1_2, sslVerTLS1_2, sslVerSSL3, sslVerMax, "ECDHE-ECDSA-AES128-GCM-SHA256", false,
         0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TSslContext server(nullptr), client(nullptr);
        SetUpServer(server);
        server.SslMinVersion = c.serverMin;
        server.SslMaxVersion = c.serverMax;
        client.SslMinVersion = c.clientMin;
        client.SslMaxVersion = c.clientMax;
        if (c.clientCiphers) client.SslCipherList = c.clientCiphers;
        const HandshakeResult r = Handshake(server, client, "www.example.test");
        EXPECT_EQ(c.ok, r.ok);
        if (c.ok) {
            EXPECT_EQ(c.version, r.version);
        }
        if (c.cipher) {
            EXPECT_EQ(c.cipher, r.cipher);
        }
    }
    TSslContext server(nullptr), client(nullptr);
    SetUpServer(server);
    // The TLS-1.2-only preset on an unbuilt client must take effect when the handshake builds it.
    client.SetSslCliSecurity(sslCliSecTls12Only);
    const HandshakeResult r = Handshake(server, client, "www.example.test");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(TLS1_2_VERSION, r.version);
}

TEST_F(SslContextTest, SessionReuseIsAskedOfTheLibrary) {
    TSslContext server(nullptr), client(nullptr);
    SetUpServer(server);
    client.SslMaxVersion = sslVerTLS1_2;  // the session is known when the handshake ends
    // The final argument asks for the session back. The client is capped at TLS 1.2 so the session
    // exists when the first handshake ends.
    const HandshakeResult first = Handshake(server, client, "www.example.test", nullptr, true);
    ASSERT_TRUE(first.ok);
    EXPECT_EQ(0, first.reused);
    ASSERT_NE(nullptr, first.session);
    const HandshakeResult second = Handshake(server, client, "www.example.test", first.session);
    // The returned session is the test's to release. It is freed only after the second handshake
    // has used it.
    ossl::SSL_SESSION_free(first.session);
    EXPECT_TRUE(second.ok);
    EXPECT_EQ(1, second.reused);
}

// The context's own events: a handler that clears its event, or frees the context, runs to its
// end in a copy of its own, and the context touches nothing of itself afterwards (it lives in
// pages of its own, so a use after its free faults at once). OnRemoveSession comes from inside
// OpenSSL: a one-session cache, and the second TLS 1.3 ticket of a handshake pushes the first out.
TEST_F(SslContextTest, AHandlerMayClearItsEventOrFreeTheContext) {
    using testsupport::HandlerLife;
    struct Case {
        const char* event;
        bool freeIt;
    };
    const Case cases[] = {
        {"OnBeforeInit", false}, {"OnBeforeInit", true}, {"OnRemoveSession", false}, {"OnRemoveSession", true}};
    for (const Case& c : cases) {
        // The first two cases act from OnBeforeInit during the build; the other two act from
        // OnRemoveSession during a handshake. Each event is tested once clearing itself and once
        // deleting the context.
        const bool beforeInit = std::string(c.event) == "OnBeforeInit";
        SCOPED_TRACE(std::string(c.event) + (c.freeIt ? ": frees the context" : ": clears itself"));
        // Allocated with new so the handler can delete it. If the handler does not, the loop
        // deletes it at the end.
        TSslContext* ctx = new testsupport::Paged<TSslContext>(nullptr);
        int calls = 0;
        bool runningGone = false;
        // act counts the call and makes the change inside HandlerLife::GoesIn, which reports
        // whether the Running life object ended during that change.
        auto act = [&](TSslContext* Sender, const HandlerLife* Running) {
            ++calls;
            runningGone = HandlerLife::GoesIn(Running, [&] {
                if (c.freeIt) delete Sender;
                else if (beforeInit) Sender->OnBeforeInit = nullptr;
                else Sender->OnRemoveSession = nullptr;
            });
        };
        if (beforeInit) {
            // The life object is captured by value in the handler closure. If assigning or freeing
            // destroyed the running closure, it would end with it.
            ctx->OnBeforeInit = [act, life = HandlerLife()](TSslContext* S) { act(S, &life); };
            // The build answers whether the context outlived its handler.
            EXPECT_EQ(ctx->BuildSslCtx(), !c.freeIt);
        } else {
            SetUpServer(*ctx);
            // With a one-session cache the second ticket evicts the first, so OnRemoveSession
            // fires during this handshake.
            ctx->SslSessionCacheSize = 1;
            ctx->OnRemoveSession = [act, life = HandlerLife()](TSslContext* S, SSL_SESSION*) { act(S, &life); };
            TSslContext client(nullptr);
            EXPECT_TRUE(Handshake(*ctx, client, "www.example.test").ok);
        }
        // One call only: once cleared or freed, nothing fires again.
        EXPECT_EQ(calls, 1);
        EXPECT_FALSE(runningGone) << "the handler was freed while it ran";
        // In the freeing cases the handler has already deleted the context.
        if (!c.freeIt) delete ctx;
    }
}

TEST_F(SslContextTest, RevokedCertificateIsRefusedWithTheCrl) {
    TSslContext server(nullptr);
    SetUpServer(server, "revoked");
    struct Case {
        const char* crl;
        bool ok;
        long verify;
    } cases[] = {{"empty.crl", true, X509_V_OK},
                 {"revoked.crl", false, X509_V_ERR_CERT_REVOKED},
                 {"crls\\", false, X509_V_ERR_CERT_REVOKED}};  // every file of a folder
    for (const Case& c : cases) {
        SCOPED_TRACE(c.crl);
        TSslContext client(nullptr);
        SetUpVerifyingClient(client, CertPath("ca.pem"));
        if (std::string(c.crl).back() == '\\') client.SslCRLPath = CertPath(c.crl);
        else client.SslCRLFile = CertPath(c.crl);
        client.SetSslVerifyFlags({sslX509_V_FLAG_CRL_CHECK});
        const HandshakeResult r = Handshake(server, client, "www.example.test");
        EXPECT_EQ(c.ok, r.ok);
        EXPECT_EQ(c.verify, r.verifyResult);
    }
}

TEST_F(SslContextTest, EncryptedKeyNeedsItsPassPhrase) {
    TSslContext server(nullptr), client(nullptr);
    server.SetSslCertFile(CertPath("server.pem"));
    server.SetSslPrivKeyFile(CertPath("server-enc.key"));
    server.SslPassPhrase = "wrong";
    // A wrong pass phrase makes the build throw with this prefix. The same context then succeeds
    // with the right phrase, so the failed build left nothing behind.
    EXPECT_EQ(0u, Raised<ESslContextException>([&] { server.BuildSslCtx(); }).rfind(
                      "Can't read private key lines: Error private key - ", 0));
    server.SslPassPhrase = "secret";
    SetUpVerifyingClient(client, CertPath("ca.pem"));
    EXPECT_TRUE(Handshake(server, client, "www.example.test").ok);
}

TEST_F(SslContextTest, OwnCertificateTakesThePlaceOfTheFiles) {
    TSslContext server(nullptr), client(nullptr);
    std::string errors;
    // Certificate, key and CA text are loaded together into the context's own certificate. The
    // error text must stay empty.
    server.OwnCertificate()->LoadFromText(ReadFile(CertPath("ecserver.pem")) + ReadFile(CertPath("ecserver.key")) +
                                              ReadFile(CertPath("ca.pem")),
                                          2, errors);
    ASSERT_EQ("", errors);
    // LoaderErrors shows that a missing certificate file throws at build. The handshake succeeds
    // here, so the file is never read.
    server.SetSslCertFile(CertPath("no-such-file.pem"));  // not read: the own certificate counts
    SetUpVerifyingClient(client, CertPath("ca.pem"));
    const HandshakeResult r = Handshake(server, client, "ec.example.test");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(X509_V_OK, r.verifyResult);
}

TEST_F(SslContextTest, VerifyCallbackDecides) {
    // The socket layer's verify callback sees every certificate and may overrule OpenSSL.
    static int seen;
    seen = 0;
    // Returning 1 accepts every certificate. Without this, the foreign CA makes the handshake
    // fail, as in TestCaAcceptedForeignCaRefused.
    TSslContext::Callbacks.Verify = [](int, X509_STORE_CTX*) {
        ++seen;
        return 1;
    };
    TSslContext server(nullptr), client(nullptr);
    SetUpServer(server);
    SetUpVerifyingClient(client, CertPath("foreign.pem"));
    const HandshakeResult r = Handshake(server, client, "www.example.test");
    // The global callback is cleared before any expectation, so later tests run without it.
    TSslContext::Callbacks.Verify = nullptr;
    EXPECT_TRUE(r.ok);
    EXPECT_NE(X509_V_OK, r.verifyResult) << "the error is still recorded";
    EXPECT_GT(seen, 0);
}

TEST_F(SslContextTest, SettersActOnABuiltContext) {
    TSslContext server(nullptr), client(nullptr);
    server.BuildSslCtx();
    // The context is already built, so the certificate and key go straight into the live SSL_CTX.
    SetUpServer(server);  // loads the certificate and key at once
    EXPECT_NE(nullptr, ossl::SSL_CTX_get0_certificate(server.SslCtx()));
    client.BuildSslCtx();
    client.SetSslVerifyPeer(true);
    EXPECT_EQ(SSL_VERIFY_PEER, ossl::SSL_CTX_get_verify_mode(client.SslCtx()));
    // Verification is on but no CA is loaded yet, so the chain ends at an unknown issuer (20).
    EXPECT_EQ(20, Handshake(server, client, "www.example.test").verifyResult);
    // Adding the CA file to the built context is enough for the next handshake to pass.
    client.SetSslCAFile(CertPath("ca.pem"));
    EXPECT_TRUE(Handshake(server, client, "www.example.test").ok);
    client.SetSslVerifyPeer(false);
    EXPECT_EQ(SSL_VERIFY_NONE, ossl::SSL_CTX_get_verify_mode(client.SslCtx()));
    client.SetSslAlpnProtocols("h2\r\nhttp/1.1");
    // The two CRLF-separated names are stored as two lines.
    EXPECT_EQ(2, client.SslAlpnProtocols().Count());
}

TEST_F(SslContextTest, Engines) {
    TSslEngine engine(nullptr);
    EXPECT_EQ("Cannot initialize a closed engine", Raised<ESslEngineError>([&] { engine.Init(); }));
    engine.SetNameID("no-such-engine");
    EXPECT_FALSE(engine.Open());
    // The message starts with the failing OpenSSL call's name and a CRLF, and the engine stays
    // closed.
    EXPECT_EQ(0u, engine.LastErrorMsg.rfind("ENGINE_by_id\r\n", 0));
    EXPECT_EQ(sesClosed, engine.State());
    // A context whose engine should load the key needs a key id.
    TSslContext ctx(nullptr);
    ctx.SetCtxEngine(&engine);
    // With the private-key capability and an empty key ID, the build refuses before loading
    // anything.
    engine.CtxCapabilities.insert(eccLoadPrivKey);
    EXPECT_EQ("Engine and KeyID may not be empty", Raised<ESslContextException>([&] { ctx.BuildSslCtx(); }));
    {
        TSslEngine gone(nullptr);
        // The engine is destroyed at the end of the block, and its destructor must clear the
        // context's pointer to it.
        ctx.SetCtxEngine(&gone);
    }
    EXPECT_EQ(nullptr, ctx.CtxEngine()) << "forgotten when the engine is destroyed";
}

// OpenSSL's built-in "dynamic" engine opens without loading anything and never initialises.
TEST_F(SslContextTest, EngineStatesHoldTheEngineWhileOpen) {
    TSslEngine engine(nullptr);
    engine.SetNameID("dynamic");
    ASSERT_TRUE(engine.Open()) << engine.LastErrorMsg;
    EXPECT_EQ(sesOpened, engine.State());
    const ENGINE* opened = engine.Engine();
    EXPECT_NE(nullptr, opened);
    // Opening an open engine succeeds and keeps the same ENGINE pointer.
    EXPECT_TRUE(engine.Open());
    EXPECT_EQ(opened, engine.Engine()) << "an open engine is kept, not looked up again";
    EXPECT_FALSE(engine.Init());
    EXPECT_EQ(0u, engine.LastErrorMsg.rfind("ENGINE_init\r\n", 0));
    EXPECT_EQ(sesOpened, engine.State()) << "a failed init leaves the engine open";
    // Setting the name again, even to the same name, closes the engine and drops its pointer, so
    // Init refuses once more.
    engine.SetNameID("dynamic");
    EXPECT_EQ(sesClosed, engine.State());
    EXPECT_EQ(nullptr, engine.Engine());
    EXPECT_EQ("Cannot initialize a closed engine", Raised<ESslEngineError>([&] { engine.Init(); }));
}

// ---- The Windows ROOT store ------------------------------------------------------------------

TEST_F(SslContextTest, WindowsRootStoreWithTheTestCa) {
    TSslContext server(nullptr);
    SetUpServer(server);
    // Each call builds a new client that trusts only the Windows ROOT store. Before the CA is
    // added, the chain ends at an unknown issuer (20).
    auto verifyAgainstRoot = [&]() {
        TSslContext client(nullptr);
        client.SslUseWindowsRootStore = true;
        client.SetSslVerifyPeer(true);
        return Handshake(server, client, "www.example.test");
    };
    const HandshakeResult before = verifyAgainstRoot();
    EXPECT_FALSE(before.ok);
    EXPECT_EQ(20, before.verifyResult);

    // The test's CA goes into the user's Root store of the prefix (Windows shows it in ROOT),
    // and out again afterwards.
    const std::string der = ssltest::DerOf(CertPath("ca.pem"));
    auto openUserRoot = [] {
        // Opens the current user's registry Root store, where the test CA can be added and removed
        // without touching the machine store.
        return CertOpenStore(CERT_STORE_PROV_SYSTEM_REGISTRY_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
    };
    HCERTSTORE root = openUserRoot();
    ASSERT_NE(nullptr, root);
    // REPLACE_EXISTING means a copy left from an earlier run is overwritten, not duplicated.
    ASSERT_TRUE(CertAddEncodedCertificateToStore(root, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                                 static_cast<DWORD>(der.size()), CERT_STORE_ADD_REPLACE_EXISTING,
                                                 nullptr));
    CertCloseStore(root, 0);
    const HandshakeResult after = verifyAgainstRoot();
    root = openUserRoot();
    // CertEnumCertificatesInStore frees the context passed to it, so it gets a duplicate and c
    // stays valid. c is then released either by CertDeleteCertificateFromStore or by
    // CertFreeCertificateContext. Only an exact DER match, same length and same bytes, is removed.
    for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(root, nullptr); c;) {
        PCCERT_CONTEXT next = CertEnumCertificatesInStore(root, CertDuplicateCertificateContext(c));
        if (c->cbCertEncoded == der.size() && memcmp(c->pbCertEncoded, der.data(), der.size()) == 0)
            CertDeleteCertificateFromStore(c);
        else
            CertFreeCertificateContext(c);
        c = next;
    }
    CertCloseStore(root, 0);
    // Results are checked only after the store has been cleaned, so a failed expectation cannot
    // leave the test CA installed.
    EXPECT_TRUE(after.ok);
    EXPECT_EQ(X509_V_OK, after.verifyResult);
    EXPECT_EQ(20, verifyAgainstRoot().verifyResult) << "removed again";

    TSslContext count(nullptr);
    count.BuildSslCtx();
    // LoadWindowsRootStore returns how many certificates it put into the context.
    EXPECT_GT(count.LoadWindowsRootStore(), 0) << "Wine fills ROOT from the host's certificates";
}

// A component with one id of its own that records what arrives on it.
class RootWaiter : public TInetWndControl {
public:
    RootWaiter() : TInetWndControl(nullptr) { GetHandle(); }
    ~RootWaiter() override { BeginDestroy(); }
    UINT id = 0;
    std::vector<WPARAM> got;

protected:
    int MessageIdCount() override { return TInetWndControl::MessageIdCount() + 1; }
    void TakeMessageIds() override {
        TInetWndControl::TakeMessageIds();
        id = HandlerRef()->ClaimMessageId(this);
    }
    void ReturnMessageIds() override {
        HandlerRef()->FreeMessageId(id);
        TInetWndControl::ReturnMessageIds();
    }
    void WndProc(framework::TMessage& m) override {
        // id 0 means nothing was claimed, so a message with number 0 is never recorded here.
        if (m.Msg == id && id) got.push_back(m.WParam);
        else TInetWndControl::WndProc(m);
    }
};

// The copy of the stores read on a thread of its own: the wait's message comes once, a
// cancelled wait gets none, and a context built meanwhile waits for that read rather than
// reading the stores a second time.
TEST_F(SslContextTest, WindowsRootStoreReadOnAThreadOfItsOwn) {
    RootWaiter kept, cancelled;
    {
        // The held reader keeps the read from finishing until Release. The first two calls
        // register waits, so each returns false and expects a message carrying its WParam (7 and
        // 8).
        HeldRootReader reader;
        EXPECT_FALSE(InetWindowsRootStoreReady(kept, kept.id, 7));
        EXPECT_FALSE(InetWindowsRootStoreReady(cancelled, cancelled.id, 8));
        // Cancelling removes the wait and returns true. A second cancel finds nothing and returns
        // false.
        EXPECT_TRUE(InetCancelWindowsRootWait(&cancelled));
        EXPECT_FALSE(InetCancelWindowsRootWait(&cancelled)) << "cancelled already";
        // The context built on this thread waits for the read under way; the reader is let go
        // from elsewhere, as its own thread would finish.
        std::thread release([&] {
            Sleep(200);
            reader.Release();
        });
        TSslContext ctx(nullptr);
        ctx.BuildSslCtx();
        // The held reader supplies only the test CA, so exactly 1 certificate is loaded.
        EXPECT_EQ(1, ctx.LoadWindowsRootStore()) << "the test CA, all the reader gives";
        release.join();
        // One read served the pending waits and this build, and it ran on a thread other than the
        // test's.
        EXPECT_EQ(1, reader.reads.load());
        EXPECT_NE(GetCurrentThreadId(), reader.thread.load());
        // With the read done, the call answers true at once and posts nothing; kept.got ends as
        // {7}, never holding 9.
        EXPECT_TRUE(InetWindowsRootStoreReady(kept, kept.id, 9)) << "read already";
        EXPECT_TRUE(PumpUntil([&] { return !kept.got.empty(); }, 5000));
        // The extra pumping gives a late second message, or one for the cancelled wait, time to
        // arrive and show up.
        PumpFor(100);
        EXPECT_EQ(std::vector<WPARAM>{7}, kept.got);
        EXPECT_EQ(std::vector<WPARAM>{}, cancelled.got);
    }
}

// A waiter freed without cancelling, its id taken by another component on the same window:
// the answer of the read reaches the waiters still there and not the id's new owner.
TEST_F(SslContextTest, WindowsRootStoreAnswerOfAFreedWaiterReachesNobody) {
    RootWaiter keeper;  // keeps the window, so that the freed id is taken again on it
    RootWaiter witness;
    HeldRootReader reader;
    auto gone = std::make_unique<RootWaiter>();
    const UINT id = gone->id;
    const HWND wnd = gone->WindowHandle();
    EXPECT_FALSE(InetWindowsRootStoreReady(*gone, gone->id, 7));
    EXPECT_FALSE(InetWindowsRootStoreReady(witness, witness.id, 8));
    // Freed without cancelling, so its wait is still registered when the read ends.
    gone.reset();
    // The free's own marker goes by first: only the claim tells the old wait from the heir.
    PumpFor(100);
    RootWaiter heir;
    // The new component gets the freed id on the same window, so only the claim separates it from
    // the old wait.
    ASSERT_EQ(id, heir.id);
    ASSERT_EQ(wnd, heir.WindowHandle());
    reader.Release();
    // The witness's answer (8) arrives, and nothing reaches the heir even though it shares the old
    // id and window.
    ASSERT_TRUE(PumpUntil([&] { return !witness.got.empty(); }, 10000));
    PumpFor(200);
    EXPECT_EQ(std::vector<WPARAM>{8}, witness.got);
    EXPECT_EQ(std::vector<WPARAM>{}, heir.got);
}

// Run by the next test in a process of its own: starts a read of the stores that takes a
// while and returns at once, so that the process ends while the read goes on.
TEST(WindowsRootStoreChild, DISABLED_EndsWhileTheStoresAreRead) {
    char mark[MAX_PATH] = {};
    ASSERT_NE(0u, GetEnvironmentVariableA("VA_ROOT_READ_MARK", mark, MAX_PATH));
    const std::string markFile = mark;
    InetSetWindowsRootReader([markFile] {
        Sleep(500);
        CloseHandle(CreateFileA(markFile.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
        return std::vector<std::string>{};
    });
    RootWaiter waiter;
    EXPECT_FALSE(InetWindowsRootStoreReady(waiter, waiter.id, 0));
}

// A process that ends while the stores are read lets the read finish first: killed inside
// the system's certificate code, the reading thread could leave its locks held and the
// process hanging in its own exit.
TEST(WindowsRootStore, AProcessEndingWhileTheStoresAreReadLetsTheReadFinish) {
    testsupport::TempDir dir;
    const std::string mark = dir.File("read-done");
    // The child inherits this environment, because CreateProcessA gets no environment block. The
    // variable is cleared once the child has started.
    SetEnvironmentVariableA("VA_ROOT_READ_MARK", mark.c_str());
    char self[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    std::string cmd = std::string("\"") + self +
                      "\" --gtest_also_run_disabled_tests --gtest_filter=WindowsRootStoreChild.DISABLED_EndsWhileTheStoresAreRead";
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    SetEnvironmentVariableA("VA_ROOT_READ_MARK", nullptr);
    // Waits up to 30 s. A child stuck in its own exit would time out here, and the file only
    // exists if the reader's 500 ms sleep ran to its end.
    const DWORD waited = WaitForSingleObject(pi.hProcess, 30000);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    ASSERT_EQ(WAIT_OBJECT_0, waited);
    EXPECT_EQ(0u, code);
    EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(mark.c_str())) << "the read was cut off by the end";
}

}  // namespace
