"""Significance of a mutual information (or, given z, a conditional one) by surrogates of x.

    permutation_test(x, y, z=None, k=3, *, n_permutations=999, surrogate="auto",
                     block_length=None, local_neighbours=5, seed=None, standardize=True,
                     nan="raise", workers=None) -> PermutationResult

The statistic is ksg_mi(x, y) (ksg_cmi(x, y, z) with z) on the prepared samples; the null
distribution is the same estimate with x replaced by each of B surrogates, and
p = (1 + #{null >= statistic}) / (1 + B). The estimate is clamped at 0, so under independence
many null values are exactly 0; they count as ties (>=), which keeps p valid, and a statistic
of 0 gives p = 1. `effective` = statistic - mean(null) removes the estimator's bias at this n.
"""

from __future__ import annotations

import warnings
from collections.abc import Callable
from dataclasses import dataclass
from typing import Any

import numpy as np
from numpy.typing import ArrayLike, NDArray

import velmarquist

from . import seeds
from .checks import check_count, check_workers
from .estimators import prepared
from .multiple_testing import permutation_p_values
from .notices import SurrogateWarning
from .processes import process_pool
from .samples import NanPolicy, Sample
from .seeds import Seed
from .surrogates import Surrogate, make_surrogate, runs, shuffle_misfit


@dataclass(frozen=True)
class PermutationResult:
    statistic: float
    """The estimate on the data, in nats (I(X;Y), or I(X;Y|Z) with z)."""
    p_value: float
    """(1 + number of null values >= statistic) / (1 + n_permutations); never below 1 / (1 + B)."""
    null_distribution: NDArray[np.float64]
    """The estimate for each surrogate of x, in the order drawn."""
    n_permutations: int
    """The number of surrogates: as asked, or every distinct circular shift when there are fewer."""
    surrogate: str
    """The scheme used ("auto" resolved to "shuffle" or "local")."""
    block_length: int | None
    """The block length of the "circular" and "block" schemes (the automatic one of the samples,
    by the Politis-White rule, when not given)."""
    effective: float
    """statistic - mean(null_distribution): the estimate less its bias under independence."""


@dataclass(frozen=True)
class NullTask:
    """What a process needs to compute a run of null values: prepared samples and the seed."""

    x: Sample
    y: Sample
    z: Sample | None
    k: int
    surrogate: Surrogate
    root: np.random.SeedSequence

    def statistic(self, x: Sample) -> float:
        if self.z is None:
            return velmarquist.info.ksg_mi(x, self.y, self.k, False)
        return velmarquist.info.ksg_cmi(x, self.y, self.z, self.k, False)

    def run(self, index: int, count: int) -> NDArray[np.float64]:
        return null_run(self.statistic, self.x, self.surrogate, self.root, index, count)


def null_run(
    statistic: Callable[[Sample], Any], x: Sample, surrogate: Surrogate, root: np.random.SeedSequence, index: int, count: int
) -> NDArray[np.float64]:
    """The statistic of run `index`'s surrogates of x: shape (count,), or (count, m) for m statistics."""
    return np.array([statistic(drawn) for drawn in surrogate.run(x, root, index, count)], dtype=np.float64)


def null_distribution(
    statistic: Callable[[Sample], Any], x: Sample, surrogate: Surrogate, root: np.random.SeedSequence, count: int
) -> NDArray[np.float64]:
    """The statistic of every surrogate of a test, run by run in the calling process."""
    return np.concatenate([null_run(statistic, x, surrogate, root, index, size) for index, size in runs(count)])


def result_of(statistic: float, null: NDArray[np.float64], surrogate: Surrogate) -> PermutationResult:
    """The result of a test of one statistic against its null values."""
    p_value = float(permutation_p_values(np.array([statistic]), null[:, None])[0])
    return PermutationResult(
        statistic=statistic, p_value=p_value, null_distribution=null, n_permutations=null.size,
        surrogate=surrogate.kind, block_length=surrogate.block_length, effective=statistic - float(null.mean()),
    )


def warn_if_misfit(kind: str, named: dict[str, Sample], stacklevel: int) -> None:
    """A SurrogateWarning when i.i.d. shuffles are asked for series that are autocorrelated."""
    message = shuffle_misfit(named) if kind == "shuffle" else None
    if message is not None:
        warnings.warn(message, SurrogateWarning, stacklevel=stacklevel + 1)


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

    surrogate: "shuffle" (i.i.d. data), "circular" or "block" (autocorrelated series; both keep
    runs of at least `block_length`, by default the largest that the Politis-White rule picks
    for the samples), "local" (with z only: x permuted among the `local_neighbours` nearest
    samples in z), or "auto": "shuffle" without z, "local" with z. Shuffles of two
    autocorrelated samples give a SurrogateWarning. With fewer distinct circular shifts than
    `n_permutations`, each shift is taken once, so p is never below 1 / (1 + shifts). The same
    seed gives the same result, bit for bit, whatever `workers` is; with `workers` the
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
    scheme = make_surrogate(
        kind, arrays[0].size, block_length, neighbours, arrays[2] if z is not None else None, series=arrays
    ).for_count(count)
    task = NullTask(arrays[0], arrays[1], arrays[2] if z is not None else None, checked_k, scheme, seeds.root_sequence(seed))
    warn_if_misfit(kind, {"x": arrays[0], "y": arrays[1]}, stacklevel=2)

    statistic = task.statistic(task.x)
    planned = runs(scheme.count(count))
    if process_count == 1:
        parts = [task.run(index, size) for index, size in planned]
    else:
        with process_pool(process_count, set_process_task, (task,)) as pool:
            futures = [pool.submit(process_run, index, size) for index, size in planned]
            parts = [future.result() for future in futures]
    return result_of(statistic, np.concatenate(parts), scheme)
