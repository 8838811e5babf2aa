// Who holds each message id of a hidden window now, and the results waiting for a holder.
//
// Each claim of an id (a slot of the window) gets a serial that is never reused, so a claim
// names one owner's hold of the id. A result waits in the table under the claim it is for:
// a post (a component's own, or a worker thread's; its message carries only a ticket) or a
// request of the socket library (found by its task handle). When the claim ends, whatever
// waited for it goes: a message that still comes finds nothing. A thread move takes a
// component's waiting posts off the table in the same step that ends its claims, so that a
// post is either taken along or refused, never accepted and then lost; on the new thread they
// are posted again under the claims that took their places.
//
// The table has its own lock: other threads post while the owning thread claims, releases
// and moves. The message that announces a post is put on its way under that lock, so a claim
// never ends between the check of a post and its entry.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "net/InetUtils.h"

constexpr int MessageIdsPerHandler = 100;

class TInetClaimTable {
public:
    // Puts the message that announces the post Ticket on its way; false when it could not.
    using TSendTicket = std::function<bool(UINT_PTR Ticket)>;

    // A result that waits for Slot's claim Claim. Msg is what it arrives as: 0 for the
    // slot's own id, else a message the window handles itself (a thread timer's tick).
    struct TEntry {
        int Slot = 0;
        uint64_t Claim = 0;
        UINT Msg = 0;
        WPARAM W = 0;
        LPARAM L = 0;
    };
    // A post taken along by a thread move: Place is its slot's place in the slots given.
    struct TMovedPost {
        size_t Place = 0;
        UINT Msg = 0;
        WPARAM W = 0;
        LPARAM L = 0;
    };
    enum class TPostOutcome { Posted, ClaimGone, NotSent };

    explicit TInetClaimTable(TSendTicket Send) : send_(std::move(Send)) {}
    TInetClaimTable(const TInetClaimTable&) = delete;
    TInetClaimTable& operator=(const TInetClaimTable&) = delete;

    // A new claim of Slot; its serial.
    uint64_t Claim(int Slot);
    // Slot's claim ends: what waited for it goes.
    void Release(int Slot);
    // The serial of Slot's claim, 0 when nobody holds it.
    uint64_t ClaimOf(int Slot) const;
    // Every claim ends and every entry goes (the window goes).
    void Clear();

    // The socket library's request Task answers for the claim of Slot held now.
    void ExpectTask(UINT_PTR Task, int Slot);
    void ForgetTask(UINT_PTR Task);
    // The entry of Task (used once), nothing when it was forgotten or its claim ended.
    std::optional<TEntry> TakeTask(UINT_PTR Task);

    // A post for Slot's claim Claim while that claim holds.
    TPostOutcome Post(int Slot, uint64_t Claim, UINT Msg, WPARAM W, LPARAM L);
    // The entry of the post Ticket announced (used once), nothing when its claim ended.
    std::optional<TEntry> TakePosted(UINT_PTR Ticket);
    // The posts waiting for Slot go.
    void DropPosted(int Slot);
    // Whether a post of Msg with W and L for Slot's claim Claim still waits for its message
    // (what other claims of the window posted, alike or not, is theirs).
    bool Waiting(int Slot, uint64_t Claim, UINT Msg, WPARAM W, LPARAM L) const;
    // Entries (requests and posts) waiting now.
    size_t Count() const;

    // The claims of Slots end, and the posts that waited for them are handed back in the
    // order they were posted.
    std::vector<TMovedPost> TakeForMove(const std::vector<int>& Slots);
    // Posts Moved again, each for the claim held now in its place of Slots; how many went.
    size_t PostMoved(const std::vector<TMovedPost>& Moved, const std::vector<int>& Slots);

private:
    bool Holds(int Slot, uint64_t Claim) const;
    void DropOf(int Slot);
    // The entry of Key, taken off Entries (each is used once).
    std::optional<TEntry> TakeFrom(std::map<UINT_PTR, TEntry>& Entries, UINT_PTR Key);

    mutable TInetCriticalSection cs_;
    TSendTicket send_;
    uint64_t claims_[MessageIdsPerHandler] = {};
    std::map<UINT_PTR, TEntry> tasks_;
    // Tickets grow with every post: the map's order is the order of posting.
    std::map<UINT_PTR, TEntry> posted_;
    UINT_PTR nextTicket_ = 0;
};
