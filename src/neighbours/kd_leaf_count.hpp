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
// the end. Lane tallies are integers, so the result does not depend on Width.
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

namespace velmarquist::neighbours::leaf {

// Width float64 lanes and their masks (GCC/clang vector extensions; comparing lanes
// gives all ones, -1, where true). One typedef per width: GCC does not apply
// vector_size through a dependent alias.
template <std::size_t Width>
struct LaneTypes;
template <>
struct LaneTypes<2> {
    typedef double value __attribute__((vector_size(16)));
    typedef std::int64_t mask __attribute__((vector_size(16)));
};
template <>
struct LaneTypes<4> {
    typedef double value __attribute__((vector_size(32)));
    typedef std::int64_t mask __attribute__((vector_size(32)));
};

// |q - p| >= r on one point, NaN comparing false, as every lane does.
[[gnu::always_inline]] inline bool too_far(double q, double p, double r) noexcept { return std::fabs(q - p) >= r; }

template <int Dim, std::size_t Width>
[[gnu::always_inline]] inline std::uint64_t leaf_count(const double* block, std::size_t count,
                                                       const std::array<double, Dim>& q, double r) noexcept {
    using Value = typename LaneTypes<Width>::value;
    using Mask = typename LaneTypes<Width>::mask;
    if (!(0.0 < r)) return 0;
    Value q_lanes[Dim];
    for (std::size_t a = 0; a < static_cast<std::size_t>(Dim); ++a) q_lanes[a] = Value{} + q[a];
    const Value r_lanes = Value{} + r;
    const Mask magnitude = Mask{} + INT64_MAX;   // every bit but the sign
    Mask outside{};                              // minus the tally of each lane
    std::size_t t = 0;
    for (; t + Width <= count; t += Width) {
        Mask far{};
        for (std::size_t a = 0; a < static_cast<std::size_t>(Dim); ++a) {
            Value p;
            std::memcpy(&p, block + a * count + t, sizeof p);   // blocks are 8-byte aligned only
            const Value d = reinterpret_cast<Value>(reinterpret_cast<Mask>(q_lanes[a] - p) & magnitude);
            far |= reinterpret_cast<Mask>(d >= r_lanes);
        }
        outside += far;
    }
    std::int64_t inside = static_cast<std::int64_t>(t);
    for (std::size_t lane = 0; lane < Width; ++lane) inside += outside[lane];
    for (; t < count; ++t) {
        bool far = false;
        for (std::size_t a = 0; a < static_cast<std::size_t>(Dim); ++a) far |= too_far(q[a], block[a * count + t], r);
        inside += far ? 0 : 1;
    }
    return static_cast<std::uint64_t>(inside);
}

}  // namespace velmarquist::neighbours::leaf
