"""Pairwise mutual information of many variables, optionally with p-values and FDR q-values.

    mi_matrix(data, k=3, *, standardize=True, normalize=False, p_values=False,
              n_permutations=199, surrogate="shuffle", seed=None, nan="raise",
              progress=False, workers=None, client=None)

data: a 2-D array (samples x variables), a pandas DataFrame, or a mapping of names to 1-D
samples. Entry [i, j] is mutual_info(column i, column j) with the same options; the diagonal is
NaN (a variable's information about itself is not an estimate of anything). Each pair is its
own unit of work with its own seed, so serial, process and Dask runs agree bit for bit.
"""

from __future__ import annotations

import importlib
import math
from collections.abc import Mapping, Sequence
from concurrent.futures import as_completed
from dataclasses import dataclass
from typing import Any, Generic, Literal, TypeVar, overload

import numpy as np
from numpy.typing import ArrayLike, NDArray

import velmarquist

from . import samples, seeds
from .checks import check_count, check_flag, check_k, check_workers
from .estimators import prepared
from .multiple_testing import benjamini_hochberg
from .permutation import permutation_test
from .processes import process_pool
from .progress import ProgressOption, progress_for
from .samples import NanPolicy, Sample
from .seeds import Seed

Table = TypeVar("Table")
Pair = tuple[int, int]
Matrix = NDArray[np.float64]


@dataclass(frozen=True)
class MIMatrix(Generic[Table]):
    """mi_matrix(..., p_values=True): three symmetric matrices with NaN on the diagonal."""

    mi: Table
    p_values: Table
    """Permutation p-values of each pair (surrogates of the first variable of the pair)."""
    q_values: Table
    """Benjamini-Hochberg adjusted p-values over the distinct pairs: reject where q <= alpha."""


@dataclass(frozen=True)
class PairTask:
    """Everything a process needs to estimate any pair: the checked columns and the options."""

    columns: list[Sample]
    names: list[str]
    k: int
    standardize: bool
    normalize: bool
    nan: NanPolicy
    p_values: bool
    n_permutations: int
    surrogate: str
    root: np.random.SeedSequence

    def estimate(self, number: int, pair: Pair) -> tuple[float, float]:
        """(MI, p-value or NaN) of the pair; `number` picks the pair's own seed."""
        i, j = pair
        named = {self.names[i]: self.columns[i], self.names[j]: self.columns[j]}
        if self.p_values:
            # Standardised here, so that a message names the pair's columns, not x and y.
            (x, y), _ = prepared(named, self.k, self.standardize, self.nan)
            test = permutation_test(
                x, y, None, self.k, n_permutations=self.n_permutations, surrogate=self.surrogate,
                seed=seeds.child(self.root, number), standardize=False,
            )
            mi = test.statistic
            if self.normalize:
                (sx, sy), _ = prepared(named, self.k, self.standardize, self.nan)
                mi = velmarquist.info.ksg_mi(sx, sy, self.k, True)
            return mi, test.p_value
        (sx, sy), _ = prepared(named, self.k, self.standardize, self.nan)
        return velmarquist.info.ksg_mi(sx, sy, self.k, self.normalize), math.nan

    def block(self, numbered: Sequence[tuple[int, Pair]]) -> list[tuple[float, float]]:
        return [self.estimate(number, pair) for number, pair in numbered]


# The task of a worker process, set once by its initializer instead of being sent with every block.
process_task: PairTask | None = None


def set_process_task(task: PairTask) -> None:
    global process_task
    process_task = task


def process_block(numbered: Sequence[tuple[int, Pair]]) -> list[tuple[float, float]]:
    assert process_task is not None, "the pool's initializer sets the task"
    return process_task.block(numbered)


def task_block(task: PairTask, numbered: Sequence[tuple[int, Pair]]) -> list[tuple[float, float]]:
    """Module-level, so that Dask workers receive it by reference."""
    return task.block(numbered)


@overload
def mi_matrix(
    data: NDArray[Any] | Sequence[Sequence[float]], k: int = ..., *, standardize: bool = ..., normalize: bool = ...,
    p_values: Literal[False] = ..., n_permutations: int = ..., surrogate: str = ..., seed: Seed = ...,
    nan: NanPolicy = ..., progress: ProgressOption = ..., workers: int | None = ..., client: Any = ...,
) -> Matrix: ...
@overload
def mi_matrix(
    data: NDArray[Any] | Sequence[Sequence[float]], k: int = ..., *, standardize: bool = ..., normalize: bool = ...,
    p_values: Literal[True], n_permutations: int = ..., surrogate: str = ..., seed: Seed = ...,
    nan: NanPolicy = ..., progress: ProgressOption = ..., workers: int | None = ..., client: Any = ...,
) -> MIMatrix[Matrix]: ...
@overload
def mi_matrix(
    data: Any, k: int = ..., *, standardize: bool = ..., normalize: bool = ..., p_values: bool = ...,
    n_permutations: int = ..., surrogate: str = ..., seed: Seed = ..., nan: NanPolicy = ...,
    progress: ProgressOption = ..., workers: int | None = ..., client: Any = ...,
) -> Any: ...
def mi_matrix(
    data: Any,
    k: int = 3,
    *,
    standardize: bool = True,
    normalize: bool = False,
    p_values: bool = False,
    n_permutations: int = 199,
    surrogate: str = "shuffle",
    seed: Seed = None,
    nan: NanPolicy = "raise",
    progress: ProgressOption = False,
    workers: int | None = None,
    client: Any = None,
) -> Any:
    """The symmetric matrix of pairwise mutual information (nats; NaN on the diagonal).

    A DataFrame or a mapping gives a DataFrame labelled with its names (pandas needed), an
    array gives an ndarray. p_values=True gives an MIMatrix with `mi`, `p_values` (permutation
    tests of the plain estimate with `n_permutations` surrogates each, even with normalize)
    and Benjamini-Hochberg `q_values`. progress:
    True for a bar (tqdm, or a counter on stderr without it) or a function called with (done,
    total). workers=N runs the pairs in N processes; client= a dask.distributed.Client runs
    them on its cluster. The result is the same bit for bit either way.
    """
    labels, names, raw_columns = table_columns(data)
    samples.check_nan_policy(nan)
    columns = checked_columns(raw_columns, names, nan)
    if surrogate not in ("shuffle", "circular", "block"):
        raise ValueError(f"surrogate must be 'shuffle', 'circular' or 'block' for a matrix (got {surrogate!r})")
    task = PairTask(
        columns=columns,
        names=names,
        k=check_k(k, columns[0].size if columns else 0),
        standardize=check_flag(standardize, "standardize"),
        normalize=check_flag(normalize, "normalize"),
        nan=nan,
        p_values=check_flag(p_values, "p_values"),
        n_permutations=check_count(n_permutations, "n_permutations", 1),
        surrogate=surrogate,
        root=seeds.root_sequence(seed),
    )
    process_count = check_workers(workers)
    if client is not None and process_count > 1:
        raise ValueError("pass workers or client, not both")
    if task.standardize:
        for checked, name in zip(columns, names, strict=True):
            samples.deviation(checked[np.isfinite(checked)], name)  # a constant column, named before any work
    if labels is not None:
        pandas_module()  # before any work: labelled data gives a DataFrame

    count = len(names)
    pairs = [(i, j) for i in range(count) for j in range(i + 1, count)]
    numbered = list(enumerate(pairs))
    reporter = progress_for(progress, "mi_matrix", len(pairs))
    try:
        if client is not None:
            values = on_dask(client, task, numbered, reporter.advance)
        elif process_count > 1:
            values = on_processes(process_count, task, numbered, reporter.advance)
        else:
            values = []
            for entry in numbered:
                values.append(task.estimate(*entry))
                reporter.advance(len(values))
    finally:
        reporter.close()

    mi = filled(count, pairs, [value for value, _ in values])
    if not task.p_values:
        return labelled(mi, labels)
    p = [p_value for _, p_value in values]
    return MIMatrix(
        labelled(mi, labels), labelled(filled(count, pairs, p), labels),
        labelled(filled(count, pairs, list(benjamini_hochberg(p))), labels),
    )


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
    try:
        return importlib.import_module("pandas")
    except ImportError as error:
        raise ImportError("mi_matrix of labelled data returns a pandas DataFrame; install pandas") from error


def labelled(matrix: Matrix, labels: list[Any] | None) -> Any:
    if labels is None:
        return matrix
    return pandas_module().DataFrame(matrix, index=labels, columns=labels)


def blocks_of(numbered: list[tuple[int, Pair]], parts: int) -> list[list[tuple[int, Pair]]]:
    size = max(1, math.ceil(len(numbered) / parts))
    return [numbered[start : start + size] for start in range(0, len(numbered), size)]


def on_processes(workers: int, task: PairTask, numbered: list[tuple[int, Pair]], advance: Any) -> list[tuple[float, float]]:
    blocks = blocks_of(numbered, 4 * workers)
    results: dict[int, list[tuple[float, float]]] = {}
    with process_pool(workers, set_process_task, (task,)) as pool:
        futures = {pool.submit(process_block, block): number for number, block in enumerate(blocks)}
        done = 0
        for future in as_completed(futures):
            results[futures[future]] = future.result()
            done += len(results[futures[future]])
            advance(done)
    return [value for number in range(len(blocks)) for value in results[number]]


def on_dask(client: Any, task: PairTask, numbered: list[tuple[int, Pair]], advance: Any) -> list[tuple[float, float]]:
    distributed = importlib.import_module("dask.distributed")

    workers = max(1, len(client.scheduler_info().get("workers", {})))
    blocks = blocks_of(numbered, 4 * workers)
    # One copy of the columns on every worker, instead of one with every block.
    [shared] = client.scatter([task], broadcast=True)
    futures = [client.submit(task_block, shared, block, pure=False) for block in blocks]
    position = {future.key: number for number, future in enumerate(futures)}
    results: dict[int, list[tuple[float, float]]] = {}
    done = 0
    for future in distributed.as_completed(futures):
        results[position[future.key]] = future.result()
        done += len(results[position[future.key]])
        advance(done)
    return [value for number in range(len(blocks)) for value in results[number]]
