"""Calls that the installed stubs must accept, and calls they must refuse.

Checked by `mypy --strict` (tools/test_users), never executed. --strict warns
about unused ignores, so each refused call below fails the check if the stubs
ever stop refusing it, and each assert_type fails if a return type drifts.
"""

from typing_extensions import assert_type

import numpy as np
from numpy.typing import NDArray

import velmarquist
from velmarquist import info, stats

x: NDArray[np.float64] = np.linspace(0.0, 1.0, 16)
y = np.cos(x)
b = x > 0.5

# Accepted: every function, k as int or NumPy integer, normalize as bool or NumPy bool.
assert_type(info.kl_h(x, 3), float)
assert_type(info.kl_s(x, np.int64(3)), NDArray[np.float64])
assert_type(info.ksg_mi(x, y, 3, np.True_), float)
assert_type(info.ksg_cmi(x, y, x, k=2, normalize=False), float)
assert_type(velmarquist.info.ksg_ii(x, y, x, 2, True), float)
assert_type(stats.pearson_corr(x, y), tuple[float, float])
assert_type(stats.spearman_corr(x, y), tuple[float, float])
assert_type(stats.phi_coef(b, ~b), tuple[float, float])
assert_type(velmarquist.__all__, list[str])

# Refused, as at run time.
import velmarquist.info  # type: ignore[import-not-found]  # noqa: E402
from velmarquist.stats import pearson_corr  # type: ignore[import-not-found]  # noqa: E402

info.kl_h([0.0, 1.0, 2.0], 1)  # type: ignore[arg-type]
info.kl_h(x, 2.0)  # type: ignore[arg-type]
info.ksg_mi(x, y, 3, 1)  # type: ignore[arg-type]
info.kl_h(x)  # type: ignore[call-arg]
info.kl_h(x, 3, q=1)  # type: ignore[call-arg]
stats.phi_coef(x, y)  # type: ignore[arg-type]
stats.pearson_corr(b, b)  # type: ignore[arg-type]
velmarquist.kl_h  # type: ignore[attr-defined]  # noqa: B018
