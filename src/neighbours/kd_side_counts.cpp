// The nested counts of kd_side_counts.hpp, AVX2 lanes where the processor has them.
#include "neighbours/kd_side_counts.hpp"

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

namespace velmarquist::neighbours {

namespace {

constexpr const char* kSideColumns = "side counts need 1 to kMaxSideColumns side columns of the tree's size";
constexpr const char* kSideLeafOutOfRange = "side counts' leaf outside [0, leaves())";

// Explicit depth-first stack; one entry per level is pushed at most, and the depth of
// an index of kMaxPoints points is below 64.
constexpr std::size_t kStackCapacity = 64;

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

// The walk of leaf_counts, inlined into one entry per vector width, so that the AVX2
// entry is compiled for AVX2 throughout.
template <int Dim>
class KdSideWalk {
public:
    using Tree = KdTree<Dim>;
    using Counts = KdSideCounts<Dim>;
    using Batch = walk::Batch;
    static constexpr std::size_t kBatch = Tree::kLeafCapacity;

    // The leaf's points as queries (z axis-major, padded with r = 0, which reaches no
    // box) and the position of the first, where their sides' values start; the three
    // tallies of each.
    struct Queries {
        alignas(32) double q[Dim][kBatch];
        alignas(32) double r[kBatch];
        std::size_t count;
        std::size_t first;   // position of query 0
    };
    struct Tallies {
        std::uint64_t* z;
        std::uint64_t* a;
        std::uint64_t* b;
    };

    static void count(const Counts& counts, std::size_t leaf, const double* radii, const Tallies& out) noexcept {
        const Tree& tree = *counts.tree_;
        const std::size_t first = tree.leaf_start_[leaf];
        const std::size_t n = tree.leaf_start_[leaf + 1] - first;
        const double* block = tree.block_of(leaf);
        Queries queries;
        for (std::size_t i = 0; i < kBatch; ++i) {
            for (std::size_t a = 0; a < kAxisCount<Dim>; ++a) queries.q[a][i] = i < n ? block[a * n + i] : 0.0;
            queries.r[i] = i < n ? radii[i] : 0.0;
        }
        queries.count = n;
        queries.first = first;
        for (std::size_t i = 0; i < n; ++i) out.z[i] = out.a[i] = out.b[i] = 0;
#if defined(__x86_64__)
        if (processor_has_avx2()) {
            around_leaf_avx2(counts, leaf, queries, out);
            return;
        }
#endif
        around_leaf<2>(counts, leaf, queries, out);
    }

private:
    template <std::size_t Width>
    [[gnu::always_inline]] static void around_leaf(const Counts& counts, std::size_t leaf, const Queries& queries,
                                                   const Tallies& out) noexcept {
        const Tree& tree = *counts.tree_;
        const Batch all = queries.count == kBatch ? ~Batch{0} : (Batch{1} << queries.count) - 1;
        in_subtree<Width>(counts, tree.first_leaf_ + leaf, queries, all, out);
        for (std::size_t node = tree.first_leaf_ + leaf; node != 0; node = (node - 1) / 2) {
            const std::size_t sibling = (node & 1) != 0 ? node + 1 : node - 1;
            in_subtree<Width>(counts, sibling, queries, all, out);
        }
    }

#if defined(__x86_64__)
    [[gnu::target("avx2")]] static void around_leaf_avx2(const Counts& counts, std::size_t leaf,
                                                        const Queries& queries, const Tallies& out) noexcept {
        around_leaf<4>(counts, leaf, queries, out);
    }
#endif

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
    [[gnu::always_inline]] static void scan(const Counts& counts, const double* block, std::size_t begin,
                                            std::size_t end, const double* q_z, const double* q_sides, double r,
                                            std::uint64_t& n_z, std::uint64_t& n_a, std::uint64_t& n_b) noexcept {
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

    // The points of the subtree at node within the radius of each query of active,
    // added to its tallies.
    template <std::size_t Width>
    [[gnu::always_inline]] static void in_subtree(const Counts& counts, std::size_t node, const Queries& queries,
                                                  Batch active, const Tallies& out) noexcept {
        const Tree& tree = *counts.tree_;
        const std::size_t n = tree.size();
        const bool one_each = counts.columns_ == 2;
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
            const bool is_leaf = node >= tree.first_leaf_;
            const Batch partial = reach & ~inside;
            // Leaves are scanned for every query that reaches them; subtrees inside
            // the radius in z only on the sides.
            const Batch scanned = is_leaf ? reach : inside;
            if (scanned != 0) {
                const walk::LeafSpan leaves = walk::node_leaves(tree.depth_, node);
                const std::size_t begin = tree.leaf_start_[leaves.first];
                const std::size_t end = tree.leaf_start_[leaves.first + leaves.count];
                for (Batch bits = scanned; bits != 0; bits &= bits - 1) {
                    const int i = std::countr_zero(bits);
                    std::array<double, Dim> q_z;
                    for (std::size_t a = 0; a < kAxisCount<Dim>; ++a) q_z[a] = queries.q[a][i];
                    std::array<double, Counts::kMaxSideColumns> q_sides;
                    const std::size_t position = queries.first + static_cast<std::size_t>(i);
                    for (std::size_t c = 0; c < counts.columns_; ++c) q_sides[c] = counts.sides_[c * n + position];
                    const bool whole = ((inside >> i) & 1) != 0;
                    const double* block = whole ? nullptr : tree.block_of(node - tree.first_leaf_);
                    if (one_each) {
                        scan<Width, true>(counts, block, begin, end, q_z.data(), q_sides.data(), queries.r[i],
                                          out.z[i], out.a[i], out.b[i]);
                    } else {
                        scan<Width, false>(counts, block, begin, end, q_z.data(), q_sides.data(), queries.r[i],
                                           out.z[i], out.a[i], out.b[i]);
                    }
                }
            }
            if (partial != 0 && !is_leaf) {
                stack[top++] = {2 * node + 2, partial};
                node = 2 * node + 1;
                active = partial;
                continue;
            }
            if (top == 0) return;
            --top;
            node = stack[top].node;
            active = stack[top].active;
        }
    }
};

template <int Dim>
void KdSideCounts<Dim>::leaf_counts(std::size_t leaf, const double* radii, std::uint64_t* n_z, std::uint64_t* n_a,
                                    std::uint64_t* n_b) const {
    VELMARQUIST_ASSERT(leaf < tree_->leaves(), kSideLeafOutOfRange);
    KdSideWalk<Dim>::count(*this, leaf, radii, {n_z, n_a, n_b});
}

#define VELMARQUIST_SIDE_COUNTS(d) template class KdSideCounts<d>;
VELMARQUIST_TREE_DIMS_HERE(VELMARQUIST_SIDE_COUNTS)
#undef VELMARQUIST_SIDE_COUNTS

}  // namespace velmarquist::neighbours
