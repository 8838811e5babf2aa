// Guard bytes, or guard pages, behind the blocks a test's code allocates: while a TGuardedHeap lives, every
// operator new (the test program's own and every library's, all linked statically into it)
// gets a long run of known bytes behind the block. A write past the block changes them; the
// blocks are checked when they are freed and when the scope ends.
#pragma once

#include <cstddef>

namespace identtest {

class TGuardedHeap {
public:
    TGuardedHeap();
    ~TGuardedHeap();
    TGuardedHeap(const TGuardedHeap&) = delete;
    TGuardedHeap& operator=(const TGuardedHeap&) = delete;

    // Guarded blocks whose guard bytes changed, those freed so far and those still live.
    int Damaged() const;
    // Blocks that got guard bytes in this scope (none means the test guarded nothing).
    int Guarded() const;
};

// Blocks that end where an inaccessible page begins: while a TPagedHeap lives, every
// operator new takes committed pages of its own and places the block at their very end,
// before pages never committed that reach as far as a length word can send a read: a read
// past the block faults at once. A freed block's pages are decommitted (a use after
// the free faults too) and never given out again.
class TPagedHeap {
public:
    TPagedHeap();
    ~TPagedHeap();
    TPagedHeap(const TPagedHeap&) = delete;
    TPagedHeap& operator=(const TPagedHeap&) = delete;

    // Blocks placed before an inaccessible page in this scope.
    int Paged() const;
};

}  // namespace identtest
