// The one status-line parser, field-line splitter, transfer-coding rule, chunk decoder and
// length parser, fed directly: lines as they stand, byte streams whole, one byte at a time
// and in pieces, with the receiver ending the body from inside, and the raw answers the
// client test sends through its peer.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "HttpRawAnswers.h"
#include "net/wire/HttpFraming.h"

namespace {

using namespace std::string_literals;

// A status line passes only as upper-case HTTP/digit.digit, then one or more spaces, then a
// three-digit code from 100 to 999, then an optional space and reason. The reason may hold tabs
// and UTF-8 bytes but not NUL, CR or DEL. A tab after the version, a missing space before the
// reason, and runaway digit strings all fail.
TEST(HttpFraming, StatusLines) {
    struct Case {
        std::string line;
        bool ok;
        int major, minor, code;
        const char* reason;
    } cases[] = {
        {"HTTP/1.1 200 OK", true, 1, 1, 200, "OK"},
        {"HTTP/1.0 404 Not Found", true, 1, 0, 404, "Not Found"},
        {"HTTP/1.1 200", true, 1, 1, 200, ""},
        {"HTTP/1.1 200 ", true, 1, 1, 200, ""},
        {"HTTP/1.1  200 OK", true, 1, 1, 200, "OK"},
        {"HTTP/1.1 999 Odd\tbut fine", true, 1, 1, 999, "Odd\tbut fine"},
        {"HTTP/1.1 200 caf\xc3\xa9", true, 1, 1, 200, "caf\xc3\xa9"},
        {"HTTP/2.0 200 OK", true, 2, 0, 200, "OK"},
        {"HTTP/1.1 200 OK\0"s, false, 0, 0, 0, ""},
        {"HTTP/1.1 200 O\rK", false, 0, 0, 0, ""},
        {"HTTP/1.1 200 O\x7fK", false, 0, 0, 0, ""},
        {"HTTP/1.1 " + std::string(100, '2') + " OK", false, 0, 0, 0, ""},
        {"HTTP/1." + std::string(100, '1') + " 200 OK", false, 0, 0, 0, ""},
        {"HTTP/1.1 2000 OK", false, 0, 0, 0, ""},
        {"HTTP/1.1 20 OK", false, 0, 0, 0, ""},
        {"HTTP/1.1 200OK", false, 0, 0, 0, ""},
        {"HTTP/1.1 099 Low", false, 0, 0, 0, ""},
        {"HTTP/1.1 -20 OK", false, 0, 0, 0, ""},
        {"HTTP/1.1\t200 OK", false, 0, 0, 0, ""},
        {"HTTP/11 200 OK", false, 0, 0, 0, ""},
        {"HTTP/2 200", false, 0, 0, 0, ""},
        {"http/1.1 200 OK", false, 0, 0, 0, ""},
        {"HTTP/1.1", false, 0, 0, 0, ""},
        {"", false, 0, 0, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        THttpStatusLine st;
        // -1 is preset so a failed parse can be seen to leave the code untouched.
        st.Code = -1;
        ASSERT_EQ(HttpParseStatusLine(c.line, st), c.ok);
        if (!c.ok) {
            EXPECT_EQ(st.Code, -1);
            continue;
        }
        EXPECT_EQ(st.Major, c.major);
        EXPECT_EQ(st.Minor, c.minor);
        EXPECT_EQ(st.Code, c.code);
        EXPECT_EQ(st.Reason, c.reason);
    }
}

// Names are lower-cased, must be token characters, and need the colon right after them; values are
// trimmed of blanks and tabs. A line starting with a blank or tab is a continuation whose trimmed
// text is the value. An empty line ends the head, and NUL or CR anywhere makes the line bad.
TEST(HttpFraming, FieldLines) {
    struct Case {
        std::string line;
        THttpHeadLine kind;
        const char* name;
        const char* value;
    } cases[] = {
        {"Server: x", THttpHeadLine::hhlField, "server", "x"},
        {"Content-Length: \t 5 \t", THttpHeadLine::hhlField, "content-length", "5"},
        {"X-Empty:", THttpHeadLine::hhlField, "x-empty", ""},
        {"X-Colons: a:b", THttpHeadLine::hhlField, "x-colons", "a:b"},
        {"!#$%&'*+-.^_`|~09az: t", THttpHeadLine::hhlField, "!#$%&'*+-.^_`|~09az", "t"},
        {" folded ", THttpHeadLine::hhlContinuation, "", "folded"},
        {"\tfolded:\t", THttpHeadLine::hhlContinuation, "", "folded:"},
        {"", THttpHeadLine::hhlEnd, "", ""},
        {"Server test-server/fake", THttpHeadLine::hhlBad, "", ""},
        {": value", THttpHeadLine::hhlBad, "", ""},
        {"X Y: 1", THttpHeadLine::hhlBad, "", ""},
        {"Name : v", THttpHeadLine::hhlBad, "", ""},
        {"X(1): v", THttpHeadLine::hhlBad, "", ""},
        {"ETag: \"v1\"\0"s, THttpHeadLine::hhlBad, "", ""},
        {"Da\0te: x"s, THttpHeadLine::hhlBad, "", ""},
        {"Date: x\ry", THttpHeadLine::hhlBad, "", ""},
        {" \0"s, THttpHeadLine::hhlBad, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // Both outputs start as "stale" so the expectations prove that every call overwrites them,
        // leaving them empty for continuations, the end line and bad lines.
        std::string name = "stale", value = "stale";
        EXPECT_EQ(HttpSplitFieldLine(c.line, name, value), c.kind);
        EXPECT_EQ(name, c.name);
        EXPECT_EQ(value, c.value);
    }
}

// A whole head at once: the status line (HTTP/1.x only), the field lines and the two
// connection fields as one list, and where the head ends.
TEST(HttpFraming, WholeHeads) {
    struct Case {
        std::string data;
        THttpHeadRead read;
        int code;
        size_t fields;
        bool closes;  // with keep-alive as the default
    } cases[] = {
        {"HTTP/1.1 200 OK\r\nX: 1\r\n\r\nafter", THttpHeadRead::hhrHead, 200, 1, false},
        {"HTTP/1.0 407 Auth\nProxy-Connection: keep-alive, close\n\n", THttpHeadRead::hhrHead, 407, 1, true},
        {"HTTP/1.1 407 Auth\r\nConnection: close\r\nProxy-Connection: keep-alive\r\n\r\n", THttpHeadRead::hhrHead,
         407, 2, true},
        {"HTTP/1.1 200 OK\r\nConnection: keep-alive\r\n\r\n", THttpHeadRead::hhrHead, 200, 1, false},
        {"HTTP/1.1 200 OK\r\nX: 1\r\n", THttpHeadRead::hhrIncomplete, 0, 0, false},
        {"HTTP/2.0 200 OK\r\n\r\n", THttpHeadRead::hhrBadStatus, 0, 0, false},
        {"\r\n", THttpHeadRead::hhrBadStatus, 0, 0, false},
        {"HTTP/1.1 200 OK\r\nno colon\r\n\r\n", THttpHeadRead::hhrBadField, 200, 0, false},
        {"HTTP/1.1 200 OK\r\n folded\r\n\r\n", THttpHeadRead::hhrBadField, 200, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data);
        THttpHead head;
        EXPECT_EQ(HttpReadHead(c.data.data(), c.data.size(), head), c.read);
        // On a bad field the status code is still filled in while no field is counted.
        EXPECT_EQ(head.Status.Code, c.code);
        EXPECT_EQ(head.Fields.size(), c.fields);
        // A close token in either Connection or Proxy-Connection closes the connection, even
        // beside keep-alive.
        EXPECT_EQ(HttpConnectionCloses(head.ConnectionOptions, false), c.closes);
        // head.Length counts the bytes of the head up to and including its blank line, so what
        // follows is exactly the start of the body.
        if (c.read == THttpHeadRead::hhrHead) EXPECT_EQ(c.data.substr(head.Length), c.data.find("after") == std::string::npos ? "" : "after");
    }
    // Without either name the version decides.
    EXPECT_TRUE(HttpConnectionCloses("", true));
    EXPECT_FALSE(HttpConnectionCloses("", false));
    THttpStatusLine st;
    // Unlike HttpParseStatusLine, which takes HTTP/2.0, this reader refuses any major version but
    // 1.
    EXPECT_FALSE(HttpReadStatusLine("HTTP/2.0 200 OK", st));
    EXPECT_TRUE(HttpReadStatusLine("HTTP/1.0 204 No Content", st));
    EXPECT_EQ(st.Code, 204);
}

// Chunked must be the last coding, though repeats of it at the end are allowed. Identity is
// ignored wherever it stands, and any other coding without a final chunked leaves the framing
// broken. Parameters after ";" are dropped, and identity alone or nothing at all means no transfer
// framing.
TEST(HttpFraming, TransferCodings) {
    const std::pair<std::vector<std::string>, THttpTransferFraming> cases[] = {
        {{}, THttpTransferFraming::htfNone},
        {{"chunked"}, THttpTransferFraming::htfChunked},
        {{" Chunked "}, THttpTransferFraming::htfChunked},
        {{"gzip, chunked"}, THttpTransferFraming::htfChunked},
        {{"gzip", "chunked"}, THttpTransferFraming::htfChunked},
        {{" , chunked ,"}, THttpTransferFraming::htfChunked},
        {{"chunked;x=1"}, THttpTransferFraming::htfChunked},
        {{"chunked, gzip"}, THttpTransferFraming::htfBroken},
        {{"chunked", "gzip"}, THttpTransferFraming::htfBroken},
        {{"chunked", "chunked"}, THttpTransferFraming::htfChunked},
        {{"chunked, chunked"}, THttpTransferFraming::htfChunked},
        {{"gzip, chunked, chunked"}, THttpTransferFraming::htfChunked},
        {{"chunked, gzip, chunked"}, THttpTransferFraming::htfBroken},
        {{"identity, chunked"}, THttpTransferFraming::htfChunked},
        {{"chunked, identity"}, THttpTransferFraming::htfChunked},
        {{"identity"}, THttpTransferFraming::htfNone},
        {{"identity, identity"}, THttpTransferFraming::htfNone},
        {{"Identity;q=1", "identity"}, THttpTransferFraming::htfNone},
        {{"identity, gzip"}, THttpTransferFraming::htfBroken},
        {{"identityx"}, THttpTransferFraming::htfBroken},
        {{"gzip"}, THttpTransferFraming::htfBroken},
        {{"chunkedx"}, THttpTransferFraming::htfBroken},
    };
    for (const auto& [values, framing] : cases) {
        std::vector<std::string> codings;
        // Several field values append to one list in order, so the pair "gzip", "chunked" is read
        // like "gzip, chunked".
        for (const std::string& v : values) HttpAddTransferCodings(v, codings);
        EXPECT_EQ(HttpTransferFraming(codings), framing) << ::testing::PrintToString(values);
    }
    std::vector<std::string> codings;
    // Names are lower-cased, blanks and ";" parameters are dropped, and empty members are skipped.
    HttpAddTransferCodings("GZip ;q=1 ,, Chunked", codings);
    EXPECT_EQ(codings, (std::vector<std::string>{"gzip", "chunked"}));
}

// -1 marks any rejected value. Only digits pass, without sign or hex, with blanks trimmed and at
// most 18 significant digits: 999999999999999999 passes and 10^18 fails, and leading zeros are not
// counted. A comma list passes when its members name one number, so 06 and 6 agree; empty members
// are skipped, but a list of nothing fails.
TEST(HttpFraming, ContentLength) {
    const std::pair<const char*, int64_t> cases[] = {
        {"0", 0}, {"42", 42}, {"  42 ", 42}, {"\t7", 7}, {"999999999999999999", 999999999999999999},
        {"1000000000000000000", -1}, {"", -1}, {" ", -1}, {"-5", -1}, {"+5", -1}, {"12abc", -1}, {"1 2", -1},
        {"0x10", -1},
        // Lists: members that all name one number are that number.
        {"6,06,6", 6}, {"6,    6", 6}, {" 6 , 6 ", 6}, {"6,,6", 6}, {"6,", 6}, {"6, 7", -1}, {"6,6,7", -1},
        {",", -1}, {"6, x", -1}, {"6;6", -1},
        // Leading zeros do not count towards the digits.
        {"0000000000000000000000042", 42}, {"00", 0}, {"0999999999999999999", 999999999999999999},
    };
    for (const auto& [text, value] : cases) EXPECT_EQ(HttpParseContentLength(text), value) << '"' << text << '"';
}

struct ChunkCase {
    const char* name;
    std::string wire;
    THttpChunkState end;
    std::string data;     // what reached the sink
    // npos stands for every byte of the wire.
    size_t taken;         // bytes taken (npos: all of them)
    const char* error;    // ErrorText when failed
};

// Feeds Wire to the decoder Step bytes at a time, gathering what reaches the sink, until the
// decoder is done or failed or the wire runs out. Taken ends as the count of bytes the decoder
// used. When it takes a piece only in part it has stopped there, so no further piece is offered.
std::string Decode(THttpChunkDecoder& D, const std::string& Wire, size_t Step, size_t& Taken) {
    std::string out;
    Taken = 0;
    while (Taken < Wire.size() && !D.Done() && !D.Failed()) {
        const size_t n = std::min(Step, Wire.size() - Taken);
        const size_t used = D.Feed(reinterpret_cast<const uint8_t*>(Wire.data()) + Taken, n,
                                   [&](const uint8_t* b, size_t len) {
                                       out.append(reinterpret_cast<const char*>(b), len);
                                       return true;
                                   });
        Taken += used;
        if (used < n) break;
    }
    return out;
}

TEST(HttpFraming, ChunkStreams) {
    THttpChunkLimits small;
    // A size line may total 16 bytes with its line end: "1;" and twelve e's plus CR LF pass, while
    // one more e fails after 16 bytes are taken.
    small.MaxLineLength = 16;
    // With sizes capped at 0xFFFF, both "10000" and twenty f's fail on their fifth digit, after 4
    // bytes are taken.
    small.MaxChunkSize = 0xFFFF;
    // The 30-byte trailer fails after 24 bytes are taken: the 3-byte last-chunk line and 21
    // trailer bytes.
    small.MaxTrailerBytes = 20;
    const size_t all = std::string::npos;
    const ChunkCase cases[] = {
        {"two chunks and a trailer", "4\r\nWiki\r\n5;name=value\r\npedia\r\n0\r\nX-T: 1\r\n\r\n",
         THttpChunkState::hcsDone, "Wikipedia", all, ""},
        {"bare line feeds, upper-case hex", "A\nabcdefghij\n0\n\n", THttpChunkState::hcsDone, "abcdefghij", all, ""},
        {"what follows the body is not taken", "1\r\nx\r\n0\r\n\r\nHTTP/1.1 200", THttpChunkState::hcsDone, "x",
         11, ""},
        {"incomplete", "5\r\nabc", THttpChunkState::hcsData, "abc", all, ""},
        {"no digits", "zz\r\nabc\r\n0\r\n\r\n", THttpChunkState::hcsFailed, "", 0, "HTTP bad chunk size"},
        {"blank before the digits", " 4\r\nWiki\r\n", THttpChunkState::hcsFailed, "", 0, "HTTP bad chunk size"},
        {"size over the limit", "10000\r\n", THttpChunkState::hcsFailed, "", 4, "HTTP chunk size too large"},
        {"size at the limit", "ffff\r\n", THttpChunkState::hcsData, "", all, ""},
        {"twenty hex digits", "ffffffffffffffffffff\r\n", THttpChunkState::hcsFailed, "", 4,
         "HTTP chunk size too large"},
        {"size line at the limit", "1;" + std::string(12, 'e') + "\r\nx\r\n0\r\n\r\n", THttpChunkState::hcsDone, "x",
         all, ""},
        {"size line over the limit", "1;" + std::string(13, 'e') + "\r\nx\r\n", THttpChunkState::hcsFailed, "", 16,
         "HTTP chunk line too long"},
        {"leading zeros count against the limit", std::string(20, '0') + "5\r\nabcde\r\n0\r\n\r\n",
         THttpChunkState::hcsFailed, "", 16, "HTTP chunk line too long"},
        {"blanks, then an extension", "4 \t;a=\"b c\"\r\nWiki\r\n0\r\n\r\n", THttpChunkState::hcsDone, "Wiki", all,
         ""},
        {"blanks, then the line end", "4 \r\nWiki\r\n0\r\n\r\n", THttpChunkState::hcsDone, "Wiki", all, ""},
        {"letter after the size", "5x\r\nabcde\r\n0\r\n\r\n", THttpChunkState::hcsFailed, "", 1,
         "HTTP bad chunk size"},
        {"digit after a blank", "4 1\r\nWiki\r\n", THttpChunkState::hcsFailed, "", 2, "HTTP bad chunk size"},
        {"CR without LF in the size line", "4\rWiki\r\n", THttpChunkState::hcsFailed, "", 2, "HTTP bad chunk size"},
        {"chunk longer than its size", "3\r\nabcXYZ\r\n0\r\n\r\n", THttpChunkState::hcsFailed, "abc", 6,
         "HTTP chunk longer than its size"},
        {"two CRs after the data", "1\r\nx\r\r\n0\r\n\r\n", THttpChunkState::hcsFailed, "x", 5,
         "HTTP chunk longer than its size"},
        {"trailer over the limit", "0\r\n" + std::string(30, 't') + "\r\n\r\n", THttpChunkState::hcsFailed, "", 24,
         "HTTP trailer too large"},
    };
    for (const ChunkCase& c : cases) {
        // Each case runs whole, one byte at a time and three at a time, and must end the same
        // however the wire is split.
        for (const size_t step : {c.wire.size(), size_t(1), size_t(3)}) {
            SCOPED_TRACE(std::string(c.name) + " step " + std::to_string(step));
            THttpChunkDecoder d(small);
            size_t taken = 0;
            const std::string data = Decode(d, c.wire, step, taken);
            EXPECT_EQ(d.State(), c.end);
            EXPECT_EQ(data, c.data);
            // DataCount counts the bytes handed to the sink, including data delivered before a
            // failure.
            EXPECT_EQ(d.DataCount(), int64_t(c.data.size()));
            EXPECT_EQ(taken, c.taken == all ? c.wire.size() : c.taken);
            EXPECT_EQ(d.ErrorText(), c.error);
        }
    }
}

// The receiver ends the body inside the data: the decoder stops there, and Reset makes it
// ready for the next body.
TEST(HttpFraming, ReceiverEndsTheBody) {
    THttpChunkDecoder d;
    const std::string wire = "3\r\nabc\r\n3\r\ndef\r\n0\r\n\r\n";
    int calls = 0;
    const size_t used = d.Feed(reinterpret_cast<const uint8_t*>(wire.data()), wire.size(),
                               [&](const uint8_t*, size_t) { return ++calls < 1; });
    EXPECT_EQ(calls, 1);
    // 6 bytes are the first chunk's size line, its CR LF and abc; the line end after abc is not
    // taken.
    EXPECT_EQ(used, 6u);
    EXPECT_FALSE(d.Done());
    // Reset clears the stopped state, so the same wire decodes from its start to the full body.
    d.Reset();
    size_t taken = 0;
    EXPECT_EQ(Decode(d, wire, wire.size(), taken), "abcdef");
    EXPECT_TRUE(d.Done());
}

// The raw answers of the client test, read by the parsers alone: the head line by line, the
// body whole, one byte at a time and in pieces, with the client's chunk limits.
bool ReadAnswer(const std::string& Wire, size_t Step, std::string& Body) {
    size_t pos = 0;
    std::vector<std::string> codings;
    int64_t length = -1;
    bool field = false;
    THttpStatusLine status;
    // The first line is the status line; every later line is a field line until the empty one.
    for (bool first = true;; first = false) {
        const size_t lf = Wire.find('\n', pos);
        // A head without its end is not framed.
        if (lf == std::string::npos) return false;
        std::string line = Wire.substr(pos, lf - pos);
        // Both CR LF and a bare LF end a line.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        pos = lf + 1;
        if (first) {
            if (!HttpParseStatusLine(line, status)) return false;
            continue;
        }
        std::string name, value;
        const THttpHeadLine kind = HttpSplitFieldLine(line, name, value);
        if (kind == THttpHeadLine::hhlEnd) break;
        // A continuation is refused only before any field; after one it passes and is not joined
        // to the value.
        if (kind == THttpHeadLine::hhlBad || (kind == THttpHeadLine::hhlContinuation && !field)) return false;
        field = true;
        if (name == "transfer-encoding") HttpAddTransferCodings(value, codings);
        if (name == "content-length") {
            const int64_t l = HttpParseContentLength(value);
            // A bad length, or one that differs from an earlier Content-Length, rejects the
            // answer.
            if (l < 0 || (length >= 0 && l != length)) return false;
            length = l;
        }
    }
    const std::string rest = Wire.substr(pos);
    switch (HttpTransferFraming(codings)) {
        case THttpTransferFraming::htfBroken: return false;
        case THttpTransferFraming::htfNone:
            // Without a length the body runs to the close: here, the end of the wire.
            if (length < 0) {
                Body = rest;
                return true;
            }
            // A body shorter than its length means the answer ended early.
            if (rest.size() < size_t(length)) return false;
            Body = rest.substr(0, size_t(length));
            return true;
        case THttpTransferFraming::htfChunked: break;
    }
    // The client's chunk limits rather than the small ones of the chunk test.
    THttpChunkDecoder d({4096, int64_t(1) << 48, 256 * 1024});
    size_t taken = 0;
    Body = Decode(d, rest, Step, taken);
    // Only a decoder that reached the end marks the answer framed, so a truncated or failed
    // chunked body does not count.
    return d.Done();
}

TEST(HttpFraming, RawAnswers) {
    for (const rawanswers::RawAnswer& a : rawanswers::Answers()) {
        for (const size_t step : {a.wire.size(), size_t(1), size_t(7)}) {
            SCOPED_TRACE(std::string(a.name) + " step " + std::to_string(step));
            std::string body;
            ASSERT_EQ(ReadAnswer(a.wire, step, body), a.framed);
            // The body is checked only when the answer is framed and has an expected body.
            if (a.framed && a.body) {
                EXPECT_EQ(body, a.body);
            }
        }
    }
}

}  // namespace
