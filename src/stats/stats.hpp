// The bodies of velmarquist.stats.
//
//     pearson_corr(x: Sample, y: Sample) -> (r, p)
//     spearman_corr(x: Sample, y: Sample) -> (rho, p)
//     phi_coef(x: BoolSample, y: BoolSample) -> (phi, p)
//
// Each returns an EstimationError carrying the exact ValueError text when the
// input is unfit:
//     "x and y must have same length"      lengths differ (checked first)
//     "array must contain >= 3 elements"   n < 3
//     "arrays must have nonzero variance"  (pearson, spearman) a constant sample
//     "phi is undefined: 1+ marginal totals are zero"   (phi) a constant sample
// and throws InternalError for data no result is defined for (NaN in a sample,
// or sums that overflow, reaching the t distribution; NaN met by the ranking).
// The samples are read in index order through their strides and never written.
//
// Spearman's rho is Pearson's r of the two average-rank vectors:
//
//     def spearman_corr(x, y):
//         check lengths ("x and y must have same length", then
//         "array must contain >= 3 elements")
//         rx = average_ranks(x)        # raises InternalError on NaN in x
//         ry = average_ranks(y)        # then on NaN in y
//         return corr_t_test(rx, ry)   # "arrays must have nonzero variance"
//     (the rank vectors are held as doubled_ranks, twice each rank, and read halved:
//     the same doubles in half the memory)
//
// The phi coefficient counts the four cells in one pass:
//     def phi_coef(x, y):
//         check lengths ("x and y must have same length", then
//         "array must contain >= 3 elements")
//         n11, n10, n01, n00 = counts of (x[i], y[i]) == (T,T), (T,F), (F,T), (F,F)
//         D = (n10 + n00) * ((n01 + n11) * ((n01 + n00) * (n10 + n11)))
//         if D == 0: raise ValueError("phi is undefined: 1+ marginal totals are zero")
//         phi = (n00 * n11 - n01 * n10) / sqrt(D)
//         chi2 = (n * phi) * phi
//         return phi, 1 - chi_squared_1_cdf(chi2)
#pragma once

#include "common/result.hpp"
#include "common/sample_view.hpp"

namespace velmarquist::stats {

struct TestResult {
    double statistic;
    double p_value;
};

Result<TestResult> pearson_corr(SampleView x, SampleView y);
Result<TestResult> spearman_corr(SampleView x, SampleView y);
Result<TestResult> phi_coef(BoolView x, BoolView y);

}  // namespace velmarquist::stats
