// The strict-radius counts of the k-d tree (kd_tree.hpp), walked by kd_count_walk.hpp.
#include <bit>
#include <cstddef>
#include <cstdint>

#include "common/internal_error.hpp"
#include "neighbours/kd_count_walk.hpp"
#include "neighbours/kd_leaf_count.hpp"
#include "neighbours/kd_tree.hpp"

namespace velmarquist::neighbours {

namespace {

// out[i] = the stored points strictly within r[i] of query i. A subtree whose box lies
// strictly inside a query's radius is counted from its size, without visiting its
// points; a leaf is counted point by point for the queries it is neither outside nor
// inside of.
template <int Dim>
class PointTally {
public:
    using Walk = KdCountWalk<Dim>;
    using Batch = typename Walk::Batch;

    std::uint64_t* out;

    template <std::size_t Width>
    [[gnu::always_inline]] void at_leaf(const KdTree<Dim>& tree, const typename Walk::Queries& queries,
                                        std::size_t node, Batch reach, Batch inside) const noexcept {
        if (inside != 0) add_size(tree, node, inside);
        const Batch partial = reach & ~inside;
        if (partial == 0) return;
        const typename Walk::Block block = Walk::leaf_block(tree, node);
        for (Batch b = partial; b != 0; b &= b - 1) {
            const int i = std::countr_zero(b);
            typename KdTree<Dim>::Point q;
            for (std::size_t a = 0; a < kAxisCount<Dim>; ++a) q[a] = queries.q[a][i];
            out[i] += leaf::leaf_count<Dim, Width>(block.values, block.count, q, queries.r[i]);
        }
    }

    template <std::size_t Width>
    [[gnu::always_inline]] void at_inner(const KdTree<Dim>& tree, const typename Walk::Queries&, std::size_t node,
                                         Batch inside) const noexcept {
        add_size(tree, node, inside);
    }

private:
    [[gnu::always_inline]] void add_size(const KdTree<Dim>& tree, std::size_t node, Batch inside) const noexcept {
        const typename Walk::Span points = Walk::points_of(tree, node);
        const std::size_t size = points.end - points.begin;
        for (Batch b = inside; b != 0; b &= b - 1) out[std::countr_zero(b)] += size;
    }
};

}  // namespace

template <int Dim>
void KdTree<Dim>::leaf_counts_within(std::size_t leaf, const double* radii, std::uint64_t* out) const {
    VELMARQUIST_ASSERT(leaf < leaves(), kLeafOutOfRange);
    using Walk = KdCountWalk<Dim>;
    const typename Walk::Queries queries = Walk::leaf_queries(*this, leaf, radii);
    for (std::size_t i = 0; i < queries.count; ++i) out[i] = 0;
    Walk::walk(*this, leaf, queries, PointTally<Dim>{out});
}

#define VELMARQUIST_TREE_COUNT(d)                                                        \
    template void KdTree<d>::leaf_counts_within(std::size_t, const double*, std::uint64_t*) const;
VELMARQUIST_TREE_DIMS_HERE(VELMARQUIST_TREE_COUNT)
#undef VELMARQUIST_TREE_COUNT

}  // namespace velmarquist::neighbours
