"""velmarquist_tools: from samples to conclusions with the estimators of velmarquist.

Input of any real kind is checked once, with messages that name the argument (and the column);
each side of an estimate is one sample or several columns; samples are standardised by
default, so results do not depend on units; significance comes from
permutation tests whose surrogates fit the data (i.i.d., autocorrelated, conditional); many
variables go into one matrix, serially, in processes or on a Dask cluster, with the same bits.

Needs NumPy only; pandas, tqdm, Dask and matplotlib are used when present and asked for.
"""

from __future__ import annotations

import importlib.metadata

from .correlation import CorrelationResult, correlation
from .estimators import conditional_mutual_info, entropy, information_correlation, interaction_info, mutual_info
from .independence import ci_test
from .matrix import MIMatrix, mi_matrix
from .multiple_testing import benjamini_hochberg
from .notices import ResolutionWarning, SmallSampleWarning, SurrogateWarning, TiesWarning
from .permutation import PermutationResult, permutation_test
from .plots import matrix_heatmap, plot_lag_profile
from .samples import as_sample, standardize
from .timeseries import LaggedMI, embed, lagged_mi, transfer_entropy

__version__ = importlib.metadata.version("velmarquist")

__all__ = [
    "CorrelationResult",
    "LaggedMI",
    "MIMatrix",
    "PermutationResult",
    "ResolutionWarning",
    "SmallSampleWarning",
    "SurrogateWarning",
    "TiesWarning",
    "as_sample",
    "benjamini_hochberg",
    "ci_test",
    "conditional_mutual_info",
    "correlation",
    "embed",
    "entropy",
    "information_correlation",
    "interaction_info",
    "lagged_mi",
    "matrix_heatmap",
    "mi_matrix",
    "mutual_info",
    "permutation_test",
    "plot_lag_profile",
    "standardize",
    "transfer_entropy",
]
