// The k-d tree's k-th distance walk for a whole leaf of queries (leaf_kth_distances in
// kd_tree.cpp, for M up to 8 and a leaf of at least M points). Private to the index.
//
//     KdKthWalk[Dim].leaf_kth[M](tree, leaf, places, out)
//         # places[t * M + j]: the M smallest distances from point t of the leaf to the
//         # leaf's own points, ascending (leaf_batch::own_leaf_best);
//         # out[t]: the M-th smallest distance from point t to all stored points
//
// The siblings of the leaf's ancestors, nearest level first, are each walked once for
// all of the leaf's queries rather than once per query: every node's box is tested
// against the queries that reached its parent, Width queries to a vector, so the
// levels near the root, which most of the queries pass through, are walked once. A
// query enters a node while the box's lower bound is below its M-th place
// (!(bound >= worst), as the one-query search prunes), and a leaf's points are
// measured for each query that reached it, inserted into its places by the pass of
// kd_tree_best.hpp. (Measuring the points against Width queries at once does not pay
// in the dimensions this serves: the queries of a vector seldom reach the same
// leaves.) Each query sees every point at most once, and no point nearer than its
// answer is left out, so its M-th place ends as the M-th smallest distance, the value
// the one-query search returns, bit for bit.
//
// Children are taken nearer first for the leaf's first query that reaches them: the
// queries of one leaf lie close together and mostly agree on the order.
//
// The walk is inlined into one entry per vector width, as the counting walk
// (kd_count_walk.hpp) is, so that the AVX2 entry is compiled for AVX2 throughout.
#pragma once

#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#include "common/processor_features.hpp"
#include "neighbours/kd_box_bound.hpp"
#include "neighbours/kd_box_lanes.hpp"
#include "neighbours/kd_lanes.hpp"
#include "neighbours/kd_tree.hpp"
#include "neighbours/kd_tree_best.hpp"

namespace velmarquist::neighbours {

template <int Dim>
class KdKthWalk {
public:
    using Tree = KdTree<Dim>;

    template <std::size_t M>
    static void leaf_kth(const Tree& tree, std::size_t leaf, const double* places, double* out) noexcept {
        State<M> state = start<M>(tree, leaf, places);
#if defined(__x86_64__)
        if (processor_has_avx2()) {
            around_leaf_avx2<M>(tree, leaf, state);
        } else {
            around_leaf<2, M>(tree, leaf, state);
        }
#else
        around_leaf<2, M>(tree, leaf, state);
#endif
        for (std::size_t t = 0; t < state.count; ++t) out[t] = state.places[M - 1][t];
    }

private:
    using Batch = walk::Batch;   // one bit a query
    static constexpr std::size_t kBatch = Tree::kLeafCapacity;
    // Explicit depth-first stack; one entry per level is pushed at most, and the depth
    // of an index of kMaxPoints points is below 64.
    static constexpr std::size_t kStackCapacity = 64;

    // The leaf's queries, axis-major, and their places, place-major (places[j][t]: the
    // j-th smallest of query t), padded to kBatch lanes. A padding lane's places are
    // -inf: no bound is below them, so it reaches no node, and no distance moves them.
    template <std::size_t M>
    struct State {
        alignas(32) double q[Dim][kBatch];
        alignas(32) double places[M][kBatch];
        std::size_t count;
    };

    template <std::size_t M>
    static State<M> start(const Tree& tree, std::size_t leaf, const double* places) noexcept {
        const std::size_t count = tree.leaf_start_[leaf + 1] - tree.leaf_start_[leaf];
        const double* block = tree.block_of(leaf);
        State<M> state;
        for (std::size_t t = 0; t < kBatch; ++t) {
            for (std::size_t a = 0; a < kAxisCount<Dim>; ++a) state.q[a][t] = t < count ? block[a * count + t] : 0.0;
            for (std::size_t j = 0; j < M; ++j)
                state.places[j][t] = t < count ? places[t * M + j] : -std::numeric_limits<double>::infinity();
        }
        state.count = count;
        return state;
    }

    template <std::size_t Width, std::size_t M>
    [[gnu::always_inline]] static void around_leaf(const Tree& tree, std::size_t leaf, State<M>& state) noexcept {
        const Batch all = state.count == kBatch ? ~Batch{0} : (Batch{1} << state.count) - 1;
        for (std::size_t node = tree.first_leaf_ + leaf; node != 0; node = (node - 1) / 2) {
            const std::size_t sibling = (node & 1) != 0 ? node + 1 : node - 1;
            in_subtree<Width, M>(tree, sibling, state, all);
        }
    }

#if defined(__x86_64__)
    template <std::size_t M>
    [[gnu::target("avx2")]] static void around_leaf_avx2(const Tree& tree, std::size_t leaf, State<M>& state) noexcept {
        around_leaf<4, M>(tree, leaf, state);
    }
#endif

    // The queries of active whose M-th place the box's lower bound is below: the
    // largest per-axis gap, a NaN gap (inf - inf) counting as 0, box_lower's bound
    // (kd_box_bound.hpp) in lanes.
    template <std::size_t Width, std::size_t M>
    [[gnu::always_inline]] static Batch reaching(const KdBox<Dim>& box, const State<M>& state, Batch active) noexcept {
        using V = typename Lanes<Width>::value;
        using Mask = typename Lanes<Width>::mask;
        constexpr Batch kGroup = (Batch{1} << Width) - 1;
        Batch reach = 0;
        for (std::size_t g = 0; g < state.count; g += Width) {
            if (((active >> g) & kGroup) == 0) continue;
            V bound = V{};
            for (std::size_t a = 0; a < kAxisCount<Dim>; ++a) {
                V q;
                std::memcpy(&q, state.q[a] + g, sizeof q);
                const V below = (V{} + box.lo[a]) - q;
                const V above = q - (V{} + box.hi[a]);
                bound = below > bound ? below : bound;
                bound = above > bound ? above : bound;
            }
            V worst;
            std::memcpy(&worst, state.places[M - 1] + g, sizeof worst);
            const Mask pruned = reinterpret_cast<Mask>(bound >= worst);
            reach |= static_cast<Batch>(~lane_bits<Width>(pruned) & kGroup) << g;
        }
        return reach & active;
    }

    // Distance from query t to the box, for the order of children.
    template <std::size_t M>
    [[gnu::always_inline]] static double bound_of(const KdBox<Dim>& box, const State<M>& state, std::size_t t) noexcept {
        std::array<double, Dim> q;
        for (std::size_t a = 0; a < kAxisCount<Dim>; ++a) q[a] = state.q[a][t];
        return box_lower<Dim>(box, q);
    }

    // The leaf node's points into the places of each query of reach, one query at a
    // time: the lanes of a group seldom reach the same leaves.
    template <std::size_t M>
    [[gnu::always_inline]] static void at_leaf(const Tree& tree, std::size_t node, State<M>& state, Batch reach) noexcept {
        const std::size_t leaf = node - tree.first_leaf_;
        const std::size_t count = tree.leaf_start_[leaf + 1] - tree.leaf_start_[leaf];
        const double* block = tree.block_of(leaf);
        for (Batch b = reach; b != 0; b &= b - 1) {
            const auto i = static_cast<std::size_t>(std::countr_zero(b));
            double distances[kBatch];
            for (std::size_t t = 0; t < count; ++t) {
                double d = 0.0;
                for (std::size_t a = 0; a < kAxisCount<Dim>; ++a)
                    d = max_ignoring_nan(d, std::fabs(state.q[a][i] - block[a * count + t]));
                distances[t] = d;
            }
            std::array<double, M> p;
            for (std::size_t j = 0; j < M; ++j) p[j] = state.places[j][i];
            for (std::size_t t = 0; t < count; ++t) {
                if (distances[t] < p[M - 1]) best::insert_ascending(p.data(), M, distances[t]);
            }
            for (std::size_t j = 0; j < M; ++j) state.places[j][i] = p[j];
        }
    }

    // The subtree at node for the queries of active.
    template <std::size_t Width, std::size_t M>
    [[gnu::always_inline]] static void in_subtree(const Tree& tree, std::size_t node, State<M>& state,
                                                  Batch active) noexcept {
        struct Pending {
            std::size_t node;
            Batch active;
        };
        std::array<Pending, kStackCapacity> stack;   // trivial: nothing is cleared per call
        std::size_t top = 0;
        for (;;) {
            const Batch reach = reaching<Width, M>(tree.boxes_[node], state, active);
            if (reach != 0) {
                if (node >= tree.first_leaf_) {
                    at_leaf<M>(tree, node, state, reach);
                } else {
                    const std::size_t left = 2 * node + 1;
                    const auto first = static_cast<std::size_t>(std::countr_zero(reach));
                    const bool right_first =
                        bound_of<M>(tree.boxes_[left + 1], state, first) < bound_of<M>(tree.boxes_[left], state, first);
                    stack[top++] = {right_first ? left : left + 1, reach};
                    node = right_first ? left + 1 : left;
                    active = reach;
                    continue;
                }
            }
            if (top == 0) return;
            --top;
            node = stack[top].node;
            active = stack[top].active;
        }
    }
};

}  // namespace velmarquist::neighbours
