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
