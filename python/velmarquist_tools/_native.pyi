# Types of velmarquist_tools._native, the analysis layer's private native module.
# Every quantity is in nats and raw (never clamped). x, y and z are float64 arrays of
# shape (n,) or (n, d), d >= 1, any memory order; `k` is the neighbour count,
# 1 <= k < n; `workers` bounds the threads of the call (0: every worker of the pool).
# The *_surrogates functions take `orders`, a (b, n) int64 array of row orders of x, and
# return the b raw estimates of x[order] (each the bits of the single call), one per thread.
from collections.abc import Sequence
from typing import Literal, SupportsIndex, overload

import numpy as np
from numpy.typing import NDArray

__all__ = [
    "entropy", "mutual_info", "conditional_mutual_info", "mutual_info_surrogates", "conditional_mutual_info_surrogates",
    "joint_mutual_info_surrogates", "nearest_rows", "shuffled_orders",
]

# The threads of the module's pool: one per core the process may run on at import.
workers: int

@overload
def entropy(
    x: NDArray[np.float64], k: SupportsIndex, local: Literal[False] = False, workers: SupportsIndex = 0
) -> float: ...
@overload
def entropy(x: NDArray[np.float64], k: SupportsIndex, local: Literal[True], workers: SupportsIndex = 0) -> NDArray[np.float64]: ...
@overload
def entropy(
    x: NDArray[np.float64], k: SupportsIndex, local: bool | np.bool_ = False, workers: SupportsIndex = 0
) -> float | NDArray[np.float64]: ...
@overload
def mutual_info(
    x: NDArray[np.float64],
    y: NDArray[np.float64],
    k: SupportsIndex,
    local: Literal[False] = False,
    workers: SupportsIndex = 0,
) -> float: ...
@overload
def mutual_info(
    x: NDArray[np.float64], y: NDArray[np.float64], k: SupportsIndex, local: Literal[True], workers: SupportsIndex = 0
) -> NDArray[np.float64]: ...
@overload
def mutual_info(
    x: NDArray[np.float64],
    y: NDArray[np.float64],
    k: SupportsIndex,
    local: bool | np.bool_ = False,
    workers: SupportsIndex = 0,
) -> float | NDArray[np.float64]: ...
@overload
def conditional_mutual_info(
    x: NDArray[np.float64],
    y: NDArray[np.float64],
    z: NDArray[np.float64],
    k: SupportsIndex,
    local: Literal[False] = False,
    workers: SupportsIndex = 0,
) -> float: ...
@overload
def conditional_mutual_info(
    x: NDArray[np.float64],
    y: NDArray[np.float64],
    z: NDArray[np.float64],
    k: SupportsIndex,
    local: Literal[True],
    workers: SupportsIndex = 0,
) -> NDArray[np.float64]: ...
@overload
def conditional_mutual_info(
    x: NDArray[np.float64],
    y: NDArray[np.float64],
    z: NDArray[np.float64],
    k: SupportsIndex,
    local: bool | np.bool_ = False,
    workers: SupportsIndex = 0,
) -> float | NDArray[np.float64]: ...
def mutual_info_surrogates(
    x: NDArray[np.float64], y: NDArray[np.float64], orders: NDArray[np.int64], k: SupportsIndex,
    workers: SupportsIndex = 0,
) -> NDArray[np.float64]: ...
def conditional_mutual_info_surrogates(
    x: NDArray[np.float64],
    y: NDArray[np.float64],
    z: NDArray[np.float64],
    orders: NDArray[np.int64],
    k: SupportsIndex,
    workers: SupportsIndex = 0,
) -> NDArray[np.float64]: ...
# Row i: i itself, then the k rows of z nearest to row i under the maximum norm, by distance
# and, among equal distances, by index: an (n, k + 1) int64 array. 1 <= k < n.
# For each draw d (rows d * m .. d * m + m - 1 of orders, one per column of the (n, m)
# columns) and pair (i, j): mutual_info(columns[orders[d*m+i], i], columns[orders[d*m+j], j]);
# (b * p,) draw-major.
def joint_mutual_info_surrogates(
    columns: NDArray[np.float64], orders: NDArray[np.int64], pairs: NDArray[np.int64], k: SupportsIndex,
    workers: SupportsIndex = 0,
) -> NDArray[np.float64]: ...
def nearest_rows(z: NDArray[np.float64], k: SupportsIndex, workers: SupportsIndex = 0) -> NDArray[np.int64]: ...
# Fills out ((sum(counts), n) int64, C-contiguous) with counts[j] orders drawn from
# generators[j] in turn: blocks of block_length rows in the order of permutation(blocks),
# so with block_length 1 exactly generators[j].permutation(n). One thread per generator.
def shuffled_orders(
    generators: Sequence[np.random.Generator],
    counts: Sequence[SupportsIndex],
    block_length: SupportsIndex,
    out: NDArray[np.int64],
    workers: SupportsIndex = 0,
) -> None: ...
