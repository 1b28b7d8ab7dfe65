"""velmarquist_tools at the edge: what input is taken, what is refused with which message, and
that the estimators are the extension's functions on the prepared samples."""

import math
import re

import numpy as np
import pytest

import velmarquist_tools as vt
from velmarquist import info

X5 = [0.5, 1.5, 3.0, 2.0, 4.5]


@pytest.mark.parametrize(
    "values",
    [
        X5,
        tuple(X5),
        np.array(X5),
        np.array(X5, dtype=np.float32),
        np.array(X5, dtype=">f8"),
        np.array(X5, dtype=np.float16),
        np.array(X5)[::-1][::-1].repeat(2)[::2],  # a strided view
        np.array(X5).reshape(5, 1),
        np.ma.masked_array(X5, mask=False),
    ],
    ids=["list", "tuple", "float64", "float32", "big-endian", "float16", "strided", "column", "unmasked"],
)
def test_real_samples_become_contiguous_native_float64(values):
    sample = vt.as_sample(values)
    assert sample.dtype == np.float64 and sample.dtype.isnative
    assert sample.flags.c_contiguous and sample.shape == (5,)
    np.testing.assert_array_equal(sample, np.asarray(X5, dtype=np.float64))


@pytest.mark.parametrize("dtype", [np.int8, np.uint16, np.int64, ">i4", np.bool_])
def test_integer_and_boolean_samples_are_converted(dtype):
    values = np.array([0, 1, 1, 0, 1], dtype=dtype)
    np.testing.assert_array_equal(vt.as_sample(values), [0.0, 1.0, 1.0, 0.0, 1.0])


def test_a_fitting_array_is_not_copied():
    values = np.array(X5)
    assert vt.as_sample(values) is values


REFUSED = [
    # (values, exception type, message pattern); the argument's name is "w" in every call.
    (np.zeros((4, 2)), ValueError, "w must be one-dimensional or a single column (got shape (4, 2))"),
    (np.zeros((1, 4)), ValueError, "w must be one-dimensional or a single column (got shape (1, 4))"),
    (np.zeros((2, 2, 2)), ValueError, "w must be one-dimensional or a single column (got shape (2, 2, 2))"),
    (3.0, ValueError, "w must be one-dimensional or a single column (got shape ())"),
    (np.array([1 + 2j, 3j]), TypeError, "w must hold real numbers (got dtype complex128)"),
    (np.array([1.0, None]), TypeError, "w must hold real numbers (got dtype object)"),
    (["1.0", "2.0"], TypeError, "w must hold real numbers (got dtype <U3)"),
    (np.array(["2026-01-01"], dtype="datetime64[D]"), TypeError, "w must hold real numbers (got dtype datetime64[D])"),
    (
        np.ma.masked_array([1.0, 2.0, 3.0], mask=[False, True, True]),
        ValueError,
        "w has 2 masked values: fill them (values.filled(...)) or compress them (values.compressed()) first, "
        "or pass nan='drop' to an estimator",
    ),
]


@pytest.mark.parametrize("values, error, message", REFUSED)
def test_refused_samples_name_the_argument(values, error, message):
    with pytest.raises(error, match=f"^{re.escape(message)}$"):
        vt.as_sample(values, "w")


NAN = float("nan")
ESTIMATOR_ERRORS = [
    # (call, exception type, exact message)
    (lambda: vt.mutual_info([1.0, NAN, 2.0, 3, 4], X5), ValueError, "x has NaN at position 1; clean it or pass nan='drop'"),
    (lambda: vt.mutual_info(X5, [1.0, 2, 3, 4, -math.inf]), ValueError, "y has an infinite value at position 4; clean it or pass nan='drop'"),
    (lambda: vt.conditional_mutual_info(X5, X5, [1.0, 2, NAN, NAN, 0]), ValueError, "z has NaN at position 2; clean it or pass nan='drop'"),
    (lambda: vt.entropy(np.ma.masked_array(X5, mask=[0, 0, 1, 0, 0])), ValueError,
     "x has 1 masked values: fill them (values.filled(...)) or compress them (values.compressed()) first, or pass nan='drop'"),
    (lambda: vt.mutual_info(X5, X5[:4]), ValueError, "x and y must have the same length (got 5 and 4)"),
    (lambda: vt.interaction_info(X5, X5, X5[:3]), ValueError, "x and z must have the same length (got 5 and 3)"),
    (lambda: vt.mutual_info(X5, X5, 5), ValueError, "k must be less than the number of complete samples (got k=5, n=5)"),
    (lambda: vt.mutual_info(X5, X5, 0), ValueError, "k must be at least 1 (got 0)"),
    (lambda: vt.mutual_info(X5, X5, 2.0), TypeError, "k must be an integer (got 2.0)"),
    (lambda: vt.mutual_info(X5, X5, True), TypeError, "k must be an integer (got True)"),
    (lambda: vt.mutual_info(X5, X5, nan="skip"), ValueError, "nan must be 'raise' or 'drop' (got 'skip')"),
    (lambda: vt.mutual_info(X5, X5, normalize=1), TypeError, "normalize must be True or False (got 1)"),
    (lambda: vt.mutual_info(X5, X5, standardize=None), TypeError, "standardize must be True or False (got None)"),
    (lambda: vt.mutual_info([2.0] * 5, X5), ValueError, "x is constant, so it cannot be standardised; pass standardize=False"),
    (lambda: vt.mutual_info([1.0, NAN, NAN, 2, 3], X5, 3, nan="drop"), ValueError,
     "k must be less than the number of complete samples (got k=3, n=3)"),
    (lambda: vt.standardize([1.0]), ValueError, "x needs at least two values to be standardised (got 1)"),
    (lambda: vt.standardize([1.0, NAN]), ValueError, "x has NaN at position 1; clean it or pass nan='drop'"),
    (lambda: vt.entropy(np.zeros((3, 2, 2))), ValueError,
     "x must be one sample, an (n, d) array, a DataFrame or a sequence of samples (got shape (3, 2, 2))"),
]


@pytest.mark.parametrize("call, error, message", ESTIMATOR_ERRORS)
def test_estimator_argument_errors(call, error, message):
    with pytest.raises(error) as raised:
        call()
    assert type(raised.value) is error
    assert str(raised.value) == message


@pytest.fixture
def gaussian():
    rng = np.random.default_rng(7)
    x = rng.standard_normal(800)
    y = 0.6 * x + 0.8 * rng.standard_normal(800)
    z = rng.standard_normal(800)
    return 40.0 * x + 3.0, 0.01 * y, 1e4 * z  # far from unit scale on purpose


def unit(values):
    values = np.asarray(values, dtype=np.float64)
    return (values - values.mean()) / values.std(ddof=1)


def test_estimators_are_the_extension_on_standardised_samples(gaussian):
    x, y, z = gaussian
    sx, sy, sz = unit(x), unit(y), unit(z)
    assert vt.mutual_info(x, y) == info.ksg_mi(sx, sy, 3, False)
    assert vt.mutual_info(x, y, 5, normalize=True) == info.ksg_mi(sx, sy, 5, True)
    assert vt.conditional_mutual_info(x, y, z, 4) == info.ksg_cmi(sx, sy, sz, 4, False)
    assert vt.interaction_info(x, y, z, normalize=True) == info.ksg_ii(sx, sy, sz, 3, True)
    assert vt.mutual_info(x, y, standardize=False) == info.ksg_mi(x, y, 3, False)
    # Entropy is estimated on the standardised sample and moved back to the units of x.
    assert vt.entropy(x, 2) == info.kl_h(sx, 2) + math.log(np.std(x, ddof=1))
    assert vt.entropy(x, 2, standardize=False) == info.kl_h(x, 2)


def test_standardising_makes_the_estimate_unit_free(gaussian):
    x, y, _ = gaussian
    raw = [info.ksg_mi(c * unit(x), unit(y), 3, False) for c in (1e-6, 1.0, 1e6)]
    # The raw call collapses at both extremes (the 1e-7 distance floor, then the coarse grid).
    assert raw[0] == 0.0 and raw[2] < 0.5 * raw[1]
    # Standardised, only rounding in the last bits of the scaled samples remains.
    reference = vt.mutual_info(x, y)
    assert reference == pytest.approx(raw[1], rel=1e-2)
    assert [vt.mutual_info(c * x, y) for c in (1e-6, 1e6)] == pytest.approx([reference] * 2, rel=1e-2)


def test_standardize_gives_zero_mean_unit_deviation_as_a_new_array():
    values = np.array([3.0, 5.0, 9.0, 11.0])
    result = vt.standardize(values)
    assert result is not values
    np.testing.assert_allclose([result.mean(), result.std(ddof=1)], [0.0, 1.0], atol=1e-15)
    np.testing.assert_array_equal(values, [3.0, 5.0, 9.0, 11.0])


def test_drop_uses_the_rows_complete_in_every_argument(gaussian):
    x, y, z = (values[:200].copy() for values in gaussian)
    x[[3, 50]] = np.nan
    y[7] = np.inf
    z = np.ma.masked_array(z, mask=np.arange(200) == 120)
    keep = np.ones(200, dtype=bool)
    keep[[3, 50, 7, 120]] = False
    expected = info.ksg_cmi(unit(x[keep]), unit(y[keep]), unit(z.data[keep]), 3, False)
    assert vt.conditional_mutual_info(x, y, z, nan="drop") == expected


@pytest.mark.filterwarnings("ignore::velmarquist_tools.ResolutionWarning")
def test_no_input_is_modified(gaussian):
    x, y, z = (values[:300].copy() for values in gaussian)
    x[10] = np.nan
    before = [x.copy(), y.copy(), z.copy()]
    vt.mutual_info(x, y, nan="drop")
    vt.conditional_mutual_info(x, y, z, nan="drop", normalize=True)
    vt.permutation_test(x, y, z, n_permutations=9, seed=1, nan="drop")
    vt.permutation_test(x, y, n_permutations=9, surrogate="block", seed=1, nan="drop")
    vt.mi_matrix(np.column_stack([x, y, z]), nan="drop", p_values=True, n_permutations=9, seed=2)
    vt.mi_matrix(np.column_stack([x, y, z]), nan="drop", p_values=True, n_permutations=9, correction="maxstat", seed=2)
    vt.lagged_mi(x, y, [-2, 0, 3], nan="drop")
    vt.lagged_mi(x, y, [-2, 0, 3], nan="drop", p_values=True, n_permutations=9, seed=3)
    vt.transfer_entropy(x, y, nan="drop")
    vt.transfer_entropy(x, y, nan="drop", p_values=True, n_permutations=9, seed=3)
    for array, copy in zip([x, y, z], before):
        np.testing.assert_array_equal(array, copy)


def test_pandas_series_including_nullable_ones():
    pandas = pytest.importorskip("pandas")
    series = pandas.Series([1.0, 2.5, None, 4.0], dtype="Float64")
    sample = vt.as_sample(pandas.Series([1, 2, 3], dtype="Int32"))
    np.testing.assert_array_equal(sample, [1.0, 2.0, 3.0])
    with pytest.raises(ValueError, match="^x has NaN at position 2; "):
        vt.entropy(series, 1)
    complete = np.array([1.0, 2.5, 4.0])
    with pytest.warns(vt.SmallSampleWarning):
        assert vt.entropy(series, 1, nan="drop") == info.kl_h(unit(complete), 1) + math.log(np.std(complete, ddof=1))


def test_information_correlation_is_the_gaussian_correlation():
    for rho in (0.0, 0.3, 0.9, 0.999):
        assert vt.information_correlation(-0.5 * math.log(1.0 - rho * rho)) == pytest.approx(rho, rel=1e-12, abs=1e-15)
    assert vt.information_correlation(-0.2) == 0.0
    values = vt.information_correlation(np.array([np.nan, 0.0, 0.5]))
    assert np.isnan(values[0]) and values[1] == 0.0 and values[2] == pytest.approx(math.sqrt(1 - math.exp(-1)))


def test_entropy_keeps_small_scales_clear_of_the_distance_floor():
    """N(0, sigma^2) at sigma = 1e-5: the raw estimate meets the 1e-7 floor; the standardised
    one is H(X / sigma) + ln sigma, within 0.05 nats of 0.5 ln(2 pi e sigma^2)."""
    sigma = 1e-5
    x = np.random.default_rng(5).normal(scale=sigma, size=10_000)
    analytic = 0.5 * math.log(2 * math.pi * math.e * sigma**2)
    assert abs(vt.entropy(x) - analytic) < 0.05
    assert vt.entropy(x, standardize=False) - analytic > 2.0  # floored distances


def frame(columns, index=None):
    pandas = pytest.importorskip("pandas")
    return pandas.DataFrame(columns, index=index)


def series(values, index=None):
    pandas = pytest.importorskip("pandas")
    return pandas.Series(values, index=index)


A8 = np.array([0.3, 1.2, 2.9, 0.4, 5.0, 3.3, 2.2, 4.1])
B8 = np.array([1.0, 0.2, 2.5, 3.7, 0.9, 4.4, 2.0, 3.1])

# (call, exception type, exact message): every conversion edge of the layer.
EDGE_ERRORS = [
    pytest.param(lambda: vt.mutual_info(series(A8), series(B8, index=range(1, 9))), ValueError,
                 "x and y have different indexes; align them first (for example with .align(other, join='inner')) "
                 "or pass NumPy arrays to pair values by position", id="series with different indexes"),
    pytest.param(lambda: vt.conditional_mutual_info(series(A8), B8, series(B8, index=A8)), ValueError,
                 "x and z have different indexes; align them first (for example with .align(other, join='inner')) "
                 "or pass NumPy arrays to pair values by position", id="the index of the first Series decides"),
    pytest.param(lambda: vt.transfer_entropy(series(A8), series(B8, index=list("abcdefgh"))), ValueError,
                 "source and target have different indexes; align them first (for example with .align(other, join='inner')) "
                 "or pass NumPy arrays to pair values by position", id="series pair of a time series"),
    pytest.param(lambda: vt.mi_matrix({"a": series(A8), "b": series(B8, index=range(8, 0, -1))}), ValueError,
                 "a and b have different indexes; align them first (for example with .align(other, join='inner')) "
                 "or pass NumPy arrays to pair values by position", id="mapping of series"),
    pytest.param(lambda: vt.mi_matrix(frame(np.column_stack([A8, B8, A8])).set_axis(["a", "b", "a"], axis=1)),
                 ValueError, "data has duplicate column labels ('a'); give each column its own label", id="duplicate labels"),
    pytest.param(lambda: vt.mutual_info(frame(np.column_stack([A8, B8, A8, B8])).set_axis(["p", "q", "p", "q"], axis=1), B8),
                 ValueError, "x has duplicate column labels ('p', 'q'); give each column its own label",
                 id="duplicate labels of one side"),
    pytest.param(lambda: vt.mi_matrix(np.column_stack([A8, np.full(8, 2.0), B8]), p_values=True, n_permutations=9), ValueError,
                 "column 1 is constant, so it cannot be standardised; pass standardize=False", id="constant column"),
    pytest.param(lambda: vt.mi_matrix({"a": A8, "flat": np.ones(8), "b": B8}, p_values=True), ValueError,
                 "flat is constant, so it cannot be standardised; pass standardize=False", id="constant labelled column"),
]


@pytest.fixture
def no_estimates(monkeypatch):
    """Any estimate raises, so a message that arrives shows that the check came before the work."""

    def refused(*args):
        raise AssertionError("an estimate ran before the input was refused")

    for name in ("ksg_mi", "ksg_cmi", "ksg_ii", "kl_h"):
        monkeypatch.setattr(info, name, refused)


@pytest.mark.parametrize("call, error, message", EDGE_ERRORS)
def test_conversion_edges_are_refused_before_any_work(no_estimates, call, error, message):
    with pytest.raises(error) as raised:
        call()
    assert str(raised.value) == message


def test_a_mapping_without_pandas_is_refused_before_any_work(no_estimates, monkeypatch):
    monkeypatch.setitem(__import__("sys").modules, "pandas", None)  # import pandas now fails
    with pytest.raises(ImportError) as raised:
        vt.mi_matrix({"a": A8, "b": B8, "c": A8 * B8}, p_values=True, n_permutations=9)
    assert str(raised.value) == "mi_matrix of labelled data returns a pandas DataFrame; install pandas"


def test_series_on_one_index_are_paired(gaussian):
    pandas = pytest.importorskip("pandas")
    x, y, _ = gaussian
    index = pandas.date_range("2026-01-01", periods=x.size, freq="h")
    assert vt.mutual_info(pandas.Series(x, index=index), pandas.Series(y, index=index)) == vt.mutual_info(x, y)
    # A Series beside an array is paired by position, as an array beside an array is.
    assert vt.mutual_info(pandas.Series(x, index=index[::-1]), y) == vt.mutual_info(x, y)


# (call, exception type, exact message): inputs of several columns, refused before any estimate.
MULTIVARIATE_ERRORS = [
    pytest.param(lambda: vt.mutual_info(np.column_stack([A8, np.r_[A8[:2], NAN, A8[3:]]]), B8), ValueError,
                 "x column 1 has NaN at position 2; clean it or pass nan='drop'", id="nan in a column"),
    pytest.param(lambda: vt.conditional_mutual_info(A8, B8, [A8, B8, np.r_[B8[:7], math.inf]]), ValueError,
                 "z column 2 has an infinite value at position 7; clean it or pass nan='drop'", id="inf in a sample of a sequence"),
    pytest.param(lambda: vt.mutual_info(frame({"u": A8, "v": np.full(8, 3.0)}), B8), ValueError,
                 "x column 'v' is constant, so it cannot be standardised; pass standardize=False", id="constant labelled column"),
    pytest.param(lambda: vt.entropy(np.column_stack([A8, A8 * 0 + 1])), ValueError,
                 "x column 1 is constant, so it cannot be standardised; pass standardize=False", id="constant column of entropy"),
    pytest.param(lambda: vt.mutual_info(A8, [B8, B8[:7]]), ValueError,
                 "x and y column 1 must have the same length (got 8 and 7)", id="samples of unequal length"),
    pytest.param(lambda: vt.mutual_info(np.column_stack([A8, B8]), B8[:5]), ValueError,
                 "x column 0 and y must have the same length (got 8 and 5)", id="sides of unequal length"),
    pytest.param(lambda: vt.mutual_info(np.zeros((8, 0)), B8), ValueError, "x has no columns (got shape (8, 0))", id="no columns"),
    pytest.param(lambda: vt.mutual_info(A8, [B8, np.array(["a"] * 8)]), TypeError,
                 "y column 1 must hold real numbers (got dtype <U1)", id="a column of strings"),
    pytest.param(lambda: vt.permutation_test(np.column_stack([A8, np.r_[NAN, B8[1:]]]), B8, n_permutations=9, nan="drop", k=7), ValueError,
                 "k must be less than the number of complete samples (got k=7, n=7)", id="k after dropping"),
]


@pytest.mark.parametrize("call, error, message", MULTIVARIATE_ERRORS)
def test_multivariate_input_errors_name_the_column(no_estimates, call, error, message):
    with pytest.raises(error) as raised:
        call()
    assert type(raised.value) is error
    assert str(raised.value) == message
