"""Significance of a mutual information (or, given z, a conditional one) by surrogates of x.

    permutation_test(x, y, z=None, k=3, *, n_permutations=999, surrogate="auto",
                     block_length=None, local_neighbours=5, seed=None, discrete=False,
                     mixed=False, bias_correction="none", transform="standardize",
                     nan="raise", workers=None) -> PermutationResult

The statistic is mutual_info(x, y) (conditional_mutual_info(x, y, z) with z), with the same
options, on the prepared samples (for continuous samples of one column ksg_mi and ksg_cmi); each
of x, y, z may have several columns, and a surrogate of a multivariate x moves its rows whole.
The null distribution is the same estimate with x replaced by each of B surrogates, and
p = (1 + #{null >= statistic}) / (1 + B). The estimate is clamped at 0, so under independence
many null values are exactly 0; they count as ties (>=), which keeps p valid, and a statistic
of 0 gives p = 1. `effective` = statistic - mean(null) removes the estimator's bias at this n.

Continuous samples have their null values computed in batches by the native module: the
surrogates' row orders are drawn a chunk at a time (at most about CHUNK_ENTRIES indexes; for
shuffles and blocks the same slice of many runs, drawn side by side) and then estimated, one
surrogate per thread, both on at most `workers` threads. The other estimators run one surrogate at a time in the calling thread, or
in `processes` worker processes. The draws and their grouping into runs are the same every way,
and so is every bit of the result.
"""

from __future__ import annotations

import dataclasses
import os
from collections.abc import Callable, Iterable, Iterator
from concurrent.futures import Future, ThreadPoolExecutor
from dataclasses import dataclass, field
from typing import Any, TypeVar

import numpy as np
from numpy.typing import ArrayLike, NDArray

from . import seeds
from .checks import check_count, check_workers
from .discrete import Correction
from .estimators import cmi_estimate, mi_estimate, native, prepared_estimator
from .kinds import PairEstimator, Selector
from .multiple_testing import permutation_p_values
from .notices import SurrogateWarning, warn
from .processes import in_process, task_pool
from .progress import ProgressOption, progress_for
from .samples import NanPolicy, Sample
from .seeds import Seed
from .surrogates import PER_RUN, OrderDraws, Surrogate, make_surrogate, runs, shuffle_misfit
from .transforms import Transform

# The surrogate indexes of one chunk (8 bytes each): 16 MiB, about 200 surrogates of 1e4 samples;
# a chunk has at least one surrogate per thread.
CHUNK_ENTRIES = 1 << 21


@dataclass(frozen=True)
class PermutationResult:
    statistic: float
    """The estimate on the data, in nats (I(X;Y), or I(X;Y|Z) with z)."""
    p_value: float
    """(1 + number of null values >= statistic) / (1 + n_permutations); never below 1 / (1 + B)."""
    null_distribution: NDArray[np.float64] = field(repr=False)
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
    threads: int = 0
    """Threads of the native estimates (0: all); a share of the cores when processes run beside each other."""

    @property
    def batched(self) -> bool:
        """Whether the native module estimates the surrogates in batches (continuous samples)."""
        return self.estimator.all_continuous

    def statistic(self, x: Sample) -> float:
        if not self.estimator.all_continuous:
            return self.estimator(x, self.y, self.z)
        if self.z is None:
            return mi_estimate(x, self.y, self.k, threads=self.threads)
        return cmi_estimate(x, self.y, self.z, self.k, threads=self.threads)

    def run(self, index: int, count: int) -> NDArray[np.float64]:
        if self.batched:
            return self.estimates(self.orders([(index, count)]).take(count))
        return null_run(self.statistic, self.x, self.surrogate, self.root, index, count)

    def estimates(self, orders: NDArray[np.int64]) -> NDArray[np.float64]:
        """The statistic of x[order] for each row of orders, clamped as the statistic is: the
        native batch, each value the bits of the single call."""
        module = native()
        if self.z is None:
            raw = module.mutual_info_surrogates(self.x, self.y, orders, self.k, self.threads)
        else:
            raw = module.conditional_mutual_info_surrogates(self.x, self.y, self.z, orders, self.k, self.threads)
        # max(value, 0) with NaN as 0, as the fixed functions and estimators.clamped do.
        return np.where(raw > 0.0, raw, 0.0)

    def orders(self, planned: list[tuple[int, int]]) -> OrderDraws:
        """The row orders of the planned runs' surrogates, to be taken in chunks, in order."""
        return OrderDraws(self.surrogate, self.root, planned, self.x.shape[0], self.threads)

    def chunks(self, planned: list[tuple[int, int]]) -> list[list[tuple[int, int]]]:
        """The (run, size) parts of each batch, runs by their position in `planned`; at most
        about CHUNK_ENTRIES indexes a chunk, but never fewer surrogates than threads where the
        runs have them. Orders drawn natively take a slice of many runs at once, so that the
        runs are drawn side by side on as many threads: up to `cap` runs together, the same
        slice of each. The others go in run order, in as few and as even chunks as fit (two at
        least, so that the second's draws overlap the first's estimates)."""
        threads = self.threads or native().workers
        cap = max(threads, CHUNK_ENTRIES // max(1, self.x.shape[0]))
        if self.surrogate.kind in ("shuffle", "block") and not self.surrogate.exhaustive:
            chunks: list[list[tuple[int, int]]] = []
            for first in range(0, len(planned), cap):
                members = range(first, min(first + cap, len(planned)))
                # At most half a run a slice: two chunks at least, so that the second's draws
                # overlap the first's estimates (batched_null).
                step = max(1, min(cap // len(members), -(-PER_RUN // 2)))
                for start in range(0, PER_RUN, step):
                    chunk = [(run, min(step, planned[run][1] - start)) for run in members if start < planned[run][1]]
                    if chunk:
                        chunks.append(chunk)
            return chunks
        total = sum(size for _, size in planned)
        # Two chunks at least where each still has a surrogate per thread, as above.
        count = max(1, min(max(2, -(-total // cap)), total // threads))
        return in_run_order(planned, [total // count + (position < total % count) for position in range(count)])


def in_run_order(planned: list[tuple[int, int]], sizes: list[int]) -> list[list[tuple[int, int]]]:
    """Chunks of these sizes of the runs' orders taken in run order, as (run, size) parts."""
    chunks: list[list[tuple[int, int]]] = []
    run, taken = 0, 0  # orders taken of the run
    for size in sizes:
        chunk: list[tuple[int, int]] = []
        while size > 0:
            part = min(size, planned[run][1] - taken)
            chunk.append((run, part))
            size -= part
            taken += part
            if taken == planned[run][1]:
                run, taken = run + 1, 0
        chunks.append(chunk)
    return chunks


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


def result_of(
    statistic: float, null: NDArray[np.float64], surrogate: Surrogate, n: int, k: int, root: np.random.SeedSequence
) -> PermutationResult:
    """The result of a test of one statistic, estimated from n samples with k neighbours, against
    its null values drawn from the seed `root`."""
    p_value = float(permutation_p_values(np.array([statistic]), null[:, None])[0])
    return PermutationResult(
        statistic=statistic, p_value=p_value, null_distribution=null, n_permutations=null.size,
        surrogate=surrogate.kind, block_length=surrogate.block_length, effective=statistic - float(null.mean()),
        n=n, k=k, seed_entropy=recorded_entropy(root), seed_spawn_key=tuple(root.spawn_key),
    )


def recorded_entropy(root: np.random.SeedSequence) -> int | tuple[int, ...]:
    """The root's entropy as given: an int, or a tuple for a sequence of ints."""
    entropy = root.entropy
    if entropy is None or isinstance(entropy, int):
        assert entropy is not None, "a SeedSequence draws its entropy when given none"
        return entropy
    return tuple(int(word) for word in entropy)


def warn_if_misfit(kind: str, named: dict[str, Sample]) -> None:
    """A SurrogateWarning when i.i.d. shuffles are asked for series that are autocorrelated."""
    message = shuffle_misfit(named) if kind == "shuffle" else None
    if message is not None:
        warn(message, SurrogateWarning)


def available_cores() -> int:
    return len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count() or 1


class NullFill:
    """One test's null values, filled a chunk at a time, each value in its surrogate's place."""

    def __init__(self, planned: list[tuple[int, int]]) -> None:
        self.first = np.cumsum([0] + [size for _, size in planned])  # each run's first place
        self.drawn = [0] * len(planned)
        self.null = np.empty(int(self.first[-1]))
        self.done = 0

    def places(self, chunk: list[tuple[int, int]]) -> NDArray[np.intp]:
        """The places of a chunk's surrogates, the runs' next ones."""
        places = np.concatenate([np.arange(size) + (self.first[run] + self.drawn[run]) for run, size in chunk])
        for run, size in chunk:
            self.drawn[run] += size
        return places


Planned = TypeVar("Planned")


def batched_nulls(
    plans: Iterable[Planned], task_of: Callable[[Planned], tuple[NullTask, list[tuple[int, int]]]],
    advance: Callable[[int], None] = lambda done: None,
) -> Iterator[tuple[Planned, NDArray[np.float64]]]:
    """Each plan with its null values, in turn, the tests' chunks (NullTask.chunks) estimated one
    after another as one stream. The first chunk's orders are drawn on every thread; each next
    chunk's, the next test's first among them, on a drawing thread while the chunk before is
    estimated, on that thread alone (a one-thread draw leaves the pool to the estimates); the
    next plan is taken from `plans` there too. At most two chunks' orders are held at a time,
    and each test's draws come in its chunks' order whichever thread makes them.
    advance(done) after each chunk: the surrogates of its test done so far."""

    def chunks() -> Iterator[tuple[Planned, NullTask, NullFill, OrderDraws, list[tuple[int, int]], bool]]:
        for plan in plans:
            task, planned = task_of(plan)
            draws, fill = task.orders(planned), NullFill(planned)
            parts = task.chunks(planned)
            for position, chunk in enumerate(parts):
                yield plan, task, fill, draws, chunk, position + 1 == len(parts)

    stream = chunks()

    def drawn(threads: int | None) -> Any:
        item = next(stream, None)
        return None if item is None else (item, item[3].draw(item[4], threads))

    with ThreadPoolExecutor(max_workers=1, thread_name_prefix="velmarquist-draws") as drawer:
        current = drawn(None)
        while current is not None:
            (plan, task, fill, _, chunk, last), orders = current
            places = fill.places(chunk)
            upcoming: Future[Any] = drawer.submit(drawn, 1)
            fill.null[places] = task.estimates(orders)
            del orders
            fill.done += places.size
            advance(fill.done)
            if last:
                yield plan, fill.null
            current = upcoming.result()


def batched_null(task: NullTask, planned: list[tuple[int, int]], advance: Callable[[int], None]) -> NDArray[np.float64]:
    """The null values of one test's planned runs (batched_nulls)."""
    ((_, null),) = batched_nulls([(task, planned)], lambda plan: plan, advance)
    return null


def serial_null(task: NullTask, planned: list[tuple[int, int]], advance: Callable[[int], None]) -> NDArray[np.float64]:
    parts: list[NDArray[np.float64]] = []
    for index, size in planned:
        parts.append(task.run(index, size))
        advance(sum(part.size for part in parts))
    return np.concatenate(parts)


def process_null(
    task: NullTask, planned: list[tuple[int, int]], processes: int, advance: Callable[[int], None]
) -> NDArray[np.float64]:
    """The runs in worker processes, each estimating with its share of the cores."""
    shared = dataclasses.replace(task, threads=max(1, available_cores() // processes))
    with task_pool(processes, shared) as pool:
        futures = [pool.submit(in_process, "run", index, size) for index, size in planned]
        parts: list[NDArray[np.float64]] = []
        for future in futures:
            parts.append(future.result())
            advance(sum(part.size for part in parts))
    return np.concatenate(parts)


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
    progress: ProgressOption = False,
    workers: int | None = None,
    processes: int | None = None,
) -> PermutationResult:
    """Tests independence of x and y (conditional independence given z) with surrogates of x.

    Each of x, y, z is one sample or several columns (an (n, d) array, a DataFrame, a sequence
    of samples). surrogate: "shuffle" (i.i.d. data), "circular" or "block" (autocorrelated
    series; both keep runs of at least `block_length`, by default the largest that the
    Politis-White rule picks for the samples' columns), "local" (with z only: x permuted among
    the `local_neighbours` nearest samples in z, in the joint space of z's columns under the
    maximum norm), or "auto": "shuffle" without z, "local" with z. Shuffles of two
    autocorrelated samples give a SurrogateWarning. With fewer distinct circular shifts than
    `n_permutations`, each shift is taken once, so p is never below 1 / (1 + shifts). The same
    seed gives the same result, bit for bit, whatever `workers` and `processes` are: the
    surrogates are estimated in this process on at most `workers` threads (all the cores the
    process may use by default), or, with `processes=N`, in N worker processes. progress: True
    for a bar (tqdm, or a counter on stderr without it) or a function called with (done, total)
    surrogates. discrete=, mixed=, bias_correction= and transform= choose the estimator as in
    mutual_info.
    """
    named: dict[str, ArrayLike] = {"x": x, "y": y} if z is None else {"x": x, "y": y, "z": z}
    arrays, estimator = prepared_estimator(named, k, discrete, mixed, bias_correction, transform, standardize, nan)
    return tested(
        arrays, estimator, n_permutations, surrogate, block_length, local_neighbours, seed, workers, processes, progress
    )


@dataclass(frozen=True)
class TestPlan:
    """A test of prepared samples before its null: its scheme, its runs and its statistic."""

    task: NullTask
    planned: list[tuple[int, int]]
    statistic: float

    def result(self, null: NDArray[np.float64]) -> PermutationResult:
        task = self.task
        return result_of(self.statistic, null, task.surrogate, task.x.shape[0], task.k, task.root)


def planned_test(
    arrays: list[Sample], estimator: PairEstimator, n_permutations: int, surrogate: str,
    block_length: int | None, local_neighbours: int, seed: Seed, workers: int | None,
    before_statistic: Callable[[int], None] = lambda count: None,
) -> TestPlan:
    """The checked plan of the test of prepared samples [x, y] or [x, y, z] with the estimator
    their kinds call for; before_statistic(surrogates) runs once the arguments are checked."""
    count = check_count(n_permutations, "n_permutations", 1)
    threads = 0 if workers is None else check_count(workers, "workers", 1)
    if block_length is not None:
        check_count(block_length, "block_length", 1)
    neighbours = check_count(local_neighbours, "local_neighbours", 1)
    z = arrays[2] if len(arrays) > 2 else None
    kind = ("shuffle" if z is None else "local") if surrogate == "auto" else surrogate
    rows = arrays[0].shape[0]  # an (n, d) x moves as whole rows
    scheme = make_surrogate(kind, rows, block_length, neighbours, z, series=arrays).for_count(count)
    root = seeds.root_sequence(seed)
    task = NullTask(arrays[0], arrays[1], z, estimator.k, scheme, root, estimator, threads)
    before_statistic(scheme.count(count))
    warn_if_misfit(kind, {"x": arrays[0], "y": arrays[1]})
    return TestPlan(task, runs(scheme.count(count)), task.statistic(task.x))


def tested(
    arrays: list[Sample], estimator: PairEstimator, n_permutations: int, surrogate: str,
    block_length: int | None, local_neighbours: int, seed: Seed, workers: int | None,
    processes: int | None = None, progress: ProgressOption = False,
) -> PermutationResult:
    """The test of prepared samples [x, y] or [x, y, z] with the estimator their kinds call for."""
    process_count = check_workers(processes, "processes")
    reporters = []

    def report(count: int) -> None:
        reporters.append(progress_for(progress, "permutation_test", count))  # checked before any work

    try:
        plan = planned_test(arrays, estimator, n_permutations, surrogate, block_length, local_neighbours, seed,
                            workers, report)
        task, planned, advance = plan.task, plan.planned, reporters[0].advance
        if process_count > 1:
            null = process_null(task, planned, process_count, advance)
        elif task.batched:
            null = batched_null(task, planned, advance)
        else:
            null = serial_null(task, planned, advance)
    finally:
        for reporter in reporters:
            reporter.close()
    return plan.result(null)
