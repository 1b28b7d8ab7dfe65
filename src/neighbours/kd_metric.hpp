// The maximum-norm distances of the k-d tree's queries (kd_tree.cpp, kd_tree_nearest.cpp).
// Private to the index.
//
//     max_ignoring_nan(acc, d)                  # max(acc, d), a NaN d leaving acc
//     box_lower(box, q)                         # distance from q to the nearest point of the box
//     box_lower_all(box, block, count, out)     # box_lower for every point of a leaf block
//     leaf_distances(block, count, q, out)      # distances from q to a leaf block's points
//
// Every distance and box gap is accumulated with max_ignoring_nan from 0, which is how
// inf - inf on an axis (a point and a query on the same infinity) counts as 0.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>

#include "neighbours/kd_tree.hpp"

namespace velmarquist::neighbours::metric {

inline double max_ignoring_nan(double acc, double d) { return d > acc ? d : acc; }

// The largest per-axis gap. Inside the box on an axis both differences are <= 0.
template <int Dim, class Box>
inline double box_lower(const Box& box, const std::array<double, Dim>& q) noexcept {
    double acc = 0.0;
    for (std::size_t a = 0; a < kAxisCount<Dim>; ++a) {
        acc = max_ignoring_nan(acc, box.lo[a] - q[a]);
        acc = max_ignoring_nan(acc, q[a] - box.hi[a]);
    }
    return acc;
}

template <int Dim, class Box>
inline void box_lower_all(const Box& box, const double* block, std::size_t count, double* out) noexcept {
    for (std::size_t t = 0; t < count; ++t) {
        double acc = 0.0;
        for (std::size_t a = 0; a < kAxisCount<Dim>; ++a) {
            acc = max_ignoring_nan(acc, box.lo[a] - block[a * count + t]);
            acc = max_ignoring_nan(acc, block[a * count + t] - box.hi[a]);
        }
        out[t] = acc;
    }
}

// The block is axis-major: all first coordinates, then all second ones, ...
template <int Dim>
inline void leaf_distances(const double* block, std::size_t count, const std::array<double, Dim>& q,
                           double* out) noexcept {
    for (std::size_t t = 0; t < count; ++t) {
        double d = 0.0;
        for (std::size_t a = 0; a < kAxisCount<Dim>; ++a) d = max_ignoring_nan(d, std::fabs(q[a] - block[a * count + t]));
        out[t] = d;
    }
}

}  // namespace velmarquist::neighbours::metric
