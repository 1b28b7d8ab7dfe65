// kl_h, kl_s and entropy_estimate_1d of entropy.hpp.
#include "info/entropy.hpp"

#include <algorithm>
#include <cmath>
#include <memory>

#include "common/index_type.hpp"
#include "common/interrupt_poll.hpp"
#include "common/large_array.hpp"
#include "info/digamma.hpp"
#include "info/neighbour_distances.hpp"
#include "info/validation.hpp"
#include "pool/worker_pool.hpp"
#include "sort/position_blocks.hpp"
#include "sort/sort_by_value.hpp"

namespace velmarquist::info {

namespace {

using neighbours::SortedIndex;

// ln(max(d, 1e-7)); a NaN d counts as below the floor.
inline double log_distance(double d) { return std::log(floored(d)); }

// (psi(n) - psi(k)) + ln 2; psi(k) is evaluated first.
double offset(std::uint64_t k, std::size_t n) {
    const double psi_k = digamma(static_cast<double>(k));
    const double psi_n = digamma(static_cast<double>(n));
    return (psi_n - psi_k) + kLn2;
}

// Calls term(i, d_i) for i = 0 .. n-1 in sample order, d_i the k-th neighbour
// distance of sample[i], given the sort of the sample in arrays that are the
// caller's to overwrite, in no memory beyond them: the distances take the sorted
// values' place, the pairs are grouped by blocks of positions in place, and each
// block is put in sample order in a scratch of one block. term may store at
// values[i]: a block's slots are all read before its terms are called. 12 bytes a
// value (32-bit positions) against the 20 of a scatter into an array of n terms;
// the grouping costs about what that scatter's cache misses cost at a million
// values, and less past the caches.
template <class Item, class Term>
void for_each_in_sample_order(double* values, Item* positions, std::size_t n, std::uint64_t k, Term term) {
    neighbours::overwrite_with_kth_distances(values, n, k);
    const unsigned bits = sort::position_block_bits(n);
    sort::group_by_position_block(values, positions, n, bits);
    const std::size_t width = std::min(n, std::size_t{1} << bits);
    const auto in_order = std::make_unique_for_overwrite<double[]>(width);
    std::size_t next_poll = kPollElements;
    for (std::size_t begin = 0; begin < n; begin += width) {
        const std::size_t end = std::min(n, begin + width);
        for (std::size_t j = begin; j < end; ++j)
            in_order[static_cast<std::size_t>(positions[j]) - begin] = values[j];
        for (std::size_t i = begin; i < end; ++i) term(i, in_order[i - begin]);
        if (end >= next_poll) {
            poll_for_interrupt();
            next_poll = end + kPollElements;
        }
    }
}

// From this many values the sort of kl_h and kl_s runs on the pool (its count, scatter
// and buckets): on a loaded machine a thread gets a share of a core, and the caller
// alone would take several times its idle time. Below, the caller sorts faster than
// it could hand the work out. The estimate then works in the sort's arrays as before.
constexpr std::size_t kPooledSortFrom = std::size_t{1} << 15;

class PoolTasks final : public sort::TaskRunner {
    void run_erased(std::size_t count, void (*task)(void*, std::size_t), void* context) override {
        pool::parallel_tasks(count, [&](std::size_t t) { task(context, t); });
    }
};

// The sort of x into values and positions, the same bits whichever thread sorts.
template <class Item>
void sort_sample_into(SampleView x, double* values, Item* positions) {
    if (x.size() < kPooledSortFrom) {
        sort::sort_with_positions_into<Item>(x, kXNanMessage, values, positions);
        return;
    }
    PoolTasks tasks;
    sort::sort_with_positions_into<Item>(x, kXNanMessage, values, positions, tasks);
}

}  // namespace

template <class Item>
double entropy_estimate_1d(SortedIndex<Item>&& index, std::uint64_t k) {
    const std::size_t n = index.size();
    sort::SortedWithPositions<Item> sorted = std::move(index).release();
    // The sum runs in sample order, from -0.0: its grouping is observable.
    double sum = -0.0;
    for_each_in_sample_order(sorted.values.get(), sorted.positions.get(), n, k,
                             [&sum](std::size_t, double d) { sum = sum + log_distance(d); });
    return (sum / static_cast<double>(n)) + offset(k, n);
}

template double entropy_estimate_1d(SortedIndex<std::uint32_t>&&, std::uint64_t);
template double entropy_estimate_1d(SortedIndex<std::uint64_t>&&, std::uint64_t);

Result<double> kl_h(SampleView x, std::uint64_t k) {
    if (Check c = validate_sample(x, k); !c) return c.failure();
    const std::size_t n = x.size();
    return with_index_type(n, [&](auto item) {
        using Item = decltype(item);
        sort::SortedWithPositions<Item> sorted{LargeArray<double>::uninitialised(n), LargeArray<Item>::uninitialised(n), n};
        sort_sample_into<Item>(x, sorted.values.get(), sorted.positions.get());
        return entropy_estimate_1d(SortedIndex<Item>(std::move(sorted)), k);
    });
}

Result<DoubleBuffer> kl_s(SampleView x, std::uint64_t k) {
    if (Check c = validate_sample(x, k, EmptyWording::singular); !c) return c.failure();
    const std::size_t n = x.size();
    const double w = offset(k, n);
    return with_index_type(n, [&](auto item) {
        using Item = decltype(item);
        // The result's own array holds the sort, then the distances, then the terms.
        DoubleBuffer terms = DoubleBuffer::uninitialised(n);
        double* out = terms.data.get();
        const LargeArray<Item> positions = LargeArray<Item>::uninitialised(n);
        sort_sample_into<Item>(x, out, positions.get());
        // The logarithm first, then the offset: ln(max(d, 1e-7)) + w.
        for_each_in_sample_order(out, positions.get(), n, k,
                                 [out, w](std::size_t i, double d) { out[i] = log_distance(d) + w; });
        return terms;
    });
}

}  // namespace velmarquist::info
