"""Significance of a mutual information (or, given z, a conditional one) by surrogates of x.

    permutation_test(x, y, z=None, k=3, *, n_permutations=999, surrogate="auto",
                     block_length=None, local_neighbours=5, seed=None, standardize=True,
                     nan="raise", workers=None) -> PermutationResult

The statistic is the clamped I(X;Y) (I(X;Y|Z) with z) on the prepared samples, as mutual_info
and conditional_mutual_info compute it; each of x, y, z may have several columns, and a
surrogate of a multivariate x moves its rows whole. The null distribution is the same
estimate with x replaced by each of B surrogates, and
p = (1 + #{null >= statistic}) / (1 + B). The estimate is clamped at 0, so under independence
many null values are exactly 0; they count as ties (>=), which keeps p valid, and a statistic
of 0 gives p = 1.
"""

from __future__ import annotations

import dataclasses
import os
from dataclasses import dataclass

import numpy as np
from numpy.typing import ArrayLike, NDArray

from . import seeds
from .checks import check_count, check_workers
from .estimators import cmi_estimate, mi_estimate, prepared
from .processes import process_pool
from .samples import NanPolicy, Sample
from .seeds import Seed
from .surrogates import Surrogate, make_surrogate

# Surrogates are drawn in runs of this many from one generator each; a run is the unit of work
# that a process takes, so the split into runs, and thus every bit, is the same for any workers.
PERMUTATIONS_PER_RUN = 50


@dataclass(frozen=True)
class PermutationResult:
    statistic: float
    """The estimate on the data, in nats (I(X;Y), or I(X;Y|Z) with z)."""
    p_value: float
    """(1 + number of null values >= statistic) / (1 + n_permutations); never below 1 / (1 + B)."""
    null_distribution: NDArray[np.float64]
    """The estimate for each surrogate of x, in the order drawn."""
    n_permutations: int
    surrogate: str
    """The scheme used ("auto" resolved to "shuffle" or "local")."""
    block_length: int | None
    """The block length of the "circular" and "block" schemes (chosen from n when not given)."""


@dataclass(frozen=True)
class NullTask:
    """What a process needs to compute a run of null values: prepared samples and the seed."""

    x: Sample
    y: Sample
    z: Sample | None
    k: int
    surrogate: Surrogate
    root: np.random.SeedSequence
    threads: int = 0
    """Threads of each native estimate (0: all); a share of the cores when processes run beside each other."""

    def statistic(self, x: Sample) -> float:
        if self.z is None:
            return mi_estimate(x, self.y, self.k, threads=self.threads)
        return cmi_estimate(x, self.y, self.z, self.k, threads=self.threads)

    def run(self, index: int, count: int) -> NDArray[np.float64]:
        rng = seeds.generator(self.root, index)
        return np.array([self.statistic(self.surrogate.draw(self.x, rng)) for _ in range(count)])


def available_cores() -> int:
    return len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count() or 1


# The task of a worker process, set once by its initializer instead of being sent with every run.
process_task: NullTask | None = None


def set_process_task(task: NullTask) -> None:
    global process_task
    process_task = task


def process_run(index: int, count: int) -> NDArray[np.float64]:
    """Module-level, so that a worker process can receive it by reference."""
    assert process_task is not None, "the pool's initializer sets the task"
    return process_task.run(index, count)


def permutation_test(
    x: ArrayLike,
    y: ArrayLike,
    z: ArrayLike | None = None,
    k: int = 3,
    *,
    n_permutations: int = 999,
    surrogate: str = "auto",
    block_length: int | None = None,
    local_neighbours: int = 5,
    seed: Seed = None,
    standardize: bool = True,
    nan: NanPolicy = "raise",
    workers: int | None = None,
) -> PermutationResult:
    """Tests independence of x and y (conditional independence given z) with surrogates of x.

    Each of x, y, z is one sample or several columns (an (n, d) array, a DataFrame, a sequence
    of samples). surrogate: "shuffle" (i.i.d. data), "circular" or "block" (autocorrelated
    series; both keep runs of at least `block_length`, by default ceil(sqrt(n))), "local" (with
    z only: x permuted among the `local_neighbours` nearest samples in z, in the joint space of
    z's columns under the maximum norm), or "auto": "shuffle" without z, "local" with z. The
    same seed gives the same result, bit for bit, whatever `workers` is; with `workers` the
    surrogates are computed in that many processes.
    """
    named: dict[str, ArrayLike] = {"x": x, "y": y} if z is None else {"x": x, "y": y, "z": z}
    arrays, checked_k = prepared(named, k, standardize, nan)
    count = check_count(n_permutations, "n_permutations", 1)
    process_count = check_workers(workers)
    if block_length is not None:
        check_count(block_length, "block_length", 1)
    neighbours = check_count(local_neighbours, "local_neighbours", 1)
    kind = ("shuffle" if z is None else "local") if surrogate == "auto" else surrogate
    scheme = make_surrogate(kind, arrays[0].size, block_length, neighbours, arrays[2] if z is not None else None)
    task = NullTask(arrays[0], arrays[1], arrays[2] if z is not None else None, checked_k, scheme, seeds.root_sequence(seed))

    statistic = task.statistic(task.x)
    runs = [(start // PERMUTATIONS_PER_RUN, min(PERMUTATIONS_PER_RUN, count - start)) for start in range(0, count, PERMUTATIONS_PER_RUN)]
    if process_count == 1:
        parts = [task.run(index, size) for index, size in runs]
    else:
        shared = dataclasses.replace(task, threads=max(1, available_cores() // process_count))
        with process_pool(process_count, set_process_task, (shared,)) as pool:
            futures = [pool.submit(process_run, index, size) for index, size in runs]
            parts = [future.result() for future in futures]
    null = np.concatenate(parts)
    p_value = (1.0 + float(np.count_nonzero(null >= statistic))) / (1.0 + count)
    return PermutationResult(statistic, p_value, null, count, kind, scheme.block_length)
