"""The nearest samples of each sample in a space of several columns, under the maximum norm.

    nearest_in_joint(z, count) -> (n, count) indexes, row i: i itself first, then the nearest

Exact. The samples are sorted by their first column; each sample's candidates are those
within `width` places of it in that order, and its answer is kept when every sample outside
that window is, by its first column alone, farther than the count-th candidate. The few
samples for which that fails (in sparse regions) are answered by brute force over all n.
One-column samples take the sorted-order search of the surrogates module instead.
"""

from __future__ import annotations

import math

import numpy as np
from numpy.typing import NDArray

Indexes = NDArray[np.intp]

# Distances computed at once, at most: about 32 MiB.
BLOCK_VALUES = 1 << 22


def nearest_in_joint(z: NDArray[np.float64], count: int) -> Indexes:
    """Row i: the `count` samples nearest to row i of z (n, d), i itself first, then by distance
    and, among equal distances, by index (so that the rows depend on z alone)."""
    n, d = z.shape
    result = np.empty((n, count), dtype=np.intp)
    # About the places that the count-th neighbour's slab along the first column spans at an
    # even density: wide enough for most samples, narrow enough to leave the rest to brute force.
    width = math.ceil(count ** (1.0 / d) * n ** (1.0 - 1.0 / d)) + count
    if 2 * width >= n:
        result[:] = nearest_of(z, np.arange(n), np.arange(n), count)
        return result
    order = np.argsort(z[:, 0], kind="stable")
    first = z[order, 0]
    rows = width  # queries per window, which then holds about 3 * width candidates
    unresolved: list[Indexes] = []
    for start in range(0, n, rows):
        stop = min(n, start + rows)
        low, high = max(0, start - width), min(n, stop + width)
        queries = order[start:stop]
        answer = nearest_of(z, queries, np.sort(order[low:high]), count)
        reach = joint_distance(z, queries, answer[:, -1:])[:, 0]  # to the count-th nearest
        # Every sample left of the window is at least first[i] - first[low - 1] away, and so on.
        exact = np.ones(queries.size, dtype=bool)
        if low > 0:
            exact &= z[queries, 0] - first[low - 1] > reach
        if high < n:
            exact &= first[high] - z[queries, 0] > reach
        result[queries[exact]] = answer[exact]
        unresolved.append(queries[~exact])
    rest = np.concatenate(unresolved)
    if rest.size:
        result[rest] = nearest_of(z, rest, np.arange(n), count)
    return result


def joint_distance(z: NDArray[np.float64], queries: Indexes, candidates: Indexes) -> NDArray[np.float64]:
    """Maximum-norm distances from each query to candidates: the same ones for all (c,), or a
    row of its own for each query (q, c)."""
    distance = np.zeros((queries.size, candidates.shape[-1]))
    for j in range(z.shape[1]):
        np.maximum(distance, np.abs(z[queries, j, None] - z[candidates, j]), out=distance)
    return distance


def nearest_of(z: NDArray[np.float64], queries: Indexes, candidates: Indexes, count: int) -> Indexes:
    """For each query (itself among the candidates, which are in ascending order) its `count`
    nearest candidates: itself first, then by distance and, among equal distances, by index."""
    result = np.empty((queries.size, count), dtype=np.intp)
    rows = max(1, BLOCK_VALUES // max(candidates.size, 1))
    for start in range(0, queries.size, rows):
        block = queries[start : start + rows]
        distance = joint_distance(z, block, candidates)
        distance[np.arange(block.size), np.searchsorted(candidates, block)] = -1.0  # the sample itself
        # Every candidate nearer than the count-th distance, and of those at that distance the
        # ones of lowest index: a choice that does not depend on how a selection breaks ties.
        kth = np.partition(distance, count - 1, axis=1)[:, count - 1, None]
        nearer = distance < kth
        at_kth = distance == kth
        wanted = count - nearer.sum(axis=1, keepdims=True)
        chosen = nearer | (at_kth & (np.cumsum(at_kth, axis=1) <= wanted))
        picked = np.nonzero(chosen)[1].reshape(block.size, count)  # ascending candidate order
        by_distance = np.argsort(np.take_along_axis(distance, picked, axis=1), axis=1, kind="stable")
        result[start : start + block.size] = candidates[np.take_along_axis(picked, by_distance, axis=1)]
    return result
