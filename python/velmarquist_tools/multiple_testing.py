"""Many tests at once: permutation p-values, Benjamini-Hochberg q-values, max-statistic adjustment.

    permutation_p_values(statistics, null)   (1 + #{null >= statistic}) / (1 + B), per column
    max_statistic_p_values(statistics, null) the same against the maximum over columns of each
                                             null draw (family-wise, single-step Westfall-Young)
    benjamini_hochberg(p)                    q-values (false discovery rate), NaN passed through
    smallest_sufficient_count(tests, alpha)  the least B for which 1 / (1 + B) <= alpha / tests
"""

from __future__ import annotations

import numpy as np
from numpy.typing import ArrayLike, NDArray

FloatArray = NDArray[np.float64]


def permutation_p_values(statistics: FloatArray, null: FloatArray) -> FloatArray:
    """Column j: (1 + #{b: null[b, j] >= statistics[j]}) / (1 + B) for a null of shape (B, m).

    Ties count as "at or above", which keeps each p-value valid when the clamp at 0 puts many
    null values on the statistic.
    """
    count = null.shape[0]
    at_or_above = np.count_nonzero(null >= statistics[None, :], axis=0).astype(np.float64)
    result: FloatArray = (1.0 + at_or_above) / (1.0 + count)
    return result


def max_statistic_p_values(statistics: FloatArray, null: FloatArray) -> FloatArray:
    """Family-wise adjusted p-values: each statistic against the largest of every null draw.

    The null draws of all m tests come from the same surrogates, so the maximum over a row is
    a draw of the maximum under the joint null: rejecting where the adjusted p <= alpha makes
    the chance of any false rejection at most alpha, whatever the dependence between the tests
    (single-step maxT). It assumes that the m statistics share one scale, as estimates on
    standardised samples of one length do.
    """
    if null.shape[1] == 0:
        return statistics.copy()
    largest = np.nanmax(null, axis=1)
    return permutation_p_values(statistics, np.broadcast_to(largest[:, None], null.shape))


def smallest_sufficient_count(tests: int, alpha: float) -> int:
    """The least number of surrogates B with tests / (1 + B) <= alpha, the comparison as written."""
    count = max(1, int(np.ceil(tests / alpha)) - 1)
    while count > 1 and tests / count <= alpha:
        count -= 1
    while tests / (1.0 + count) > alpha:
        count += 1
    return count


def benjamini_hochberg(p_values: ArrayLike) -> FloatArray:
    """q_i = min over j with p_(j) >= p_i of m p_(j) / rank(j), capped at 1; same shape as the input.

    Rejecting every hypothesis with q <= alpha keeps the expected share of false discoveries at
    most alpha for independent (or positively dependent) tests. NaN entries (a matrix's
    diagonal, a test that could not run) stay NaN and are not counted in m; a value outside
    [0, 1] is a ValueError.
    """
    given = np.asarray(p_values, dtype=np.float64)
    p = given.ravel()
    present = ~np.isnan(p)
    outside = present & ~((p >= 0.0) & (p <= 1.0))
    if outside.any():
        flat = int(np.flatnonzero(outside)[0])
        position = tuple(int(i) for i in np.unravel_index(flat, given.shape)) if given.ndim > 1 else flat
        raise ValueError(f"p-values must lie in [0, 1] (got {float(p[flat])!r} at position {position})")
    q = np.full(p.shape, np.nan)
    q[present] = adjusted(p[present])
    return q.reshape(given.shape)


def adjusted(p: FloatArray) -> FloatArray:
    m = p.size
    if m == 0:
        return p.copy()
    order = np.argsort(p, kind="stable")
    scaled = p[order] * m / np.arange(1, m + 1)
    # The running minimum from the largest p downwards makes q monotone in p.
    monotone = np.minimum.accumulate(scaled[::-1])[::-1]
    q = np.empty(m)
    q[order] = np.minimum(monotone, 1.0)
    return q


CORRECTIONS = ("fdr", "maxstat", "none")


def resolution_misfit(correction: str, tests: int, count: int, alpha: float, what: str = "tests") -> str | None:
    """The ResolutionWarning's message when `count` surrogates cannot bring any test to alpha.

    The smallest permutation p-value is 1 / (1 + B). Benjamini-Hochberg turns it into a q-value
    of m / (1 + B) for a test that stands out alone; the max-statistic and no correction leave
    it as it is.
    """
    family = tests if correction == "fdr" else 1
    if tests == 0 or family / (1.0 + count) <= alpha:
        return None
    needed = smallest_sufficient_count(family, alpha)
    if correction == "fdr":
        return (
            f"with n_permutations={count} no q-value of {tests} {what} can reach alpha={alpha} unless many "
            f"are significant: one that stands out alone needs p <= alpha / {tests}, below the smallest "
            f"p-value 1/{count + 1}; pass n_permutations={needed} or more, or correction='maxstat'"
        )
    return (
        f"with n_permutations={count} the smallest p-value is 1/{count + 1}, above alpha={alpha}; "
        f"pass n_permutations={needed} or more"
    )
