// The nested counts of kd_side_counts.hpp, walked by kd_count_walk.hpp.
#include "neighbours/kd_side_counts.hpp"

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/internal_error.hpp"
#include "neighbours/kd_count_walk.hpp"
#include "neighbours/kd_lanes.hpp"
#include "neighbours/kd_leaf_count.hpp"

namespace velmarquist::neighbours {

namespace {

constexpr const char* kSideColumns = "side counts need 1 to kMaxSideColumns side columns of the tree's size";
constexpr const char* kSideLeafOutOfRange = "side counts' leaf outside [0, leaves())";

}  // namespace

template <int Dim>
KdSideCounts<Dim>::KdSideCounts(const KdTree<Dim>& tree, std::span<const SampleView> a, std::span<const SampleView> b)
    : tree_(&tree), a_(a), b_(b), a_columns_(a.size()), columns_(a.size() + b.size()) {
    VELMARQUIST_ASSERT(!a.empty() && !b.empty() && columns_ <= kMaxSideColumns, kSideColumns);
    for (const SampleView& column : a) VELMARQUIST_ASSERT(column.size() == tree.size(), kSideColumns);
    for (const SampleView& column : b) VELMARQUIST_ASSERT(column.size() == tree.size(), kSideColumns);
    sides_ = LargeArray<double>::uninitialised(columns_ * tree.size());
}

template <int Dim>
void KdSideCounts<Dim>::fill(std::size_t begin, std::size_t end) noexcept {
    const std::size_t n = tree_->size();
    for (std::size_t c = 0; c < columns_; ++c) {
        const SampleView column = c < a_columns_ ? a_[c] : b_[c - a_columns_];
        double* out = sides_.get() + c * n;
        for (std::size_t p = begin; p < end; ++p) out[p] = column[tree_->item_at(p)];
    }
}

// The tallies of leaf_counts for the queries of one leaf, at the nodes the walk
// (kd_count_walk.hpp) visits: leaves are scanned for every query that reaches them,
// subtrees inside the radius in z only on the sides.
template <int Dim>
class KdSideTally {
public:
    using Walk = KdCountWalk<Dim>;
    using Counts = KdSideCounts<Dim>;
    using Batch = typename Walk::Batch;

    const Counts& counts;
    std::size_t first;   // position of query 0
    std::uint64_t* z_counts;   // the tallies of leaf_counts
    std::uint64_t* a_counts;
    std::uint64_t* b_counts;

    template <std::size_t Width>
    [[gnu::always_inline]] void at_leaf(const KdTree<Dim>& tree, const typename Walk::Queries& queries,
                                        std::size_t node, Batch reach, Batch inside) const noexcept {
        if (reach != 0) scan_queries<Width>(tree, queries, node, reach, inside, Walk::leaf_block(tree, node).values);
    }

    template <std::size_t Width>
    [[gnu::always_inline]] void at_inner(const KdTree<Dim>& tree, const typename Walk::Queries& queries,
                                         std::size_t node, Batch inside) const noexcept {
        scan_queries<Width>(tree, queries, node, inside, inside, nullptr);
    }

private:
    // scan for each query of scanned over the node's points: in z too (the leaf's
    // block) unless the query is one of inside.
    template <std::size_t Width>
    [[gnu::always_inline]] void scan_queries(const KdTree<Dim>& tree, const typename Walk::Queries& queries,
                                             std::size_t node, Batch scanned, Batch inside,
                                             const double* leaf_block) const noexcept {
        const std::size_t n = tree.size();
        const bool one_each = counts.columns_ == 2;
        const typename Walk::Span points = Walk::points_of(tree, node);
        for (Batch bits = scanned; bits != 0; bits &= bits - 1) {
            const int i = std::countr_zero(bits);
            std::array<double, Dim> q_z;
            for (std::size_t a = 0; a < kAxisCount<Dim>; ++a) q_z[a] = queries.q[a][i];
            std::array<double, Counts::kMaxSideColumns> q_sides;
            const std::size_t position = first + static_cast<std::size_t>(i);
            for (std::size_t c = 0; c < counts.columns_; ++c) q_sides[c] = counts.sides_[c * n + position];
            const double* block = ((inside >> i) & 1) != 0 ? nullptr : leaf_block;
            if (one_each) {
                scan<Width, true>(block, points.begin, points.end, q_z.data(), q_sides.data(), queries.r[i],
                                  z_counts[i], a_counts[i], b_counts[i]);
            } else {
                scan<Width, false>(block, points.begin, points.end, q_z.data(), q_sides.data(), queries.r[i],
                                   z_counts[i], a_counts[i], b_counts[i]);
            }
        }
    }

    // Adds to far the lanes of the Width positions from p (of columns stored stride
    // apart from column) where some column has |q[c] - v| >= r.
    template <std::size_t Width>
    [[gnu::always_inline]] static void add_far(typename Lanes<Width>::mask& far, const double* column,
                                               std::size_t stride, std::size_t columns, std::size_t p,
                                               const double* q, const typename Lanes<Width>::value& r) noexcept {
        using Value = typename Lanes<Width>::value;
        using Mask = typename Lanes<Width>::mask;
        const Mask magnitude = Mask{} + INT64_MAX;
        for (std::size_t c = 0; c < columns; ++c) {
            Value v;
            std::memcpy(&v, column + c * stride + p, sizeof v);
            const Value d = reinterpret_cast<Value>(reinterpret_cast<Mask>((Value{} + q[c]) - v) & magnitude);
            far |= reinterpret_cast<Mask>(d >= r);
        }
    }

    // The query's points among the positions [begin, end): of a leaf, whose block is
    // given and tested in z as well, or of a subtree inside the radius in z (block
    // null), all of whose points count in z. Added to the three tallies; q_sides: the
    // query's side values. OneEach: a and b have one column each, the usual case,
    // whose loops over columns the compiler then unrolls.
    template <std::size_t Width, bool OneEach>
    [[gnu::always_inline]] void scan(const double* block, std::size_t begin, std::size_t end, const double* q_z,
                                     const double* q_sides, double r, std::uint64_t& n_z, std::uint64_t& n_a,
                                     std::uint64_t& n_b) const noexcept {
        using Value = typename Lanes<Width>::value;
        using Mask = typename Lanes<Width>::mask;
        const std::size_t n = counts.tree_->size();
        const std::size_t count = end - begin;
        const double* a = counts.sides_.get();
        const double* b = a + counts.a_columns_ * n;
        const std::size_t a_columns = OneEach ? 1 : counts.a_columns_;
        const std::size_t b_columns = OneEach ? 1 : counts.columns_ - a_columns;
        const Value r_lanes = Value{} + r;
        Mask out_z{};   // minus the tallies of the points outside, per lane
        Mask out_a{};
        Mask out_b{};
        std::size_t t = 0;
        for (; t + Width <= count; t += Width) {
            Mask far_z{};
            if (block != nullptr) add_far<Width>(far_z, block, count, kAxisCount<Dim>, t, q_z, r_lanes);
            Mask far_a = far_z;
            Mask far_b = far_z;
            add_far<Width>(far_a, a, n, a_columns, begin + t, q_sides, r_lanes);
            add_far<Width>(far_b, b, n, b_columns, begin + t, q_sides + a_columns, r_lanes);
            out_z += far_z;
            out_a += far_a;
            out_b += far_b;
        }
        std::int64_t in_z = static_cast<std::int64_t>(count);
        std::int64_t in_a = in_z;
        std::int64_t in_b = in_z;
        for (std::size_t l = 0; l < Width; ++l) {
            in_z += out_z[l];
            in_a += out_a[l];
            in_b += out_b[l];
        }
        for (; t < count; ++t) {
            bool far_z = false;
            if (block != nullptr) {
                for (std::size_t d = 0; d < kAxisCount<Dim>; ++d) {
                    far_z |= leaf::too_far(q_z[d], block[d * count + t], r);
                }
            }
            bool far_a = far_z;
            bool far_b = far_z;
            for (std::size_t c = 0; c < a_columns; ++c) far_a |= leaf::too_far(q_sides[c], a[c * n + begin + t], r);
            for (std::size_t c = 0; c < b_columns; ++c) {
                far_b |= leaf::too_far(q_sides[a_columns + c], b[c * n + begin + t], r);
            }
            in_z -= far_z ? 1 : 0;
            in_a -= far_a ? 1 : 0;
            in_b -= far_b ? 1 : 0;
        }
        n_z += static_cast<std::uint64_t>(in_z);
        n_a += static_cast<std::uint64_t>(in_a);
        n_b += static_cast<std::uint64_t>(in_b);
    }
};

template <int Dim>
void KdSideCounts<Dim>::leaf_counts(std::size_t leaf, const double* radii, std::uint64_t* n_z, std::uint64_t* n_a,
                                    std::uint64_t* n_b) const {
    VELMARQUIST_ASSERT(leaf < tree_->leaves(), kSideLeafOutOfRange);
    using Walk = KdCountWalk<Dim>;
    const typename Walk::Queries queries = Walk::leaf_queries(*tree_, leaf, radii);
    for (std::size_t i = 0; i < queries.count; ++i) n_z[i] = n_a[i] = n_b[i] = 0;
    Walk::walk(*tree_, leaf, queries, KdSideTally<Dim>{*this, tree_->leaf_begin(leaf), n_z, n_a, n_b});
}

#define VELMARQUIST_SIDE_COUNTS(d) template class KdSideCounts<d>;
VELMARQUIST_TREE_DIMS_HERE(VELMARQUIST_SIDE_COUNTS)
#undef VELMARQUIST_SIDE_COUNTS

}  // namespace velmarquist::neighbours
