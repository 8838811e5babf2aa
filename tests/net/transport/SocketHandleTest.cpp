// The socket handle's one owner: a handle ends only through it, it really closes what it
// ends, and every handle that begins or ends marks new work once, so that a component's
// watch taken before tells whether its connection is still the one it saw.
#include <gtest/gtest.h>

#include <winsock2.h>

#include <cstdint>
#include <functional>

#include "net/InetWinsock.h"
#include "net/transport/SocketHandle.h"

namespace {

SOCKET NewSocket() { return Winsock::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP); }

// Whether the system still knows S.
bool IsOpen(SOCKET S) {
    int type = 0, len = sizeof(type);
    return WinsockGetSockOpt(S, SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&type), &len) == 0;
}

}  // namespace

TEST(SocketHandle, EveryHandleThatBeginsOrEndsMarksNewWorkOnce) {
    int marks = 0;
    TSocketHandle h([&] { ++marks; });
    struct Row {
        const char* what;
        std::function<int(TSocketHandle&)> act;  // the answer of Close, 0 otherwise
        int marks;                               // marks this act adds
        bool valid;
        uint64_t serial;
        bool endsPrevious;  // the handle held before is closed for the system
    };
    const Row rows[] = {
        {"reset of nothing", [](TSocketHandle& H) { H.reset(); return 0; }, 0, false, 0, false},
        {"close of nothing", [](TSocketHandle& H) { return H.Close(); }, 0, false, 0, false},
        {"a handle begins", [](TSocketHandle& H) { H.reset(NewSocket()); return 0; }, 1, true, 1, false},
        {"another replaces it", [](TSocketHandle& H) { H.reset(NewSocket()); return 0; }, 1, true, 2, true},
        {"it closes", [](TSocketHandle& H) { return H.Close(); }, 1, false, 2, true},
        {"a third begins", [](TSocketHandle& H) { H.reset(NewSocket()); return 0; }, 1, true, 3, false},
        {"reset ends it", [](TSocketHandle& H) { H.reset(); return 0; }, 1, false, 3, true},
    };
    for (const Row& r : rows) {
        const SOCKET before = h.get();
        const int marksBefore = marks;
        EXPECT_EQ(r.act(h), 0) << r.what;
        EXPECT_EQ(marks - marksBefore, r.marks) << r.what;
        EXPECT_EQ(h.Valid(), r.valid) << r.what;
        EXPECT_EQ(h.get() != INVALID_SOCKET, r.valid) << r.what;
        EXPECT_EQ(h.Serial(), r.serial) << r.what;
        if (r.endsPrevious) EXPECT_FALSE(IsOpen(before)) << r.what;
        if (r.valid) EXPECT_TRUE(IsOpen(h.get())) << r.what;
    }
}

TEST(SocketHandle, AnOwnerThatGoesClosesWhatItHolds) {
    int marks = 0;
    SOCKET s;
    {
        TSocketHandle h([&] { ++marks; });
        h.reset(NewSocket());
        s = h.get();
        ASSERT_TRUE(IsOpen(s));
        marks = 0;
    }
    EXPECT_FALSE(IsOpen(s));
    // Nobody is left to be told.
    EXPECT_EQ(marks, 0);
}
