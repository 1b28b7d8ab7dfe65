// The surrogate batch (info/surrogate_batch.hpp): each value the bits of the single call on
// x reordered, for one and two columns of x, MI and CMI, strided orders and every worker
// limit; the failure of the first failing surrogate in order, whoever ran which; the
// single call's checks before any order is read.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "info/multivariate.hpp"
#include "info/surrogate_batch.hpp"
#include "pool/worker_pool.hpp"
#include "test_support.hpp"

namespace {

using velmarquist::SampleView;
using velmarquist::info::Columns;
using velmarquist::info::RowOrders;
using velmarquist::info::surrogate_estimates;
using test_support::bits;

// The failure tests spell these sizes out: their messages contain 399, 400 and n=400, and they
// damage orders 4, 17 and 20, which have to stay below kOrders.
constexpr std::size_t kRows = 400;
constexpr std::size_t kOrders = 23;

struct Data {
    std::vector<std::vector<double>> x, y, z;   // columns
    std::vector<std::int64_t> orders;            // kOrders x kRows, row-major
};

// The seed is fixed, so each call returns the same data and a failure can be repeated. The draws
// share one generator, so adding or moving one changes the values that follow it, the orders
// included. The first x column depends on z[0], and y on x[0] and z[1].
Data make_data() {
    std::mt19937_64 rng(17);
    std::normal_distribution<double> normal;
    Data d;
    d.x.assign(2, std::vector<double>(kRows));
    d.y.assign(1, std::vector<double>(kRows));
    d.z.assign(2, std::vector<double>(kRows));
    for (std::size_t i = 0; i < kRows; ++i) {
        d.z[0][i] = normal(rng);
        // Rounds to quarters, so 0.30 becomes 1.2, then 1, then 0.25, and many rows share a value.
        d.z[1][i] = std::round(normal(rng) * 4.0) / 4.0;   // ties
        d.x[0][i] = d.z[0][i] + normal(rng);
        d.x[1][i] = normal(rng);
        d.y[0][i] = d.x[0][i] + d.z[1][i] + normal(rng);
    }
    std::vector<std::int64_t> order(kRows);
    for (std::size_t t = 0; t < kOrders; ++t) {
        // Each shuffle starts again from 0..kRows-1, so every order is a permutation of the rows.
        std::iota(order.begin(), order.end(), 0);
        std::shuffle(order.begin(), order.end(), rng);
        d.orders.insert(d.orders.end(), order.begin(), order.end());
    }
    return d;
}

// Takes the first count columns; count must not exceed columns.size().
std::vector<SampleView> views(const std::vector<std::vector<double>>& columns, std::size_t count) {
    std::vector<SampleView> out;
    for (std::size_t j = 0; j < count; ++j) out.push_back(SampleView::contiguous(columns[j].data(), kRows));
    return out;
}

// The last two fields are steps in bytes: 400 * 8 = 3200 from one order to the next, and 8 from
// one entry to the next.
RowOrders rows_of(const std::vector<std::int64_t>& orders) {
    return {reinterpret_cast<const unsigned char*>(orders.data()), kOrders, kRows,
            static_cast<std::ptrdiff_t>(kRows * sizeof(std::int64_t)), sizeof(std::int64_t)};
}

// The same orders stored back to front and read through negative strides: the view's
// order t, entry i is still orders[t * kRows + i].
RowOrders reversed(const std::vector<std::int64_t>& orders, std::vector<std::int64_t>& storage) {
    // Order t, entry i lies t * 400 + i elements before the last of the 9200, at storage[9199 - (t
    // * 400 + i)], which holds orders[t * 400 + i]. The result points into storage, so the caller
    // must keep it alive and unchanged.
    storage.assign(orders.rbegin(), orders.rend());
    const auto* last = reinterpret_cast<const unsigned char*>(storage.data() + storage.size() - 1);
    return {last, kOrders, kRows, -static_cast<std::ptrdiff_t>(kRows * sizeof(std::int64_t)),
            -static_cast<std::ptrdiff_t>(sizeof(std::int64_t))};
}

// The reference value: only x is reordered, while y and z keep their rows. An empty z selects
// mutual information, otherwise the conditional form is used.
double single(Columns x, Columns y, Columns z, const std::int64_t* order) {
    std::vector<std::vector<double>> moved(x.size(), std::vector<double>(kRows));
    std::vector<SampleView> columns;
    for (std::size_t j = 0; j < x.size(); ++j) {
        for (std::size_t i = 0; i < kRows; ++i) moved[j][i] = x[j][static_cast<std::size_t>(order[i])];
        columns.push_back(SampleView::contiguous(moved[j].data(), kRows));
    }
    auto estimate = z.empty() ? velmarquist::info::mutual_info(columns, y, 3, false)
                              : velmarquist::info::conditional_mutual_info(columns, y, z, 3, false);
    EXPECT_TRUE(estimate) << estimate.error();
    return estimate.value().value;
}

// The parameters are the worker limit, the number of x columns, whether z is used, and whether the
// orders are read through negative strides.
class SurrogateBatch : public ::testing::TestWithParam<std::tuple<unsigned, std::size_t, bool, bool>> {
protected:
    const Data data = make_data();
};

TEST_P(SurrogateBatch, EachValueIsTheSingleCallsBits) {
    const auto [workers, x_columns, conditional, backwards] = GetParam();
    // Held to the end of the test, so the single calls below run under the same limit as the
    // batch.
    const velmarquist::pool::WorkerLimit limit(workers);
    const std::vector<SampleView> x = views(data.x, x_columns), y = views(data.y, 1),
                                  z = conditional ? views(data.z, 2) : std::vector<SampleView>{};
    std::vector<std::int64_t> storage;
    const RowOrders orders = backwards ? reversed(data.orders, storage) : rows_of(data.orders);
    auto batch = surrogate_estimates(x, y, z, orders, 3);
    ASSERT_TRUE(batch) << batch.error();
    ASSERT_EQ(batch.value().size, kOrders);
    for (std::size_t t = 0; t < kOrders; ++t) {
        // Comparing bits allows no rounding difference and tells -0.0 from 0.0.
        EXPECT_EQ(bits(batch.value().data[t]), bits(single(x, y, z, data.orders.data() + t * kRows))) << "surrogate " << t;
    }
}

INSTANTIATE_TEST_SUITE_P(WorkersColumnsKinds, SurrogateBatch,
                         ::testing::Combine(::testing::Values(1u, 2u, 0u), ::testing::Values(std::size_t{1}, std::size_t{2}),
                                            ::testing::Bool(), ::testing::Bool()));

class SurrogateBatchFailures : public ::testing::TestWithParam<unsigned> {
protected:
    // Not const, because the tests damage their own copy.
    Data data = make_data();
};

TEST_P(SurrogateBatchFailures, TheFirstFailingSurrogateInOrderNamesTheFailure) {
    const velmarquist::pool::WorkerLimit limit(GetParam());
    // Three orders are damaged, each differently: a negative row, the row just past the end, and
    // one far beyond it. Order 4 must be reported even if a worker reaches 17 or 20 first, and its
    // bad entry is the last one, 399.
    data.orders[17 * kRows + 5] = -3;
    data.orders[4 * kRows + 399] = static_cast<std::int64_t>(kRows);
    data.orders[20 * kRows] = 1 << 20;
    const std::vector<SampleView> x = views(data.x, 1), y = views(data.y, 1);
    auto batch = surrogate_estimates(x, y, {}, rows_of(data.orders), 3);
    ASSERT_FALSE(batch);
    EXPECT_EQ(batch.error(), "orders[4, 399] = 400 is not a row of x (n=400)");
}

TEST_P(SurrogateBatchFailures, TheSingleCallsChecksComeFirstEvenForNoOrders) {
    const velmarquist::pool::WorkerLimit limit(GetParam());
    // Both x and the first order are bad, so the message shows which check ran first. The NaN is
    // in the second column, which the one-column views below leave out.
    data.x[1][250] = std::nan("");
    data.orders[0] = -1;
    const std::vector<SampleView> x = views(data.x, 2), y = views(data.y, 1), z = views(data.z, 2);
    RowOrders none = rows_of(data.orders);
    // With no orders left, the error can come only from the checks on the samples.
    none.count = 0;
    for (const RowOrders& orders : {rows_of(data.orders), none}) {
        auto batch = surrogate_estimates(x, y, z, orders, 3);
        ASSERT_FALSE(batch);
        EXPECT_EQ(batch.error(), "x contains NaN or infinity");
    }
    // Here k equals the number of rows. The expected text comes from the single call, so the two
    // must agree whatever the wording.
    auto wide_k = surrogate_estimates(views(data.x, 1), y, {}, none, kRows);
    ASSERT_FALSE(wide_k);
    EXPECT_EQ(wide_k.error(), velmarquist::info::mutual_info(views(data.x, 1), y, kRows, false).error());
}

TEST_P(SurrogateBatchFailures, OrdersOfAnotherLengthAreRefused) {
    const velmarquist::pool::WorkerLimit limit(GetParam());
    RowOrders shorter = rows_of(data.orders);
    // Only the length changes; the strides still step over 400 entries.
    shorter.length = kRows - 1;
    auto batch = surrogate_estimates(views(data.x, 1), views(data.y, 1), {}, shorter, 3);
    ASSERT_FALSE(batch);
    EXPECT_EQ(batch.error(), "orders must have one entry per row of x (got 399 entries for n=400)");
}

INSTANTIATE_TEST_SUITE_P(Workers, SurrogateBatchFailures, ::testing::Values(1u, 2u, 0u));

}  // namespace
