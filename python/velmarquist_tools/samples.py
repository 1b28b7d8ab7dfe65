"""Input rules of the analysis layer: from whatever the caller holds to the arrays the estimators take.

    as_sample(values, name="x") -> C-contiguous native float64 array, copied only when needed
    standardize(x) -> (x - mean) / sample standard deviation
    column(values, name) -> Column: the one conversion of one column, its missing values marked
    columns_of(values, name) -> the columns of one argument: one sample, an (n, d) array, a
                                DataFrame or a sequence of samples
    aligned(columns, nan) -> the columns checked against each other, then checked, dropped or marked
    complete_variables({"x": x, "y": y}, nan) -> each argument's complete columns

Every conversion of the layer goes through `column`, and every check of columns against each
other (length, pandas index, missing values) through `aligned`, so each message has one home.
Every message names the argument (and, for several columns, the column) it is about. Nothing
here writes to its input.
"""

from __future__ import annotations

from collections import Counter
from collections.abc import Mapping, Sequence
from dataclasses import dataclass
from typing import Any, Literal

import numpy as np
from numpy.typing import ArrayLike, NDArray

Sample = NDArray[np.float64]
Mask = NDArray[np.bool_]
NanPolicy = Literal["raise", "drop"]
# "keep" is the layer's own: missing values become NaN and stay, for estimates that drop per view.
Handling = Literal["raise", "drop", "keep"]

# Kinds of NumPy dtypes that hold real numbers: booleans, signed and unsigned integers, floats.
REAL_KINDS = "biuf"
NAN_POLICIES = ("raise", "drop")


@dataclass(frozen=True)
class Column:
    """One converted column: float64 values, the mask of a masked array, the pandas index."""

    name: str
    """How messages call the column: "x", or "x column 1" / "x column 'a'" for one of several."""
    argument: str
    """The argument it came from; messages about two arguments name these."""
    values: Sample
    masked: Mask | None = None
    index: Any = None


@dataclass(frozen=True)
class Variable:
    """One argument's complete columns, with their names for messages."""

    names: list[str]
    columns: list[Sample]

    def array(self) -> Sample:
        """A 1-D sample for one column (as the fixed estimators take), else an (n, d) array."""
        if len(self.columns) == 1:
            return self.columns[0]
        return np.column_stack(self.columns)


def as_sample(values: ArrayLike, name: str = "x") -> Sample:
    """`values` as a one-dimensional, C-contiguous, native-order float64 array.

    Lists, tuples, pandas Series and arrays of any real dtype and byte order are accepted; an
    (n, 1) column is flattened. The input itself is returned when it already fits. Raises
    TypeError for complex, object or string values and ValueError for more than one column or
    for masked values (fill or compress them first).
    """
    converted = column(values, name)
    if converted.masked is not None and converted.masked.any():
        raise ValueError(masked_message(name, converted.masked, "or pass nan='drop' to an estimator"))
    return converted.values


def masked_message(name: str, mask: Mask, way_out: str) -> str:
    return (
        f"{name} has {int(mask.sum())} masked values: fill them (values.filled(...)) or "
        f"compress them (values.compressed()) first, {way_out}"
    )


def column(values: Any, name: str, argument: str | None = None) -> Column:
    """The one conversion of one column to float64; a masked array keeps its mask, a pandas
    Series its index (so that two Series are paired by label or refused, never by position)."""
    mask: Mask | None = None
    index = None
    if isinstance(values, np.ma.MaskedArray):
        mask = np.ma.getmaskarray(values)
        values = values.data
    elif not isinstance(values, np.ndarray) and hasattr(values, "to_numpy"):
        index = getattr(values, "index", None)
        values = from_pandas(values)
    array = np.asarray(values)
    if array.dtype.kind not in REAL_KINDS:
        raise TypeError(f"{name} must hold real numbers (got dtype {array.dtype})")
    if array.ndim == 2 and array.shape[1] == 1:
        array = array[:, 0]
        mask = None if mask is None else mask[:, 0]
    if array.ndim != 1:
        raise ValueError(f"{name} must be one-dimensional or a single column (got shape {array.shape})")
    # Returns the input itself when it is already C-contiguous native float64.
    return Column(name, name if argument is None else argument, np.ascontiguousarray(array, dtype=np.float64), mask, index)


def from_pandas(values: Any) -> Any:
    """A pandas Series (or Index) as a NumPy array; nullable numbers become floats with NaN for NA."""
    kind = getattr(getattr(values, "dtype", None), "kind", "O")
    if kind in REAL_KINDS:
        return values.to_numpy(dtype=np.float64, na_value=np.nan)
    return values.to_numpy()


def is_table(values: Any) -> bool:
    """A DataFrame, recognised by its columns and positional indexer (pandas is not imported)."""
    return hasattr(values, "columns") and hasattr(values, "iloc")


def check_unique_labels(labels: Sequence[Any], name: str) -> None:
    repeated = [label for label, count in Counter(labels).items() if count > 1]
    if repeated:
        listed = ", ".join(repr(label) for label in repeated)
        raise ValueError(f"{name} has duplicate column labels ({listed}); give each column its own label")


def columns_of(values: Any, name: str) -> list[Column]:
    """The columns of one argument. One sample (any 1-D real array-like, or an (n, 1) column) is
    one column called `name`; an (n, d) array, a DataFrame or a sequence of 1-D samples gives d
    columns called "name column j" (by label for a DataFrame)."""
    if is_table(values):
        labels = list(values.columns)
        check_unique_labels(labels, name)
        if len(labels) == 1:
            return [column(values.iloc[:, 0], name)]
        check_has_columns(len(labels), values.shape, name)
        return [column(values.iloc[:, j], f"{name} column {label!r}", name) for j, label in enumerate(labels)]
    if isinstance(values, (list, tuple)) and values and all(np.ndim(part) >= 1 for part in values):
        if len(values) == 1:
            return [column(values[0], name)]
        return [column(part, f"{name} column {j}", name) for j, part in enumerate(values)]
    if hasattr(values, "to_numpy") and not isinstance(values, np.ndarray):
        return [column(values, name)]  # a Series: its own conversion keeps the index
    array = values if isinstance(values, np.ndarray) else np.asarray(values)
    if array.ndim == 2 and array.shape[1] != 1:
        check_has_columns(array.shape[1], array.shape, name)
        return [column(array[:, j], f"{name} column {j}", name) for j in range(array.shape[1])]
    if array.ndim > 2:
        raise ValueError(
            f"{name} must be one sample, an (n, d) array, a DataFrame or a sequence of samples (got shape {array.shape})"
        )
    return [column(array, name)]


def check_has_columns(count: int, shape: Any, name: str) -> None:
    if count == 0:
        raise ValueError(f"{name} has no columns (got shape {tuple(shape)})")


def check_nan_policy(nan: str) -> None:
    if nan not in NAN_POLICIES:
        raise ValueError(f"nan must be 'raise' or 'drop' (got {nan!r})")


def aligned(columns: Sequence[Column], nan: Handling) -> list[Sample]:
    """The columns' values, of one length and on one pandas index, with their missing values
    (NaN, infinities, masked entries) handled: "raise" refuses the first, naming the column and
    the position; "drop" leaves every row that any column misses out of all of them (complete
    cases); "keep" turns masked entries into NaN and leaves every row in place."""
    first = columns[0] if columns else None
    first_index = None
    missing: Mask | None = None
    result: list[Sample] = []
    for current in columns:
        assert first is not None
        if current.values.size != first.values.size:
            raise ValueError(
                f"{first.name} and {current.name} must have the same length "
                f"(got {first.values.size} and {current.values.size})"
            )
        if current.index is not None:
            if first_index is None:
                first_index = current
            elif not current.index.equals(first_index.index):
                raise ValueError(
                    f"{first_index.argument} and {current.argument} have different indexes; align them first "
                    "(for example with .align(other, join='inner')) or pass NumPy arrays to pair values by position"
                )
        values = current.values
        bad = ~np.isfinite(values)
        if current.masked is not None:
            if nan == "raise" and current.masked.any():
                raise ValueError(masked_message(current.name, current.masked, "or pass nan='drop'"))
            if nan == "keep" and current.masked.any():
                values = np.where(current.masked, np.nan, values)
            bad |= current.masked
        if nan == "raise" and bad.any():
            position = int(np.flatnonzero(bad)[0])
            what = "NaN" if np.isnan(values[position]) else "an infinite value"
            raise ValueError(f"{current.name} has {what} at position {position}; clean it or pass nan='drop'")
        missing = bad if missing is None else missing | bad
        result.append(values)
    if nan == "drop" and missing is not None and missing.any():
        keep = ~missing
        result = [values[keep] for values in result]
    return result


def complete_variables(named: Mapping[str, Any], nan: str) -> list[Variable]:
    """Each argument's columns, of one length, free of NaN and infinities (refused with
    nan="raise", their rows dropped from every column with nan="drop")."""
    check_nan_policy(nan)
    groups = [columns_of(values, name) for name, values in named.items()]
    flat = aligned([current for group in groups for current in group], "raise" if nan == "raise" else "drop")
    result: list[Variable] = []
    start = 0
    for group in groups:
        result.append(Variable([current.name for current in group], flat[start : start + len(group)]))
        start += len(group)
    return result


def complete_samples(named: Mapping[str, Any], nan: str) -> list[Sample]:
    """The arguments converted and complete: a 1-D sample each for one column, (n, d) for several."""
    return [variable.array() for variable in complete_variables(named, nan)]


def standardize(x: ArrayLike) -> Sample:
    """x shifted to mean 0 and scaled to unit sample standard deviation (ddof = 1), as a new array.

    Raises ValueError for fewer than two values, a NaN or infinity, or a constant sample.
    """
    (sample,) = aligned([column(x, "x")], "raise")
    return standardized(sample, "x")


def deviation(sample: Sample, name: str) -> float:
    """The sample standard deviation (ddof = 1) of a finite sample that can be standardised."""
    if sample.size < 2:
        raise ValueError(f"{name} needs at least two values to be standardised (got {sample.size})")
    value = float(sample.std(ddof=1))
    if value == 0.0 or not np.isfinite(value):
        raise ValueError(f"{name} is constant, so it cannot be standardised; pass standardize=False")
    return value


def scaled(sample: Sample, name: str) -> tuple[Sample, float]:
    """A checked, finite sample standardised, and the standard deviation it was divided by."""
    scale = deviation(sample, name)
    result: Sample = (sample - sample.mean()) / scale
    return result, scale


def standardized(sample: Sample, name: str) -> Sample:
    """A checked, finite sample standardised; `name` is the argument named in the message."""
    return scaled(sample, name)[0]
