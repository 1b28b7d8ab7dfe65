"""The estimators of velmarquist.info with keyword defaults, checked input and unit-free scale.

    entropy(x, k=3, *, nan="raise")                         H(X), nats, on the scale given
    mutual_info(x, y, k=3, *, standardize=True, normalize=False, nan="raise")   I(X;Y)
    conditional_mutual_info(x, y, z, k=3, ...)              I(X;Y|Z)
    interaction_info(x, y, z, k=3, ...)                     I(X;Y|Z) - I(X;Y)
    information_correlation(mi) = sqrt(1 - exp(-2 max(mi, 0)))

Every argument is checked here, so the extension never sees unfit input: no FatalInternalError
(a BaseException) can come out of these calls for a NaN.
"""

from __future__ import annotations

from collections.abc import Mapping
from typing import overload

import numpy as np
from numpy.typing import ArrayLike, NDArray

import velmarquist

from . import samples
from .checks import check_flag, check_k
from .samples import NanPolicy, Sample


def prepared(named: Mapping[str, ArrayLike], k: int, standardize: bool, nan: NanPolicy) -> tuple[list[Sample], int]:
    """The complete samples, standardised when asked, and the checked k."""
    check_flag(standardize, "standardize")
    arrays = samples.complete_samples(named, nan)
    checked_k = check_k(k, arrays[0].size)
    if standardize:
        arrays = [samples.standardized(array, name) for array, name in zip(arrays, named, strict=True)]
    return arrays, checked_k


def entropy(x: ArrayLike, k: int = 3, *, nan: NanPolicy = "raise") -> float:
    """Kozachenko-Leonenko estimate of the differential entropy H(X) in nats.

    Not standardised: a differential entropy depends on the scale, H(cX) = H(X) + ln|c|, so the
    value is that of x in its own units.
    """
    (sample,), checked_k = prepared({"x": x}, k, False, nan)
    return velmarquist.info.kl_h(sample, checked_k)


def mutual_info(
    x: ArrayLike,
    y: ArrayLike,
    k: int = 3,
    *,
    standardize: bool = True,
    normalize: bool = False,
    nan: NanPolicy = "raise",
) -> float:
    """KSG estimate of I(X;Y) in nats, clamped at 0; x and y are standardised first by default."""
    (sx, sy), checked_k = prepared({"x": x, "y": y}, k, standardize, nan)
    return velmarquist.info.ksg_mi(sx, sy, checked_k, check_flag(normalize, "normalize"))


def conditional_mutual_info(
    x: ArrayLike,
    y: ArrayLike,
    z: ArrayLike,
    k: int = 3,
    *,
    standardize: bool = True,
    normalize: bool = False,
    nan: NanPolicy = "raise",
) -> float:
    """KSG estimate of I(X;Y|Z) in nats, clamped at 0; all three standardised first by default."""
    (sx, sy, sz), checked_k = prepared({"x": x, "y": y, "z": z}, k, standardize, nan)
    return velmarquist.info.ksg_cmi(sx, sy, sz, checked_k, check_flag(normalize, "normalize"))


def interaction_info(
    x: ArrayLike,
    y: ArrayLike,
    z: ArrayLike,
    k: int = 3,
    *,
    standardize: bool = True,
    normalize: bool = False,
    nan: NanPolicy = "raise",
) -> float:
    """I(X;Y|Z) - I(X;Y) in nats, not clamped: > 0 for synergy, < 0 for redundancy."""
    (sx, sy, sz), checked_k = prepared({"x": x, "y": y, "z": z}, k, standardize, nan)
    return velmarquist.info.ksg_ii(sx, sy, sz, checked_k, check_flag(normalize, "normalize"))


@overload
def information_correlation(mi: float) -> float: ...
@overload
def information_correlation(mi: NDArray[np.float64]) -> NDArray[np.float64]: ...
def information_correlation(mi: float | NDArray[np.float64]) -> float | NDArray[np.float64]:
    """sqrt(1 - exp(-2 max(mi, 0))): the |correlation| of a Gaussian pair with this MI, in [0, 1).

    A unit-free reading of a mutual information in nats; NaN stays NaN (the diagonal of
    mi_matrix), and an array gives an array.
    """
    values = np.maximum(np.asarray(mi, dtype=np.float64), 0.0)  # np.maximum keeps NaN
    # NaN in, NaN out, without a warning: the vector expm1 of some NumPy versions (1.23 on
    # processors with AVX-512) flags a NaN argument as invalid.
    with np.errstate(invalid="ignore"):
        result = np.sqrt(-np.expm1(-2.0 * values))
    if result.ndim == 0:
        return float(result)
    return result
