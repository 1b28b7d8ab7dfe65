"""The warnings of the analysis layer: each says what went wrong and what to pass instead.

    TiesWarning          most samples of a variable treated as continuous have a zero distance
                         to their k-th neighbour, where the neighbour estimates collapse
    SmallSampleWarning   fewer complete samples than an estimate can stand on
    SurrogateWarning     the surrogates do not fit the data (i.i.d. shuffles of autocorrelated series)
    ResolutionWarning    too few surrogates: the smallest p-value they allow cannot pass the threshold

All are UserWarnings, so `warnings.simplefilter("error", vt.TiesWarning)` turns one kind into an
exception without touching the others; warn() attributes them to the caller's line, outside this
package.
"""

from __future__ import annotations

import inspect
import os
import warnings

PACKAGE_FOLDER = os.path.dirname(os.path.abspath(__file__))


def warn(message: str, category: type[Warning]) -> None:
    """warnings.warn, attributed to the first frame outside velmarquist_tools."""
    level = 1
    frame = inspect.currentframe()
    while frame is not None and os.path.dirname(os.path.abspath(frame.f_code.co_filename)) == PACKAGE_FOLDER:
        level += 1
        frame = frame.f_back
    del frame
    warnings.warn(message, category, stacklevel=level)


class TiesWarning(UserWarning):
    """A continuous variable is mostly tied: pass discrete=... (few values) or mixed=... (some repeat)."""


class SmallSampleWarning(UserWarning):
    """An estimate from fewer than MINIMUM_SAMPLES complete samples (see samples.MINIMUM_SAMPLES)."""


class SurrogateWarning(UserWarning):
    """The surrogate scheme breaks a structure that the null hypothesis keeps."""


class ResolutionWarning(UserWarning):
    """With this many surrogates no test can reach the level asked for."""
