// The first step of a leaf's k-th distance queries (kd_tree.cpp), for all of the
// leaf's points at once: each point's M smallest distances to the points of its own
// leaf. Private to the index.
//
//     own_leaf_best[Dim, M](block, count, places, wide)
//         # block: a leaf block (axis-major, count <= KdTree::kLeafCapacity points);
//         # places[t * M + j], j < M: the M smallest distances from point t to the
//         # block's points (itself at 0), ascending, +inf where fewer than M exist
//
// Several queries share each pass over the leaf's points, one per vector lane, so the
// insertions of different queries run side by side instead of one chain after another.
// Each lane performs the very comparisons the one-query insertion (kd_tree_best.hpp)
// does, in the same order, so the places hold the same values bit for bit. `wide`
// selects the AVX2 lanes (only where processor_has_avx2()); otherwise SSE2 width.
#pragma once

#include <cstddef>

namespace velmarquist::neighbours::leaf_batch {

template <int Dim, std::size_t M>
void own_leaf_best(const double* block, std::size_t count, double* places, bool wide) noexcept;

// The width own_leaf_best takes on this processor.
bool use_wide_lanes() noexcept;

}  // namespace velmarquist::neighbours::leaf_batch
