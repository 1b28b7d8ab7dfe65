// The staged sort of sorted_index_build.hpp: pieces sorted on their own, then merged.
#include "neighbours/sorted_index_build.hpp"

#include <algorithm>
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

template <class Item>
Run<Item> run_of(const sort::SortedWithPositions<Item>& sorted, std::size_t offset) noexcept {
    return {sorted.values.get(), sorted.positions.get(), sorted.size, static_cast<Item>(offset)};
}

// How many of the first `rank` merged elements come from a; on equal keys a's go first.
template <class Item>
std::size_t co_rank(const Run<Item>& a, const Run<Item>& b, std::size_t rank) noexcept {
    std::size_t lo = rank > b.size ? rank - b.size : 0;
    std::size_t hi = std::min(rank, a.size);
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (order_key(a.values[mid]) <= order_key(b.values[rank - mid - 1]))
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

// Writes the merged elements of ranks [begin, end) of a and b into out.
template <class Item>
void merge_ranks(const Run<Item>& a, const Run<Item>& b, sort::SortedWithPositions<Item>& out, std::size_t begin,
                 std::size_t end) noexcept {
    std::size_t i = co_rank(a, b, begin);
    std::size_t j = begin - i;
    double* values = out.values.get();
    Item* positions = out.positions.get();
    std::size_t r = begin;
    // Without a branch on the comparison: random data would mispredict half of them.
    while (r < end && i < a.size && j < b.size) {
        const double va = a.values[i];
        const double vb = b.values[j];
        const bool from_a = order_key(va) <= order_key(vb);
        values[r] = from_a ? va : vb;
        positions[r] = from_a ? static_cast<Item>(a.positions[i] + a.offset) : static_cast<Item>(b.positions[j] + b.offset);
        i += from_a ? 1 : 0;
        j += from_a ? 0 : 1;
        ++r;
    }
    for (; r < end && i < a.size; ++r, ++i) {
        values[r] = a.values[i];
        positions[r] = static_cast<Item>(a.positions[i] + a.offset);
    }
    for (; r < end && j < b.size; ++r, ++j) {
        values[r] = b.values[j];
        positions[r] = static_cast<Item>(b.positions[j] + b.offset);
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
    switch (stage) {
        case 0: return pieced() ? kPieces : 1;
        case 1:
            if (!pieced()) return 0;
            for (std::size_t h = 0; h < 2; ++h) halves_[h] = allocated<Item>(pieces_[2 * h].size + pieces_[2 * h + 1].size);
            return 4;
        case 2:
            if (!pieced()) return 0;
            pieces_ = {};
            result_ = allocated<Item>(sample_.size());
            return 4;
        default: return 0;
    }
}

template <class Item>
void SortedIndexBuild<Item>::run_task(std::size_t stage, std::size_t task) {
    if (stage == 0) {
        if (!pieced()) {
            result_ = sort::sort_with_positions<Item>(sample_, nan_message_);
            return;
        }
        pieces_[task] = sort::sort_with_positions<Item>(sub_view(sample_, piece_begin(task), piece_begin(task + 1)),
                                                        nan_message_);
        return;
    }
    if (stage == 1) {
        const std::size_t h = task / 2;
        const Run<Item> a = run_of(pieces_[2 * h], piece_begin(2 * h));
        const Run<Item> b = run_of(pieces_[2 * h + 1], piece_begin(2 * h + 1));
        const std::size_t size = halves_[h].size;
        merge_ranks(a, b, halves_[h], task % 2 == 0 ? 0 : size / 2, task % 2 == 0 ? size / 2 : size);
        return;
    }
    const Run<Item> a = run_of(halves_[0], 0);
    const Run<Item> b = run_of(halves_[1], 0);
    const std::size_t n = sample_.size();
    merge_ranks(a, b, result_, n * task / 4, n * (task + 1) / 4);
}

template <class Item>
void SortedIndexBuild<Item>::finish() {
    halves_ = {};
}

template class SortedIndexBuild<std::uint32_t>;
template class SortedIndexBuild<std::uint64_t>;

}  // namespace velmarquist::neighbours
