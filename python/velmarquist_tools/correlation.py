"""Correlation coefficients with their p-values, from any array-likes.

    correlation(x, y, method="pearson", *, nan="raise") -> CorrelationResult

method: "pearson" (velmarquist.stats.pearson_corr), "spearman" (spearman_corr) or "phi"
(phi_coef of two boolean samples: bools, or numbers that are all 0 or 1). The input rules are
those of every estimator of the layer (lists, Series, any real dtype, nan="drop").
"""

from __future__ import annotations

from collections.abc import Iterator
from dataclasses import dataclass
from typing import Literal

import numpy as np
from numpy.typing import ArrayLike, NDArray

import velmarquist

from . import samples
from .samples import NanPolicy, Sample

Method = Literal["pearson", "spearman", "phi"]


@dataclass(frozen=True)
class CorrelationResult:
    """statistic, p_value = correlation(...) unpacks like the raw functions' tuples."""

    statistic: float
    p_value: float
    """Two-sided: Student's t for pearson and spearman, chi-square (1 df) for phi."""
    method: str
    n: int
    """The number of complete pairs used."""

    def __iter__(self) -> Iterator[float]:
        return iter((self.statistic, self.p_value))


def correlation(x: ArrayLike, y: ArrayLike, method: Method = "pearson", *, nan: NanPolicy = "raise") -> CorrelationResult:
    """The correlation of x and y by `method`, with its p-value; see the module's docstring."""
    if method not in ("pearson", "spearman", "phi"):
        raise ValueError(f"method must be 'pearson', 'spearman' or 'phi' (got {method!r})")
    sx, sy = samples.complete_samples({"x": x, "y": y}, nan)
    if method == "phi":
        statistic, p_value = velmarquist.stats.phi_coef(as_bool(sx, "x"), as_bool(sy, "y"))
    else:
        function = velmarquist.stats.pearson_corr if method == "pearson" else velmarquist.stats.spearman_corr
        statistic, p_value = function(sx, sy)
    return CorrelationResult(float(statistic), float(p_value), method, int(sx.size))


def as_bool(sample: Sample, name: str) -> NDArray[np.bool_]:
    other = sample[(sample != 0.0) & (sample != 1.0)]
    if other.size:
        raise ValueError(f"method='phi' needs boolean samples: {name} holds values other than 0 and 1 (got {float(other[0])!r})")
    result: NDArray[np.bool_] = sample == 1.0
    return result
