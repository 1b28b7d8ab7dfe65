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
//     def nearest_rows(z, k, workers=0) -> ndarray    # int64 (n, k + 1), info/nearest_rows.hpp
//
// Before the estimator's own checks: an array of other than 1 or 2 dimensions is
// "<name> must be a one- or two-dimensional array (got <ndim> dimensions)". A k below 1
// or beyond int64 fails the estimator's k range check with the value as given.
#pragma once

#include "common/double_buffer.hpp"
#include "common/result.hpp"
#include "info/multivariate.hpp"
#include "tools_native/arguments.hpp"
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
Result<NeighbourTable> nearest_rows(SampleColumns z, NeighbourCount k, WorkerCount workers);

}  // namespace velmarquist::tools_native
