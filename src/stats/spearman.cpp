// Spearman's rank correlation (stats.hpp).
#include <atomic>
#include <exception>

#include "common/index_type.hpp"
#include "common/interrupt_poll.hpp"
#include "pool/available_cores.hpp"
#include "pool/worker_pool.hpp"
#include "stats/correlation.hpp"
#include "stats/ranks.hpp"
#include "stats/stats.hpp"
#include "stats/validation.hpp"

namespace velmarquist::stats {
namespace {

constexpr const char* kNanInX = "cannot rank x: it contains NaN";
constexpr const char* kNanInY = "cannot rank y: it contains NaN";

// From this many values the two rankings run side by side, one task each on the
// pool: on a loaded machine each thread gets a share of a core, and the caller alone
// would take about twice as long again. Below, a ranking takes less than handing it out.
// A process that may use one core only ranks them one after the other: side by side
// there, the two rankings evict each other's arrays from the caches (at 1e5 values,
// about 1.5 times as long). Reading the cores costs tens of microseconds, a hundredth
// of such a call.
constexpr std::size_t kSideBySideFrom = std::size_t{1} << 14;

// Both rankings, x's failure raised first whichever task failed first. A ranking not
// yet begun is skipped once nothing it could report matters: after x's failure, or
// after an interruption, which must stop the polling.
template <class Rank>
std::pair<LargeArray<Rank>, LargeArray<Rank>> both_ranks(SampleView x, SampleView y) {
    if (x.size() < kSideBySideFrom || pool::available_cores() < 2) {
        LargeArray<Rank> rx = doubled_ranks<Rank>(x, kNanInX);
        return {std::move(rx), doubled_ranks<Rank>(y, kNanInY)};
    }
    LargeArray<Rank> ranks[2];
    std::exception_ptr failed[2];
    std::exception_ptr job_failure;   // the pool's own, should it have one
    std::atomic<bool> skip_rest{false};
    try {
        pool::parallel_tasks(2, [&](std::size_t t) {
            if (skip_rest.load(std::memory_order_acquire)) return;
            try {
                ranks[t] = doubled_ranks<Rank>(t == 0 ? x : y, t == 0 ? kNanInX : kNanInY);
            } catch (const Interrupted&) {
                failed[t] = std::current_exception();
                skip_rest.store(true, std::memory_order_release);
                throw;   // the job fails with it, and its caller polls no more
            } catch (...) {
                failed[t] = std::current_exception();
                if (t == 0) skip_rest.store(true, std::memory_order_release);
            }
        });
    } catch (...) {
        job_failure = std::current_exception();
    }
    for (const std::exception_ptr& failure : failed)
        if (failure) std::rethrow_exception(failure);
    if (job_failure) std::rethrow_exception(job_failure);
    return {std::move(ranks[0]), std::move(ranks[1])};
}

}  // namespace

Result<TestResult> spearman_corr(SampleView x, SampleView y) {
    if (Check c = validate_pair(x.size(), y.size()); !c) return c.failure();
    // x is ranked first, so NaN in both samples is reported for x. Twice the ranks,
    // integers, stand for the ranks: half the memory to scatter into and to read. Twice
    // a rank is at most 2n.
    return with_index_type(2 * x.size(), [&](auto rank) {
        using Rank = decltype(rank);
        const auto [rx, ry] = both_ranks<Rank>(x, y);
        return corr_t_test_of_doubled(rx.get(), ry.get(), rx.size());
    });
}

}  // namespace velmarquist::stats
