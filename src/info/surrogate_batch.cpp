// The batch of surrogate_batch.hpp.
#include "info/surrogate_batch.hpp"

#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "info/batch_tasks.hpp"
#include "info/conditional_surrogates.hpp"
#include "info/mi_pair_surrogates.hpp"
#include "info/mi_sides_surrogates.hpp"
#include "info/validation.hpp"

namespace velmarquist::info {
namespace {

// x's columns with their rows in `order`, each column contiguous in `values`.
void gather(Columns x, const OrderView& order, std::vector<double>& values, std::vector<SampleView>& columns) {
    const std::size_t n = order.size();
    values.resize(n * x.size());
    columns.clear();
    for (std::size_t j = 0; j < x.size(); ++j) {
        double* out = values.data() + j * n;
        const SampleView& column = x[j];
        for (std::size_t i = 0; i < n; ++i) out[i] = column[static_cast<std::size_t>(order[i])];
        columns.push_back(SampleView::contiguous(out, n));
    }
}

}  // namespace

Result<DoubleBuffer> surrogate_estimates(Columns x, Columns y, Columns z, const RowOrders& orders, std::uint64_t k) {
    // The single calls' checks, once: their messages do not depend on the order of x's rows.
    const NamedColumns mi_samples[] = {{"x", x}, {"y", y}};
    const NamedColumns cmi_samples[] = {{"x", x}, {"y", y}, {"z", z}};
    const Check checked = z.empty() ? validate_columns(mi_samples, k) : validate_columns(cmi_samples, k);
    if (!checked) return checked.failure();
    const std::size_t n = x[0].size();
    if (orders.length != n) {
        return estimation_error("orders must have one entry per row of x (got " + std::to_string(orders.length) +
                                " entries for n=" + std::to_string(n) + ")");
    }
    // What the conditional surrogates share (z's neighbourhoods), found once for the batch.
    std::optional<ConditionalSurrogates> conditional;
    if (!z.empty()) conditional.emplace(y, z, k, orders.count);
    // One column a side: the sorted marginals and the grid's edges once for the batch.
    // Several: each side's index once.
    std::unique_ptr<MiPairSurrogates> pair;
    std::unique_ptr<MiSidesSurrogates> sides;
    if (z.empty() && orders.count > 0 && n <= std::numeric_limits<std::uint32_t>::max()) {
        if (x.size() == 1 && y.size() == 1) {
            pair = std::make_unique<MiPairSurrogates>(x[0], y[0], k);
        } else {
            sides = std::make_unique<MiSidesSurrogates>(x, y, k);
        }
    }
    return estimates_on_pool(orders.count, [&](std::size_t t) -> Result<double> {
        const OrderView order = orders.order(t);
        if (Check c = rows_check(order, t, n, "x"); !c) return c.failure();
        const std::optional<double> value = pair ? pair->estimate(order) : sides ? sides->estimate(order) : std::nullopt;
        if (value) return *value;
        std::vector<double> gathered;
        std::vector<SampleView> columns;
        gather(x, order, gathered, columns);
        Result<Estimate> estimate = z.empty() ? mutual_info(columns, y, k, false) : conditional->estimate(columns);
        if (!estimate) return estimate.failure();
        return estimate.value().value;
    });
}

}  // namespace velmarquist::info
