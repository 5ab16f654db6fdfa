/*
 * Replaces every global operator new and delete with versions built on malloc, posix_memalign and
 * free, all allocating through one Allocate helper. A FailingAllocations object sets three
 * thread-local counters and arms them. On that thread each allocation first uses up one of the
 * allowed successes; after that it is refused and counted, until the destructor disarms. The
 * throwing forms turn a refusal into std::bad_alloc and the nothrow forms return null. The delete
 * forms keep no state, because free releases blocks from either allocator.
 */
#include "failing_allocations.h"

#include <cstdlib>
#include <new>

namespace {

// Per thread, and trivial, so that reaching them allocates nothing.
thread_local bool tArmed = false;
thread_local std::size_t tAllowed = 0;
thread_local std::size_t tRefused = 0;

// Spends the allowance before refusing: with allowed 2, the first two calls drop tAllowed to 1 and
// then 0 and succeed, and the third returns true with tRefused at 1.
bool Refuse() {
    if (!tArmed) return false;
    if (tAllowed > 0) {
        --tAllowed;
        return false;
    }
    ++tRefused;
    return true;
}

// Memory from malloc, freed with free: the allocator a sanitizer watches
// sees matching calls.
void *Allocate(std::size_t size, std::size_t alignment = 0) {
    if (Refuse()) return nullptr;
    // malloc(0) may return null, which AllocateOrThrow would take for a refusal and throw on, so a
    // zero-byte request asks for one byte.
    if (size == 0) size = 1;
    // malloc already meets any alignment up to max_align_t (alignment 0 included), so only larger
    // ones need posix_memalign.
    if (alignment <= alignof(std::max_align_t)) return std::malloc(size);
    void *p = nullptr;
    return posix_memalign(&p, alignment, size) == 0 ? p : nullptr;
}

void *AllocateOrThrow(std::size_t size, std::size_t alignment = 0) {
    if (void *p = Allocate(size, alignment)) return p;
    throw std::bad_alloc();
}

} // namespace

namespace common::testing {

FailingAllocations::FailingAllocations(std::size_t allowed) {
    tAllowed = allowed;
    // Cleared on each arming, so refused() counts only what this object refused.
    tRefused = 0;
    tArmed = true;
}

FailingAllocations::~FailingAllocations() { tArmed = false; }

std::size_t FailingAllocations::refused() const { return tRefused; }

} // namespace common::testing

void *operator new(std::size_t size) { return AllocateOrThrow(size); }
void *operator new[](std::size_t size) { return AllocateOrThrow(size); }
void *operator new(std::size_t size, std::align_val_t a) { return AllocateOrThrow(size, static_cast<std::size_t>(a)); }
void *operator new[](std::size_t size, std::align_val_t a) { return AllocateOrThrow(size, static_cast<std::size_t>(a)); }
// These call Allocate directly rather than AllocateOrThrow, so a refusal comes back as null.
void *operator new(std::size_t size, const std::nothrow_t &) noexcept { return Allocate(size); }
void *operator new[](std::size_t size, const std::nothrow_t &) noexcept { return Allocate(size); }
void *operator new(std::size_t size, std::align_val_t a, const std::nothrow_t &) noexcept {
    return Allocate(size, static_cast<std::size_t>(a));
}
void *operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t &) noexcept {
    return Allocate(size, static_cast<std::size_t>(a));
}

// Size and alignment are ignored because free needs neither.
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t) noexcept { std::free(p); }
void operator delete(void *p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void *p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void *p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { std::free(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { std::free(p); }
void operator delete(void *p, std::align_val_t, const std::nothrow_t &) noexcept { std::free(p); }
void operator delete[](void *p, std::align_val_t, const std::nothrow_t &) noexcept { std::free(p); }
