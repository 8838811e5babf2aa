// Carried by a handler under test (captured by value): every copy that goes away is noted, so a
// handler that clears or frees the event it runs from can tell whether the very copy it runs in
// went with it. The component must run a copy of its handler; calling the stored one directly
// would free the code and captures still running.
#pragma once

#include <algorithm>
#include <vector>

namespace testsupport {

class HandlerLife {
public:
    HandlerLife() = default;
    HandlerLife(const HandlerLife&) {}
    HandlerLife& operator=(const HandlerLife&) { return *this; }
    ~HandlerLife() { Gone().push_back(this); }

    // Runs Step (inside the handler that carries Running); true when Running went away in it.
    // Only the address is compared: the copy may be gone by then.
    template <class Step>
    static bool GoesIn(const HandlerLife* Running, Step&& S) {
        const size_t before = Gone().size();
        S();
        const auto& gone = Gone();
        return std::find(gone.begin() + std::ptrdiff_t(before), gone.end(), Running) != gone.end();
    }

private:
    static std::vector<const void*>& Gone() {
        static std::vector<const void*> gone;
        return gone;
    }
};

}  // namespace testsupport
