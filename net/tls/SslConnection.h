// The OpenSSL side of one TLS connection of a socket: the SSL object, the SSL BIO the
// plaintext goes through, and the network half of the BIO pair under the SSL object (the SSL
// object holds the inner half). Reset is the one way a connection ends: it frees all of it,
// or, while OpenSSL still runs on the SSL object inside a callback, has it freed once the
// outermost call into OpenSSL returns; and it marks new work on the socket, so that no step
// under way for the connection goes on. Each connection, and the time after one ended, has a
// serial of its own: a message the socket posts for a connection names it, and finds it
// ended once the serial moved on.
#pragma once

#include <cstdint>

#include "net/InetSsleay.h"

class TCustomSslNetSocket;

class TTlsConnection {
public:
    // The size of each half of the BIO pair.
    static constexpr int kPairSize = 16384;

    explicit TTlsConnection(TCustomSslNetSocket& Owner) : owner_(Owner) {}
    ~TTlsConnection() { Reset(); }
    TTlsConnection(const TTlsConnection&) = delete;
    TTlsConnection& operator=(const TTlsConnection&) = delete;
    SSL* Ssl() const { return ssl_; }
    BIO* SslBio() const { return sslBio_; }
    BIO* NetBio() const { return netBio_; }
    // A new SSL object of Ctx over a new BIO pair, in place of an open one. Null when it
    // is made; else the step OpenSSL failed at (nothing of it stays).
    const char* Open(SSL_CTX* Ctx);
    void Reset();
    // Changes when a connection begins or ends.
    uint64_t Serial() const { return serial_; }
    // Whether the owner is still at the work the SSL object was opened for. A handler run
    // inside one call into OpenSSL may end that work (a release, a close, an abort, a new
    // connection) while OpenSSL goes on and calls back again: those calls are not the owner's.
    bool ServesOwnersWork() const;

private:
    TCustomSslNetSocket& owner_;
    SSL* ssl_ = nullptr;
    BIO* sslBio_ = nullptr;
    BIO* netBio_ = nullptr;
    uint64_t serial_ = 0;
    uint64_t work_ = 0;
};

// Around every call into OpenSSL that may run callbacks (and so user handlers): a connection
// a handler ended inside one is freed once the outermost call returns.
class TSslCall {
public:
    TSslCall();
    ~TSslCall();
    TSslCall(const TSslCall&) = delete;
    TSslCall& operator=(const TSslCall&) = delete;
    // Frees what still waits when no call into OpenSSL runs on this thread.
    static void FreeWaiting();
};
