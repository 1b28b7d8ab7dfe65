"""The estimators of velmarquist with keyword defaults, checked input and unit-free scale.

    entropy(x, k=3, *, standardize=True, nan="raise")       H(X), nats, in the units of x
    mutual_info(x, y, k=3, *, discrete=False, mixed=False, bias_correction="none",
                transform="standardize", normalize=False, clamp=True, nan="raise")   I(X;Y)
    conditional_mutual_info(x, y, z, k=3, ...)              I(X;Y|Z)
    interaction_info(x, y, z, k=3, ...)                     I(X;Y|Z) - I(X;Y)
    information_correlation(mi) = sqrt(1 - exp(-2 max(mi, 0)))

Each of x, y, z is one sample or several (an (n, d) array, a DataFrame, a sequence of samples).
When every side is one sample and the estimate is clamped, the fixed functions of
velmarquist.info compute it, exactly as they always have; otherwise the layer's own native
module does, whose estimates for one column per side are the same bits before the clamp.

discrete= and mixed= name the variables that are categories or mixtures of point masses and
continuous values; the estimator then follows their kinds (see kinds.py); such variables have one
column. transform= is "standardize", "rank" or "none" (the older standardize=True / False still
works), applied column by column.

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
from .discrete import Correction, check_correction
from .kinds import PairEstimator, Selector, kinds_of
from .preparation import prepared_samples, warn_if_small
from .samples import NanPolicy, Sample, Variable
from .transforms import Transform, resolve

# Below this denominator a normalised estimate would only amplify rounding (as in ksg_mi).
SMALLEST_DENOMINATOR = 1e-10


def native() -> ModuleType:
    """The layer's native module, imported on first use: one-column work never needs it."""
    return importlib.import_module("velmarquist_tools._native")


def prepared(named: Mapping[str, Any], k: int, standardize: bool, nan: NanPolicy) -> tuple[list[Sample], int]:
    """The complete samples (1-D for one column, (n, d) for several), standardised column by
    column when asked, and the checked k (no check for ties)."""
    transform: Transform = "standardize" if check_flag(standardize, "standardize") else "none"
    return prepared_samples(named, k, transform, nan, check_ties=False)


def prepared_estimator(
    named: Mapping[str, Any], k: int, discrete: Selector, mixed: Selector, bias_correction: object,
    transform: object, standardize: object, nan: NanPolicy,
) -> tuple[list[Sample], PairEstimator]:
    """The prepared samples and the estimator their kinds call for."""
    kinds = kinds_of(list(named), discrete, mixed)
    chosen: Transform = resolve(transform, standardize)
    correction = check_correction(bias_correction)
    arrays, checked_k = prepared_samples(named, k, chosen, nan, kinds)
    estimator = PairEstimator(kinds[0], kinds[1], checked_k, correction, kinds[2] if len(kinds) > 2 else None)
    return arrays, estimator


def refuse_normalize(normalize: object, estimator: PairEstimator) -> bool:
    flag = check_flag(normalize, "normalize")
    if flag and not estimator.all_continuous:
        raise ValueError("normalize=True divides by differential entropies, so every variable must be continuous")
    return flag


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
    (variable,) = samples.complete_variables({"x": x}, nan)
    n = variable.columns[0].size
    checked_k = check_k(k, n)
    if not standardize:
        warn_if_small(n)
        return entropy_estimate(variable.array(), checked_k)
    scaled = [samples.scaled(c, name) for c, name in zip(variable.columns, variable.names, strict=True)]
    log_scale = math.fsum(math.log(deviation) for _, deviation in scaled)
    warn_if_small(n)
    return entropy_estimate(Variable(variable.names, [c for c, _ in scaled]).array(), checked_k) + log_scale


def mutual_info(
    x: ArrayLike,
    y: ArrayLike,
    k: int = 3,
    *,
    discrete: Selector = False,
    mixed: Selector = False,
    bias_correction: Correction = "none",
    transform: Transform | None = None,
    standardize: bool = True,
    normalize: bool = False,
    clamp: bool = True,
    nan: NanPolicy = "raise",
) -> float:
    """Estimate of I(X;Y) in nats; continuous samples are standardised (column by column) by default.

    KSG for two continuous samples; discrete="x", "y" or True (categories) gives the plug-in
    estimate for two discrete samples (bias_correction="miller-madow" subtracts its first-order
    bias) and Ross's neighbour estimate for one of each; mixed= names samples in which some
    values repeat among continuous ones (Gao et al.'s estimate).

    Clamped at 0 unless clamp=False, which gives the raw estimate (it can be slightly negative
    under independence). normalize=True divides by sqrt(H(X) H(Y)), the joint entropies of each
    side for several columns, and caps the result at 1.
    """
    check_flag(normalize, "normalize")
    clamped_flag = check_flag(clamp, "clamp")
    (sx, sy), estimator = prepared_estimator(
        {"x": x, "y": y}, k, discrete, mixed, bias_correction, transform, standardize, nan
    )
    normalized = refuse_normalize(normalize, estimator)
    if estimator.all_continuous:
        return mi_estimate(sx, sy, estimator.k, normalized, clamped_flag)
    return estimator(sx, sy, clamp=clamped_flag)


def conditional_mutual_info(
    x: ArrayLike,
    y: ArrayLike,
    z: ArrayLike,
    k: int = 3,
    *,
    discrete: Selector = False,
    mixed: Selector = False,
    bias_correction: Correction = "none",
    transform: Transform | None = None,
    standardize: bool = True,
    normalize: bool = False,
    clamp: bool = True,
    nan: NanPolicy = "raise",
) -> float:
    """Estimate of I(X;Y|Z) in nats, clamped at 0 unless clamp=False; continuous samples are
    standardised by default.

    KSG for three continuous samples; with discrete= or mixed=, the plug-in estimate when all
    three are discrete, and for a discrete z the pair's estimate within each value of z weighted
    by its share (see mutual_info); a discrete or mixed x or y with a continuous z is refused.
    normalize=True divides by sqrt(H(X|Z) H(Y|Z)), each H(A|Z) = H(A, Z) - H(Z) over all the
    columns of A and Z, and caps the result at 1.
    """
    check_flag(normalize, "normalize")
    clamped_flag = check_flag(clamp, "clamp")
    (sx, sy, sz), estimator = prepared_estimator(
        {"x": x, "y": y, "z": z}, k, discrete, mixed, bias_correction, transform, standardize, nan
    )
    normalized = refuse_normalize(normalize, estimator)
    if estimator.all_continuous:
        return cmi_estimate(sx, sy, sz, estimator.k, normalized, clamped_flag)
    return estimator(sx, sy, sz, clamp=clamped_flag)


def interaction_info(
    x: ArrayLike,
    y: ArrayLike,
    z: ArrayLike,
    k: int = 3,
    *,
    transform: Transform | None = None,
    standardize: bool = True,
    normalize: bool = False,
    nan: NanPolicy = "raise",
) -> float:
    """I(X;Y|Z) - I(X;Y) in nats, never clamped: > 0 for synergy, < 0 for redundancy.

    normalize=True divides by |I(X;Y)| + |I(X;Y|Z)| (0 when both vanish), giving [-1, 1].
    """
    normalized = check_flag(normalize, "normalize")
    chosen = resolve(transform, standardize)
    (sx, sy, sz), checked_k = prepared_samples({"x": x, "y": y, "z": z}, k, chosen, nan, check_ties=False)
    return ii_estimate(sx, sy, sz, checked_k, normalized)


@overload
def information_correlation(mi: float) -> float: ...
@overload
def information_correlation(mi: NDArray[np.float64]) -> NDArray[np.float64]: ...
def information_correlation(mi: Any) -> Any:
    """sqrt(1 - exp(-2 max(mi, 0))): the |correlation| of a Gaussian pair with this MI, in [0, 1).

    A unit-free reading of a mutual information in nats; NaN stays NaN (the diagonal of
    mi_matrix), an array gives an array, and a pandas DataFrame or Series one with the same
    labels.
    """
    values = np.maximum(np.asarray(mi, dtype=np.float64), 0.0)  # np.maximum keeps NaN
    # NaN in, NaN out, without a warning: the vector expm1 of some NumPy versions (1.23 on
    # processors with AVX-512) flags a NaN argument as invalid.
    with np.errstate(invalid="ignore"):
        result = np.sqrt(-np.expm1(-2.0 * values))
    if hasattr(mi, "to_numpy") and hasattr(mi, "index"):
        return type(mi)(result, index=mi.index, **({"columns": mi.columns} if hasattr(mi, "columns") else {"name": mi.name}))
    if result.ndim == 0:
        return float(result)
    return result
