// The neighbour index: an exact k-d tree over points of float64 coordinates under
// the maximum norm.
//
//   class KdTree[Dim]:                      # Dim in kTreeDims (kd_dims.hpp): 1, 2, 3 for
//                                           # velmarquist, up to 64 for velmarquist_tools
//       def __init__(coords, n):            # point i = (coords[0][i], ..., coords[Dim-1][i]), item i
//           raises InternalError when n > 2**36 ("index capacity exceeded: ...") or a
//           coordinate is NaN ("index refused a NaN coordinate")
//       def size() -> int
//       def item_at(p) -> int               # the item stored at position p (storage order)
//       def kth_distance_at(p, m, scratch) -> float
//           # the m-th smallest distance from the point at p to all stored points, the
//           # point itself counted at distance 0; requires 1 <= m <= size()
//       def leaves() -> int; leaf_begin(j) -> int   # leaf j: positions [leaf_begin(j), leaf_begin(j+1))
//       def item_in_leaf(j, i) -> int        # item_at(leaf_begin(j) + i)
//       def first_leaf_from(p) -> int        # first leaf beginning at or after p
//       def leaf_kth_distances(j, m, scratch, out)  # out[i] = kth_distance_at(leaf_begin(j) + i, m, ...)
//       def nearest_items_at(p, m, scratch, out)    # out[0, m): item_at(p), then the m - 1 items
//                                           # nearest to the point at p, by distance, then item
//       def leaf_counts_within(j, radii, out)  # out[i] = stored points at distance strictly
//                                           # less than radii[i] from the point at leaf_begin(j) + i,
//                                           # itself included when radii[i] > 0
//   Broken preconditions (m out of range, position >= size(), leaf >= leaves()) raise
//   InternalError.
//
// Contract. Distances are max over axes of |q_a - p_a|; an axis whose difference is
// NaN (inf - inf: a point and a query on the same infinity) contributes 0, so equal
// values are always at distance 0. The k-th distances and the strict-radius counts
// are exact, whatever the layout of the data: any number of equal coordinates, exact
// duplicates, points on lines, infinities. Coordinates must not be NaN (the
// estimators refuse NaN before building); the constructor checks it.
//
// Layout. A balanced tree built by median splits, stored implicitly: node i has
// children 2i+1 and 2i+2, and every leaf sits at the same depth, so a node's range
// of points follows from its index. Each node keeps the tight bounding box of its
// points; the search prunes by the max-norm distance from the query to that box,
// which is the largest per-axis gap and never exceeds the distance to any point in
// it. Leaves hold at most kLeafCapacity points, stored contiguously axis by axis
// (leaf block: all first coordinates, then all second ones, ..., then the items), so
// that the distances from a query to a whole leaf are computed two at a time (and
// counted four at a time where the processor has AVX2, kd_leaf_count.hpp). The
// blocks lie one after the other in one store, which the build fills with (point,
// item) records and rewrites leaf by leaf in place: a built tree holds nothing but
// the store, the boxes and the leaf offsets.
//
// The tree is immutable once built; concurrent readers need no lock. No query
// allocates.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/large_array.hpp"
#include "neighbours/kd_dims.hpp"

namespace velmarquist::neighbours {

// Dim as an index type, for loops over the axes.
template <int Dim>
inline constexpr std::size_t kAxisCount = Dim;

// A point with its item, as the build moves it around.
template <int Dim>
struct KdPoint {
    std::array<double, Dim> c;
    std::uint64_t item;
};

// The tight bounding box of a node's points: lo[a] <= p[a] <= hi[a] on every axis.
template <int Dim>
struct KdBox {
    std::array<double, Dim> lo;
    std::array<double, Dim> hi;
};

template <int Dim>
class KdTreeBuild;
template <int Dim>
class KdCountWalk;
template <int Dim>
class KdKthWalk;

template <int Dim>
class KdTree {
    static_assert(Dim >= 1 && Dim <= kMaxTreeDim, "the index is compiled for the dimensions of kd_dims.hpp");

public:
    using Point = std::array<double, Dim>;

    // Largest number of points an index may hold.
    static constexpr std::size_t kMaxPoints = std::size_t{1} << 36;
    // Most points in one leaf. Leaves hold between kLeafCapacity / 2 and kLeafCapacity
    // points, except the single leaf of an index of at most kLeafCapacity points.
    static constexpr std::size_t kLeafCapacity = 32;

    // Builds over n points; point i is (coords[0][i], ..., coords[Dim-1][i]) with item i.
    // The coordinates are copied; the arrays may be released afterwards. Expected
    // O(n log n) on the calling thread, in (Dim + 1) * 8 bytes per point plus the
    // boxes, without further scratch. Fails (InternalError) for n > kMaxPoints or a NaN
    // coordinate.
    KdTree(std::array<const double*, Dim> coords, std::size_t n);

    std::size_t size() const noexcept { return size_; }

    // Storage order: the stored points sit at positions 0 .. size()-1, leaf by leaf, so
    // neighbouring positions are neighbouring points. A pass that queries every stored
    // point runs about twice as fast in this order as in item order at a million
    // points, because each query touches the leaves the previous one touched.
    // Positions must be below size() (InternalError otherwise, except item_at).
    std::uint64_t item_at(std::size_t position) const noexcept;

    // The m-th smallest distance from the point at position to the stored points, the
    // point itself counted at distance 0 (1 <= m <= size()), using scratch[0, m) as
    // working storage for m above 8. Starts at the point's own leaf instead of the
    // root, which saves the descent and finds a tight worst distance at once.
    double kth_distance_at(std::size_t position, std::size_t m, double* scratch) const;

    // Leaves in storage order: leaf j holds the positions [leaf_begin(j), leaf_begin(j + 1)),
    // for j < leaves(); leaf_begin(leaves()) is size().
    std::size_t leaves() const noexcept { return first_leaf_ + 1; }
    std::size_t leaf_begin(std::size_t leaf) const noexcept { return leaf_start_[leaf]; }
    // item_at(leaf_begin(leaf) + i), without looking for the leaf (i below its size).
    std::uint64_t item_in_leaf(std::size_t leaf, std::size_t i) const noexcept {
        const std::size_t count = leaf_start_[leaf + 1] - leaf_start_[leaf];
        return word_item(block_of(leaf)[Dim * count + i]);
    }
    // The first leaf that begins at or after position (leaves() when none does).
    std::size_t first_leaf_from(std::size_t position) const noexcept;

    // kth_distance_at(p, m, scratch) for every position p of the leaf, into
    // out[p - leaf_begin(leaf)] (leaf < leaves(), 1 <= m <= size()). For m up to 8
    // the leaf's queries take the leaf's own points together, several at a time in
    // vector lanes, and each sibling subtree is walked once for all of them, its boxes
    // tested against several queries at a time, instead of once per query.
    void leaf_kth_distances(std::size_t leaf, std::size_t m, double* scratch, double* out) const;

    // The item at position and the m - 1 stored items nearest to its point, into
    // out[0, m) in that order: by distance and, among equal distances, by item, the
    // item at position first whatever its duplicates. A total order, so the answer
    // depends on the points alone, not on the tree's shape or the search. Uses
    // scratch[0, m) (1 <= m <= size()).
    void nearest_items_at(std::size_t position, std::size_t m, double* scratch, std::uint64_t* out) const;

    // The number of stored points strictly within radii[p - leaf_begin(leaf)] of the
    // point at p, the point itself included when its radius is > 0, for every position
    // p of the leaf, into out[p - leaf_begin(leaf)] (leaf < leaves()). One walk for all
    // of them, starting at the leaf itself, so small radii cost the leaf and one box
    // test per level instead of a descent from the root; each box is tested against the
    // queries that reached it, several in vector lanes, and a subtree whose box lies
    // strictly inside a radius is counted from its size, without visiting its points.
    void leaf_counts_within(std::size_t leaf, const double* radii, std::uint64_t* out) const;

private:
    friend class KdTreeBuild<Dim>;
    friend class KdCountWalk<Dim>;   // the counting walk of kd_count_walk.hpp
    friend class KdKthWalk<Dim>;     // the leaf's k-th distance walk of kd_kth_walk.hpp
    using Box = KdBox<Dim>;

    // The broken invariants the member functions check, in kd_tree.cpp and kd_tree_count.cpp.
    static constexpr const char* kPositionOutOfRange = "index position outside [0, size())";
    static constexpr const char* kLeafOutOfRange = "index leaf outside [0, leaves())";

    KdTree() = default;
    // Sizes the tree for n points and allocates its arrays, contents unspecified.
    void allocate(std::size_t n);

    template <class Collector>
    void scan_leaf(std::size_t leaf, const Point& q, Collector& best) const;
    template <class Collector>
    void search_subtree(std::size_t node, double bound, const Point& q, Collector& best) const;
    template <std::size_t M>
    double kth_fixed_at(std::size_t leaf, const Point& q) const;
    template <std::size_t M>
    void leaf_kth_fixed(std::size_t leaf, double* out) const;
    template <class Collector>
    void search_from_leaf(std::size_t leaf, const Point& q, Collector& best) const;
    template <class Visit>
    void for_each_ancestor_sibling(std::size_t leaf, Visit&& visit) const;
    std::size_t leaf_of(std::size_t position) const noexcept;
    Point point_in_leaf(std::size_t leaf, std::size_t position) const noexcept;
    // The leaf's block: its (Dim + 1) * count words, where its records lay during the
    // build (the build writes every word of it as a float64).
    const double* block_of(std::size_t leaf) const noexcept {
        return reinterpret_cast<const double*>(store_.get() + leaf_start_[leaf]);
    }

    // Items are kept in the blocks as the float64 words with the same bits; they are
    // only ever copied, never computed with, so every bit survives.
    static std::uint64_t word_item(double word) noexcept { return std::bit_cast<std::uint64_t>(word); }

    std::size_t size_ = 0;
    unsigned depth_ = 0;                        // every leaf is at this depth
    std::size_t first_leaf_ = 0;                // node index of leaf 0: 2^depth_ - 1
    double leaves_per_point_ = 0.0;             // 2^depth_ / size_, leaf_of's first guess
    LargeArray<Box> boxes_;                     // 2^(depth_+1) - 1 nodes, implicit order
    std::vector<std::uint64_t> leaf_start_;     // 2^depth_ + 1 offsets into the point order
    LargeArray<KdPoint<Dim>> store_;            // size_ records, rewritten as leaf blocks
};

#define VELMARQUIST_EXTERN_TREE(d) extern template class KdTree<d>;
VELMARQUIST_TREE_DIMS_ALL(VELMARQUIST_EXTERN_TREE)
#undef VELMARQUIST_EXTERN_TREE

}  // namespace velmarquist::neighbours
