"""The nearest samples of each sample in a space of several columns, under the maximum norm.

    nearest_in_joint(z, count) -> (n, count) indexes, row i: i itself first, then the nearest

Exact, by brute force over blocks of rows: O(n^2 d) time and O(n) memory per row of a block.
One-column samples take the sorted-order search of the surrogates module instead.
"""

from __future__ import annotations

import numpy as np
from numpy.typing import NDArray

# Rows per block, chosen so that a block's distances take about 32 MiB.
BLOCK_VALUES = 1 << 22


def nearest_in_joint(z: NDArray[np.float64], count: int) -> NDArray[np.intp]:
    """Row i: the `count` samples nearest to row i of z (n, d), i itself first, then by distance
    and, among equal distances, by index (so that the rows depend on z alone)."""
    n = z.shape[0]
    rows = max(1, BLOCK_VALUES // max(n, 1))
    result = np.empty((n, count), dtype=np.intp)
    for start in range(0, n, rows):
        stop = min(n, start + rows)
        distance = np.zeros((stop - start, n))
        for j in range(z.shape[1]):
            np.maximum(distance, np.abs(z[start:stop, j, None] - z[None, :, j]), out=distance)
        block = np.arange(start, stop)
        distance[block - start, block] = -1.0  # the sample itself comes first
        # Every sample nearer than the count-th distance, and of those at that distance the ones
        # of lowest index: a choice that depends on z alone, not on how a selection breaks ties.
        kth = np.partition(distance, count - 1, axis=1)[:, count - 1, None]
        nearer = distance < kth
        at_kth = distance == kth
        wanted = count - nearer.sum(axis=1, keepdims=True)
        chosen = nearer | (at_kth & (np.cumsum(at_kth, axis=1) <= wanted))
        candidates = np.nonzero(chosen)[1].reshape(stop - start, count)  # ascending index in each row
        order = np.argsort(np.take_along_axis(distance, candidates, axis=1), axis=1, kind="stable")
        result[start:stop] = np.take_along_axis(candidates, order, axis=1)
    return result
