// The lower bound by which the k-d tree's k-th distance searches prune (kd_tree.cpp,
// kd_kth_walk.hpp). Private to the index.
//
//     max_ignoring_nan(acc, d) = d if d > acc else acc    # a NaN d leaves acc
//     box_lower(box, q) -> the max-norm distance from q to the nearest point of box
#pragma once

#include <array>
#include <cstddef>

#include "neighbours/kd_tree.hpp"

namespace velmarquist::neighbours {

// Larger of acc and d, where a NaN d leaves acc unchanged. Every distance and box gap
// is accumulated this way from 0, which is how inf - inf on an axis counts as 0.
inline double max_ignoring_nan(double acc, double d) noexcept { return d > acc ? d : acc; }

// Distance from q to the nearest point of the box: the largest per-axis gap. Inside
// the box on an axis both differences are <= 0; inf - inf gives NaN and counts as 0.
template <int Dim>
inline double box_lower(const KdBox<Dim>& box, const std::array<double, Dim>& q) noexcept {
    double acc = 0.0;
    for (std::size_t a = 0; a < kAxisCount<Dim>; ++a) {
        acc = max_ignoring_nan(acc, box.lo[a] - q[a]);
        acc = max_ignoring_nan(acc, q[a] - box.hi[a]);
    }
    return acc;
}

}  // namespace velmarquist::neighbours
