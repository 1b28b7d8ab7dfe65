// The dimensions the k-d tree (kd_tree.hpp) is compiled for, in groups that are
// compiled apart.
//
//     group 0: 1, 2, 3                    # velmarquist's own indexes (the fixed module)
//     group 1: 4 .. 8      group 2: 10, 12, 14, 16
//     group 3: 20 .. 32 by 4              group 4: 40 .. 64 by 8
//     tree_dim_for(d) -> the smallest compiled dimension >= d   (d <= kMaxTreeDim)
//
// A space of d columns between two compiled dimensions is indexed in the next one up,
// its missing axes read as 0 for every point: they add nothing to a maximum-norm
// distance and are never the widest axis of a split, so every answer is the one a
// tree of exactly d axes gives. Each source of the tree instantiates the group named
// by VELMARQUIST_TREE_DIM_GROUP (0 when undefined), so the fixed module links only
// group 0 and the wider groups compile side by side.
#pragma once

#include <array>
#include <cstddef>

#define VELMARQUIST_TREE_DIMS_0(X) X(1) X(2) X(3)
#define VELMARQUIST_TREE_DIMS_1(X) X(4) X(5) X(6) X(7) X(8)
#define VELMARQUIST_TREE_DIMS_2(X) X(10) X(12) X(14) X(16)
#define VELMARQUIST_TREE_DIMS_3(X) X(20) X(24) X(28) X(32)
#define VELMARQUIST_TREE_DIMS_4(X) X(40) X(48) X(56) X(64)
#define VELMARQUIST_TREE_DIMS_ALL(X) \
    VELMARQUIST_TREE_DIMS_0(X) VELMARQUIST_TREE_DIMS_1(X) VELMARQUIST_TREE_DIMS_2(X) VELMARQUIST_TREE_DIMS_3(X) VELMARQUIST_TREE_DIMS_4(X)

#ifndef VELMARQUIST_TREE_DIM_GROUP
#define VELMARQUIST_TREE_DIM_GROUP 0
#endif
#define VELMARQUIST_TREE_DIMS_OF(group) VELMARQUIST_TREE_DIMS_OF_(group)
#define VELMARQUIST_TREE_DIMS_OF_(group) VELMARQUIST_TREE_DIMS_##group
// The dimensions this source instantiates.
#define VELMARQUIST_TREE_DIMS_HERE(X) VELMARQUIST_TREE_DIMS_OF(VELMARQUIST_TREE_DIM_GROUP)(X)

namespace velmarquist::neighbours {

#define VELMARQUIST_TREE_DIM_ENTRY(d) d,
inline constexpr std::array kTreeDims{VELMARQUIST_TREE_DIMS_ALL(VELMARQUIST_TREE_DIM_ENTRY)};
#undef VELMARQUIST_TREE_DIM_ENTRY

inline constexpr int kMaxTreeDim = kTreeDims.back();

// The smallest compiled dimension that holds d axes; 0 when d > kMaxTreeDim.
constexpr int tree_dim_for(std::size_t d) noexcept {
    for (int dim : kTreeDims) {
        if (static_cast<std::size_t>(dim) >= d) return dim;
    }
    return 0;
}

}  // namespace velmarquist::neighbours
