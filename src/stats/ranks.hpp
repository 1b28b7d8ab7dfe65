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
#pragma once

#include "common/large_array.hpp"
#include "common/sample_view.hpp"

namespace velmarquist::stats {

LargeArray<double> average_ranks(SampleView v, const char* nan_message);

}  // namespace velmarquist::stats
