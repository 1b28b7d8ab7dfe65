"""Significance of a mutual information (or, given z, a conditional one) by surrogates of x.

    permutation_test(x, y, z=None, k=3, *, n_permutations=999, surrogate="auto",
                     block_length=None, local_neighbours=5, seed=None, discrete=False,
                     mixed=False, bias_correction="none", transform="standardize",
                     nan="raise", workers=None) -> PermutationResult

The statistic is mutual_info(x, y) (conditional_mutual_info(x, y, z) with z), with the same
options, on the prepared samples (for continuous samples ksg_mi and ksg_cmi); the null
distribution is the same estimate with x replaced by each of B surrogates, and
p = (1 + #{null >= statistic}) / (1 + B). The estimate is clamped at 0, so under independence
many null values are exactly 0; they count as ties (>=), which keeps p valid, and a statistic
of 0 gives p = 1.
"""

from __future__ import annotations

from dataclasses import dataclass, field

import numpy as np
from numpy.typing import ArrayLike, NDArray

from . import seeds
from .checks import check_count, check_workers
from .discrete import Correction
from .estimators import prepared_estimator
from .kinds import PairEstimator, Selector
from .processes import process_pool
from .samples import NanPolicy, Sample
from .seeds import Seed
from .surrogates import Surrogate, make_surrogate
from .transforms import Transform

# Surrogates are drawn in runs of this many from one generator each; a run is the unit of work
# that a process takes, so the split into runs, and thus every bit, is the same for any workers.
PERMUTATIONS_PER_RUN = 50


@dataclass(frozen=True)
class PermutationResult:
    statistic: float
    """The estimate on the data, in nats (I(X;Y), or I(X;Y|Z) with z)."""
    p_value: float
    """(1 + number of null values >= statistic) / (1 + n_permutations); never below 1 / (1 + B)."""
    null_distribution: NDArray[np.float64] = field(repr=False)
    """The estimate for each surrogate of x, in the order drawn."""
    n_permutations: int
    surrogate: str
    """The scheme used ("auto" resolved to "shuffle" or "local")."""
    block_length: int | None
    """The block length of the "circular" and "block" schemes (chosen from n when not given)."""
    n: int
    """The number of complete samples the test used."""
    k: int
    seed_entropy: int | tuple[int, ...]
    """The entropy of the run's seed: seed=seed_entropy repeats an unseeded run bit for bit."""
    seed_spawn_key: tuple[int, ...] = ()
    """The spawn key of a SeedSequence given as the seed (() otherwise); with it,
    seed=np.random.SeedSequence(seed_entropy, spawn_key=seed_spawn_key) repeats the run."""

    def __str__(self) -> str:
        scheme = self.surrogate if self.block_length is None else f"{self.surrogate}, block length {self.block_length}"
        return (
            f"permutation test: statistic {self.statistic:.4g} nats, p = {self.p_value:.4g} "
            f"({self.n_permutations} {scheme} surrogates; n = {self.n}, k = {self.k}; "
            f"seed entropy {self.seed_entropy})"
        )


@dataclass(frozen=True)
class NullTask:
    """What a process needs to compute a run of null values: prepared samples and the seed."""

    x: Sample
    y: Sample
    z: Sample | None
    k: int
    surrogate: Surrogate
    root: np.random.SeedSequence
    estimator: PairEstimator

    def statistic(self, x: Sample) -> float:
        return self.estimator(x, self.y, self.z)

    def run(self, index: int, count: int) -> NDArray[np.float64]:
        rng = seeds.generator(self.root, index)
        return np.array([self.statistic(self.surrogate.draw(self.x, rng)) for _ in range(count)])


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
    discrete: Selector = False,
    mixed: Selector = False,
    bias_correction: Correction = "none",
    transform: Transform | None = None,
    standardize: bool = True,
    nan: NanPolicy = "raise",
    workers: int | None = None,
) -> PermutationResult:
    """Tests independence of x and y (conditional independence given z) with surrogates of x.

    surrogate: "shuffle" (i.i.d. data), "circular" or "block" (autocorrelated series; both keep
    runs of at least `block_length`, by default ceil(sqrt(n))), "local" (with z only: x permuted
    among the `local_neighbours` nearest samples in z), or "auto": "shuffle" without z, "local"
    with z. The same seed gives the same result, bit for bit, whatever `workers` is; with
    `workers` the surrogates are computed in that many processes. discrete=, mixed=,
    bias_correction= and transform= choose the estimator as in mutual_info.
    """
    named: dict[str, ArrayLike] = {"x": x, "y": y} if z is None else {"x": x, "y": y, "z": z}
    arrays, estimator = prepared_estimator(named, k, discrete, mixed, bias_correction, transform, standardize, nan)
    return tested(arrays, estimator, n_permutations, surrogate, block_length, local_neighbours, seed, workers)


def tested(
    arrays: list[Sample], estimator: PairEstimator, n_permutations: int, surrogate: str,
    block_length: int | None, local_neighbours: int, seed: Seed, workers: int | None,
) -> PermutationResult:
    """The test of prepared samples [x, y] or [x, y, z] with the estimator their kinds call for."""
    count = check_count(n_permutations, "n_permutations", 1)
    process_count = check_workers(workers)
    if block_length is not None:
        check_count(block_length, "block_length", 1)
    neighbours = check_count(local_neighbours, "local_neighbours", 1)
    z = arrays[2] if len(arrays) > 2 else None
    kind = ("shuffle" if z is None else "local") if surrogate == "auto" else surrogate
    scheme = make_surrogate(kind, arrays[0].size, block_length, neighbours, z)
    root = seeds.root_sequence(seed)
    task = NullTask(arrays[0], arrays[1], z, estimator.k, scheme, root, estimator)

    statistic = task.statistic(task.x)
    runs = [(start // PERMUTATIONS_PER_RUN, min(PERMUTATIONS_PER_RUN, count - start)) for start in range(0, count, PERMUTATIONS_PER_RUN)]
    if process_count == 1:
        parts = [task.run(index, size) for index, size in runs]
    else:
        with process_pool(process_count, set_process_task, (task,)) as pool:
            futures = [pool.submit(process_run, index, size) for index, size in runs]
            parts = [future.result() for future in futures]
    null = np.concatenate(parts)
    p_value = (1.0 + float(np.count_nonzero(null >= statistic))) / (1.0 + count)
    return PermutationResult(
        statistic, p_value, null, count, kind, scheme.block_length, arrays[0].size, estimator.k,
        recorded_entropy(root), tuple(root.spawn_key),
    )


def recorded_entropy(root: np.random.SeedSequence) -> int | tuple[int, ...]:
    """The root's entropy as given: an int, or a tuple for a sequence of ints."""
    entropy = root.entropy
    if entropy is None or isinstance(entropy, int):
        assert entropy is not None, "a SeedSequence draws its entropy when given none"
        return entropy
    return tuple(int(word) for word in entropy)
