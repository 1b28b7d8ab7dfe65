// The bodies of velmarquist_tools._native's functions: the estimators of
// info/multivariate.hpp, run on at most `workers` of the module's pool.
//
//     def entropy(x, k, local=False, workers=0) -> float | ndarray
//     def mutual_info(x, y, k, local=False, workers=0) -> float | ndarray
//     def conditional_mutual_info(x, y, z, k, local=False, workers=0) -> float | ndarray
//     def mutual_info_surrogates(x, y, orders, k, workers=0) -> ndarray
//         [mutual_info(x[order], y, k) for order in orders]: surrogate_batch.hpp
//     def conditional_mutual_info_surrogates(x, y, z, orders, k, workers=0) -> ndarray
//         [conditional_mutual_info(x[order], y, z, k) for order in orders]
//     def joint_mutual_info_surrogates(columns, orders, pairs, k, workers=0) -> ndarray
//         [mutual_info(columns[:, i][orders[d * m + i]], columns[:, j][orders[d * m + j]], k)
//          for d in draws for (i, j) in pairs]: info/joint_surrogate_batch.hpp
//     def nearest_rows(z, k, workers=0) -> ndarray    # int64 (n, k + 1), info/nearest_rows.hpp
//     def shuffled_orders(generators, counts, block_length, out, workers=0) -> None
//         fills out (b, n) with counts[j] block orders of n rows drawn from generators[j],
//         the generators' in turn, each generator on one thread: info/shuffled_orders.hpp
//         "counts must have one entry per generator (got <c> for <g> generators)"
//         "block_length must be at least 1 (got 0)"
//         "counts must add up to the rows of out (got <s> for <b> rows)"
//
// Before the estimator's own checks: an array of other than 1 or 2 dimensions is
// "<name> must be a one- or two-dimensional array (got <ndim> dimensions)". A k below 1
// or beyond int64 fails the estimator's k range check with the value as given.
#pragma once

#include "common/double_buffer.hpp"
#include "common/result.hpp"
#include "info/multivariate.hpp"
#include "tools_native/arguments.hpp"
#include "tools_native/bit_sources.hpp"
#include "tools_native/row_table.hpp"

namespace velmarquist::tools_native {

Result<info::Estimate> entropy(SampleColumns x, NeighbourCount k, bool local, WorkerCount workers);
Result<info::Estimate> mutual_info(SampleColumns x, SampleColumns y, NeighbourCount k, bool local,
                                   WorkerCount workers);
Result<info::Estimate> conditional_mutual_info(SampleColumns x, SampleColumns y, SampleColumns z, NeighbourCount k,
                                               bool local, WorkerCount workers);
Result<DoubleBuffer> mutual_info_surrogates(SampleColumns x, SampleColumns y, Orders orders, NeighbourCount k,
                                            WorkerCount workers);
Result<DoubleBuffer> conditional_mutual_info_surrogates(SampleColumns x, SampleColumns y, SampleColumns z, Orders orders,
                                                        NeighbourCount k, WorkerCount workers);
Result<DoubleBuffer> joint_mutual_info_surrogates(SampleColumns columns, Orders orders, Orders pairs, NeighbourCount k,
                                                  WorkerCount workers);
Result<NeighbourTable> nearest_rows(SampleColumns z, NeighbourCount k, WorkerCount workers);

// The result of a body that fills its output argument: None.
struct Filled {};
inline PyObject* to_python(Filled) { Py_RETURN_NONE; }

Result<Filled> shuffled_orders(BitSources generators, DrawCounts counts, std::uint64_t block_length, OrdersOutput out,
                               WorkerCount workers);

}  // namespace velmarquist::tools_native
