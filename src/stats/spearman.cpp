// Spearman's rank correlation (stats.hpp).
#include "common/index_type.hpp"
#include "stats/correlation.hpp"
#include "stats/ranks.hpp"
#include "stats/stats.hpp"
#include "stats/validation.hpp"

namespace velmarquist::stats {
namespace {

constexpr const char* kNanInX = "cannot rank x: it contains NaN";
constexpr const char* kNanInY = "cannot rank y: it contains NaN";

}  // namespace

Result<TestResult> spearman_corr(SampleView x, SampleView y) {
    if (Check c = validate_pair(x.size(), y.size()); !c) return c.failure();
    // x is ranked first, so NaN in both samples is reported for x. Twice the ranks,
    // integers, stand for the ranks: half the memory to scatter into and to read. Twice
    // a rank is at most 2n.
    return with_index_type(2 * x.size(), [&](auto rank) {
        using Rank = decltype(rank);
        const LargeArray<Rank> rx = doubled_ranks<Rank>(x, kNanInX);
        const LargeArray<Rank> ry = doubled_ranks<Rank>(y, kNanInY);
        return corr_t_test_of_doubled(rx.get(), ry.get(), rx.size());
    });
}

}  // namespace velmarquist::stats
