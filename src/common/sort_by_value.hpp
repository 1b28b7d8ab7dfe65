// Sorting float64 samples by value, for ranking and for sorted marginals.
//
//     sort_values(sample: Sample, nan_message: str) -> SortedValues
//         The n values of sample in ascending order.
//     sort_with_positions[Index](sample: Sample, nan_message: str) -> SortedWithPositions
//         The same values, and for each sorted slot j the position (0-based
//         index in sample) that values[j] came from; positions is a
//         permutation of 0 .. n-1. Index is std::uint32_t when
//         n <= UINT32_MAX (InternalError otherwise) or std::uint64_t.
//     Both raise InternalError(nan_message) when a value is NaN: NaN has no
//     place in the order, and the sort refuses it rather than guess one. Name
//     the argument in the message, e.g. "cannot rank x: it contains NaN".
//
// Order: ascending by the floating-point order; -inf and +inf are ordinary
// values, -0.0 comes right before +0.0 (they compare equal, and the values are
// returned bit for bit, sign of zero included). Among equal non-zero values
// the order is the order of their positions (the sort is stable), although
// callers that group by == must not need it.
//
// Method: LSD radix sort on order-preserving 64-bit keys, 8-bit digits, one
// pass over the sample to build keys and all digit histograms, then one
// scatter pass per digit that is not constant across the keys (so a sample
// whose values share their sign and exponent costs fewer passes). Small
// samples use insertion sort. O(n) time for a fixed key width; memory: the
// result plus one scratch copy of the same size, released before returning.
// The sample is read once, in index order, and never written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "common/sample_view.hpp"

namespace velmarquist {

struct SortedValues {
    std::unique_ptr<double[]> values;  // size ascending values
    std::size_t size = 0;

    std::span<const double> view() const noexcept { return {values.get(), size}; }
};

template <class Index>
struct SortedWithPositions {
    std::unique_ptr<double[]> values;   // size ascending values
    std::unique_ptr<Index[]> positions; // values[j] == sample[positions[j]]
    std::size_t size = 0;

    std::span<const double> value_view() const noexcept { return {values.get(), size}; }
    std::span<const Index> position_view() const noexcept { return {positions.get(), size}; }
};

SortedValues sort_values(SampleView sample, const char* nan_message);

template <class Index>
SortedWithPositions<Index> sort_with_positions(SampleView sample, const char* nan_message);

extern template SortedWithPositions<std::uint32_t> sort_with_positions<std::uint32_t>(SampleView, const char*);
extern template SortedWithPositions<std::uint64_t> sort_with_positions<std::uint64_t>(SampleView, const char*);

}  // namespace velmarquist
