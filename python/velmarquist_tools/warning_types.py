"""The warnings of the analysis layer: each says what went wrong and what to pass instead.

    TiesWarning          most samples of a variable treated as continuous have a zero distance
                         to their k-th neighbour, where the neighbour estimates collapse
    SmallSampleWarning   fewer complete samples than an estimate can stand on

Both are UserWarnings, so they show once per call site by default and filter like any other.
"""

from __future__ import annotations


class TiesWarning(UserWarning):
    """A continuous variable is mostly tied: pass discrete=... (few values) or mixed=... (some repeat)."""


class SmallSampleWarning(UserWarning):
    """An estimate from fewer than MINIMUM_SAMPLES complete samples (see samples.MINIMUM_SAMPLES)."""
