"""Benjamini-Hochberg adjustment of p-values (false discovery rate)."""

from __future__ import annotations

import numpy as np
from numpy.typing import ArrayLike, NDArray


def benjamini_hochberg(p_values: ArrayLike) -> NDArray[np.float64]:
    """q_i = min over j with p_(j) >= p_i of m p_(j) / rank(j), capped at 1; same order as the input.

    Rejecting every hypothesis with q <= alpha keeps the expected share of false discoveries at
    most alpha for independent (or positively dependent) tests.
    """
    p = np.asarray(p_values, dtype=np.float64).ravel()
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
