// Allocation failures on demand, for tests of what a call does when memory
// runs out. The test executable that links this replaces the global
// operator new and delete (every form), so the shared libraries it loads
// allocate through them too.
#pragma once

#include <cstddef>

namespace common::testing {

// While an object lives, allocations through operator new on the thread
// that made it fail once `allowed` of them have succeeded: the throwing
// forms throw std::bad_alloc, the nothrow forms return null. Other threads
// allocate as usual. Nothing that allocates (a test assertion, say) may
// run on the thread meanwhile.
class FailingAllocations {
public:
    explicit FailingAllocations(std::size_t allowed = 0);
    ~FailingAllocations();
    FailingAllocations(const FailingAllocations &) = delete;
    FailingAllocations &operator=(const FailingAllocations &) = delete;

    // How many allocations were refused so far.
    std::size_t refused() const;
};

} // namespace common::testing
