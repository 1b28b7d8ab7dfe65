"""Surrogates that fit the data: the warning for shuffles of autocorrelated samples, the automatic
block length, every circular shift taken once when they are few, and the bias-corrected estimate."""

import math
import re
import warnings

import numpy as np
import pytest

import velmarquist_tools as vt
from test_tools_permutation import ar1
from velmarquist import info
from velmarquist_tools.surrogates import automatic_block_length

N = 300


@pytest.fixture(scope="module")
def series():
    """Two independent AR(1) series (phi = 0.9) and two i.i.d. samples, all of N values."""
    rng = np.random.default_rng(12)
    return {"slow": ar1(rng, N, 0.9), "slow2": ar1(rng, N, 0.9), "iid": rng.standard_normal(N), "iid2": rng.standard_normal(N)}


def table(series):
    return np.column_stack(list(series.values()))


PAIR_MESSAGE = r"^x and y are autocorrelated \(lag-1 autocorrelation 0\.\d\d, 0\.\d\d, n=300\), so i\.i\.d\. shuffles overstate their dependence; pass surrogate='circular'$"
WARNING_CASES = [
    # Shuffling one sample of an independent pair is valid while the other is i.i.d.
    ("both autocorrelated", lambda s: vt.permutation_test(s["slow"], s["slow2"], n_permutations=19, seed=0), PAIR_MESSAGE),
    ("auto is a shuffle", lambda s: vt.permutation_test(s["slow"], s["slow2"], n_permutations=19, surrogate="auto", seed=0), PAIR_MESSAGE),
    ("one i.i.d.", lambda s: vt.permutation_test(s["slow"], s["iid"], n_permutations=19, seed=0), None),
    ("both i.i.d.", lambda s: vt.permutation_test(s["iid"], s["iid2"], n_permutations=19, seed=0), None),
    ("circular", lambda s: vt.permutation_test(s["slow"], s["slow2"], n_permutations=19, surrogate="circular", seed=0), None),
    ("block", lambda s: vt.permutation_test(s["slow"], s["slow2"], n_permutations=19, surrogate="block", seed=0), None),
    ("matrix, once", lambda s: vt.mi_matrix(table(s), p_values=True, n_permutations=19, alpha=0.1, seed=0),
     r"^column 0 and column 1 are autocorrelated \(lag-1 autocorrelation 0\.\d\d, 0\.\d\d, n=300\), so i\.i\.d\. shuffles "),
    ("matrix, circular", lambda s: vt.mi_matrix(table(s), p_values=True, n_permutations=19, alpha=0.1, surrogate="circular", seed=0), None),
    ("matrix without tests", lambda s: vt.mi_matrix(table(s)), None),
    ("lagged_mi, shuffle", lambda s: vt.lagged_mi(s["slow"], s["slow2"], [0, 1], p_values=True, n_permutations=9, surrogate="shuffle", seed=0),
     PAIR_MESSAGE),
    ("lagged_mi, circular", lambda s: vt.lagged_mi(s["slow"], s["slow2"], [0, 1], p_values=True, n_permutations=9, seed=0), None),
]


@pytest.mark.parametrize("case, call, message", WARNING_CASES, ids=[case[0] for case in WARNING_CASES])
def test_surrogate_warning_where_shuffles_meet_autocorrelated_samples(series, case, call, message):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        call(series)
    surrogate_warnings = [warning for warning in caught if warning.category is vt.SurrogateWarning]
    if message is None:
        assert surrogate_warnings == []
    else:
        assert len(surrogate_warnings) == 1
        assert re.match(message, str(surrogate_warnings[0].message))


def test_automatic_block_length_follows_the_correlation_time():
    rng = np.random.default_rng(3)
    n = 2000
    assert automatic_block_length(rng.standard_normal(n)) == 1
    lengths = [automatic_block_length(ar1(rng, n, phi)) for phi in (0.5, 0.9, 0.95)]
    assert lengths == sorted(lengths) and lengths[0] > 1
    # For AR(1) the rule's target is (3/2 (G/g)^2)^(1/3) n^(1/3) with G/g = 2 phi / (1 - phi^2).
    target = (1.5 * (2 * 0.95 / (1 - 0.95**2)) ** 2) ** (1 / 3) * n ** (1 / 3)
    assert 0.5 * target <= lengths[2] <= 1.5 * target
    assert automatic_block_length(ar1(rng, 100, 0.999)) <= math.ceil(100 / 3)  # capped at n / 3


def test_result_states_the_automatic_block_length_of_both_samples():
    rng = np.random.default_rng(4)
    slow, iid = ar1(rng, 500, 0.95), rng.standard_normal(500)
    expected = automatic_block_length(vt.standardize(slow))
    for x, y in ((slow, iid), (iid, slow)):
        for surrogate in ("circular", "block"):
            assert vt.permutation_test(x, y, n_permutations=9, surrogate=surrogate, seed=1).block_length == expected > 1


@pytest.mark.parametrize("block_length, shifts", [(8, 35), (1, 49), (25, 1)])
def test_few_circular_shifts_are_each_taken_once(block_length, shifts):
    rng = np.random.default_rng(5)
    x = rng.standard_normal(50)
    y = x + 0.1 * rng.standard_normal(50)  # the true alignment beats every shift
    result = vt.permutation_test(x, y, n_permutations=999, surrogate="circular", block_length=block_length, seed=2, standardize=False)
    assert result.n_permutations == shifts == result.null_distribution.size
    expected = [info.ksg_mi(np.roll(x, shift), y, 3, False) for shift in range(block_length, 50 - block_length + 1)]
    assert result.null_distribution.tolist() == expected
    assert result.p_value == 1 / (shifts + 1)
    # With as many surrogates as shifts or fewer, they are drawn at random as before.
    drawn = vt.permutation_test(x, y, n_permutations=shifts, surrogate="circular", block_length=block_length, seed=2, standardize=False)
    assert drawn.n_permutations == shifts and drawn.p_value == 1 / (shifts + 1)


def test_the_p_value_never_falls_below_the_shifts_floor_with_the_automatic_length():
    rng = np.random.default_rng(6)
    x = ar1(rng, 50, 0.6)
    result = vt.permutation_test(x, x + 0.1 * rng.standard_normal(50), n_permutations=999, surrogate="circular", seed=3)
    assert result.n_permutations == 50 - 2 * result.block_length + 1
    assert result.n_permutations < 999 and result.p_value == 1 / (result.n_permutations + 1)


def test_effective_estimate_removes_the_null_mean():
    rng = np.random.default_rng(7)
    x = rng.standard_normal(200)
    dependent = vt.permutation_test(x, 0.6 * x + 0.8 * rng.standard_normal(200), n_permutations=99, seed=1)
    independent = vt.permutation_test(x, rng.standard_normal(200), n_permutations=99, seed=1)
    for result in (dependent, independent):
        assert result.effective == result.statistic - float(result.null_distribution.mean())
    assert 0 < dependent.effective < dependent.statistic
    assert abs(independent.effective) < 0.05
