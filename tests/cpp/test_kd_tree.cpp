// The neighbour index against a brute-force reference, in one, two and three
// dimensions, over clouds chosen to break k-d trees: ties, duplicates, grids, lines,
// extreme magnitudes, infinities and a layout that a sum-of-offsets bound gets wrong.
// Distances are compared as sorted multisets (ties make the items ambiguous); every
// reported item is checked to lie at its reported distance.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "common/internal_error.hpp"
#include "neighbours/kd_tree.hpp"
#include "kd_tree_clouds.hpp"

namespace {

using velmarquist::InternalError;
using velmarquist::neighbours::KdTree;
using velmarquist::neighbours::Neighbour;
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

// Each record lies at its reported distance from q, and no item is reported twice.
template <int Dim>
void expect_records_genuine(const Cloud<Dim>& cloud, const Pt<Dim>& q, const std::vector<Neighbour>& records) {
    std::vector<std::uint64_t> items;
    for (const Neighbour& r : records) {
        ASSERT_LT(r.item, cloud.size());
        ASSERT_EQ(r.distance, reference_distance<Dim>(cloud[r.item], q)) << "item " << r.item;
        items.push_back(r.item);
    }
    std::sort(items.begin(), items.end());
    ASSERT_EQ(std::adjacent_find(items.begin(), items.end()), items.end()) << "an item reported twice";
}

std::vector<double> first(const std::vector<double>& sorted, std::size_t count) {
    return {sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(count)};
}

std::vector<double> distances_of(const std::vector<Neighbour>& records) {
    std::vector<double> d;
    for (const Neighbour& r : records) d.push_back(r.distance);
    return d;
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

// Every query kind from q. Answers of O(n) records (m near n, wide radii) only when
// wide is set.
template <int Dim>
void expect_queries_exact(const KdTree<Dim>& tree, const Cloud<Dim>& cloud, const Pt<Dim>& q, bool wide = true) {
    const std::vector<double> ref = reference_sorted<Dim>(cloud, q);
    const std::size_t n = cloud.size();
    std::vector<Neighbour> records(n + 8);
    std::vector<double> scratch(n + 8);
    std::vector<std::size_t> counts;
    for (std::size_t m = 1; m <= 20; ++m) counts.push_back(m);
    counts.push_back(33);
    if (wide) counts.insert(counts.end(), {64, n, n + 5});
    for (std::size_t m : counts) {
        const auto got = tree.nearest(q, m, records);
        const std::vector<Neighbour> found(got.begin(), got.end());
        const std::size_t expect_size = std::min(m, n);
        ASSERT_EQ(found.size(), expect_size) << "m=" << m;
        ASSERT_EQ(distances_of(found), first(ref, expect_size)) << "m=" << m;
        expect_records_genuine<Dim>(cloud, q, found);
        if (m <= n) {
            ASSERT_EQ(tree.kth_distance(q, m, scratch.data()), ref[m - 1]) << "m=" << m;
        }
    }
    for (double r : probe_radii(ref, wide)) {
        const auto inside = static_cast<std::size_t>(std::lower_bound(ref.begin(), ref.end(), r) - ref.begin());
        ASSERT_EQ(tree.count_within(q, r), inside) << "r=" << r;
        std::vector<Neighbour> within;
        tree.within(q, r, within);
        std::vector<double> d = distances_of(within);
        std::sort(d.begin(), d.end());
        ASSERT_EQ(d, first(ref, inside)) << "r=" << r;
        expect_records_genuine<Dim>(cloud, q, within);
    }
}

// Storage order holds every point once, with its own item, and self-queries from a
// position agree with the reference: k-th distances for every m that takes a path of
// its own (the fixed collectors up to 8, the sorted buffer, the heap), and self-counts
// at the radii where a count can go wrong.
template <int Dim>
void expect_storage_order_exact(const KdTree<Dim>& tree, const Cloud<Dim>& cloud, std::size_t stride) {
    const std::size_t n = cloud.size();
    std::vector<bool> seen(n, false);
    for (std::size_t p = 0; p < n; ++p) {
        const std::uint64_t item = tree.item_at(p);
        ASSERT_LT(item, n);
        ASSERT_FALSE(seen[item]) << "item " << item << " stored twice";
        seen[item] = true;
        ASSERT_EQ(tree.point_at(p), cloud[item]) << "position " << p;
    }
    std::vector<double> scratch(n);
    for (std::size_t p = 0; p < n; p += stride) {
        const std::vector<double> ref = reference_sorted<Dim>(cloud, cloud[tree.item_at(p)]);
        for (std::size_t m : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{4}, std::size_t{5},
                              std::size_t{6}, std::size_t{7}, std::size_t{8}, std::size_t{11}, std::size_t{21},
                              std::size_t{40}, n}) {
            if (m > n) continue;
            ASSERT_EQ(tree.kth_distance_at(p, m, scratch.data()), ref[m - 1]) << "position " << p << " m=" << m;
        }
        for (double r : probe_radii(ref, p % 8 == 0)) {
            const auto inside = static_cast<std::size_t>(std::lower_bound(ref.begin(), ref.end(), r) - ref.begin());
            ASSERT_EQ(tree.count_within_at(p, r), inside) << "position " << p << " r=" << r;
        }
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
        // and the O(n)-record answers affordable.
        const std::size_t stride = c.points.size() > 2000 ? c.points.size() / 40 + 1 : 1;
        Cloud<Dim> queries = extra_queries<Dim>();
        for (std::size_t i = 0; i < c.points.size(); i += stride) queries.push_back(c.points[i]);
        for (std::size_t i = 0; i < queries.size(); ++i) {
            expect_queries_exact<Dim>(tree, c.points, queries[i], i % 8 == 0);
            if (testing::Test::HasFatalFailure()) return;
        }
        expect_storage_order_exact<Dim>(tree, c.points, stride);
        if (testing::Test::HasFatalFailure()) return;
    }
}

TYPED_TEST(KdTreeExact, SmallSizesAroundLeafAndLevelBoundaries) {
    constexpr int Dim = TypeParam::value;
    constexpr std::size_t leaf = KdTree<Dim>::leaf_capacity;
    for (std::size_t n : {std::size_t{1}, std::size_t{2}, std::size_t{3}, leaf - 1, leaf, leaf + 1, 2 * leaf,
                          2 * leaf + 1, 4 * leaf - 1, 4 * leaf + 1}) {
        SCOPED_TRACE("n=" + std::to_string(n));
        const Cloud<Dim> cloud = generate<Dim>(n, n, [](std::mt19937_64& r, std::size_t) {
            return each_axis<Dim>([&](std::size_t) { return double(std::uniform_int_distribution<int>(0, 4)(r)); });
        });
        const KdTree<Dim> tree = build<Dim>(cloud);
        Cloud<Dim> queries = extra_queries<Dim>();
        queries.insert(queries.end(), cloud.begin(), cloud.end());
        for (const Pt<Dim>& q : queries) {
            expect_queries_exact<Dim>(tree, cloud, q);
            if (testing::Test::HasFatalFailure()) return;
        }
        expect_storage_order_exact<Dim>(tree, cloud, 1);
    }
}

TYPED_TEST(KdTreeExact, EmptyIndexAnswersNothing) {
    constexpr int Dim = TypeParam::value;
    const KdTree<Dim> tree = build<Dim>({});
    std::vector<Neighbour> records(4);
    const Pt<Dim> q{};
    EXPECT_EQ(tree.size(), 0u);
    EXPECT_TRUE(tree.nearest(q, 3, records).empty());
    EXPECT_EQ(tree.count_within(q, inf), 0u);
    std::vector<Neighbour> within;
    tree.within(q, inf, within);
    EXPECT_TRUE(within.empty());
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
    std::vector<Neighbour> records(cloud.size());
    for (const Case& c : cases) {
        const auto got = tree.nearest(c.q, cloud.size(), records);
        EXPECT_EQ(distances_of({got.begin(), got.end()}), c.sorted) << c.q[0] << "," << c.q[1];
        const auto finite = static_cast<std::uint64_t>(std::count_if(c.sorted.begin(), c.sorted.end(),
                                                                     [](double d) { return d < inf; }));
        EXPECT_EQ(tree.count_within(c.q, inf), finite);
    }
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
    const KdTree<Dim> tree = build<Dim>(cloud);

    double own_side = inf;  // nearest point other than P
    for (std::size_t i = 0; i + 1 < cloud.size(); ++i) own_side = std::min(own_side, reference_distance<Dim>(cloud[i], q));
    const double gap = 0.2 - (-1.6);
    ASSERT_EQ(own_side, 3.4);
    ASSERT_GT(gap * Dim, own_side);  // the sum of offsets exceeds the worst held distance
    ASSERT_LT(gap, own_side);        // the largest offset does not

    std::vector<Neighbour> records(1);
    const auto got = tree.nearest(q, 1, records);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].item, cloud.size() - 1);
    EXPECT_EQ(got[0].distance, reference_distance<Dim>(p, q));
    double scratch[1];
    EXPECT_EQ(tree.kth_distance(q, 1, scratch), reference_distance<Dim>(p, q));
    EXPECT_EQ(tree.count_within(q, own_side), 1u);
    expect_queries_exact<Dim>(tree, cloud, q);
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
            counts[p] = tree.count_within(tree.point_at(p), kth[p] + 0.5);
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

TEST(KdTreeMemory, StaysWithinPointStoragePlusSmallNodeOverhead) {
    // Sizes just above a power of two times the leaf capacity give the smallest leaves,
    // hence the most nodes per point.
    for (std::size_t n : {std::size_t{1000}, std::size_t{16 * 4096 + 1}, std::size_t{16 * 4096}}) {
        const Cloud<3> cloud = generate<3>(n, 12, [](std::mt19937_64& r, std::size_t) {
            return each_axis<3>([&](std::size_t) { return std::uniform_real_distribution<double>()(r); });
        });
        const KdTree<3> tree = build<3>(cloud);
        const std::size_t points = n * (3 * sizeof(double) + sizeof(std::uint64_t));
        EXPECT_LE(tree.memory_bytes(), points + n * 14 + 4096) << "n=" << n;
    }
}

TEST(KdTreeRefusals, BrokenPreconditionsAreInternalFailures) {
    const Cloud<2> cloud = {{0.0, 0.0}, {1.0, 1.0}, {2.0, 2.0}};
    const KdTree<2> tree = build<2>(cloud);
    std::vector<Neighbour> records(3);
    double scratch[4];
    struct Case {
        std::string what;
        std::function<void()> call;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"capacity", [] { KdTree<2>({nullptr, nullptr}, KdTree<2>::max_points + 1); },
         "index capacity exceeded: at most 68719476736 points"},
        {"nan", [] { const double xs[] = {0.0, NAN}, ys[] = {0.0, 0.0}; KdTree<2>({xs, ys}, 2); },
         "index refused a NaN coordinate"},
        {"m zero", [&] { tree.kth_distance({0.0, 0.0}, 0, scratch); },
         "index k-th distance asked for m outside [1, size()]"},
        {"m above size", [&] { tree.kth_distance({0.0, 0.0}, 4, scratch); },
         "index k-th distance asked for m outside [1, size()]"},
        {"m above size at position", [&] { tree.kth_distance_at(0, 4, scratch); },
         "index k-th distance asked for m outside [1, size()]"},
        {"position", [&] { tree.kth_distance_at(3, 1, scratch); }, "index position outside [0, size())"},
        {"count position", [&] { tree.count_within_at(3, 1.0); }, "index position outside [0, size())"},
        {"point position", [&] { tree.point_at(3); }, "index position outside [0, size())"},
        {"scratch", [&] { tree.nearest({0.0, 0.0}, 3, std::span<Neighbour>(records).first(2)); },
         "index query scratch holds fewer records than requested"},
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
