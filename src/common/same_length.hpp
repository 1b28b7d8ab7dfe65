// The first check of every estimator of two or more samples, info's and stats' alike,
// with its message.
//
//     def check_same_length(nx, ny) -> ok | EstimationError("x and y must have same length")
#pragma once

#include <cstddef>

#include "common/result.hpp"

namespace velmarquist {

inline constexpr const char* kPairLengthMessage = "x and y must have same length";

inline Check check_same_length(std::size_t nx, std::size_t ny) {
    if (nx == ny) return ok();
    return estimation_error(kPairLengthMessage);
}

}  // namespace velmarquist
