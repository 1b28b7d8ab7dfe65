// kl_h, kl_s and entropy_estimate_1d of entropy.hpp.
#include "info/entropy.hpp"

#include <algorithm>
#include <cmath>
#include <memory>

#include "common/index_type.hpp"
#include "common/interrupt_poll.hpp"
#include "common/large_array.hpp"
#include "info/constants.hpp"
#include "info/digamma.hpp"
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

// From this many values kl_h and kl_s run on the pool: the sort's buckets and the
// distances, in chunks of sorted positions that store their terms at their samples'
// places. On a loaded machine a thread gets a share of a core, and the caller alone
// would take several times its idle time. Below, the caller's in-place path is faster
// than handing out the work.
constexpr std::size_t kPooledFrom = std::size_t{1} << 15;

class PoolTasks final : public sort::TaskRunner {
    void run_erased(std::size_t count, void (*task)(void*, std::size_t), void* context) override {
        pool::parallel_tasks(count, [&](std::size_t t) { task(context, t); });
    }
};

template <class Item>
sort::SortedWithPositions<Item> pooled_sort(SampleView x) {
    const std::size_t n = x.size();
    sort::SortedWithPositions<Item> sorted{LargeArray<double>::uninitialised(n), LargeArray<Item>::uninitialised(n), n};
    PoolTasks tasks;
    sort::sort_with_positions_into<Item>(x, x_nan_message, sorted.values.get(), sorted.positions.get(), tasks);
    return sorted;
}

// out[i] = term(d_i) for i = 0 .. n-1 from the sort of the sample, the same float64s
// as for_each_in_sample_order gives; the sorted positions in chunks on the pool, the
// terms scattered to their samples' slots (a permutation: every chunk writes its own).
template <class Item, class Term>
void pooled_terms_in_sample_order(const sort::SortedWithPositions<Item>& sorted, std::uint64_t k, double* out,
                                  Term term) {
    const double* values = sorted.values.get();
    const Item* items = sorted.positions.get();
    const std::size_t n = sorted.size;
    pool::parallel_for_chunks(n, [&](std::size_t first, std::size_t last) {
        neighbours::for_each_kth_distance_block_in(values, n, k, first, last,
                                                   [&](std::size_t begin, std::size_t end, const double* d) {
                                                       for (std::size_t p = begin; p < end; ++p)
                                                           out[items[p]] = term(d[p - begin]);
                                                   });
    });
}

// kl_h's sum, in sample order from -0.0, over terms computed on the pool.
template <class Item>
double pooled_entropy_estimate_1d(SampleView x, std::uint64_t k) {
    const std::size_t n = x.size();
    const LargeArray<double> terms = LargeArray<double>::uninitialised(n);
    pooled_terms_in_sample_order(pooled_sort<Item>(x), k, terms.get(), log_distance);
    double sum = -0.0;
    for_each_polled_block(n, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) sum = sum + terms[i];
    });
    return (sum / static_cast<double>(n)) + offset(k, n);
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
    return with_index_type(x.size(), [&](auto item) {
        using Item = decltype(item);
        if (x.size() >= kPooledFrom) return pooled_entropy_estimate_1d<Item>(x, k);
        return entropy_estimate_1d(SortedIndex<Item>(x, x_nan_message), k);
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
        if (n >= kPooledFrom) {
            pooled_terms_in_sample_order(pooled_sort<Item>(x), k, out, [w](double d) { return log_distance(d) + w; });
            return terms;
        }
        const LargeArray<Item> positions = LargeArray<Item>::uninitialised(n);
        sort::sort_with_positions_into<Item>(x, x_nan_message, out, positions.get());
        // The logarithm first, then the offset: ln(max(d, 1e-7)) + w.
        for_each_in_sample_order(out, positions.get(), n, k,
                                 [out, w](std::size_t i, double d) { out[i] = log_distance(d) + w; });
        return terms;
    });
}

}  // namespace velmarquist::info
