// A content decoder turns one read of the body into many OnDocData calls, in a loop of its
// own. The owner frees the client (alone, or with the stream it writes to), or aborts the
// request (and starts the next from OnRequestDone), inside one of those calls: the decoder
// hands on nothing more, so nothing of the freed client is touched (it lives in pages of its
// own) and an aborted document gets no byte after the abort.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "net/http/HttpClient.h"
#include "support/Paged.h"
#include "support/Pump.h"
#include "NetTestUtil.h"
#include "SpreadCoding.h"

using framework::TComponent;
using testsupport::Paged;
using testsupport::PumpFor;
using testsupport::PumpUntil;

namespace {

struct Owner {
    virtual ~Owner() = default;  // deleted as a Paged<Owner>
    framework::TMemoryStream body;
    std::unique_ptr<THttpClient> http;
};

enum class Act { Free, FreeOwner, Abort, AbortRestart };

}  // namespace

TEST(HttpClientDecoder, AHandlerEndsTheWorkWhileTheDecoderLoops) {
    if (nettest::HttpPeerPort().empty()) GTEST_SKIP() << "http peer not started";
    const spreadcoding::TRegistered spread;
    std::string document;
    for (int i = 0; i < 600; ++i) document += char('a' + i % 26);
    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Encoding: x-spread\r\nContent-Length: " +
                               std::to_string(document.size()) + "\r\n\r\n" + document;
    const std::string url = "http://127.0.0.1:" + nettest::HttpPeerPort() + "/raw?a=" + nettest::Hex(answer);
    // The act comes in this call of OnDocData: pieces of the same read are still to come.
    constexpr int actAt = 3;
    struct Case {
        const char* name;
        Act act;
    } cases[] = {
        {"free the client", Act::Free},
        {"free the owner with the stream", Act::FreeOwner},
        {"Abort(), a start refused", Act::Abort},
        {"Abort(), restart from OnRequestDone", Act::AbortRestart},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Owner* owner = new Paged<Owner>();
        owner->http.reset(new Paged<THttpClient>(nullptr));
        THttpClient& http = *owner->http;
        const TInetWndControl::TFireWatch alive(http);
        http.SetOptions(HttpOpt(httpoEnableContentCoding));
        http.ReceiveStream = &owner->body;
        http.URL = url;
        int calls = 0, callsAfterAct = 0;
        bool acted = false, restarted = false;
        uint16_t refused = 0;
        struct End {
            uint16_t code;
            std::string body;
        };
        std::vector<End> ends;
        std::string atAct;
        http.OnDocData = [&](TComponent*, const void*, int) {
            if (restarted) return;
            if (acted) {
                ++callsAfterAct;
                return;
            }
            if (++calls < actAt) return;
            acted = true;
            switch (c.act) {
                case Act::Free: delete owner->http.release(); break;
                case Act::FreeOwner:
                    delete owner;
                    owner = nullptr;
                    break;
                case Act::Abort:
                case Act::AbortRestart:
                    atAct = owner->body.Bytes();
                    http.Abort();
                    if (c.act == Act::AbortRestart) break;
                    try {
                        http.StartGet();
                    } catch (const EHttpException& e) {
                        refused = e.ErrorCode;
                    }
                    break;
            }
        };
        http.OnRequestDone = [&](TComponent*, THttpRequest, uint16_t e) {
            ends.push_back({e, owner->body.Bytes()});
            if (c.act != Act::AbortRestart || restarted) return;
            restarted = true;
            owner->body.Clear();
            http.StartGet();
        };
        http.StartGet();
        ASSERT_TRUE(PumpUntil([&] { return acted; }, 10000));
        if (c.act == Act::AbortRestart) {
            ASSERT_TRUE(PumpUntil([&] { return ends.size() == 2; }, 10000));
        }
        PumpFor(300);
        EXPECT_EQ(callsAfterAct, 0) << "the decoder went on after the act";
        if (c.act == Act::Free || c.act == Act::FreeOwner) {
            EXPECT_FALSE(alive.Alive());
            EXPECT_TRUE(ends.empty());
            if (owner) {
                EXPECT_EQ(owner->body.Bytes(), spreadcoding::Spread(document.substr(0, actAt)));
            }
            delete owner;
            continue;
        }
        ASSERT_GE(ends.size(), 1u);
        EXPECT_EQ(ends[0].code, httpErrAborted);
        // The aborted document holds what was handed on before the abort, nothing after it.
        EXPECT_EQ(atAct, spreadcoding::Spread(document.substr(0, actAt)));
        EXPECT_EQ(ends[0].body, atAct);
        if (c.act == Act::Abort) {
            EXPECT_EQ(refused, httpErrBusy);
            EXPECT_EQ(ends.size(), 1u);
        } else {
            ASSERT_EQ(ends.size(), 2u);
            EXPECT_EQ(ends[1].code, 0) << http.ReasonPhrase();
            EXPECT_EQ(ends[1].body, spreadcoding::Spread(document));
        }
        EXPECT_EQ(http.State(), hcsReady);
        delete owner;
    }
}
