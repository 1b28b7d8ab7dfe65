"""Surrogates of a sample: reorderings of x that keep what the null hypothesis keeps.

    shuffle   i.i.d. permutation: keeps the distribution of x, breaks every dependence
    circular  x rotated by a random shift of at least `block_length` and at most n - block_length:
              keeps the autocorrelation of x except at the one seam; when there are fewer such
              shifts than surrogates asked for, each shift is taken once instead
    block     x cut into blocks of `block_length` (the last may be shorter), the blocks permuted:
              keeps the autocorrelation within blocks
    local     for x given z: each x_i replaced by the x of one of the `local_neighbours` nearest
              samples in z (itself among them; in the joint space of z's columns, under the
              maximum norm), drawn without repeats as far as possible; keeps the dependence
              of x on z and breaks that of x on y given z

A Surrogate is built once per test from n (and z) and then draws one reordering of x per
generator; it holds only arrays and integers, so it travels to worker processes by pickle.
OrderDraws draws a test's row orders many at a time with the same bits: shuffle and block
orders natively, one thread per run (_native.shuffled_orders), circular shifts a run's at once.
Without a block length given, circular and block surrogates take the automatic one of the
samples (`automatic_block_length`); `autocorrelated` says when i.i.d. shuffles do not fit.
"""

from __future__ import annotations

import math
from collections.abc import Iterator, Sequence
from collections import deque
from dataclasses import dataclass, replace

import numpy as np
from numpy.typing import NDArray

from . import _native, seeds
from .samples import Sample

Indexes = NDArray[np.intp]
KINDS = ("shuffle", "circular", "block", "local")
# Surrogates are drawn in runs of this many from one generator each; a run is the unit of work
# that a process takes, so the split into runs, and thus every bit, is the same for any workers.
PER_RUN = 50
# |lag-1 autocorrelation| above this many standard errors (1 / sqrt(n) for i.i.d. samples) is
# significant at 0.1 %, two-sided: rare enough by chance that the warning means something.
AUTOCORRELATION_Z = 3.29
# Local surrogates are drawn in groups of at most this many proposals (surrogates x samples x
# neighbours), which bounds the draws' memory at a few tens of MiB.
LOCAL_GROUP_VALUES = 1 << 20
# Rounds of the local draws that propose any neighbour's value before they look for free ones.
LOCAL_BLIND_ROUNDS = 2
# No proposal for a value yet in this round (the priorities are below it).
NO_PROPOSAL = np.iinfo(np.int64).max


def autocorrelation(x: Sample, lag: int = 1) -> float:
    """The sample autocorrelation sum (x_t - m)(x_{t+lag} - m) / sum (x_t - m)^2; 0 for a constant x."""
    centred = x - x.mean()
    total = float(centred @ centred)
    return 0.0 if total == 0.0 else float(centred[:-lag] @ centred[lag:]) / total


def autocorrelated(x: Sample) -> bool:
    """Whether x's lag-1 autocorrelation is significant, beyond what n i.i.d. values show."""
    return abs(autocorrelation(x)) > AUTOCORRELATION_Z / math.sqrt(x.size)


def columns(sample: Sample) -> list[Sample]:
    """The columns of a 1-D sample or an (n, d) one."""
    return [sample] if sample.ndim == 1 else [np.ascontiguousarray(sample[:, j]) for j in range(sample.shape[1])]


def strongest_autocorrelation(sample: Sample) -> float | None:
    """The lag-1 autocorrelation of the sample's most autocorrelated column, if significant."""
    found = [autocorrelation(column) for column in columns(sample) if autocorrelated(column)]
    return max(found, key=abs) if found else None


def automatic_block_length(x: Sample) -> int:
    """The block length that the Politis-White rule picks for x (circular blocks), in [1, n/3].

    The autocorrelations are estimated up to the lag M = 2 m, where m is the first lag after
    which K = max(5, sqrt(log10 n)) consecutive ones are within 2 sqrt(log10(n) / n) of 0; with
    the flat-top window lambda over them, g = sum lambda(k/M) R(k) and G = sum lambda(k/M) |k| R(k)
    give b = (3 G^2 / (2 g^2))^(1/3) n^(1/3), capped at min(3 sqrt(n), n / 3). An i.i.d. x gets 1.
    """
    n = x.size
    if n < 4:
        return 1
    centred = x - x.mean()
    limit = min(n - 1, math.ceil(math.sqrt(n)) + max(5, math.ceil(math.sqrt(math.log10(n)))))
    spectrum = np.fft.rfft(centred, 2 * n)
    covariance = np.fft.irfft(spectrum * np.conj(spectrum), 2 * n)[: limit + 1] / n
    if covariance[0] <= 0.0:
        return 1
    rho = covariance / covariance[0]
    runs = max(5, math.ceil(math.sqrt(math.log10(n))))
    bound = 2.0 * math.sqrt(math.log10(n) / n)
    small = np.abs(rho[1:]) < bound  # small[j] is about lag j + 1
    m = next((lag for lag in range(limit) if small[lag : lag + runs].all()), limit)
    width = min(2 * m, limit)
    if width == 0:
        return 1
    lags = np.arange(1, width + 1)
    ratio = lags / width
    window = np.where(ratio <= 0.5, 1.0, 2.0 * (1.0 - ratio))
    g = covariance[0] + 2.0 * float(np.sum(window * covariance[1 : width + 1]))
    big_g = 2.0 * float(np.sum(window * lags * covariance[1 : width + 1]))
    if g <= 0.0:
        return 1
    # The circular block bootstrap's constant: b = (2 G^2 / D)^(1/3) n^(1/3) with D = 4/3 g^2.
    length = (1.5 * big_g * big_g / (g * g)) ** (1.0 / 3.0) * n ** (1.0 / 3.0)
    cap = math.ceil(min(3.0 * math.sqrt(n), n / 3.0))
    return int(min(max(1, math.ceil(length)), cap))


@dataclass(frozen=True)
class Surrogate:
    kind: str
    n: int
    block_length: int | None = None
    # local: row i lists the indexes of the nearest samples to i in z, i itself first.
    neighbours: Indexes | None = None
    # circular: every shift taken once, in order, instead of random ones.
    exhaustive: bool = False

    def distinct(self) -> int | None:
        """How many different surrogates the scheme has, where that can be fewer than asked for."""
        if self.kind != "circular":
            return None
        assert self.block_length is not None
        return self.n - 2 * self.block_length + 1

    def for_count(self, count: int) -> Surrogate:
        """The scheme for a test of `count` surrogates: exhaustive where it has fewer distinct ones."""
        distinct = self.distinct()
        return replace(self, exhaustive=True) if distinct is not None and distinct < count else self

    def count(self, asked: int) -> int:
        """The number of surrogates a test of `asked` draws: all the distinct ones when exhaustive."""
        distinct = self.distinct()
        return distinct if self.exhaustive and distinct is not None else asked

    def run(self, x: Sample, root: np.random.SeedSequence, index: int, size: int) -> Iterator[Sample]:
        """Surrogates index * PER_RUN onwards, `size` of them: x reordered by each of run_orders."""
        for order in self.run_orders(root, index, size, x.shape[0]):
            yield x[order]

    def run_orders(self, root: np.random.SeedSequence, index: int, size: int, rows: int) -> Iterator[Indexes]:
        """The row orders of surrogates index * PER_RUN onwards of a sample of `rows` rows, one
        at a time: surrogate t is x[order t]. The shifts in order when exhaustive, otherwise
        draws from the run's own generator."""
        if self.exhaustive:
            assert self.block_length is not None
            first = self.block_length + index * PER_RUN
            for shift in range(first, first + size):
                yield (np.arange(rows) - shift) % rows
            return
        rng = seeds.generator(root, index)
        if self.kind == "local":
            yield from self.local_indexes(rng, size)
            return
        for _ in range(size):
            yield self.order(rng, rows)

    def local_indexes(self, rng: np.random.Generator, size: int) -> Indexes:
        """The next `size` local surrogates drawn from rng, as a (size, n) array of row indexes:
        surrogate s of x is x[indexes[s]]. What `run` draws for a run is local_indexes of the
        run's generator, all of the run at once."""
        assert self.kind == "local" and self.neighbours is not None
        return local_orders(self.neighbours, rng, size)

    def draw(self, x: Sample, rng: np.random.Generator) -> Sample:
        """One surrogate of x (a new array; x is never changed); the rows of an (n, d) x move whole."""
        return x[self.order(rng, x.shape[0])]

    def order(self, rng: np.random.Generator, rows: int) -> Indexes:
        """The row order of one surrogate of a sample of `rows` rows: x[order]. A shuffle is
        rng.permutation(rows), whose draws are those of rng.permutation(x); a circular shift by s
        is np.roll(x, s, axis=0)'s order, s drawn from the range of `n`."""
        if self.kind == "shuffle":
            return rng.permutation(rows)
        if self.kind == "circular":
            assert self.block_length is not None
            shift = int(rng.integers(self.block_length, self.n - self.block_length + 1))
            return (np.arange(rows) - shift) % rows
        if self.kind == "block":
            assert self.block_length is not None
            return block_order(rows, self.block_length, rng)
        indexes: Indexes = self.local_indexes(rng, 1)[0]
        return indexes


class OrderDraws:
    """The row orders of a test's planned runs, drawn a chunk at a time: the same bits as
    Surrogate.run_orders run after run, however the chunks cut the runs and in whatever order
    the chunks take the runs' orders, as long as each run's come in order.

    Each run draws from its own generator, made when the run is first drawn from and drawn on
    where the last chunk stopped: shuffle and block orders natively, one thread per run of the
    chunk (the draws of rng.permutation, so every bit is NumPy's); a circular run's shifts by
    rng.integers(..., size=count), which draws them as one call per shift would; a local run
    whole at once, as run_orders does, and handed out in slices.
    """

    def __init__(self, surrogate: Surrogate, root: np.random.SeedSequence, planned: list[tuple[int, int]],
                 rows: int, threads: int = 0) -> None:
        self.surrogate, self.root, self.planned, self.rows, self.threads = surrogate, root, planned, rows, threads
        self.drawn = [0] * len(planned)  # orders drawn so far, per run
        self.generators: dict[int, np.random.Generator] = {}  # of the runs begun and not finished
        self.local: dict[int, Indexes] = {}  # the local orders of the runs begun and not finished
        self.first = 0  # the first run that `take` has not finished

    def take(self, count: int) -> NDArray[np.int64]:
        """The next `count` orders in the runs' order, as the rows of a (count, rows) int64 array."""
        parts: list[tuple[int, int]] = []
        run = self.first
        while count > 0:
            left = self.planned[run][1] - self.drawn[run]
            if left > 0:
                parts.append((run, min(count, left)))
                count -= parts[-1][1]
            run += 1
        out = self.draw(parts)
        while self.first < len(self.planned) and self.drawn[self.first] == self.planned[self.first][1]:
            self.first += 1
        return out

    def draw(self, parts: list[tuple[int, int]], threads: int | None = None) -> NDArray[np.int64]:
        """For each (run, size) of parts (a run's position in `planned`, each run once), the
        run's next `size` orders; one after another as the rows of an int64 array. Native
        draws run on `threads` threads (None: those of the test)."""
        segments = [self.segment(run, size) for run, size in parts]
        out = np.empty((sum(size for _, size in parts), self.rows), dtype=np.int64)
        self.fill(segments, out, self.threads if threads is None else threads)
        return out

    def segment(self, run: int, size: int) -> Segment:
        index, run_size = self.planned[run]
        start = self.drawn[run]
        assert 0 < size <= run_size - start, "a run has no more orders than planned"
        rng = None
        if not self.surrogate.exhaustive:
            rng = self.generators.get(run)
            if rng is None:
                rng = self.generators[run] = seeds.generator(self.root, index)
        self.drawn[run] += size
        if self.drawn[run] == run_size:
            self.generators.pop(run, None)
        return Segment(run, index, run_size, start, size, rng)

    def fill(self, segments: list[Segment], out: NDArray[np.int64], threads: int) -> None:
        """The segments' orders, one after another, into out."""
        scheme = self.surrogate
        if scheme.kind in ("shuffle", "block") and not scheme.exhaustive:
            length = scheme.block_length if scheme.kind == "block" else 1  # a shuffle: blocks of one row
            assert length is not None
            generators = [part.rng for part in segments if part.rng is not None]
            _native.shuffled_orders(generators, [part.size for part in segments], length, out, threads)
            return
        position = 0
        for part in segments:
            rows = out[position : position + part.size]
            position += part.size
            if scheme.kind == "local":
                assert part.rng is not None
                if part.start == 0:
                    self.local[part.run] = scheme.local_indexes(part.rng, part.run_size)
                end = part.start + part.size
                rows[:] = self.local[part.run][part.start : end]
                if end == part.run_size:
                    del self.local[part.run]
                continue
            assert scheme.block_length is not None
            if scheme.exhaustive:
                shifts = np.arange(part.size) + (scheme.block_length + part.index * PER_RUN + part.start)
            else:
                assert part.rng is not None
                shifts = rng_shifts(part.rng, scheme, part.size)
            np.remainder(np.arange(self.rows) - shifts[:, None], self.rows, out=rows)


@dataclass(frozen=True)
class Segment:
    """The orders start .. start + size of run `index` (of run_size; `run` in the plan), drawn from rng."""

    run: int
    index: int
    run_size: int
    start: int
    size: int
    rng: np.random.Generator | None  # None for the exhaustive circular shifts


def rng_shifts(rng: np.random.Generator, scheme: Surrogate, size: int) -> NDArray[np.int64]:
    """`size` circular shifts at once: the draws of `size` calls of Surrogate.order."""
    assert scheme.block_length is not None
    shifts: NDArray[np.int64] = rng.integers(scheme.block_length, scheme.n - scheme.block_length + 1, size=size)
    return shifts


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
    """Row i: i itself, then the count - 1 samples nearest to z[i] (one column or the joint space
    of several, under the maximum norm), by distance and, among equal distances, by index.
    Exact, found by the native k-d tree (_native.nearest_rows) on every core."""
    if count == 1:
        return np.arange(z.shape[0], dtype=np.intp)[:, None]
    result: Indexes = _native.nearest_rows(np.asarray(z, dtype=np.float64), count - 1)
    return result


def local_orders(neighbours: Indexes, rng: np.random.Generator, size: int) -> Indexes:
    """`size` draws of the local permutation scheme, row s the reordering of surrogate s:
    perm[s, i] is one of the neighbours of i (itself among them), and a value j is used twice
    only by a sample all of whose neighbours' values are already used.

    Drawn in groups of at most LOCAL_GROUP_VALUES proposals, the groups' sizes depending on n,
    the neighbour count and `size` alone, so the same generator gives the same draws.
    """
    n, count = neighbours.shape
    group = max(1, LOCAL_GROUP_VALUES // (n * count))
    parts = [local_group(neighbours, rng, min(group, size - start)) for start in range(0, size, group)]
    return np.concatenate(parts) if parts else np.empty((0, n), dtype=np.intp)


def local_group(neighbours: Indexes, rng: np.random.Generator, size: int) -> Indexes:
    """One group of local_orders, all its surrogates at once, rows flattened to s * n + i.

    Every sample gets a random priority. In rounds, every sample without a value proposes the
    value of a random one of its neighbours, and of the proposals for a value that no sample
    holds the one of highest priority wins; the others propose again. The first
    LOCAL_BLIND_ROUNDS rounds draw among all the neighbours, which is cheap while most values
    are free; later ones among those whose value is free. A sample none of whose neighbours'
    values is free any more takes the value of a random neighbour, a repeat.
    """
    n, count = neighbours.shape
    total = size * n
    flat = neighbours.ravel()
    row = np.tile(np.arange(n, dtype=np.intp), size)
    base = np.repeat(np.arange(size, dtype=np.intp) * n, n)
    # Distinct priorities, lowest first: a random high part, the sample's own place below it.
    priority = rng.integers(0, 1 << 30, size=total, dtype=np.int64) * total + np.arange(total, dtype=np.int64)
    perm = np.full(total, -1, dtype=np.intp)
    held = np.zeros(total, dtype=bool)
    lowest = np.full(total, NO_PROPOSAL, dtype=np.int64)  # per value: the best priority of a round
    pending = np.arange(total, dtype=np.intp)
    for _ in range(LOCAL_BLIND_ROUNDS):
        wanted = flat[row[pending] * count + rng.integers(0, count, size=pending.size)] + base[pending]
        open_ = np.flatnonzero(~held[wanted])
        pending = claim(pending, wanted, open_, priority, lowest, perm, held)
    while pending.size:
        options = flat[(row[pending] * count)[:, None] + np.arange(count)] + base[pending, None]
        weight = rng.random(options.shape)
        choice = np.where(held[options], -1.0, weight).argmax(axis=1)
        wanted = options[np.arange(pending.size), choice]
        free = ~held[wanted]
        stuck = np.flatnonzero(~free)
        perm[pending[stuck]] = options[stuck, weight[stuck].argmax(axis=1)]
        pending = claim(pending, wanted, np.flatnonzero(free), priority, lowest, perm, held)
        pending = pending[perm[pending] < 0]
    result: Indexes = (perm - base).reshape(size, n)
    return result


def claim(
    pending: Indexes, wanted: Indexes, open_: Indexes, priority: NDArray[np.int64], lowest: NDArray[np.int64],
    perm: Indexes, held: NDArray[np.bool_],
) -> Indexes:
    """One round of local_group: pending[j] for j in open_ proposes the free value wanted[j], the
    highest priority (lowest value) winning each; the pending samples that did not win."""
    proposers, values = pending[open_], wanted[open_]
    rank = priority[proposers]
    np.minimum.at(lowest, values, rank)
    won = lowest[values] == rank
    lowest[values] = NO_PROPOSAL
    winners = np.flatnonzero(won)
    perm[proposers[winners]] = values[winners]
    held[values[winners]] = True
    kept = np.ones(pending.size, dtype=bool)
    kept[open_[winners]] = False
    return pending[kept]


def runs(count: int) -> list[tuple[int, int]]:
    """(run index, size) of each run of a test of `count` surrogates."""
    return [(start // PER_RUN, min(PER_RUN, count - start)) for start in range(0, count, PER_RUN)]


def make_surrogate(
    kind: str, n: int, block_length: int | None, local_neighbours: int, z: Sample | None, series: Sequence[Sample] = ()
) -> Surrogate:
    """The checked surrogate scheme for a test of n samples; "auto" is resolved by the caller.

    Without block_length, circular and block surrogates take the largest automatic block length
    of `series` (the samples of the test).
    """
    if kind not in KINDS:
        raise ValueError(f"surrogate must be one of 'auto', {', '.join(map(repr, KINDS))} (got {kind!r})")
    if kind in ("shuffle", "local") and block_length is not None:
        raise ValueError(f"block_length applies to the 'circular' and 'block' surrogates, not to {kind!r}")
    if kind == "local":
        if z is None:
            raise ValueError("the 'local' surrogate permutes x within neighbourhoods of z; pass z")
        if not 1 <= local_neighbours <= n:
            raise ValueError(f"local_neighbours must satisfy 1 <= local_neighbours <= n (got {local_neighbours}, n={n})")
        return Surrogate(kind, n, neighbours=nearest_in(z, local_neighbours))
    if kind == "shuffle":
        return Surrogate(kind, n)
    if block_length is None:
        assert series, "the automatic block length needs the samples"
        length = max(automatic_block_length(column) for sample in series for column in columns(sample))
    else:
        length = block_length
    if kind == "circular" and not 1 <= length <= n // 2:
        raise ValueError(f"block_length must satisfy 1 <= block_length <= n // 2 for circular shifts (got {length}, n={n})")
    if kind == "block" and not 1 <= length < n:
        raise ValueError(f"block_length must satisfy 1 <= block_length < n (got {length}, n={n})")
    return Surrogate(kind, n, block_length=length)


def shuffle_misfit(named: dict[str, Sample]) -> str | None:
    """The SurrogateWarning's message when i.i.d. shuffles meet two or more autocorrelated samples.

    Shuffling one sample of an independent pair is valid as long as the other is i.i.d.; when
    both swing slowly, chance alignments look like dependence and shuffles reject far too often.
    """
    strongest = {name: strongest_autocorrelation(sample) for name, sample in named.items()}
    found = {name: value for name, value in strongest.items() if value is not None}
    if len(found) < 2:
        return None
    names = list(found)
    shown = names if len(names) <= 3 else [*names[:3], f"{len(names) - 3} more"]
    listed = ", ".join(shown[:-1]) + " and " + shown[-1]
    values = ", ".join(f"{found[name]:.2f}" for name in names[:3])
    n = len(next(iter(named.values())))
    return (
        f"{listed} are autocorrelated (lag-1 autocorrelation {values}, n={n}), so i.i.d. shuffles "
        "overstate their dependence; pass surrogate='circular'"
    )
