// One point's strict-radius count, for the tests of the k-d tree (test_kd_tree.cpp,
// test_staged_builds.cpp, tests/fuzz/fuzz_kd_tree.cpp), taken as the estimators take
// counts: by the counting pass over the point's leaf.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "neighbours/kd_tree.hpp"

namespace kd_tree_queries {

// The stored points strictly within r of the point at position p (p < tree.size()),
// itself included when r > 0: leaf_counts_within with r for every point of p's leaf.
template <int Dim>
std::uint64_t count_within(const velmarquist::neighbours::KdTree<Dim>& tree, std::size_t p, double r) {
    using Tree = velmarquist::neighbours::KdTree<Dim>;
    // The last leaf that begins at or before p; the next begins after it, so it holds p.
    const std::size_t leaf = tree.first_leaf_from(p + 1) - 1;
    std::array<double, Tree::kLeafCapacity> radii;
    radii.fill(r);
    std::array<std::uint64_t, Tree::kLeafCapacity> counts;
    tree.leaf_counts_within(leaf, radii.data(), counts.data());
    return counts[p - tree.leaf_begin(leaf)];
}

}  // namespace kd_tree_queries
