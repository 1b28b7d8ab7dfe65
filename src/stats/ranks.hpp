// Average ranks of a sample.
//
//     average_ranks(v: Sample, nan_message: str) -> list[float]   (length n)
//         rank[i] is the 1-based rank of v[i]; each group of values that
//         compare equal (==) gets the mean of the sorted positions it spans,
//         so 10, 20, 20, 30 -> 1, 2.5, 2.5, 4; -0.0 and +0.0 share a rank;
//         -inf and +inf rank first and last.
//         Raises InternalError(nan_message) when v holds NaN.
#pragma once

#include <cstddef>
#include <memory>

#include "common/sample_view.hpp"

namespace velmarquist::stats {

struct RankVector {
    std::unique_ptr<double[]> ranks;
    std::size_t size = 0;

    SampleView view() const noexcept { return SampleView::contiguous(ranks.get(), size); }
};

RankVector average_ranks(SampleView v, const char* nan_message);

}  // namespace velmarquist::stats
