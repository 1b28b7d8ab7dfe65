"""From the caller's samples to what an estimator takes: complete rows, k, transforms, warnings.

    prepared_samples(named, k, transform, nan, kinds=None, selectors=None) -> (samples, k)

Each argument is one sample or several columns (samples.columns_of); a side of several columns
comes back as an (n, d) array, transformed column by column. Discrete samples are categories and
stay as they are; continuous and mixed ones get the transform. discrete= and mixed= name
variables of one column: no estimator here takes a discrete or mixed side of several. A continuous sample that is mostly tied is a TiesWarning (`selectors` holds what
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
from .samples import NanPolicy, Sample, Variable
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
    variables = samples.complete_variables(named, nan)
    n = variables[0].columns[0].size
    checked_k = check_k(k, n)
    kinds = ["continuous"] * len(variables) if kinds is None else kinds
    selectors = list(named) if selectors is None else selectors
    for variable, name, kind in zip(variables, named, kinds, strict=True):
        if kind != "continuous" and len(variable.columns) > 1:
            raise ValueError(
                f"{name} has {len(variable.columns)} columns, but discrete= and mixed= name variables of one "
                "column: no estimator here takes a discrete or mixed side of several columns"
            )
    result = [
        variable.array()
        if kind == "discrete"
        else Variable(variable.names, [transformed(c, label, transform) for c, label in zip(variable.columns, variable.names, strict=True)]).array()
        for variable, kind in zip(variables, kinds, strict=True)
    ]
    # Warnings last, once every check has passed (they may be errors under a filter).
    # A side of several columns is not checked: the way out the warning names (discrete= or
    # mixed=) takes one column.
    for variable, name, kind, selector in zip(variables, named, kinds, selectors, strict=True):
        if kind == "continuous" and check_ties and len(variable.columns) == 1:
            warn_if_tied(variable.columns[0], checked_k, name, selector)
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
