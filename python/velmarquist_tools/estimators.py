"""The estimators of velmarquist.info with keyword defaults, checked input and unit-free scale.

    entropy(x, k=3, *, nan="raise")                         H(X), nats, on the scale given
    mutual_info(x, y, k=3, *, discrete=False, mixed=False, bias_correction="none",
                transform="standardize", normalize=False, nan="raise")      I(X;Y)
    conditional_mutual_info(x, y, z, k=3, ...)              I(X;Y|Z)
    interaction_info(x, y, z, k=3, ...)                     I(X;Y|Z) - I(X;Y)
    information_correlation(mi) = sqrt(1 - exp(-2 max(mi, 0)))

discrete= and mixed= name the variables that are categories or mixtures of point masses and
continuous values; the estimator then follows their kinds (see kinds.py). transform= is
"standardize", "rank" or "none" (the older standardize=True / False still works).

Every argument is checked here, so the extension never sees unfit input: no FatalInternalError
(a BaseException) can come out of these calls for a NaN.
"""

from __future__ import annotations

from collections.abc import Mapping
from typing import Any, overload

import numpy as np
from numpy.typing import ArrayLike, NDArray

import velmarquist

from .checks import check_flag
from .discrete import Correction, check_correction
from .kinds import PairEstimator, Selector, kinds_of
from .preparation import prepared_samples
from .samples import NanPolicy, Sample
from .transforms import Transform, resolve


def prepared(named: Mapping[str, ArrayLike], k: int, standardize: bool, nan: NanPolicy) -> tuple[list[Sample], int]:
    """The complete samples, standardised when asked, and the checked k (no check for ties)."""
    transform: Transform = "standardize" if check_flag(standardize, "standardize") else "none"
    return prepared_samples(named, k, transform, nan, check_ties=False)


def prepared_estimator(
    named: Mapping[str, ArrayLike], k: int, discrete: Selector, mixed: Selector, bias_correction: object,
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
    discrete: Selector = False,
    mixed: Selector = False,
    bias_correction: Correction = "none",
    transform: Transform | None = None,
    standardize: bool = True,
    normalize: bool = False,
    nan: NanPolicy = "raise",
) -> float:
    """Estimate of I(X;Y) in nats, clamped at 0; continuous samples are standardised by default.

    KSG for two continuous samples; discrete="x", "y" or True (categories) gives the plug-in
    estimate for two discrete samples (bias_correction="miller-madow" subtracts its first-order
    bias) and Ross's neighbour estimate for one of each; mixed= names samples in which some
    values repeat among continuous ones (Gao et al.'s estimate).
    """
    check_flag(normalize, "normalize")
    (sx, sy), estimator = prepared_estimator(
        {"x": x, "y": y}, k, discrete, mixed, bias_correction, transform, standardize, nan
    )
    normalized = refuse_normalize(normalize, estimator)
    if estimator.all_continuous:
        return velmarquist.info.ksg_mi(sx, sy, estimator.k, normalized)
    return estimator(sx, sy)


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
    nan: NanPolicy = "raise",
) -> float:
    """Estimate of I(X;Y|Z) in nats, clamped at 0; continuous samples are standardised by default.

    KSG for three continuous samples; with discrete= or mixed=, the plug-in estimate when all
    three are discrete, and for a discrete z the pair's estimate within each value of z weighted
    by its share (see mutual_info); a discrete or mixed x or y with a continuous z is refused.
    """
    check_flag(normalize, "normalize")
    (sx, sy, sz), estimator = prepared_estimator(
        {"x": x, "y": y, "z": z}, k, discrete, mixed, bias_correction, transform, standardize, nan
    )
    normalized = refuse_normalize(normalize, estimator)
    if estimator.all_continuous:
        return velmarquist.info.ksg_cmi(sx, sy, sz, estimator.k, normalized)
    return estimator(sx, sy, sz)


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
    """I(X;Y|Z) - I(X;Y) in nats, not clamped: > 0 for synergy, < 0 for redundancy."""
    normalized = check_flag(normalize, "normalize")
    chosen = resolve(transform, standardize)
    (sx, sy, sz), checked_k = prepared_samples({"x": x, "y": y, "z": z}, k, chosen, nan, check_ties=False)
    return velmarquist.info.ksg_ii(sx, sy, sz, checked_k, normalized)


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
    result = np.sqrt(-np.expm1(-2.0 * values))
    if hasattr(mi, "to_numpy") and hasattr(mi, "index"):
        return type(mi)(result, index=mi.index, **({"columns": mi.columns} if hasattr(mi, "columns") else {"name": mi.name}))
    if result.ndim == 0:
        return float(result)
    return result
