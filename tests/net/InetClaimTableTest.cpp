// The table of claims on its own, without a window: claims and their serials, posts and
// requests reaching only the claim they were made for, what a thread move takes along and
// posts again, and another thread posting at the moment a claim ends.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "net/InetClaimTable.h"

namespace {

using TEntry = TInetClaimTable::TEntry;
using TOutcome = TInetClaimTable::TPostOutcome;

// A table whose announcements are only recorded (the window would post a message per ticket).
struct Recorded {
    std::vector<UINT_PTR> tickets;
    bool refuse = false;
    TInetClaimTable table{[this](UINT_PTR t) {
        if (refuse) return false;
        tickets.push_back(t);
        return true;
    }};
};

bool Same(const std::optional<TEntry>& E, int Slot, uint64_t Claim, UINT Msg, WPARAM W, LPARAM L) {
    return E && E->Slot == Slot && E->Claim == Claim && E->Msg == Msg && E->W == W && E->L == L;
}

TEST(InetClaimTable, ClaimsAreNeverReused) {
    Recorded r, other;
    EXPECT_EQ(r.table.ClaimOf(3), 0u);
    const uint64_t first = r.table.Claim(3);
    EXPECT_NE(first, 0u);
    EXPECT_EQ(r.table.ClaimOf(3), first);
    r.table.Release(3);
    EXPECT_EQ(r.table.ClaimOf(3), 0u);
    const uint64_t second = r.table.Claim(3);
    const uint64_t elsewhere = other.table.Claim(3);
    EXPECT_NE(second, first);
    EXPECT_NE(elsewhere, first);
    EXPECT_NE(elsewhere, second);
    // Slots outside the window are nobody's.
    EXPECT_EQ(r.table.Claim(-1), 0u);
    EXPECT_EQ(r.table.Claim(MessageIdsPerHandler), 0u);
    EXPECT_EQ(r.table.ClaimOf(MessageIdsPerHandler), 0u);
}

// A post reaches the claim it was made for, once; not a claim that ended, nor the next one.
TEST(InetClaimTable, PostsReachTheirClaimOnly) {
    Recorded r;
    const uint64_t c = r.table.Claim(3);
    r.table.Claim(4);
    ASSERT_EQ(r.table.Post(3, c, 0, 7, 8), TOutcome::Posted);
    ASSERT_EQ(r.tickets.size(), 1u);
    EXPECT_EQ(r.table.Count(), 1u);
    EXPECT_TRUE(r.table.Waiting(3, c, 0, 7, 8));
    EXPECT_TRUE(Same(r.table.TakePosted(r.tickets[0]), 3, c, 0, 7, 8));
    EXPECT_FALSE(r.table.TakePosted(r.tickets[0])) << "used once";
    EXPECT_FALSE(r.table.Waiting(3, c, 0, 7, 8));

    // Refused without announcing anything: a claim that is not the slot's, or nobody's.
    for (const auto& [slot, claim] : std::vector<std::pair<int, uint64_t>>{{3, c + 1}, {3, 0}, {5, c}, {-1, c}}) {
        EXPECT_EQ(r.table.Post(slot, claim, 0, 1, 1), TOutcome::ClaimGone) << slot << " " << claim;
    }
    EXPECT_EQ(r.tickets.size(), 1u);

    // Released while its message is on the way: the message finds nothing, and the slot's
    // next claim is not reached by anything made for the one before.
    ASSERT_EQ(r.table.Post(3, c, 0, 9, 0), TOutcome::Posted);
    ASSERT_EQ(r.table.Post(4, r.table.ClaimOf(4), 0, 10, 0), TOutcome::Posted);
    r.table.Release(3);
    EXPECT_EQ(r.table.Count(), 1u) << "the other slot's post stays";
    EXPECT_FALSE(r.table.TakePosted(r.tickets[1]));
    const uint64_t next = r.table.Claim(3);
    EXPECT_EQ(r.table.Post(3, c, 0, 11, 0), TOutcome::ClaimGone);
    EXPECT_TRUE(Same(r.table.TakePosted(r.tickets[2]), 4, r.table.ClaimOf(4), 0, 10, 0));

    // A message that cannot be posted leaves no entry behind.
    r.refuse = true;
    EXPECT_EQ(r.table.Post(3, next, 0, 12, 0), TOutcome::NotSent);
    EXPECT_EQ(r.table.Count(), 0u);
    r.refuse = false;
    ASSERT_EQ(r.table.Post(3, next, 0, 13, 0), TOutcome::Posted);
    r.table.DropPosted(3);
    EXPECT_FALSE(r.table.TakePosted(r.tickets.back()));
}

// Two claims of one window post alike (the same message, W and L): each asks only after
// its own. Asked window-wide, one component would take the other's post for its own and
// leave its own step unposted.
TEST(InetClaimTable, AWaitingPostIsItsClaimsOnly) {
    Recorded r;
    const uint64_t a = r.table.Claim(3);
    const uint64_t b = r.table.Claim(4);
    ASSERT_EQ(r.table.Post(3, a, 0, 7, 8), TOutcome::Posted);
    ASSERT_EQ(r.table.Post(3, a, 0x4321, 9, 1), TOutcome::Posted);
    struct Ask {
        int slot;
        uint64_t claim;
        UINT msg;
        WPARAM w;
        LPARAM l;
        bool waiting;
    };
    const Ask asks[] = {
        {3, a, 0, 7, 8, true},         // its own
        {4, b, 0, 7, 8, false},        // the other claim: alike, not its
        {3, a, 0, 7, 9, false},        // another L
        {3, a, 0, 6, 8, false},        // another W
        {3, a, 0x4321, 9, 1, true},    // a message the window handles itself
        {4, b, 0x4321, 9, 1, false},   // the same, asked by the other claim
        {3, a, 0, 9, 1, false},        // the slot's own id is not that message
        {3, a + 1, 0, 7, 8, false},    // a claim the slot does not hold
        {-1, a, 0, 7, 8, false},       // no slot
    };
    for (const Ask& q : asks)
        EXPECT_EQ(r.table.Waiting(q.slot, q.claim, q.msg, q.w, q.l), q.waiting)
            << q.slot << " " << q.claim << " " << q.msg << " " << q.w << " " << q.l;
    // The slot's next claim does not find what the one before posted.
    r.table.Release(3);
    const uint64_t next = r.table.Claim(3);
    EXPECT_FALSE(r.table.Waiting(3, next, 0, 7, 8));
    ASSERT_EQ(r.table.Post(4, b, 0, 7, 8), TOutcome::Posted);
    EXPECT_TRUE(r.table.Waiting(4, b, 0, 7, 8));
    EXPECT_FALSE(r.table.Waiting(3, next, 0, 7, 8));
}

// The socket library answers by task handle, for the claim held when it was asked.
TEST(InetClaimTable, RequestsAnswerToTheirClaim) {
    Recorded r;
    const uint64_t c = r.table.Claim(6);
    r.table.ExpectTask(0x51, 6);
    r.table.ExpectTask(0x52, 6);
    r.table.ExpectTask(0x53, 6);
    r.table.ExpectTask(0x54, 7);  // nobody holds slot 7: nothing to wait for
    r.table.ExpectTask(0, 6);     // no request
    EXPECT_EQ(r.table.Count(), 3u);
    EXPECT_TRUE(Same(r.table.TakeTask(0x51), 6, c, 0, 0, 0));
    EXPECT_FALSE(r.table.TakeTask(0x51));
    r.table.ForgetTask(0x52);  // cancelled
    EXPECT_FALSE(r.table.TakeTask(0x52));
    r.table.Release(6);
    r.table.Claim(6);
    EXPECT_FALSE(r.table.TakeTask(0x53)) << "asked under the claim before";
    EXPECT_FALSE(r.table.TakeTask(0x54));
    EXPECT_EQ(r.table.Count(), 0u);
}

// A move takes a component's waiting posts off in posting order, each with its slot's place,
// and ends its claims at once: a later post under them is refused. The new window's table
// posts them again under the claims in the same places.
TEST(InetClaimTable, AMoveTakesPostsAlongAndPostsThemAgain) {
    Recorded old;
    // The component claimed 5, then 1, then 9; slot 2 is another component's.
    const std::vector<int> order = {5, 1, 9};
    for (int s : order) old.table.Claim(s);
    const uint64_t others = old.table.Claim(2);
    const uint64_t c9 = old.table.ClaimOf(9);
    ASSERT_EQ(old.table.Post(9, c9, 0, 1, 10), TOutcome::Posted);
    ASSERT_EQ(old.table.Post(2, others, 0, 2, 20), TOutcome::Posted);
    ASSERT_EQ(old.table.Post(5, old.table.ClaimOf(5), 0, 3, 30), TOutcome::Posted);
    ASSERT_EQ(old.table.Post(9, c9, 0x4321, 4, 40), TOutcome::Posted);

    const std::vector<TInetClaimTable::TMovedPost> moved = old.table.TakeForMove(order);
    ASSERT_EQ(moved.size(), 3u);
    const std::vector<std::tuple<size_t, UINT, WPARAM, LPARAM>> expected = {
        {2, 0, 1, 10}, {0, 0, 3, 30}, {2, 0x4321, 4, 40}};
    for (size_t i = 0; i < moved.size(); ++i)
        EXPECT_EQ(std::make_tuple(moved[i].Place, moved[i].Msg, moved[i].W, moved[i].L), expected[i]) << i;
    for (int s : order) EXPECT_EQ(old.table.ClaimOf(s), 0u) << s;
    EXPECT_EQ(old.table.Post(9, c9, 0, 5, 0), TOutcome::ClaimGone) << "accepted now, it would be lost";
    EXPECT_EQ(old.table.Count(), 1u) << "the other component's post stays";
    EXPECT_FALSE(old.table.TakePosted(old.tickets[0]));
    EXPECT_TRUE(old.table.TakePosted(old.tickets[1]));

    // On the new thread the component holds other slots.
    Recorded fresh;
    const std::vector<int> there = {3, 4, 6};
    for (int s : there) fresh.table.Claim(s);
    EXPECT_EQ(fresh.table.PostMoved(moved, there), 3u);
    ASSERT_EQ(fresh.tickets.size(), 3u);
    EXPECT_TRUE(Same(fresh.table.TakePosted(fresh.tickets[0]), 6, fresh.table.ClaimOf(6), 0, 1, 10));
    EXPECT_TRUE(Same(fresh.table.TakePosted(fresh.tickets[1]), 3, fresh.table.ClaimOf(3), 0, 3, 30));
    EXPECT_TRUE(Same(fresh.table.TakePosted(fresh.tickets[2]), 6, fresh.table.ClaimOf(6), 0x4321, 4, 40));
    // A place the component no longer has, or a slot nobody holds, takes nothing.
    Recorded smaller;
    smaller.table.Claim(0);
    EXPECT_EQ(smaller.table.PostMoved(moved, {0, 8}), 1u);
    EXPECT_EQ(smaller.table.Count(), 1u);
}

// Another thread posts while the owner ends the claim. Its announcement is held until the
// owner has ended it (or a while has passed): a post is either complete before the claim
// ends, and then released with it or taken along, or refused; never left behind for a claim
// that is over, nor accepted and lost by a move.
TEST(InetClaimTable, AnotherThreadPostsWhileTheClaimEnds) {
    enum class End { Release, Move };
    for (End end : {End::Release, End::Move}) {
        SCOPED_TRACE(end == End::Release ? "release" : "move");
        std::promise<void> inSend, ended;
        std::shared_future<void> endedFuture = ended.get_future().share();
        bool hold = true;
        std::vector<UINT_PTR> tickets;
        TInetClaimTable table([&](UINT_PTR t) {
            tickets.push_back(t);
            if (std::exchange(hold, false)) {
                inSend.set_value();
                endedFuture.wait_for(std::chrono::milliseconds(300));
            }
            return true;
        });
        const uint64_t c = table.Claim(8);
        TOutcome outcome = TOutcome::NotSent;
        std::thread poster([&] { outcome = table.Post(8, c, 0, 77, 0); });
        inSend.get_future().wait();
        std::vector<TInetClaimTable::TMovedPost> moved;
        if (end == End::Release)
            table.Release(8);
        else
            moved = table.TakeForMove({8});
        ended.set_value();
        poster.join();
        ASSERT_EQ(outcome, TOutcome::Posted);
        EXPECT_EQ(table.Count(), 0u);
        ASSERT_EQ(tickets.size(), 1u);
        EXPECT_FALSE(table.TakePosted(tickets[0]));
        if (end == End::Move) {
            ASSERT_EQ(moved.size(), 1u) << "accepted, so taken along";
            EXPECT_EQ(moved[0].W, 77u);
        }
    }
}

}  // namespace
