// The 2x2 table of two boolean samples of equal length.
//
//     count_bool_pairs(x, y) -> PairTable
//         n11, n10, n01, n00 = how many i have (x[i], y[i]) == (T,T), (T,F), (F,T), (F,F)
//
// A byte counts as true when it is nonzero. Contiguous samples are read once,
// sixteen or thirty-two bytes of each at a time, with no branch per element; other strides take
// a simple element loop. The counts are exact, so both paths give the same table.
#pragma once

#include <cstdint>

#include "common/sample_view.hpp"

namespace velmarquist::stats {

struct PairTable {
    std::uint64_t n11 = 0;
    std::uint64_t n10 = 0;
    std::uint64_t n01 = 0;
    std::uint64_t n00 = 0;
};

// x and y must have the same size.
PairTable count_bool_pairs(BoolView x, BoolView y) noexcept;

}  // namespace velmarquist::stats
