"""Input rules of the analysis layer: from whatever the caller holds to the arrays the estimators take.

    as_sample(values, name="x") -> C-contiguous native float64 array, copied only when needed
    standardize(x) -> (x - mean) / sample standard deviation
    complete_samples({"x": x, "y": y}, nan) -> the converted samples, checked or with missing rows dropped

Every message names the argument it is about. Nothing here writes to its input.
"""

from __future__ import annotations

from collections.abc import Mapping
from typing import Any, Literal

import numpy as np
from numpy.typing import ArrayLike, NDArray

Sample = NDArray[np.float64]
NanPolicy = Literal["raise", "drop"]

# Kinds of NumPy dtypes that hold real numbers: booleans, signed and unsigned integers, floats.
REAL_KINDS = "biuf"
NAN_POLICIES = ("raise", "drop")


def as_sample(values: ArrayLike, name: str = "x") -> Sample:
    """`values` as a one-dimensional, C-contiguous, native-order float64 array.

    Lists, tuples, pandas Series and arrays of any real dtype and byte order are accepted; an
    (n, 1) column is flattened. The input itself is returned when it already fits. Raises
    TypeError for complex, object or string values and ValueError for more than one column or
    for masked values (fill or compress them first).
    """
    array, mask = converted(values, name)
    if mask is not None and mask.any():
        raise ValueError(masked_message(name, mask, "or pass nan='drop' to an estimator"))
    return array


def masked_message(name: str, mask: NDArray[np.bool_], way_out: str) -> str:
    return (
        f"{name} has {int(mask.sum())} masked values: fill them (values.filled(...)) or "
        f"compress them (values.compressed()) first, {way_out}"
    )


def converted(values: ArrayLike, name: str) -> tuple[Sample, NDArray[np.bool_] | None]:
    """The float64 sample of `values` and, for a masked array, its mask (None otherwise)."""
    mask: NDArray[np.bool_] | None = None
    if isinstance(values, np.ma.MaskedArray):
        mask = np.ma.getmaskarray(values)
        values = values.data
    elif not isinstance(values, np.ndarray) and hasattr(values, "to_numpy"):
        values = from_pandas(values, name)
    array = np.asarray(values)
    if array.dtype.kind not in REAL_KINDS:
        raise TypeError(f"{name} must hold real numbers (got dtype {array.dtype})")
    if array.ndim == 2 and array.shape[1] == 1:
        array = array[:, 0]
        mask = None if mask is None else mask[:, 0]
    if array.ndim != 1:
        raise ValueError(f"{name} must be one-dimensional or a single column (got shape {array.shape})")
    # Returns the input itself when it is already C-contiguous native float64.
    return np.ascontiguousarray(array, dtype=np.float64), mask


def from_pandas(values: Any, name: str) -> Any:
    """A pandas Series (or Index) as a NumPy array; nullable numbers become floats with NaN for NA."""
    kind = getattr(getattr(values, "dtype", None), "kind", "O")
    if kind in REAL_KINDS:
        return values.to_numpy(dtype=np.float64, na_value=np.nan)
    return values.to_numpy()


def check_nan_policy(nan: str) -> None:
    if nan not in NAN_POLICIES:
        raise ValueError(f"nan must be 'raise' or 'drop' (got {nan!r})")


def complete_samples(samples: Mapping[str, ArrayLike], nan: str) -> list[Sample]:
    """The samples converted, of one length, and free of NaN and infinities.

    With nan="raise" the first NaN or infinity is a ValueError naming the sample and the
    position; with nan="drop" every row in which any sample is NaN, infinite or masked is left
    out of all of them (pairwise complete cases).
    """
    check_nan_policy(nan)
    arrays: list[Sample] = []
    missing: NDArray[np.bool_] | None = None
    first_name = ""
    for name, values in samples.items():
        array, mask = converted(values, name)
        if arrays and array.size != arrays[0].size:
            raise ValueError(
                f"{first_name} and {name} must have the same length (got {arrays[0].size} and {array.size})"
            )
        if not arrays:
            first_name = name
        bad = ~np.isfinite(array)
        if mask is not None:
            if nan == "raise" and mask.any():
                raise ValueError(masked_message(name, mask, "or pass nan='drop'"))
            bad |= mask
        if nan == "raise" and bad.any():
            position = int(np.flatnonzero(bad)[0])
            what = "NaN" if np.isnan(array[position]) else "an infinite value"
            raise ValueError(f"{name} has {what} at position {position}; clean it or pass nan='drop'")
        missing = bad if missing is None else missing | bad
        arrays.append(array)
    if missing is not None and missing.any():
        keep = ~missing
        arrays = [array[keep] for array in arrays]
    return arrays


def standardize(x: ArrayLike) -> Sample:
    """x shifted to mean 0 and scaled to unit sample standard deviation (ddof = 1), as a new array.

    Raises ValueError for fewer than two values, a NaN or infinity, or a constant sample.
    """
    (sample,) = complete_samples({"x": x}, "raise")
    return standardized(sample, "x")


def standardized(sample: Sample, name: str) -> Sample:
    """A checked, finite sample standardised; `name` is the argument named in the message."""
    if sample.size < 2:
        raise ValueError(f"{name} needs at least two values to be standardised (got {sample.size})")
    deviation = float(sample.std(ddof=1))
    if deviation == 0.0 or not np.isfinite(deviation):
        raise ValueError(f"{name} is constant, so it cannot be standardised; pass standardize=False")
    result: Sample = (sample - sample.mean()) / deviation
    return result
