"""From the caller's samples to what an estimator takes: complete rows, k, transforms, warnings.

    prepared_samples(named, k, transform, nan, kinds=None, selectors=None) -> (samples, k)

Discrete samples are categories and stay as they are; continuous and mixed ones get the
transform. A continuous sample that is mostly tied is a TiesWarning (`selectors` holds what
the message tells the caller to pass for each, a name or an index); fewer than
MINIMUM_SAMPLES complete samples is a SmallSampleWarning.
"""

from __future__ import annotations

from collections.abc import Mapping, Sequence
from typing import Any

from numpy.typing import ArrayLike

from . import samples
from .checks import check_k
from .kinds import Kind, warn_if_tied
from .samples import NanPolicy, Sample
from .notices import SmallSampleWarning, warn
from .transforms import Transform, transformed

# Below this many complete samples an estimate is mostly its bias and scatter: at n = 2 and
# k = 1 the KSG estimate of any pair is 1.0 nats.
MINIMUM_SAMPLES = 20


def prepared_samples(
    named: Mapping[str, ArrayLike],
    k: int,
    transform: Transform,
    nan: NanPolicy,
    kinds: Sequence[Kind] | None = None,
    selectors: Sequence[Any] | None = None,
    check_ties: bool = True,
    check_size: bool = True,
) -> tuple[list[Sample], int]:
    arrays = samples.complete_samples(named, nan)
    n = arrays[0].size
    checked_k = check_k(k, n)
    kinds = ["continuous"] * len(arrays) if kinds is None else kinds
    selectors = list(named) if selectors is None else selectors
    result = [
        array if kind == "discrete" else transformed(array, name, transform)
        for array, name, kind in zip(arrays, named, kinds, strict=True)
    ]
    # Warnings last, once every check has passed (they may be errors under a filter).
    for array, name, kind, selector in zip(arrays, named, kinds, selectors, strict=True):
        if kind == "continuous" and check_ties:
            warn_if_tied(array, checked_k, name, selector)
    if check_size:
        warn_if_small(n)
    return result, checked_k


def warn_if_small(n: int) -> None:
    if n < MINIMUM_SAMPLES:
        warn(
            f"only {n} complete samples: an estimate from fewer than {MINIMUM_SAMPLES} is mostly its "
            "bias and scatter; read it as a rough guide at best",
            SmallSampleWarning,
        )
