"""Calls of velmarquist_tools that its annotations must accept, and calls they must refuse.

Checked by `mypy --strict` (tests/users/test_tools_typing.py), never executed. --strict warns
about unused ignores, so each refused call below fails the check if the annotations ever stop
refusing it, and each assert_type fails if a return type drifts.
"""

from typing import Any

from typing_extensions import assert_type

import numpy as np
from numpy.typing import NDArray

import velmarquist_tools as vt

x: NDArray[np.float64] = np.linspace(0.0, 1.0, 64)
y = np.cos(3.0 * x)
z = np.sin(x)
table: NDArray[np.float64] = np.column_stack([x, y, z])

# Accepted: array-likes of every kind, keyword options.
assert_type(vt.__version__, str)
assert_type(vt.as_sample([1, 2, 3], "age"), NDArray[np.float64])
assert_type(vt.standardize((1.0, 2.0, 4.0)), NDArray[np.float64])
assert_type(vt.entropy(x, 3, nan="drop"), float)
assert_type(vt.mutual_info(x, y), float)
assert_type(vt.mutual_info([0.1, 0.2, 0.4, 0.3, 0.5], np.arange(5), 2, standardize=False, normalize=True), float)
assert_type(vt.conditional_mutual_info(x, y, z, 4), float)
assert_type(vt.interaction_info(x, y, z, normalize=True), float)
assert_type(vt.information_correlation(0.2), float)
assert_type(vt.information_correlation(np.array([0.1, 0.2])), NDArray[np.float64])

result = vt.permutation_test(x, y, n_permutations=99, seed=np.random.SeedSequence(3), workers=2)
assert_type(result, vt.PermutationResult)
assert_type(result.p_value, float)
assert_type(result.null_distribution, NDArray[np.float64])
assert_type(result.block_length, int | None)
assert_type(vt.permutation_test(x, y, z, surrogate="local", local_neighbours=7, seed=np.random.default_rng(1)).statistic, float)
assert_type(vt.ci_test(x, y, [z, x], n_permutations=99, seed=1), vt.PermutationResult)
assert_type(vt.ci_test(x, y, None, 5, local_neighbours=7).p_value, float)

assert_type(vt.mi_matrix(table), NDArray[np.float64])
assert_type(vt.mi_matrix(table, p_values=True, seed=1), vt.MIMatrix[NDArray[np.float64]])
assert_type(vt.mi_matrix(table, p_values=True).q_values, NDArray[np.float64])
assert_type(vt.mi_matrix({"a": x, "b": y}), Any)  # a DataFrame, which pandas types
assert_type(vt.mi_matrix(table, progress=lambda done, total: print(done, total)), NDArray[np.float64])
assert_type(vt.benjamini_hochberg([0.01, 0.2]), NDArray[np.float64])
assert_type(vt.lagged_mi(x, y, range(-3, 4)), NDArray[np.float64])
assert_type(vt.lagged_mi(x, y, 2), NDArray[np.float64])
assert_type(vt.transfer_entropy(x, y, lag=2), float)
assert_type(result.effective, float)
assert_type(vt.mi_matrix(table, p_values=True, correction="maxstat", alpha=0.1).adjusted_p_values, NDArray[np.float64])
assert_type(vt.lagged_mi(x, y, [1, 2], p_values=True, seed=1), vt.LaggedMI)
assert_type(vt.lagged_mi(x, y, [1, 2], p_values=True).adjusted_p_values, NDArray[np.float64])
assert_type(vt.transfer_entropy(x, y, p_values=True, surrogate="block", block_length=4), vt.PermutationResult)
assert_type(vt.mutual_info(x, y, discrete=["x"], mixed="y", bias_correction="miller-madow"), float)
assert_type(vt.mutual_info(x, y, discrete=True, transform="rank"), float)
assert_type(vt.conditional_mutual_info(x, y, z, discrete=[0, "z"]), float)
assert_type(vt.permutation_test(x, y, seed=np.int64(3), discrete=True).seed_entropy, int | tuple[int, ...])
assert_type(vt.mi_matrix(table, discrete=[0], transform="none", p_values=True).n, NDArray[np.float64])
assert_type(vt.mi_matrix(table, p_values=True).to_frame(), Any)
assert_type(vt.correlation(x, [1, 2, 3], "spearman"), vt.CorrelationResult)
assert_type(vt.correlation(x, y).p_value, float)
assert_type(vt.lagged_mi(x, y, [0, 1], transform="rank"), NDArray[np.float64])
assert_type(vt.lagged_mi(x, y, [1, 2], discrete=True, p_values=True).effective, NDArray[np.float64])
assert_type(vt.mi_matrix(table, discrete=[0], p_values=True, correction="maxstat").n, NDArray[np.float64])
assert_type(vt.transfer_entropy(x, y, transform="rank", p_values=True).seed_entropy, int | tuple[int, ...])
assert_type(vt.transfer_entropy(x, y, history=2, source_history=2, delay=3, condition=[z]), float)
assert_type(vt.embed(x, 3, 2), NDArray[np.float64])
# Several columns per side: an (n, d) array, a sequence of samples.
assert_type(vt.mutual_info(table, [x, y], clamp=False), float)
assert_type(vt.conditional_mutual_info(x, y, table, normalize=True), float)
assert_type(vt.entropy(table, standardize=False), float)
assert_type(vt.transfer_entropy(x, y, history=2, condition=z, p_values=True, seed=2).p_value, float)

# Refused, as at run time.
vt.mutual_info(x, y, 3, True)  # type: ignore[call-arg]
vt.mutual_info(x, y, nan="skip")  # type: ignore[arg-type]
vt.mutual_info(x, y, k=2.0)  # type: ignore[arg-type]
vt.permutation_test(x, y, seed="7")  # type: ignore[arg-type]
vt.permutation_test(x, y, workers=1.5)  # type: ignore[arg-type]
vt.mutual_info(x, y, transform="copula")  # type: ignore[arg-type]
vt.mutual_info(x, y, bias_correction="jackknife")  # type: ignore[arg-type]
vt.correlation(x, y, "kendall")  # type: ignore[arg-type]
vt.lagged_mi(x, y, [1.5])  # type: ignore[list-item]
vt.entropy(x, clamp=False)  # type: ignore[call-arg]
vt.interaction_info(x, y, z, clamp=False)  # type: ignore[call-arg]
vt.embed(x, 2.0)  # type: ignore[arg-type]
vt.transfer_entropy(x, y, 3, 1)  # type: ignore[call-overload]
