// The strict-radius count over one leaf block of the k-d tree (kd_tree_count.cpp),
// Width points at a time. Private to the index.
//
//     leaf_count[Dim, Width](block, count, q, r) -> int
//         # points t of the axis-major block (block[a * count + t] is axis a of point t)
//         # with max over a of |q[a] - p[a]| < r, a NaN difference (inf - inf) counting as 0
//
// A point is inside exactly when 0 < r and no axis has |q[a] - p[a]| >= r: a NaN
// difference never compares, which is how it counts as 0, and the ordered comparison
// gives the same answer as forming the maximum and comparing it, for every r (NaN and
// infinities included). So the lanes need neither a maximum nor a branch: each axis
// adds its "too far" mask, and the lanes' outside tallies are subtracted from count at
// the end. A block whose length is not a multiple of Width ends with the last Width
// points, their already counted lanes masked off. Lane tallies are integers, so the
// result does not depend on Width.
//
// The kernel is inlined into its caller and compiled for the caller's instruction set:
// Width 2 is one SSE2 register per axis, Width 4 one AVX2 register where the caller
// is compiled for AVX2 (and a pair of SSE2 registers where it is not).
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "neighbours/kd_lanes.hpp"

namespace velmarquist::neighbours::leaf {

// |q - p| >= r on one point, NaN comparing false, as every lane does.
[[gnu::always_inline]] inline bool too_far(double q, double p, double r) noexcept { return std::fabs(q - p) >= r; }

// Adds the lanes' "too far" masks of the Width points from position t of the block,
// where keep is set, to outside. (Vectors travel by reference: passing or returning
// an AVX vector by value from code compiled without AVX would change the ABI.)
template <int Dim, std::size_t Width>
[[gnu::always_inline]] inline void add_far_lanes(typename Lanes<Width>::mask& outside, const double* block,
                                                 std::size_t count, std::size_t t,
                                                 const typename Lanes<Width>::value* q_lanes,
                                                 const typename Lanes<Width>::value& r_lanes,
                                                 const typename Lanes<Width>::mask& keep) noexcept {
    using Value = typename Lanes<Width>::value;
    using Mask = typename Lanes<Width>::mask;
    const Mask magnitude = Mask{} + INT64_MAX;   // every bit but the sign
    Mask far{};
    for (std::size_t a = 0; a < static_cast<std::size_t>(Dim); ++a) {
        Value p;
        std::memcpy(&p, block + a * count + t, sizeof p);   // blocks are 8-byte aligned only
        const Value d = reinterpret_cast<Value>(reinterpret_cast<Mask>(q_lanes[a] - p) & magnitude);
        far |= reinterpret_cast<Mask>(d >= r_lanes);
    }
    outside += far & keep;
}

template <int Dim, std::size_t Width>
[[gnu::always_inline]] inline std::uint64_t leaf_count(const double* block, std::size_t count,
                                                       const std::array<double, Dim>& q, double r) noexcept {
    using Value = typename Lanes<Width>::value;
    using Mask = typename Lanes<Width>::mask;
    if (!(0.0 < r)) return 0;
    Value q_lanes[Dim];
    for (std::size_t a = 0; a < static_cast<std::size_t>(Dim); ++a) q_lanes[a] = Value{} + q[a];
    const Value r_lanes = Value{} + r;
    Mask outside{};                              // minus the tally of each lane
    std::size_t t = 0;
    const Mask all = Mask{} - 1;
    for (; t + Width <= count; t += Width) add_far_lanes<Dim, Width>(outside, block, count, t, q_lanes, r_lanes, all);
    std::int64_t inside = static_cast<std::int64_t>(count);
    if (t < count && count >= Width) {
        // The last Width points, of which the first Width - (count - t) were counted
        // above: their lanes are masked off, so the tail needs no branch per point.
        Mask lane{};
        for (std::size_t i = 0; i < Width; ++i) lane[i] = static_cast<std::int64_t>(i);
        const Mask fresh = lane >= static_cast<std::int64_t>(Width - (count - t));
        add_far_lanes<Dim, Width>(outside, block, count, count - Width, q_lanes, r_lanes, fresh);
        t = count;
    }
    for (std::size_t i = 0; i < Width; ++i) inside += outside[i];
    for (; t < count; ++t) {   // blocks shorter than Width
        bool far = false;
        for (std::size_t a = 0; a < static_cast<std::size_t>(Dim); ++a) far |= too_far(q[a], block[a * count + t], r);
        inside -= far ? 1 : 0;
    }
    return static_cast<std::uint64_t>(inside);
}

}  // namespace velmarquist::neighbours::leaf
