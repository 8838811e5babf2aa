// X.509 certificates: what TX509Base reads from the fixture's certificates against what the
// host's openssl command read from them, host-name checks, EV and self-signed tests, the
// description, extensions, reading PEM/DER text with keys and intermediates, writing, and the
// certificate list.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "NetTestUtil.h"
#include "OpenSslTestUtil.h"
#include "net/InetIdn.h"
#include "net/tls/X509Base.h"

using namespace ssltest;

namespace {

class X509Test : public ::testing::Test {
protected:
    OpenSslScope ssl;

    static std::unique_ptr<TX509Base> Load(const std::string& name, const std::string& extra = std::string(),
                                           int keyMode = 0) {
        auto x = std::make_unique<TX509Base>(nullptr);
        std::string errors;
        x->LoadFromText(ReadFile(CertPath(name + ".pem")) + extra, keyMode, errors);
        EXPECT_EQ("", errors) << name;
        return x;
    }
};

std::string NoColons(std::string s) {
    s.erase(std::remove(s.begin(), s.end(), ':'), s.end());
    return InetAsciiLower(s);
}

int64_t UnixSeconds(TDateTime d) { return std::llround((d - 25569.0) * 86400.0); }

std::vector<std::string> Lines(const std::string& s) {
    std::vector<std::string> r;
    size_t start = 0;
    while (start <= s.size() && !s.empty()) {
        size_t e = s.find("\r\n", start);
        r.push_back(s.substr(start, e == std::string::npos ? std::string::npos : e - start));
        if (e == std::string::npos) break;
        start = e + 2;
    }
    return r;
}

// The oracle's "DNS:a, IP Address:b" list split by kind.
void SplitSan(const std::string& san, std::vector<std::string>& dns, std::vector<std::string>& ip) {
    size_t start = 0;
    while (start < san.size()) {
        size_t e = san.find(", ", start);
        const std::string item = san.substr(start, e == std::string::npos ? std::string::npos : e - start);
        if (item.rfind("DNS:", 0) == 0) dns.push_back(InetWideToAnsi(InetHostToUnicode(item.substr(4))));
        else if (item.rfind("IP Address:", 0) == 0) ip.push_back(item.substr(11));
        if (e == std::string::npos) break;
        start = e + 2;
    }
}

TEST_F(X509Test, FieldsAgreeWithOpenssl) {
    for (const char* name : {"ca", "server", "ecserver", "foreignserver", "wildcn", "cnsan", "ed25519"}) {
        SCOPED_TRACE(name);
        auto o = Oracle(name);
        auto x = Load(name);
        ASSERT_TRUE(x->IsCertLoaded());
        EXPECT_EQ(o["subject"], x->SubjectCName());
        EXPECT_EQ(o["subjectO"], x->SubjectOName());
        EXPECT_EQ(o["issuer"], x->IssuerCName());
        EXPECT_EQ(InetAsciiLower(o["serial"]), x->SerialNumHex());
        EXPECT_EQ(NoColons(o["sha256"]), x->Sha256Hex());
        EXPECT_EQ(NoColons(o["sha1"]), x->Sha1Hex());
        EXPECT_EQ(20u, x->Sha1Hash().size());
        EXPECT_EQ(std::stoll(o["notBefore"]), UnixSeconds(x->ValidNotBefore()));
        EXPECT_EQ(std::stoll(o["notAfter"]), UnixSeconds(x->ValidNotAfter()));
        EXPECT_EQ(o["sigalg"], x->SignatureAlgorithm());
        std::vector<std::string> dns, ip;
        SplitSan(o["san"], dns, ip);
        EXPECT_EQ(dns, Lines(x->SubAltNameDNS()));
        EXPECT_EQ(ip, Lines(x->SubAltNameIP()));
        // The same certificate as DER text.
        TX509Base der(nullptr);
        std::string errors;
        der.LoadFromText(nettest::Unhex(o["der"]), 0, errors);
        EXPECT_EQ("", errors);
        EXPECT_EQ(x->Sha256Hex(), der.Sha256Hex());
    }
}

TEST_F(X509Test, KeyDescriptions) {
    EXPECT_EQ("RSA Key Encryption 2048 bits 112 security bits", Load("server")->KeyInfo());
    EXPECT_EQ("ECDSA Key Encryption secp384r1 384 bits 192 security bits", Load("ecserver")->KeyInfo());
    EXPECT_EQ("ED25519 Key Encryption 256 bits 128 security bits", Load("ed25519")->KeyInfo());
}

TEST_F(X509Test, SerialNumbers) {
    EXPECT_EQ(0x1234, Load("cnsan")->SerialNum());
    EXPECT_EQ(-1, Load("server")->SerialNum()) << "20 bytes do not fit";
    TX509Base empty(nullptr);
    EXPECT_EQ(-1, empty.SerialNum());
    EXPECT_EQ("", empty.SubjectCName());
    EXPECT_EQ("", empty.CertInfo());
}

TEST_F(X509Test, HostNameChecks) {
    struct Case {
        const char* cert;
        const char* host;
        bool match;
    } cases[] = {
        {"server", "www.example.test", true},
        {"server", "WWW.Example.Test", true},
        {"server", "a.example.test", true},
        {"server", "a.b.example.test", false},  // "*" stands for one label
        {"server", "example.test", false},
        {"server", "127.0.0.1", true},
        {"server", "127.0.0.2", false},
        {"server", "[::1]", true},
        {"server", "b\xFC" "cher.example.test", true},
        {"server", "xn--bcher-kva.example.test", true},
        {"server", "", false},
        {"wildcn", "a.wild.test", true},        // no DNS entries: the common name counts
        {"wildcn", "a.b.wild.test", false},
        {"cnsan", "san.example.test", true},
        {"cnsan", "cn.example.test", false},    // DNS entries present: the common name does not
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.cert) + " " + c.host);
        EXPECT_EQ(c.match, Load(c.cert)->PostConnectionCheck(c.host));
    }
}

TEST_F(X509Test, ExtendedValidationAndSelfSigned) {
    EXPECT_TRUE(Load("server")->IsEV());     // 2.16.840.1.114412.2.1
    EXPECT_FALSE(Load("ecserver")->IsEV());  // 2.16.840.1.999.1
    EXPECT_FALSE(Load("ca")->IsEV());
    EXPECT_TRUE(Load("ca")->SelfSigned());
    EXPECT_TRUE(Load("ed25519")->SelfSigned());
    EXPECT_FALSE(Load("server")->SelfSigned());
}

TEST_F(X509Test, Description) {
    auto x = Load("server");
    const std::string expires = InetIso8601Text(x->ValidNotAfter(), false);
    const std::string brief =
        "Issued to (CN): www.example.test, (O): Quillmark Test, (OU): Servers\r\n"
        "Alt Domains (SAN): www.example.test, *.example.test, b\xFC" "cher.example.test\r\n"
        "Alt IP: 127.0.0.1, 0:0:0:0:0:0:0:1\r\n"
        "Issuer (CN): VoltAtlas ca CA, (O): Quillmark Test, (OU): Certificate Authority\r\n"
        "Expires: " + expires + ", Signature: sha256WithRSAEncryption\r\n";
    EXPECT_EQ(brief, x->CertInfo(true));
    const std::string full = x->CertInfo(false);
    EXPECT_EQ(0u, full.rfind(brief, 0));
    EXPECT_NE(std::string::npos, full.find("Valid From: " + InetIso8601Text(x->ValidNotBefore(), false) +
                                           ", Serial Number: " + x->SerialNumHex() + "\r\n"));
    EXPECT_NE(std::string::npos, full.find("Fingerprint (sha256): " + x->Sha256Hex() + "\r\n"));
    EXPECT_NE(std::string::npos, full.find("Public Key: RSA Key Encryption 2048 bits"));
    const std::string ev = "\r\nExtended Validation (EV) SSL Server Certificate";
    EXPECT_EQ(ev, full.substr(full.size() - ev.size()));
    EXPECT_EQ(0u, Load("ca")->CertInfo(true).find("Issued to (CN): VoltAtlas ca CA"));
    EXPECT_NE(std::string::npos, Load("ca")->CertInfo(true).find("\r\nIssuer: Self Signed\r\n"));
}

TEST_F(X509Test, Extensions) {
    auto ca = Load("ca");
    ASSERT_GT(ca->ExtensionCount(), 0);
    const TExtension bc = ca->ExtensionByName("basicConstraints");
    EXPECT_TRUE(bc.Critical);
    EXPECT_EQ("basicConstraints", bc.ShortName);
    EXPECT_EQ("CA=TRUE", bc.Value);
    EXPECT_EQ("CA=TRUE", ca->ExtensionByName("2.5.29.19").Value) << "by OID text";
    EXPECT_EQ("", ca->ExtensionByName("noSuchExtension").ShortName);
    EXPECT_EQ("Certificate Sign\r\nCRL Sign", ca->ExtensionByName("keyUsage").Value);
    auto server = Load("server");
    const TExtension san = server->GetSubjectAltName();
    EXPECT_FALSE(san.Critical);
    EXPECT_EQ(0u, san.Value.find("DNS=www.example.test\r\nDNS=*.example.test\r\n"));
    EXPECT_EQ("basicConstraints", server->GetExtension(0).ShortName);
    EXPECT_EQ("Extension index out of bounds",
              [&] { try { server->GetExtension(server->ExtensionCount()); } catch (const EX509Exception& e) { return std::string(e.what()); } return std::string(); }());
    EXPECT_EQ("Extension index out of bounds",
              [&] { try { server->GetExtension(-1); } catch (const EX509Exception& e) { return std::string(e.what()); } return std::string(); }());
}

TEST_F(X509Test, ReadingKeysAndIntermediates) {
    struct Case {
        const char* name;
        std::string text;
        int keyMode;
        std::string pass;
        std::string errors;
        bool key;
        int inters;
    } cases[] = {
        {"cert and key", ReadFile(CertPath("server.pem")) + ReadFile(CertPath("server.key")), 2, "", "", true, 0},
        {"mismatched key", ReadFile(CertPath("server.pem")) + ReadFile(CertPath("ecserver.key")), 2, "",
         "Certificate and private key do not match", true, 0},
        {"key required", ReadFile(CertPath("server.pem")), 2, "", "No private key found in PEM file", false, 0},
        {"key if present", ReadFile(CertPath("server.pem")), 1, "", "", false, 0},
        {"encrypted key", ReadFile(CertPath("server.pem")) + ReadFile(CertPath("server-enc.key")), 2, "secret", "",
         true, 0},
        {"chain", ReadFile(CertPath("server.pem")) + ReadFile(CertPath("ca.pem")), 0, "", "", false, 1},
        {"short Ed25519", ReadFile(CertPath("ed25519.pem")) + ReadFile(CertPath("ed25519.key")), 2, "", "", true, 0},
        {"no certificate", "-----BEGIN NOTHING-----\r\n-----END NOTHING-----\r\n", 0, "",
         "No X509 Base64 certificate found", false, 0},
        {"not DER", "plain words", 0, "", "Error reading X509 DER certificate", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TX509Base x(nullptr);
        std::string errors;
        x.LoadFromText(c.text, c.keyMode, errors, c.pass);
        EXPECT_EQ(c.errors, errors);
        EXPECT_EQ(c.key, x.IsPKeyLoaded());
        EXPECT_EQ(c.inters, x.InterCount());
    }
}

TEST_F(X509Test, WritingReadsBack) {
    TX509Base x(nullptr);
    std::string errors;
    x.LoadFromText(ReadFile(CertPath("server.pem")) + ReadFile(CertPath("server.key")) + ReadFile(CertPath("ca.pem")),
                   2, errors);
    ASSERT_EQ("", errors);
    // The written file is also read by the host's openssl (a CTest step).
    const std::string file = nettest::OutputFolder() + "written.pem";
    BIO* b = ossl::BIO_new_file(file.c_str(), "w+b");
    ASSERT_NE(nullptr, b);
    x.WriteCertToBio(b, true, file);
    x.WriteTextToBio(b, "\n\n", false);
    x.WritePKeyToBio(b, "pw", file, 15);  // AES-256-CBC
    x.WriteTextToBio(b, "\n\n", false);
    x.WriteIntersToBio(b, false, file);  // the CA is self-signed: left out
    ossl::BIO_free(b);
    const std::string text = ReadFile(file);
    EXPECT_EQ(0u, text.find("Issued to (CN): www.example.test")) << "description first";
    EXPECT_EQ(std::string::npos, text.find('\r'));
    EXPECT_NE(std::string::npos, text.find("-----BEGIN ENCRYPTED PRIVATE KEY-----"));
    TX509Base back(nullptr);
    back.LoadFromText(text, 2, errors, "pw");
    EXPECT_EQ("", errors);
    EXPECT_EQ(x.Sha256Hex(), back.Sha256Hex());
    EXPECT_EQ(0, back.InterCount());

    TX509Base empty(nullptr);
    BIO* mem = ossl::BIO_new(ossl::BIO_s_mem());
    auto message = [&](auto f) {
        try {
            f();
        } catch (const EX509Exception& e) {
            return std::string(e.what());
        }
        return std::string();
    };
    EXPECT_EQ("X509 not assigned", message([&] { empty.WriteCertToBio(mem); }));
    EXPECT_EQ("Private key not assigned", message([&] { empty.WritePKeyToBio(mem); }));
    EXPECT_EQ("X509Inters not assigned", message([&] { empty.WriteIntersToBio(mem); }));
    EXPECT_EQ("BIO not assigned", message([&] { x.WriteCertToBio(nullptr); }));
    ossl::BIO_free(mem);
}

TEST_F(X509Test, ReloadingLeavesNothingOfTheOldCertificate) {
    // Loaded first with a chain; each later text replaces the certificate and the chain as a
    // whole, also when it holds fewer pieces (or none).
    const std::string chain = ReadFile(CertPath("server.pem")) + ReadFile(CertPath("ca.pem"));
    struct Case {
        const char* name;
        std::string text;
        bool cert;
        std::string sha;  // of the certificate after the load
        int inters;
    } cases[] = {
        {"one other certificate", ReadFile(CertPath("ecserver.pem")), true, Load("ecserver")->Sha256Hex(), 0},
        {"no certificate in PEM", "-----BEGIN NOTHING-----\r\n-----END NOTHING-----\r\n", false, "", 0},
        {"not DER either", "plain words", false, "", 0},
        {"the same chain again", chain, true, Load("server")->Sha256Hex(), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TX509Base x(nullptr);
        std::string errors;
        x.LoadFromText(chain, 0, errors, "", true);
        ASSERT_EQ(1, x.InterCount());
        x.LoadFromText(c.text, 0, errors, "", true);
        EXPECT_EQ(c.cert, x.IsCertLoaded());
        if (c.cert) EXPECT_EQ(c.sha, x.Sha256Hex());
        EXPECT_EQ(c.inters, x.InterCount());
    }
}

TEST_F(X509Test, KeyCipherNumbersOutsideTheTableAreRefused) {
    // Asked to encrypt with a cipher number the table does not know: an error, never the key
    // in clear.
    TX509Base x(nullptr);
    std::string errors;
    x.LoadFromText(ReadFile(CertPath("server.pem")) + ReadFile(CertPath("server.key")), 2, errors);
    ASSERT_EQ("", errors);
    struct Case {
        int cipher;
        bool written;
        const char* marker;
    } cases[] = {
        {0, true, "-----BEGIN PRIVATE KEY-----"},
        {1, true, "-----BEGIN ENCRYPTED PRIVATE KEY-----"},
        {15, true, "-----BEGIN ENCRYPTED PRIVATE KEY-----"},
        {35, false, ""},
        {40, false, ""},
        {100, false, ""},
        {0x80 | 40, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cipher);
        BIO* mem = ossl::BIO_new(ossl::BIO_s_mem());
        bool raised = false;
        try {
            x.WritePKeyToBio(mem, "pw", "key.pem", c.cipher);
        } catch (const EX509Exception& e) {
            raised = true;
            EXPECT_EQ(0u, std::string(e.what()).find("Error writing private key to key.pem")) << e.what();
        }
        char* data = nullptr;
        const long len = ossl::BIO_ctrl(mem, BIO_CTRL_INFO, 0, &data);
        const std::string text = len > 0 ? std::string(data, size_t(len)) : std::string();
        ossl::BIO_free(mem);
        EXPECT_EQ(c.written, !raised);
        if (c.written) EXPECT_NE(std::string::npos, text.find(c.marker)) << text;
        else EXPECT_EQ(std::string::npos, text.find("PRIVATE KEY")) << text;
    }
}

TEST_F(X509Test, CertificateList) {
    auto server = Load("server");
    auto ca = Load("ca");
    auto ec = Load("ecserver");
    TX509List list(nullptr);
    TX509Base* a = list.Add(server->GetX509());
    list.Add(ca->GetX509());
    EXPECT_EQ(2, list.Count());
    EXPECT_EQ(a, list.Find(server->GetX509()));
    EXPECT_EQ(nullptr, list.Find(ec->GetX509()));
    EXPECT_THROW(list.SetX509Class(nullptr), std::logic_error);
    list.Clear();
    EXPECT_EQ(0, list.Count());
}

}  // namespace
