// The record a neighbour query returns, shared by the k-d tree (kd_tree.hpp) and the
// one-dimensional sorted index (sorted_index.hpp).
//
//     class Neighbour:
//         distance: float   # maximum-norm distance from the query, never NaN or negative
//         item: int         # the stored point's index in its sample
#pragma once

#include <cstdint>

namespace velmarquist::neighbours {

struct Neighbour {
    double distance;
    std::uint64_t item;
};

}  // namespace velmarquist::neighbours
