// The HTTP client against a byte-exact local peer (tests/peers/http_peer.py): bodies by
// length, chunks and close, interim answers, connection reuse, relocations with methods and
// bodies, the request header's lines, and hostile or broken answers that must end the
// request with an error code instead of a success, a crash or a hang.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "net/http/HttpClient.h"
#include "support/Pump.h"
#include "NetTestUtil.h"
#include "SocketTestUtil.h"
#include "HttpRawAnswers.h"
#include "NetTestUtil.h"

using testsupport::PumpUntil;

namespace {

std::string PeerPort() { return nettest::HttpPeerPort(); }

#define REQUIRE_HTTP_PEER() \
    if (PeerPort().empty()) GTEST_SKIP() << "http peer not started"

std::string Base() { return "http://127.0.0.1:" + PeerPort(); }

using nettest::QueryValue;

// A client with its completion written down.
struct Client {
    std::unique_ptr<THttpClient> http = std::make_unique<THttpClient>(nullptr);
    framework::TMemoryStream body;
    int done = 0;
    THttpRequest kind = httpABORT;
    uint16_t err = 0xFFFF;
    bool insideSocketEvent = false;

    Client() {
        http->ReceiveStream = &body;
        http->OnRequestDone = [this](framework::TComponent*, THttpRequest rq, uint16_t e) {
            ++done;
            kind = rq;
            err = e;
        };
    }
    // Starts Kind on Url and waits for its end; false when it did not end.
    bool Run(const std::string& Url, THttpRequest Kind = httpGET) {
        return nettest::RunHttpRequest(*http, body, done, Url, Kind, 20000);
    }
    std::string Body() const { return body.Bytes(); }
};

struct GetCase {
    const char* path;
    uint16_t err;
    int status;  // -1: not checked
    const char* body;  // nullptr: not checked
};

// Answers that end normally and answers that must end with a code, one request each.
TEST(HttpClient, AnswersEndWithTheRightCode) {
    REQUIRE_HTTP_PEER();
    const GetCase cases[] = {
        {"/chunked", 0, 200, "Wikipedia"},
        {"/chunked-split", 0, 200, "Wikipedia"},
        {"/twoblanks", 0, 200, "ok"},
        {"/interim", 0, 200, "ok"},
        {"/http10", 0, 200, "close-delimited body"},
        {"/nosuchpage", 0, 404, "no such page"},
        {"/chain/3", 0, 200, "end of chain"},
        // Broken or hostile answers.
        {"/bigchunk", httpErrBadResponse, -1, nullptr},
        {"/badchunk", httpErrBadResponse, -1, nullptr},
        {"/neglen", httpErrBadResponse, -1, nullptr},
        {"/nanlen", httpErrBadResponse, -1, nullptr},
        {"/longline", httpErrBadResponse, -1, nullptr},
        {"/manyheaders", httpErrBadResponse, -1, nullptr},
        {"/short", httpErrBadResponse, -1, nullptr},
        {"/cut", httpErrBadResponse, 200, nullptr},
        {"/badlocation", httpErrBadResponse, 302, nullptr},
        {"/badlocation-cr", httpErrBadResponse, 302, nullptr},
        // Closed before or inside the header: never a success.
        {"/nothing", httpErrNoStatus, -1, nullptr},
        {"/early", httpErrNoStatus, -1, nullptr},
    };
    for (const char* ver : {"1.0", "1.1"}) {
        for (const GetCase& c : cases) {
            SCOPED_TRACE(std::string(c.path) + " HTTP/" + ver);
            Client cl;
            cl.http->SetRequestVer(ver);
            ASSERT_TRUE(cl.Run(Base() + c.path));
            EXPECT_EQ(cl.done, 1);
            EXPECT_EQ(cl.kind, httpGET);
            EXPECT_EQ(cl.err, c.err) << cl.http->ReasonPhrase();
            if (c.status >= 0) {
                EXPECT_EQ(cl.http->StatusCode(), c.status);
            }
            if (c.body) {
                EXPECT_EQ(cl.Body(), c.body);
            }
            EXPECT_EQ(cl.http->State(), hcsReady);
        }
    }
}

TEST(HttpClient, ChunksInterimAnswersAndStatusLines) {
    REQUIRE_HTTP_PEER();
    Client cl;
    cl.http->SetRequestVer("1.1");
    ASSERT_TRUE(cl.Run(Base() + "/chunked"));
    EXPECT_EQ(cl.http->ReceivedCount(), 9);
    EXPECT_EQ(cl.http->TransferEncoding(), "chunked");
    // The chunked answer's trailer was consumed: the next answer on the connection parses.
    ASSERT_TRUE(cl.Run(Base() + "/conn"));
    EXPECT_EQ(cl.err, 0);
    EXPECT_EQ(cl.Body().substr(cl.Body().find(' ')), " 2");

    ASSERT_TRUE(cl.Run(Base() + "/interim"));
    const framework::TStringList& h = cl.http->ResponseHeaders();
    ASSERT_GE(h.Count(), 1);
    EXPECT_EQ(h[0], "HTTP/1.1 200 OK");
    EXPECT_GE(h.IndexOf("X-Final: 1"), 0);
    for (int i = 0; i < h.Count(); ++i) EXPECT_EQ(h[i].find("Link"), std::string::npos) << h[i];

    ASSERT_TRUE(cl.Run(Base() + "/twoblanks"));
    EXPECT_EQ(cl.http->ReasonPhrase(), "OK");
}

TEST(HttpClient, DocumentNames) {
    REQUIRE_HTTP_PEER();
    const std::pair<const char*, const char*> cases[] = {
        {"/a/setup.exe?x=1", "setup.htm"}, {"/a/readme", "readme.htm"}, {"/a/page.php", "page.php"},
        {"/a/dir/", "document.htm"}, {"/", "document.htm"},
    };
    for (const auto& [path, name] : cases) {
        SCOPED_TRACE(path);
        Client cl;
        ASSERT_TRUE(cl.Run(Base() + path));
        EXPECT_EQ(cl.http->DocumentName(), name);
    }
}

// What the client reports about an answer is its own: the framing of the body is decided
// from these, so no caller or handler may write them.
#define VA_WRITABLE(Name, Value) \
    template <class T>           \
    concept Writable##Name = requires(T& c) { c.Name = Value; };
VA_WRITABLE(StatusCode, 200)
VA_WRITABLE(ReasonPhrase, std::string())
VA_WRITABLE(DocumentName, std::string())
VA_WRITABLE(ContentLength, int64_t(0))
VA_WRITABLE(ReceivedCount, int64_t(0))
VA_WRITABLE(SentCount, int64_t(0))
VA_WRITABLE(ContentType, std::string())
VA_WRITABLE(TransferEncoding, std::string())
VA_WRITABLE(ContentEncoding, std::string())
VA_WRITABLE(ResponseVersion, std::string())
VA_WRITABLE(Location, std::string())
VA_WRITABLE(ResponseAge, 0)
VA_WRITABLE(ResponseCacheControl, std::string())
VA_WRITABLE(AcceptRanges, std::string())
VA_WRITABLE(ResponseEtag, std::string())
VA_WRITABLE(RequestKind, httpGET)
VA_WRITABLE(RequestError, uint16_t(0))
#undef VA_WRITABLE
template <class T>
concept ClearableHeaders = requires(T& c) { c.ResponseHeaders.Clear(); };
static_assert(!WritableStatusCode<THttpClient> && !WritableReasonPhrase<THttpClient> &&
              !WritableDocumentName<THttpClient> && !WritableContentLength<THttpClient> &&
              !WritableReceivedCount<THttpClient> && !WritableSentCount<THttpClient> &&
              !WritableContentType<THttpClient> && !WritableTransferEncoding<THttpClient> &&
              !WritableContentEncoding<THttpClient> && !WritableResponseVersion<THttpClient> &&
              !WritableLocation<THttpClient> && !WritableResponseAge<THttpClient> &&
              !WritableResponseCacheControl<THttpClient> && !WritableAcceptRanges<THttpClient> &&
              !WritableResponseEtag<THttpClient> && !WritableRequestKind<THttpClient> &&
              !WritableRequestError<THttpClient> && !ClearableHeaders<THttpClient>);
// The settings stay plain fields.
template <class T>
concept WritableSettings = requires(T& c) {
    c.URL = std::string();
    c.Agent = std::string();
    c.ContentRangeBegin = std::string();
    c.ReceiveStream = nullptr;
};
static_assert(WritableSettings<THttpClient>);

// A new request forgets everything the last answer said, on a kept connection as on a new one.
TEST(HttpClient, NextRequestStartsWithNoAnswerFields) {
    REQUIRE_HTTP_PEER();
    for (const char* ver : {"1.0", "1.1"}) {
        SCOPED_TRACE(std::string("HTTP/") + ver);
        Client cl;
        cl.http->SetRequestVer(ver);
        ASSERT_TRUE(cl.Run(Base() + "/described"));
        ASSERT_EQ(cl.err, 0);
        EXPECT_EQ(cl.http->ReasonPhrase(), "Described");
        EXPECT_EQ(cl.http->ResponseEtag(), "\"v1\"");
        EXPECT_EQ(cl.http->AcceptRanges(), "bytes");
        EXPECT_EQ(cl.http->ResponseCacheControl(), "max-age=60");
        EXPECT_EQ(cl.http->ResponseAge(), 5);
        EXPECT_NE(cl.http->ResponseDate(), 0);
        EXPECT_NE(cl.http->ResponseLastModified(), 0);
        EXPECT_NE(cl.http->ResponseExpires(), 0);

        // Seen when the next request goes out, before anything of its answer arrived.
        struct Seen {
            int status;
            std::string reason, etag, ranges, cache, type, coding;
            int32_t age;
            TDateTime date, modified, expires;
            int64_t length, received;
            int headers;
        };
        std::vector<Seen> seen;
        cl.http->OnRequestHeaderBegin = [&](framework::TComponent*) {
            const THttpClient& h = *cl.http;
            seen.push_back({h.StatusCode(), h.ReasonPhrase(), h.ResponseEtag(), h.AcceptRanges(),
                            h.ResponseCacheControl(), h.ContentType(), h.ContentEncoding(), h.ResponseAge(),
                            h.ResponseDate(), h.ResponseLastModified(), h.ResponseExpires(), h.ContentLength(),
                            h.ReceivedCount(), h.ResponseHeaders().Count()});
        };
        ASSERT_TRUE(cl.Run(Base() + "/conn"));
        ASSERT_EQ(cl.err, 0);
        ASSERT_EQ(seen.size(), 1u);
        const Seen& s = seen[0];
        EXPECT_EQ(s.status, 0);
        EXPECT_EQ(s.reason, "");
        EXPECT_EQ(s.etag, "");
        EXPECT_EQ(s.ranges, "");
        EXPECT_EQ(s.cache, "");
        EXPECT_EQ(s.type, "");
        EXPECT_EQ(s.coding, "");
        EXPECT_EQ(s.age, -1);
        EXPECT_EQ(s.date, 0);
        EXPECT_EQ(s.modified, 0);
        EXPECT_EQ(s.expires, 0);
        EXPECT_EQ(s.length, -1);
        EXPECT_EQ(s.received, 0);
        EXPECT_EQ(s.headers, 0);
        // The answer that had none of them leaves them empty.
        EXPECT_EQ(cl.http->ResponseEtag(), "");
        EXPECT_EQ(cl.http->ResponseCacheControl(), "");
        EXPECT_EQ(cl.http->ResponseAge(), -1);
        EXPECT_EQ(cl.http->ReasonPhrase(), "OK");
    }
}

TEST(HttpClient, GzipBodyIsStoredAsItCame) {
    REQUIRE_HTTP_PEER();
    Client cl;
    ASSERT_TRUE(cl.Run(Base() + "/gzip"));
    EXPECT_EQ(cl.err, 0);
    EXPECT_EQ(cl.http->ContentEncoding(), "gzip");
    ASSERT_GE(cl.Body().size(), 2u);
    EXPECT_EQ(uint8_t(cl.Body()[0]), 0x1F);
    EXPECT_EQ(uint8_t(cl.Body()[1]), 0x8B);
    EXPECT_EQ(int64_t(cl.Body().size()), cl.http->ContentLength());
}

TEST(HttpClient, KeptConnectionIsReusedOnlyWithHttp11) {
    REQUIRE_HTTP_PEER();
    Client a;
    a.http->SetRequestVer("1.1");
    ASSERT_TRUE(a.Run(Base() + "/conn"));
    const std::string first = a.Body();
    ASSERT_TRUE(a.Run(Base() + "/conn"));
    const std::string second = a.Body();
    ASSERT_EQ(first.back(), '1');
    EXPECT_EQ(second.substr(0, second.find(' ')), first.substr(0, first.find(' ')));
    EXPECT_EQ(second.back(), '2');

    Client b;
    ASSERT_TRUE(b.Run(Base() + "/conn"));
    const std::string b1 = b.Body();
    ASSERT_TRUE(b.Run(Base() + "/conn"));
    const std::string b2 = b.Body();
    EXPECT_NE(b1.substr(0, b1.find(' ')), b2.substr(0, b2.find(' ')));
    EXPECT_EQ(b2.back(), '1');
}

// 204, 304 and HEAD have no body whatever their headers say: the connection carries the next
// answer unharmed.
TEST(HttpClient, AnswersWithoutBody) {
    REQUIRE_HTTP_PEER();
    struct Case {
        const char* path;
        THttpRequest kind;
        int status;
    } cases[] = {{"/nocontent", httpGET, 204}, {"/notmodified", httpGET, 304}, {"/head", httpHEAD, 200}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Client cl;
        cl.http->SetRequestVer("1.1");
        ASSERT_TRUE(cl.Run(Base() + c.path, c.kind));
        EXPECT_EQ(cl.err, 0);
        EXPECT_EQ(cl.http->StatusCode(), c.status);
        EXPECT_EQ(cl.http->ReceivedCount(), 0);
        EXPECT_EQ(cl.Body(), "");
        ASSERT_TRUE(cl.Run(Base() + "/conn"));
        EXPECT_EQ(cl.err, 0);
        EXPECT_EQ(cl.http->StatusCode(), 200);
        EXPECT_EQ(cl.Body().back(), '2');
    }
}

// Relocations: the method and body that reach the target, over a kept connection and a new one.
TEST(HttpClient, RelocationKeepsOrChangesTheMethod) {
    REQUIRE_HTTP_PEER();
    struct Case {
        int code;
        THttpRequest kind;
        const char* method;  // at the target
        bool body;
    } cases[] = {
        {307, httpPOST, "POST", true}, {308, httpPOST, "POST", true}, {303, httpPOST, "GET", false},
        {302, httpPOST, "GET", false}, {301, httpPOST, "GET", false}, {302, httpPUT, "PUT", true},
    };
    const std::string payload = "payload-0123456789";
    for (const char* ver : {"1.1", "1.0"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(c.code) + " HTTP/" + ver + " " + c.method);
            Client cl;
            cl.http->SetRequestVer(ver);
            framework::TMemoryStream up;
            up.WriteBuffer(payload.data(), int64_t(payload.size()));
            up.SetPosition(0);
            cl.http->UploadStream = &up;
            ASSERT_TRUE(cl.Run(Base() + "/redirect?code=" + std::to_string(c.code) + "&to=/echo", c.kind));
            EXPECT_EQ(cl.err, 0) << cl.http->ReasonPhrase();
            // A PUT is not relocated: the answer is the 302 itself.
            if (c.kind == httpPUT) {
                EXPECT_EQ(cl.http->StatusCode(), 302);
                EXPECT_EQ(cl.http->Location(), "/echo");
                continue;
            }
            EXPECT_EQ(cl.http->StatusCode(), 200);
            const std::string echo = cl.Body();
            EXPECT_EQ(echo.substr(0, echo.find(' ')), c.method) << echo;
            EXPECT_EQ(echo.find("/echo HTTP/"), std::string(c.method).size() + 1);
            const bool hasBody = echo.size() >= payload.size() && echo.substr(echo.size() - payload.size()) == payload;
            EXPECT_EQ(hasBody, c.body) << echo;
            if (c.body) {
                EXPECT_NE(echo.find("Content-Length: " + std::to_string(payload.size())), std::string::npos);
            }
            // The relocation's own answer ("moved") is not in the document.
            EXPECT_EQ(echo.find("moved"), std::string::npos);
            EXPECT_EQ(cl.http->LocationChangeCurCount(), 1);
        }
    }
}

TEST(HttpClient, RelocationChainLimit) {
    REQUIRE_HTTP_PEER();
    Client cl;
    cl.http->SetRequestVer("1.1");
    ASSERT_TRUE(cl.Run(Base() + "/chain/7"));
    EXPECT_EQ(cl.err, 0);
    EXPECT_EQ(cl.http->StatusCode(), 302);
    EXPECT_EQ(cl.http->LocationChangeCurCount(), 6);

    int asked = 0;
    cl.http->OnLocationChangeExceeded = [&](framework::TComponent*, int32_t count, bool& allow) {
        ++asked;
        allow = count <= 7;
    };
    ASSERT_TRUE(cl.Run(Base() + "/chain/7"));
    EXPECT_EQ(cl.err, 0);
    EXPECT_EQ(cl.http->StatusCode(), 200);
    EXPECT_EQ(cl.Body(), "end of chain");
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(cl.http->Location(), Base() + "/chain/0");
}

TEST(HttpClient, RequestHeaderLinesInOrder) {
    REQUIRE_HTTP_PEER();
    Client cl;
    cl.http->SetRequestVer("1.1");
    cl.http->Sender = "me@example.org";
    cl.http->Reference = "http://127.0.0.1/ref";
    cl.http->Connection = "Keep-Alive";
    cl.http->AcceptLanguage = "en";
    cl.http->NoCache = true;
    cl.http->Cookie = "a=1";
    cl.http->ContentRangeBegin = "5";
    cl.http->ExtraHeaders().Add("X-Extra: 1");
    cl.http->ExtraHeaders().Add("NoColonBlank");
    cl.http->ExtraHeaders().Add(": first");
    ASSERT_TRUE(cl.Run(Base() + "/echo#anchor"));
    const std::string expected = "GET /echo HTTP/1.1\r\n"
                                 "From: me@example.org\r\n"
                                 "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*\r\n"
                                 "Referer: http://127.0.0.1/ref\r\n"
                                 "Connection: Keep-Alive\r\n"
                                 "Accept-Language: en\r\n"
                                 "User-Agent: Mozilla/4.0\r\n"
                                 "Host: 127.0.0.1:" + PeerPort() + "\r\n"
                                 "Cache-Control: no-cache\r\n"
                                 "Cookie: a=1\r\n"
                                 "Range: bytes=5-\r\n"
                                 "X-Extra: 1\r\n"
                                 "\r\n";
    EXPECT_EQ(cl.Body(), expected);
    // A range is for one request only.
    ASSERT_TRUE(cl.Run(Base() + "/echo"));
    EXPECT_EQ(cl.Body().find("Range:"), std::string::npos);

    // A POST says the length of what is left of its stream, and its type.
    Client p;
    framework::TMemoryStream up;
    up.WriteBuffer("0123456789", 10);
    up.SetPosition(4);
    p.http->UploadStream = &up;
    ASSERT_TRUE(p.Run(Base() + "/echo", httpPOST));
    EXPECT_NE(p.Body().find("Content-Type: application/x-www-form-urlencoded\r\n"), std::string::npos);
    EXPECT_NE(p.Body().find("Content-Length: 6\r\n\r\n456789"), std::string::npos) << p.Body();
}

TEST(HttpClient, FailuresToStartAreNeverSuccess) {
    REQUIRE_HTTP_PEER();
    Client cl;
    ASSERT_TRUE(cl.Run("ftp://127.0.0.1:" + PeerPort() + "/file"));
    EXPECT_NE(cl.err, 0);
    EXPECT_EQ(cl.http->StatusCode(), 501);
    EXPECT_EQ(cl.http->ReasonPhrase(), "Protocol \"ftp\" not implemented");

    // Port 1 of the loop-back address: nothing listens there.
    ASSERT_TRUE(cl.Run("http://127.0.0.1:1/"));
    EXPECT_NE(cl.err, 0);
    EXPECT_EQ(cl.http->StatusCode(), 404);
}

TEST(HttpClient, BusyStalledAndAborted) {
    REQUIRE_HTTP_PEER();
    Client cl;
    cl.http->IdleTimeoutMs = 300;
    cl.http->URL = Base() + "/stall";
    cl.http->StartGet();
    try {
        cl.http->StartGet();
        ADD_FAILURE() << "a second start was accepted";
    } catch (const EHttpException& e) {
        EXPECT_EQ(e.ErrorCode, httpErrBusy);
    }
    ASSERT_TRUE(PumpUntil([&] { return cl.done > 0; }, 15000));
    EXPECT_EQ(cl.done, 1);
    EXPECT_EQ(cl.err, httpErrTimeout);
    EXPECT_EQ(cl.http->ReasonPhrase(), "Request aborted on timeout");

    Client ab;
    ab.http->URL = Base() + "/stall";
    ab.http->StartGet();
    ASSERT_TRUE(PumpUntil([&] { return ab.http->State() == hcsAwaitBody; }, 10000));
    ab.http->Abort();
    ASSERT_TRUE(PumpUntil([&] { return ab.done > 0; }, 5000));
    EXPECT_EQ(ab.err, httpErrAborted);

    // Abort while ready still reports, with 0 and "OK".
    ab.http->Abort();
    EXPECT_EQ(ab.done, 2);
    EXPECT_EQ(ab.err, 0);
    EXPECT_EQ(ab.http->ReasonPhrase(), "OK");
}

// An abort in the middle of a body, by the owner or by an exception from its handler, ends
// the request once: the close that follows must not end it a second time.
TEST(HttpClient, AbortInTheBodyEndsTheRequestOnce) {
    REQUIRE_HTTP_PEER();
    for (const bool throwFromHandler : {false, true}) {
        Client cl;
        bool thrown = false;
        if (throwFromHandler)
            cl.http->OnDocData = [&](framework::TComponent*, const void*, int) {
                if (thrown) return;
                thrown = true;
                throw std::runtime_error("handler failed");
            };
        // The handler fails on a body that is still arriving.
        cl.http->URL = Base() + (throwFromHandler ? "/long" : "/stall");
        cl.http->StartGet();
        ASSERT_TRUE(PumpUntil([&] { return throwFromHandler ? thrown : cl.http->State() == hcsAwaitBody; }, 10000));
        if (!throwFromHandler) cl.http->Abort();
        ASSERT_TRUE(PumpUntil([&] { return cl.done > 0; }, 5000)) << throwFromHandler;
        testsupport::PumpFor(1500);
        EXPECT_EQ(cl.done, 1) << throwFromHandler;
        EXPECT_EQ(cl.err, throwFromHandler ? httpErrException : httpErrAborted);
        EXPECT_EQ(cl.http->State(), hcsReady);
    }
}

TEST(HttpClient, SynchronousWait) {
    REQUIRE_HTTP_PEER();
    Client cl;
    cl.http->URL = Base() + "/nosuchpage";
    try {
        cl.http->RequestAndWait(httpGET);
        ADD_FAILURE() << "a 404 did not raise";
    } catch (const EHttpException& e) {
        EXPECT_EQ(e.ErrorCode, 404);
    }
    cl.http->ResponseNoException = true;
    cl.http->RequestAndWait(httpGET);
    EXPECT_EQ(cl.http->StatusCode(), 404);
    EXPECT_THROW(cl.http->SetRequestVer("2.0"), EHttpException);
    EXPECT_EQ(cl.http->RequestVer(), "1.0");
}

}  // namespace

namespace {

// The proxy's answer to CONNECT arrives in pieces: a refusal is read as an ordinary answer,
// an acceptance is taken only once its blank line is there.
TEST(HttpClient, ConnectAnswerInPieces) {
    REQUIRE_HTTP_PEER();
    Client refused;
    refused.http->Proxy = "127.0.0.1";
    refused.http->ProxyPort = PeerPort();
    ASSERT_TRUE(refused.Run("https://a.test/file"));
    EXPECT_EQ(refused.err, 0) << refused.http->ReasonPhrase();
    EXPECT_EQ(refused.http->StatusCode(), 407);
    EXPECT_EQ(refused.Body(), "denied");

    Client accepted;
    accepted.http->Proxy = "127.0.0.1:" + PeerPort();
    std::vector<THttpClientState> states;
    accepted.http->OnStateChange = [&](framework::TComponent*) { states.push_back(accepted.http->State()); };
    ASSERT_TRUE(accepted.Run("https://b.test/file"));
    // The tunnel stands, but the plain client does not speak TLS (the HTTPS variant does).
    EXPECT_EQ(accepted.err, WSAEPROTONOSUPPORT) << accepted.http->ReasonPhrase();
    EXPECT_EQ(accepted.http->StatusCode(), 0);
    EXPECT_EQ(std::count(states.begin(), states.end(), hcsAwaitTunnel), 1);
}

}  // namespace

namespace {

// A client whose inner steps a test can drive without a server.
struct InsideClient : THttpClient {
    InsideClient() : THttpClient(nullptr) {}
    bool emptyLookup = false;
    void StartConnection() override {
        if (!emptyLookup) return THttpClient::StartConnection();
        // A look-up that succeeds with no address at all (this socket has looked nothing up).
        StateChange(hcsResolving);
        HandleSocketDnsDone(0);
    }
    using THttpClient::HandleLocation;
    std::string& Protocol() { return req_.Protocol; }
    bool RelocationPending() const { return req_.RelocationPending; }
    std::string& RequestPath() { return req_.Path; }
    int32_t& Status() { return resp_.StatusCode; }
    THttpRequest& Kind() { return req_.Kind; }
};

TEST(HttpClientInside, LookupWithoutAddressEndsTheRequest) {
    InsideClient cl;
    cl.emptyLookup = true;
    int done = 0;
    uint16_t err = 0;
    cl.OnRequestDone = [&](framework::TComponent*, THttpRequest, uint16_t e) {
        ++done;
        err = e;
    };
    cl.URL = "http://host.test/";
    cl.StartGet();
    ASSERT_TRUE(PumpUntil([&] { return done > 0; }, 5000));
    EXPECT_EQ(err, WSAHOST_NOT_FOUND);
    EXPECT_EQ(cl.StatusCode(), 404);
    EXPECT_EQ(cl.ReasonPhrase(), "can't resolve hostname to IP address");
}

TEST(HttpClientInside, RelocationTargets) {
    struct Case {
        const char* proto;
        bool refuse;
        const char* value;
        uint16_t err;
        bool pending;
        const char* path;
    } cases[] = {
        {"https", true, "http://plain.test/x", httpErrInsecureRelocation, false, nullptr},
        {"https", false, "http://plain.test/x", 0, true, "/x"},
        {"https", true, "https://other.test/y", 0, true, "/y"},
        {"http", false, "/b c#top", 0, true, "/b%20c"},
        {"http", false, "rel?q=1", 0, true, "/dir/rel?q=1"},
        // A UTF-8 target goes out percent-encoded, never as raw bytes in the request line.
        {"http", false, "/b\xc3\xbc c?q=\xe2\x82\xac", 0, true, "/b%C3%BC%20c?q=%E2%82%AC"},
        {"http", false, "http://other.test/\xc3\xbc", 0, true, "/%C3%BC"},
        {"http", false, "HTTPS://other.test/y", 0, true, "/y"},
        // Nothing named, or nothing this client fetches: not a path on this server.
        {"http", false, "", 0, false, nullptr},
        {"http", false, "file:///C:/x", httpErrInsecureRelocation, false, nullptr},
        {"http", false, "data:text/plain,hi", httpErrInsecureRelocation, false, nullptr},
        {"http", false, "javascript:alert(1)", httpErrInsecureRelocation, false, nullptr},
        {"http", false, "http:/x", httpErrInsecureRelocation, false, nullptr},
        // Relative references resolved as URLs are, dot segments removed.
        {"http", false, "./a:b", 0, true, "/dir/a:b"},
        {"http", false, "?q=1", 0, true, "/dir/page?q=1"},
        {"http", false, "../f", 0, true, "/f"},
        {"http", false, "../../../f", 0, true, "/f"},
        {"http", false, "/a/./b/../z", 0, true, "/a/z"},
        {"http", false, ".", 0, true, "/dir/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        InsideClient cl;
        cl.GetHandle();
        cl.RefuseHttpsToHttp = c.refuse;
        cl.Protocol() = c.proto;
        cl.Status() = 302;
        cl.Kind() = httpGET;
        cl.URL = std::string(c.proto) + "://start.test/dir/page";
        cl.RequestPath() = "/dir/page";
        cl.HandleLocation(c.value);
        EXPECT_EQ(cl.RequestError(), c.err);
        EXPECT_EQ(cl.RelocationPending(), c.pending);
        EXPECT_EQ(cl.RequestPath(), c.path ? c.path : "/dir/page");
    }
}

}  // namespace

namespace {

// A relocation whose body ends with the connection is followed like any other: the
// relocation's own body is not the document.
TEST(HttpClient, RelocationWithCloseDelimitedBody) {
    REQUIRE_HTTP_PEER();
    const std::pair<const char*, const char*> cases[] = {
        {"303", "1.0"}, {"307", "1.0"}, {"308", "1.0"}, {"303", "1.1"}, {"307", "1.1"}};
    for (const auto& [code, ver] : cases) {
        SCOPED_TRACE(std::string(code) + " HTTP/" + ver);
        Client cl;
        cl.http->SetRequestVer("1.1");
        ASSERT_TRUE(cl.Run(Base() + "/redirect-close?code=" + code + "&ver=" + ver + "&to=/echo"));
        EXPECT_EQ(cl.done, 1);
        EXPECT_EQ(cl.err, 0) << cl.http->ReasonPhrase();
        EXPECT_EQ(cl.http->StatusCode(), 200);
        EXPECT_EQ(cl.Body().rfind("GET /echo HTTP/1.1\r\n", 0), 0u) << cl.Body();
        EXPECT_EQ(cl.Body().find("moved away"), std::string::npos);
        EXPECT_EQ(cl.http->LocationChangeCurCount(), 1);
    }
}

// A relative relocation is resolved against the URL of the request it answers: the request
// line the server then receives.
TEST(HttpClient, RelativeRelocationsResolvedAgainstTheRequest) {
    REQUIRE_HTTP_PEER();
    const std::pair<const char*, const char*> cases[] = {
        {"?q=1", "/rel/a/b/c?q=1"},   {"./e", "/rel/a/b/e"}, {"../f", "/rel/a/f"},
        {"/rel/a/./b/../z", "/rel/a/z"}, {"g?x=1#frag", "/rel/a/b/g?x=1"}, {"../../../../rel/x", "/rel/x"},
    };
    for (const auto& [to, line] : cases) {
        SCOPED_TRACE(to);
        Client cl;
        cl.http->SetRequestVer("1.1");
        ASSERT_TRUE(cl.Run(Base() + "/rel/a/b/c?old=1&to=" + QueryValue(to)));
        EXPECT_EQ(cl.err, 0) << cl.http->ReasonPhrase();
        EXPECT_EQ(cl.Body(), std::string("GET ") + line + " HTTP/1.1");
        EXPECT_EQ(cl.http->LocationChangeCurCount(), 1);
    }
}

// The stored document is the final one, also in a file: the relocation's longer body is cut
// away, not left behind the shorter one.
TEST(HttpClient, RelocationBodyLeavesNothingInAFile) {
    REQUIRE_HTTP_PEER();
    char dir[MAX_PATH];
    GetTempPathA(MAX_PATH, dir);
    const std::string name = std::string(dir) + "va-http-rewind.bin";
    for (const char* ver : {"1.1", "1.0"}) {
        SCOPED_TRACE(ver);
        {
            framework::TFileStream file(name, framework::TFileMode::fmCreate);
            Client cl;
            cl.http->SetRequestVer(ver);
            cl.http->ReceiveStream = &file;
            ASSERT_TRUE(cl.Run(Base() + "/redirect?code=302&to=/twoblanks"));
            EXPECT_EQ(cl.err, 0) << cl.http->ReasonPhrase();
            EXPECT_EQ(cl.http->StatusCode(), 200);
        }
        framework::TMemoryStream got;
        ASSERT_TRUE(got.LoadFromFile(name));
        EXPECT_EQ(got.Bytes(), "ok");
    }
    DeleteFileA(name.c_str());
}

// Answers without any header are stored byte for byte; interim answers are bounded.
TEST(HttpClient, HeaderlessAndInterimFlood) {
    REQUIRE_HTTP_PEER();
    Client cl;
    ASSERT_TRUE(cl.Run(Base() + "/nohead"));
    EXPECT_EQ(cl.http->ContentType(), "text/html");
    EXPECT_EQ(cl.Body(), "<HTML>\nabc\n");

    Client flood;
    flood.http->SetRequestVer("1.1");
    ASSERT_TRUE(flood.Run(Base() + "/interim-flood"));
    EXPECT_EQ(flood.err, httpErrBadResponse);
    EXPECT_EQ(flood.Body(), "");
}

// A proxy's answer other than 200 or 407 is never the https document.
TEST(HttpClient, ConnectRefusalIsNotTheDocument) {
    REQUIRE_HTTP_PEER();
    const std::tuple<const char*, int, const char*> cases[] = {
        {"forge.test", 201, "Created"}, {"forbidden.test", 403, "Forbidden"}, {"badgw.test", 502, "Bad Gateway"}};
    for (const auto& [host, status, reason] : cases) {
        SCOPED_TRACE(host);
        Client cl;
        cl.http->Proxy = "127.0.0.1";
        cl.http->ProxyPort = PeerPort();
        ASSERT_TRUE(cl.Run(std::string("https://") + host + "/account"));
        EXPECT_EQ(cl.done, 1);
        EXPECT_EQ(cl.err, httpErrProxyRefused);
        EXPECT_EQ(cl.http->StatusCode(), status);
        EXPECT_EQ(cl.http->ReasonPhrase(), reason);
        EXPECT_EQ(cl.Body(), "");
        EXPECT_EQ(cl.http->State(), hcsReady);
    }
    // A proxy closing in the middle of its answer.
    Client cut;
    cut.http->Proxy = "127.0.0.1:" + PeerPort();
    ASSERT_TRUE(cut.Run("https://cut.test/account"));
    EXPECT_NE(cut.err, 0);
    EXPECT_EQ(cut.Body(), "");
}

// A stream that notes every read made after the owner was told the request ended.
struct WatchedStream : framework::TMemoryStream {
    bool* ended = nullptr;
    int readsAfterEnd = 0;
    int64_t Read(void* Buffer, int64_t Count) override {
        if (ended && *ended) ++readsAfterEnd;
        return TMemoryStream::Read(Buffer, Count);
    }
};

// An answer that comes before the upload is through ends the upload with the request.
TEST(HttpClient, UploadStopsWhenTheAnswerEndsTheRequest) {
    REQUIRE_HTTP_PEER();
    Client cl;
    cl.http->SetRequestVer("1.1");
    bool ended = false;
    int sendsAfterEnd = 0;
    WatchedStream up;
    up.ended = &ended;
    const std::string block(4 * 1024 * 1024, 'u');
    up.WriteBuffer(block.data(), int64_t(block.size()));
    up.SetPosition(0);
    cl.http->UploadStream = &up;
    cl.http->OnSendData = [&](framework::TComponent*, const void*, int) {
        if (ended) ++sendsAfterEnd;
    };
    cl.http->OnRequestDone = [&](framework::TComponent*, THttpRequest, uint16_t e) {
        ++cl.done;
        cl.err = e;
        ended = true;
    };
    ASSERT_TRUE(cl.Run(Base() + "/early-answer", httpPOST));
    testsupport::PumpFor(1500);
    EXPECT_EQ(cl.done, 1);
    EXPECT_EQ(cl.http->StatusCode(), 503);
    EXPECT_EQ(sendsAfterEnd, 0);
    EXPECT_EQ(up.readsAfterEnd, 0);
    // The connection, with half a body on it, is not used again.
    ASSERT_TRUE(cl.Run(Base() + "/conn"));
    EXPECT_EQ(cl.err, 0);
    EXPECT_EQ(cl.Body().back(), '1');
}

// Abort from a handler: on the last piece of the body, and followed by a new request from
// the completion of the aborted one or right after the abort. Each request ends once, the
// aborted one with code 3.
TEST(HttpClient, AbortAndRestartEndEachRequestOnce) {
    REQUIRE_HTTP_PEER();
    for (const char* ver : {"1.0", "1.1"}) {
        SCOPED_TRACE(ver);
        Client cl;
        cl.http->SetRequestVer(ver);
        cl.http->OnDocData = [&](framework::TComponent*, const void*, int) { cl.http->Abort(); };
        ASSERT_TRUE(cl.Run(Base() + "/conn"));
        testsupport::PumpFor(1000);
        EXPECT_EQ(cl.done, 1);
        EXPECT_EQ(cl.err, httpErrAborted);
        EXPECT_EQ(cl.http->State(), hcsReady);
    }
    for (const bool fromDone : {true, false}) {
        SCOPED_TRACE(fromDone ? "from OnRequestDone" : "right after the abort");
        Client cl;
        std::vector<std::pair<uint16_t, int>> ends;
        cl.http->OnRequestDone = [&](framework::TComponent*, THttpRequest, uint16_t e) {
            ends.emplace_back(e, cl.http->StatusCode());
            if (fromDone && ends.size() == 1) {
                cl.http->URL = Base() + "/conn";
                cl.http->StartGet();
            }
        };
        cl.http->URL = Base() + "/stall";
        cl.http->StartGet();
        ASSERT_TRUE(PumpUntil([&] { return cl.http->State() == hcsAwaitBody; }, 10000));
        cl.http->Abort();
        if (!fromDone) {
            cl.http->URL = Base() + "/conn";
            cl.http->StartGet();
        }
        ASSERT_TRUE(PumpUntil([&] { return ends.size() >= 2; }, 10000)) << ends.size();
        testsupport::PumpFor(1000);
        ASSERT_EQ(ends.size(), 2u);
        EXPECT_EQ(ends[0].first, httpErrAborted);
        EXPECT_EQ(ends[1].first, 0);
        EXPECT_EQ(ends[1].second, 200);
        EXPECT_EQ(cl.Body().substr(cl.Body().find(' ')), " 1");
    }
}

// Server credentials go only to the scheme, host and port they were given for; those in a
// relocation's own URL go to its target.
TEST(HttpClient, CredentialsDoNotFollowARelocationToAnotherHost) {
    REQUIRE_HTTP_PEER();
    struct Case {
        const char* name;
        THttpAuthType preset;
        std::string to;
        const char* expected;  // the Authorization line at the target, "" for none
        int status = 200;      // other than 200: the target's refusal is the answer
    };
    // A third origin: the auth peer, which echoes at /echo and wants user/pass at /basic.
    const std::string authPort = sockettest::PortIn("net-auth-peer\\ports.txt", "plain");
    if (authPort.empty()) GTEST_SKIP() << "auth peer not started";
    const std::string third = "http://127.0.0.1:" + authPort;
    const Case cases[] = {
        {"after a 401, other host", httpAuthNone, "http://localhost:" + PeerPort() + "/echo", ""},
        {"preset, other host", httpAuthBasic, "http://localhost:" + PeerPort() + "/echo", ""},
        {"preset, same host", httpAuthBasic, "/echo", "Authorization: Basic dTpw\r\n"},
        {"user in the relocation", httpAuthBasic, "http://x:y@localhost:" + PeerPort() + "/echo",
         "Authorization: Basic eDp5\r\n"},
        // Those of a relocation URL stay with its origin; the user's return with the chain.
        {"user in the relocation, then another origin", httpAuthBasic,
         "http://x:y@localhost:" + PeerPort() + "/redirect?to=" + QueryValue(third + "/echo"), ""},
        {"user in the relocation, then back to the first origin", httpAuthBasic,
         "http://x:y@localhost:" + PeerPort() + "/redirect?to=" + QueryValue(Base() + "/echo"),
         "Authorization: Basic dTpw\r\n"},
        {"user in the relocation, then another origin's 401", httpAuthNone,
         "http://user:pass@localhost:" + PeerPort() + "/redirect?to=" + QueryValue(third + "/basic"), "", 401},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Client cl;
        cl.http->Username = "u";
        cl.http->Password = "p";
        cl.http->ServerAuth = c.preset;
        ASSERT_TRUE(cl.Run(Base() + "/auth-then-move?to=" + QueryValue(c.to)));
        EXPECT_EQ(cl.err, 0) << cl.http->ReasonPhrase();
        EXPECT_EQ(cl.http->StatusCode(), c.status);
        if (c.status != 200) continue;
        const std::string echo = cl.Body();
        ASSERT_EQ(echo.rfind("GET /echo ", 0), 0u) << echo;
        const size_t at = echo.find("Authorization:");
        if (*c.expected) {
            ASSERT_NE(at, std::string::npos) << echo;
            EXPECT_EQ(echo.substr(at, std::string(c.expected).size()), c.expected);
        } else {
            EXPECT_EQ(at, std::string::npos) << echo;
        }
    }
}

}  // namespace

namespace {

std::string SocksPort(const std::string& name) { return sockettest::ProxyPeerPort(name); }

// Through the python SOCKS servers to a target only they can reach ("fwd.test" resolves
// nowhere else; for SOCKS 4 the server turns 127.0.0.2 into the http peer's address).
TEST(HttpClient, ThroughSocks) {
    REQUIRE_HTTP_PEER();
    if (SocksPort("socks5").empty()) GTEST_SKIP() << "proxy peers not started";
    struct Case {
        const char* name;
        const char* peer;
        const char* level;
        const char* host;
        std::string user, password;
        TSocksAuthentication auth;
        uint16_t err;
        std::vector<TSocksAuthState> states;
        // How the request's end reads, up to the proxy's address.
        const char* reason = "";
    } cases[] = {
        {"5", "socks5", "5", "fwd.test", "", "", socksNoAuthentication, 0, {}},
        {"empty level is 5", "socks5", "", "fwd.test", "", "", socksNoAuthentication, 0, {}},
        {"5 user and password", "socks5auth", "5", "fwd.test", "user", "pass", socksAuthenticateUsercode, 0,
         {socksAuthStart, socksAuthSuccess}},
        {"5 wrong password", "socks5auth", "5", "fwd.test", "user", "nope", socksAuthenticateUsercode, 20015,
         {socksAuthStart, socksAuthFailure}, "SOCKS - Authentication Failed (Error #20015) to "},
        {"5 no method in common", "socks5auth", "5", "fwd.test", "", "", socksNoAuthentication, 20003, {},
         "SOCKS - Authentication Method Error (Error #20003) to "},
        {"4A", "socks4", "4A", "fwd.test", "", "", socksNoAuthentication, 0, {}},
        {"4", "socks4", "4", "127.0.0.2", "", "", socksNoAuthentication, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Client cl;
        int connected = 0;
        uint16_t socksErr = 0;
        std::vector<TSocksAuthState> states;
        cl.http->SocksServer = "127.0.0.1";
        cl.http->SocksPort = SocksPort(c.peer);
        cl.http->SocksLevel = c.level;
        cl.http->SocksUsercode = c.user;
        cl.http->SocksPassword = c.password;
        cl.http->SocksAuthentication = c.auth;
        cl.http->OnSocksConnected = [&](framework::TComponent* s, uint16_t) {
            EXPECT_EQ(s, cl.http.get());
            ++connected;
        };
        cl.http->OnSocksAuthState = [&](framework::TComponent*, TSocksAuthState st) { states.push_back(st); };
        cl.http->OnSocksError = [&](framework::TComponent*, uint16_t e, const std::string&) { socksErr = e; };
        ASSERT_TRUE(cl.Run(std::string("http://") + c.host + ":" + PeerPort() + "/conn"));
        EXPECT_EQ(cl.done, 1);
        EXPECT_EQ(cl.err, c.err) << cl.http->ReasonPhrase();
        EXPECT_EQ(connected, 1);
        EXPECT_EQ(states, c.states);
        EXPECT_EQ(socksErr, c.err);
        if (c.err == 0) {
            EXPECT_EQ(cl.http->StatusCode(), 200);
            EXPECT_EQ(cl.Body().substr(cl.Body().find(' ')), " 1");
        } else {
            EXPECT_EQ(cl.http->ReasonPhrase().rfind(c.reason, 0), 0u) << cl.http->ReasonPhrase();
        }
    }
}

}  // namespace

namespace {

using nettest::Hex;

// Each raw answer on a connection of its own, sent byte for byte: the code the request ends
// with, the status and the document the client keeps.
TEST(HttpClient, RawAnswersEndAsTheyMust) {
    REQUIRE_HTTP_PEER();
    for (const rawanswers::RawAnswer& a : rawanswers::Answers()) {
        SCOPED_TRACE(a.name);
        Client cl;
        cl.http->SetRequestVer("1.1");
        // The peer closes late after an answer the client follows: nothing but the client's own
        // choice keeps the next request off that connection.
        ASSERT_TRUE(cl.Run(Base() + "/raw?a=" + Hex(a.wire) + (a.split ? "&split=" + std::to_string(a.split) : "") +
                           (a.relocations ? "&hold=1" : "")));
        EXPECT_EQ(cl.done, 1);
        EXPECT_EQ(cl.err, a.err) << cl.http->ReasonPhrase();
        if (a.status >= 0) {
            EXPECT_EQ(cl.http->StatusCode(), a.status);
        }
        if (a.body) {
            EXPECT_EQ(cl.Body(), a.body);
        }
        EXPECT_EQ(cl.http->LocationChangeCurCount(), a.relocations);
        // A followed relocation ends at the peer's /echo, on a connection of its own.
        if (a.relocations > 0) {
            EXPECT_EQ(cl.Body().rfind("GET /echo HTTP/1.1\r\n", 0), 0u) << cl.Body();
        }
        EXPECT_EQ(cl.http->State(), hcsReady);
    }
}

// The peer keeps Wire as a proxy's answer; the host name to CONNECT to for it.
std::string StoreProxyAnswer(const std::string& Wire) {
    Client store;
    if (!store.Run(Base() + "/store?a=" + Hex(Wire)) || store.err != 0) return std::string();
    return "r" + store.Body() + ".raw";
}

// A proxy's answer to CONNECT is read by the same grammar as any answer, in the client's own
// CONNECT and in the socket's tunnel layer: nothing outside it opens the tunnel or passes for
// a refusal with a status of its own.
TEST(HttpClient, ProxyAnswersOutsideTheGrammar) {
    REQUIRE_HTTP_PEER();
    using namespace std::string_literals;
    struct Case {
        const char* name;
        std::string wire;
        // The plain client (a granted tunnel ends with WSAEPROTONOSUPPORT; a 407 is read as
        // an answer, which the client cannot undo when gzip is under its chunks).
        uint16_t clientErr;
        int tunnelErr;       // the tunnel layer, without credentials (0: granted)
        // What the plain client keeps: a 407 it can read ends the request as its answer.
        const char* clientBody = "";
    } cases[] = {
        {"granted", "HTTP/1.1 200 Connection established\r\n\r\n", WSAEPROTONOSUPPORT, 0},
        {"granted, folded field", "HTTP/1.1 200 OK\r\nX-A: 1\r\n 2\r\n\r\n", WSAEPROTONOSUPPORT, 0},
        {"granted, head ending LF then CR LF", "HTTP/1.1 200 OK\r\nX-A: 1\n\r\n", WSAEPROTONOSUPPORT, 0},
        {"NUL in the status line", "HTTP/1.1 200 OK\0\r\n\r\n"s, httpErrBadResponse, 21000},
        {"field line without a colon", "HTTP/1.1 200 OK\r\nServer fake\r\n\r\n", httpErrBadResponse, 21000},
        {"status code of 100 digits", "HTTP/1.1 " + std::string(100, '2') + " OK\r\n\r\n", httpErrBadResponse,
         21000},
        {"refused", "HTTP/1.1 403 Forbidden\r\nContent-Length: 2\r\n\r\nno", httpErrProxyRefused, 21403},
        {"407 with gzip under the chunks", "HTTP/1.1 407 Auth\r\nTransfer-Encoding: gzip, chunked\r\n\r\n"
                                           "2\r\nno\r\n0\r\n\r\n",
         httpErrBadResponse, 21407},
        {"407 with chunked before gzip", "HTTP/1.1 407 Auth\r\nTransfer-Encoding: chunked, gzip\r\n\r\n"
                                         "0\r\n\r\n",
         httpErrBadResponse, 21000},
        {"407 with two Content-Lengths", "HTTP/1.1 407 Auth\r\nContent-Length: 2\r\nContent-Length: 5\r\n\r\nno",
         httpErrBadResponse, 21000},
        // Readable framings the answer grammar takes, in the tunnel layer as in the client.
        {"407 with identity, chunked", "HTTP/1.1 407 Auth\r\nTransfer-Encoding: identity, chunked\r\n\r\n"
                                       "2\r\nno\r\n0\r\n\r\n",
         0, 21407, "no"},
        {"407 with chunked, chunked", "HTTP/1.1 407 Auth\r\nTransfer-Encoding: chunked, chunked\r\n\r\n"
                                      "2\r\nno\r\n0\r\n\r\n",
         0, 21407, "no"},
        {"407 with Content-Length 2, 2", "HTTP/1.1 407 Auth\r\nContent-Length: 2, 2\r\n\r\nno", 0, 21407,
         "no"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string host = StoreProxyAnswer(c.wire);
        ASSERT_FALSE(host.empty());

        Client cl;
        cl.http->Proxy = "127.0.0.1:" + PeerPort();
        ASSERT_TRUE(cl.Run("https://" + host + "/file"));
        EXPECT_EQ(cl.done, 1);
        EXPECT_EQ(cl.err, c.clientErr) << cl.http->ReasonPhrase();
        EXPECT_EQ(cl.Body(), c.clientBody);

        TNetSocket sock(nullptr);
        int connectErr = -1, tunnelErr = 0;
        sock.OnSessionConnected = [&](framework::TComponent*, uint16_t e) { connectErr = e; };
        sock.OnHttpTunnelError = [&](framework::TComponent*, uint16_t e, THttpTunnelServerAuthTypes,
                                     const std::string&) { tunnelErr = e; };
        sock.SetHttpTunnelServer("127.0.0.1");
        sock.SetHttpTunnelPort(PeerPort());
        sock.SetAddr(host);
        sock.SetPort("443");
        sock.Connect();
        ASSERT_TRUE(PumpUntil([&] { return connectErr >= 0; }, 10000));
        EXPECT_EQ(connectErr, c.tunnelErr);
        EXPECT_EQ(tunnelErr, c.tunnelErr);
        sock.Abort();
    }
}

// A client moved to another thread while one of its own posted steps is still queued on the
// old one (a relocation's new start, the set-ready, the request-done): the step goes along,
// the request ends on the new thread, once.
TEST(HttpClient, AMovedClientTakesItsPostedStepAlong) {
    REQUIRE_HTTP_PEER();
    enum class At { LocationChange, DocEnd, Ready };
    struct Case {
        const char* name;
        const char* path;
        At at;  // the event right before the step is posted
    } cases[] = {
        {"start after a relocation", "/redirect?code=302&to=/conn", At::LocationChange},
        {"set-ready", "/conn", At::DocEnd},
        {"request-done", "/conn", At::Ready},
    };
    const UINT kMark = WM_APP + 77;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Client cl;
        cl.http->SetMultiThreaded(true);
        cl.http->SetRequestVer("1.1");
        std::atomic<DWORD> doneThread{0};
        cl.http->OnRequestDone = [&](framework::TComponent*, THttpRequest, uint16_t e) {
            ++cl.done;
            cl.err = e;
            doneThread = GetCurrentThreadId();
        };
        // Posted before the step: when it comes out of the queue, the step is still in it.
        bool marked = false;
        const auto mark = [&] {
            if (marked) return;
            marked = true;
            PostThreadMessageA(GetCurrentThreadId(), kMark, 0, 0);
        };
        if (c.at == At::LocationChange) cl.http->OnLocationChange = [&](framework::TComponent*) { mark(); };
        if (c.at == At::DocEnd) cl.http->OnDocEnd = [&](framework::TComponent*) { mark(); };
        if (c.at == At::Ready)
            cl.http->OnStateChange = [&](framework::TComponent*) {
                if (cl.http->State() == hcsReady) mark();
            };
        cl.http->URL = Base() + c.path;
        cl.http->StartGet();
        bool atMark = false;
        const DWORD start = GetTickCount();
        while (!atMark && GetTickCount() - start < 10000) {
            MSG m;
            if (!PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
                MsgWaitForMultipleObjectsEx(0, nullptr, 50, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
                continue;
            }
            if (m.hwnd == nullptr && m.message == kMark) {
                atMark = true;
                break;
            }
            TranslateMessage(&m);
            DispatchMessageA(&m);
        }
        ASSERT_TRUE(atMark);
        ASSERT_EQ(cl.done, 0);
        cl.http->DetachFromThread();
        DWORD worker = 0;
        int status = 0;
        std::thread t([&] {
            worker = GetCurrentThreadId();
            cl.http->AttachToThread();
            const DWORD begun = GetTickCount();
            // A second OnRequestDone would come soon after the first: wait a little longer.
            DWORD doneAt = 0;
            while (GetTickCount() - begun < 10000 && (doneAt == 0 || GetTickCount() - doneAt < 300)) {
                MsgWaitForMultipleObjectsEx(0, nullptr, 50, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
                cl.http->PumpAllMessages();
                if (cl.done > 0 && doneAt == 0) doneAt = GetTickCount();
            }
            status = cl.http->StatusCode();
            cl.http.reset();
        });
        t.join();
        EXPECT_EQ(cl.done, 1);
        EXPECT_EQ(cl.err, 0);
        EXPECT_EQ(doneThread, worker);
        EXPECT_EQ(status, 200);
        EXPECT_NE(cl.Body(), "");
    }
}

}  // namespace
