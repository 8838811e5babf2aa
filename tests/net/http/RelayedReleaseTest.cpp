// A component whose owner let it go from inside one of its events (ReleaseLater): the step
// that fired the event stops, because what the owner gave it (a TLS context, streams) may be
// gone with the owner. The HTTPS client's owner frees the client with its TLS context inside
// the relayed OnSslCliGetSession; everything sits in pages of its own, so a use of the freed
// context faults at once.
#include <gtest/gtest.h>

#include <memory>

#include "net/http/HttpClient.h"
#include "net/tls/SslContext.h"
#include "support/Paged.h"
#include "support/Pump.h"
#include "OpenSslTestUtil.h"
#include "SocketTestUtil.h"

using framework::TComponent;
using testsupport::Paged;
using testsupport::PumpFor;
using testsupport::PumpUntil;

namespace {

// A component that runs a step and tells whether it may go on afterwards.
class Stepper : public TInetWndControl {
public:
    Stepper() : TInetWndControl(nullptr) {}
    ~Stepper() override { BeginDestroy(); }
    bool Step(const std::function<void()>& S) { return Fired(S); }
};

struct Owner {
    virtual ~Owner() = default;  // deleted as a Paged<Owner>
    TSslContext ctx{nullptr};
    framework::TMemoryStream body;
    std::unique_ptr<TSslHttpClient> http;
};

}  // namespace

TEST(RelayedRelease, AStepStopsWhenItsComponentIsReleased) {
    auto* s = new Stepper;
    s->GetHandle();
    const TInetWndControl::TFireWatch freed(*s);
    EXPECT_TRUE(s->Step([] {}));
    EXPECT_FALSE(s->Step([s] { s->ReleaseLater(); }));
    // Still there until the message loop frees it.
    EXPECT_TRUE(freed.Alive());
    EXPECT_TRUE(PumpUntil([&] { return !freed.Alive(); }, 5000));
}

TEST(RelayedRelease, OwnerFreesTheHttpsClientAndItsContextInsideGetSession) {
    const std::string port = sockettest::PortIn("net-tls-peers\\ports.txt", "pages");
    if (port.empty()) GTEST_SKIP() << "TLS peers not started";
    ssltest::OpenSslScope ssl;
    Owner* owner = new Paged<Owner>();
    owner->http.reset(new Paged<TSslHttpClient>(nullptr));
    const TInetWndControl::TFireWatch client(*owner->http);
    owner->http->SetSslContext(&owner->ctx);
    owner->http->ReceiveStream = &owner->body;
    owner->http->URL = "https://127.0.0.1:" + port + "/conn";
    int done = 0;
    owner->http->OnRequestDone = [&](TComponent*, THttpRequest, uint16_t) { ++done; };
    bool freed = false;
    owner->http->OnSslCliGetSession = [&](TCustomSslNetSocket*, void*&, bool&) {
        delete owner;
        owner = nullptr;
        freed = true;
    };
    owner->http->StartGet();
    ASSERT_TRUE(PumpUntil([&] { return freed; }, 15000));
    // The TLS socket is released from the message loop; nothing of it uses the context.
    PumpFor(500);
    EXPECT_FALSE(client.Alive());
    EXPECT_EQ(done, 0);
}
