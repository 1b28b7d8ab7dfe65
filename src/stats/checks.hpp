// The length checks that the three statistics share, in their order.
//
//     check_pair(nx, ny) -> Ok
//         raises (returns) "x and y must have same length" when nx != ny,
//         then "array must contain >= 3 elements" when n < 3.
#pragma once

#include <cstddef>

#include "common/result.hpp"

namespace velmarquist::stats {

inline constexpr const char* kLengthMismatch = "x and y must have same length";
inline constexpr const char* kTooFewElements = "array must contain >= 3 elements";

// Unequal lengths are reported even when both are also shorter than 3.
inline Check check_pair(std::size_t nx, std::size_t ny) {
    if (nx != ny) return estimation_error(kLengthMismatch);
    if (nx < 3) return estimation_error(kTooFewElements);
    return ok();
}

}  // namespace velmarquist::stats
