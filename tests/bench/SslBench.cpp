// The TLS socket's speed, each figure beside a baseline measured in the same run under the
// same Wine: full and resumed TLS 1.3 handshakes per second against openssl s_time (the
// openssl.exe built from the same OpenSSL source, beside this program), and TLS 1.3 bulk
// echo throughput against the plain socket's through the plain echo peer. Beside the
// handshakes, the committed memory each connection leaves behind, as a client and as a
// server (s_time's connections to our own server).
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "bench/BenchPump.h"
#include "net/socket/SslSocket.h"
#include "support/CommittedMemory.h"

namespace {

using bench::Now;
using bench::Pump;

// The peers named in the port file an environment variable points at.
std::map<std::string, std::string> Ports(const char* env) {
    const char* file = std::getenv(env);
    return file ? bench::ReadPorts(file) : std::map<std::string, std::string>();
}

struct Handshakes {
    double perSecond = 0;
    int made = 0;
};

// Handshakes per second of our client: each connection is closed as soon as it is up.
Handshakes OurHandshakes(const std::string& port, bool resume, double seconds) {
    TSslContext ctx(nullptr);
    ctx.SetSslSessionCacheModes({sslSESS_CACHE_CLIENT});
    TSslNetSocket s(nullptr);
    s.SetSslContext(&ctx);
    SSL_SESSION* kept = nullptr;
    bool closing = false;
    if (resume) {
        s.OnSslCliNewSession = [&](TCustomSslNetSocket*, void* ss, bool, bool& inc) {
            if (kept) ossl::SSL_SESSION_free(kept);
            kept = static_cast<SSL_SESSION*>(ss);
            inc = true;
            // The ticket came after the handshake; close from the message loop.
            if (!closing) {
                closing = true;
                s.CloseLater();
            }
        };
        s.OnSslCliGetSession = [&](TCustomSslNetSocket*, void*& ss, bool& freeIt) {
            if (kept) ossl::SSL_SESSION_up_ref(kept);
            ss = kept;
            freeIt = true;
        };
    }
    int done = 0, ok = 0, reused = 0;
    s.OnSslHandshakeDone = [&](TCustomSslNetSocket* x, uint16_t e, TX509Base*, bool&) {
        if (e == 0) ++ok;
        if (x->SessionWasReused()) ++reused;
        // A TLS 1.3 ticket comes after the handshake: wait for it before closing.
        if (!resume || (kept && SslSessionReused(x->Ssl()) == 1)) x->Close();
    };
    s.OnDataAvailable = [&](framework::TComponent*, uint16_t) {
        char b[4096];
        while (s.ReceiveData(b, sizeof(b)) > 0) {
        }
    };
    s.OnSessionClosed = [&](framework::TComponent*, uint16_t) {
        ++done;
        closing = false;
    };
    const double t0 = Now();
    int started = 0;
    while (Now() - t0 < seconds) {
        s.SslEnable = true;
        s.SetAddr("127.0.0.1");
        s.SetPort(port);
        s.Connect();
        ++started;
        if (!Pump([&] { return done == started; }, 10)) break;
    }
    const double t = Now() - t0;
    if (kept) ossl::SSL_SESSION_free(kept);
    if (resume && reused < ok / 2) std::printf("  (only %d of %d resumed)\n", reused, ok);
    return {ok / t, ok};
}

// openssl s_time's connections per second (real time).
double STime(const std::string& port, bool resume, int seconds) {
    char exe[MAX_PATH];
    GetModuleFileNameA(nullptr, exe, MAX_PATH);
    std::string dir(exe);
    dir = dir.substr(0, dir.find_last_of('\\') + 1);
    std::string cmd = "\"" + dir + "openssl.exe\" s_time -connect 127.0.0.1:" + port + (resume ? " -reuse" : " -new") +
                      " -time " + std::to_string(seconds);
    SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
    HANDLE rd = nullptr, wr = nullptr;
    if (!CreatePipe(&rd, &wr, &sa, 0)) return -1;
    SetHandleInformation(rd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA si{};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = wr;
    si.hStdError = wr;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION pi{};
    if (!CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
        CloseHandle(rd);
        CloseHandle(wr);
        return -1;
    }
    CloseHandle(wr);
    // The messages of this thread go on meanwhile: s_time may be connecting to our own server.
    std::string out;
    char buf[4096];
    DWORD n = 0, avail = 0;
    auto drain = [&] {
        while (PeekNamedPipe(rd, nullptr, 0, nullptr, &avail, nullptr) && avail > 0 &&
               ReadFile(rd, buf, std::min<DWORD>(avail, sizeof(buf)), &n, nullptr) && n > 0)
            out.append(buf, n);
    };
    Pump([&] {
        drain();
        return WaitForSingleObject(pi.hProcess, 0) == WAIT_OBJECT_0;
    }, seconds + 60.0);
    drain();
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    CloseHandle(rd);
    std::smatch m;
    if (!std::regex_search(out, m, std::regex(R"((\d+) connections in (\d+) real seconds)"))) return -1;
    return std::stod(m[1]) / std::max(1.0, std::stod(m[2]));
}

// Our TLS server for s_time: every connection it accepts is served until it closes, then
// freed from the message loop.
struct OwnServer {
    TSslContext ctx{nullptr};
    TNetSocket listener{nullptr};
    int handshakes = 0;

    explicit OwnServer(const std::string& certs) {
        ctx.SetSslCertFile(certs + "server.pem");
        ctx.SetSslPrivKeyFile(certs + "server.key");
        listener.SetAddr("127.0.0.1");
        listener.SetPort("0");
        listener.OnSessionAvailable = [this](framework::TComponent*, uint16_t) {
            auto c = std::make_unique<TSslNetSocket>(nullptr);
            c->SslEnable = true;
            c->SslMode = sslModeServer;
            c->SetSslContext(&ctx);
            c->OnSslHandshakeDone = [this](TCustomSslNetSocket*, uint16_t e, TX509Base*, bool&) {
                if (e == 0) ++handshakes;
            };
            c->OnSessionClosed = [p = c.get()](framework::TComponent*, uint16_t) { p->ReleaseLater(); };
            TSslNetSocket* s = c.release();
            s->Dup(listener.Accept());
        };
        listener.Listen();
    }
};

// Committed bytes a connection leaves behind: the growth over Run's connections, after one run
// that pays for what is set up once.
double MemoryPerConnection(const std::function<int()>& Run) {
    Run();
    const int64_t before = testsupport::CommittedBytes();
    const int n = Run();
    return n > 0 ? double(testsupport::CommittedBytes() - before) / n : -1;
}

// Seconds to send Total bytes and read them back through an echo peer.
template <typename Sock>
double Echo(Sock& s, const std::string& port, size_t total, bool tls) {
    const std::string block(1 << 20, 'x');
    size_t got = 0;
    bool ready = false;
    if constexpr (std::is_same_v<Sock, TSslNetSocket>) {
        s.OnSslHandshakeDone = [&](TCustomSslNetSocket*, uint16_t e, TX509Base*, bool&) { ready = e == 0; };
    }
    s.OnSessionConnected = [&](framework::TComponent*, uint16_t e) {
        if (!tls) ready = e == 0;
    };
    std::vector<char> buf(65536);
    s.OnDataAvailable = [&](framework::TComponent*, uint16_t) {
        int n;
        while ((n = s.ReceiveData(buf.data(), int(buf.size()))) > 0) got += size_t(n);
    };
    s.SetAddr("127.0.0.1");
    s.SetPort(port);
    s.Connect();
    if (!Pump([&] { return ready; }, 10)) return -1;
    const double t0 = Now();
    for (size_t off = 0; off < total; off += block.size()) s.Send(block.data(), int(block.size()));
    if (!Pump([&] { return got >= total; }, 300)) return -1;
    const double t = Now() - t0;
    s.Abort();
    return t;
}

}  // namespace

int main() {
    auto tls = Ports("VA_BENCH_TLS_PEERS");
    auto plain = Ports("VA_BENCH_PEERS");
    if (tls.empty() || plain.empty()) {
        std::printf("TLS benchmark: no local peers (run it through tools/bench)\n");
        return 0;
    }
    InetAcquireOpenSsl();
    // Short rounds, each measuring both side by side, and the median of their ratios: the
    // rate under Wine drifts by a factor of two over a minute, one long pair of runs was noise.
    for (bool resume : {false, true}) {
        std::vector<double> ratios, ourRates, baseRates;
        for (int round = 0; round < 5; ++round) {
            const double base = STime(tls["www13"], resume, 2);
            const double ours = OurHandshakes(tls["www13"], resume, 2).perSecond;
            if (base <= 0) continue;
            baseRates.push_back(base);
            ourRates.push_back(ours);
            ratios.push_back(ours / base);
        }
        auto median = [](std::vector<double> v) {
            if (v.empty()) return 0.0;
            std::sort(v.begin(), v.end());
            return v[v.size() / 2];
        };
        const auto [lo, hi] = ratios.empty() ? std::pair(0.0, 0.0)
                                             : std::pair(*std::min_element(ratios.begin(), ratios.end()),
                                                         *std::max_element(ratios.begin(), ratios.end()));
        std::printf("TLS 1.3 %s handshakes: socket %.0f per second, openssl s_time %.0f per second, ratio %.2f "
                    "(median of %zu rounds, %.2f to %.2f)\n",
                    resume ? "resumed" : "full", median(ourRates), median(baseRates), median(ratios), ratios.size(),
                    lo, hi);
    }
    const double client = MemoryPerConnection([&] { return OurHandshakes(tls["www13"], false, 2).made; });
    std::printf("TLS 1.3 client: %.2f KB committed per connection\n", client / 1024);
    if (const char* certs = std::getenv("VA_BENCH_CERTS")) {
        OwnServer server(std::string(certs) + "\\");
        const std::string port = server.listener.LocalPortText();
        double rate = 0;
        const double left = MemoryPerConnection([&] {
            const int before = server.handshakes;
            rate = STime(port, false, 3);
            return server.handshakes - before;
        });
        std::printf("TLS 1.3 server: %.0f full handshakes per second (openssl s_time), %.2f KB committed per "
                    "connection\n", rate, left / 1024);
    }
    const size_t total = size_t(64) << 20;
    double plainT = 1e9, tlsT = 1e9;
    for (int i = 0; i < 3; ++i) {
        TNetSocket p(nullptr);
        const double a = Echo(p, plain["echo"], total, false);
        TSslContext ctx(nullptr);
        TSslNetSocket t(nullptr);
        t.SetSslContext(&ctx);
        t.SslEnable = true;
        const double b = Echo(t, tls["echo13"], total, true);
        if (a > 0 && a < plainT) plainT = a;
        if (b > 0 && b < tlsT) tlsT = b;
    }
    std::printf("echo 64 MB: TLS 1.3 %.0f MB/s, plain socket %.0f MB/s, ratio %.2f\n", 64 / tlsT, 64 / plainT,
                plainT / tlsT);
    InetReleaseOpenSsl();
    return 0;
}
