// The argument checks that the three statistics share, in their order (the
// estimators' own are in info/validation.hpp).
//
//     def validate_pair(nx, ny) -> ok | EstimationError
//         "x and y must have same length" when nx != ny (even when both are also
//         shorter than 3), then "array must contain >= 3 elements" when n < 3.
#pragma once

#include <cstddef>

#include "common/result.hpp"
#include "common/same_length.hpp"

namespace velmarquist::stats {

inline constexpr const char* kTooFewElements = "array must contain >= 3 elements";

inline Check validate_pair(std::size_t nx, std::size_t ny) {
    if (Check c = check_same_length(nx, ny); !c) return c;
    if (nx < 3) return estimation_error(kTooFewElements);
    return ok();
}

}  // namespace velmarquist::stats
