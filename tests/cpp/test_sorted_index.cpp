// The sorted 1-D index against brute force over data sets of ties, signed zeros,
// infinities, huge and subnormal values: its structure, the k-th distances by the
// sweep and by bisection, and the window counts the estimators take over its values.
#include "neighbours/sorted_index.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "common/internal_error.hpp"
#include "info/ksg_windows.hpp"
#include "test_support.hpp"

namespace {

using velmarquist::InternalError;
using velmarquist::SampleView;
using velmarquist::neighbours::SortedIndex;
using velmarquist::neighbours::kth_distance_at;
using velmarquist::neighbours::overwrite_with_kth_distances;
using velmarquist::info::window_count_at;
using test_support::bits;
using test_support::view;

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double tiny = std::numeric_limits<double>::denorm_min();

// The reference distance: equal values (equal infinities too) are at distance 0.
double distance(double a, double b) { return a == b ? 0.0 : std::fabs(a - b); }

std::vector<double> distances_from(const std::vector<double>& xs, double q) {
    std::vector<double> d;
    for (double x : xs) d.push_back(distance(x, q));
    std::sort(d.begin(), d.end());
    return d;
}

// (k + 1)-th smallest distance from xs[i] to all values, xs[i] itself included.
double brute_kth(const std::vector<double>& xs, std::size_t i, std::size_t k) {
    return distances_from(xs, xs[i])[k];
}

struct Dataset {
    std::string name;
    std::vector<double> values;
};

std::vector<Dataset> datasets() {
    std::vector<Dataset> sets;
    std::mt19937_64 rng(7);
    {
        // Over two blocks of the sweep, so its state crosses block boundaries.
        std::normal_distribution<double> normal;
        std::vector<double> v(600);
        for (double& x : v) x = normal(rng);
        sets.push_back({"normal", v});
    }
    {
        std::uniform_int_distribution<int> few(0, 4);
        std::vector<double> v(200);
        for (double& x : v) x = few(rng);
        sets.push_back({"heavy ties", v});
    }
    sets.push_back({"all equal", std::vector<double>(60, 5.0)});
    {
        std::vector<double> v;
        for (int i = 0; i < 30; ++i) v.push_back(i % 3 == 0 ? 0.0 : -0.0);
        for (double x : {1e-300, -1e-300, 2.0, -2.0, 0.5}) v.push_back(x);
        sets.push_back({"signed zeros", v});
    }
    {
        std::vector<double> v = {inf, -inf, inf, 0.0, 1.0, -inf, inf, 3.5, -1e308, 1e308, inf, -2.0};
        for (int i = 0; i < 25; ++i) v.push_back(i % 2 ? inf : -inf);
        sets.push_back({"infinities", v});
    }
    {
        // Differences overflow to inf between the two signs.
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        std::vector<double> v(120);
        for (double& x : v) x = u(rng) * 1.7e308;
        v[5] = v[6] = 1e300;
        sets.push_back({"huge", v});
    }
    {
        std::uniform_int_distribution<int> m(-40, 40);
        std::vector<double> v(150);
        for (double& x : v) x = m(rng) * tiny;
        v[0] = std::numeric_limits<double>::min();
        sets.push_back({"subnormal", v});
    }
    {
        // Sorted runs and clusters: the window walks far in both directions.
        std::vector<double> v;
        for (int i = 0; i < 40; ++i) v.push_back(i * i);
        for (int i = 0; i < 40; ++i) v.push_back(1e6 + i * 1e-3);
        for (int i = 0; i < 25; ++i) v.push_back(-7.0);
        std::shuffle(v.begin(), v.end(), rng);
        sets.push_back({"clusters", v});
    }
    sets.push_back({"two", {3.0, -1.0}});
    sets.push_back({"three", {1.0, 1.0, 4.0}});
    return sets;
}

// The k-th distance of every sorted position as the estimators take them: the sweep,
// written over a copy of the sorted values.
template <class Item>
std::vector<double> swept_distances(const SortedIndex<Item>& index, std::uint64_t k) {
    std::vector<double> d(index.values().begin(), index.values().end());
    overwrite_with_kth_distances(d.data(), d.size(), k);
    return d;
}

// The k-th distance of sorted position p alone, by bisection.
template <class Item>
double bisected_distance(const SortedIndex<Item>& index, std::size_t p, std::uint64_t k) {
    return kth_distance_at(index.values().data(), index.size(), p, k);
}

template <class Item>
void check_structure(const Dataset& set, const SortedIndex<Item>& index) {
    const auto& xs = set.values;
    ASSERT_EQ(index.size(), xs.size());
    std::vector<bool> seen(xs.size(), false);
    for (std::size_t p = 0; p < xs.size(); ++p) {
        const std::size_t item = index.items()[p];
        ASSERT_LT(item, xs.size());
        ASSERT_FALSE(seen[item]) << "item " << item << " twice";
        seen[item] = true;
        ASSERT_EQ(bits(index.values()[p]), bits(xs[item]));
        if (p > 0) {
            ASSERT_LE(index.values()[p - 1], index.values()[p]);
        }
    }
}

TEST(SortedIndex, KthDistanceOfEveryPointMatchesBruteForce) {
    for (const Dataset& set : datasets()) {
        SCOPED_TRACE(set.name);
        const auto& xs = set.values;
        const SortedIndex<std::uint32_t> index(view(xs), "x contains NaN");
        check_structure(set, index);
        for (std::size_t k = 1; k <= 20 && k < xs.size(); ++k) {
            const std::vector<double> swept = swept_distances(index, k);
            for (std::size_t p = 0; p < xs.size(); ++p) {
                const double expected = brute_kth(xs, index.items()[p], k);
                ASSERT_EQ(bits(swept[p]), bits(expected)) << "sweep, k=" << k << " p=" << p << " value " << xs[index.items()[p]];
                ASSERT_EQ(bits(bisected_distance(index, p, k)), bits(expected)) << "single, k=" << k << " p=" << p;
            }
        }
    }
}

TEST(SortedIndex, LargestKSeesTheWholeSample) {
    for (const Dataset& set : datasets()) {
        SCOPED_TRACE(set.name);
        const auto& xs = set.values;
        const SortedIndex<std::uint64_t> index(view(xs), "x contains NaN");
        const std::size_t k = xs.size() - 1;
        const std::vector<double> swept = swept_distances(index, k);
        for (std::size_t p = 0; p < xs.size(); ++p) {
            ASSERT_EQ(bits(swept[p]), bits(brute_kth(xs, index.items()[p], k))) << "p=" << p;
            ASSERT_EQ(bits(bisected_distance(index, p, k)), bits(swept[p]));
        }
    }
}

// The distances written over the values: the same bits as the bisection finds, for
// every k up to the whole sample, where the lag behind the sweep is largest.
TEST(SortedIndex, DistancesOverwriteTheValuesWithTheBisectionsBits) {
    for (const Dataset& set : datasets()) {
        SCOPED_TRACE(set.name);
        const SortedIndex<std::uint32_t> index(view(set.values), "x contains NaN");
        const std::size_t n = index.size();
        std::vector<std::size_t> ks;
        for (std::size_t k = 1; k <= 12 && k < n; ++k) ks.push_back(k);
        for (std::size_t k : {std::size_t{255}, std::size_t{256}, std::size_t{257}, n / 2, n - 1})
            if (k >= 1 && k < n) ks.push_back(k);
        for (std::size_t k : ks) {
            const std::vector<double> values = swept_distances(index, k);
            for (std::size_t p = 0; p < n; ++p)
                ASSERT_EQ(bits(values[p]), bits(bisected_distance(index, p, k))) << "k=" << k << " p=" << p;
        }
    }
}

TEST(SortedIndex, DuplicatesCountAsSeparatePoints) {
    // 7.0 has two duplicates besides itself: distance 0 up to k = 2, then the gap.
    const std::vector<double> xs = {7.0, 1.0, 7.0, 10.0, 7.0};
    const SortedIndex<std::uint32_t> index(view(xs), "x contains NaN");
    struct Case { std::uint64_t k; double expected_for_seven; };
    for (const Case c : {Case{1, 0.0}, Case{2, 0.0}, Case{3, 3.0}, Case{4, 6.0}}) {
        const std::vector<double> swept = swept_distances(index, c.k);
        for (std::size_t p = 0; p < xs.size(); ++p) {
            if (index.values()[p] == 7.0) {
                EXPECT_EQ(swept[p], c.expected_for_seven) << "k=" << c.k;
            }
        }
    }
}

std::vector<double> query_points(const std::vector<double>& xs) {
    std::vector<double> qs(xs.begin(), xs.end());
    std::vector<double> sorted = xs;
    std::sort(sorted.begin(), sorted.end());
    for (std::size_t i = 0; i + 1 < sorted.size(); i += 7) qs.push_back(sorted[i] / 2 + sorted[i + 1] / 2);
    for (double q : {-inf, inf, 0.0, -0.0, 1e9, -1e9}) qs.push_back(q);
    return qs;
}

// The sample with q appended as its last value, and the index over it with the sorted
// position that q took.
struct WithQuery {
    std::vector<double> values;
    SortedIndex<std::uint32_t> index;
    std::size_t position;
};

WithQuery index_with(const std::vector<double>& xs, double q) {
    std::vector<double> values = xs;
    values.push_back(q);
    SortedIndex<std::uint32_t> index(view(values), "x contains NaN");
    std::size_t position = 0;
    while (index.items()[position] != xs.size()) ++position;
    return {std::move(values), std::move(index), position};
}

// From q added to the sample, the k-th distance of its position is the k-th smallest
// distance from q to the original values (q itself comes first, at distance 0).
TEST(SortedIndex, KthDistanceFromAnyQueryGivesTheSmallestDistancesInOrder) {
    for (const Dataset& set : datasets()) {
        SCOPED_TRACE(set.name);
        const auto& xs = set.values;
        for (double q : query_points(xs)) {
            const std::vector<double> expected = distances_from(xs, q);
            const WithQuery w = index_with(xs, q);
            for (std::size_t m : {std::size_t{1}, std::size_t{2}, std::size_t{5}, xs.size()}) {
                if (m > xs.size()) continue;
                ASSERT_EQ(bits(bisected_distance(w.index, w.position, m)), bits(expected[m - 1])) << "q=" << q << " m=" << m;
            }
            const std::vector<double> swept = swept_distances(w.index, xs.size());
            ASSERT_EQ(bits(swept[w.position]), bits(expected.back())) << "q=" << q;
        }
    }
}

// The window count's definition: lo = c - r and hi = c + r in float64, the values
// strictly between them, nothing unless lo < hi.
std::size_t brute_window(const std::vector<double>& xs, double c, double r) {
    const double lo = c - r;
    const double hi = c + r;
    if (!(lo < hi)) return 0;
    std::size_t count = 0;
    for (double x : xs) count += lo < x && x < hi ? 1 : 0;
    return count;
}

// Window counts over the sorted values, centred at every query point added to the
// sample, at radii on, just below and just above the distances that occur.
TEST(SortedIndex, WindowCountsAreStrictAndMatchBruteForce) {
    for (const Dataset& set : datasets()) {
        SCOPED_TRACE(set.name);
        const auto& xs = set.values;
        for (double c : query_points(xs)) {
            const WithQuery w = index_with(xs, c);
            std::vector<double> radii = {0.0, -1.0, inf, tiny};
            for (std::size_t j = 0; j < xs.size(); j += 5) {
                const double d = distance(xs[j], c);
                radii.insert(radii.end(), {d, std::nextafter(d, inf), std::nextafter(d, 0.0)});
            }
            for (double r : radii) {
                ASSERT_EQ(window_count_at(w.index.values().data(), w.index.size(), w.position, r),
                          brute_window(w.values, c, r))
                    << "centre " << c << " radius " << r;
            }
        }
    }
}

TEST(SortedIndex, ItemsAreLogicalIndicesOfStridedAndReversedViews) {
    const std::vector<double> storage = {9.0, -1.0, 4.0, -2.0, 0.5, -3.0, 2.0};
    struct ViewCase { SampleView view; std::vector<double> logical; };
    const ViewCase cases[] = {
        {SampleView(storage.data(), 4, 2 * sizeof(double)), {9.0, 4.0, 0.5, 2.0}},
        {SampleView(storage.data() + 6, 7, -static_cast<std::ptrdiff_t>(sizeof(double))),
         {2.0, -3.0, 0.5, -2.0, 4.0, -1.0, 9.0}},
    };
    for (const ViewCase& c : cases) {
        const SortedIndex<std::uint32_t> index(c.view, "x contains NaN");
        check_structure(Dataset{"view", c.logical}, index);
        const std::vector<double> swept = swept_distances(index, 1);
        for (std::size_t p = 0; p < c.logical.size(); ++p) EXPECT_EQ(swept[p], brute_kth(c.logical, index.items()[p], 1));
    }
}

TEST(SortedIndex, RefusesNaNWithTheGivenMessage) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (std::size_t where : {0u, 4u, 9u}) {
        std::vector<double> xs(10, 1.0);
        xs[where] = nan;
        try {
            const SortedIndex<std::uint32_t> index(view(xs), "y contains NaN");
            ADD_FAILURE() << "NaN at " << where << " accepted";
        } catch (const InternalError& e) {
            EXPECT_STREQ(e.what(), "y contains NaN");
        }
    }
}

TEST(SortedIndex, KOutsideTheSampleIsABrokenInvariant) {
    const std::vector<double> xs = {1.0, 2.0, 3.0};
    const SortedIndex<std::uint32_t> index(view(xs), "x contains NaN");
    EXPECT_THROW(bisected_distance(index, 0, 3), InternalError);
    EXPECT_THROW(bisected_distance(index, 0, 0), InternalError);
    EXPECT_THROW(swept_distances(index, 3), InternalError);
}

}  // namespace
