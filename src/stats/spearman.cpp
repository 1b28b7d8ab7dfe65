// Spearman's rank correlation: Pearson's r of the two average-rank vectors.
//
//     def spearman_corr(x, y):
//         check lengths ("x and y must have same length", then
//         "array must contain >= 3 elements")
//         rx = average_ranks(x)        # raises InternalError on NaN in x
//         ry = average_ranks(y)        # then on NaN in y
//         return corr_t_test(rx, ry)   # "arrays must have nonzero variance"
#include "stats/checks.hpp"
#include "stats/correlation.hpp"
#include "stats/ranks.hpp"
#include "stats/stats.hpp"

namespace velmarquist::stats {
namespace {

constexpr const char* kNanInX = "cannot rank x: it contains NaN";
constexpr const char* kNanInY = "cannot rank y: it contains NaN";

}  // namespace

Result<TestResult> spearman_corr(SampleView x, SampleView y) {
    if (Check c = check_pair(x.size(), y.size()); !c) return c.failure();
    // x is ranked first, so NaN in both samples is reported for x.
    const RankVector rx = average_ranks(x, kNanInX);
    const RankVector ry = average_ranks(y, kNanInY);
    return corr_t_test(rx.view(), ry.view());
}

}  // namespace velmarquist::stats
