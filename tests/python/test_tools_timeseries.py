"""Lagged mutual information and transfer entropy: the aligned views, and the direction they find."""

import numpy as np
import pytest

import velmarquist_tools as vt
from velmarquist import info


@pytest.fixture(scope="module")
def coupled():
    """y follows x with a delay of 2 steps; x is AR(1)."""
    rng = np.random.default_rng(17)
    n = 3000
    x = np.zeros(n)
    y = np.zeros(n)
    noise = rng.standard_normal((2, n))
    for t in range(2, n):
        x[t] = 0.5 * x[t - 1] + noise[0, t]
        y[t] = 0.3 * y[t - 1] + 0.8 * x[t - 2] + 0.6 * noise[1, t]
    return x, y


def unit(values):
    return (values - values.mean()) / values.std(ddof=1)


def test_lagged_mi_is_mutual_info_of_the_shifted_views(coupled):
    x, y = coupled
    n = x.size
    values = vt.lagged_mi(x, y, [-3, 0, 2, 5], k=4)
    assert values.dtype == np.float64 and values.shape == (4,)
    assert values[0] == vt.mutual_info(x[3:], y[: n - 3], 4)
    assert values[1] == vt.mutual_info(x, y, 4)
    assert values[2] == vt.mutual_info(x[: n - 2], y[2:], 4)
    assert vt.lagged_mi(x, y, 2, k=4)[0] == values[2]
    # The delay of the coupling is where the information peaks.
    assert int(np.argmax(vt.lagged_mi(x, y, range(-4, 5)))) - 4 == 2


def test_transfer_entropy_is_the_conditional_mi_of_the_views(coupled):
    x, y = coupled
    te = vt.transfer_entropy(x, y, lag=2, standardize=False)
    assert te == info.ksg_cmi(y[2:], x[:-2], y[1:-1], 3, False)
    assert vt.transfer_entropy(x, y, lag=1) == info.ksg_cmi(unit(y[1:]), unit(x[:-1]), unit(y[:-1]), 3, False)
    # Information flows from x to y, not back.
    assert te > 0.2 and vt.transfer_entropy(y, x, lag=2) < 0.02


def test_embed_rows_are_the_lagged_values():
    rows = vt.embed(np.arange(10.0), 3, 2)
    assert rows.shape == (6, 3) and rows.dtype == np.float64
    np.testing.assert_array_equal(rows[0], [4.0, 2.0, 0.0])
    np.testing.assert_array_equal(rows[:, 0], np.arange(4.0, 10.0))
    np.testing.assert_array_equal(vt.embed([1.0, 2.0, 3.0], 1), [[1.0], [2.0], [3.0]])
    # A missing value stays in each row it reaches, for nan="drop" downstream.
    gappy = vt.embed(np.ma.masked_array(np.arange(6.0), mask=[0, 0, 1, 0, 0, 0]), 2)
    assert np.isnan(gappy).any(axis=1).tolist() == [False, True, True, False, False]


def test_history_one_ignores_the_delay_and_keeps_the_bits(coupled):
    x, y = coupled
    assert vt.transfer_entropy(x, y, lag=2, delay=5) == vt.transfer_entropy(x, y, lag=2)


TIMESERIES_ERRORS = [
    (lambda: vt.transfer_entropy(np.arange(10.0), np.arange(10.0), history=0), ValueError, "history must be at least 1 (got 0)"),
    (lambda: vt.transfer_entropy(np.arange(10.0), np.arange(10.0), source_history=2.0), TypeError,
     "source_history must be an integer (got 2.0)"),
    (lambda: vt.transfer_entropy(np.arange(10.0), np.arange(10.0), delay=0), ValueError, "delay must be at least 1 (got 0)"),
    (lambda: vt.transfer_entropy(np.arange(10.0), np.arange(10.0), history=4, delay=3), ValueError,
     "the pasts reach 10 steps back, which leaves no sample of series of length 10; shorten history, source_history, lag or delay"),
    (lambda: vt.transfer_entropy(np.arange(10.0), np.arange(10.0), condition=np.arange(9.0)), ValueError,
     "source and condition must have the same length (got 10 and 9)"),
    (lambda: vt.transfer_entropy(np.arange(10.0), np.arange(10.0), condition=[np.ones(10), np.r_[0.0, 1, 2, np.nan, np.ones(6)]]),
     ValueError, "condition column 1 has NaN at position 3; clean it or pass nan='drop'"),
    (lambda: vt.transfer_entropy(np.zeros((10, 2)), np.arange(10.0)), ValueError,
     "source must be one-dimensional or a single column (got shape (10, 2))"),
    (lambda: vt.embed(np.arange(10.0), 0), ValueError, "dimension must be at least 1 (got 0)"),
    (lambda: vt.embed(np.arange(4.0), 3, 2), ValueError, "an embedding of dimension 3 and delay 2 needs more than 4 values (got 4)"),
    (lambda: vt.embed(np.zeros((4, 2)), 2), ValueError, "series must be one-dimensional or a single column (got shape (4, 2))"),
    (lambda: vt.lagged_mi(np.ones(10), np.ones(9), 1), ValueError, "x and y must have the same length (got 10 and 9)"),
    (lambda: vt.lagged_mi(np.arange(10.0), np.arange(10.0), [1, -10]), ValueError,
     "every |lag| must be less than the length of the series (got lag=-10, n=10)"),
    (lambda: vt.transfer_entropy(np.arange(10.0), np.arange(10.0), lag=0), ValueError, "lag must be at least 1 (got 0)"),
    (lambda: vt.transfer_entropy(np.arange(10.0), np.arange(9.0)), ValueError, "source and target must have the same length (got 10 and 9)"),
    (lambda: vt.transfer_entropy(np.arange(10.0), np.arange(10.0), lag=1.5), TypeError, "lag must be an integer (got 1.5)"),
    # Positions are those of the series, not of a shifted view.
    (lambda: vt.lagged_mi(np.arange(10.0), np.r_[np.arange(6.0), np.nan, 1, 2, 3], 3), ValueError,
     "y has NaN at position 6; clean it or pass nan='drop'"),
    (lambda: vt.transfer_entropy(np.r_[np.arange(8.0), np.inf, 1], np.arange(10.0)), ValueError,
     "source has an infinite value at position 8; clean it or pass nan='drop'"),
]


@pytest.mark.parametrize("call, error, message", TIMESERIES_ERRORS)
def test_timeseries_argument_errors(call, error, message):
    with pytest.raises(error) as raised:
        call()
    assert str(raised.value) == message


def test_lagged_mi_p_values_come_from_surrogates_of_the_whole_source(coupled):
    from velmarquist_tools import seeds
    from velmarquist_tools.surrogates import make_surrogate

    x, y = coupled[0][:800], coupled[1][:800]
    lags = [-2, 0, 2, 4]
    result = vt.lagged_mi(x, y, lags, p_values=True, n_permutations=39, seed=4)
    assert isinstance(result, vt.LaggedMI) and result.surrogate == "circular"
    assert result.lags.tolist() == lags and np.array_equal(result.mi, vt.lagged_mi(x, y, lags))
    assert result.null_distribution.shape == (39, 4) and result.n_permutations == 39
    # Each row is the profile of one circular shift of x, aligned as x itself is.
    scheme = make_surrogate("circular", 800, result.block_length, 1, None)
    first = scheme.draw(x, seeds.generator(np.random.SeedSequence(4), 0))
    assert np.array_equal(result.null_distribution[0], vt.lagged_mi(first, y, lags))
    assert result.p_values[2] == result.adjusted_p_values[2] == 1 / 40  # the delay of the coupling
    assert np.all(result.adjusted_p_values >= result.p_values)
    assert result.adjusted_p_values[0] > 0.05  # y does not lead x
    np.testing.assert_array_equal(result.effective, result.mi - result.null_distribution.mean(axis=0))


def test_lagged_mi_adjusted_over_lags_holds_the_error_rate_of_the_profile():
    # Independent AR(1) series: the peak of a profile over 7 lags passes alpha by chance in about
    # alpha of the trials when adjusted, far more often per lag without adjustment.
    from test_tools_permutation import ar1, binomial_band

    trials, alpha = 60, 0.2
    low, high = binomial_band(trials, alpha)
    rng = np.random.default_rng(9)
    adjusted = raw = 0
    for trial in range(trials):
        result = vt.lagged_mi(ar1(rng, 120, 0.8), ar1(rng, 120, 0.8), range(-3, 4), p_values=True, n_permutations=19, seed=trial)
        adjusted += bool(np.any(result.adjusted_p_values <= alpha))
        raw += bool(np.any(result.p_values <= alpha))
    assert low <= adjusted <= high
    assert raw > high


def test_transfer_entropy_p_values_find_the_direction(coupled):
    x, y = coupled[0][:800], coupled[1][:800]
    forward = vt.transfer_entropy(x, y, lag=2, p_values=True, n_permutations=39, seed=1)
    backward = vt.transfer_entropy(y, x, lag=2, p_values=True, n_permutations=39, seed=1)
    assert isinstance(forward, vt.PermutationResult) and forward.surrogate == "circular"
    assert forward.statistic == vt.transfer_entropy(x, y, lag=2)
    assert forward.p_value == 1 / 40 and backward.p_value > 0.05
    assert forward.effective == forward.statistic - float(forward.null_distribution.mean())


SIGNIFICANCE_ERRORS = [
    (lambda: vt.lagged_mi(np.arange(30.0), np.arange(30.0), 1, p_values=True, surrogate="local"), ValueError,
     "surrogate must be 'circular', 'block' or 'shuffle' for a series (got 'local')"),
    (lambda: vt.transfer_entropy(np.arange(30.0), np.arange(30.0), p_values=True, n_permutations=0), ValueError,
     "n_permutations must be at least 1 (got 0)"),
    (lambda: vt.lagged_mi(np.arange(30.0), np.arange(30.0), 1, p_values=True, block_length=16), ValueError,
     "block_length must satisfy 1 <= block_length <= n // 2 for circular shifts (got 16, n=30)"),
    (lambda: vt.lagged_mi(np.arange(30.0), np.arange(30.0), 1, p_values="yes"), TypeError, "p_values must be True or False (got 'yes')"),
]


@pytest.mark.parametrize("call, error, message", SIGNIFICANCE_ERRORS)
def test_significance_argument_errors(call, error, message):
    with pytest.raises(error) as raised:
        call()
    assert str(raised.value) == message


def test_series_significance_with_the_options_of_the_estimates(coupled):
    x, y = coupled[0][:400], coupled[1][:400]
    codes = np.digitize(x, np.quantile(x, [0.25, 0.5, 0.75]))  # x seen as four classes
    profile = vt.lagged_mi(codes, y, [0, 2], discrete="x", p_values=True, n_permutations=19, seed=1)
    assert np.array_equal(profile.mi, vt.lagged_mi(codes, y, [0, 2], discrete="x"))
    assert profile.adjusted_p_values[1] == 1 / 20
    te = vt.transfer_entropy(x, y, lag=2, transform="rank", p_values=True, n_permutations=19, seed=1)
    assert te.statistic == vt.transfer_entropy(x, y, lag=2, transform="rank")
    assert (te.n, te.k, te.seed_entropy, te.seed_spawn_key) == (398, 3, 1, ())
    assert str(te).endswith(f"(19 circular, block length {te.block_length} surrogates; n = 398, k = 3; seed entropy 1)")
    unseeded = vt.transfer_entropy(x, y, lag=2, p_values=True, n_permutations=9)
    again = vt.transfer_entropy(x, y, lag=2, p_values=True, n_permutations=9, seed=unseeded.seed_entropy)
    assert np.array_equal(unseeded.null_distribution, again.null_distribution)


def test_transfer_entropy_p_values_count_the_complete_samples_it_used(coupled):
    x, y = coupled[0][:300].copy(), coupled[1][:300].copy()
    x[10] = np.nan  # one source value: one row of the views lost
    y[50] = np.nan  # one target value: the row of its present and the row of its past
    result = vt.transfer_entropy(x, y, lag=2, p_values=True, n_permutations=9, seed=3, nan="drop")
    assert result.n == 298 - 3
