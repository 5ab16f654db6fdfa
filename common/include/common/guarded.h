// The C boundary of the shared libraries: no exception may leave an export
// (a C host cannot catch it, and unwinding through its frames is undefined).
// Every export runs its body through Guarded, which turns anything thrown
// inside, std::bad_alloc included, into the export's failure value.
#pragma once

#include <type_traits>
#include <utility>

namespace common {

// Runs `body` and returns its result, or `failure` when it throws. The
// result type is the body's, so a lambda names it once:
//   return common::Guarded(0, [&]() -> TBool { ... });
template <typename Body>
std::invoke_result_t<Body &> Guarded(std::type_identity_t<std::invoke_result_t<Body &>> failure,
                                     Body &&body) noexcept {
    try {
        return body();
    } catch (...) {
        return failure;
    }
}

// The same for a call that returns nothing: a failure just returns.
template <typename Body>
    requires std::is_void_v<std::invoke_result_t<Body &>>
void Guarded(Body &&body) noexcept {
    try {
        body();
    } catch (...) {
    }
}

} // namespace common
