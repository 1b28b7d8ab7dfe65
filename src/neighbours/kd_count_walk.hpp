// The k-d tree's strict-radius counting walk, one for every count that prunes by the
// tree's boxes (leaf_counts_within in kd_tree_count.cpp, the nested side counts of
// kd_side_counts.cpp), which differ only in what a node the queries reach adds to
// their tallies. Private to the index.
//
//     KdCountWalk[Dim]:
//         leaf_queries(tree, leaf, radii) -> queries   # the leaf's points, radius radii[i]
//         walk(tree, leaf, queries, tally)
//             # the leaf, then the sibling of every ancestor (which together hold each
//             # point once), walked once for all the queries, box tests in vector lanes
//             # (box_lanes: the queries that reach a node, and those of them whose
//             # radius holds all of it); at every node visited:
//             #     tally.at_leaf[Width](tree, queries, node, reach, inside)   # a leaf
//             #     tally.at_inner[Width](tree, queries, node, inside)         # an inner node, inside != 0
//             # and below an inner node for the queries that reach it without holding
//             # all of it.
//         points_of(tree, node) -> (begin, end)        # the node's positions
//         leaf_block(tree, node) -> (block, count)     # a leaf node's axis-major block
//
// The walk is inlined into one entry per vector width, the tally's hooks with it, so
// that the AVX2 entry is compiled for AVX2 throughout.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "common/processor_features.hpp"
#include "neighbours/kd_box_lanes.hpp"
#include "neighbours/kd_lanes.hpp"
#include "neighbours/kd_tree.hpp"

namespace velmarquist::neighbours {

template <int Dim>
class KdCountWalk {
public:
    using Tree = KdTree<Dim>;
    using Batch = walk::Batch;   // one bit a query

    // Queries, axis-major and padded to kBatch lanes with r = 0 (which reaches no box).
    static constexpr std::size_t kBatch = Tree::kLeafCapacity;
    static constexpr std::size_t kWidestLanes = 4;
    struct Queries {
        alignas(32) double q[Dim][kBatch];
        alignas(32) double r[kBatch];
        std::size_t count;
    };

    static Queries leaf_queries(const Tree& tree, std::size_t leaf, const double* r) noexcept {
        const std::size_t count = tree.leaf_start_[leaf + 1] - tree.leaf_start_[leaf];
        const double* block = tree.block_of(leaf);
        Queries queries;
        for (std::size_t i = 0; i < kBatch; ++i) {
            for (std::size_t a = 0; a < kAxisCount<Dim>; ++a) queries.q[a][i] = i < count ? block[a * count + i] : 0.0;
            queries.r[i] = i < count ? r[i] : 0.0;
        }
        queries.count = count;
        return queries;
    }

    // The tally is taken by value: a local copy, which the walk's stores cannot alias,
    // keeps its fields in registers.
    template <class Tally>
    static void walk(const Tree& tree, std::size_t leaf, const Queries& queries, const Tally tally) noexcept {
#if defined(__x86_64__)
        if (processor_has_avx2()) {
            around_leaf_avx2(tree, leaf, queries, tally);
            return;
        }
#endif
        around_leaf<2>(tree, leaf, queries, tally);
    }

    struct Span {
        std::size_t begin;
        std::size_t end;
    };
    [[gnu::always_inline]] static Span points_of(const Tree& tree, std::size_t node) noexcept {
        const walk::LeafSpan leaves = walk::node_leaves(tree.depth_, node);
        return {tree.leaf_start_[leaves.first], tree.leaf_start_[leaves.first + leaves.count]};
    }

    struct Block {
        const double* values;   // values[a * count + t]: axis a of point t
        std::size_t count;
    };
    [[gnu::always_inline]] static Block leaf_block(const Tree& tree, std::size_t node) noexcept {
        const std::size_t leaf = node - tree.first_leaf_;
        return {tree.block_of(leaf), tree.leaf_start_[leaf + 1] - tree.leaf_start_[leaf]};
    }

private:
    // Explicit depth-first stack; one entry per level is pushed at most, and the depth
    // of an index of kMaxPoints points is below 64.
    static constexpr std::size_t kStackCapacity = 64;

    template <std::size_t Width, class Tally>
    [[gnu::always_inline]] static void around_leaf(const Tree& tree, std::size_t leaf, const Queries& queries,
                                                   const Tally& tally) noexcept {
        static_assert(Width <= kWidestLanes, "the queries are padded for kWidestLanes lanes");
        const Batch all = queries.count == kBatch ? ~Batch{0} : (Batch{1} << queries.count) - 1;
        in_subtree<Width>(tree, tree.first_leaf_ + leaf, queries, all, tally);
        for (std::size_t node = tree.first_leaf_ + leaf; node != 0; node = (node - 1) / 2) {
            const std::size_t sibling = (node & 1) != 0 ? node + 1 : node - 1;
            in_subtree<Width>(tree, sibling, queries, all, tally);
        }
    }

#if defined(__x86_64__)
    template <class Tally>
    [[gnu::target("avx2")]] static void around_leaf_avx2(const Tree& tree, std::size_t leaf, const Queries& queries,
                                                        const Tally tally) noexcept {
        around_leaf<4>(tree, leaf, queries, tally);
    }
#endif

    // The subtree at node for the queries of active.
    template <std::size_t Width, class Tally>
    [[gnu::always_inline]] static void in_subtree(const Tree& tree, std::size_t node, const Queries& queries,
                                                  Batch active, const Tally& tally) noexcept {
        struct Pending {
            std::size_t node;
            Batch active;
        };
        std::array<Pending, kStackCapacity> stack;   // trivial: nothing is cleared per call
        std::size_t top = 0;
        for (;;) {
            Batch reach = 0;
            Batch inside = 0;
            walk::box_lanes<Dim, Width>(tree.boxes_[node], queries, active, reach, inside);
            if (node >= tree.first_leaf_) {
                tally.template at_leaf<Width>(tree, queries, node, reach, inside);
            } else {
                if (inside != 0) tally.template at_inner<Width>(tree, queries, node, inside);
                const Batch partial = reach & ~inside;
                if (partial != 0) {
                    stack[top++] = {2 * node + 2, partial};
                    node = 2 * node + 1;
                    active = partial;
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
