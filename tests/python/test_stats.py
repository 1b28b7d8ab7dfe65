"""The three statistics as users call them, against closed forms and mpmath."""

import math

import mpmath
import numpy as np
import pytest

from velmarquist import stats

from conftest import fatal_error_type

mpmath.mp.dps = 50


def t_two_sided(r, n):
    """Two-sided p-value of the t test of r with n - 2 degrees of freedom, in high precision."""
    df = n - 2
    r = mpmath.mpf(r)
    if abs(r) >= 1:
        return 0.0
    t = abs(r) * mpmath.sqrt(df / (1 - r * r))
    # P(|T| > t) = I_{df/(df+t^2)}(df/2, 1/2)
    return float(mpmath.betainc(df / 2, 0.5, 0, df / (df + t * t), regularized=True))


def arr(*values):
    return np.array(values, dtype=np.float64)


def barr(*values):
    return np.array(values, dtype=bool)


PEARSON_CASES = [
    # (x, y, exact r, p)
    (arr(1, 2, 3), arr(1, 3, 2), 0.4999999999999999, 2 / 3),
    (arr(1, 2, 3, 4), arr(1, 3, 2, 4), 0.7999999999999998, 0.2),
    (arr(1, 2, 3), arr(1, 0, 1), 0.0, 1.0),
    (arr(1, 2, 3), arr(3, 6, 9), 1.0, 0.0),
    (arr(1, 2, 3, 4), arr(2, 4, 6, 8), 0.9999999999999998, None),
    (arr(1, 2, 3), arr(3, 2, 1), -0.9999999999999998, None),
]


@pytest.mark.parametrize("x, y, r, p", PEARSON_CASES)
def test_pearson_edge_cases(x, y, r, p):
    got_r, got_p = stats.pearson_corr(x, y)
    assert got_r == r  # exact: the summation order is fixed
    reference = t_two_sided(got_r, len(x)) if p is None else p
    assert got_p == pytest.approx(reference, rel=1e-13, abs=1e-16)


def test_pearson_near_one_keeps_a_tiny_p_and_sign_symmetry():
    _, p = stats.pearson_corr(arr(1, 2, 3, 4), arr(2, 4, 6, 8))
    assert 0.0 <= p < 1e-15
    assert stats.pearson_corr(arr(1, 2, 3), arr(3, 2, 1))[1] == stats.pearson_corr(arr(1, 2, 3), arr(1, 2, 3))[1]


@pytest.mark.parametrize(
    "function, x, y",
    [
        (stats.pearson_corr, arr(0.1, 0.2, 0.3, 0.4), arr(0.3, 0.5, 0.7, 0.9)),
        (stats.spearman_corr, np.arange(17.0), np.arange(17.0) * 3 + 1),
    ],
)
def test_rounding_past_one_is_clamped(function, x, y):
    r, p = function(x, y)
    assert (r, p) == (1.0, 0.0)
    r, p = function(x, -y)
    assert (r, p) == (-1.0, 0.0)


def test_pearson_against_mpmath_on_random_data(rng):
    for n in (3, 4, 10, 101, 5000):
        x = rng.normal(size=n)
        y = 0.3 * x + rng.normal(size=n)
        r, p = stats.pearson_corr(x, y)
        assert r == pytest.approx(np.corrcoef(x, y)[0, 1], rel=1e-12)
        # The upper tail is formed as 1 - F, so it is exact only to the spacing of doubles below 1.
        assert p == pytest.approx(t_two_sided(r, n), rel=1e-11, abs=5e-16)


def _magnitude_pair(seed=5, n=500):
    rng = np.random.default_rng(seed)
    x = rng.normal(1.0, 3.0, n)
    return x, 0.5 * x + rng.normal(-4.0, 3.0, n)


_X, _Y = _magnitude_pair()
_MAX = np.finfo(np.float64).max
_TINY = np.nextafter(0.0, 1.0)

MAGNITUDE_CASES = [
    # (name, x, y, powers of two that bring x and y back into the ordinary range exactly)
    ("x times 1e300", _X * 1e300, _Y, -996, 0),
    ("both times 1e300", _X * 1e300, _Y * 1e300, -996, -996),
    ("x times 1e-320", _X * 1e-320, _Y, 1063, 0),
    ("both subnormal", _X * 1e-310, _Y * 1e-312, 1030, 1037),
    ("mixed: huge and subnormal", _X * 1e300, _Y * 1e-315, -996, 1046),
    ("whole subnormals", np.arange(40) * 7 % 23 * _TINY, (np.arange(40) * 5 + np.arange(40) // 3) % 17 * _TINY, 1074, 1074),
    ("largest doubles", arr(_MAX, -_MAX, _MAX / 2, 0.0, -_MAX / 4), arr(1, 2, 3, 4, 6), -1023, 0),
]


@pytest.mark.parametrize("name, x, y, back_x, back_y", MAGNITUDE_CASES, ids=[c[0] for c in MAGNITUDE_CASES])
def test_pearson_at_any_finite_magnitude_gives_the_unscaled_result(name, x, y, back_x, back_y):
    ordinary_x, ordinary_y = np.ldexp(x, back_x), np.ldexp(y, back_y)
    assert np.array_equal(np.ldexp(ordinary_x, -back_x), x) and np.array_equal(np.ldexp(ordinary_y, -back_y), y)
    want = stats.pearson_corr(ordinary_x, ordinary_y)
    got = stats.pearson_corr(x, y)
    assert got == want  # r and p bit for bit
    assert abs(got[0]) > 0.05 and 0.0 <= got[1] <= 1.0
    assert stats.pearson_corr(x[::-1].copy()[::-1], y[::-1]) == stats.pearson_corr(x, y[::-1].copy())


@pytest.mark.parametrize("x, y", [(_X * 1e300, _Y * 1e300), (_X * 1e-320, _Y)])
def test_pearson_at_any_magnitude_keeps_the_sign_and_the_p_of_the_correlation(x, y):
    r, p = stats.pearson_corr(x, y)
    r_minus, p_minus = stats.pearson_corr(x, -y)
    assert r_minus == -r and p_minus == p
    # The ordinary-range pair is strongly correlated: p is far below any threshold.
    assert p < 1e-10


STATISTIC_ERRORS = [
    (stats.pearson_corr, arr(1, 2), arr(1, 2, 3), "x and y must have same length"),
    (stats.pearson_corr, arr(), arr(), "array must contain >= 3 elements"),
    (stats.pearson_corr, arr(1, 2), arr(1, 2), "array must contain >= 3 elements"),
    (stats.pearson_corr, arr(5, 5, 5), arr(1, 2, 3), "arrays must have nonzero variance"),
    (stats.pearson_corr, arr(1, 2, 3), arr(5, 5, 5), "arrays must have nonzero variance"),
    (stats.pearson_corr, arr(5, 5, 5), arr(1, np.nan, 3), "arrays must have nonzero variance"),
    # Constant at any magnitude, whether or not the other sample is scaled.
    (stats.pearson_corr, arr(1e308, 1e308, 1e308), arr(1, 2, 3), "arrays must have nonzero variance"),
    (stats.pearson_corr, arr(1, 2, 3), np.full(3, -np.finfo(np.float64).max), "arrays must have nonzero variance"),
    (stats.pearson_corr, np.full(4, 1e-320), arr(1, 2, 3, 4), "arrays must have nonzero variance"),
    (stats.pearson_corr, arr(5, 5, 5), arr(1e300, -2e300, 3e300), "arrays must have nonzero variance"),
    (stats.spearman_corr, arr(1, 2), arr(1, 2, 3), "x and y must have same length"),
    (stats.spearman_corr, arr(1, 2), arr(1, 2), "array must contain >= 3 elements"),
    (stats.spearman_corr, arr(4, 4, 4), arr(1, 2, 3), "arrays must have nonzero variance"),
    (stats.spearman_corr, arr(1, 2, np.nan), arr(1, 2), "x and y must have same length"),
    (stats.phi_coef, barr(1, 0), barr(1, 0, 1), "x and y must have same length"),
    (stats.phi_coef, barr(), barr(), "array must contain >= 3 elements"),
    (stats.phi_coef, barr(1, 1, 1), barr(1, 0, 1), "phi is undefined: 1+ marginal totals are zero"),
    (stats.phi_coef, barr(1, 0, 1), barr(0, 0, 0), "phi is undefined: 1+ marginal totals are zero"),
]


@pytest.mark.parametrize("function, x, y, message", STATISTIC_ERRORS)
def test_statistic_value_errors(function, x, y, message):
    with pytest.raises(ValueError) as raised:
        function(x, y)
    assert str(raised.value) == message


@pytest.mark.parametrize(
    "function, x, y",
    [
        (stats.pearson_corr, arr(1, np.nan, 3), arr(1, 2, 3)),
        (stats.pearson_corr, arr(1, 2, 3), arr(1, np.inf, 3)),
        (stats.pearson_corr, arr(1, np.nan, 3), arr(1e300, 2e300, -1e300)),
        (stats.spearman_corr, arr(1, np.nan, 3), arr(1, 2, 3)),
        (stats.spearman_corr, arr(1, 2, 3), arr(np.nan, 2, 3)),
    ],
)
def test_nan_is_an_internal_failure(function, x, y):
    with pytest.raises(fatal_error_type()):
        function(x, y)


SPEARMAN_CASES = [
    (arr(10, 20, 30), arr(1, 3, 2), 0.4999999999999999, 2 / 3),
    (arr(3, 1, 2), arr(1, 2, 3), -0.5, 2 / 3),
    (arr(1, 2, 2, 3), arr(1, 2, 3, 4), 0.9486832980505138, None),
    (arr(10, 20, 20, 30), arr(5, 5, 5, 6), 0.8164965809277261, None),
    (arr(-np.inf, 0, np.inf), arr(1, 2, 3), 0.9999999999999998, None),
]


@pytest.mark.parametrize("x, y, rho, p", SPEARMAN_CASES)
def test_spearman_edge_cases(x, y, rho, p):
    got_rho, got_p = stats.spearman_corr(x, y)
    assert got_rho == pytest.approx(rho, rel=0, abs=2.3e-16)
    reference = t_two_sided(got_rho, len(x)) if p is None else p
    assert got_p == pytest.approx(reference, rel=1e-12)


def test_spearman_is_pearson_of_average_ranks(rng):
    x = np.round(rng.normal(size=500), 1)  # many ties
    y = np.round(x + rng.normal(size=500), 1)
    x[[3, 7]] = [-0.0, 0.0]

    def ranks(v):
        order = np.argsort(v, kind="stable")
        r = np.empty(len(v))
        sorted_v = v[order]
        i = 0
        while i < len(v):
            j = i
            while j + 1 < len(v) and sorted_v[j + 1] == sorted_v[i]:
                j += 1
            r[order[i : j + 1]] = (i + j) * 0.5 + 1
            i = j + 1
        return r

    assert stats.spearman_corr(x, y) == stats.pearson_corr(ranks(x), ranks(y))
    # Any strictly increasing transformation leaves the result unchanged.
    assert stats.spearman_corr(np.exp(x), y**3) == stats.spearman_corr(x, y)


PHI_CASES = [
    (barr(1, 0, 1), barr(1, 0, 1), 1.0, math.erfc(math.sqrt(1.5))),
    (barr(1, 0, 1), barr(0, 1, 0), -1.0, math.erfc(math.sqrt(1.5))),
    (barr(1, 1, 0, 0), barr(1, 0, 1, 0), 0.0, 1.0),
    (barr(1, 1, 1, 0), barr(1, 1, 0, 0), 2 / math.sqrt(12), math.erfc(math.sqrt(2 / 3))),
]


@pytest.mark.parametrize("x, y, phi, p", PHI_CASES)
def test_phi_edge_cases(x, y, phi, p):
    got_phi, got_p = stats.phi_coef(x, y)
    assert got_phi == pytest.approx(phi, rel=1e-15)
    assert got_p == pytest.approx(p, rel=1e-13)


def test_phi_reads_nonzero_bytes_as_true_and_follows_strides():
    raw = np.array([0, 7, 0, 255, 1, 0, 3, 9], dtype=np.uint8)
    x = raw.view(bool)[::2]  # bytes 0, 0, 1, 3: false, false, true, true
    y = np.array([True, False, True, False])
    assert stats.phi_coef(x, y) == stats.phi_coef(np.array([False, False, True, True]), y)


def test_statistics_never_modify_their_inputs(rng):
    x = rng.normal(size=1000)
    y = rng.normal(size=1000)
    b = rng.random(1000) < 0.4
    copies = (x.copy(), y.copy(), b.copy())
    stats.pearson_corr(x, y)
    stats.spearman_corr(x, y)
    stats.phi_coef(b, ~b[::-1].copy())
    assert np.array_equal(x, copies[0]) and np.array_equal(y, copies[1]) and np.array_equal(b, copies[2])


def test_strided_and_reversed_views_equal_contiguous_copies(rng):
    base = rng.normal(size=3000)
    for view_x, view_y in ((base[::3], base[1::3]), (base[::-3], base[-2::-3])):
        for function in (stats.pearson_corr, stats.spearman_corr):
            assert function(view_x, view_y) == function(view_x.copy(), view_y.copy())
