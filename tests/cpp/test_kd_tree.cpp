// The neighbour index against a brute-force reference, in one, two and three
// dimensions, over clouds chosen to break k-d trees: ties, duplicates, grids, lines,
// extreme magnitudes, infinities and a layout that a sum-of-offsets bound gets wrong.
// The index answers self-queries (the k-th distance and the strict-radius count from
// a stored point), as the estimators ask them; a query from a point off the cloud is
// made by building over the cloud with that point added and querying from its
// position. Every m-th distance, every count and the nearest items are compared with
// the reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/internal_error.hpp"
#include "neighbours/kd_tree.hpp"
#include "kd_tree_clouds.hpp"
#include "kd_tree_queries.hpp"

namespace {

using velmarquist::InternalError;
using velmarquist::neighbours::KdTree;
using kd_tree_queries::count_within;
using kd_tree_clouds::Cloud;
using kd_tree_clouds::CloudCase;
using kd_tree_clouds::Pt;
using kd_tree_clouds::cloud_cases;
using kd_tree_clouds::each_axis;
using kd_tree_clouds::extra_queries;
using kd_tree_clouds::generate;
using kd_tree_clouds::inf;

// The reference metric, written independently of the index: the largest coordinate
// difference, where equal coordinates (equal infinities included) differ by 0.
template <int Dim>
double reference_distance(const Pt<Dim>& a, const Pt<Dim>& b) {
    double d = 0.0;
    for (std::size_t k = 0; k < a.size(); ++k) d = std::max(d, a[k] == b[k] ? 0.0 : std::fabs(a[k] - b[k]));
    return d;
}

template <int Dim>
std::vector<double> reference_sorted(const Cloud<Dim>& cloud, const Pt<Dim>& q) {
    std::vector<double> d;
    for (const auto& p : cloud) d.push_back(reference_distance<Dim>(p, q));
    std::sort(d.begin(), d.end());
    return d;
}

template <int Dim>
KdTree<Dim> build(const Cloud<Dim>& cloud) {
    // The columns die before the first query: the index must own its copy.
    std::vector<std::vector<double>> columns(Dim);
    for (const auto& p : cloud) {
        for (std::size_t k = 0; k < Dim; ++k) columns[k].push_back(p[k]);
    }
    std::array<const double*, Dim> pointers;
    for (std::size_t k = 0; k < Dim; ++k) pointers[k] = columns[k].data();
    return KdTree<Dim>(pointers, cloud.size());
}

// Radii at which a count can go wrong: distances that occur (strictness), their
// neighbouring doubles, and the extremes. Radii that enclose most of the cloud only
// when wide is set, since their answers cost O(n) each.
std::vector<double> probe_radii(const std::vector<double>& sorted, bool wide) {
    std::vector<double> radii = {0.0, std::numeric_limits<double>::denorm_min(), 1e-300, 1.0};
    const std::size_t n = sorted.size();
    std::vector<std::size_t> ranks = {0, 1, 2, 5, 10};
    if (wide) {
        radii.insert(radii.end(), {std::numeric_limits<double>::max(), inf});
        ranks.insert(ranks.end(), {n / 2, n - 1});
    }
    for (std::size_t rank : ranks) {
        if (rank >= n) continue;
        const double r = sorted[rank];
        radii.insert(radii.end(), {r, std::nextafter(r, inf), std::nextafter(r, 0.0)});
    }
    return radii;
}

// The storage position of item, found by the one query that names items.
template <int Dim>
std::size_t position_of(const KdTree<Dim>& tree, std::uint64_t item) {
    for (std::size_t p = 0; p < tree.size(); ++p) {
        if (tree.item_at(p) == item) return p;
    }
    ADD_FAILURE() << "item " << item << " is not stored";
    return 0;
}

// Both queries from the stored point at position p against the reference: the m-th
// distance for every m that takes a path of its own (the fixed collectors up to 8,
// the sorted buffer up to 32, the heap beyond), and the count at the radii where a
// count can go wrong. Answers that reach O(n) points (m near n, wide radii) only when
// wide is set.
template <int Dim>
void expect_self_queries_exact(const KdTree<Dim>& tree, const Cloud<Dim>& cloud, std::size_t p, bool wide) {
    const std::size_t n = cloud.size();
    const std::vector<double> ref = reference_sorted<Dim>(cloud, cloud[tree.item_at(p)]);
    std::vector<double> scratch(n);
    std::vector<std::size_t> counts;
    for (std::size_t m = 1; m <= 21; ++m) counts.push_back(m);
    counts.insert(counts.end(), {33, 40});
    if (wide) counts.insert(counts.end(), {64, n});
    for (std::size_t m : counts) {
        if (m > n) continue;
        ASSERT_EQ(tree.kth_distance_at(p, m, scratch.data()), ref[m - 1]) << "position " << p << " m=" << m;
    }
    for (double r : probe_radii(ref, wide)) {
        const auto inside = static_cast<std::size_t>(std::lower_bound(ref.begin(), ref.end(), r) - ref.begin());
        ASSERT_EQ(count_within<Dim>(tree, p, r), inside) << "position " << p << " r=" << r;
    }
}

// The queries from q, which need not be a point of the cloud: over the cloud with q
// added as the last item, from q's position (q counts itself at distance 0, as the
// reference over the same points does).
template <int Dim>
void expect_queries_exact(const Cloud<Dim>& cloud, const Pt<Dim>& q, bool wide = true) {
    Cloud<Dim> with_q = cloud;
    with_q.push_back(q);
    const KdTree<Dim> tree = build<Dim>(with_q);
    const std::size_t p = position_of<Dim>(tree, cloud.size());
    expect_self_queries_exact<Dim>(tree, with_q, p, wide);
}

// Storage order holds every point once, and the self-queries from every stride-th
// position agree with the reference.
template <int Dim>
void expect_storage_order_exact(const KdTree<Dim>& tree, const Cloud<Dim>& cloud, std::size_t stride) {
    const std::size_t n = cloud.size();
    std::vector<bool> seen(n, false);
    for (std::size_t p = 0; p < n; ++p) {
        const std::uint64_t item = tree.item_at(p);
        ASSERT_LT(item, n);
        ASSERT_FALSE(seen[item]) << "item " << item << " stored twice";
        seen[item] = true;
    }
    for (std::size_t p = 0; p < n; p += stride) {
        expect_self_queries_exact<Dim>(tree, cloud, p, p % 8 == 0);
        if (testing::Test::HasFatalFailure()) return;
    }
}

template <class DimConstant>
class KdTreeExact : public testing::Test {};

using Dimensions = testing::Types<std::integral_constant<int, 1>, std::integral_constant<int, 2>,
                                  std::integral_constant<int, 3>>;
TYPED_TEST_SUITE(KdTreeExact, Dimensions);

TYPED_TEST(KdTreeExact, MatchesBruteForceOnEveryCloud) {
    constexpr int Dim = TypeParam::value;
    for (const CloudCase<Dim>& c : cloud_cases<Dim>()) {
        SCOPED_TRACE(c.name);
        const KdTree<Dim> tree = build<Dim>(c.points);
        ASSERT_EQ(tree.size(), c.points.size());
        // Large clouds: about 40 of their points as queries, to keep the O(n) reference
        // and the O(n)-point answers affordable.
        const std::size_t stride = c.points.size() > 2000 ? c.points.size() / 40 + 1 : 1;
        const Cloud<Dim> queries = extra_queries<Dim>();
        for (std::size_t i = 0; i < queries.size(); ++i) {
            expect_queries_exact<Dim>(c.points, queries[i], i % 8 == 0);
            if (testing::Test::HasFatalFailure()) return;
        }
        expect_storage_order_exact<Dim>(tree, c.points, stride);
        if (testing::Test::HasFatalFailure()) return;
    }
}

TYPED_TEST(KdTreeExact, SmallSizesAroundLeafAndLevelBoundaries) {
    constexpr int Dim = TypeParam::value;
    constexpr std::size_t leaf = KdTree<Dim>::kLeafCapacity;
    for (std::size_t n : {std::size_t{1}, std::size_t{2}, std::size_t{3}, leaf - 1, leaf, leaf + 1, 2 * leaf,
                          2 * leaf + 1, 4 * leaf - 1, 4 * leaf + 1}) {
        SCOPED_TRACE("n=" + std::to_string(n));
        const Cloud<Dim> cloud = generate<Dim>(n, n, [](std::mt19937_64& r, std::size_t) {
            return each_axis<Dim>([&](std::size_t) { return double(std::uniform_int_distribution<int>(0, 4)(r)); });
        });
        const KdTree<Dim> tree = build<Dim>(cloud);
        for (const Pt<Dim>& q : extra_queries<Dim>()) {
            expect_queries_exact<Dim>(cloud, q);
            if (testing::Test::HasFatalFailure()) return;
        }
        expect_storage_order_exact<Dim>(tree, cloud, 1);
    }
}

// The leaves cover the storage order in consecutive runs, and the queries of a whole
// leaf answer what the single queries from its positions answer: every m that takes a
// leaf path of its own (1 to 8) and one past them; a sample of positions is checked
// against the reference directly, so the two cannot agree on a wrong answer.
template <int Dim>
void expect_leaf_queries_exact(const KdTree<Dim>& tree, const Cloud<Dim>& cloud, std::size_t reference_stride) {
    const std::size_t n = cloud.size();
    ASSERT_EQ(tree.leaf_begin(0), 0u);
    ASSERT_EQ(tree.leaf_begin(tree.leaves()), n);
    std::vector<double> scratch(n);
    std::array<double, KdTree<Dim>::kLeafCapacity> out;
    for (std::size_t leaf = 0; leaf < tree.leaves(); ++leaf) {
        const std::size_t begin = tree.leaf_begin(leaf);
        const std::size_t end = tree.leaf_begin(leaf + 1);
        ASSERT_TRUE(begin < end || n == 0) << "leaf " << leaf << " is empty";
        ASSERT_LE(end - begin, KdTree<Dim>::kLeafCapacity);
        ASSERT_EQ(tree.first_leaf_from(begin), leaf);
        if (begin + 1 < end) {
            ASSERT_EQ(tree.first_leaf_from(begin + 1), leaf + 1);
        }
        for (std::size_t m = 1; m <= 9 && m <= n; ++m) {
            tree.leaf_kth_distances(leaf, m, scratch.data(), out.data());
            for (std::size_t p = begin; p < end; ++p) {
                ASSERT_EQ(tree.item_in_leaf(leaf, p - begin), tree.item_at(p)) << "leaf " << leaf << " position " << p;
                ASSERT_EQ(out[p - begin], tree.kth_distance_at(p, m, scratch.data()))
                    << "leaf " << leaf << " position " << p << " m=" << m;
                if (p % reference_stride == 0) {
                    const std::vector<double> ref = reference_sorted<Dim>(cloud, cloud[tree.item_at(p)]);
                    ASSERT_EQ(out[p - begin], ref[m - 1]) << "leaf " << leaf << " position " << p << " m=" << m;
                }
            }
        }
        // The leaf's counts, at radii as the estimators ask them (k-th distances) and
        // at radii that differ from lane to lane in kind: zero, negative, NaN, infinite,
        // just above and below a distance.
        const std::size_t size = end - begin;
        std::array<double, KdTree<Dim>::kLeafCapacity> radii;
        std::array<std::uint64_t, KdTree<Dim>::kLeafCapacity> counts;
        tree.leaf_kth_distances(leaf, std::min<std::size_t>(4, n), scratch.data(), out.data());
        const double odd[] = {0.0, -1.0, std::numeric_limits<double>::quiet_NaN(), inf, 1e-300, 3.0};
        for (const bool mixed : {false, true}) {
            for (std::size_t i = 0; i < size; ++i) {
                radii[i] = !mixed ? out[i]
                    : i % 3 == 0 ? odd[(leaf + i) % 6]
                    : std::nextafter(out[i], i % 3 == 1 ? inf : -inf);
            }
            tree.leaf_counts_within(leaf, radii.data(), counts.data());
            for (std::size_t p = begin; p < end; ++p) {
                const double r = radii[p - begin];
                ASSERT_EQ(counts[p - begin], count_within<Dim>(tree, p, r)) << "leaf " << leaf << " position " << p << " r=" << r;
                if (p % reference_stride == 0 && !std::isnan(r)) {
                    const std::vector<double> ref = reference_sorted<Dim>(cloud, cloud[tree.item_at(p)]);
                    const auto inside = static_cast<std::size_t>(std::lower_bound(ref.begin(), ref.end(), r) - ref.begin());
                    ASSERT_EQ(counts[p - begin], r > 0.0 ? inside : 0u) << "leaf " << leaf << " position " << p << " r=" << r;
                }
            }
        }
    }
    ASSERT_EQ(tree.first_leaf_from(n), tree.leaves());
}

// The leaf queries on every cloud and on tiny indexes.
template <int Dim>
void expect_leaf_queries_exact_everywhere() {
    constexpr std::size_t leaf = KdTree<Dim>::kLeafCapacity;
    for (const CloudCase<Dim>& c : cloud_cases<Dim>()) {
        SCOPED_TRACE(c.name);
        expect_leaf_queries_exact<Dim>(build<Dim>(c.points), c.points, c.points.size() > 2000 ? 997 : 13);
        if (testing::Test::HasFatalFailure()) return;
    }
    // Tiny indexes, whose single leaf can hold fewer points than the m asked for.
    for (std::size_t n : {std::size_t{1}, std::size_t{2}, std::size_t{5}, std::size_t{8}, leaf, leaf + 1,
                          4 * leaf + 1}) {
        SCOPED_TRACE("n=" + std::to_string(n));
        const Cloud<Dim> cloud = generate<Dim>(n, n, [](std::mt19937_64& r, std::size_t) {
            return each_axis<Dim>([&](std::size_t) { return double(std::uniform_int_distribution<int>(0, 2)(r)); });
        });
        expect_leaf_queries_exact<Dim>(build<Dim>(cloud), cloud, 1);
        if (testing::Test::HasFatalFailure()) return;
    }
}

TYPED_TEST(KdTreeExact, LeafQueriesMatchSingleQueriesAndTheReference) {
    expect_leaf_queries_exact_everywhere<TypeParam::value>();
}

// The leaf queries of the multivariate estimators' wider trees, whose walk for all of a
// leaf's queries at once is compiled for each dimension.
template <class DimConstant>
class KdTreeWideLeafQueries : public testing::Test {};

using WideDimensions = testing::Types<std::integral_constant<int, 4>, std::integral_constant<int, 5>,
                                      std::integral_constant<int, 6>>;
TYPED_TEST_SUITE(KdTreeWideLeafQueries, WideDimensions);

TYPED_TEST(KdTreeWideLeafQueries, MatchSingleQueriesAndTheReference) {
    expect_leaf_queries_exact_everywhere<TypeParam::value>();
}

// The nearest items from every stored point (about 40 of them on large clouds): the
// point's own item first, then the others by (reference distance, item), for counts
// inside a leaf, at its capacity and past it; one reference per query serves them all.
TYPED_TEST(KdTreeExact, NearestItemsAreItselfThenByDistanceAndItem) {
    constexpr int Dim = TypeParam::value;
    for (const CloudCase<Dim>& c : cloud_cases<Dim>()) {
        SCOPED_TRACE(c.name);
        const KdTree<Dim> tree = build<Dim>(c.points);
        const std::size_t n = c.points.size();
        const std::size_t stride = n > 500 ? n / 40 + 1 : 1;
        const std::size_t counts[] = {1, 2, 6, KdTree<Dim>::kLeafCapacity, KdTree<Dim>::kLeafCapacity + 3};
        const std::size_t most = std::min(counts[4], n);
        std::vector<double> scratch(most);
        std::vector<std::uint64_t> got(most);
        for (std::size_t p = 0; p < n; p += stride) {
            const std::uint64_t self = tree.item_at(p);
            std::vector<std::uint64_t> expected(n);
            for (std::size_t i = 0; i < n; ++i) expected[i] = i;
            std::stable_sort(expected.begin(), expected.end(), [&](std::uint64_t a, std::uint64_t b) {
                const double da = a == self ? -1.0 : reference_distance<Dim>(c.points[a], c.points[self]);
                const double db = b == self ? -1.0 : reference_distance<Dim>(c.points[b], c.points[self]);
                return da < db;
            });
            for (std::size_t count : counts) {
                const std::size_t m = std::min(count, n);
                tree.nearest_items_at(p, m, scratch.data(), got.data());
                ASSERT_TRUE(std::equal(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(m), got.begin()))
                    << "m=" << m << " position=" << p;
            }
        }
    }
}

TYPED_TEST(KdTreeExact, EmptyIndexHoldsNothing) {
    constexpr int Dim = TypeParam::value;
    const KdTree<Dim> tree = build<Dim>({});
    EXPECT_EQ(tree.size(), 0u);
    ASSERT_EQ(tree.leaves(), 1u);
    EXPECT_EQ(tree.leaf_begin(1), 0u);
}

// Equal infinities are at distance 0 on their axis; different ones, or an infinity
// and a finite value, at infinite distance.
TEST(KdTreeInfinities, EqualInfinitiesAreAtDistanceZero) {
    const Cloud<2> cloud = {{inf, 0.0}, {inf, 1.0}, {-inf, 0.0}, {0.0, 0.0}, {inf, inf}};
    const KdTree<2> tree = build<2>(cloud);
    struct Case {
        Pt<2> q;
        std::vector<double> sorted;
    };
    const std::vector<Case> cases = {
        {{inf, 0.0}, {0.0, 1.0, inf, inf, inf}},
        {{-inf, 0.0}, {0.0, inf, inf, inf, inf}},
        {{inf, inf}, {0.0, inf, inf, inf, inf}},
        {{5.0, 0.5}, {5.0, inf, inf, inf, inf}},
    };
    for (const Case& c : cases) {
        // From q added to the cloud: q itself comes first, at distance 0.
        Cloud<2> with_q = cloud;
        with_q.push_back(c.q);
        const KdTree<2> probe = build<2>(with_q);
        const std::size_t p = position_of<2>(probe, cloud.size());
        std::vector<double> got;
        std::vector<double> scratch(with_q.size());
        for (std::size_t m = 2; m <= with_q.size(); ++m) got.push_back(probe.kth_distance_at(p, m, scratch.data()));
        EXPECT_EQ(got, c.sorted) << c.q[0] << "," << c.q[1];
        const auto finite = static_cast<std::uint64_t>(std::count_if(c.sorted.begin(), c.sorted.end(),
                                                                     [](double d) { return d < inf; }));
        EXPECT_EQ(count_within<2>(probe, p, inf), finite + 1);
    }
    expect_storage_order_exact<2>(tree, cloud, 1);
}

// Orthant clusters around the origin with one point P just across every split plane
// from the query q. The nearest point of q's own orthant, and of every orthant across
// fewer planes, is 3.4 away; P is 1.8 away, at a gap of 1.8 on each axis. A bound that
// adds the per-axis gaps (1.8 * Dim >= 3.6 > 3.4) would prune P's cell and report 3.4;
// the largest gap (1.8 < 3.4) keeps it.
template <int Dim>
void expect_finds_point_across_all_planes() {
    Cloud<Dim> cloud;
    const std::size_t cells = std::size_t{1} << Dim;
    for (std::size_t orthant = 0; orthant < cells; ++orthant) {
        for (int a = 5; a <= 10; ++a) {
            for (int b = 5; b <= 10; ++b) {
                cloud.push_back(each_axis<Dim>([&](std::size_t k) {
                    const double magnitude = k == 0 ? a : (k == 1 ? b : (a + b) / 2);
                    return ((orthant >> k) & 1) != 0 ? magnitude : -magnitude;
                }));
            }
        }
    }
    const Pt<Dim> p = each_axis<Dim>([](std::size_t) { return 0.2; });
    const Pt<Dim> q = each_axis<Dim>([](std::size_t) { return -1.6; });
    cloud.push_back(p);

    double own_side = inf;  // nearest point other than P
    for (std::size_t i = 0; i + 1 < cloud.size(); ++i) own_side = std::min(own_side, reference_distance<Dim>(cloud[i], q));
    const double gap = 0.2 - (-1.6);
    ASSERT_EQ(own_side, 3.4);
    ASSERT_GT(gap * Dim, own_side);  // the sum of offsets exceeds the worst held distance
    ASSERT_LT(gap, own_side);        // the largest offset does not

    // From q added to the cloud: its nearest other point is P, and P alone lies
    // closer than own_side.
    Cloud<Dim> with_q = cloud;
    with_q.push_back(q);
    const KdTree<Dim> tree = build<Dim>(with_q);
    const std::size_t at_q = position_of<Dim>(tree, cloud.size());
    double scratch[2];
    EXPECT_EQ(tree.kth_distance_at(at_q, 2, scratch), reference_distance<Dim>(p, q));
    EXPECT_EQ(count_within<Dim>(tree, at_q, own_side), 2u);
    expect_queries_exact<Dim>(cloud, q);
}

TEST(KdTreeAdversarial, FindsNearestAcrossBothSplitPlanes) { expect_finds_point_across_all_planes<2>(); }
TEST(KdTreeAdversarial, FindsNearestAcrossAllThreeSplitPlanes) { expect_finds_point_across_all_planes<3>(); }

// Readers share the index without locks: four threads querying concurrently must see
// what one thread sees.
TEST(KdTreeConcurrency, ConcurrentReadersAgreeWithOneReader) {
    const Cloud<2> cloud = generate<2>(20000, 11, [](std::mt19937_64& r, std::size_t) {
        return each_axis<2>([&](std::size_t) { return double(std::uniform_int_distribution<int>(0, 200)(r)); });
    });
    const KdTree<2> tree = build<2>(cloud);
    const std::size_t n = cloud.size();
    auto pass = [&](std::vector<double>& kth, std::vector<std::uint64_t>& counts) {
        std::vector<double> scratch(6);
        for (std::size_t p = 0; p < n; ++p) {
            kth[p] = tree.kth_distance_at(p, 6, scratch.data());
            counts[p] = count_within<2>(tree, p, kth[p] + 0.5);
        }
    };
    std::vector<double> kth(n);
    std::vector<std::uint64_t> counts(n);
    pass(kth, counts);
    std::vector<std::vector<double>> kth_t(4, std::vector<double>(n));
    std::vector<std::vector<std::uint64_t>> counts_t(4, std::vector<std::uint64_t>(n));
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < 4; ++t) threads.emplace_back([&, t] { pass(kth_t[t], counts_t[t]); });
    for (auto& th : threads) th.join();
    for (std::size_t t = 0; t < 4; ++t) {
        EXPECT_EQ(kth_t[t], kth) << "thread " << t;
        EXPECT_EQ(counts_t[t], counts) << "thread " << t;
    }
}

// The nodes' boxes stay a small overhead on the points' own storage: one box a node,
// and every leaf holds at least half its capacity.
TEST(KdTreeMemory, LeavesStayAtLeastHalfFull) {
    // Sizes just above a power of two times the leaf capacity give the smallest leaves,
    // hence the most nodes per point.
    for (std::size_t n : {std::size_t{1000}, std::size_t{16 * 4096 + 1}, std::size_t{16 * 4096}}) {
        const Cloud<3> cloud = generate<3>(n, 12, [](std::mt19937_64& r, std::size_t) {
            return each_axis<3>([&](std::size_t) { return std::uniform_real_distribution<double>()(r); });
        });
        const KdTree<3> tree = build<3>(cloud);
        ASSERT_EQ(tree.leaf_begin(tree.leaves()), n);
        for (std::size_t leaf = 0; leaf < tree.leaves(); ++leaf) {
            const std::size_t held = tree.leaf_begin(leaf + 1) - tree.leaf_begin(leaf);
            ASSERT_GE(2 * held, KdTree<3>::kLeafCapacity) << "n=" << n << " leaf " << leaf;
            ASSERT_LE(held, KdTree<3>::kLeafCapacity) << "n=" << n << " leaf " << leaf;
        }
    }
}

TEST(KdTreeRefusals, BrokenPreconditionsAreInternalFailures) {
    const Cloud<2> cloud = {{0.0, 0.0}, {1.0, 1.0}, {2.0, 2.0}};
    const KdTree<2> tree = build<2>(cloud);
    double scratch[4];
    std::uint64_t items[4];
    struct Case {
        std::string what;
        std::function<void()> call;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"capacity", [] { KdTree<2>({nullptr, nullptr}, KdTree<2>::kMaxPoints + 1); },
         "index capacity exceeded: at most 68719476736 points"},
        {"nan", [] { const double xs[] = {0.0, NAN}, ys[] = {0.0, 0.0}; KdTree<2>({xs, ys}, 2); },
         "index refused a NaN coordinate"},
        {"m zero", [&] { tree.kth_distance_at(0, 0, scratch); },
         "index k-th distance asked for m outside [1, size()]"},
        {"m above size", [&] { tree.kth_distance_at(0, 4, scratch); },
         "index k-th distance asked for m outside [1, size()]"},
        {"m above size past the fixed collectors", [&] { tree.kth_distance_at(1, 9, scratch); },
         "index k-th distance asked for m outside [1, size()]"},
        {"position", [&] { tree.kth_distance_at(3, 1, scratch); }, "index position outside [0, size())"},
        {"count leaf",
         [&] {
             const double radius[1] = {1.0};
             std::uint64_t count[1];
             tree.leaf_counts_within(tree.leaves(), radius, count);
         },
         "index leaf outside [0, leaves())"},
        {"nearest m zero", [&] { tree.nearest_items_at(0, 0, scratch, items); },
         "index nearest items asked for m outside [1, size()]"},
        {"nearest m above size", [&] { tree.nearest_items_at(0, 4, scratch, items); },
         "index nearest items asked for m outside [1, size()]"},
        {"nearest position", [&] { tree.nearest_items_at(3, 2, scratch, items); }, "index position outside [0, size())"},
    };
    for (const Case& c : cases) {
        try {
            c.call();
            ADD_FAILURE() << c.what << ": no failure";
        } catch (const InternalError& e) {
            EXPECT_EQ(std::string(e.what()), c.message) << c.what;
        }
    }
}

}  // namespace
