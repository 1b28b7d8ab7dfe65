"""Surrogates of a sample: reorderings of x that keep what the null hypothesis keeps.

    shuffle   i.i.d. permutation: keeps the distribution of x, breaks every dependence
    circular  x rotated by a random shift of at least `block_length` and at most n - block_length:
              keeps the autocorrelation of x except at the one seam
    block     x cut into blocks of `block_length` (the last may be shorter), the blocks permuted:
              keeps the autocorrelation within blocks
    local     for x given z: each x_i replaced by the x of one of the `local_neighbours` nearest
              samples in z (in the joint space of its columns, under the maximum norm), drawn
              without repeats as far as possible; keeps the dependence of x on z and breaks
              that of x on y given z

A Surrogate is built once per test from n (and z) and then draws one reordering of x per
generator; it holds only arrays and integers, so it travels to worker processes by pickle.
"""

from __future__ import annotations

import math
from dataclasses import dataclass
from typing import cast

import numpy as np
from numpy.typing import NDArray

from .joint_neighbours import nearest_in_joint
from .samples import Sample

Indexes = NDArray[np.intp]
KINDS = ("shuffle", "circular", "block", "local")


def default_block_length(n: int) -> int:
    """ceil(sqrt(n)): long against the correlation time of most series, yet many blocks."""
    return max(1, math.ceil(math.sqrt(n)))


@dataclass(frozen=True)
class Surrogate:
    kind: str
    n: int
    block_length: int | None = None
    # local: row i lists the indexes of the nearest samples to i in z, i itself first.
    neighbours: Indexes | None = None

    def draw(self, x: Sample, rng: np.random.Generator) -> Sample:
        """One surrogate of x (a new array; x is never changed); the rows of an (n, d) x move whole."""
        if self.kind == "shuffle":
            return rng.permutation(x)
        if self.kind == "circular":
            assert self.block_length is not None
            shift = int(rng.integers(self.block_length, self.n - self.block_length + 1))
            return np.roll(x, shift, axis=0)
        if self.kind == "block":
            assert self.block_length is not None
            return x[block_order(self.n, self.block_length, rng)]
        assert self.neighbours is not None
        return x[local_order(self.neighbours, rng)]


def block_order(n: int, length: int, rng: np.random.Generator) -> Indexes:
    """The indexes 0..n-1 cut into blocks of `length`, with the blocks in random order."""
    starts = np.arange(0, n, length)
    lengths = np.minimum(length, n - starts)
    order = rng.permutation(starts.size)
    placed_lengths = lengths[order]
    placed_at = np.cumsum(placed_lengths) - placed_lengths
    # Each output position reads its block's start plus its offset within the placed block.
    result: Indexes = np.arange(n) + np.repeat(starts[order] - placed_at, placed_lengths)
    return result


def nearest_in(z: Sample, count: int) -> Indexes:
    """Row i: the `count` samples nearest to z[i] (|z_i - z_j|, i itself first), found in sorted order."""
    n = z.size
    order = np.argsort(z, kind="stable")
    rank = np.empty(n, dtype=np.intp)
    rank[order] = np.arange(n)
    # The count nearest values of a sorted sequence lie within count - 1 places either side.
    offsets = np.arange(-(count - 1), count)
    window = np.clip(rank[:, None] + offsets[None, :], 0, n - 1)
    candidates = order[window]
    distance = np.abs(z[candidates] - z[:, None])
    distance[candidates == np.arange(n)[:, None]] = -1.0  # the sample itself comes first
    # Clipped windows repeat an end sample; push the copies behind every real candidate.
    repeated = np.zeros_like(window, dtype=bool)
    repeated[:, 1:] = window[:, 1:] == window[:, :-1]
    distance[repeated] = np.inf
    nearest = np.argsort(distance, axis=1, kind="stable")[:, :count]
    result: Indexes = np.take_along_axis(candidates, nearest, axis=1)
    return result


def local_order(neighbours: Indexes, rng: np.random.Generator) -> Indexes:
    """A draw of the local permutation scheme: perm[i] is one of the neighbours of i in z.

    Samples are visited in random order; each takes the first of its neighbours, in a random
    order of its own, that no earlier sample took, or a random one of them when all are taken.
    """
    n, count = neighbours.shape
    shuffled = np.take_along_axis(neighbours, rng.permuted(np.tile(np.arange(count), (n, 1)), axis=1), axis=1)
    fallback = cast(list[int], rng.integers(0, count, size=n).tolist())
    rows = cast(list[list[int]], shuffled.tolist())
    used = bytearray(n)
    perm = [0] * n
    for i in rng.permutation(n).tolist():
        row = rows[i]
        for j in row:
            if not used[j]:
                break
        else:
            j = row[fallback[i]]
        used[j] = 1
        perm[i] = j
    return np.asarray(perm, dtype=np.intp)


def make_surrogate(kind: str, n: int, block_length: int | None, local_neighbours: int, z: Sample | None) -> Surrogate:
    """The checked surrogate scheme for a test of n samples; "auto" is resolved by the caller."""
    if kind not in KINDS:
        raise ValueError(f"surrogate must be one of 'auto', {', '.join(map(repr, KINDS))} (got {kind!r})")
    if kind in ("shuffle", "local") and block_length is not None:
        raise ValueError(f"block_length applies to the 'circular' and 'block' surrogates, not to {kind!r}")
    if kind == "local":
        if z is None:
            raise ValueError("the 'local' surrogate permutes x within neighbourhoods of z; pass z")
        if not 1 <= local_neighbours <= n:
            raise ValueError(f"local_neighbours must satisfy 1 <= local_neighbours <= n (got {local_neighbours}, n={n})")
        nearest = nearest_in(z, local_neighbours) if z.ndim == 1 else nearest_in_joint(z, local_neighbours)
        return Surrogate(kind, n, neighbours=nearest)
    if kind == "shuffle":
        return Surrogate(kind, n)
    length = default_block_length(n) if block_length is None else block_length
    if kind == "circular" and not 1 <= length <= n // 2:
        raise ValueError(f"block_length must satisfy 1 <= block_length <= n // 2 for circular shifts (got {length}, n={n})")
    if kind == "block" and not 1 <= length < n:
        raise ValueError(f"block_length must satisfy 1 <= block_length < n (got {length}, n={n})")
    return Surrogate(kind, n, block_length=length)
