#include "net/tls/SslConnection.h"

#include <vector>

#include "net/tls/SslCallbacks.h"
#include "net/tls/SslNetSocket.h"

namespace {
// The OpenSSL objects of one TLS connection. The SSL BIO holds a reference on the SSL
// object's BIO (the inner half of the pair), given back only when the SSL BIO goes with its
// chain; the SSL object frees that half with itself.
void FreeTlsObjects(SSL* Ssl, BIO* SslBio, BIO* NetBio) {
    if (SslBio) ossl::BIO_free_all(SslBio);
    if (NetBio) ossl::BIO_free(NetBio);
    if (Ssl) {
        // No close_notify goes out from here.
        ossl::SSL_set_shutdown(Ssl, SSL_SENT_SHUTDOWN);
        ossl::SSL_free(Ssl);
    }
}

// A connection ended by a handler inside an OpenSSL callback: OpenSSL is still running on
// its SSL object, so it is freed when the outermost call into OpenSSL returns.
struct DeferredSsl {
    SSL* ssl;
    BIO* sslBio;
    BIO* netBio;
};
thread_local int SslCallDepth = 0;
// A pointer, not a vector: a thread_local with a destructor ends threads badly on this
// runtime. There only while frees wait.
thread_local std::vector<DeferredSsl>* DeferredFrees = nullptr;

bool HaveDeferredSsl() { return DeferredFrees && !DeferredFrees->empty(); }

void FreeDeferredSsl() {
    while (HaveDeferredSsl()) {
        const DeferredSsl d = DeferredFrees->back();
        DeferredFrees->pop_back();
        FreeTlsObjects(d.ssl, d.sslBio, d.netBio);
    }
    delete DeferredFrees;
    DeferredFrees = nullptr;
}
}  // namespace

TSslCall::TSslCall() { ++SslCallDepth; }

TSslCall::~TSslCall() {
    if (--SslCallDepth == 0) FreeDeferredSsl();
}

void TSslCall::FreeWaiting() {
    if (SslCallDepth == 0 && HaveDeferredSsl()) FreeDeferredSsl();
}

const char* TTlsConnection::Open(SSL_CTX* Ctx) {
    Reset();
    ++serial_;
    {
        TSslCallbacks::Lock l(TSslCallbacks::kSslNew);
        ssl_ = ossl::SSL_new(Ctx);
    }
    if (!ssl_) return "Error on creating the Ssl object";
    sslBio_ = ossl::BIO_new(ossl::BIO_f_ssl());
    if (!sslBio_) {
        Reset();
        return "Creating SslBIO failed";
    }
    BIO* inner = nullptr;
    if (ossl::BIO_new_bio_pair(&inner, kPairSize, &netBio_, kPairSize) != 1) {
        Reset();
        return "Creating Read/Write BIOs failed";
    }
    // The SSL object owns the inner half from here.
    ossl::SSL_set_bio(ssl_, inner, inner);
    if (ossl::BIO_ctrl(sslBio_, BIO_C_SET_SSL, BIO_NOCLOSE, ssl_) != 1) {
        Reset();
        return "Unable to set BIO as SSL";
    }
    work_ = owner_.WorkSerial();
    return nullptr;
}

bool TTlsConnection::ServesOwnersWork() const { return ssl_ && owner_.WorkSerial() == work_; }

void TTlsConnection::Reset() {
    if (!ssl_ && !sslBio_ && !netBio_) return;
    SSL* ssl = ssl_;
    BIO* sslBio = sslBio_;
    BIO* netBio = netBio_;
    ssl_ = nullptr;
    sslBio_ = netBio_ = nullptr;
    ++serial_;
    if (owner_.insideCallback_ > 0 && ssl) {
        // OpenSSL still runs on the SSL object: the socket lets go of it now (its callbacks
        // find no socket on it from here on), OpenSSL frees it once it returns.
        ossl::SSL_set_ex_data(ssl, 0, nullptr);
        if (!DeferredFrees) DeferredFrees = new std::vector<DeferredSsl>;
        DeferredFrees->push_back({ssl, sslBio, netBio});
        if (SslCallDepth == 0) FreeDeferredSsl();
    } else {
        FreeTlsObjects(ssl, sslBio, netBio);
    }
    owner_.NewWork();
}
