"""kl_h and kl_s as users call them, against a transcription of the estimator."""

import gc
import math
import sys

import numpy as np
import pytest

from velmarquist import info

from conftest import fatal_error_type, run_python
from ksg_reference import LN2, psi


def kth_distances(x, k):
    """Brute force: distance from each value to its k-th nearest other value (equal values at 0)."""
    out = []
    for i, v in enumerate(x):
        d = sorted(0.0 if w == v else abs(w - v) for j, w in enumerate(x) if j != i)
        out.append(d[k - 1])
    return out


def reference_kl_h(x, k):
    s = -0.0
    for d in kth_distances(x, k):
        s += math.log(max(d, 1e-7))
    n = len(x)
    return (s / n) + ((psi(n) - psi(k)) + LN2)


def reference_kl_s(x, k):
    n = len(x)
    w = (psi(n) - psi(k)) + LN2
    return [math.log(max(d, 1e-7)) + w for d in kth_distances(x, k)]


@pytest.mark.parametrize(
    "x, k, expected",
    [
        ([0.0, 1.0], 1, 1.6931471805599454),
        ([0.0, 1.0, 2.0, 3.0], 1, 2.5264805138932784),
        ([0.0, 1.0, 2.0, 3.0], 2, 1.8730541041732511),
        ([0.0, 0.0, 1.0], 1, -8.552249920078935),
        ([5.0] * 10, 1, -12.595980214106852),
    ],
)
def test_kl_h_edge_cases(x, k, expected):
    got = info.kl_h(np.array(x), k)
    assert got == pytest.approx(expected, rel=1e-15)
    assert got == reference_kl_h(x, k)


def test_any_number_of_ties_gives_the_formula_value():
    for copies in (31, 32, 33, 40, 1000):
        x = np.full(copies, 5.0)
        expected = reference_kl_h(list(x), 1) if copies <= 40 else None
        got = info.kl_h(x, 1)
        s = -0.0
        for _ in range(copies):
            s += math.log(1e-7)
        assert got == (s / copies) + ((psi(copies) - psi(1)) + LN2)
        if expected is not None:
            assert got == expected
    discrete = np.repeat(np.arange(5.0), 200)
    assert math.isfinite(info.kl_h(discrete, 3))


def test_against_reference_on_varied_data(rng):
    samples = [
        rng.normal(size=300),
        np.round(rng.normal(size=300), 1),
        rng.integers(0, 4, size=300).astype(float),
        rng.normal(size=300) * 1e300,
        rng.normal(size=300) * 1e-310,
        np.concatenate([rng.normal(size=50), [np.inf, -np.inf, np.inf, 0.0, -0.0]]),
    ]
    for x in samples:
        for k in (1, 2, 5, 20):
            assert info.kl_h(x, k) == reference_kl_h(list(x), k)
            assert info.kl_s(x, k).tolist() == reference_kl_s(list(x), k)


def test_strided_and_reversed_views(rng):
    base = rng.normal(size=2000)
    for view in (base[::2], base[::-1], base[::-3]):
        assert info.kl_h(view, 3) == info.kl_h(view.copy(), 3)
        assert np.array_equal(info.kl_s(view, 3), info.kl_s(view.copy(), 3))


@pytest.mark.parametrize(
    "function, x, k, message",
    [
        (info.kl_h, [], 1, "arrays must be non-empty"),
        (info.kl_h, [], 0, "arrays must be non-empty"),
        (info.kl_s, [], 1, "array must be non-empty"),
        (info.kl_h, [1.0], 1, "k must satisfy 1 \u2264 k < n (got k=1, n=1)"),
        (info.kl_s, [1.0], 1, "k must satisfy 1 \u2264 k < n (got k=1, n=1)"),
        (info.kl_h, [1.0, 2.0, 3.0, 4.0, 5.0], 5, "k must satisfy 1 \u2264 k < n (got k=5, n=5)"),
        (info.kl_h, [1.0, 2.0, 3.0], 0, "k must satisfy 1 \u2264 k < n (got k=0, n=3)"),
        (info.kl_h, [1.0, np.nan], 2, "k must satisfy 1 \u2264 k < n (got k=2, n=2)"),
    ],
)
def test_validation_messages(function, x, k, message):
    with pytest.raises(ValueError) as raised:
        function(np.array(x, dtype=float), k)
    assert str(raised.value) == message


def test_k_equal_to_n_minus_one_is_accepted():
    x = np.array([0.0, 1.0, 3.0, 7.0])
    assert info.kl_h(x, 3) == reference_kl_h(list(x), 3)


@pytest.mark.parametrize("n, where", [(2, 0), (2, 1), (10, 5), (1000, 0), (1000, 999), (100_000, 31_337)])
@pytest.mark.parametrize("function", [info.kl_h, info.kl_s])
def test_nan_is_refused_whatever_n_and_position(function, n, where):
    x = np.linspace(0.0, 1.0, n)
    x[where] = np.nan
    with pytest.raises(fatal_error_type()) as raised:
        function(x, 1)
    assert str(raised.value) == "x contains NaN"


def test_kl_s_result_array():
    x = np.array([0.0, 1.0, 2.0, 3.0, 10.0])
    terms = info.kl_s(x, 1)
    assert terms.dtype == np.float64 and terms.shape == (5,) and terms.strides == (8,)
    assert terms.flags.writeable and terms.flags.c_contiguous and terms.flags.f_contiguous
    assert terms.flags.owndata is False and terms.base is not None
    assert terms.tolist() == reference_kl_s(list(x), 1)
    assert np.mean(terms) == pytest.approx(info.kl_h(x, 1), rel=1e-14)
    terms[:] = 99.0  # the array is the caller's: writing into it changes no later result
    assert info.kl_s(x, 1).tolist() == reference_kl_s(list(x), 1)


def test_kl_s_mean_matches_kl_h(rng):
    x = rng.normal(size=10_000)
    assert np.mean(info.kl_s(x, 4)) == pytest.approx(info.kl_h(x, 4), rel=1e-12)


def test_kl_s_buffer_lives_with_its_array():
    terms = info.kl_s(np.array([0.0, 1.0, 3.0]), 1)
    owner = terms.base
    assert sys.getrefcount(owner) == 3  # the array's base, the local, the call's argument
    view = terms[1:]
    del terms
    gc.collect()
    assert view.tolist() == reference_kl_s([0.0, 1.0, 3.0], 1)[1:]  # still readable through the view


def test_inputs_are_never_modified(rng):
    x = rng.normal(size=5000)
    copy = x.copy()
    info.kl_h(x, 3)
    info.kl_s(x, 3)
    assert np.array_equal(x, copy)


def test_repeated_calls_are_bit_identical(rng):
    x = rng.normal(size=50_000)
    first_h, first_s = info.kl_h(x, 3), info.kl_s(x, 3).tobytes()
    for _ in range(5):
        assert info.kl_h(x, 3) == first_h
        assert info.kl_s(x, 3).tobytes() == first_s


def test_kl_s_arrays_are_freed(rng):
    result = run_python(
        """
        import numpy as np, resource
        from velmarquist import info
        x = np.random.default_rng(3).normal(size=100_000)
        for _ in range(20):
            info.kl_s(x, 3)
        before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        for _ in range(300):
            info.kl_s(x, 3)  # 800 kB each: 240 MB if they leaked
        after = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        print((after - before) // 1024)
        """
    )
    assert result.returncode == 0, result.stderr
    assert int(result.stdout) < 50  # MiB
