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

// Sorted positions ahead of the current one whose scattered slot is prefetched: past
// the caches, the stores to random slots would otherwise miss one after another.
constexpr std::size_t kScatterAhead = 64;

// out[items[p]] = term(d_p) for every sorted position p, d_p its k-th neighbour distance.
// Polls for an interrupt every kPollElements positions (a branch that is all but never
// taken).
template <class Item, class Term>
void scatter_terms(const SortedIndex<Item>& index, std::uint64_t k, double* out, Term term) {
    const std::size_t n = index.size();
    const Item* items = index.items().data();
    index.for_each_kth_distance(k, [&](std::size_t p, double d) {
        if (p + kScatterAhead < n) __builtin_prefetch(out + items[p + kScatterAhead], 1);
        out[items[p]] = term(d);
        if ((p + 1) % kPollElements == 0) poll_for_interrupt();
    });
}

// The sum of entropy_estimate_1d, ln(max(d_i, 1e-7)) from -0.0 in sample order, over
// a sort that is the caller's to overwrite, in no memory beyond it: the distances
// take the sorted values' place, the pairs are grouped by blocks of positions in
// place, and each block is put in sample order in a scratch of one block as the sum
// reaches it. Its 12 bytes a value (32-bit positions) against the 20 of a scatter
// into an array of n terms; the grouping costs about what the scatter's cache misses
// cost (about as much at a million values, less past the caches).
template <class Item>
double log_distance_sum_in_place(sort::SortedWithPositions<Item>& sorted, std::uint64_t k) {
    const std::size_t n = sorted.size;
    double* d = sorted.values.get();
    const Item* position = sorted.positions.get();
    neighbours::overwrite_with_kth_distances(d, n, k);
    const unsigned bits = sort::position_block_bits(n);
    sort::group_by_position_block(d, sorted.positions.get(), n, bits);
    const std::size_t width = std::min(n, std::size_t{1} << bits);
    const auto in_order = std::make_unique_for_overwrite<double[]>(width);
    double sum = -0.0;
    std::size_t next_poll = kPollElements;
    for (std::size_t begin = 0; begin < n; begin += width) {
        const std::size_t end = std::min(n, begin + width);
        for (std::size_t j = begin; j < end; ++j) in_order[static_cast<std::size_t>(position[j]) - begin] = d[j];
        for (std::size_t i = 0; i < end - begin; ++i) sum = sum + log_distance(in_order[i]);
        if (end >= next_poll) {
            poll_for_interrupt();
            next_poll = end + kPollElements;
        }
    }
    return sum;
}

}  // namespace

template <class Item>
double entropy_estimate_1d(const SortedIndex<Item>& index, std::uint64_t k) {
    const std::size_t n = index.size();
    // Distances come out in sorted order, but the sum runs in index order: each term
    // is scattered to its sample's slot first. The grouping of the sum is observable.
    const LargeArray<double> terms = LargeArray<double>::uninitialised(n);
    scatter_terms(index, k, terms.get(), log_distance);
    double sum = -0.0;
    for_each_polled_block(n, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) sum = sum + terms[i];
    });
    return (sum / static_cast<double>(n)) + offset(k, n);
}

template double entropy_estimate_1d(const SortedIndex<std::uint32_t>&, std::uint64_t);
template double entropy_estimate_1d(const SortedIndex<std::uint64_t>&, std::uint64_t);

Result<double> kl_h(SampleView x, std::uint64_t k) {
    if (Check c = validate_sample(x, k); !c) return c.failure();
    const std::size_t n = x.size();
    return with_index_type(n, [&](auto item) {
        auto sorted = sort::sort_with_positions<decltype(item)>(x, x_nan_message);
        return (log_distance_sum_in_place(sorted, k) / static_cast<double>(n)) + offset(k, n);
    });
}

Result<DoubleBuffer> kl_s(SampleView x, std::uint64_t k) {
    if (Check c = validate_sample(x, k, EmptyWording::singular); !c) return c.failure();
    const std::size_t n = x.size();
    const double w = offset(k, n);
    return neighbours::with_sorted_index(x, x_nan_message, [&](const auto& index) {
        // Allocated after the sort, whose bucket scratch is gone by then.
        DoubleBuffer terms = DoubleBuffer::uninitialised(n);
        // The logarithm first, then the offset: ln(max(d, 1e-7)) + w.
        scatter_terms(index, k, terms.data.get(), [w](double d) { return log_distance(d) + w; });
        return terms;
    });
}

}  // namespace velmarquist::info
