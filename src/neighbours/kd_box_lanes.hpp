// The box test of the k-d tree's counting walk (kd_count_walk.hpp),
// Width queries at a time. Private to the index.
//
//     box_lanes[Dim, Width](box, queries, active) -> (reach, inside)
//         # bit i of reach: query i of active reaches the box (no axis has a gap of
//         # r[i] or more, and 0 < r[i]); of inside: its radius holds all of the box
//         # (the farthest corner is strictly within r[i] on every axis)
//     node_leaves(depth, node) -> (first, count)
//         # the leaves under a node of a tree whose leaves all sit at depth
//
// queries holds q[a][i] (axis a of query i), r[i] and count, padded to whole groups of
// Width lanes. A NaN difference (inf - inf) never compares, so it counts as 0 as
// everywhere in the index.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "neighbours/kd_lanes.hpp"
#include "neighbours/kd_tree.hpp"

namespace velmarquist::neighbours::walk {

// One bit a query of a batch of a full leaf.
using Batch = std::uint32_t;
static_assert(sizeof(Batch) * 8 == KdTree<1>::kLeafCapacity, "a Batch holds one bit per query of a full leaf");

template <int Dim, std::size_t Width, class Queries>
[[gnu::always_inline]] inline void box_lanes(const KdBox<Dim>& box, const Queries& queries, Batch active, Batch& reach,
                                             Batch& inside) noexcept {
    using Value = typename Lanes<Width>::value;
    using Mask = typename Lanes<Width>::mask;
    const Mask magnitude = Mask{} + INT64_MAX;
    constexpr Batch kGroup = (Batch{1} << Width) - 1;
    reach = 0;
    inside = 0;
    for (std::size_t g = 0; g < queries.count; g += Width) {
        if (((active >> g) & kGroup) == 0) continue;
        Value r;
        std::memcpy(&r, queries.r + g, sizeof r);
        const Mask not_positive = ~reinterpret_cast<Mask>(Value{} < r);
        Mask far = not_positive;
        Mask out = not_positive;
        for (std::size_t a = 0; a < kAxisCount<Dim>; ++a) {
            Value q;
            std::memcpy(&q, queries.q[a] + g, sizeof q);
            const Value lo = Value{} + box.lo[a];
            const Value hi = Value{} + box.hi[a];
            far |= reinterpret_cast<Mask>(lo - q >= r) | reinterpret_cast<Mask>(q - hi >= r);
            const Value to_lo = reinterpret_cast<Value>(reinterpret_cast<Mask>(q - lo) & magnitude);
            const Value to_hi = reinterpret_cast<Value>(reinterpret_cast<Mask>(q - hi) & magnitude);
            out |= reinterpret_cast<Mask>(to_lo >= r) | reinterpret_cast<Mask>(to_hi >= r);
        }
        reach |= static_cast<Batch>(~lane_bits<Width>(far) & kGroup) << g;
        inside |= static_cast<Batch>(~lane_bits<Width>(out) & kGroup) << g;
    }
    reach &= active;
    inside &= reach;
}

struct LeafSpan {
    std::size_t first;
    std::size_t count;
};

// Node i of level l (2^l - 1 <= i < 2^(l+1) - 1) covers the leaves
// [first, first + 2^(depth - l)).
[[gnu::always_inline]] inline LeafSpan node_leaves(unsigned depth, std::size_t node) noexcept {
    const unsigned level = static_cast<unsigned>(std::bit_width(node + 1)) - 1;
    const std::size_t shift = depth - level;
    return {(node + 1 - (std::size_t{1} << level)) << shift, std::size_t{1} << shift};
}

}  // namespace velmarquist::neighbours::walk
