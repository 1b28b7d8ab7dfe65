// The correlation coefficient of two sequences with its two-sided t-test.
//
//     corr_t_test(a: Sample, b: Sample) -> (r, p)
//         a and b have the same length n >= 3 (the caller has checked).
//         Returns "arrays must have nonzero variance" when a or b is constant.
//         Raises InternalError when r is NaN (data holding NaN or an infinity).
//         Finite data of any magnitude: see "Any magnitude" below.
//
// In full, every floating-point operation in its order (the order is observable in
// the last bits of r):
//
//     def corr_t_test(a, b):                  # len(a) == len(b) == n >= 3
//         sa = a[0] + a[1] + ... ; sb = likewise   # running sums, index order
//         ma, mb = sa / n, sb / n
//         sab = saa = sbb = 0.0
//         for i in range(n):                  # second pass, index order
//             da, db = a[i] - ma, b[i] - mb
//             sab += da * db; saa += da * da; sbb += db * db
//         if saa == 0 or sbb == 0: raise ValueError("arrays must have nonzero variance")
//         df = n - 2
//         r = sab / (sqrt(sbb) * sqrt(saa))
//         if abs(r) > 1: return copysign(1.0, r), 0.0   # rounding past +-1
//         t = abs(r * sqrt(df / (1 - r * r)))
//         F = student_t_cdf(t, df)            # raises on NaN
//         return r, (1 - F) + (1 - F)
//
// Any magnitude: when the sums of squares above fall outside [2^-900, 2^1000] (they
// overflowed, or the products lost their digits below the normal range, or one is 0
// or NaN), each sample whose values are all finite is scaled by the power of two that
// brings its largest |value| into [1, 2), exactly, and the second pass is taken again
// over the scaled values, their running sums first. r is then the r of the unscaled
// values computed without overflow or underflow; a constant sample still has a zero sum
// of squares. Samples inside the bounds never take this road, so their bits are the
// plain order's above.
//
//     def pearson_corr(x, y):
//         check lengths ("x and y must have same length", then
//         "array must contain >= 3 elements"); return corr_t_test(x, y)
//
//     corr_t_test_of_doubled(a, b, n)        # Rank arrays of twice the ranks
//         corr_t_test over a[i] * 0.5 and b[i] * 0.5, bit for bit: every halving
//         is exact, so the doubles are the average ranks themselves. a and b must
//         each be twice the average ranks of n values (doubled_ranks): their halves
//         then sum to n(n+1)/2, exactly in any order while that is below 2^52, and
//         the first pass is skipped.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/result.hpp"
#include "common/sample_view.hpp"
#include "stats/stats.hpp"

namespace velmarquist::stats {

inline constexpr const char* kZeroVariance = "arrays must have nonzero variance";

Result<TestResult> corr_t_test(SampleView a, SampleView b);

template <class Rank>
Result<TestResult> corr_t_test_of_doubled(const Rank* a, const Rank* b, std::size_t n);

extern template Result<TestResult> corr_t_test_of_doubled(const std::uint32_t*, const std::uint32_t*, std::size_t);
extern template Result<TestResult> corr_t_test_of_doubled(const std::uint64_t*, const std::uint64_t*, std::size_t);

}  // namespace velmarquist::stats
