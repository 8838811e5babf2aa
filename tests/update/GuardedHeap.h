// Guard bytes behind the blocks a test's code allocates: while a TGuardedHeap lives, every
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

}  // namespace identtest
