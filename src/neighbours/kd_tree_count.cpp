// The strict-radius counts of the k-d tree (kd_tree.hpp), AVX2 lanes where the processor has them.
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/internal_error.hpp"
#include "common/processor_features.hpp"
#include "neighbours/kd_box_lanes.hpp"
#include "neighbours/kd_lanes.hpp"
#include "neighbours/kd_leaf_count.hpp"
#include "neighbours/kd_tree.hpp"

namespace velmarquist::neighbours {

namespace {

// Explicit depth-first stack; one entry per level is pushed at most, and the depth of
// an index of kMaxPoints points is below 64.
constexpr std::size_t kStackCapacity = 64;

}  // namespace

// The walk of leaf_counts_within, inlined into one entry per
// vector width, so that the AVX2 entry is compiled for AVX2 throughout.
template <int Dim>
class KdTreeCount {
public:
    using Tree = KdTree<Dim>;
    using Point = typename Tree::Point;

    // Queries, axis-major and padded to kBatch lanes with r = 0 (which reaches no box).
    static constexpr std::size_t kBatch = Tree::kLeafCapacity;
    using Batch = walk::Batch;   // one bit a query
    static constexpr std::size_t kWidestLanes = 4;
    struct Queries {
        alignas(32) double q[Dim][kBatch];
        alignas(32) double r[kBatch];
        std::size_t count;
    };

    // The points of the leaf as queries, radius r[i] for its point i.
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

    // out[i] = the stored points strictly within queries.r[i] of query i, all queries
    // from the given leaf: the leaf, then the sibling of every ancestor
    // (for_each_ancestor_sibling of kd_tree.cpp), which together hold each point once,
    // walked once for all the queries.
    static void count(const Tree& tree, std::size_t leaf, const Queries& queries, std::uint64_t* out) noexcept {
        for (std::size_t i = 0; i < queries.count; ++i) out[i] = 0;
#if defined(__x86_64__)
        if (processor_has_avx2()) {
            around_leaf_avx2(tree, leaf, queries, out);
            return;
        }
#endif
        around_leaf<2>(tree, leaf, queries, out);
    }

private:
    template <std::size_t Width>
    [[gnu::always_inline]] static void around_leaf(const Tree& tree, std::size_t leaf, const Queries& queries,
                                                   std::uint64_t* out) noexcept {
        static_assert(Width <= kWidestLanes, "the queries are padded for kWidestLanes lanes");
        const Batch all = queries.count == kBatch ? ~Batch{0} : (Batch{1} << queries.count) - 1;
        in_subtree<Width>(tree, tree.first_leaf_ + leaf, queries, all, out);
        for (std::size_t node = tree.first_leaf_ + leaf; node != 0; node = (node - 1) / 2) {
            const std::size_t sibling = (node & 1) != 0 ? node + 1 : node - 1;
            in_subtree<Width>(tree, sibling, queries, all, out);
        }
    }

#if defined(__x86_64__)
    [[gnu::target("avx2")]] static void around_leaf_avx2(const Tree& tree, std::size_t leaf, const Queries& queries,
                                                        std::uint64_t* out) noexcept {
        around_leaf<4>(tree, leaf, queries, out);
    }
#endif

    // The points of the subtree at node strictly within r[i] of query i, for each query
    // of active, added to out[i]. A subtree whose box lies strictly inside a query's
    // radius is counted from its size, without visiting its points; a leaf is counted
    // point by point for the queries it is neither outside nor inside of.
    template <std::size_t Width>
    [[gnu::always_inline]] static void in_subtree(const Tree& tree, std::size_t node, const Queries& queries,
                                                  Batch active, std::uint64_t* out) noexcept {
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
            if (inside != 0) {
                const std::size_t size = node_count(tree, node);
                for (Batch b = inside; b != 0; b &= b - 1) out[std::countr_zero(b)] += size;
            }
            const Batch partial = reach & ~inside;
            if (partial != 0) {
                if (node >= tree.first_leaf_) {
                    const std::size_t leaf = node - tree.first_leaf_;
                    const std::size_t count = tree.leaf_start_[leaf + 1] - tree.leaf_start_[leaf];
                    const double* block = tree.block_of(leaf);
                    for (Batch b = partial; b != 0; b &= b - 1) {
                        const int i = std::countr_zero(b);
                        Point q;
                        for (std::size_t a = 0; a < kAxisCount<Dim>; ++a) q[a] = queries.q[a][i];
                        out[i] += leaf::leaf_count<Dim, Width>(block, count, q, queries.r[i]);
                    }
                } else {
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

    // The points under node.
    [[gnu::always_inline]] static std::size_t node_count(const Tree& tree, std::size_t node) noexcept {
        const walk::LeafSpan leaves = walk::node_leaves(tree.depth_, node);
        return tree.leaf_start_[leaves.first + leaves.count] - tree.leaf_start_[leaves.first];
    }
};

template <int Dim>
void KdTree<Dim>::leaf_counts_within(std::size_t leaf, const double* radii, std::uint64_t* out) const {
    VELMARQUIST_ASSERT(leaf < leaves(), kLeafOutOfRange);
    KdTreeCount<Dim>::count(*this, leaf, KdTreeCount<Dim>::leaf_queries(*this, leaf, radii), out);
}

#define VELMARQUIST_TREE_COUNT(d)                                                        \
    template void KdTree<d>::leaf_counts_within(std::size_t, const double*, std::uint64_t*) const;
VELMARQUIST_TREE_DIMS_HERE(VELMARQUIST_TREE_COUNT)
#undef VELMARQUIST_TREE_COUNT

}  // namespace velmarquist::neighbours
