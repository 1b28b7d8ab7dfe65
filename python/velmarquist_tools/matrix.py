"""Pairwise mutual information of many variables, optionally with p-values and their correction.

    mi_matrix(data, k=3, *, discrete=False, mixed=False, bias_correction="none",
              transform="standardize", normalize=False, p_values=False,
              n_permutations=199, surrogate="shuffle", correction="fdr", alpha=0.05,
              seed=None, nan="raise", progress=False, workers=None, processes=None,
              client=None)

data: a 2-D array (samples x variables), a pandas DataFrame, or a mapping of names to 1-D
samples. Entry [i, j] is mutual_info(column i, column j) with the same options (discrete= and
mixed= name columns by label or index); the diagonal is
NaN (a variable's information about itself is not an estimate of anything). Each pair is its
own unit of work with its own seed, so in-process, process and Dask runs agree bit for bit.
In this process a pair's surrogates are estimated in batches on at most `workers` threads
(permutation.py); processes= and client= spread the pairs over worker processes or a Dask
cluster instead.

correction="fdr" tests each pair on its own surrogates and adjusts by Benjamini-Hochberg;
"maxstat" draws B joint surrogates (every column replaced by its own surrogate at once, one
unit of work each), tests each pair against them and adjusts by the maximum over the pairs of
each draw, which bounds the family-wise error rate; "none" leaves the p-values as they are.
In this process the joint surrogates' pairs of complete continuous columns are estimated in
batches by the native module, a chunk of draws at a time, the other pairs one at a time.
Every kind of column takes part in either correction: a joint surrogate is estimated pair by
pair with the same estimator as the data (KSG, plug-in, Ross's or Gao's, by the kinds), on the
same transform.
"""

from __future__ import annotations

import dataclasses
import importlib
import math
import numbers
import warnings
from collections.abc import Callable, Iterable, Mapping, Sequence
from concurrent.futures import as_completed
from dataclasses import dataclass
from typing import Any, Generic, Literal, TypeVar, overload

import numpy as np
from numpy.typing import ArrayLike, NDArray

import velmarquist

from . import samples, seeds
from .checks import check_count, check_flag, check_k, check_workers
from .discrete import Correction, check_correction
from .estimators import native
from .kinds import Kind, PairEstimator, Selector, kinds_of, warn_if_tied
from .multiple_testing import CORRECTIONS, benjamini_hochberg, max_statistic_p_values, permutation_p_values, resolution_misfit
from .notices import ResolutionWarning, SurrogateWarning, warn
from .permutation import CHUNK_ENTRIES, TestPlan, available_cores, batched_nulls, planned_test, tested
from .preparation import prepared_samples
from .processes import in_process, task_pool
from .progress import ProgressOption, progress_for
from .samples import NanPolicy, Sample
from .seeds import Seed
from .surrogates import Surrogate, make_surrogate, shuffle_misfit
from .transforms import Transform, resolve, transformed

Table = TypeVar("Table")
Pair = tuple[int, int]
Matrix = NDArray[np.float64]
# (MI, p-value or NaN, complete samples used) of one pair.
Estimate = tuple[float, float, int]


@dataclass(frozen=True)
class MIMatrix(Generic[Table]):
    """mi_matrix(..., p_values=True): symmetric matrices with NaN on the diagonal."""

    mi: Table
    p_values: Table
    """Permutation p-values of each pair (surrogates of the first variable of the pair)."""
    q_values: Table
    """Benjamini-Hochberg adjusted p-values over the distinct pairs: reject where q <= alpha."""
    adjusted_p_values: Table
    """The p-values adjusted by `correction`: reject where they are <= alpha. The q-values for
    "fdr", the family-wise adjusted p-values of the max-statistic for "maxstat", the p-values
    themselves for "none"."""
    n: Table
    """The number of complete samples each pair used (fewer than the rows with nan="drop")."""
    correction: str
    """"fdr", "maxstat" or "none": what `adjusted_p_values` are."""

    def to_frame(self) -> Any:
        """One row per distinct pair, in the matrix's order: var1, var2, mi, p, q, n (pandas)."""
        pandas = import_pandas("MIMatrix.to_frame returns a pandas DataFrame; install pandas")
        mi, p, q, n = (np.asarray(table, dtype=np.float64) for table in (self.mi, self.p_values, self.q_values, self.n))
        labels = list(self.mi.index) if hasattr(self.mi, "index") else list(range(mi.shape[0]))
        first, second = np.triu_indices(mi.shape[0], 1)
        return pandas.DataFrame({
            "var1": [labels[i] for i in first], "var2": [labels[j] for j in second],
            "mi": mi[first, second], "p": p[first, second], "q": q[first, second],
            "n": n[first, second].astype(np.int64),
        })

    def plot(self, *, alpha: float = 0.05, ax: Any = None, **options: Any) -> Any:
        """A heatmap of the MI with the pairs whose adjusted p-value is <= alpha marked (the
        q-values by default; matplotlib); returns the Axes.

        See velmarquist_tools.plots.matrix_heatmap for the options.
        """
        from .plots import matrix_heatmap

        return matrix_heatmap(self, alpha=alpha, ax=ax, **options)


@dataclass(frozen=True)
class PairTask:
    """Everything a process needs to estimate any pair: the checked columns and the options."""

    columns: list[Sample]
    names: list[str]
    k: int
    transform: Transform
    normalize: bool
    nan: NanPolicy
    p_values: bool
    n_permutations: int
    surrogate: str
    root: np.random.SeedSequence
    kinds: list[Kind]
    correction: Correction
    threads: int | None = None
    """Threads of each pair's surrogate batches (None: all the cores)."""

    def estimator(self, pair: Pair) -> PairEstimator:
        return PairEstimator(self.kinds[pair[0]], self.kinds[pair[1]], self.k, self.correction)

    def prepared(self, pair: Pair) -> tuple[Sample, Sample]:
        i, j = pair
        named = {self.names[i]: self.columns[i], self.names[j]: self.columns[j]}
        # The columns were checked for ties once, in mi_matrix.
        (sx, sy), _ = prepared_samples(named, self.k, self.transform, self.nan, [self.kinds[i], self.kinds[j]],
                                       check_ties=False)
        return sx, sy

    def estimate(self, number: int, pair: Pair) -> Estimate:
        """(MI, p-value or NaN, samples used) of the pair; `number` picks the pair's own seed."""
        sx, sy = self.prepared(pair)
        estimator = self.estimator(pair)
        if self.p_values:
            with warnings.catch_warnings():
                warnings.simplefilter("ignore", SurrogateWarning)  # said once for the whole table
                test = tested(
                    [sx, sy], estimator, self.n_permutations, self.surrogate, None, 5, seeds.child(self.root, number),
                    self.threads,
                )
            mi = pair_mi(estimator, sx, sy, True) if self.normalize else test.statistic
            return mi, test.p_value, sx.size
        return pair_mi(estimator, sx, sy, self.normalize), math.nan, sx.size

    def block(self, numbered: Sequence[tuple[int, Pair]]) -> list[Estimate]:
        return [self.estimate(number, pair) for number, pair in numbered]

    def tested_in_turn(self, numbered: Sequence[tuple[int, Pair]], advance: Callable[[int], None]) -> list[Estimate]:
        """The estimates with p-values in this process, the same values as `estimate`'s. The
        pairs whose surrogates the native batches estimate go through one stream of chunks
        (batched_nulls): a pair is prepared and its first orders drawn while the pair before
        is estimated. The other pairs follow one at a time. advance(pairs done)."""
        values: list[Estimate | None] = [None] * len(numbered)
        streamed = [position for position, (_, pair) in enumerate(numbered) if self.estimator(pair).all_continuous]

        def plans() -> Iterable[tuple[int, Sample, Sample, TestPlan]]:
            for position in streamed:
                number, pair = numbered[position]
                sx, sy = self.prepared(pair)
                plan = planned_test([sx, sy], self.estimator(pair), self.n_permutations, self.surrogate, None, 5,
                                    seeds.child(self.root, number), self.threads)
                yield position, sx, sy, plan

        done = 0
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", SurrogateWarning)  # said once for the whole table
            for (position, sx, sy, plan), null in batched_nulls(plans(), lambda item: (item[3].task, item[3].planned)):
                test = plan.result(null)
                mi = pair_mi(self.estimator(numbered[position][1]), sx, sy, True) if self.normalize else test.statistic
                values[position] = (mi, test.p_value, sx.size)
                done += 1
                advance(done)
        for position, (number, pair) in enumerate(numbered):
            if values[position] is None:
                values[position] = self.estimate(number, pair)
                done += 1
                advance(done)
        return [value for value in values if value is not None]


@dataclass(frozen=True)
class JointNullTask:
    """The null of the max-statistic: draw `number` replaces every column by its own surrogate.

    Columns without missing values come transformed (discrete ones as they are) once and for
    all, so that a surrogate is a reordering of exactly the values the statistic saw; a pair
    with missing values is prepared afresh from its surrogates, as its statistic was. Each pair
    is estimated as its statistic was, by the estimator of its kinds.
    """

    columns: list[Sample]
    complete: list[bool]
    names: list[str]
    pairs: list[Pair]
    k: int
    transform: Transform
    nan: NanPolicy
    kinds: list[Kind]
    correction: Correction
    schemes: list[Surrogate]
    root: np.random.SeedSequence

    def estimate(self, number: int, pair: object = None) -> NDArray[np.float64]:
        """The plain estimate of every pair under joint surrogate `number`."""
        drawn = [column[order] for column, order in zip(self.columns, self.orders(number), strict=True)]
        values = np.empty(len(self.pairs))
        self.fill(values, drawn, range(len(self.pairs)))
        return values

    def orders(self, number: int) -> list[NDArray[np.intp]]:
        """Each column's row order in joint surrogate `number`: its scheme's draws from the
        draw's one generator, column after column."""
        rng = seeds.generator(self.root, number)
        return [scheme.order(rng, column.shape[0]) for scheme, column in zip(self.schemes, self.columns, strict=True)]

    def fill(self, values: NDArray[np.float64], drawn: list[Sample], positions: Iterable[int]) -> None:
        """values[p]: pair p's estimate on the drawn columns, for each of `positions`."""
        for position in positions:
            i, j = self.pairs[position]
            estimator = PairEstimator(self.kinds[i], self.kinds[j], self.k, self.correction)
            if self.complete[i] and self.complete[j]:
                values[position] = pair_mi(estimator, drawn[i], drawn[j], False)
            else:
                named = {self.names[i]: drawn[i], self.names[j]: drawn[j]}
                # The statistic's pass has said what there is to say about these columns.
                (sx, sy), _ = prepared_samples(
                    named, self.k, self.transform, self.nan, [self.kinds[i], self.kinds[j]], check_ties=False, check_size=False
                )
                values[position] = pair_mi(estimator, sx, sy, False)

    def batched(self, pair: Pair) -> bool:
        """Whether the native module estimates the pair's surrogates in batches: two complete
        continuous columns, whose estimate is KSG."""
        return all(self.complete[c] and self.kinds[c] == "continuous" for c in pair)

    def null(self, count: int, threads: int, advance: Callable[[int], None]) -> NDArray[np.float64]:
        """Every pair under joint surrogates 0 .. count - 1, shape (count, pairs): the rows of
        `estimate`, bit for bit. A chunk of draws at a time (at most about CHUNK_ENTRIES
        indexes): their orders drawn, the batched pairs estimated by the native module on
        `threads` threads (0: all), the others one at a time on the drawn columns."""
        width = len(self.columns)
        rows = self.columns[0].shape[0]
        batch = [position for position, pair in enumerate(self.pairs) if self.batched(pair)]
        rest = [position for position, pair in enumerate(self.pairs) if not self.batched(pair)]
        pairs = np.array([self.pairs[position] for position in batch], dtype=np.int64).reshape(-1, 2)
        stacked = np.column_stack(self.columns) if batch else None
        values = np.empty((count, len(self.pairs)))
        per_chunk = max(1, CHUNK_ENTRIES // (width * rows))
        for start in range(0, count, per_chunk):
            numbers = range(start, min(count, start + per_chunk))
            orders = self.chunk_orders(numbers, threads)
            if batch:
                raw = native().joint_mutual_info_surrogates(stacked, orders, pairs, self.k, threads)
                # max(value, 0) with NaN as 0, as the fixed ksg_mi gives it.
                values[numbers.start : numbers.stop, batch] = np.where(raw > 0.0, raw, 0.0).reshape(len(numbers), -1)
            for d, number in enumerate(numbers):
                if rest:
                    drawn = [column[orders[d * width + c]] for c, column in enumerate(self.columns)]
                    self.fill(values[number], drawn, rest)
            advance(numbers.stop)
        return values

    def chunk_orders(self, numbers: range, threads: int) -> NDArray[np.int64]:
        """The orders of joint surrogates `numbers`, row d * columns + c that of column c in
        the d-th: drawn natively when every column is shuffled, one generator per draw."""
        width, rows = len(self.columns), self.columns[0].shape[0]
        out = np.empty((len(numbers) * width, rows), dtype=np.int64)
        if all(scheme.kind == "shuffle" for scheme in self.schemes):
            generators = [seeds.generator(self.root, number) for number in numbers]
            native().shuffled_orders(generators, [width] * len(numbers), 1, out, threads)
            return out
        for d, number in enumerate(numbers):
            out[d * width : (d + 1) * width] = self.orders(number)
        return out

    def block(self, numbered: Sequence[tuple[int, object]]) -> list[NDArray[np.float64]]:
        return [self.estimate(number) for number, _ in numbered]


def pair_mi(estimator: PairEstimator, x: Sample, y: Sample, normalize: bool) -> float:
    """The plain estimate of a prepared pair: KSG (normalised when asked) for two continuous
    samples, else the estimator their kinds call for."""
    if estimator.all_continuous:
        return velmarquist.info.ksg_mi(x, y, estimator.k, normalize)
    return estimator(x, y)


Task = PairTask | JointNullTask


def task_block(task: Task, numbered: Sequence[tuple[int, Any]]) -> list[Any]:
    """Module-level, so that Dask workers receive it by reference."""
    return task.block(numbered)


@overload
def mi_matrix(
    data: NDArray[Any] | Sequence[Sequence[float]], k: int = ..., *, discrete: Selector = ..., mixed: Selector = ...,
    bias_correction: Correction = ..., transform: Transform | None = ..., standardize: bool = ..., normalize: bool = ...,
    p_values: Literal[False] = ..., n_permutations: int = ..., surrogate: str = ..., correction: str = ...,
    alpha: float = ..., seed: Seed = ...,
    nan: NanPolicy = ..., progress: ProgressOption = ..., workers: int | None = ..., processes: int | None = ...,
    client: Any = ...,
) -> Matrix: ...
@overload
def mi_matrix(
    data: NDArray[Any] | Sequence[Sequence[float]], k: int = ..., *, discrete: Selector = ..., mixed: Selector = ...,
    bias_correction: Correction = ..., transform: Transform | None = ..., standardize: bool = ..., normalize: bool = ...,
    p_values: Literal[True], n_permutations: int = ..., surrogate: str = ..., correction: str = ...,
    alpha: float = ..., seed: Seed = ...,
    nan: NanPolicy = ..., progress: ProgressOption = ..., workers: int | None = ..., processes: int | None = ...,
    client: Any = ...,
) -> MIMatrix[Matrix]: ...
@overload
def mi_matrix(
    data: Any, k: int = ..., *, discrete: Selector = ..., mixed: Selector = ..., bias_correction: Correction = ...,
    transform: Transform | None = ..., standardize: bool = ..., normalize: bool = ..., p_values: bool = ...,
    n_permutations: int = ..., surrogate: str = ..., correction: str = ..., alpha: float = ..., seed: Seed = ...,
    nan: NanPolicy = ..., progress: ProgressOption = ..., workers: int | None = ..., processes: int | None = ...,
    client: Any = ...,
) -> Any: ...
def mi_matrix(
    data: Any,
    k: int = 3,
    *,
    discrete: Selector = False,
    mixed: Selector = False,
    bias_correction: Correction = "none",
    transform: Transform | None = None,
    standardize: bool = True,
    normalize: bool = False,
    p_values: bool = False,
    n_permutations: int = 199,
    surrogate: str = "shuffle",
    correction: str = "fdr",
    alpha: float = 0.05,
    seed: Seed = None,
    nan: NanPolicy = "raise",
    progress: ProgressOption = False,
    workers: int | None = None,
    processes: int | None = None,
    client: Any = None,
) -> Any:
    """The symmetric matrix of pairwise mutual information (nats; NaN on the diagonal).

    A DataFrame or a mapping gives a DataFrame labelled with its names (pandas needed), an
    array gives an ndarray. p_values=True gives an MIMatrix with `mi`, `p_values` (permutation
    tests of the plain estimate with `n_permutations` surrogates each, even with normalize),
    Benjamini-Hochberg `q_values` and the `adjusted_p_values` of `correction`: "fdr" (the
    q-values), "maxstat" (family-wise, by the maximum over the pairs of joint surrogates) or
    "none". A ResolutionWarning says when `n_permutations` is too few for any pair to reach
    `alpha` after the correction, a SurrogateWarning when shuffles meet autocorrelated
    columns. progress:
    True for a bar (tqdm, or a counter on stderr without it) or a function called with (done,
    total). The surrogates of a pair are estimated in this process on at most `workers` threads
    (all the cores by default); processes=N runs the pairs in N processes instead, client= a
    dask.distributed.Client on its cluster. The result is the same bit for bit every way. discrete=, mixed=,
    bias_correction= and transform= are those of mutual_info, with columns named by label (or
    index); the MIMatrix also holds `n`, each pair's number of complete samples. "maxstat"
    takes every kind and transform: each pair of a joint surrogate is estimated as the pair's
    statistic is.
    """
    labels, names, raw_columns = table_columns(data)
    samples.check_nan_policy(nan)
    columns = checked_columns(raw_columns, names, nan)
    if surrogate not in ("shuffle", "circular", "block"):
        raise ValueError(f"surrogate must be 'shuffle', 'circular' or 'block' for a matrix (got {surrogate!r})")
    if correction not in CORRECTIONS:
        raise ValueError(f"correction must be one of {', '.join(map(repr, CORRECTIONS))} (got {correction!r})")
    level = checked_alpha(alpha)
    selectors: list[Any] = list(range(len(names))) if labels is None else labels
    kinds = kinds_of(selectors, discrete, mixed)
    checked_normalize = check_flag(normalize, "normalize")
    if checked_normalize and set(kinds) != {"continuous"}:
        raise ValueError("normalize=True divides by differential entropies, so every variable must be continuous")
    task = PairTask(
        columns=columns,
        names=names,
        k=check_k(k, columns[0].size if columns else 0),
        transform=resolve(transform, standardize),
        normalize=checked_normalize,
        nan=nan,
        p_values=check_flag(p_values, "p_values"),
        n_permutations=check_count(n_permutations, "n_permutations", 1),
        surrogate=surrogate,
        root=seeds.root_sequence(seed),
        kinds=kinds,
        correction=check_correction(bias_correction),
        threads=None if workers is None else check_count(workers, "workers", 1),
    )
    if task.transform != "none":
        for checked, name, kind in zip(columns, names, kinds, strict=True):
            if kind != "discrete":
                samples.deviation(checked[np.isfinite(checked)], name)  # a constant column, named before any work
    for column, name, kind, selector in zip(columns, names, kinds, selectors, strict=True):
        if kind == "continuous":
            warn_if_tied(column[np.isfinite(column)], task.k, name, selector)
    process_count = check_workers(processes, "processes")
    if client is not None and process_count > 1:
        raise ValueError("pass processes or client, not both")
    if process_count > 1 and workers is None:
        # Processes side by side share the cores.
        task = dataclasses.replace(task, threads=max(1, available_cores() // process_count))
    if labels is not None:
        pandas_module()  # before any work: labelled data gives a DataFrame

    count = len(names)
    pairs = [(i, j) for i in range(count) for j in range(i + 1, count)]
    numbered = list(enumerate(pairs))
    joint = task.p_values and correction == "maxstat"
    if task.p_values:
        warn_before_work(columns, names, surrogate, correction, len(pairs), task.n_permutations, level)
    units = len(pairs) * (1 + (joint and task.normalize)) + (task.n_permutations if joint else 0)
    reporter = progress_for(progress, "mi_matrix", units)
    try:
        run = Runner(client, process_count, reporter.advance)
        if not joint:
            values = run(task, numbered)
        else:
            plain = dataclasses.replace(task, p_values=False, normalize=False)
            values = run(plain, numbered)
            statistics = np.array([value for value, _, _ in values])
            if task.normalize:
                values = run(dataclasses.replace(plain, normalize=True), numbered)
            null_task = joint_null_task(task, pairs, surrogate)
            if run.in_process:
                threads = task.threads or 0
                null = run.counted(task.n_permutations, lambda advance: null_task.null(task.n_permutations, threads, advance))
            else:
                null = np.array(run(null_task, [(number, None) for number in range(task.n_permutations)]))
    finally:
        reporter.close()

    mi = filled(count, pairs, [value for value, _, _ in values])
    if not task.p_values:
        return labelled(mi, labels)
    p = permutation_p_values(statistics, null) if joint else np.array([p_value for _, p_value, _ in values])
    q = benjamini_hochberg(p)
    adjusted = max_statistic_p_values(statistics, null) if joint else q if correction == "fdr" else p
    return MIMatrix(
        mi=labelled(mi, labels),
        p_values=labelled(filled(count, pairs, list(p)), labels),
        q_values=labelled(filled(count, pairs, list(q)), labels),
        adjusted_p_values=labelled(filled(count, pairs, list(adjusted)), labels),
        n=labelled(filled(count, pairs, [float(used) for _, _, used in values]), labels),
        correction=correction,
    )


def checked_alpha(alpha: object) -> float:
    if isinstance(alpha, bool) or not isinstance(alpha, numbers.Real) or not 0.0 < float(alpha) < 1.0:
        raise ValueError(f"alpha must be a number between 0 and 1 (got {alpha!r})")
    return float(alpha)


def warn_before_work(
    columns: list[Sample], names: list[str], surrogate: str, correction: str, tests: int, count: int, alpha: float
) -> None:
    """The table's warnings, once each, before any estimate runs."""
    message = resolution_misfit(correction, tests, count, alpha, "pairs")
    if message is not None:
        warn(message, ResolutionWarning)
    if surrogate == "shuffle":
        finite = {name: column[np.isfinite(column)] for name, column in zip(names, columns, strict=True)}
        misfit = shuffle_misfit({name: column for name, column in finite.items() if column.size > 2})
        if misfit is not None:
            warn(misfit, SurrogateWarning)


def joint_null_task(task: PairTask, pairs: list[Pair], surrogate: str) -> JointNullTask:
    """Each column's surrogate scheme (its own automatic block length) and its prepared values."""
    columns: list[Sample] = []
    complete: list[bool] = []
    schemes: list[Surrogate] = []
    for column, name, kind in zip(task.columns, task.names, task.kinds, strict=True):
        finite = bool(np.isfinite(column).all())
        columns.append(transformed(column, name, task.transform) if finite and kind != "discrete" else column)
        complete.append(finite)
        schemes.append(make_surrogate(surrogate, column.size, None, 1, None, series=[column[np.isfinite(column)]]))
    return JointNullTask(
        columns, complete, task.names, pairs, task.k, task.transform, task.nan, task.kinds, task.correction, schemes, task.root
    )


class Runner:
    """Runs the numbered units of a task serially, in processes or on Dask, in the units' order;
    progress counts on from one call to the next."""

    def __init__(self, client: Any, process_count: int, advance: Any) -> None:
        self.client, self.process_count, self.advance, self.done = client, process_count, advance, 0

    def __call__(self, task: Task, numbered: list[tuple[int, Any]]) -> list[Any]:
        offset = self.done

        def advance(done: int) -> None:
            self.advance(offset + done)

        if self.client is not None:
            values = on_dask(self.client, task, numbered, advance)
        elif self.process_count > 1:
            values = on_processes(self.process_count, task, numbered, advance)
        elif isinstance(task, PairTask) and task.p_values:
            values = task.tested_in_turn(numbered, advance)
        else:
            values = []
            for number, unit in numbered:
                values.append(task.estimate(number, unit))
                advance(len(values))
        self.done = offset + len(numbered)
        return values

    @property
    def in_process(self) -> bool:
        return self.client is None and self.process_count <= 1

    def counted(self, units: int, compute: Callable[[Callable[[int], None]], Any]) -> Any:
        """compute(advance) for `units` units of work done here, which it reports as it goes."""
        offset = self.done
        result = compute(lambda done: self.advance(offset + done))
        self.done = offset + units
        return result


def table_columns(data: Any) -> tuple[list[Any] | None, list[str], list[Any]]:
    """(labels or None, names for messages, columns) of a DataFrame, a mapping or a 2-D array."""
    if samples.is_table(data):
        labels = list(data.columns)
        samples.check_unique_labels(labels, "data")
        return labels, [str(label) for label in labels], [data.iloc[:, j] for j in range(len(labels))]
    if isinstance(data, Mapping):
        labels = list(data.keys())
        return labels, [str(label) for label in labels], list(data.values())
    array = data if isinstance(data, np.ma.MaskedArray) else np.asarray(data)
    if array.ndim != 2:
        raise ValueError(f"data must be two-dimensional, samples x variables (got shape {array.shape})")
    return None, [f"column {j}" for j in range(array.shape[1])], [array[:, j] for j in range(array.shape[1])]


def checked_columns(columns: list[Any], names: list[str], nan: NanPolicy) -> list[Sample]:
    """Every column as float64 of one length; masked entries become NaN, checked or dropped per pair."""
    converted = [samples.column(values, name) for values, name in zip(columns, names, strict=True)]
    return samples.aligned(converted, "raise" if nan == "raise" else "keep")


def filled(count: int, pairs: Sequence[Pair], values: Sequence[float]) -> Matrix:
    matrix = np.full((count, count), np.nan)
    for (i, j), value in zip(pairs, values, strict=True):
        matrix[i, j] = matrix[j, i] = value
    return matrix


def pandas_module() -> Any:
    return import_pandas("mi_matrix of labelled data returns a pandas DataFrame; install pandas")


def labelled(matrix: Matrix, labels: list[Any] | None) -> Any:
    if labels is None:
        return matrix
    return pandas_module().DataFrame(matrix, index=labels, columns=labels)


def import_pandas(message: str) -> Any:
    try:
        return importlib.import_module("pandas")
    except ImportError as error:
        raise ImportError(message) from error


def blocks_of(numbered: list[tuple[int, Any]], parts: int) -> list[list[tuple[int, Any]]]:
    size = max(1, math.ceil(len(numbered) / parts))
    return [numbered[start : start + size] for start in range(0, len(numbered), size)]


def on_processes(workers: int, task: Task, numbered: list[tuple[int, Any]], advance: Any) -> list[Any]:
    blocks = blocks_of(numbered, 4 * workers)
    results: dict[int, list[Any]] = {}
    with task_pool(workers, task) as pool:
        futures = {pool.submit(in_process, "block", block): number for number, block in enumerate(blocks)}
        done = 0
        for future in as_completed(futures):
            results[futures[future]] = future.result()
            done += len(results[futures[future]])
            advance(done)
    return [value for number in range(len(blocks)) for value in results[number]]


def on_dask(client: Any, task: Task, numbered: list[tuple[int, Any]], advance: Any) -> list[Any]:
    distributed = importlib.import_module("dask.distributed")

    workers = max(1, len(client.scheduler_info().get("workers", {})))
    blocks = blocks_of(numbered, 4 * workers)
    # One copy of the columns on every worker, instead of one with every block.
    [shared] = client.scatter([task], broadcast=True)
    futures = [client.submit(task_block, shared, block, pure=False) for block in blocks]
    position = {future.key: number for number, future in enumerate(futures)}
    results: dict[int, list[Any]] = {}
    done = 0
    for future in distributed.as_completed(futures):
        results[position[future.key]] = future.result()
        done += len(results[position[future.key]])
        advance(done)
    return [value for number in range(len(blocks)) for value in results[number]]
