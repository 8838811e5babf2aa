/*
 * Records which claim serial holds each slot of one window, plus the results waiting for a claim:
 * socket-library tasks by task handle and posts by ticket. Ending a claim, through Release or
 * TakeForMove, drops that slot's entries. Post and ExpectTask record an entry only for a claim
 * held at that moment, and each entry can be taken once. The public calls take cs_ before they
 * touch claims_ or either map.
 */
#include "net/InetClaimTable.h"

#include <algorithm>
#include <atomic>
#include <iterator>

namespace {
// Never reused, across all windows: a claim names one owner's hold of one id.
std::atomic<uint64_t> gNextClaim{0};

bool ValidSlot(int Slot) { return Slot >= 0 && Slot < MessageIdsPerHandler; }
}  // namespace

uint64_t TInetClaimTable::Claim(int Slot) {
    if (!ValidSlot(Slot)) return 0;
    TInetLock lock(cs_);
    // Serials start at 1, so 0 keeps meaning no holder. Claiming a held slot replaces its serial,
    // and after that the earlier holder's posts fail Holds.
    return claims_[Slot] = ++gNextClaim;
}

void TInetClaimTable::Release(int Slot) {
    if (!ValidSlot(Slot)) return;
    TInetLock lock(cs_);
    claims_[Slot] = 0;
    // Drops the slot's tasks and posts too, so a message that still arrives for them finds no
    // entry.
    DropOf(Slot);
}

uint64_t TInetClaimTable::ClaimOf(int Slot) const {
    if (!ValidSlot(Slot)) return 0;
    TInetLock lock(cs_);
    return claims_[Slot];
}

void TInetClaimTable::Clear() {
    TInetLock lock(cs_);
    std::fill(std::begin(claims_), std::end(claims_), 0);
    tasks_.clear();
    posted_.clear();
}

bool TInetClaimTable::Holds(int Slot, uint64_t Claim) const {
    // Callers already hold cs_. A Claim of 0 never matches, so an unheld slot, whose serial is 0,
    // accepts nothing.
    return ValidSlot(Slot) && Claim != 0 && claims_[Slot] == Claim;
}

void TInetClaimTable::DropOf(int Slot) {
    for (auto it = tasks_.begin(); it != tasks_.end();) it = it->second.Slot == Slot ? tasks_.erase(it) : std::next(it);
    DropPosted(Slot);
}

void TInetClaimTable::ExpectTask(UINT_PTR Task, int Slot) {
    if (!Task || !ValidSlot(Slot)) return;
    TInetLock lock(cs_);
    // Records the serial held now; for an unclaimed slot no entry is made, and TakeTask later
    // returns nothing.
    if (claims_[Slot] != 0) tasks_[Task] = TEntry{Slot, claims_[Slot]};
}

void TInetClaimTable::ForgetTask(UINT_PTR Task) {
    TInetLock lock(cs_);
    tasks_.erase(Task);
}

std::optional<TInetClaimTable::TEntry> TInetClaimTable::TakeTask(UINT_PTR Task) { return TakeFrom(tasks_, Task); }

TInetClaimTable::TPostOutcome TInetClaimTable::Post(int Slot, uint64_t Claim, UINT Msg, WPARAM W, LPARAM L) {
    TInetLock lock(cs_);
    if (!Holds(Slot, Claim)) return TPostOutcome::ClaimGone;
    // The ticket is spent even when sending fails, so tickets only grow and posted_'s order stays
    // the order of posting.
    const UINT_PTR ticket = ++nextTicket_;
    // Its message cannot be taken before the entry is in: taking needs the lock too.
    if (!send_ || !send_(ticket)) return TPostOutcome::NotSent;
    posted_[ticket] = TEntry{Slot, Claim, Msg, W, L};
    return TPostOutcome::Posted;
}

std::optional<TInetClaimTable::TEntry> TInetClaimTable::TakePosted(UINT_PTR Ticket) { return TakeFrom(posted_, Ticket); }

// Copies the entry out and erases it, so a second take of the same key returns nothing.
std::optional<TInetClaimTable::TEntry> TInetClaimTable::TakeFrom(std::map<UINT_PTR, TEntry>& Entries, UINT_PTR Key) {
    TInetLock lock(cs_);
    const auto it = Entries.find(Key);
    if (it == Entries.end()) return std::nullopt;
    const TEntry e = it->second;
    Entries.erase(it);
    return e;
}

void TInetClaimTable::DropPosted(int Slot) {
    TInetLock lock(cs_);
    for (auto it = posted_.begin(); it != posted_.end();) it = it->second.Slot == Slot ? posted_.erase(it) : std::next(it);
}

bool TInetClaimTable::Waiting(int Slot, uint64_t Claim, UINT Msg, WPARAM W, LPARAM L) const {
    TInetLock lock(cs_);
    if (!Holds(Slot, Claim)) return false;
    for (const auto& [ticket, e] : posted_)
        if (e.Slot == Slot && e.Claim == Claim && e.Msg == Msg && e.W == W && e.L == L) return true;
    return false;
}

size_t TInetClaimTable::Count() const {
    TInetLock lock(cs_);
    return tasks_.size() + posted_.size();
}

std::vector<TInetClaimTable::TMovedPost> TInetClaimTable::TakeForMove(const std::vector<int>& Slots) {
    std::vector<TMovedPost> out;
    TInetLock lock(cs_);
    for (auto it = posted_.begin(); it != posted_.end();) {
        // A post's Place is the first index of its slot in Slots: for Slots {7, 3}, a post for
        // slot 3 gets Place 1.
        const auto at = std::find(Slots.begin(), Slots.end(), it->second.Slot);
        if (at == Slots.end()) {
            ++it;
            continue;
        }
        out.push_back(TMovedPost{size_t(at - Slots.begin()), it->second.Msg, it->second.W, it->second.L});
        it = posted_.erase(it);
    }
    // In the same step: a post that comes later is refused rather than left to die with the
    // claim.
    for (int slot : Slots) {
        if (!ValidSlot(slot)) continue;
        claims_[slot] = 0;
        DropOf(slot);
    }
    return out;
}

size_t TInetClaimTable::PostMoved(const std::vector<TMovedPost>& Moved, const std::vector<int>& Slots) {
    size_t sent = 0;
    TInetLock lock(cs_);
    for (const TMovedPost& p : Moved) {
        if (p.Place >= Slots.size()) continue;
        const int slot = Slots[p.Place];
        // Posts under the serial held now: Place 1 with Slots {7, 3} goes to slot 3's current
        // claim. An unclaimed slot has serial 0, so Holds fails and the post is not counted.
        if (ValidSlot(slot) && Post(slot, claims_[slot], p.Msg, p.W, p.L) == TPostOutcome::Posted) ++sent;
    }
    return sent;
}
