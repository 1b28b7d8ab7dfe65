"""ci_test: the conditional independence test a PC-style search calls, level by level."""

import numpy as np
import pytest

import velmarquist_tools as vt
from test_tools_permutation import ALPHA, binomial_band, calibration

N = 200


def mediated(rng, n=N):
    """A chain X -> (M1, M2, M3) -> Y: X and Y dependent, independent given the three mediators."""
    x = rng.standard_normal(n)
    m = np.column_stack([np.tanh(x), 0.6 * x, x**2 / 2.0]) + 0.4 * rng.standard_normal((n, 3))
    y = m @ np.array([0.7, -0.8, 0.6]) + 0.4 * rng.standard_normal(n)
    return x, y, [m[:, 0], m[:, 1], m[:, 2]]


def rejections(draw, trials, data_seed):
    rng = np.random.default_rng(data_seed)
    return sum(vt.ci_test(*draw(rng), n_permutations=19, seed=trial).p_value <= ALPHA for trial in range(trials))


@calibration
def test_holds_alpha_given_three_mediators_and_detects_a_direct_link():
    trials = 200
    low, high = binomial_band(trials)
    assert low <= rejections(mediated, trials, 41) <= high

    def direct(rng):  # the same chain and a direct X -> Y link besides
        x, y, z = mediated(rng)
        return x, y + x, z

    assert rejections(direct, 20, 42) >= 18
    # Unconditionally the chain's ends are dependent: the empty set does not separate them.
    x, y, _ = mediated(np.random.default_rng(43))
    assert vt.ci_test(x, y, n_permutations=99, seed=1).p_value == 0.01


@pytest.mark.parametrize("empty", [None, [], (), np.empty((N, 0))], ids=["None", "list", "tuple", "no columns"])
def test_an_empty_conditioning_set_is_the_unconditional_shuffle_test(empty):
    x, y, _ = mediated(np.random.default_rng(5))
    result = vt.ci_test(x, y, empty, n_permutations=39, seed=7)
    expected = vt.permutation_test(x, y, n_permutations=39, surrogate="shuffle", seed=7)
    assert result.surrogate == "shuffle"
    assert result.statistic == expected.statistic == vt.mutual_info(x, y)
    assert np.array_equal(result.null_distribution, expected.null_distribution)


@pytest.mark.parametrize("as_given", [list, np.column_stack, lambda z: z[0]], ids=["list", "columns", "one sample"])
def test_a_conditioning_set_takes_local_surrogates_in_its_joint_space(as_given):
    x, y, z = mediated(np.random.default_rng(6))
    given = as_given(z)
    result = vt.ci_test(x, y, given, n_permutations=39, local_neighbours=7, seed=8)
    expected = vt.permutation_test(x, y, given, n_permutations=39, surrogate="local", local_neighbours=7, seed=8)
    assert result.surrogate == "local"
    assert result.statistic == vt.conditional_mutual_info(x, y, given)
    assert np.array_equal(result.null_distribution, expected.null_distribution)
    assert result.p_value == expected.p_value
    # Another seed, other surrogates.
    assert not np.array_equal(result.null_distribution, vt.ci_test(x, y, given, n_permutations=39, seed=9).null_distribution)
