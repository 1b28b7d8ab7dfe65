// The batch of joint_surrogate_batch.hpp.
#include "info/joint_surrogate_batch.hpp"

#include <string>
#include <vector>

#include "info/batch_tasks.hpp"

namespace velmarquist::info {
namespace {

// Every entry of every order a row of the columns: checked once, before any estimate.
Check check_orders(const RowOrders& orders, std::size_t n) {
    for (std::size_t t = 0; t < orders.count; ++t) {
        if (Check c = rows_check(orders.order(t), t, n, "the columns"); !c) return c;
    }
    return ok();
}

Check check_pairs(const RowOrders& pairs, std::size_t m) {
    if (pairs.length != 2) {
        return estimation_error("pairs must be a table of two columns (got " + std::to_string(pairs.length) + ")");
    }
    for (std::size_t p = 0; p < pairs.count; ++p) {
        const OrderView pair = pairs.order(p);
        // The sign is tested before the cast, so the unsigned comparison only sees values from 0
        // up. Both (c, c) and a repeated pair pass.
        const auto within = [m](std::int64_t c) { return c >= 0 && static_cast<std::uint64_t>(c) < m; };
        if (!within(pair[0]) || !within(pair[1])) {
            return estimation_error("pairs[" + std::to_string(p) + "] = (" + std::to_string(pair[0]) + ", " +
                                    std::to_string(pair[1]) + ") is not a pair of columns (m=" + std::to_string(m) + ")");
        }
    }
    return ok();
}

// Writes order.size() values to out, which must have room for them. Entries index the column
// unchecked, so check_orders has to pass first.
void gather(const SampleView& column, const OrderView& order, double* out) {
    for (std::size_t i = 0; i < order.size(); ++i) out[i] = column[static_cast<std::size_t>(order[i])];
}

}  // namespace

Result<DoubleBuffer> joint_surrogate_estimates(Columns columns, const RowOrders& orders, const RowOrders& pairs,
                                               std::uint64_t k) {
    const std::size_t m = columns.size();
    // The test for m == 0 comes first because it guards the remainder here and columns[0] below.
    // With 3 columns, 6 orders make two draws and 7 are refused.
    if (m == 0 || orders.count % m != 0) {
        return estimation_error("orders must hold one order per column and draw (got " + std::to_string(orders.count) +
                                " orders for " + std::to_string(m) + " columns)");
    }
    // Column 0 sets n for the whole batch. Orders are bounded by this n alone, so the other
    // columns must be as long.
    const std::size_t n = columns[0].size();
    if (orders.length != n) {
        return estimation_error("orders must have one entry per row of the columns (got " +
                                std::to_string(orders.length) + " entries for n=" + std::to_string(n) + ")");
    }
    // When both tables are bad, the error about pairs is the one returned.
    if (Check c = check_pairs(pairs, m); !c) return c.failure();
    if (Check c = check_orders(orders, n); !c) return c.failure();
    const std::size_t draws = orders.count / m;
    const std::size_t count = draws * pairs.count;
    return estimates_on_pool(count, [&](std::size_t t) -> Result<double> {
        // Pairs vary fastest within a draw. With m = 3 and 4 pairs, t = 9 gives d = 2 and pair 1;
        // if that pair is (0, 2), it reads orders 6 and 8.
        const std::size_t d = t / pairs.count;
        const OrderView pair = pairs.order(t % pairs.count);
        const auto i = static_cast<std::size_t>(pair[0]);
        const auto j = static_cast<std::size_t>(pair[1]);
        // Each task owns its buffer, x in the first n slots and y in the next n, so tasks share
        // only inputs they read. The views below point into it, so it must outlive the estimate.
        std::vector<double> gathered(2 * n);
        gather(columns[i], orders.order(d * m + i), gathered.data());
        gather(columns[j], orders.order(d * m + j), gathered.data() + n);
        const SampleView x = SampleView::contiguous(gathered.data(), n);
        const SampleView y = SampleView::contiguous(gathered.data() + n, n);
        Result<Estimate> estimate = mutual_info(Columns(&x, 1), Columns(&y, 1), k, false);
        if (!estimate) return estimate.failure();
        return estimate.value().value;
    });
}

}  // namespace velmarquist::info
