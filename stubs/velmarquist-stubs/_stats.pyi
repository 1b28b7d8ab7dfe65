# Types of velmarquist.stats (reached as an attribute: `from velmarquist import stats`).
# Each function returns (statistic, two-sided p-value).
import numpy as np
from numpy.typing import NDArray

__all__ = ["pearson_corr", "spearman_corr", "phi_coef"]

def pearson_corr(x: NDArray[np.float64], y: NDArray[np.float64]) -> tuple[float, float]:
    """Pearson's r and the p-value of Student's t test with n - 2 degrees of freedom."""

def spearman_corr(x: NDArray[np.float64], y: NDArray[np.float64]) -> tuple[float, float]:
    """Spearman's rho (average ranks for ties) and its Student-t p-value."""

def phi_coef(x: NDArray[np.bool_], y: NDArray[np.bool_]) -> tuple[float, float]:
    """The phi coefficient of two boolean samples and its chi-square p-value (1 degree of freedom)."""
