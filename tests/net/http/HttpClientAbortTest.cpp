// The client drops its connection on its own in four places: a broken answer, a kept
// connection that leads elsewhere, an upload the answer ended early, and a body sent to a
// HEAD. Each abort sweeps the socket's queued messages, and that sweep runs whatever another
// thread sent meanwhile. Here that message frees the client (kept in pages of its own, so a
// use after the free faults at once): nothing of it may be touched afterwards.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "net/http/HttpClient.h"
#include "support/Paged.h"
#include "support/Pump.h"
#include "NetTestUtil.h"

using testsupport::Paged;
using testsupport::PumpUntil;

namespace {

std::string Base() { return "http://127.0.0.1:" + nettest::HttpPeerPort(); }

// A client whose release another thread sends once Arm() is called; Arm waits until that
// message is queued, so the client's next look at its messages runs it.
struct Doomed {
    THttpClient* http = new Paged<THttpClient>(nullptr);
    const TInetWndControl::TFireWatch watch{*http};
    framework::TMemoryStream body;
    std::atomic<int> go{0};
    std::thread sender;
    int done = 0;

    Doomed() {
        http->SetRequestVer("1.1");
        http->ReceiveStream = &body;
        http->OnRequestDone = [this](framework::TComponent*, THttpRequest, uint16_t) { ++done; };
        const HWND wnd = http->GetHandle();
        const UINT id = http->IdRelease();
        sender = std::thread([this, wnd, id] {
            while (go == 0) Sleep(1);
            if (go == 1) SendMessageA(wnd, id, 0, 0);
        });
    }
    void Arm() {
        go = 1;
        // The sent message waits in the queue from here on; nothing here looks at it.
        Sleep(200);
    }
    ~Doomed() {
        if (go == 0) go = 2;
        sender.join();
        if (watch.Alive()) delete http;
    }
};

TEST(HttpClientInternalAbort, AMessageSentMeanwhileFreesTheClient) {
    if (nettest::HttpPeerPort().empty()) GTEST_SKIP() << "http peer not started";
    struct Case {
        const char* name;
        int done;  // requests that ended before the free
        std::function<void(Doomed&)> run;
    } cases[] = {
        {"a broken answer (bad Content-Length)", 0,
         [](Doomed& d) {
             d.http->OnHeaderData = [&d](framework::TComponent*) {
                 const auto& h = d.http->ResponseHeaders();
                 if (h.Count() > 0 && h[h.Count() - 1].rfind("Content-Length:", 0) == 0) d.Arm();
             };
             d.http->URL = Base() + "/neglen";
             d.http->StartGet();
         }},
        {"a kept connection that leads elsewhere", 1,
         [](Doomed& d) {
             d.http->URL = Base() + "/conn";
             d.http->StartGet();
             ASSERT_TRUE(PumpUntil([&] { return d.done == 1; }, 10000));
             d.Arm();
             d.http->URL = "http://localhost:" + nettest::HttpPeerPort() + "/conn";
             d.http->StartGet();
             EXPECT_FALSE(d.watch.Alive()) << "freed inside the start";
         }},
        {"an upload the answer ended", 0,
         [](Doomed& d) {
             static framework::TMemoryStream up;
             up.Clear();
             const std::string block(1 << 20, 'u');
             for (int i = 0; i < 16; ++i) up.WriteBuffer(block.data(), int64_t(block.size()));
             up.SetPosition(0);
             d.http->UploadStream = &up;
             d.http->OnStateChange = [&d](framework::TComponent*) {
                 if (d.http->State() == hcsReady) d.Arm();
             };
             d.http->URL = Base() + "/early-answer";
             d.http->StartPost();
         }},
        {"a body sent to a HEAD", 0,
         [](Doomed& d) {
             d.http->OnDocBegin = [&d](framework::TComponent*) { d.Arm(); };
             d.http->URL = Base() + "/nohead";
             d.http->StartHead();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Doomed d;
        c.run(d);
        EXPECT_TRUE(PumpUntil([&] { return !d.watch.Alive(); }, 10000));
        testsupport::PumpFor(200);
        EXPECT_EQ(d.done, c.done);
    }
}

}  // namespace
