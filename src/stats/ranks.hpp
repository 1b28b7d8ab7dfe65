// Average ranks of a sample.
//
//     average_ranks(v: Sample, nan_message: str) -> list[float]   (length n)
//         rank[i] is the 1-based rank of v[i]; each group of values that
//         compare equal (==) gets the mean of the sorted positions it spans,
//         so 10, 20, 20, 30 -> 1, 2.5, 2.5, 4; -0.0 and +0.0 share a rank;
//         -inf and +inf rank first and last.
//         Raises InternalError(nan_message) when v holds NaN.
//         The vector is a LargeArray: its scattered writes then land in huge pages,
//         and a mapping kept from an earlier call spares the page faults.
//
//     doubled_ranks[Rank](v: Sample, nan_message: str) -> list[Rank]   (length n)
//         2 * rank[i], an integer (the average rank of a group is a half-integer):
//         the same ranks in half the memory with 32-bit Rank, which halves the
//         scattered writes' footprint and what corr_t_test_of_doubled reads.
//         Rank is std::uint32_t when 2n fits it, else std::uint64_t
//         (with_index_type(2 * n)).
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/large_array.hpp"
#include "common/sample_view.hpp"

namespace velmarquist::stats {

LargeArray<double> average_ranks(SampleView v, const char* nan_message);

template <class Rank>
LargeArray<Rank> doubled_ranks(SampleView v, const char* nan_message);

extern template LargeArray<std::uint32_t> doubled_ranks<std::uint32_t>(SampleView, const char*);
extern template LargeArray<std::uint64_t> doubled_ranks<std::uint64_t>(SampleView, const char*);

}  // namespace velmarquist::stats
