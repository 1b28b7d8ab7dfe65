"""Many tests at once: Benjamini-Hochberg's edges, the max-statistic correction of mi_matrix (power
where FDR with few surrogates has none, the family-wise error rate under the global null) and the
warning that says when the surrogates are too few for any discovery."""

import warnings

import numpy as np
import pytest

import velmarquist_tools as vt
from test_tools_permutation import binomial_band

NAN = np.nan


@pytest.mark.parametrize(
    "p, q",
    [
        # NaN passes through; the others are adjusted among themselves (m = 2, not 3).
        ([0.01, NAN, 0.5], [0.02, NAN, 0.5]),
        ([NAN, NAN], [NAN, NAN]),
        # A matrix keeps its shape; its NaN diagonal is not counted.
        ([[NAN, 0.01], [0.04, NAN]], [[NAN, 0.02], [0.04, NAN]]),
        (0.3, 0.3),
        ([0.0, 1.0], [0.0, 1.0]),
    ],
)
def test_benjamini_hochberg_passes_nan_and_keeps_the_shape(p, q):
    result = vt.benjamini_hochberg(p)
    assert result.shape == np.shape(q)
    np.testing.assert_allclose(result, q, rtol=1e-15)  # NaN where q is NaN, and only there


@pytest.mark.parametrize(
    "p, message",
    [
        ([0.01, 2.0, 0.5], "p-values must lie in [0, 1] (got 2.0 at position 1)"),
        ([-0.5], "p-values must lie in [0, 1] (got -0.5 at position 0)"),
        ([[0.1, NAN], [np.inf, 0.2]], "p-values must lie in [0, 1] (got inf at position (1, 0))"),
    ],
)
def test_benjamini_hochberg_refuses_values_outside_the_unit_interval(p, message):
    with pytest.raises(ValueError) as raised:
        vt.benjamini_hochberg(p)
    assert str(raised.value) == message


@pytest.fixture(scope="module")
def sparse_table():
    """30 independent columns of 100 samples but two dependent pairs, (0, 1) and (2, 3)."""
    rng = np.random.default_rng(1)
    data = rng.standard_normal((100, 30))
    data[:, 1] = data[:, 0] + 0.5 * rng.standard_normal(100)
    data[:, 3] = data[:, 2] + 0.8 * rng.standard_normal(100)
    return data


def discoveries(matrix, alpha=0.05):
    upper = np.triu_indices(matrix.shape[0], 1)
    return {(int(i), int(j)) for i, j in zip(*upper) if matrix[i, j] <= alpha}


def test_maxstat_finds_both_dependent_pairs_where_fdr_with_few_surrogates_cannot(sparse_table):
    with pytest.warns(vt.ResolutionWarning) as warned:
        fdr = vt.mi_matrix(sparse_table, p_values=True, n_permutations=199, seed=3)
    assert str(warned[0].message) == (
        "with n_permutations=199 no q-value of 435 pairs can reach alpha=0.05 unless many are significant: "
        "one that stands out alone needs p <= alpha / 435, below the smallest p-value 1/200; "
        "pass n_permutations=8699 or more, or correction='maxstat'"
    )
    assert fdr.p_values[0, 1] == fdr.p_values[2, 3] == 1 / 200  # no surrogate reached either
    assert discoveries(fdr.q_values) == set() and fdr.correction == "fdr"
    np.testing.assert_array_equal(fdr.adjusted_p_values, fdr.q_values)

    maxstat = vt.mi_matrix(sparse_table, p_values=True, n_permutations=199, seed=3, correction="maxstat")
    assert maxstat.correction == "maxstat"
    assert discoveries(maxstat.adjusted_p_values) == {(0, 1), (2, 3)}
    assert np.array_equal(maxstat.mi, fdr.mi, equal_nan=True)
    upper = np.triu_indices(30, 1)
    # The maximum over the pairs is at least each pair's own null value.
    assert np.all(maxstat.adjusted_p_values[upper] >= maxstat.p_values[upper])
    np.testing.assert_array_equal(maxstat.q_values[upper], vt.benjamini_hochberg(maxstat.p_values[upper]))


def test_maxstat_holds_the_family_wise_error_rate_under_the_global_null():
    # Six pairs of independent columns: uncorrected p-values reject somewhere in about
    # 1 - 0.9^6 = 47 % of the trials, the max-statistic in alpha = 10 %.
    trials, alpha = 100, 0.1
    low, high = binomial_band(trials, alpha)
    rng = np.random.default_rng(8)
    any_adjusted = any_raw = 0
    for trial in range(trials):
        result = vt.mi_matrix(rng.standard_normal((60, 4)), p_values=True, n_permutations=19, correction="maxstat", alpha=alpha, seed=trial)
        any_adjusted += bool(discoveries(result.adjusted_p_values, alpha))
        any_raw += bool(discoveries(result.p_values, alpha))
    assert low <= any_adjusted <= high
    assert any_raw > 2 * high


def test_corrections_share_the_estimates_and_maxstat_keeps_its_bits_in_processes():
    rng = np.random.default_rng(4)
    data = rng.standard_normal((80, 4))
    data[:, 1] += data[:, 0]
    none = vt.mi_matrix(data, p_values=True, n_permutations=59, correction="none", alpha=0.1, seed=5)
    fdr = vt.mi_matrix(data, p_values=True, n_permutations=59, alpha=0.1, seed=5)
    for name in ("mi", "p_values", "q_values"):
        assert np.array_equal(getattr(none, name), getattr(fdr, name), equal_nan=True)
    assert np.array_equal(none.adjusted_p_values, none.p_values, equal_nan=True)
    serial = vt.mi_matrix(data, 4, p_values=True, n_permutations=59, correction="maxstat", normalize=True, seed=5)
    spread = vt.mi_matrix(data, 4, p_values=True, n_permutations=59, correction="maxstat", normalize=True, seed=5, processes=2)
    for name in ("mi", "p_values", "q_values", "adjusted_p_values"):
        assert np.array_equal(getattr(serial, name), getattr(spread, name), equal_nan=True)
    assert np.array_equal(serial.mi, vt.mi_matrix(data, 4, normalize=True), equal_nan=True)
    assert serial.adjusted_p_values[0, 1] == 1 / 60


def test_maxstat_with_missing_values_and_a_progress_count():
    rng = np.random.default_rng(6)
    data = rng.standard_normal((80, 3))
    data[:, 2] += data[:, 1]
    data[4, 0] = np.nan
    seen = []
    result = vt.mi_matrix(
        data, p_values=True, n_permutations=19, correction="maxstat", nan="drop", seed=1,
        progress=lambda done, total: seen.append((done, total)),
    )
    # The three pairs' statistics one by one, then the joint draws (in chunks) up to the total.
    assert seen[:3] == [(1, 22), (2, 22), (3, 22)] and seen[-1] == (22, 22)
    assert all(done < later for (done, _), (later, _) in zip(seen, seen[1:]))
    assert result.mi[0, 1] == vt.mutual_info(data[:, 0], data[:, 1], nan="drop")
    assert result.adjusted_p_values[1, 2] == 1 / 20 and result.adjusted_p_values[0, 1] > 0.05


@pytest.mark.parametrize(
    "correction, columns, count, alpha, message",
    [
        ("fdr", 5, 49, 0.05,
         "with n_permutations=49 no q-value of 10 pairs can reach alpha=0.05 unless many are significant: one that "
         "stands out alone needs p <= alpha / 10, below the smallest p-value 1/50; pass n_permutations=199 or more, "
         "or correction='maxstat'"),
        ("fdr", 5, 199, 0.05, None),  # 10 / 200 = alpha exactly
        ("fdr", 3, 29, 0.1, None),
        ("maxstat", 5, 9, 0.05, "with n_permutations=9 the smallest p-value is 1/10, above alpha=0.05; pass n_permutations=19 or more"),
        ("maxstat", 5, 19, 0.05, None),
        ("none", 3, 9, 0.01, "with n_permutations=9 the smallest p-value is 1/10, above alpha=0.01; pass n_permutations=99 or more"),
        ("none", 3, 9, 0.1, None),
    ],
)
def test_resolution_warning_names_the_surrogates_that_would_do(correction, columns, count, alpha, message):
    data = np.random.default_rng(2).standard_normal((40, columns))
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        vt.mi_matrix(data, p_values=True, n_permutations=count, correction=correction, alpha=alpha, seed=0)
        vt.mi_matrix(data, n_permutations=count, correction=correction, alpha=alpha)  # no tests, no warning
    assert [str(warning.message) for warning in caught] == ([] if message is None else [message])
    assert all(warning.category is vt.ResolutionWarning for warning in caught)


T = np.random.default_rng(0).standard_normal((30, 3))
CORRECTION_ERRORS = [
    (lambda: vt.mi_matrix(T, correction="bonferroni"), ValueError, "correction must be one of 'fdr', 'maxstat', 'none' (got 'bonferroni')"),
    (lambda: vt.mi_matrix(T, alpha=1.0), ValueError, "alpha must be a number between 0 and 1 (got 1.0)"),
    (lambda: vt.mi_matrix(T, alpha="0.05"), ValueError, "alpha must be a number between 0 and 1 (got '0.05')"),
]


@pytest.mark.parametrize("call, error, message", CORRECTION_ERRORS)
def test_correction_argument_errors(call, error, message):
    with pytest.raises(error) as raised:
        call()
    assert str(raised.value) == message


@pytest.mark.parametrize("columns", [1, 2])
def test_maxstat_on_the_smallest_tables(columns):
    data = np.random.default_rng(3).standard_normal((50, columns))
    result = vt.mi_matrix(data, p_values=True, n_permutations=19, correction="maxstat", surrogate="circular", seed=1)
    assert result.adjusted_p_values.shape == (columns, columns)
    if columns == 2:  # one pair: the maximum over the pairs is the pair's own null
        assert result.adjusted_p_values[0, 1] == result.p_values[0, 1]


@pytest.fixture(scope="module")
def kinds_table():
    """Two dependent discrete columns (0, 1), a discrete column independent of all (2), and two
    continuous columns (3, 4) with a monotone dependence."""
    rng = np.random.default_rng(11)
    n = 200
    group = rng.integers(0, 3, n).astype(float)
    spread = rng.standard_normal(n)
    return np.column_stack([
        group, group + rng.integers(0, 2, n), rng.integers(0, 3, n).astype(float), spread,
        np.exp(spread + 0.5 * rng.standard_normal(n)),
    ])


@pytest.mark.parametrize("transform", ["standardize", "rank"])
def test_maxstat_estimates_the_joint_surrogates_by_the_kinds_of_the_pairs(kinds_table, transform):
    options = {"discrete": [0, 1, 2], "transform": transform}
    joint = vt.mi_matrix(kinds_table, p_values=True, n_permutations=39, correction="maxstat", seed=2, **options)
    assert np.array_equal(joint.mi, vt.mi_matrix(kinds_table, **options), equal_nan=True)
    assert discoveries(joint.adjusted_p_values) == {(0, 1), (3, 4)}
    # Under the plug-in estimate an independent discrete pair has a null of the same bias as its
    # statistic; a null from the neighbour estimate of tied values (0) would give it p = 1/40.
    assert joint.p_values[0, 2] > 0.05 and joint.p_values[1, 2] > 0.05
    assert np.array_equal(joint.n[np.triu_indices(5, 1)], np.full(10, 200.0))
    spread = vt.mi_matrix(kinds_table, p_values=True, n_permutations=39, correction="maxstat", seed=2, processes=2, **options)
    for name in ("mi", "p_values", "adjusted_p_values"):
        assert np.array_equal(getattr(joint, name), getattr(spread, name), equal_nan=True)


def test_maxstat_of_ranks_is_the_same_for_any_increasing_transform_of_a_column(kinds_table):
    # The joint surrogates are drawn from the transformed columns, so the whole result depends
    # on the ranks alone, as the statistic does.
    bent = kinds_table.copy()
    bent[:, 3] = np.arctan(3.0 * bent[:, 3])
    bent[:, 4] = np.log(bent[:, 4])
    results = [
        vt.mi_matrix(table, discrete=[0, 1, 2], transform="rank", p_values=True, n_permutations=19, correction="maxstat", seed=4)
        for table in (kinds_table, bent)
    ]
    for name in ("mi", "p_values", "adjusted_p_values"):
        assert np.array_equal(getattr(results[0], name), getattr(results[1], name), equal_nan=True)


def test_warnings_of_a_matrix_point_at_the_callers_line():
    data = np.random.default_rng(2).standard_normal((40, 5))
    data[:, 0] = np.cumsum(data[:, 0])  # autocorrelated: shuffles do not fit it
    data[:, 1] = np.cumsum(data[:, 1])
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        vt.mi_matrix(data, p_values=True, n_permutations=9, correction="maxstat", seed=0)
    assert {warning.category for warning in caught} == {vt.ResolutionWarning, vt.SurrogateWarning}
    assert {warning.filename for warning in caught} == {__file__}
