# Types of velmarquist.info (reached as an attribute: `from velmarquist import info`).
# Every quantity is in nats. `k` is the neighbour count, 1 <= k < n; `normalize`
# is True/False or a NumPy boolean scalar (0 and 1 are refused at run time).
from typing import SupportsIndex

import numpy as np
from numpy.typing import NDArray

__all__ = ["ksg_mi", "ksg_cmi", "ksg_ii", "kl_h", "kl_s"]

def ksg_mi(
    x: NDArray[np.float64],
    y: NDArray[np.float64],
    k: SupportsIndex,
    normalize: bool | np.bool_,
) -> float:
    """KSG estimate of I(X;Y), clamped at 0; with normalize, divided by sqrt(H(X)*H(Y)) and capped at 1."""

def ksg_cmi(
    x: NDArray[np.float64],
    y: NDArray[np.float64],
    z: NDArray[np.float64],
    k: SupportsIndex,
    normalize: bool | np.bool_,
) -> float:
    """KSG estimate of I(X;Y|Z), clamped at 0; with normalize, divided by sqrt(H(Y|Z)*H(X|Z)) and capped at 1."""

def ksg_ii(
    x: NDArray[np.float64],
    y: NDArray[np.float64],
    z: NDArray[np.float64],
    k: SupportsIndex,
    normalize: bool | np.bool_,
) -> float:
    """I(X;Y|Z) - I(X;Y), not clamped; with normalize, divided by |I(X;Y)| + |I(X;Y|Z)|."""

def kl_h(x: NDArray[np.float64], k: SupportsIndex) -> float:
    """Kozachenko-Leonenko estimate of the differential entropy of x."""

def kl_s(x: NDArray[np.float64], k: SupportsIndex) -> NDArray[np.float64]:
    """The n per-sample terms of kl_h(x, k); their mean is the estimate."""
