// The staged sort of sorted_index_build.hpp: pieces sorted on their own, then merged.
#include "neighbours/sorted_index_build.hpp"

#include <algorithm>
#include <array>
#include <bit>

namespace velmarquist::neighbours {

namespace {

// A key whose unsigned order is the sort's order of the values: -0.0 below +0.0.
// NaN never reaches a merge (the pieces' sorts refuse it).
inline std::uint64_t order_key(double value) noexcept {
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(value);
    return (bits >> 63) != 0 ? ~bits : bits | (std::uint64_t{1} << 63);
}

// A sorted run whose positions are `offset` below the sample's.
template <class Item>
struct Run {
    const double* values;
    const Item* positions;
    std::size_t size;
    Item offset;
};

template <class Item, std::size_t P>
using Runs = std::array<Run<Item>, P>;

// The number of elements of run q that come before an element of key `key` from run
// p: equal keys of an earlier run come first (its positions are smaller).
template <class Item>
std::size_t count_before(const Run<Item>& q_run, std::size_t q, std::uint64_t key, std::size_t p) noexcept {
    const double* first = q_run.values;
    const double* last = q_run.values + q_run.size;
    const auto below = [](double v, std::uint64_t k) { return order_key(v) < k; };
    const auto not_above = [](std::uint64_t k, double v) { return k < order_key(v); };
    return static_cast<std::size_t>(q < p ? std::upper_bound(first, last, key, not_above) - first
                                          : std::lower_bound(first, last, key, below) - first);
}

// How many of each run's elements come among the first `rank` of the merged order.
// The element of that rank is found by bisecting each run for the index whose rank
// in the merged order is `rank`; its run holds it, the others are counted around it.
template <class Item, std::size_t P>
std::array<std::size_t, P> splits_at(const Runs<Item, P>& runs, std::size_t rank) noexcept {
    std::array<std::size_t, P> split{};
    for (std::size_t p = 0; p < P; ++p) {
        const auto merged_rank = [&](std::size_t index) {
            const std::uint64_t key = order_key(runs[p].values[index]);
            std::size_t r = index;
            for (std::size_t q = 0; q < P; ++q)
                if (q != p) r += count_before(runs[q], q, key, p);
            return r;
        };
        std::size_t lo = 0;
        std::size_t hi = runs[p].size;
        while (lo < hi) {
            const std::size_t mid = lo + (hi - lo) / 2;
            if (merged_rank(mid) < rank)
                lo = mid + 1;
            else
                hi = mid;
        }
        if (lo < runs[p].size && merged_rank(lo) == rank) {
            const std::uint64_t key = order_key(runs[p].values[lo]);
            for (std::size_t q = 0; q < P; ++q) split[q] = q == p ? lo : count_before(runs[q], q, key, p);
            return split;
        }
    }
    for (std::size_t q = 0; q < P; ++q) split[q] = runs[q].size;   // rank is past the end
    return split;
}

// Writes the merged elements of ranks [begin, end) of the four runs into out. An
// exhausted run's head is the largest key, which no value has (+inf's key is below it).
template <class Item>
void merge_ranks(const Runs<Item, 4>& runs, sort::SortedWithPositions<Item>& out, std::size_t begin,
                 std::size_t end) noexcept {
    constexpr std::uint64_t kDone = ~std::uint64_t{0};
    std::array<std::size_t, 4> at = splits_at(runs, begin);
    const std::array<std::size_t, 4> stop = splits_at(runs, end);
    std::array<std::uint64_t, 4> head{};
    for (std::size_t q = 0; q < 4; ++q) head[q] = at[q] < stop[q] ? order_key(runs[q].values[at[q]]) : kDone;
    double* values = out.values.get();
    Item* positions = out.positions.get();
    for (std::size_t r = begin; r < end; ++r) {
        // The smallest head, the earlier run on equal keys.
        const std::size_t a = head[1] < head[0] ? 1 : 0;
        const std::size_t b = head[3] < head[2] ? 3 : 2;
        const std::size_t q = head[b] < head[a] ? b : a;
        const Run<Item>& run = runs[q];
        const std::size_t i = at[q]++;
        values[r] = run.values[i];
        positions[r] = static_cast<Item>(run.positions[i] + run.offset);
        head[q] = i + 1 < stop[q] ? order_key(run.values[i + 1]) : kDone;
    }
}

template <class Item>
sort::SortedWithPositions<Item> allocated(std::size_t size) {
    sort::SortedWithPositions<Item> out;
    out.values = LargeArray<double>::uninitialised(size);
    out.positions = LargeArray<Item>::uninitialised(size);
    out.size = size;
    return out;
}

// The values [begin, end) of sample, as a view of their own.
SampleView sub_view(SampleView sample, std::size_t begin, std::size_t end) noexcept {
    const auto* base = reinterpret_cast<const unsigned char*>(sample.contiguous_data());
    return SampleView(base + static_cast<std::ptrdiff_t>(begin) * sample.stride(), end - begin, sample.stride());
}

}  // namespace

template <class Item>
std::size_t SortedIndexBuild<Item>::begin_stage(std::size_t stage) {
    const std::size_t n = sample_.size();
    if (stage == 0) {
        if (!pieced()) return 1;
        piece_values_ = LargeArray<double>::uninitialised(n);
        piece_positions_ = LargeArray<Item>::uninitialised(n);
        return kPieces;
    }
    if (!pieced()) return 0;
    result_ = allocated<Item>(n);
    return kMergeTasks;
}

template <class Item>
void SortedIndexBuild<Item>::run_task(std::size_t stage, std::size_t task) {
    if (stage == 0) {
        if (!pieced()) {
            result_ = sort::sort_with_positions<Item>(sample_, nan_message_);
            return;
        }
        const std::size_t begin = piece_begin(task);
        sort::sort_with_positions_into<Item>(sub_view(sample_, begin, piece_begin(task + 1)), nan_message_,
                                             piece_values_.get() + begin, piece_positions_.get() + begin);
        return;
    }
    Runs<Item, kPieces> runs;
    for (std::size_t p = 0; p < kPieces; ++p) {
        const std::size_t begin = piece_begin(p);
        runs[p] = {piece_values_.get() + begin, piece_positions_.get() + begin, piece_begin(p + 1) - begin,
                   static_cast<Item>(begin)};
    }
    const std::size_t n = sample_.size();
    merge_ranks(runs, result_, n * task / kMergeTasks, n * (task + 1) / kMergeTasks);
}

template <class Item>
void SortedIndexBuild<Item>::finish() {
    piece_values_ = LargeArray<double>();
    piece_positions_ = LargeArray<Item>();
}

template class SortedIndexBuild<std::uint32_t>;
template class SortedIndexBuild<std::uint64_t>;

}  // namespace velmarquist::neighbours
