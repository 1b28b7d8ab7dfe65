// Estimates of many surrogates of x at once: the same estimator, x's rows reordered.
//
//     def surrogate_estimates(x, y, z, orders, k) -> DoubleBuffer:   # z empty: I(X;Y)
//         validate_columns((x, y[, z]), k)     # the single call's error, whatever the order
//         orders must have one entry per row of x (got <m> entries for n=<n>)
//         return [mutual_info(x[order], y, k)                  # or conditional_mutual_info
//                 for order in orders]                         #   (x[order], y, z, k)
//
// Each estimate runs whole on one thread of the pool (its own passes inline), the
// surrogates spread over the pool's threads, so a batch uses every core where one
// estimate of moderate n cannot. Each value is the bits of the single call on x[order]
// (multivariate.hpp: raw, not clamped), whatever the number of threads. A failing
// estimate makes the batch fail with the error of the first failing surrogate, in
// order; an order out of range fails before its estimate with
// "orders[<t>, <i>] = <v> is not a row of x (n=<n>)".
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/double_buffer.hpp"
#include "common/result.hpp"
#include "common/sample_view.hpp"
#include "info/multivariate.hpp"

namespace velmarquist::info {

using OrderView = StridedView<std::int64_t>;

// `count` orders of `length` entries: entry i of order t at byte offset
// t * order_stride + i * entry_stride from data.
struct RowOrders {
    const unsigned char* data = nullptr;
    std::size_t count = 0;
    std::size_t length = 0;
    std::ptrdiff_t order_stride = 0;
    std::ptrdiff_t entry_stride = 0;

    OrderView order(std::size_t t) const noexcept {
        return OrderView(data + static_cast<std::ptrdiff_t>(t) * order_stride, length, entry_stride);
    }
};

Result<DoubleBuffer> surrogate_estimates(Columns x, Columns y, Columns z, const RowOrders& orders, std::uint64_t k);

}  // namespace velmarquist::info
