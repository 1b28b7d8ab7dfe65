// Kozachenko-Leonenko entropy of a one-dimensional sample, in nats.
//
//     def kl_h(x, k) -> float:
//         validate_sample(x, k)              # ValueError: "arrays must be non-empty", k range
//         index = SortedIndex(x)             # InternalError: "x contains NaN" (the sort's)
//         return entropy_estimate_1d(index, k)
//
//     def entropy_estimate_1d(index, k) -> float:   # consumes the index
//         S = -0.0
//         for i in range(n):                 # index order
//             S = S + log(max(d_i, 1e-7))    # d_i: k-th neighbour distance of x[i]
//         return (S / n) + ((digamma(n) - digamma(k)) + LN2)
//
//     def kl_s(x, k) -> array of n floats:
//         validate_sample(x, k, singular)    # ValueError: "array must be non-empty", k range
//         index = SortedIndex(x)             # as kl_h
//         w = (digamma(n) - digamma(k)) + LN2
//         return [log(max(d_i, 1e-7)) + w for i in range(n)]   # element i belongs to x[i]
//
// d_i is the exact distance from x[i] to its k-th nearest other value (sorted_index.hpp);
// equal values are at distance 0 and are never refused. LN2 and the floor 1e-7 are
// kLn2 and kDistanceFloor of neighbour_distances.hpp. From 2^15 values the sort's passes are tasks
// of the worker pool (sort_by_value.hpp), the rest runs on the calling thread; results
// are the same bits on any number of threads.
//
// Memory, for n values with 32-bit items: the sort fills the index's own arrays (12
// bytes a value) and needs only a scratch of one bucket (a few KiB) besides. The
// estimate then works in those arrays (and a scratch of k + at most n / 32 values), so
// the peak is 12 bytes a value; kl_s sorts into its result's array, which ends up
// holding the terms.
#pragma once

#include <cstdint>

#include "common/double_buffer.hpp"
#include "common/result.hpp"
#include "common/sample_view.hpp"
#include "neighbours/sorted_index.hpp"

namespace velmarquist::info {

Result<double> kl_h(SampleView x, std::uint64_t k);
Result<DoubleBuffer> kl_s(SampleView x, std::uint64_t k);

// The estimate kl_h returns, over the sorted index of a sample that has passed
// validation (1 <= k < n), whose arrays it overwrites: kl_h's own, and the
// normalisations' of the KSG estimators, which hand over each sorted marginal once its
// windows are counted.
template <class Item>
double entropy_estimate_1d(neighbours::SortedIndex<Item>&& index, std::uint64_t k);

extern template double entropy_estimate_1d(neighbours::SortedIndex<std::uint32_t>&&, std::uint64_t);
extern template double entropy_estimate_1d(neighbours::SortedIndex<std::uint64_t>&&, std::uint64_t);

}  // namespace velmarquist::info
