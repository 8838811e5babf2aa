// A server without a certificate that offers only anonymous suites (ADH, AECDH): whatever
// preset or security level the client has, verification on means no handshake; with
// verification off the same client does connect (the server is sound). The TLS context's
// in-memory handshakes and the socket against an openssl peer ask the same of it.
#pragma once

#include "OpenSslTestUtil.h"

namespace ssltest {

struct TAnonymousSuiteCase {
    const char* name;
    // sslCliSecIgnore: no preset, level 0 with the default list.
    TSslCliSecurity preset;
    bool verify;
    bool ok;

    // The client's side of the case on its context.
    void Apply(TSslContext& Client) const {
        if (verify) SetUpVerifyingClient(Client, CertPath("ca.pem"));
        if (preset == sslCliSecIgnore)
            Client.SslSecLevel = sslSecLevelAny;
        else
            Client.SetSslCliSecurity(preset);
    }
};

inline const TAnonymousSuiteCase kAnonymousSuiteCases[] = {
    {"level 0 preset none", sslCliSecNone, true, false},
    {"level 0 preset TLS 1.1 and up", sslCliSecTls11, true, false},
    {"level 0 preset SSL 3 only", sslCliSecSsl3Only, true, false},
    {"level 0 with the default list", sslCliSecIgnore, true, false},
    {"no verification", sslCliSecNone, false, true},
    {"no verification, default list", sslCliSecIgnore, false, true},
};

}  // namespace ssltest
