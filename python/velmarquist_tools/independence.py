"""Conditional independence tests for causal discovery: x independent of y given z?

    ci_test(x, y, z=None, k=3, *, n_permutations=199, local_neighbours=5, seed=None,
            discrete=False, transform=None, standardize=True, nan="raise",
            workers=None) -> PermutationResult

The permutation test of I(X;Y|Z) with local surrogates of x (x permuted among the
`local_neighbours` nearest samples in the joint space of z's columns, under the maximum norm),
or of I(X;Y) with i.i.d. shuffles when the conditioning set is empty: z None, an empty
sequence of samples or an (n, 0) array, as a PC-style search passes them level by level.
"""

from __future__ import annotations

from typing import Any

from numpy.typing import ArrayLike

from .discrete import Correction
from .kinds import Selector
from .permutation import PermutationResult, permutation_test
from .samples import NanPolicy
from .seeds import Seed
from .transforms import Transform


def empty_condition(z: Any) -> bool:
    """Whether z names no variable: None, an empty sequence, or a table of no columns."""
    if z is None:
        return True
    shape = getattr(z, "shape", None)
    if shape is not None:
        return len(shape) == 2 and shape[1] == 0
    return isinstance(z, (list, tuple)) and len(z) == 0


def ci_test(
    x: ArrayLike,
    y: ArrayLike,
    z: ArrayLike | None = None,
    k: int = 3,
    *,
    n_permutations: int = 199,
    local_neighbours: int = 5,
    seed: Seed = None,
    discrete: Selector = False,
    bias_correction: Correction = "none",
    transform: Transform | None = None,
    standardize: bool = True,
    nan: NanPolicy = "raise",
    workers: int | None = None,
) -> PermutationResult:
    """Tests whether x and y are independent given z: the result of permutation_test.

    With variables in z (one sample, an (n, d) array, a DataFrame or a sequence of samples) the
    statistic is I(X;Y|Z) and its null comes from local surrogates of x; with none (z None, [],
    or an (n, 0) array) it is I(X;Y) against i.i.d. shuffles. p <= alpha rejects independence.
    The same seed gives the same result bit for bit; the other options are permutation_test's.
    """
    condition = None if empty_condition(z) else z
    return permutation_test(
        x, y, condition, k, n_permutations=n_permutations,
        surrogate="shuffle" if condition is None else "local", local_neighbours=local_neighbours, seed=seed,
        discrete=discrete, bias_correction=bias_correction, transform=transform, standardize=standardize,
        nan=nan, workers=workers,
    )
