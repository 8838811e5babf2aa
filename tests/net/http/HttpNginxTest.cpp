// The HTTP client against nginx (tests/peers/nginx/http_site.sh): connection reuse proved by
// nginx's own access log, chunked gzip bodies stored as they came, relocations and their
// limit, HEAD, 304 and basic authentication's 401. The bodies are written next to the site,
// where a later check fetches the same URLs with curl and compares.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "net/http/HttpClient.h"
#include "support/Pump.h"

using testsupport::PumpUntil;

namespace {

// Holds the port file, the access log and the saved bodies; the path is relative and uses
// backslashes.
const char* const SiteDir = "peers\\nginx-http\\";

// Gives an empty string when the port file is missing, which REQUIRE_NGINX treats as the server
// not running.
std::string NginxPort() {
    std::ifstream f(std::string(SiteDir) + "port");
    std::string p;
    f >> p;
    return p;
}

#define REQUIRE_NGINX()                                                            \
    if (!std::getenv("VA_NGINX_HTTP") || NginxPort().empty())                      \
    GTEST_SKIP() << "nginx not started"

std::string Base() { return "http://127.0.0.1:" + NginxPort(); }

// done counts finished requests and err keeps the code of the last one; err is 0xFFFF until a
// request ends.
struct Client {
    std::unique_ptr<THttpClient> http = std::make_unique<THttpClient>(nullptr);
    framework::TMemoryStream body;
    int done = 0;
    uint16_t err = 0xFFFF;

    Client() {
        http->ReceiveStream = &body;
        http->OnRequestDone = [this](framework::TComponent*, THttpRequest, uint16_t e) {
            ++done;
            err = e;
        };
    }
    // Base() reads the port file again on each call. The request counts as finished only when
    // OnRequestDone raises done above its old value. The result is false if that takes more than
    // 30 seconds.
    bool Run(const std::string& Path, THttpRequest Kind = httpGET) {
        body.Clear();
        const int before = done;
        http->URL = Base() + Path;
        if (Kind == httpGET)
            http->StartGet();
        else
            http->StartRequest(Kind);
        return PumpUntil([&] { return done > before; }, 30000);
    }
    void Save(const std::string& Name) const {
        std::ofstream f(std::string(SiteDir) + "client-" + Name + ".bin", std::ios::binary);
        f << body.Bytes();
    }
};

// "connection number method uri status" lines of the access log.
struct LogLine {
    long connection = 0, number = 0;
    std::string method, uri;
    int status = 0;
};

// A line that does not parse is still added with its default fields, so the size counts every line
// of the log.
std::vector<LogLine> AccessLog() {
    std::vector<LogLine> out;
    std::ifstream f(std::string(SiteDir) + "access.log");
    std::string line;
    while (std::getline(f, line)) {
        std::istringstream in(line);
        LogLine l;
        in >> l.connection >> l.number >> l.method >> l.uri >> l.status;
        out.push_back(l);
    }
    return out;
}

TEST(HttpNginx, KeepAliveReuseShowsInTheAccessLog) {
    REQUIRE_NGINX();
    Client cl;
    cl.http->SetRequestVer("1.1");
    const size_t before = AccessLog().size();
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(cl.Run("/file.txt?reuse=" + std::to_string(i)));
        EXPECT_EQ(cl.err, 0);
        EXPECT_EQ(cl.http->StatusCode(), 200);
    }
    // A relocation on the same host goes over the same connection too.
    ASSERT_TRUE(cl.Run("/r302"));
    EXPECT_EQ(cl.err, 0);
    const std::vector<LogLine> log = AccessLog();
    // Five new lines: the three GETs, the /r302 request, and the /file.txt it was sent on to.
    ASSERT_EQ(log.size(), before + 5);
    for (size_t i = before; i < log.size(); ++i) {
        EXPECT_EQ(log[i].connection, log[before].connection) << i;
        // The numbers run 1 to 5, so all five requests went over one connection that was opened
        // for the first of them.
        EXPECT_EQ(log[i].number, long(i - before + 1)) << i;
    }
    EXPECT_EQ(log.back().uri, "/file.txt");

    // HTTP/1.0: one connection per request.
    Client old;
    ASSERT_TRUE(old.Run("/file.txt"));
    ASSERT_TRUE(old.Run("/file.txt"));
    const std::vector<LogLine> log2 = AccessLog();
    ASSERT_EQ(log2.size(), log.size() + 2);
    // Each of the two requests has its own connection, and the last one starts at request number
    // 1.
    EXPECT_NE(log2[log2.size() - 1].connection, log2[log2.size() - 2].connection);
    EXPECT_EQ(log2.back().number, 1);
}

TEST(HttpNginx, ChunkedGzipIsStoredUndecoded) {
    REQUIRE_NGINX();
    Client cl;
    cl.http->SetRequestVer("1.1");
    cl.http->ExtraHeaders().Add("Accept-Encoding: gzip");
    ASSERT_TRUE(cl.Run("/file.txt"));
    EXPECT_EQ(cl.err, 0);
    EXPECT_EQ(cl.http->TransferEncoding(), "chunked");
    EXPECT_EQ(cl.http->ContentEncoding(), "gzip");
    ASSERT_GT(cl.body.Bytes().size(), 10u);
    // 0x1F 0x8B are the gzip magic bytes, so the body was stored as it came, without being
    // decompressed.
    EXPECT_EQ(uint8_t(cl.body.Bytes()[0]), 0x1F);
    EXPECT_EQ(uint8_t(cl.body.Bytes()[1]), 0x8B);
    // ReceivedCount equals the stored size, so it counts body bytes only and not the chunk
    // framing.
    EXPECT_EQ(cl.http->ReceivedCount(), int64_t(cl.body.Bytes().size()));
    cl.Save("gzip");

    Client plain;
    ASSERT_TRUE(plain.Run("/file.txt"));
    EXPECT_EQ(plain.http->ContentLength(), int64_t(plain.body.Bytes().size()));
    // 33 is the length of the first line of the reference file, including its newline.
    EXPECT_EQ(plain.body.Bytes().substr(0, 33), "line 00000 of the reference file\n");
    plain.Save("plain");
}

TEST(HttpNginx, RelocationsAndTheirLimit) {
    REQUIRE_NGINX();
    for (const char* r : {"/r301", "/r302", "/r303", "/r307", "/r308"}) {
        SCOPED_TRACE(r);
        Client cl;
        cl.http->SetRequestVer("1.1");
        ASSERT_TRUE(cl.Run(r));
        EXPECT_EQ(cl.err, 0);
        EXPECT_EQ(cl.http->StatusCode(), 200);
        // Location holds the absolute URL that was last followed, not the path that was first
        // asked for.
        EXPECT_EQ(cl.http->Location(), Base() + "/file.txt");
        EXPECT_EQ(cl.body.Bytes().substr(0, 10), "line 00000");
        EXPECT_EQ(cl.http->DocumentName(), "file.txt");
    }
    Client loop;
    loop.http->SetRequestVer("1.1");
    ASSERT_TRUE(loop.Run("/loop"));
    EXPECT_EQ(loop.err, 0);
    EXPECT_EQ(loop.http->StatusCode(), 302);
    // The client stops following after the limit and keeps the last 302. The count ends one above
    // LocationChangeMaxCount, and err stays 0, so the request does not count as failed.
    EXPECT_EQ(loop.http->LocationChangeCurCount(), loop.http->LocationChangeMaxCount + 1);
    loop.Save("loop");
}

TEST(HttpNginx, HeadNotModifiedAndBasicAuthentication) {
    REQUIRE_NGINX();
    Client cl;
    cl.http->SetRequestVer("1.1");
    ASSERT_TRUE(cl.Run("/file.txt", httpHEAD));
    EXPECT_EQ(cl.err, 0);
    EXPECT_EQ(cl.http->StatusCode(), 200);
    // HEAD takes the length from the header while no body bytes arrive.
    EXPECT_GT(cl.http->ContentLength(), 100000);
    EXPECT_EQ(cl.http->ReceivedCount(), 0);
    EXPECT_TRUE(cl.body.Bytes().empty());

    // TDateTime counts days, so +1 sets If-Modified-Since a day ahead and a 304 is expected. It is
    // set back to 0 so the later requests here do not carry the condition.
    cl.http->ModifiedSince = InetNow() + 1;
    ASSERT_TRUE(cl.Run("/file.txt"));
    EXPECT_EQ(cl.err, 0);
    EXPECT_EQ(cl.http->StatusCode(), 304);
    EXPECT_TRUE(cl.body.Bytes().empty());
    cl.http->ModifiedSince = 0;

    ASSERT_TRUE(cl.Run("/private/"));
    EXPECT_EQ(cl.err, 0);
    // A 401 still ends with err 0, so an HTTP error status is not a request error.
    EXPECT_EQ(cl.http->StatusCode(), 401);
    // The connection is still good afterwards.
    ASSERT_TRUE(cl.Run("/file.txt"));
    EXPECT_EQ(cl.http->StatusCode(), 200);
    const std::vector<LogLine> log = AccessLog();
    ASSERT_GE(log.size(), 4u);
    // The HEAD, the conditional GET, the 401 and this GET are requests 1 to 4 on one connection,
    // so the 401 did not close it.
    EXPECT_EQ(log.back().number, 4);
}

}  // namespace
