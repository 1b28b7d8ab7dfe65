// The correlation coefficient of two sequences with its two-sided t-test.
//
//     corr_t_test(a: Sample, b: Sample) -> (r, p)
//         a and b have the same length n >= 3 (the caller has checked).
//         Returns "arrays must have nonzero variance" when a or b is constant.
//         Raises InternalError when r is NaN (NaN or overflowing data).
#pragma once

#include "common/result.hpp"
#include "common/sample_view.hpp"
#include "stats/stats.hpp"

namespace velmarquist::stats {

inline constexpr const char* kZeroVariance = "arrays must have nonzero variance";

Result<TestResult> corr_t_test(SampleView a, SampleView b);

}  // namespace velmarquist::stats
