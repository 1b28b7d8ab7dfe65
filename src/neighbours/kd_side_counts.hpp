// Three nested strict-radius counts around the points of a k-d tree over the columns
// of one sample (the z of a conditional estimate), in one walk of the tree: the
// points within r in z, and among them those within r in the columns of a side a as
// well, and apart those within r in the columns of a side b.
//
//     class KdSideCounts[Dim](tree, a, b):    # a, b: columns of tree.size() values by item
//         def fill(begin, end)                # the sides' values of the positions
//                                             # [begin, end), copied into storage order;
//                                             # every position is filled once before counting
//         def leaf_counts(leaf, radii, n_z, n_a, n_b)
//             # for point i of the leaf (position leaf_begin(leaf) + i), r = radii[i]:
//             # n_z[i] = points p with |z_p - z_i| < r on every axis of the tree
//             # n_a[i] = of those, the ones with |a_p - a_i| < r on every column of a
//             # n_b[i] likewise for b; each counts the point itself when r > 0
//
// The counts are those of KdTree::leaf_counts_within over trees of the joined columns
// (z with a, z with b), exactly: every comparison is the same |q - p| >= r test per
// axis, a NaN difference counting as 0. The walk prunes by z's boxes alone; a subtree
// inside the radius in z adds its size to n_z and has only the sides' values of its
// points compared, which lie in storage order, contiguous for any subtree. So one
// walk costs about the points within r in z, where counting in the joined spaces
// walks their two trees as well: the faster where r holds few points in z, as in
// conditional estimates whose z has several columns.
//
// Concurrent fill calls on disjoint ranges, and concurrent leaf_counts calls after the
// fill, need no lock; no call allocates but the constructor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "common/large_array.hpp"
#include "common/sample_view.hpp"
#include "neighbours/kd_tree.hpp"

namespace velmarquist::neighbours {

template <int Dim>
class KdSideCounts {
public:
    // Most side columns, a's and b's together.
    static constexpr std::size_t kMaxSideColumns = kMaxTreeDim;

    // Fails (InternalError) when a side is empty, the sides hold more than
    // kMaxSideColumns columns or a column's length is not the tree's size.
    KdSideCounts(const KdTree<Dim>& tree, std::span<const SampleView> a, std::span<const SampleView> b);

    void fill(std::size_t begin, std::size_t end) noexcept;
    void leaf_counts(std::size_t leaf, const double* radii, std::uint64_t* n_z, std::uint64_t* n_a,
                     std::uint64_t* n_b) const;

private:
    template <int D>
    friend class KdSideTally;   // what the counting walk adds at each node

    const KdTree<Dim>* tree_;
    std::span<const SampleView> a_;
    std::span<const SampleView> b_;
    std::size_t a_columns_;
    std::size_t columns_;
    LargeArray<double> sides_;   // column c of the sides (a's, then b's) at c * size(), by position
};

#define VELMARQUIST_EXTERN_SIDE_COUNTS(d) extern template class KdSideCounts<d>;
VELMARQUIST_TREE_DIMS_ALL(VELMARQUIST_EXTERN_SIDE_COUNTS)
#undef VELMARQUIST_EXTERN_SIDE_COUNTS

}  // namespace velmarquist::neighbours
