"""The estimators of velmarquist with keyword defaults, checked input and unit-free scale.

    entropy(x, k=3, *, standardize=True, nan="raise")       H(X), nats, in the units of x
    mutual_info(x, y, k=3, *, standardize=True, normalize=False, clamp=True, nan="raise")   I(X;Y)
    conditional_mutual_info(x, y, z, k=3, ...)              I(X;Y|Z)
    interaction_info(x, y, z, k=3, ...)                     I(X;Y|Z) - I(X;Y)
    information_correlation(mi) = sqrt(1 - exp(-2 max(mi, 0)))

Each of x, y, z is one sample or several (an (n, d) array, a DataFrame, a sequence of samples).
When every side is one sample and the estimate is clamped, the fixed functions of
velmarquist.info compute it, exactly as they always have; otherwise the layer's own native
module does, whose estimates for one column per side are the same bits before the clamp.
Every argument is checked here, so neither extension sees unfit input: no FatalInternalError
(a BaseException) can come out of these calls for a NaN.
"""

from __future__ import annotations

import importlib
import math
from collections.abc import Mapping
from types import ModuleType
from typing import Any, overload

import numpy as np
from numpy.typing import ArrayLike, NDArray

import velmarquist

from . import samples
from .checks import check_flag, check_k
from .samples import NanPolicy, Sample, Variable

# Below this denominator a normalised estimate would only amplify rounding (as in ksg_mi).
SMALLEST_DENOMINATOR = 1e-10


def native() -> ModuleType:
    """The layer's native module, imported on first use: one-column work never needs it."""
    return importlib.import_module("velmarquist_tools._native")


def prepared_variables(named: Mapping[str, Any], k: int, standardize: bool, nan: NanPolicy) -> tuple[list[Variable], int]:
    """The complete columns of each argument, standardised column by column when asked, and k."""
    check_flag(standardize, "standardize")
    variables = samples.complete_variables(named, nan)
    checked_k = check_k(k, variables[0].columns[0].size)
    if standardize:
        variables = [
            Variable(v.names, [samples.standardized(c, name) for c, name in zip(v.columns, v.names, strict=True)])
            for v in variables
        ]
    return variables, checked_k


def prepared(named: Mapping[str, Any], k: int, standardize: bool, nan: NanPolicy) -> tuple[list[Sample], int]:
    """The complete samples (1-D for one column, (n, d) for several), standardised when asked, and k."""
    variables, checked_k = prepared_variables(named, k, standardize, nan)
    return [variable.array() for variable in variables], checked_k


def one_column(*arrays: Sample) -> bool:
    return all(array.ndim == 1 for array in arrays)


def joined(*arrays: Sample) -> Sample:
    """The joint sample of several variables, as (n, d) columns side by side."""
    return np.column_stack(arrays)


def clamped(value: float) -> float:
    """max(value, 0), with NaN taken as 0, as the fixed estimators clamp."""
    return value if value > 0.0 else 0.0


def capped(value: float, first: float, second: float) -> float:
    """value / sqrt(first * second), at most 1; the value itself when that denominator is unusable
    (below SMALLEST_DENOMINATOR, not finite, or the square root of a negative product)."""
    product = first * second
    denominator = math.sqrt(product) if product >= 0.0 else math.nan
    if denominator >= SMALLEST_DENOMINATOR and math.isfinite(denominator):
        return min(value / denominator, 1.0)
    return value


# The prepared-sample estimates below: one column a side takes the fixed functions, anything else
# the native module with at most `threads` threads (0: all its workers; the same bits for any).


def entropy_estimate(x: Sample, k: int, threads: int = 0) -> float:
    if x.ndim == 1:
        return velmarquist.info.kl_h(x, k)
    return float(native().entropy(x, k, False, threads))


def mi_estimate(x: Sample, y: Sample, k: int, normalize: bool = False, clamp: bool = True, threads: int = 0) -> float:
    """I(X;Y) of prepared samples; normalised by sqrt(H(X) H(Y)) as ksg_mi normalises."""
    if clamp and one_column(x, y):
        return velmarquist.info.ksg_mi(x, y, k, normalize)
    estimate = float(native().mutual_info(x, y, k, False, threads))
    if clamp:
        estimate = clamped(estimate)
    if normalize:
        estimate = capped(estimate, entropy_estimate(x, k, threads), entropy_estimate(y, k, threads))
    return estimate


def cmi_estimate(
    x: Sample, y: Sample, z: Sample, k: int, normalize: bool = False, clamp: bool = True, threads: int = 0
) -> float:
    """I(X;Y|Z) of prepared samples; normalised by sqrt(H(Y|Z) H(X|Z)) as ksg_cmi normalises."""
    if clamp and one_column(x, y, z):
        return velmarquist.info.ksg_cmi(x, y, z, k, normalize)
    module = native()
    estimate = float(module.conditional_mutual_info(x, y, z, k, False, threads))
    if clamp:
        estimate = clamped(estimate)
    if normalize:
        h_z = entropy_estimate(z, k, threads)
        h_xz = float(module.entropy(joined(x, z), k, False, threads))
        h_yz = float(module.entropy(joined(y, z), k, False, threads))
        estimate = capped(estimate, h_yz - h_z, h_xz - h_z)
    return estimate


def ii_estimate(x: Sample, y: Sample, z: Sample, k: int, normalize: bool = False) -> float:
    """I(X;Y|Z) - I(X;Y) of prepared samples, neither term clamped; normalised by their magnitudes."""
    if one_column(x, y, z):
        return velmarquist.info.ksg_ii(x, y, z, k, normalize)
    module = native()
    mi = float(module.mutual_info(x, y, k))
    cmi = float(module.conditional_mutual_info(x, y, z, k))
    interaction = cmi - mi
    if not normalize:
        return interaction
    magnitude = abs(mi) + abs(cmi)
    return 0.0 if magnitude < SMALLEST_DENOMINATOR else interaction / magnitude


def entropy(x: ArrayLike, k: int = 3, *, standardize: bool = True, nan: NanPolicy = "raise") -> float:
    """Kozachenko-Leonenko estimate of the differential entropy H(X) in nats, in the units of x.

    With several columns, the joint entropy. Standardised by default: the estimate is made on
    x / sigma, column by column, and returned as H(X / sigma) + sum of ln sigma, so the value
    stays in the data's units (H(cX) = H(X) + ln|c|) while the neighbour distances keep clear of
    the estimator's distance floor. standardize=False estimates on the values as given.
    """
    check_flag(standardize, "standardize")
    (variable,), checked_k = prepared_variables({"x": x}, k, False, nan)
    if not standardize:
        return entropy_estimate(variable.array(), checked_k)
    scaled = [samples.scaled(c, name) for c, name in zip(variable.columns, variable.names, strict=True)]
    log_scale = math.fsum(math.log(deviation) for _, deviation in scaled)
    return entropy_estimate(Variable(variable.names, [c for c, _ in scaled]).array(), checked_k) + log_scale


def mutual_info(
    x: ArrayLike,
    y: ArrayLike,
    k: int = 3,
    *,
    standardize: bool = True,
    normalize: bool = False,
    clamp: bool = True,
    nan: NanPolicy = "raise",
) -> float:
    """KSG estimate of I(X;Y) in nats; x and y are standardised first (column by column) by default.

    Clamped at 0 unless clamp=False, which gives the raw estimate (it can be slightly negative
    under independence). normalize=True divides by sqrt(H(X) H(Y)), the joint entropies of each
    side for several columns, and caps the result at 1.
    """
    (sx, sy), checked_k = prepared({"x": x, "y": y}, k, standardize, nan)
    return mi_estimate(sx, sy, checked_k, check_flag(normalize, "normalize"), check_flag(clamp, "clamp"))


def conditional_mutual_info(
    x: ArrayLike,
    y: ArrayLike,
    z: ArrayLike,
    k: int = 3,
    *,
    standardize: bool = True,
    normalize: bool = False,
    clamp: bool = True,
    nan: NanPolicy = "raise",
) -> float:
    """KSG estimate of I(X;Y|Z) in nats, clamped at 0 unless clamp=False; all standardised first by default.

    normalize=True divides by sqrt(H(X|Z) H(Y|Z)), each H(A|Z) = H(A, Z) - H(Z) over all the
    columns of A and Z, and caps the result at 1.
    """
    (sx, sy, sz), checked_k = prepared({"x": x, "y": y, "z": z}, k, standardize, nan)
    return cmi_estimate(sx, sy, sz, checked_k, check_flag(normalize, "normalize"), check_flag(clamp, "clamp"))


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
    """I(X;Y|Z) - I(X;Y) in nats, never clamped: > 0 for synergy, < 0 for redundancy.

    normalize=True divides by |I(X;Y)| + |I(X;Y|Z)| (0 when both vanish), giving [-1, 1].
    """
    (sx, sy, sz), checked_k = prepared({"x": x, "y": y, "z": z}, k, standardize, nan)
    return ii_estimate(sx, sy, sz, checked_k, check_flag(normalize, "normalize"))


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
    result = np.sqrt(-np.expm1(-2.0 * values))
    if result.ndim == 0:
        return float(result)
    return result
