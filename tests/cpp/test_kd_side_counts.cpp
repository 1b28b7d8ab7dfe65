// The nested counts of neighbours/kd_side_counts.hpp against a brute-force count in z,
// in z joined with side a and in z joined with side b, over the clouds that break k-d
// trees (kd_tree_clouds.hpp) as z, with sides of ties, infinities and columns that
// follow z (so that whole subtrees fall inside a radius in z and in a side at once),
// at the radii the estimators ask (k-th distances) and at radii that differ from lane
// to lane in kind: zero, negative, NaN, infinite, wide, and just above and below a
// distance.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "common/internal_error.hpp"
#include "common/sample_view.hpp"
#include "kd_tree_clouds.hpp"
#include "neighbours/kd_side_counts.hpp"
#include "neighbours/kd_tree.hpp"

namespace {

using velmarquist::InternalError;
using velmarquist::SampleView;
using velmarquist::neighbours::KdSideCounts;
using velmarquist::neighbours::KdTree;
using kd_tree_clouds::Cloud;
using kd_tree_clouds::CloudCase;
using kd_tree_clouds::cloud_cases;
using kd_tree_clouds::inf;

using Column = std::vector<double>;

// Independent of the index: equal values (equal infinities included) differ by 0.
double gap(double a, double b) { return a == b ? 0.0 : std::fabs(a - b); }

// Points p with every gap below r over the given columns, point i itself included.
std::uint64_t brute_count(const std::vector<const Column*>& columns, std::size_t i, double r) {
    if (!(r > 0.0)) return 0;
    std::uint64_t count = 0;
    const std::size_t n = columns[0]->size();
    for (std::size_t p = 0; p < n; ++p) {
        bool inside = true;
        for (const Column* c : columns) inside = inside && gap((*c)[p], (*c)[i]) < r;
        count += inside ? 1 : 0;
    }
    return count;
}

template <int Dim>
std::vector<Column> axes_of(const Cloud<Dim>& cloud) {
    std::vector<Column> axes(Dim);
    for (const auto& p : cloud) {
        for (std::size_t a = 0; a < Dim; ++a) axes[a].push_back(p[a]);
    }
    return axes;
}

std::vector<SampleView> views_of(const std::vector<Column>& columns) {
    std::vector<SampleView> out;
    for (const Column& c : columns) out.push_back(SampleView::contiguous(c.data(), c.size()));
    return out;
}

// Side a: one column of few values and infinities (ties at every radius). Side b: z's
// first axis itself and a column near it, so that whole subtrees are inside in b too.
std::vector<std::vector<Column>> sides_for(const std::vector<Column>& z, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::uniform_int_distribution<int> pick(0, 4);
    std::normal_distribution<double> noise(0.0, 0.01);
    const double values[] = {-1.0, 0.0, 0.0, 1.0, inf};
    const std::size_t n = z[0].size();
    Column a(n), near(n);
    for (std::size_t i = 0; i < n; ++i) {
        a[i] = values[pick(rng)];
        near[i] = std::isfinite(z[0][i]) ? z[0][i] + noise(rng) : z[0][i];
    }
    return {{a}, {z[0], near}};
}

template <int Dim>
void expect_side_counts_exact(const Cloud<Dim>& cloud, std::size_t reference_stride, std::uint64_t seed) {
    const std::size_t n = cloud.size();
    const std::vector<Column> z = axes_of<Dim>(cloud);
    std::array<const double*, Dim> pointers;
    for (std::size_t a = 0; a < Dim; ++a) pointers[a] = z[a].data();
    const KdTree<Dim> tree(pointers, n);
    const std::vector<std::vector<Column>> sides = sides_for(z, seed);
    const std::vector<SampleView> a = views_of(sides[0]);
    const std::vector<SampleView> b = views_of(sides[1]);
    KdSideCounts<Dim> counts(tree, a, b);
    // Filled in uneven pieces, as the pool's chunks would.
    for (std::size_t begin = 0; begin < n; begin += 97) counts.fill(begin, std::min(n, begin + 97));

    std::vector<const Column*> in_z, in_za, in_zb;
    for (const Column& c : z) in_z.push_back(&c);
    in_za = in_z;
    in_za.push_back(&sides[0][0]);
    in_zb = in_z;
    for (const Column& c : sides[1]) in_zb.push_back(&c);

    std::vector<double> scratch(n);
    std::array<double, KdTree<Dim>::kLeafCapacity> kth, radii;
    std::array<std::uint64_t, KdTree<Dim>::kLeafCapacity> n_z, n_a, n_b, tree_counts;
    const double odd[] = {0.0, -1.0, std::numeric_limits<double>::quiet_NaN(), inf, 1e-300, 3.0, 0.5};
    for (std::size_t leaf = 0; leaf < tree.leaves(); ++leaf) {
        const std::size_t begin = tree.leaf_begin(leaf);
        const std::size_t size = tree.leaf_begin(leaf + 1) - begin;
        tree.leaf_kth_distances(leaf, std::min<std::size_t>(4, n), scratch.data(), kth.data());
        for (const bool mixed : {false, true}) {
            for (std::size_t i = 0; i < size; ++i) {
                radii[i] = !mixed       ? kth[i]
                           : i % 3 == 0 ? odd[(leaf + i) % 7]
                                        : std::nextafter(kth[i], i % 3 == 1 ? inf : -inf);
            }
            counts.leaf_counts(leaf, radii.data(), n_z.data(), n_a.data(), n_b.data());
            tree.leaf_counts_within(leaf, radii.data(), tree_counts.data());
            for (std::size_t i = 0; i < size; ++i) {
                const std::size_t p = begin + i;
                const double r = radii[i];
                const std::string where = "leaf " + std::to_string(leaf) + " position " + std::to_string(p) +
                                          " r=" + std::to_string(r);
                // z alone: the tree's own count, at every position.
                ASSERT_EQ(n_z[i], tree_counts[i]) << where;
                ASSERT_LE(n_a[i], n_z[i]) << where;
                ASSERT_LE(n_b[i], n_z[i]) << where;
                if (p % reference_stride != 0) continue;
                const std::size_t item = tree.item_at(p);
                ASSERT_EQ(n_z[i], brute_count(in_z, item, r)) << where;
                ASSERT_EQ(n_a[i], brute_count(in_za, item, r)) << where;
                ASSERT_EQ(n_b[i], brute_count(in_zb, item, r)) << where;
            }
        }
    }
}

template <class D>
class KdSideCountsExact : public ::testing::Test {};

// Two and three axes: the trees of the conditional estimates' z; five: a wider group.
using Dimensions = ::testing::Types<std::integral_constant<int, 2>, std::integral_constant<int, 3>,
                                    std::integral_constant<int, 5>>;
TYPED_TEST_SUITE(KdSideCountsExact, Dimensions);

TYPED_TEST(KdSideCountsExact, MatchBruteForceOnEveryCloud) {
    constexpr int Dim = TypeParam::value;
    std::uint64_t seed = 1;
    for (const CloudCase<Dim>& c : cloud_cases<Dim>()) {
        SCOPED_TRACE(c.name);
        expect_side_counts_exact<Dim>(c.points, c.points.size() > 2000 ? 331 : 1, seed++);
        if (testing::Test::HasFatalFailure()) return;
    }
    // Tiny trees: one leaf, and a leaf and one point.
    for (std::size_t n : {std::size_t{1}, std::size_t{3}, KdTree<Dim>::kLeafCapacity + 1}) {
        SCOPED_TRACE("n=" + std::to_string(n));
        Cloud<Dim> cloud(n);
        for (std::size_t i = 0; i < n; ++i) cloud[i].fill(static_cast<double>(i % 2));
        expect_side_counts_exact<Dim>(cloud, 1, n);
        if (testing::Test::HasFatalFailure()) return;
    }
}

TEST(KdSideCounts, RefusesSidesThatDoNotFitTheTree) {
    const Column z = {0.0, 1.0, 2.0};
    const KdTree<2> tree({z.data(), z.data()}, z.size());
    const Column short_column = {0.0, 1.0};
    const std::vector<SampleView> fits = {SampleView::contiguous(z.data(), 3)};
    const std::vector<SampleView> too_short = {SampleView::contiguous(short_column.data(), 2)};
    const std::vector<SampleView> none;
    const std::vector<SampleView> too_many(KdSideCounts<2>::kMaxSideColumns, fits[0]);
    EXPECT_THROW(KdSideCounts<2>(tree, fits, too_short), InternalError);
    EXPECT_THROW(KdSideCounts<2>(tree, none, fits), InternalError);
    EXPECT_THROW(KdSideCounts<2>(tree, too_many, fits), InternalError);
    EXPECT_NO_THROW(KdSideCounts<2>(tree, fits, fits));
}

}  // namespace
