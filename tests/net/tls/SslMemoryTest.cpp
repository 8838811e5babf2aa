// What a TLS connection leaves behind once it is over, client and server, whether its
// handshake worked or failed: nothing. Each kind of connection runs many times beside a
// plain-socket control. OpenSSL's live allocations are counted exactly, from the first one
// on, in a process of their own (this program again); the process's committed memory is
// measured as well, against what the plain control grows.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <malloc.h>
#include <memory>
#include <sstream>
#include <string>

#include "net/socket/SslSocket.h"
#include "OpenSslTestUtil.h"
// After the OpenSSL headers: wincrypt.h names some of their types too.
#include "SocketTestUtil.h"
#include "support/CommittedMemory.h"
#include "support/Pump.h"
#include "support/RunTestProgram.h"

using testsupport::CommittedBytes;
using testsupport::PumpUntil;

namespace {

constexpr char kCountingVariable[] = "VA_SSL_MEMORY_CHILD";
constexpr int kWarmUp = 3;
constexpr int kRounds = 60;

std::string TlsPort(const std::string& Name) { return sockettest::PortIn("net-tls-peers\\ports.txt", Name); }

std::string ReportPath() {
    char cwd[MAX_PATH];
    GetCurrentDirectoryA(MAX_PATH, cwd);
    return std::string(cwd) + "\\ssl-memory.txt";
}

// ---- OpenSSL's allocations, counted ------------------------------------------------------

std::atomic<int64_t> LiveBlocks{0};
std::atomic<int64_t> LiveBytes{0};

void* CountedMalloc(size_t N, const char*, int) {
    void* p = std::malloc(N ? N : 1);
    if (p) {
        ++LiveBlocks;
        LiveBytes += int64_t(_msize(p));
    }
    return p;
}

void CountedFree(void* P, const char*, int) {
    if (!P) return;
    --LiveBlocks;
    LiveBytes -= int64_t(_msize(P));
    std::free(P);
}

void* CountedRealloc(void* P, size_t N, const char* File, int Line) {
    if (!P) return CountedMalloc(N, File, Line);
    if (N == 0) {
        CountedFree(P, File, Line);
        return nullptr;
    }
    const int64_t before = int64_t(_msize(P));
    void* q = std::realloc(P, N);
    if (q) LiveBytes += int64_t(_msize(q)) - before;
    return q;
}

// OpenSSL takes other allocators only before its first allocation: the library is loaded
// here, before the loader binds it, and told to use the counting ones.
bool CountOpenSslAllocations() {
    wchar_t exe[MAX_PATH * 2] = {};
    GetModuleFileNameW(nullptr, exe, MAX_PATH * 2);
    std::wstring folder(exe);
    folder.resize(folder.find_last_of(L'\\') + 1);
    HMODULE crypto = LoadLibraryW((folder + L"libcrypto-3-x64.dll").c_str());
    if (!crypto) return false;
    using SetMem = int (*)(void* (*)(size_t, const char*, int), void* (*)(void*, size_t, const char*, int),
                           void (*)(void*, const char*, int));
    auto set = reinterpret_cast<SetMem>(reinterpret_cast<void*>(GetProcAddress(crypto, "CRYPTO_set_mem_functions")));
    return set && set(CountedMalloc, CountedRealloc, CountedFree) == 1;
}

// ---- The connections -----------------------------------------------------------------------

// One client connection (TLS with Ctx, plain without) to Port: Request goes out once the
// connection is up, everything received is read, and it ends when the connection closes.
bool RunClient(TSslContext* Ctx, const std::string& Port, const std::string& Request, const std::string& Host = "") {
    TSslNetSocket s(nullptr);
    bool closed = false;
    s.SslEnable = Ctx != nullptr;
    s.SetSslContext(Ctx);
    s.TlsServerName = Host;
    s.OnSslHandshakeDone = [&](TCustomSslNetSocket*, uint16_t e, TX509Base*, bool&) {
        if (e == 0) s.SendText(Request);
    };
    s.OnSessionConnected = [&](framework::TComponent*, uint16_t e) {
        if (!Ctx && e == 0) s.SendText(Request);
    };
    s.OnDataAvailable = [&](framework::TComponent*, uint16_t) {
        char buf[4096];
        while (s.ReceiveData(buf, sizeof buf) > 0) {
        }
    };
    s.OnSessionClosed = [&](framework::TComponent*, uint16_t) { closed = true; };
    s.SetAddr("127.0.0.1");
    s.SetPort(Port);
    s.Connect();
    return PumpUntil([&] { return closed; }, 20000);
}

// Our own server: each accepted connection (TLS with the server's context, plain without)
// echoes the first line and closes. A connection is freed once it has closed.
struct OwnServer {
    TSslContext* ctx;
    TNetSocket listener{nullptr};
    std::unique_ptr<TSslNetSocket> conn;
    bool closed = false;

    explicit OwnServer(TSslContext* Ctx) : ctx(Ctx) {
        listener.SetAddr("127.0.0.1");
        listener.SetPort("0");
        listener.OnSessionAvailable = [this](framework::TComponent*, uint16_t) {
            conn = std::make_unique<TSslNetSocket>(nullptr);
            TSslNetSocket* s = conn.get();
            s->SslEnable = ctx != nullptr;
            s->SslMode = sslModeServer;
            s->SetSslContext(ctx);
            s->OnDataAvailable = [s](framework::TComponent*, uint16_t) {
                const std::string got = s->ReceiveAsText();
                if (got.find('\n') != std::string::npos) {
                    s->SendText(got);
                    s->Close();
                }
            };
            s->OnSessionClosed = [this](framework::TComponent*, uint16_t) { closed = true; };
            s->Dup(listener.Accept());
        };
        listener.Listen();
    }
    // One connection from Client (which runs it to its end on its side), then the server's
    // side closed and freed.
    bool Serve(const std::function<bool(const std::string& Port)>& Client) {
        closed = false;
        const bool ran = Client(listener.LocalPortText());
        const bool ended = PumpUntil([&] { return closed; }, 20000);
        conn.reset();
        return ran && ended;
    }
};

// A plain client that sends Bytes, closes its side at once and waits for the server's close.
bool SendAndClose(const std::string& Port, const std::string& Bytes) {
    TNetSocket s(nullptr);
    bool closed = false;
    s.OnSessionConnected = [&](framework::TComponent*, uint16_t e) {
        if (e != 0) return;
        s.SendText(Bytes);
        s.Close();
    };
    s.OnSessionClosed = [&](framework::TComponent*, uint16_t) { closed = true; };
    s.SetAddr("127.0.0.1");
    s.SetPort(Port);
    s.Connect();
    return PumpUntil([&] { return closed; }, 20000);
}

// The first flight of a real TLS client.
std::string ClientHelloBytes(TSslContext& Client) {
    if (!Client.IsCtxInitialized()) Client.BuildSslCtx();
    SSL* c = ossl::SSL_new(Client.SslCtx());
    BIO *inner = nullptr, *outer = nullptr;
    ossl::BIO_new_bio_pair(&inner, 0, &outer, 0);
    ossl::SSL_set_bio(c, inner, inner);
    ossl::SSL_set_connect_state(c);
    ossl::SSL_do_handshake(c);
    std::string hello(ossl::BIO_ctrl_pending(outer), '\0');
    const int n = hello.empty() ? 0 : ossl::BIO_read(outer, hello.data(), int(hello.size()));
    hello.resize(size_t(n > 0 ? n : 0));
    ossl::SSL_free(c);
    ossl::BIO_free(outer);
    ossl::ERR_clear_error();
    return hello;
}

}  // namespace

// Runs in a process of its own, started by SslMemory.ConnectionsLeaveNothingBehind, so that
// OpenSSL's allocations are counted from the first.
TEST(SslMemoryChild, CountsEveryConnectionKind) {
    if (!std::getenv(kCountingVariable)) GTEST_SKIP() << "run in a process of its own by SslMemory";
    std::ofstream report(ReportPath(), std::ios::trunc);
    ASSERT_TRUE(CountOpenSslAllocations()) << "OpenSSL had allocated before the count began";
    ssltest::OpenSslScope ssl;
    TSslContext serverCtx(nullptr), clientCtx(nullptr), verifyingCtx(nullptr);
    ssltest::SetUpServer(serverCtx);
    ssltest::SetUpVerifyingClient(verifyingCtx, ssltest::CertPath("ca.pem"));
    const std::string hello = ClientHelloBytes(clientCtx);
    ASSERT_GT(hello.size(), 100u);
    OwnServer tlsServer(&serverCtx), plainServer(nullptr);

    const std::string get = "GET / HTTP/1.0\r\n\r\n";
    struct Kind {
        const char* name;
        bool tls;
        std::function<bool()> run;
    } kinds[] = {
        // The controls: the same socket class with TLS off.
        {"plain client", false, [&] { return RunClient(nullptr, TlsPort("pagesplain"), get); }},
        {"plain server", false,
         [&] { return plainServer.Serve([](const std::string& p) { return RunClient(nullptr, p, "ping\n"); }); }},
        {"client good", true, [&] { return RunClient(&verifyingCtx, TlsPort("www13"), get, "www.example.test"); }},
        {"client refused: no certificate", true, [&] { return RunClient(&clientCtx, TlsPort("cert13"), get); }},
        {"client refusing an expired certificate", true,
         [&] { return RunClient(&verifyingCtx, TlsPort("expired"), get, "www.example.test"); }},
        {"client, peer closes at once", true, [&] { return RunClient(&clientCtx, TlsPort("closer"), get); }},
        {"server good", true,
         [&] { return tlsServer.Serve([&](const std::string& p) { return RunClient(&clientCtx, p, "ping\n"); }); }},
        {"server sent plaintext HTTP", true,
         [&] { return tlsServer.Serve([&](const std::string& p) { return SendAndClose(p, get); }); }},
        {"server sent a ClientHello and a close", true,
         [&] { return tlsServer.Serve([&](const std::string& p) { return SendAndClose(p, hello); }); }},
    };
    double plainPerConnection = 0;
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.name);
        for (int i = 0; i < kWarmUp; ++i) ASSERT_TRUE(k.run());
        const int64_t blocks = LiveBlocks, bytes = LiveBytes, committed = CommittedBytes();
        for (int i = 0; i < kRounds; ++i) ASSERT_TRUE(k.run()) << "round " << i;
        const int64_t blockGrowth = LiveBlocks - blocks, byteGrowth = LiveBytes - bytes;
        const double perConnection = double(CommittedBytes() - committed) / kRounds;
        report << k.name << ": OpenSSL " << blockGrowth << " blocks, " << byteGrowth << " bytes; committed "
               << perConnection << " bytes per connection\n";
        report.flush();
        if (!k.tls) {
            plainPerConnection = std::max(plainPerConnection, perConnection);
            continue;
        }
        // Exact: not one of OpenSSL's allocations outlives its connection.
        EXPECT_EQ(blockGrowth, 0) << byteGrowth << " bytes";
        EXPECT_LE(perConnection, plainPerConnection + 4096) << "plain control: " << plainPerConnection;
    }
}

TEST(SslMemory, ConnectionsLeaveNothingBehind) {
    if (TlsPort("driver").empty()) GTEST_SKIP() << "TLS peers not started";
    DeleteFileA(ReportPath().c_str());
    const DWORD code = testsupport::RunTestProgram(testsupport::ThisTestProgram(), L"SslMemoryChild.*",
                                                   kCountingVariable, 600000);
    std::stringstream text;
    text << std::ifstream(ReportPath()).rdbuf();
    EXPECT_EQ(code, 0u) << text.str();
    // Every kind was measured (the child did not stop half-way or skip).
    EXPECT_NE(text.str().find("server sent a ClientHello and a close:"), std::string::npos) << text.str();
    std::printf("%s", text.str().c_str());
}
