"""The transform applied to each continuous sample before it is estimated on.

    transform="standardize"  (x - mean) / sample standard deviation (the default)
    transform="rank"         the copula transform: average ranks (ties stay ties), then
                             standardised; every marginal becomes uniform, so outliers and
                             heavy tails weigh no more than any other sample
    transform="none"         the samples as given

Mutual information does not change under an increasing transform of either variable, so
each choice estimates the same quantity; they differ in how the neighbourhoods fall. The older
keyword standardize=True / False is transform="standardize" / "none"; transform= wins over
the default standardize=True, and standardize=False with a transform is refused.
"""

from __future__ import annotations

from typing import Literal

import numpy as np

from . import samples
from .checks import check_flag
from .samples import Sample

Transform = Literal["standardize", "rank", "none"]
TRANSFORMS = ("standardize", "rank", "none")


def resolve(transform: object, standardize: object) -> Transform:
    """The transform asked for: `transform` when given (standardize, True by default, then
    left alone), else "standardize" or "none" by the flag."""
    flag = check_flag(standardize, "standardize")
    if transform is None:
        return "standardize" if flag else "none"
    if transform not in TRANSFORMS:
        raise ValueError(f"transform must be 'standardize', 'rank' or 'none' (got {transform!r})")
    if not flag:
        raise ValueError("pass transform or standardize=False, not both (standardize=False is transform='none')")
    return transform  # type: ignore[return-value]


def transformed(sample: Sample, name: str, transform: Transform) -> Sample:
    if transform == "none":
        return sample
    if transform == "rank":
        return samples.standardized(average_ranks(sample), name)
    return samples.standardized(sample, name)


def average_ranks(sample: Sample) -> Sample:
    """Ranks 1..n, equal values sharing the mean of their places."""
    order = np.argsort(sample, kind="stable")
    ordered = sample[order]
    starts = np.flatnonzero(np.r_[True, ordered[1:] != ordered[:-1]])
    ends = np.r_[starts[1:], ordered.size]
    ranks = np.empty(sample.size)
    ranks[order] = np.repeat((starts + ends + 1) / 2.0, ends - starts)
    return ranks
