// The conditional surrogate batch over neighbour lists (info/conditional_surrogates.hpp,
// info/neighbour_lists.hpp): the lists against a brute force over every pair, and every
// surrogate of a batch against the single call on x reordered, bit for bit, with ties,
// duplicates and constant columns, several columns a side, and 1, 2 and 3 threads. The
// samples' visits mostly stop inside their lists; in each case some run out (on this
// data, 6 to 35 samples a surrogate for "normal" and "normal wide y", which takes both
// the brute force and the joint tree, and a hundred or more in the clustered and
// duplicated cases, which take the joint tree).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "info/multivariate.hpp"
#include "info/neighbour_lists.hpp"
#include "info/surrogate_batch.hpp"
#include "pool/worker_pool.hpp"
#include "test_support.hpp"

namespace {

using velmarquist::SampleView;
using velmarquist::info::NeighbourLists;
using velmarquist::info::RowOrders;
using test_support::bits;

using ColumnSet = std::vector<std::vector<double>>;

std::vector<SampleView> views(const ColumnSet& columns) {
    std::vector<SampleView> out;
    for (const auto& column : columns) out.push_back(test_support::view(column));
    return out;
}

// The maximum-norm distance of rows i and j, a NaN axis (inf - inf) counting as 0.
double brute_distance(const ColumnSet& columns, std::size_t i, std::size_t j) {
    double d = 0.0;
    for (const auto& column : columns) {
        const double a = std::fabs(column[i] - column[j]);
        if (a > d) d = a;
    }
    return d;
}

// Columns of n rows in one of several shapes of data.
ColumnSet sample(const std::string& kind, std::size_t n, std::size_t width, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> normal;
    ColumnSet columns(width, std::vector<double>(n));
    for (std::size_t c = 0; c < width; ++c) {
        for (std::size_t i = 0; i < n; ++i) {
            double v = normal(rng);
            if (kind == "ties") v = std::round(v * 2.0) / 2.0;
            if (kind == "constant column" && c == 1) v = 0.25;
            if (kind == "duplicate rows" && i % 3 != 0) v = columns[c][i - i % 3];
            if (kind == "infinities" && c == 0 && i % 17 == 0) v = (i % 34 == 0) ? INFINITY : -INFINITY;
            columns[c][i] = v;
        }
    }
    return columns;
}

struct ListCase {
    const char* kind;
    std::size_t width;
    std::size_t length;   // 0: every other row
};

class NeighbourListsAgainstBruteForce : public ::testing::TestWithParam<ListCase> {};

TEST_P(NeighbourListsAgainstBruteForce, EachListIsTheNearestOtherRowsInOrder) {
    const ListCase c = GetParam();
    constexpr std::size_t n = 150;
    const ColumnSet z = sample(c.kind, n, c.width, 41);
    const std::vector<SampleView> columns = views(z);
    const std::size_t length = c.length == 0 ? n - 1 : c.length;
    const NeighbourLists lists(columns, length);
    ASSERT_EQ(lists.rows(), n);
    ASSERT_EQ(lists.length(), length);
    EXPECT_EQ(lists.complete(), length == n - 1);
    for (std::size_t i = 0; i < n; ++i) {
        std::vector<double> all;
        for (std::size_t j = 0; j < n; ++j) {
            if (j != i) all.push_back(brute_distance(z, i, j));
        }
        std::sort(all.begin(), all.end());
        std::vector<bool> seen(n, false);
        for (std::size_t e = 0; e < length; ++e) {
            const std::uint32_t j = lists.items(i)[e];
            ASSERT_LT(j, n);
            EXPECT_NE(j, i) << "row " << i << " lists itself";
            EXPECT_FALSE(seen[j]) << "row " << i << " lists " << j << " twice";
            seen[j] = true;
            // Its own distance, bit for bit, and the e-th smallest of all: nearest first,
            // whatever the ties, and nothing nearer left out.
            EXPECT_EQ(bits(lists.distances(i)[e]), bits(brute_distance(z, i, j))) << "row " << i << " entry " << e;
            EXPECT_EQ(bits(lists.distances(i)[e]), bits(all[e])) << "row " << i << " entry " << e;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    KindsWidthsLengths, NeighbourListsAgainstBruteForce,
    ::testing::Values(ListCase{"normal", 2, 12}, ListCase{"normal", 3, 0}, ListCase{"ties", 2, 40},
                      ListCase{"ties", 5, 0}, ListCase{"constant column", 3, 20}, ListCase{"duplicate rows", 2, 7},
                      ListCase{"duplicate rows", 4, 0}, ListCase{"infinities", 3, 30}, ListCase{"infinities", 2, 0}));

// A batch: x, y and z, the orders of its surrogates, k.
struct BatchCase {
    const char* name;
    std::size_t dx, dy, dz;
    std::size_t n;
    std::uint64_t k;
};

struct BatchData {
    ColumnSet x, y, z;
    std::vector<std::int64_t> orders;
    std::size_t count = 0;
};

// The (y, z) rows of `cluster` consecutive samples made equal: their visits see d_yz = 0
// for all of the cluster, more entries than their lists hold, so they run out.
void cluster_rows(ColumnSet& y, ColumnSet& z, std::size_t cluster) {
    for (ColumnSet* side : {&y, &z}) {
        for (auto& column : *side) {
            for (std::size_t i = 1; i < cluster; ++i) column[i] = column[0];
        }
    }
}

BatchData batch_data(const BatchCase& c) {
    BatchData d;
    const std::string name = c.name;
    const std::string kind = name.rfind("ties", 0) == 0             ? "ties"
                             : name.rfind("constant", 0) == 0       ? "constant column"
                             : name.rfind("duplicate", 0) == 0      ? "duplicate rows"
                                                                    : "normal";
    d.z = sample(kind, c.n, c.dz, 7);
    d.y = sample(kind == "constant column" ? "normal" : kind, c.n, c.dy, 8);
    d.x = sample(kind == "constant column" ? "normal" : kind, c.n, c.dx, 9);
    // Dependence through z, so that the neighbourhoods are not those of noise alone.
    for (std::size_t i = 0; i < c.n; ++i) {
        d.x[0][i] += d.z[0][i];
        d.y[0][i] += d.z[c.dz - 1][i];
    }
    // Clusters of samples past their lists.
    if (name == "a cluster of 30 past their lists") cluster_rows(d.y, d.z, 30);
    if (name == "a cluster of 90 past their lists") cluster_rows(d.y, d.z, 90);
    // Whole rows repeated more than k times in most surrogates: k-th distances of 0,
    // floored to 1e-7.
    if (name == "x of two values over groups of 12 equal (y, z)") {
        for (std::size_t i = 0; i < c.n; ++i) {
            d.x[0][i] = static_cast<double>(i % 2);
            for (ColumnSet* side : {&d.y, &d.z}) {
                for (auto& column : *side) column[i] = column[i - i % 12];
            }
        }
    }
    d.count = 20;
    std::mt19937_64 rng(11);
    std::vector<std::int64_t> order(c.n);
    for (std::size_t t = 0; t < d.count; ++t) {
        std::iota(order.begin(), order.end(), 0);
        std::shuffle(order.begin(), order.end(), rng);
        d.orders.insert(d.orders.end(), order.begin(), order.end());
    }
    return d;
}

double single_call(const BatchData& d, const std::int64_t* order, std::uint64_t k) {
    ColumnSet moved = d.x;
    for (std::size_t c = 0; c < moved.size(); ++c) {
        for (std::size_t i = 0; i < moved[c].size(); ++i) moved[c][i] = d.x[c][static_cast<std::size_t>(order[i])];
    }
    auto estimate = velmarquist::info::conditional_mutual_info(views(moved), views(d.y), views(d.z), k, false);
    EXPECT_TRUE(estimate) << estimate.error();
    return estimate ? estimate.value().value : std::numeric_limits<double>::quiet_NaN();
}

class ConditionalBatch : public ::testing::TestWithParam<std::tuple<BatchCase, unsigned>> {};

TEST_P(ConditionalBatch, EachSurrogateIsTheSingleCallsBits) {
    const auto [c, workers] = GetParam();
    const BatchData d = batch_data(c);
    const std::size_t n = c.n;
    const RowOrders orders{reinterpret_cast<const unsigned char*>(d.orders.data()), d.count, n,
                           static_cast<std::ptrdiff_t>(n * sizeof(std::int64_t)), sizeof(std::int64_t)};
    const velmarquist::pool::WorkerLimit limit(workers);
    auto batch = velmarquist::info::surrogate_estimates(views(d.x), views(d.y), views(d.z), orders, c.k);
    ASSERT_TRUE(batch) << batch.error();
    ASSERT_EQ(batch.value().size, d.count);
    for (std::size_t t = 0; t < d.count; ++t) {
        EXPECT_EQ(bits(batch.value().data[t]), bits(single_call(d, d.orders.data() + t * n, c.k)))
            << c.name << ", surrogate " << t;
    }
}

INSTANTIATE_TEST_SUITE_P(
    ShapesAndWorkers, ConditionalBatch,
    ::testing::Combine(::testing::Values(BatchCase{"normal", 1, 1, 3, 600, 10}, BatchCase{"normal wide x", 2, 1, 2, 400, 4},
                                         BatchCase{"normal wide y", 1, 3, 5, 400, 5},
                                         BatchCase{"ties in every column", 1, 1, 3, 500, 6},
                                         BatchCase{"constant column in z", 1, 1, 3, 400, 3},
                                         BatchCase{"duplicate rows", 2, 2, 2, 450, 4},
                                         BatchCase{"a cluster of 30 past their lists", 1, 1, 2, 400, 3},
                                         BatchCase{"a cluster of 90 past their lists", 1, 1, 3, 400, 3},
                                         BatchCase{"x of two values over groups of 12 equal (y, z)", 1, 1, 2, 360, 3},
                                         BatchCase{"k = 1", 1, 1, 2, 300, 1}),
                       ::testing::Values(1u, 2u, 3u)),
    [](const auto& param_info) {
        std::string name = std::string(std::get<0>(param_info.param).name) + "_" + std::to_string(std::get<1>(param_info.param));
        for (char& ch : name) ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        return name;
    });

}  // namespace
