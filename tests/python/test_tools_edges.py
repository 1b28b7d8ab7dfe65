"""Edges of the analysis layer: lags, NumPy scalars, results that say how they were made,
labels kept, the long form of a matrix, correlation(), the rank transform, small samples."""

import warnings

import numpy as np
import pytest

import velmarquist_tools as vt
from velmarquist import info, stats

N = 300


@pytest.fixture
def pair(rng):
    x = rng.standard_normal(N)
    return x, 0.6 * x + 0.8 * rng.standard_normal(N)


@pytest.mark.parametrize("lags, shown", [([1.5], "1.5"), (1.5, "1.5"), (np.array([0.0, 2.0]), "0.0"), ([0, True], "True"), (["1"], "'1'")])
def test_non_integer_lags_are_refused(pair, lags, shown):
    with pytest.raises(TypeError) as caught:
        vt.lagged_mi(*pair, lags)
    assert str(caught.value) == f"lags must be integers (got {shown})"


def test_integer_lags_of_any_integer_type(pair):
    expected = vt.lagged_mi(*pair, [0, 1, -2])
    assert np.array_equal(vt.lagged_mi(*pair, np.array([0, 1, -2], dtype=np.int16)), expected)
    assert np.array_equal(vt.lagged_mi(*pair, [np.int64(0), 1, np.int8(-2)]), expected)
    assert vt.lagged_mi(*pair, np.int64(1))[0] == expected[1]


def test_lagged_mi_of_discrete_series(rng):
    x = rng.integers(0, 4, 500)
    y = np.r_[0, x[:-1]] + rng.integers(0, 2, 500)  # y follows x by one step
    profile = vt.lagged_mi(x, y, [0, 1, 2], discrete=True)
    assert profile[1] == vt.mutual_info(x[:-1], y[1:], discrete=True) and profile[1] > 10 * max(profile[0], profile[2])
    selected = vt.lagged_mi(x, y, [1], discrete=np.array([0, 1]))[0]
    assert selected == profile[1]


def test_numpy_seeds_and_flags(pair):
    by_int = vt.permutation_test(*pair, n_permutations=19, seed=3)
    by_numpy = vt.permutation_test(*pair, n_permutations=19, seed=np.int64(3))
    assert np.array_equal(by_int.null_distribution, by_numpy.null_distribution)
    assert vt.mutual_info(*pair, normalize=np.True_) == vt.mutual_info(*pair, normalize=True)
    assert vt.mutual_info(*pair, standardize=np.False_) == vt.mutual_info(*pair, standardize=False)
    matrix = vt.mi_matrix(np.c_[pair], p_values=np.True_, n_permutations=19, seed=np.uint8(3))
    assert matrix.p_values[0, 1] == vt.mi_matrix(np.c_[pair], p_values=True, n_permutations=19, seed=3).p_values[0, 1]


@pytest.mark.parametrize("seed, error", [(np.int64(-1), TypeError), (np.True_, TypeError), (2.0, TypeError)])
def test_seeds_still_refused(pair, seed, error):
    with pytest.raises(error, match="seed must be None, a non-negative int, a SeedSequence or a Generator"):
        vt.permutation_test(*pair, n_permutations=9, seed=seed)


def test_permutation_result_prints_a_summary_and_records_how_it_was_made(pair):
    result = vt.permutation_test(*pair, k=4, n_permutations=99, seed=11)
    assert (result.n, result.k, result.surrogate, result.seed_entropy, result.seed_spawn_key) == (N, 4, "shuffle", 11, ())
    text = str(result)
    assert text == (
        f"permutation test: statistic {result.statistic:.4g} nats, p = {result.p_value:.4g} "
        f"(99 shuffle surrogates; n = {N}, k = 4; seed entropy 11)"
    )
    assert "null_distribution" not in repr(result) and "array" not in repr(result)
    assert repr(result).startswith(f"PermutationResult(statistic={result.statistic!r}, p_value={result.p_value!r}")
    circular = vt.permutation_test(*pair, n_permutations=9, surrogate="circular", seed=1)
    assert f"(9 circular, block length {circular.block_length} surrogates;" in str(circular)


def test_an_unseeded_run_is_repeated_from_its_recorded_entropy(pair):
    first = vt.permutation_test(*pair, n_permutations=29)
    again = vt.permutation_test(*pair, n_permutations=29, seed=first.seed_entropy)
    assert first.seed_entropy != vt.permutation_test(*pair, n_permutations=29).seed_entropy
    assert np.array_equal(first.null_distribution, again.null_distribution)
    # A SeedSequence with a spawn key is repeated with both.
    child = np.random.SeedSequence(5).spawn(3)[2]
    spawned = vt.permutation_test(*pair, n_permutations=29, seed=child)
    repeated = vt.permutation_test(
        *pair, n_permutations=29, seed=np.random.SeedSequence(spawned.seed_entropy, spawn_key=spawned.seed_spawn_key)
    )
    assert spawned.seed_spawn_key == (2,)
    assert np.array_equal(spawned.null_distribution, repeated.null_distribution)


def test_information_correlation_keeps_labels():
    pandas = pytest.importorskip("pandas")
    frame = pandas.DataFrame([[np.nan, 0.5], [0.5, np.nan]], index=["a", "b"], columns=["a", "b"])
    result = vt.information_correlation(frame)
    assert isinstance(result, pandas.DataFrame)
    assert list(result.index) == list(result.columns) == ["a", "b"]
    assert result.loc["a", "b"] == vt.information_correlation(0.5) and np.isnan(result.loc["a", "a"])
    series = vt.information_correlation(pandas.Series([0.0, 0.5], index=["x", "y"], name="mi"))
    assert isinstance(series, pandas.Series) and series.name == "mi" and list(series.index) == ["x", "y"]
    assert series["y"] == vt.information_correlation(0.5)


def test_long_form_of_a_matrix_result(rng):
    pandas = pytest.importorskip("pandas")
    table = pandas.DataFrame(rng.standard_normal((200, 3)), columns=["a", "b", "c"])
    table.loc[:9, "c"] = np.nan  # the pairs with c use 190 rows
    table["b"] += table["a"]
    result = vt.mi_matrix(table, p_values=True, n_permutations=59, seed=2, nan="drop")
    long = result.to_frame()
    assert list(long.columns) == ["var1", "var2", "mi", "p", "q", "n"]
    assert list(zip(long.var1, long.var2)) == [("a", "b"), ("a", "c"), ("b", "c")]
    assert list(long.n) == [200, 190, 190] and long.n.dtype == np.int64
    for row in long.itertuples():
        assert row.mi == result.mi.loc[row.var1, row.var2]
        assert row.p == result.p_values.loc[row.var1, row.var2]
        assert row.q == result.q_values.loc[row.var1, row.var2]
    unlabelled = vt.mi_matrix(table.to_numpy(), p_values=True, n_permutations=59, seed=2, nan="drop")
    assert list(unlabelled.to_frame().var2) == [1, 2, 2]
    assert np.array_equal(unlabelled.n, result.n.to_numpy(), equal_nan=True)


CORRELATIONS = [
    ("pearson", stats.pearson_corr, lambda a: a),
    ("spearman", stats.spearman_corr, lambda a: a),
    ("phi", stats.phi_coef, lambda a: a > 0),
]


@pytest.mark.parametrize("method, raw, prepare", CORRELATIONS)
def test_correlation_takes_array_likes(pair, method, raw, prepare):
    x, y = (prepare(a) for a in pair)
    expected = raw(np.ascontiguousarray(x), np.ascontiguousarray(y))
    result = vt.correlation(x.tolist(), y.astype(np.int8) if method == "phi" else y, method)
    assert (result.statistic, result.p_value) == expected
    statistic, p_value = result  # unpacks as the raw function's tuple
    assert (statistic, p_value, result.method, result.n) == (*expected, method, N)


def test_correlation_drops_missing_rows_when_asked(pair):
    x, y = pair[0].copy(), pair[1]
    x[4] = np.nan
    result = vt.correlation(x, y, "spearman", nan="drop")
    keep = np.arange(N) != 4
    assert (result.statistic, result.p_value) == stats.spearman_corr(x[keep], y[keep]) and result.n == N - 1


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda: vt.correlation([1, 2, 3], [1, 2, 4], "kendall"), ValueError, "method must be 'pearson', 'spearman' or 'phi' (got 'kendall')"),
        (lambda: vt.correlation([0, 1, 2], [0, 1, 1], "phi"), ValueError, "method='phi' needs boolean samples: x holds values other than 0 and 1 (got 2.0)"),
        (lambda: vt.correlation([1.0, np.nan], [1, 2]), ValueError, "x has NaN at position 1; clean it or pass nan='drop'"),
    ],
)
def test_correlation_errors(call, error, message):
    with pytest.raises(error) as caught:
        call()
    assert str(caught.value) == message


def average_ranks(values):
    """Ranks 1..n, ties sharing the mean of their places: the O(n^2) definition."""
    return np.array([np.sum(values < v) + (np.sum(values == v) + 1) / 2 for v in values])


def test_rank_transform(pair, rng):
    x, y = pair
    x_tied = np.round(x, 2)  # ties, but not so many as to warn
    ranked = [vt.standardize(average_ranks(a)) for a in (x_tied, y)]
    assert vt.mutual_info(x_tied, y, transform="rank") == info.ksg_mi(*ranked, 3, False)
    # Any increasing function of x has the same ranks, so the same estimate bit for bit.
    assert vt.mutual_info(np.exp(3 * x), y, transform="rank") == vt.mutual_info(x, y, transform="rank")
    assert vt.mutual_info(np.exp(3 * x), y) != vt.mutual_info(x, y)
    assert vt.mutual_info(x, y, transform="none") == vt.mutual_info(x, y, standardize=False) == info.ksg_mi(x, y, 3, False)
    assert vt.mutual_info(x, y, transform="standardize") == vt.mutual_info(x, y)
    z = rng.standard_normal(N)
    ranked_z = vt.standardize(average_ranks(z))
    assert vt.conditional_mutual_info(x, y, z, transform="rank") == info.ksg_cmi(
        vt.standardize(average_ranks(x)), ranked[1], ranked_z, 3, False
    )
    test = vt.permutation_test(x, y, n_permutations=9, seed=1, transform="rank")
    assert test.statistic == vt.mutual_info(x, y, transform="rank")
    matrix = vt.mi_matrix(np.c_[x, y], transform="rank")
    assert matrix[0, 1] == test.statistic
    assert np.array_equal(vt.lagged_mi(x, y, [0]), [vt.mutual_info(x, y)])
    assert vt.lagged_mi(x, y, [0], transform="rank")[0] == test.statistic


@pytest.mark.parametrize(
    "options, message",
    [
        ({"transform": "copula"}, "transform must be 'standardize', 'rank' or 'none' (got 'copula')"),
        ({"transform": "rank", "standardize": False}, "pass transform or standardize=False, not both (standardize=False is transform='none')"),
    ],
)
def test_transform_errors(pair, options, message):
    for call in (vt.mutual_info, vt.permutation_test):
        with pytest.raises(ValueError) as caught:
            call(*pair, **options)
        assert str(caught.value) == message
    with pytest.raises(ValueError) as caught:
        vt.mi_matrix(np.c_[pair], **options)
    assert str(caught.value) == message


SMALL = [
    (lambda: vt.mutual_info([0.0, 1.0], [1.0, 0.0], k=1), 2),
    (lambda: vt.mutual_info(np.arange(19.0), np.arange(19.0) ** 2), 19),
    (lambda: vt.entropy(np.arange(5.0), k=1), 5),
    (lambda: vt.permutation_test(np.arange(10.0), np.arange(10.0) % 3, n_permutations=9, seed=0), 10),
    (lambda: vt.mi_matrix(np.arange(30.0).reshape(15, 2)), 15),
    (lambda: vt.mutual_info(np.r_[np.arange(25.0), [np.nan] * 8], np.arange(33.0), nan="drop"), 25),
]


@pytest.mark.parametrize("call, n", SMALL)
def test_small_samples_warn(call, n):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        call()
    messages = [str(w.message) for w in caught if issubclass(w.category, vt.SmallSampleWarning)]
    if n >= 20:
        assert messages == []
    else:
        assert messages[0] == (
            f"only {n} complete samples: an estimate from fewer than 20 is mostly its bias and scatter; "
            "read it as a rough guide at best"
        )


def test_two_samples_give_one_nat_with_a_warning():
    with pytest.warns(vt.SmallSampleWarning):
        assert vt.mutual_info([0.0, 1.0], [1.0, 0.0], k=1) == 1.0
