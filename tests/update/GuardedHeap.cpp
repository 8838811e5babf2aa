#include "GuardedHeap.h"

#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Further than any length word of a version resource can send a write: twice 0xFFFF past
// the block's start, and a little more.
constexpr std::size_t kGuardBytes = 0x20100;
constexpr unsigned char kGuardFill = 0xA5;
constexpr int kMaxGuarded = 1 << 15;

struct TGuarded {
    unsigned char* Block;
    std::size_t Size;
};

SRWLOCK guardLock = SRWLOCK_INIT;
TGuarded guarded[kMaxGuarded];
int guardedCount = 0;
std::atomic<int> scopes{0};
std::atomic<int> liveGuarded{0};
std::atomic<int> damaged{0};
std::atomic<int> madeInScope{0};

bool GuardIntact(const TGuarded& G) {
    const unsigned char* guard = G.Block + G.Size;
    for (std::size_t i = 0; i < kGuardBytes; ++i)
        if (guard[i] != kGuardFill) return false;
    return true;
}

void* PlainAllocate(std::size_t Size) {
    void* p = std::malloc(Size ? Size : 1);
    if (!p) throw std::bad_alloc();
    return p;
}

void* GuardedAllocate(std::size_t Size) {
    auto* p = static_cast<unsigned char*>(std::malloc(Size + kGuardBytes));
    if (!p) throw std::bad_alloc();
    std::memset(p + Size, kGuardFill, kGuardBytes);
    AcquireSRWLockExclusive(&guardLock);
    const bool kept = guardedCount < kMaxGuarded;
    if (kept) guarded[guardedCount++] = {p, Size};
    ReleaseSRWLockExclusive(&guardLock);
    if (kept) {
        ++liveGuarded;
        ++madeInScope;
    }
    return p;
}

// True when P was a guarded block (checked and freed here).
bool ReleaseGuarded(void* P) {
    bool found = false;
    AcquireSRWLockExclusive(&guardLock);
    for (int i = guardedCount - 1; i >= 0; --i) {
        if (guarded[i].Block != P) continue;
        if (!GuardIntact(guarded[i])) ++damaged;
        guarded[i] = guarded[--guardedCount];
        found = true;
        break;
    }
    ReleaseSRWLockExclusive(&guardLock);
    if (found) {
        --liveGuarded;
        std::free(P);
    }
    return found;
}

// Paged blocks: one reserved region, handed out from its start and never reused. Each block
// takes a committed page holding its page count, its own committed pages, and behind them a
// gap of pages never committed, as far as a length word can send a read.
constexpr std::size_t kPage = 4096;
constexpr std::size_t kGapPages = (2 * 0xFFFF + 2 * kPage) / kPage;
constexpr std::size_t kRegionPages = std::size_t{1} << 24;  // 64 GiB of address space
unsigned char* region = nullptr;
std::atomic<std::size_t> regionNext{0};
std::atomic<int> pagedScopes{0};
std::atomic<int> pagedInScope{0};

void* PagedAllocate(std::size_t Size) {
    const std::size_t pages = (Size ? Size + kPage - 1 : kPage) / kPage;
    const std::size_t first = regionNext.fetch_add(1 + pages + kGapPages);
    if (first + 1 + pages + kGapPages > kRegionPages) return GuardedAllocate(Size);
    unsigned char* span = region + first * kPage;
    if (!VirtualAlloc(span, (1 + pages) * kPage, MEM_COMMIT, PAGE_READWRITE)) throw std::bad_alloc();
    *reinterpret_cast<std::size_t*>(span) = pages;
    ++pagedInScope;
    // The block's end is the gap's start; its start is as aligned as its size requires.
    return span + (1 + pages) * kPage - (Size ? Size : 1);
}

bool ReleasePaged(void* P) {
    auto* p = static_cast<unsigned char*>(P);
    if (!region || p < region || p >= region + kRegionPages * kPage) return false;
    unsigned char* span = region + (static_cast<std::size_t>(p - region) / kPage - 1) * kPage;
    const std::size_t pages = *reinterpret_cast<std::size_t*>(span);
    VirtualFree(span, (1 + pages) * kPage, MEM_DECOMMIT);
    return true;
}

}  // namespace

void* operator new(std::size_t Size) {
    if (pagedScopes.load() > 0) return PagedAllocate(Size);
    return scopes.load() > 0 ? GuardedAllocate(Size) : PlainAllocate(Size);
}

void operator delete(void* P) noexcept {
    if (!P) return;
    if (ReleasePaged(P)) return;
    if (liveGuarded.load() > 0 && ReleaseGuarded(P)) return;
    std::free(P);
}

namespace identtest {

TGuardedHeap::TGuardedHeap() {
    damaged = 0;
    madeInScope = 0;
    ++scopes;
}

TGuardedHeap::~TGuardedHeap() { --scopes; }

int TGuardedHeap::Damaged() const {
    int live = 0;
    AcquireSRWLockShared(&guardLock);
    for (int i = 0; i < guardedCount; ++i)
        if (!GuardIntact(guarded[i])) ++live;
    ReleaseSRWLockShared(&guardLock);
    return damaged.load() + live;
}

int TGuardedHeap::Guarded() const { return madeInScope.load(); }

TPagedHeap::TPagedHeap() {
    if (!region)
        region = static_cast<unsigned char*>(VirtualAlloc(nullptr, kRegionPages * kPage, MEM_RESERVE, PAGE_NOACCESS));
    if (!region) throw std::bad_alloc();
    pagedInScope = 0;
    ++pagedScopes;
}

TPagedHeap::~TPagedHeap() { --pagedScopes; }

int TPagedHeap::Paged() const { return pagedInScope.load(); }

}  // namespace identtest
