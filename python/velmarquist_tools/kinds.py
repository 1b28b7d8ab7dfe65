"""What kind of variable each sample is, and the estimator each combination of kinds takes.

    kinds_of(names, discrete, mixed) -> ["continuous" | "discrete" | "mixed", ...]
    PairEstimator(kind_x, kind_y, k, correction)(x, y) -> I(X;Y), nats, clamped at 0
    PairEstimator(..., kind_z=...)(x, y, z)            -> I(X;Y|Z)

    continuous, continuous   KSG (velmarquist.info.ksg_mi), as without any option
    discrete, discrete       the plug-in estimate of the table, `correction` optional
    discrete, continuous     Ross's nearest-neighbour estimate (as scikit-learn computes it)
    mixed with anything      Gao et al.'s estimate, consistent for point masses among
                             continuous values

With z: all discrete gives the plug-in estimate; a discrete z gives the pair's estimate within
each value of z, weighted by its share of the samples (strata of at most k samples count 0 for
a neighbour estimate); all three continuous give KSG (ksg_cmi); any other combination (a
continuous or mixed z with a discrete or mixed x or y, or a mixed z) is refused.

`discrete` and `mixed` name variables: True or False for all, or a name, an index, or a
sequence of names and indexes (a name is an argument's name, "x", or a column's label).
"""

from __future__ import annotations

import numbers
from collections.abc import Sequence
from dataclasses import dataclass
from typing import Any, Literal

import numpy as np

import velmarquist

from . import discrete as counts
from .discrete import Correction
from .samples import Sample
from .notices import TiesWarning, warn

Kind = Literal["continuous", "discrete", "mixed"]
Selector = bool | str | int | Sequence[Any] | None
# A continuous variable with more than this share of samples at zero distance from their
# k-th neighbour is mostly tied.
TIED_SHARE = 0.5


def selected(option: Selector, name: str, labels: Sequence[Any]) -> set[int]:
    """The indexes of the variables that `option` names."""
    if option is None or isinstance(option, (bool, np.bool_)):
        return set(range(len(labels))) if option else set()
    if isinstance(option, np.ndarray):
        option = option.tolist()
    entries = [option] if isinstance(option, (str, numbers.Integral)) or not isinstance(option, Sequence) else list(option)
    chosen: set[int] = set()
    for entry in entries:
        if isinstance(entry, (bool, np.bool_)):
            raise TypeError(f"{name} must be True, False, or names or indexes of variables (got {option!r})")
        if entry in labels:
            chosen.add(list(labels).index(entry))
        elif isinstance(entry, numbers.Integral) and -len(labels) <= int(entry) < len(labels):
            chosen.add(int(entry) % len(labels))
        else:
            listed = ", ".join(repr(label) for label in labels)
            raise ValueError(f"{name} names no variable: {entry!r} (the variables are {listed})")
    return chosen


def kinds_of(labels: Sequence[Any], discrete: Selector, mixed: Selector) -> list[Kind]:
    """The kind of each variable; a variable cannot be both discrete and mixed."""
    as_discrete = selected(discrete, "discrete", labels)
    as_mixed = selected(mixed, "mixed", labels)
    both = sorted(as_discrete & as_mixed)
    if both:
        raise ValueError(f"{labels[both[0]]!r} is named by both discrete and mixed; a variable is one or the other")
    return ["discrete" if i in as_discrete else "mixed" if i in as_mixed else "continuous" for i in range(len(labels))]


def warn_if_tied(sample: Sample, k: int, label: Any, selector: Any) -> None:
    """TiesWarning when most samples of a continuous variable have a k-th neighbour at distance 0."""
    _, inverse, multiplicity = np.unique(sample, return_inverse=True, return_counts=True)
    share = float(np.mean(multiplicity[inverse] - 1 >= k))
    if share > TIED_SHARE:
        warn(
            f"{label} has {share:.0%} of its samples at zero distance from their {ordinal(k)} nearest "
            f"neighbour (tied values), where neighbour estimates are unreliable (two such variables get "
            "0): pass "
            f"discrete=[{selector!r}] if it takes few values, or mixed=[{selector!r}] if only some of its "
            "values repeat",
            TiesWarning,
        )


def ordinal(k: int) -> str:
    suffix = "th" if 10 <= k % 100 <= 20 else {1: "st", 2: "nd", 3: "rd"}.get(k % 10, "th")
    return f"{k}{suffix}"


@dataclass(frozen=True)
class PairEstimator:
    """I(X;Y) or I(X;Y|Z) by the estimator that the kinds call for; picklable for processes."""

    kind_x: Kind
    kind_y: Kind
    k: int
    correction: Correction = "none"
    kind_z: Kind | None = None

    @property
    def all_continuous(self) -> bool:
        return {self.kind_x, self.kind_y, self.kind_z or "continuous"} == {"continuous"}

    def __call__(self, x: Sample, y: Sample, z: Sample | None = None, clamp: bool = True) -> float:
        """The estimate, clamped at 0 unless clamp=False."""
        if z is None:
            value = self.raw_mi(x, y)
            return max(0.0, value) if clamp else value
        if self.kind_z == "discrete":
            value = self.stratified(x, y, z)
            return max(0.0, value) if clamp else value
        if self.all_continuous:
            return velmarquist.info.ksg_cmi(x, y, z, self.k, False)
        # The rest needs neighbour searches in the joint spaces (x, z), (y, z) and (x, y, z),
        # which a NumPy search along one axis cannot do at a bearable cost.
        raise ValueError(
            "conditional_mutual_info of discrete or mixed variables needs a discrete z, or all three "
            f"continuous (got x {self.kind_x}, y {self.kind_y}, z {self.kind_z})"
        )

    def raw_mi(self, x: Sample, y: Sample) -> float:
        kinds = (self.kind_x, self.kind_y)
        if kinds == ("continuous", "continuous"):
            return velmarquist.info.ksg_mi(x, y, self.k, False)
        if kinds == ("discrete", "discrete"):
            return counts.plugin_mi(x, y, self.correction)
        if "mixed" in kinds:
            return counts.mixed_mi(x, y, self.k)
        return counts.class_mi(x, y, self.k) if self.kind_y == "discrete" else counts.class_mi(y, x, self.k)

    def stratified(self, x: Sample, y: Sample, z: Sample) -> float:
        """sum over the values of z of p(z) I(X;Y | Z = z)."""
        if (self.kind_x, self.kind_y) == ("discrete", "discrete"):
            return counts.plugin_cmi(x, y, z, self.correction)
        z_codes, strata = counts.codes(z)
        total = 0.0
        for stratum in range(strata):
            rows = z_codes == stratum
            size = int(np.count_nonzero(rows))
            if size > self.k:
                total += size * self.raw_mi(x[rows], y[rows])
        return total / z.size
