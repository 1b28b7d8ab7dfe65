"""The warnings of the analysis layer: each says what went wrong and what to pass instead.

    SurrogateWarning    the surrogates do not fit the data (i.i.d. shuffles of autocorrelated series)
    ResolutionWarning   too few surrogates: the smallest p-value they allow cannot pass the threshold

Both are UserWarnings, so `warnings.simplefilter("error", vt.SurrogateWarning)` turns one kind
into an exception without touching the others.
"""

from __future__ import annotations


class SurrogateWarning(UserWarning):
    """The surrogate scheme breaks a structure that the null hypothesis keeps."""


class ResolutionWarning(UserWarning):
    """With this many surrogates no test can reach the level asked for."""
