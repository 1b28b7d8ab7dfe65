// The k-th distance and nearest-items queries of the k-d tree (kd_tree.hpp); kd_tree_count.cpp counts.
#include "neighbours/kd_tree.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "common/internal_error.hpp"
#include "common/small_count.hpp"
#include "neighbours/kd_box_bound.hpp"
#include "neighbours/kd_kth_walk.hpp"
#include "neighbours/kd_tree_best.hpp"
#include "neighbours/kd_tree_leaf_batch.hpp"

namespace velmarquist::neighbours {

namespace {

using best::DistanceHeap;
using best::SortedDistances;
using best::kSortedBufferLimit;

constexpr const char* kCountOutOfRange = "index k-th distance asked for m outside [1, size()]";
constexpr const char* kNearestOutOfRange = "index nearest items asked for m outside [1, size()]";

// Up to this m a query is compiled for its m, its places held in registers
// (best::FixedDistances); above it they live in the caller's scratch.
constexpr std::size_t kLargestFixedCount = 8;

// Distances from q to the count points of one leaf block (axis-major), into out.
template <int Dim>
inline void leaf_distances(const double* block, std::size_t count, const std::array<double, Dim>& q,
                           double* out) noexcept {
    for (std::size_t t = 0; t < count; ++t) {
        double d = 0.0;
        for (std::size_t a = 0; a < kAxisCount<Dim>; ++a) d = max_ignoring_nan(d, std::fabs(q[a] - block[a * count + t]));
        out[t] = d;
    }
}

// Explicit depth-first stack; one entry per level is pushed at most, and the depth of
// an index of kMaxPoints points is below 64.
constexpr std::size_t kStackCapacity = 64;

}  // namespace

template <int Dim>
std::size_t KdTree<Dim>::leaf_of(std::size_t position) const noexcept {
    // Leaves hold near-equal shares of the points, so the proportional guess is off by
    // at most a few leaves; the two walks make the answer exact whatever the guess.
    const std::size_t leaves = first_leaf_ + 1;
    std::size_t leaf = static_cast<std::size_t>(static_cast<double>(position) * leaves_per_point_);
    leaf = std::min(leaf, leaves - 1);
    while (leaf_start_[leaf] > position) --leaf;
    while (leaf_start_[leaf + 1] <= position) ++leaf;
    return leaf;
}

// The three search helpers are inlined into every query, so that a collector held by
// value in the query (FixedDistances) lives in registers for the whole search.
template <int Dim>
template <class Collector>
[[gnu::always_inline]] inline void KdTree<Dim>::scan_leaf(std::size_t leaf, const Point& q,
                                                          Collector& best) const {
    double distances[kLeafCapacity];
    const std::size_t count = leaf_start_[leaf + 1] - leaf_start_[leaf];
    const double* block = block_of(leaf);
    leaf_distances<Dim>(block, count, q, distances);
    // The nearest-items collector takes the leaf's items too, which follow its coordinates.
    if constexpr (requires { best.take_items(distances, block, count); }) {
        best.take_items(distances, block + kAxisCount<Dim> * count, count);
    } else {
        best.take(distances, count);
    }
}

// Depth-first, nearer child first; a subtree is entered only while its box can hold a
// point strictly closer than the current worst (or fewer than m are held).
template <int Dim>
template <class Collector>
[[gnu::always_inline]] inline void KdTree<Dim>::search_subtree(std::size_t node, double bound, const Point& q,
                                                               Collector& best) const {
    struct Pending {
        std::size_t node;
        double bound;
    };
    std::array<Pending, kStackCapacity> stack;
    std::size_t top = 0;
    for (;;) {
        if (!(bound >= best.worst())) {
            if (node >= first_leaf_) {
                scan_leaf(node - first_leaf_, q, best);
            } else {
                const std::size_t left = 2 * node + 1;
                const double to_left = box_lower<Dim>(boxes_[left], q);
                const double to_right = box_lower<Dim>(boxes_[left + 1], q);
                const bool right_first = to_right < to_left;
                stack[top++] = right_first ? Pending{left, to_left} : Pending{left + 1, to_right};
                node = right_first ? left + 1 : left;
                bound = right_first ? to_right : to_left;
                continue;
            }
        }
        if (top == 0) return;
        --top;
        node = stack[top].node;
        bound = stack[top].bound;
    }
}

// Calls visit(sibling) for the sibling of every ancestor of the leaf (the leaf's
// node included), nearest level first. Every subtree outside the leaf is one of
// these siblings, so the leaf and they cover each point exactly once.
template <int Dim>
template <class Visit>
[[gnu::always_inline]] inline void KdTree<Dim>::for_each_ancestor_sibling(std::size_t leaf, Visit&& visit) const {
    for (std::size_t node = first_leaf_ + leaf; node != 0; node = (node - 1) / 2)
        visit((node & 1) != 0 ? node + 1 : node - 1);
}

// From a leaf outwards: the leaf itself, then the sibling subtrees; the leaf's own
// points give a tight worst distance early.
template <int Dim>
template <class Collector>
[[gnu::always_inline]] inline void KdTree<Dim>::search_from_leaf(std::size_t leaf, const Point& q,
                                                                 Collector& best) const {
    scan_leaf(leaf, q, best);
    for_each_ancestor_sibling(leaf, [&](std::size_t sibling) {
        const double bound = box_lower<Dim>(boxes_[sibling], q);
        if (!(bound >= best.worst())) search_subtree(sibling, bound, q, best);
    });
}

template <int Dim>
template <std::size_t M>
double KdTree<Dim>::kth_fixed_at(std::size_t leaf, const Point& q) const {
    best::FixedDistances<M> best;
    search_from_leaf(leaf, q, best);
    return best.kth();
}

// The leaf's own points for all of its queries at once, in vector lanes; then the
// sibling subtrees, nearest level first, each walked once for all of the leaf's
// queries (kd_kth_walk.hpp).
template <int Dim>
template <std::size_t M>
void KdTree<Dim>::leaf_kth_fixed(std::size_t leaf, double* out) const {
    static const bool wide = leaf_batch::use_wide_lanes();
    const std::size_t begin = leaf_start_[leaf];
    const std::size_t count = leaf_start_[leaf + 1] - begin;
    if (count < M) {   // the single leaf of a tiny index: fewer points than places
        for (std::size_t t = 0; t < count; ++t) out[t] = kth_fixed_at<M>(leaf, point_in_leaf(leaf, begin + t));
        return;
    }
    double places[kLeafCapacity * M];
    leaf_batch::own_leaf_best<Dim, M>(block_of(leaf), count, places, wide);
    KdKthWalk<Dim>::template leaf_kth<M>(*this, leaf, places, out);
}

template <int Dim>
void KdTree<Dim>::leaf_kth_distances(std::size_t leaf, std::size_t m, double* scratch, double* out) const {
    VELMARQUIST_ASSERT(m >= 1 && m <= size_, kCountOutOfRange);
    VELMARQUIST_ASSERT(leaf < leaves(), kLeafOutOfRange);
    const auto fixed = [&](auto m_fixed) { leaf_kth_fixed<decltype(m_fixed)::value>(leaf, out); };
    if (with_small_count<kLargestFixedCount>(m, fixed)) return;
    const std::size_t begin = leaf_start_[leaf];
    for (std::size_t p = begin; p < leaf_start_[leaf + 1]; ++p) out[p - begin] = kth_distance_at(p, m, scratch);
}

template <int Dim>
std::size_t KdTree<Dim>::first_leaf_from(std::size_t position) const noexcept {
    if (position >= size_) return leaves();
    const std::size_t leaf = leaf_of(position);
    return leaf_start_[leaf] == position ? leaf : leaf + 1;
}

template <int Dim>
double KdTree<Dim>::kth_distance_at(std::size_t position, std::size_t m, double* scratch) const {
    VELMARQUIST_ASSERT(m >= 1 && m <= size_, kCountOutOfRange);
    VELMARQUIST_ASSERT(position < size_, kPositionOutOfRange);
    const std::size_t leaf = leaf_of(position);
    const Point q = point_in_leaf(leaf, position);
    double kth = 0.0;
    const auto fixed = [&](auto m_fixed) { kth = kth_fixed_at<decltype(m_fixed)::value>(leaf, q); };
    if (with_small_count<kLargestFixedCount>(m, fixed)) return kth;
    if (m <= kSortedBufferLimit) {
        SortedDistances best(scratch, m);
        search_from_leaf(leaf, q, best);
        return best.kth();
    }
    DistanceHeap best(scratch, m);
    search_from_leaf(leaf, q, best);
    return best.kth();
}

template <int Dim>
void KdTree<Dim>::nearest_items_at(std::size_t position, std::size_t m, double* scratch, std::uint64_t* out) const {
    VELMARQUIST_ASSERT(m >= 1 && m <= size_, kNearestOutOfRange);
    VELMARQUIST_ASSERT(position < size_, kPositionOutOfRange);
    const std::size_t leaf = leaf_of(position);
    best::ItemsByDistance best(scratch, out, m, item_at(position));
    search_from_leaf(leaf, point_in_leaf(leaf, position), best);
}

template <int Dim>
typename KdTree<Dim>::Point KdTree<Dim>::point_in_leaf(std::size_t leaf, std::size_t position) const noexcept {
    const std::size_t begin = leaf_start_[leaf];
    const std::size_t count = leaf_start_[leaf + 1] - begin;
    const double* block = block_of(leaf);
    Point p;
    for (std::size_t a = 0; a < kAxisCount<Dim>; ++a) p[a] = block[a * count + (position - begin)];
    return p;
}

template <int Dim>
std::uint64_t KdTree<Dim>::item_at(std::size_t position) const noexcept {
    const std::size_t leaf = leaf_of(position);
    const std::size_t begin = leaf_start_[leaf];
    const std::size_t count = leaf_start_[leaf + 1] - begin;
    return word_item(block_of(leaf)[Dim * count + (position - begin)]);
}

// Instantiates the members defined in this file; the constructor is instantiated with
// its definition in kd_tree_build.cpp.
#define VELMARQUIST_TREE(d) template class KdTree<d>;
VELMARQUIST_TREE_DIMS_HERE(VELMARQUIST_TREE)
#undef VELMARQUIST_TREE

}  // namespace velmarquist::neighbours
