// The one-dimensional neighbour index: the sample sorted once, with the position
// each sorted value came from. In one dimension no tree is needed: the k-th
// distances are a sweep over the sorted values, or a bisection, and exact. The
// window counts of the estimators over values() are in info/ksg_windows.hpp.
//
//     class SortedIndex[Item]:                        # Item: uint32 or uint64
//         __init__(sample, nan_message)               # raises InternalError(nan_message) on NaN
//         __init__(sorted)                            # over a finished sort (sorted_index_build.hpp)
//         values() -> ascending values;  items() -> items[p] = index in sample of values()[p]
//         kth_distance_at(p, k) -> float              # O(log k)
//         for_each_kth_distance(k, visit)             # visit(p, d) for p = 0 .. n-1, O(n) for any k
//
//     with_sorted_index(sample, nan_message, f) -> f(index)   # Item the narrowest index type
//
//     The same over bare ascending arrays, for a caller that owns its sort:
//     kth_distance_at(values, n, p, k); for_each_kth_distance(values, n, k, visit);
//     overwrite_with_kth_distances(values, n, k)      # values[p] = its k-th distance
//
// Contract:
// - Distance is |a - b| computed in float64, except that equal values are at
//   distance 0: two equal infinities, whose difference is NaN, included.
// - The k-th neighbour distance of sorted position p is the (k + 1)-th smallest
//   distance from values()[p] to all n values, the value itself counted (at distance
//   0). Equal values count as separate points, so a value with k or more exact
//   duplicates has distance 0. Requires 1 <= k < n.
// - Any number of equal values is fine; nothing is refused but NaN, which the
//   sort meets and refuses.
// - Immutable after construction; safe for concurrent readers.
// - Memory: n values and n items (12 bytes a point with uint32 items). The sort
//   works in these arrays with a scratch of one bucket (a few KiB), released
//   before the constructor returns.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <utility>

#include "common/index_type.hpp"
#include "common/internal_error.hpp"
#include "common/sample_view.hpp"
#include "sort/sort_by_value.hpp"

namespace velmarquist::neighbours {

// Distance between two values with upper >= lower (as they stand in the sorted
// order). upper - lower is then >= 0, -0.0 (for -0.0 - +0.0) or NaN (two equal
// infinities); the last two are distance 0. Never NaN, never negative.
inline double sorted_gap(double upper, double lower) noexcept {
    const double d = upper - lower;
    return d > 0.0 ? d : 0.0;
}

// The k-th neighbour distance of sorted position p of the n ascending values (see the
// contract). O(log k).
double kth_distance_at(const double* values, std::size_t n, std::size_t position, std::uint64_t k);

// Calls visit(p, d) with the k-th neighbour distance d of every sorted position p = 0,
// 1, ..., n - 1 of the n ascending values, in this order. O(n) in all, whatever k.
template <class Visit>
void for_each_kth_distance(const double* values, std::size_t n, std::uint64_t k, Visit&& visit);

// The same distances a block at a time: visit_block(begin, end, d) with d[p - begin]
// the distance of p, for consecutive blocks [begin, end) of at most kDistanceBlock
// positions, begin a multiple of it. Once a block is visited, no value before
// end - k is read again: a visitor may overwrite those.
inline constexpr std::size_t kDistanceBlock = 256;
template <class VisitBlock>
void for_each_kth_distance_block(const double* values, std::size_t n, std::uint64_t k, VisitBlock&& visit_block);

// Replaces each of the n ascending values by its k-th neighbour distance, the same
// float64 that for_each_kth_distance gives. A distance is written back at least k
// positions behind the sweep, out of reach of every later window; scratch: k + 511
// distances at most.
void overwrite_with_kth_distances(double* values, std::size_t n, std::uint64_t k);

template <class Item>
class SortedIndex {
public:
    SortedIndex(SampleView sample, const char* nan_message)
        : sorted_(sort::sort_with_positions<Item>(sample, nan_message)) {}
    // Over a sort done elsewhere (sorted_index_build.hpp): the same arrays the
    // constructor above would hold.
    explicit SortedIndex(sort::SortedWithPositions<Item>&& sorted) noexcept : sorted_(std::move(sorted)) {}

    std::size_t size() const noexcept { return sorted_.size; }
    std::span<const double> values() const noexcept { return sorted_.value_view(); }
    std::span<const Item> items() const noexcept { return sorted_.position_view(); }
    // The sort's arrays, for a last user that overwrites them; the index is left empty.
    sort::SortedWithPositions<Item> release() && noexcept { return std::move(sorted_); }

    // The k-th neighbour distance of sorted position p (see the contract). O(log k).
    double kth_distance_at(std::size_t position, std::uint64_t k) const {
        return neighbours::kth_distance_at(sorted_.values.get(), size(), position, k);
    }

    // Calls visit(p, d) with the k-th neighbour distance d of every sorted position
    // p = 0, 1, ..., n - 1 in this order. O(n) in all, whatever k.
    template <class Visit>
    void for_each_kth_distance(std::uint64_t k, Visit&& visit) const {
        neighbours::for_each_kth_distance(sorted_.values.get(), size(), k, visit);
    }

private:
    sort::SortedWithPositions<Item> sorted_;
};

// A sorted index over sample with the narrowest item type that can number it,
// handed to f; returns what f returns.
template <class F>
decltype(auto) with_sorted_index(SampleView sample, const char* nan_message, F&& f) {
    return with_index_type(sample.size(), [&](auto item) {
        const SortedIndex<decltype(item)> index(sample, nan_message);
        return f(index);
    });
}

namespace sorted_index_detail {

// Distances are computed a block at a time into a stack buffer and only then
// handed to the visitor: a visitor that stores at scattered addresses (as the
// entropy terms do) would otherwise stall the branchy search behind its stores.
inline constexpr std::size_t kBlockSize = kDistanceBlock;

// Positions a vector of the window minimum holds, one a lane: two, an SSE2 register,
// which every x86-64 build has.
inline constexpr std::size_t kWindowLanes = 2;
typedef double WindowLanes __attribute__((vector_size(kWindowLanes * sizeof(double))));

// Up to this k the k-th distance of an inner position is the minimum over the
// k + 1 windows, without branches; beyond it the sweep below is cheaper.
inline constexpr std::uint64_t kLargestUnrolledK = 8;

// The k-th neighbour distance of position p, for K <= p and p + K < n: the best of
// the windows [l, l + K], l = p - K .. p, each worth the larger of its end gaps.
// Every window is evaluated as the sweep and the bisection evaluate it, so the
// minimum is the same float64 whichever path finds it.
template <std::size_t K>
inline double window_minimum(const double* v, std::size_t p) noexcept {
    const double centre = v[p];
    double best = sorted_gap(centre, v[p - K]);
    for (std::size_t l = p - K + 1; l <= p; ++l)
        best = std::min(best, std::max(sorted_gap(centre, v[l]), sorted_gap(v[l + K], centre)));
    return best;
}

inline WindowLanes load_lanes(const double* v) noexcept {
    WindowLanes x;
    std::memcpy(&x, v, sizeof x);
    return x;
}

// window_minimum<K> of the kWindowLanes positions p .. p + kWindowLanes - 1, a lane
// each, by the same operations in the same order, so each lane is the same float64:
// the gap is d > 0 ? d : 0, min(a, b) is b < a ? b : a, max(a, b) is a < b ? b : a.
template <std::size_t K>
inline WindowLanes window_minimum_lanes(const double* v, std::size_t p) noexcept {
    const WindowLanes zero = {};
    auto gap = [&zero](WindowLanes upper, WindowLanes lower) {
        const WindowLanes d = upper - lower;
        return d > zero ? d : zero;
    };
    const WindowLanes centre = load_lanes(v + p);
    WindowLanes best = gap(centre, load_lanes(v + p - K));
    for (std::size_t l = p - K + 1; l <= p; ++l) {
        const WindowLanes left = gap(centre, load_lanes(v + l));
        const WindowLanes right = gap(load_lanes(v + l + K), centre);
        const WindowLanes wider = left < right ? right : left;
        best = wider < best ? wider : best;
    }
    return best;
}

template <std::size_t K, class VisitBlock>
void for_each_small(const double* v, std::size_t n, VisitBlock& visit_block) {
    double block[kBlockSize];
    for (std::size_t begin = 0; begin < n; begin += kBlockSize) {
        const std::size_t end = std::min(n, begin + kBlockSize);
        // The positions with K neighbours on either side go kWindowLanes at a time;
        // the others by bisection.
        const std::size_t inner_begin = std::clamp(K, begin, end);
        const std::size_t inner_end = n > K ? std::clamp(n - K, inner_begin, end) : inner_begin;
        std::size_t p = begin;
        for (; p < inner_begin; ++p) block[p - begin] = kth_distance_at(v, n, p, K);
        for (; p + kWindowLanes <= inner_end; p += kWindowLanes) {
            const WindowLanes d = window_minimum_lanes<K>(v, p);
            std::memcpy(block + (p - begin), &d, sizeof d);
        }
        for (; p < inner_end; ++p) block[p - begin] = window_minimum<K>(v, p);
        for (; p < end; ++p) block[p - begin] = kth_distance_at(v, n, p, K);
        visit_block(begin, end, static_cast<const double*>(block));
    }
}

}  // namespace sorted_index_detail

template <class Visit>
void for_each_kth_distance(const double* v, std::size_t n, std::uint64_t k, Visit&& visit) {
    for_each_kth_distance_block(v, n, k, [&visit](std::size_t begin, std::size_t end, const double* d) {
        for (std::size_t p = begin; p < end; ++p) visit(p, d[p - begin]);
    });
}

template <class VisitBlock>
void for_each_kth_distance_block(const double* v, std::size_t n, std::uint64_t k, VisitBlock&& visit_block) {
    namespace detail = sorted_index_detail;
    VELMARQUIST_ASSERT(k >= 1 && k < n, "k-th neighbour distance needs 1 <= k < n");
    switch (k) {
        case 1: return detail::for_each_small<1>(v, n, visit_block);
        case 2: return detail::for_each_small<2>(v, n, visit_block);
        case 3: return detail::for_each_small<3>(v, n, visit_block);
        case 4: return detail::for_each_small<4>(v, n, visit_block);
        case 5: return detail::for_each_small<5>(v, n, visit_block);
        case 6: return detail::for_each_small<6>(v, n, visit_block);
        case 7: return detail::for_each_small<7>(v, n, visit_block);
        case 8: return detail::for_each_small<8>(v, n, visit_block);
        default: break;
    }
    static_assert(detail::kLargestUnrolledK == 8, "the cases above unroll k = 1 .. 8");

    const std::size_t width = static_cast<std::size_t>(k);
    double block[detail::kBlockSize];
    // The sweep. The k + 1 nearest values of position p (p itself among them) fill
    // a window [l, l + k] of sorted positions; its k-th distance is the larger of
    // its two end gaps. Moving the window right pays while its left end is strictly
    // farther than the value just past its right end. That condition only gets
    // easier as p grows, so l never moves back: n + n steps in all.
    std::size_t l = 0;
    for (std::size_t begin = 0; begin < n; begin += detail::kBlockSize) {
        const std::size_t end = std::min(n, begin + detail::kBlockSize);
        for (std::size_t p = begin; p < end; ++p) {
            if (p > l + width) l = p - width;
            while (l + width + 1 < n && sorted_gap(v[p], v[l]) > sorted_gap(v[l + width + 1], v[p])) ++l;
            block[p - begin] = std::max(sorted_gap(v[p], v[l]), sorted_gap(v[l + width], v[p]));
        }
        visit_block(begin, end, static_cast<const double*>(block));
    }
}

extern template class SortedIndex<std::uint32_t>;
extern template class SortedIndex<std::uint64_t>;

}  // namespace velmarquist::neighbours
