// The TLS socket's events fired from inside OpenSSL's callbacks, with handlers that do more than
// the event walk's: they answer first (pick a context, a protocol) and then free the socket, or
// free it and raise, or close the connection and leave OpenSSL to go on. The callback then
// touches nothing of the socket and ends the handshake. A server socket of this process lives in
// pages of its own (a use after its free faults at once) and accepts a client of this process.
#include <gtest/gtest.h>

#include <windows.h>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "net/socket/SslSocket.h"
#include "OpenSslTestUtil.h"
#include "support/Paged.h"
#include "support/Pump.h"

using testsupport::PumpUntil;

namespace {

// A listener whose accepted connection is a TLS server socket, and a client towards it.
struct Served {
    ssltest::OpenSslScope ssl;
    TSslContext serverCtx{nullptr};
    TSslContext otherCtx{nullptr};
    TSslContext clientCtx{nullptr};
    TNetSocket listener{nullptr};
    TSslNetSocket* server = nullptr;
    std::optional<TInetWndControl::TFireWatch> serverWatch;
    std::unique_ptr<TSslNetSocket> client;
    // The client's handshake results, and whether its connection closed.
    std::vector<uint16_t> clientDone;
    bool clientClosed = false;
    // Sets the server socket's handlers before it takes the connection.
    std::function<void(TSslNetSocket& S)> setUp;

    Served() {
        ssltest::SetUpServer(serverCtx);
        ssltest::SetUpServer(otherCtx);
        listener.SetAddr("127.0.0.1");
        listener.SetPort("0");
        listener.OnSessionAvailable = [this](framework::TComponent*, uint16_t) {
            server = new testsupport::Paged<TSslNetSocket>(nullptr);
            serverWatch.emplace(*server);
            server->SslEnable = true;
            server->SslMode = sslModeServer;
            server->SetSslContext(&serverCtx);
            if (setUp) setUp(*server);
            server->Dup(listener.Accept());
        };
        listener.Listen();
    }
    ~Served() {
        client.reset();
        if (ServerAlive()) delete server;
    }
    bool ServerAlive() const { return serverWatch && serverWatch->Alive(); }

    void Connect(const std::string& HostName) {
        client = std::make_unique<TSslNetSocket>(nullptr);
        client->SslEnable = true;
        client->SetSslContext(&clientCtx);
        client->TlsServerName = HostName;
        client->OnSslHandshakeDone = [this](TCustomSslNetSocket*, uint16_t E, TX509Base*, bool&) {
            clientDone.push_back(E);
        };
        client->OnSessionClosed = [this](framework::TComponent*, uint16_t) { clientClosed = true; };
        client->SetAddr("127.0.0.1");
        client->SetPort(listener.LocalPortText());
        client->Connect();
    }
    // The client was refused: its handshake failed or its connection closed without one.
    void ExpectRefused() {
        ASSERT_TRUE(PumpUntil([&] { return !clientDone.empty() || clientClosed; }, 20000)) << "the client heard nothing";
        if (!clientDone.empty()) {
            EXPECT_NE(clientDone[0], 0);
        }
    }
};

// The caller's own client-hello entry of the context callbacks, for one test: the server then
// hears the client's name through OpenSSL's server-name callback.
struct OwnClientHello {
    using TEntry = decltype(TSslContext::Callbacks.ClientHello);
    TEntry saved = TSslContext::Callbacks.ClientHello;
    OwnClientHello() {
        TSslContext::Callbacks.ClientHello = [](SSL*, int*, void*) { return int(SSL_CLIENT_HELLO_SUCCESS); };
    }
    ~OwnClientHello() { TSslContext::Callbacks.ClientHello = saved; }
};

}  // namespace

// A handler that answers (a context, a protocol) and then frees the socket, or frees it and
// raises: the callback takes none of the answer to the freed socket, and the client is refused.
TEST(SslCallbackEvents, AnswerThenFreeTheSocket) {
    struct Case {
        const char* name;
        // Before the socket is built: the client-hello entry of the callbacks is the caller's own.
        bool ownClientHello;
        std::function<void(Served& P, TSslNetSocket& S)> arm;
    };
    const Case cases[] = {
        {"OnServerNameRequest frees, then raises", false,
         [](Served&, TSslNetSocket& S) {
             S.OnServerNameRequest = [](TCustomSslNetSocket* Sender, TSslContext*&, int&) {
                 delete Sender;
                 throw std::runtime_error("after the free");
             };
         }},
        {"OnServerNameRequest picks a context, then frees (server-name callback)", true,
         [](Served& P, TSslNetSocket& S) {
             P.otherCtx.BuildSslCtx();
             S.OnServerNameRequest = [&P](TCustomSslNetSocket* Sender, TSslContext*& Ctx, int&) {
                 Ctx = &P.otherCtx;
                 delete Sender;
             };
         }},
        {"the picked context's OnBeforeInit frees the socket", false,
         [](Served& P, TSslNetSocket& S) {
             S.OnServerNameRequest = [&P](TCustomSslNetSocket* Sender, TSslContext*& Ctx, int&) {
                 P.otherCtx.OnBeforeInit = [Sender](TSslContext*) { delete Sender; };
                 Ctx = &P.otherCtx;
             };
         }},
        {"OnAlpnSelect picks h2, then frees", false,
         [](Served&, TSslNetSocket& S) {
             S.OnAlpnSelect = [](TCustomSslNetSocket* Sender, const framework::TStringList&, std::string& Sel, int& Err) {
                 Sel = "h2";
                 Err = SSL_TLSEXT_ERR_OK;
                 delete Sender;
             };
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<OwnClientHello> own;
        if (c.ownClientHello) own.emplace();
        Served p;
        // Offered in every case; a server without a handler does not answer it.
        p.clientCtx.SetSslAlpnProtocols("h2");
        p.setUp = [&](TSslNetSocket& S) { c.arm(p, S); };
        p.Connect("www.example.test");
        p.ExpectRefused();
        EXPECT_FALSE(p.ServerAlive()) << "the handler did not run";
    }
}

// The owner ends the connection inside an event OpenSSL fires more than once in one call: it
// closes it, or lets the socket go for the message loop to free. OpenSSL may go on with the SSL
// object (the next certificate of the chain, the second session ticket), but the event does not
// come again for that connection.
TEST(SslCallbackEvents, TheConnectionEndedInsideARepeatedEventHearsNoMore) {
    using TEnd = std::function<void(Served& P, TCustomSslNetSocket& S)>;
    const std::pair<const char*, TEnd> ends[] = {
        {"Close", [](Served&, TCustomSslNetSocket& S) { S.Close(); }},
        {"ReleaseLater",
         [](Served& P, TCustomSslNetSocket& S) {
             if (&S == P.client.get()) P.client.release();
             S.ReleaseLater();
         }},
    };
    struct Event {
        const char* name;
        // Sets the event up so that each call counts and the first one ends the connection.
        std::function<void(Served& P, int& Calls, const TEnd& End)> arm;
    };
    const Event events[] = {
        {"client OnSslVerifyPeer, each certificate of the chain",
         [](Served& P, int& Calls, const TEnd& End) {
             ssltest::SetUpVerifyingClient(P.clientCtx, ssltest::CertPath("ca.pem"));
             P.Connect("www.example.test");
             P.client->OnSslVerifyPeer = [&P, &Calls, End](TCustomSslNetSocket* Sender, int&, TX509Base*) {
                 if (++Calls == 1) End(P, *Sender);
             };
         }},
        {"server OnSslSvrNewSession, each TLS 1.3 ticket",
         [](Served& P, int& Calls, const TEnd& End) {
             P.serverCtx.SetSslSessionCacheModes({sslSESS_CACHE_SERVER});
             P.serverCtx.SetSslDefaultSessionIDContext("walk");
             P.setUp = [&P, &Calls, End](TSslNetSocket& S) {
                 S.OnSslSvrNewSession = [&P, &Calls, End](TCustomSslNetSocket* Sender, void*, void*, int, bool&) {
                     if (++Calls == 1) End(P, *Sender);
                 };
             };
             P.Connect("www.example.test");
         }},
    };
    for (const Event& e : events) {
        for (const auto& [name, end] : ends) {
            SCOPED_TRACE(std::string(e.name) + ", " + name);
            Served p;
            int calls = 0;
            e.arm(p, calls, end);
            ASSERT_TRUE(PumpUntil([&] { return calls > 0; }, 20000)) << "the event did not fire";
            testsupport::PumpFor(500);
            EXPECT_EQ(calls, 1);
        }
    }
}

// The owner hands a certificate over in OnSslCliCertRequest and then frees it with the socket:
// the callback reads nothing of the answer once the socket is gone.
TEST(SslCallbackEvents, CertificateHandedOverThenFreedWithTheSocket) {
    Served p;
    ssltest::SetUpVerifyingClient(p.serverCtx, ssltest::CertPath("ca.pem"));
    bool asked = false;
    p.Connect("www.example.test");
    p.client->OnSslCliCertRequest = [&](TCustomSslNetSocket*, TX509Base*& Cert) {
        asked = true;
        Cert = new testsupport::Paged<TX509Base>(nullptr);
        delete Cert;
        delete p.client.release();
    };
    ASSERT_TRUE(PumpUntil([&] { return asked; }, 20000)) << "no certificate was asked for";
    // The server hears the client go.
    EXPECT_TRUE(PumpUntil([&] { return p.server && p.server->State() == wsClosed; }, 20000));
}
