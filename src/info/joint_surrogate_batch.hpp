// Estimates of pairs of columns under joint surrogates: a draw reorders every column by
// its own order at once, and each pair is estimated on its two reordered columns (the
// null of a matrix's maximum statistic).
//
//     def joint_surrogate_estimates(columns, orders, pairs, k) -> DoubleBuffer:
//         m = len(columns); b = orders.count / m        # orders[d * m + c]: column c, draw d
//         "orders must hold one order per column and draw (got <count> orders for <m> columns)"
//         "orders must have one entry per row of the columns (got <length> entries for n=<n>)"
//         "pairs must be a table of two columns (got <width>)"
//         "pairs[<p>] = (<i>, <j>) is not a pair of columns (m=<m>)"
//         "orders[<t>, <i>] = <v> is not a row of the columns (n=<n>)"
//         return [mutual_info(columns[i][orders[d * m + i]], columns[j][orders[d * m + j]], k)
//                 for d in range(b) for (i, j) in pairs]        # draw-major, raw, not clamped
//
// Each estimate runs whole on one thread of the pool, the draws' pairs spread over its
// threads; each value is the bits of the single call on the reordered columns (so of
// the fixed module's ksg_mi before its clamp), whatever the number of threads. A failing
// estimate makes the batch fail with the error of the first failing one, in order.
#pragma once

#include <cstdint>

#include "common/double_buffer.hpp"
#include "common/result.hpp"
#include "info/multivariate.hpp"
#include "info/surrogate_batch.hpp"

namespace velmarquist::info {

// pairs: `count` rows of two entries (RowOrders with length 2), the columns' indexes.
Result<DoubleBuffer> joint_surrogate_estimates(Columns columns, const RowOrders& orders, const RowOrders& pairs,
                                               std::uint64_t k);

}  // namespace velmarquist::info
