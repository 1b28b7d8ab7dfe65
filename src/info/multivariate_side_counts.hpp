// The counts of a conditional estimate whose z has several columns, in one walk of z's
// tree (neighbours/kd_side_counts.hpp) instead of a walk of each of the trees of z, of
// x with z and of y with z.
//
//     side_counts[Item](joint, x, y, z, k) -> [n_z, n_xz, n_yz] by sample index
//         # eps_i: the radius pass over the joint tree; each count: the points strictly
//         # within eps_i of point i in that space, itself left out: the counts of
//         # joint_counts(joint, {z, xz, yz}, k) (multivariate_spaces.hpp), exactly
//
// The joint tree and z's are built side by side with the radius pass, as joint_counts
// builds its spaces; the x and y values are then copied into z's storage order, and
// the counts run leaf by leaf of z's tree in storage order.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/large_array.hpp"
#include "info/ksg_formulas.hpp"
#include "info/ksg_radius.hpp"
#include "info/multivariate.hpp"
#include "info/multivariate_spaces.hpp"
#include "neighbours/kd_side_counts.hpp"
#include "neighbours/kd_tree.hpp"
#include "neighbours/kd_tree_build.hpp"
#include "pool/staged_jobs.hpp"
#include "pool/worker_pool.hpp"

namespace velmarquist::info {

// The three counts of the z leaves that begin inside [begin, end) of z's storage positions.
template <class Item, int Dim>
struct SideChunk {
    const neighbours::KdSideCounts<Dim>* sides;
    const neighbours::KdTree<Dim>* tree;
    const double* radii;
    Item* n_z;
    Item* n_xz;
    Item* n_yz;

    void operator()(std::size_t begin, std::size_t end) const {
        using Tree = neighbours::KdTree<Dim>;
        const Tree& t = *tree;
        std::array<double, Tree::kLeafCapacity> leaf_radii;
        std::array<std::uint64_t, Tree::kLeafCapacity> in_z;
        std::array<std::uint64_t, Tree::kLeafCapacity> in_xz;
        std::array<std::uint64_t, Tree::kLeafCapacity> in_yz;
        for (std::size_t leaf = t.first_leaf_from(begin); leaf < t.leaves(); ++leaf) {
            const std::size_t first = t.leaf_begin(leaf);
            if (first >= end) break;
            const std::size_t size = t.leaf_begin(leaf + 1) - first;
            for (std::size_t i = 0; i < size; ++i) leaf_radii[i] = radii[t.item_in_leaf(leaf, i)];
            sides->leaf_counts(leaf, leaf_radii.data(), in_z.data(), in_xz.data(), in_yz.data());
            for (std::size_t i = 0; i < size; ++i) {
                const std::uint64_t item = t.item_in_leaf(leaf, i);
                n_z[item] = static_cast<Item>(neighbours(in_z[i]));
                n_xz[item] = static_cast<Item>(neighbours(in_xz[i]));
                n_yz[item] = static_cast<Item>(neighbours(in_yz[i]));
            }
        }
    }
};

template <class Item>
std::vector<LargeArray<Item>> side_counts(Columns joint, Columns x, Columns y, Columns z, std::uint64_t k) {
    const std::size_t n = joint[0].size();
    const LargeArray<double> radii = LargeArray<double>::uninitialised(n);
    std::vector<LargeArray<Item>> counts;
    for (int s = 0; s < 3; ++s) counts.push_back(LargeArray<Item>::uninitialised(n));
    with_tree_dim(z.size(), [&](auto z_dim) {
        constexpr int Z = decltype(z_dim)::value;
        neighbours::KdTreeBuild<Z> z_build(tree_coords<Z>(z));
        with_tree_dim(joint.size(), [&](auto dim) {
            constexpr int D = decltype(dim)::value;
            const neighbours::KdTree<D> tree = tree_of<D>(tree_coords<D>(joint));
            // z's build first, so that its few long tasks start first and the radius
            // pass's many chunks fill the workers around them.
            pool::ChunkedPass radius(n, radius_chunks<D>(tree, k, radii.get()));
            pool::build_side_by_side({&z_build, &radius});
        });
        const neighbours::KdTree<Z> z_tree = z_build.take();
        neighbours::KdSideCounts<Z> sides(z_tree, x, y);
        pool::parallel_for_chunks(n, [&](std::size_t begin, std::size_t end) { sides.fill(begin, end); });
        pool::parallel_for_chunks(n, SideChunk<Item, Z>{&sides, &z_tree, radii.get(), counts[0].get(), counts[1].get(),
                                                        counts[2].get()});
    });
    return counts;
}

}  // namespace velmarquist::info
