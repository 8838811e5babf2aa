// The process's committed private memory, region by region: what its heaps have taken from
// the system. Read this way because the memory counters of some systems (Wine's among them)
// leave it out.
#pragma once

#include <windows.h>

#include <cstdint>

namespace testsupport {

inline int64_t CommittedBytes() {
    int64_t total = 0;
    MEMORY_BASIC_INFORMATION m{};
    const char* p = nullptr;
    while (VirtualQuery(p, &m, sizeof m) == sizeof m && m.RegionSize != 0) {
        if (m.State == MEM_COMMIT && m.Type == MEM_PRIVATE) total += int64_t(m.RegionSize);
        p = static_cast<const char*>(m.BaseAddress) + m.RegionSize;
    }
    return total;
}

}  // namespace testsupport
