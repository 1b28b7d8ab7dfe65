// Kozachenko-Leonenko entropy of a one-dimensional sample, in nats.
//
//     def kl_h(x, k) -> float:
//         validate_sample(x, k)              # ValueError: "arrays must be non-empty", k range
//         refuse NaN                         # InternalError: "x contains NaN" (the sort's)
//         S = -0.0
//         for i in range(n):                 # index order
//             S = S + log(max(d_i, 1e-7))    # d_i: k-th neighbour distance of x[i]
//         return (S / n) + ((digamma(n) - digamma(k)) + LN2)
//
//     def kl_s(x, k) -> array of n floats:
//         validate_sample(x, k, singular)    # ValueError: "array must be non-empty", k range
//         refuse NaN                         # as kl_h
//         w = (digamma(n) - digamma(k)) + LN2
//         return [log(max(d_i, 1e-7)) + w for i in range(n)]   # element i belongs to x[i]
//
// d_i is the exact distance from x[i] to its k-th nearest other value (sorted_index.hpp);
// equal values are at distance 0 and are never refused. LN2 = 0.6931471805599453.
// Both run on the calling thread and are deterministic bit for bit.
#pragma once

#include <cstdint>

#include "common/double_buffer.hpp"
#include "common/result.hpp"
#include "common/sample_view.hpp"
#include "neighbours/sorted_index.hpp"

namespace velmarquist::info {

Result<double> kl_h(SampleView x, std::uint64_t k);
Result<DoubleBuffer> kl_s(SampleView x, std::uint64_t k);

// The estimate kl_h returns, bit for bit, for a sample that has passed validation
// and the NaN refusal (1 <= k < n). For the normalisations of the KSG estimators.
// Memory: 24 bytes a value while the sort runs (values, items and its scratch),
// then the index (12 bytes a value) and 8 bytes a value of terms.
double entropy_estimate_1d(SampleView values, std::uint64_t k);

// The same over an index already built (one holding a sorted marginal, say).
template <class Item>
double entropy_estimate_1d(const neighbours::SortedIndex<Item>& index, std::uint64_t k);

extern template double entropy_estimate_1d(const neighbours::SortedIndex<std::uint32_t>&, std::uint64_t);
extern template double entropy_estimate_1d(const neighbours::SortedIndex<std::uint64_t>&, std::uint64_t);

}  // namespace velmarquist::info
