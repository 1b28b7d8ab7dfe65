// Spearman's rank correlation (stats.hpp).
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
    const LargeArray<double> rx = average_ranks(x, kNanInX);
    const LargeArray<double> ry = average_ranks(y, kNanInY);
    return corr_t_test(SampleView::contiguous(rx.get(), rx.size()), SampleView::contiguous(ry.get(), ry.size()));
}

}  // namespace velmarquist::stats
