"""Discrete and mixed variables: the plug-in, Ross and Gao et al. estimators and TiesWarning."""

import math
import warnings
from collections import Counter

import numpy as np
import pytest

import velmarquist_tools as vt
from velmarquist import info

sklearn_selection = pytest.importorskip("sklearn.feature_selection")
special = pytest.importorskip("scipy.special")


def plugin_reference(*columns, miller_madow=False):
    """I(X;Y), or I(X;Y|Z) for three columns, from dictionaries of counts."""
    n = len(columns[0])

    def entropy(*cols):
        counts = Counter(zip(*cols))
        h = -sum(c / n * math.log(c / n) for c in counts.values())
        return h + ((len(counts) - 1) / (2 * n) if miller_madow else 0.0)

    if len(columns) == 2:
        x, y = columns
        return entropy(x) + entropy(y) - entropy(x, y)
    x, y, z = columns
    return entropy(x, z) + entropy(y, z) - entropy(x, y, z) - entropy(z)


def mixed_reference(x, y, k):
    """Gao et al.'s estimate, O(n^2): exact max-norm distances, the digamma form of KSG."""
    n = len(x)
    dx, dy = np.abs(x[:, None] - x[None, :]), np.abs(y[:, None] - y[None, :])
    d = np.maximum(dx, dy)
    np.fill_diagonal(d, np.inf)
    total = 0.0
    for i in range(n):
        rho = np.sort(d[i])[k - 1]
        if rho > 0:
            k_used, n_x, n_y = k, np.sum(dx[i] < rho) - 1, np.sum(dy[i] < rho) - 1
        else:
            k_used, n_x, n_y = np.sum(d[i] == 0), np.sum(dx[i] == 0) - 1, np.sum(dy[i] == 0) - 1
        total += special.digamma(k_used) - special.digamma(n_x + 1) - special.digamma(n_y + 1)
    return max(0.0, total / n + special.digamma(n))


@pytest.fixture
def headline(rng):
    """i in 0..4 and i + {0, 1}: I = H(K) - ln 2 = 1.055 nats."""
    i = rng.integers(0, 5, 2000)
    return i, i + rng.integers(0, 2, 2000)


def test_a_discrete_pair_gets_the_plug_in_estimate_instead_of_zero(headline):
    i, k = headline
    with pytest.warns(vt.TiesWarning):
        collapsed = vt.mi_matrix(np.c_[i, k])
    assert collapsed[0, 1] == 0.0  # the neighbour estimate on tied columns: what discrete= mends
    expected = plugin_reference(i.tolist(), k.tolist())
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        matrix = vt.mi_matrix(np.c_[i, k], discrete=True)
        single = vt.mutual_info(i, k, discrete=["x", "y"])
    assert matrix[0, 1] == pytest.approx(expected, abs=1e-12)
    assert single == matrix[0, 1]
    truth = -(2 * 0.1 * math.log(0.1) + 4 * 0.2 * math.log(0.2)) - math.log(2)
    assert abs(single - truth) < 0.05


PLUGIN_CASES = {
    "headline": lambda rng: (lambda i: (i, i + rng.integers(0, 2, 500)))(rng.integers(0, 5, 500)),
    "independent": lambda rng: (rng.integers(0, 3, 400), rng.integers(0, 4, 400)),
    "booleans": lambda rng: (lambda b: (b, b ^ (rng.random(300) < 0.2)))(rng.random(300) < 0.5),
    "float categories": lambda rng: (lambda v: (v, np.round(v * 0.5 + rng.integers(0, 2, 300), 1)))(
        rng.choice([-1.5, 0.25, 7.0], 300)
    ),
    "one category": lambda rng: (np.zeros(50), rng.integers(0, 3, 50)),
}


@pytest.mark.parametrize("case", PLUGIN_CASES)
@pytest.mark.parametrize("correction", ["none", "miller-madow"])
def test_plug_in_estimate_and_its_correction_against_counts(rng, case, correction):
    x, y = PLUGIN_CASES[case](rng)
    expected = plugin_reference(x.tolist(), y.tolist(), miller_madow=correction == "miller-madow")
    got = vt.mutual_info(x, y, discrete=True, bias_correction=correction)
    assert got == pytest.approx(max(0.0, expected), abs=1e-12)


def test_miller_madow_takes_out_the_upward_bias_of_independent_tables(rng):
    # 6 x 6 independent cells, n = 300: the plug-in's bias is about (m - 1)^2 / 2n = 0.04.
    plain, corrected = [], []
    for _ in range(40):
        x, y = rng.integers(0, 6, 300), rng.integers(0, 6, 300)
        plain.append(vt.mutual_info(x, y, discrete=True))
        corrected.append(vt.mutual_info(x, y, discrete=True, bias_correction="miller-madow"))
    assert 0.03 < np.mean(plain) < 0.055
    assert np.mean(corrected) < 0.01


def class_data(rng, n, lonely):
    d = rng.integers(0, 4, n)
    c = np.exp(d + rng.standard_normal(n))
    if lonely:
        d[:3] = [10, 11, 12]  # classes of one sample are left out
    return c, d


@pytest.mark.parametrize("n, k, lonely", [(300, 3, False), (1000, 1, True), (2000, 5, False), (400, 12, False)])
def test_one_discrete_side_matches_scikit_learn(rng, n, k, lonely):
    c, d = class_data(rng, n, lonely)
    classif = sklearn_selection.mutual_info_classif(c[:, None], d, n_neighbors=k, random_state=0)[0]
    regression = sklearn_selection.mutual_info_regression(d[:, None], c, discrete_features=True, n_neighbors=k, random_state=0)[0]
    # scikit-learn adds noise of 1e-10 of the scale to continuous features, which moves no
    # neighbour of tie-free samples.
    assert vt.mutual_info(c, d, k, discrete="y") == pytest.approx(classif, abs=1e-9)
    assert vt.mutual_info(d, c, k, discrete=0) == pytest.approx(regression, abs=1e-9)


def class_reference(c, d, k):
    """Ross's estimate, O(n^2), k capped at the class size - 1, lone samples left out."""
    kept = np.array([np.sum(d == label) > 1 for label in d])
    c, d = c[kept], d[kept]
    terms = []
    for i in range(c.size):
        same = np.abs(c[d == d[i]] - c[i])
        k_i = min(k, same.size - 1)
        radius = np.sort(same)[k_i]  # [0] is the sample itself
        m = np.sum(np.abs(c - c[i]) < radius) if radius > 0 else np.sum(c == c[i])
        terms.append(special.digamma(k_i) - special.digamma(same.size) - special.digamma(m))
    return max(0.0, special.digamma(c.size) + np.mean(terms))


@pytest.mark.parametrize("k", [1, 4, 9])
def test_one_discrete_side_with_small_classes_against_a_transcription(rng, k):
    d = np.r_[rng.integers(0, 3, 120), [5, 6, 6, 7, 7, 7, 8, 8, 8, 8]]
    c = d + rng.standard_normal(d.size)
    assert vt.mutual_info(c, d, k, discrete="y", transform="none") == pytest.approx(class_reference(c, d, k), abs=1e-12)


def test_the_discrete_pair_matches_scikit_learn_too(headline):
    i, k = headline
    expected = sklearn_selection.mutual_info_classif(i[:, None], k, discrete_features=True)[0]
    assert vt.mutual_info(i, k, discrete=True) == pytest.approx(expected, abs=1e-12)


def mixed_clouds(rng, n):
    zero_inflated = np.where(rng.random(n) < 0.4, 0.0, rng.standard_normal(n))
    return {
        "tie-free": (rng.standard_normal(n), rng.standard_normal(n)),
        "zero-inflated x": (zero_inflated, zero_inflated + 0.5 * rng.standard_normal(n)),
        "rounded both": (np.round(rng.standard_normal(n), 1), np.round(rng.standard_normal(n), 1)),
        "discrete x, rounded y": (lambda i: (i, np.round(i + rng.standard_normal(n), 0)))(rng.integers(0, 3, n).astype(float)),
        "exact copies": (np.repeat(rng.standard_normal(n // 4), 4), np.repeat(rng.standard_normal(n // 4), 4)),
    }


@pytest.mark.parametrize("case", list(mixed_clouds(np.random.default_rng(0), 8)))
@pytest.mark.parametrize("k", [1, 3, 6])
def test_mixed_estimate_against_a_brute_force_transcription(case, k):
    x, y = mixed_clouds(np.random.default_rng(7), 240)[case]
    got = vt.mutual_info(x, y, k, mixed=True, transform="none")
    assert got == pytest.approx(mixed_reference(x, y, k), abs=1e-12)


def test_mixed_estimate_of_tie_free_samples_is_the_exact_distance_ksg(rng):
    x = rng.standard_normal(400)
    y = 0.6 * x + 0.8 * rng.standard_normal(400)
    # The module counts by windows centre +- radius, rounded, and differs in the boundary cases.
    assert vt.mutual_info(x, y, mixed="x") == pytest.approx(vt.mutual_info(x, y), abs=5e-3)
    assert vt.mutual_info(x, y, mixed="x") == pytest.approx(mixed_reference(vt.standardize(x), vt.standardize(y), 3), abs=1e-12)


def test_mixed_estimate_is_near_the_truth_where_the_neighbour_estimate_fails(rng):
    # Rain-like: X is 0 with probability 0.6, else N(3, 0.5^2); Y is 0 with X, else X + N(0, 0.25^2).
    # Y = 0 exactly when X = 0, so I = H(X = 0) + 0.4 I(X; Y | X != 0) = H_b(0.6) + 0.4 ln(5) / 2.
    n = 4000
    x = np.where(rng.random(n) < 0.6, 0.0, 3.0 + 0.5 * rng.standard_normal(n))
    y = np.where(x == 0.0, 0.0, x + 0.25 * rng.standard_normal(n))
    truth = -(0.6 * math.log(0.6) + 0.4 * math.log(0.4)) + 0.4 * 0.5 * math.log(5.0)
    with pytest.warns(vt.TiesWarning) as caught:
        plain = vt.mutual_info(x, y)
    assert [str(w.message)[:12] for w in caught] == ["x has 60% of", "y has 60% of"]
    assert plain == 0.0
    assert vt.mutual_info(x, y, mixed=True) == pytest.approx(truth, abs=0.05)
    assert vt.mutual_info(x, y, mixed=True, transform="rank") == pytest.approx(truth, abs=0.05)


def test_a_tied_continuous_side_is_mixed_for_the_class_estimate(rng):
    # Rounding makes most distances within a class 0, where Ross's estimate falls to 0;
    # naming the tied side mixed gives a neighbour estimate that allows the ties.
    d = rng.integers(0, 4, 2000)
    c = np.round(np.exp(d + rng.standard_normal(2000)), 0)
    with pytest.warns(vt.TiesWarning):
        assert vt.mutual_info(c, d, discrete="y") == 0.0
    exact = vt.mutual_info(c, d, discrete=True)  # c takes few enough values to count them
    assert vt.mutual_info(c, d, mixed="x", discrete="y") == pytest.approx(exact, abs=0.1)


def test_conditional_estimates_with_discrete_variables(rng):
    n = 3000
    z = rng.integers(0, 3, n)
    x = z + rng.integers(0, 2, n)
    y = x + rng.integers(0, 2, n)
    assert vt.conditional_mutual_info(x, y, z, discrete=True) == pytest.approx(
        plugin_reference(x.tolist(), y.tolist(), z.tolist()), abs=1e-12
    )
    assert vt.conditional_mutual_info(x, y, z, discrete=True, bias_correction="miller-madow") == pytest.approx(
        max(0.0, plugin_reference(x.tolist(), y.tolist(), z.tolist(), miller_madow=True)), abs=1e-12
    )
    # A discrete z and continuous x, y: the estimate within each value of z, weighted by its share.
    cx = z + rng.standard_normal(n)
    cy = cx + rng.standard_normal(n)
    expected = sum(np.mean(z == v) * info.ksg_mi(vt.standardize(cx)[z == v], vt.standardize(cy)[z == v], 3, False) for v in range(3))
    assert vt.conditional_mutual_info(cx, cy, z, discrete="z") == pytest.approx(expected, abs=1e-12)
    # x and y are independent given z: about 0, where the unconditioned pair is clearly dependent.
    independent_y = z + rng.integers(0, 2, n)
    assert vt.conditional_mutual_info(x, independent_y, z, discrete=True, bias_correction="miller-madow") < 0.01
    assert vt.mutual_info(x, independent_y, discrete=True) > 0.2


def test_permutation_test_of_discrete_pairs(headline, rng):
    i, k = headline
    dependent = vt.permutation_test(i, k, n_permutations=49, seed=3, discrete=True)
    assert dependent.statistic == vt.mutual_info(i, k, discrete=True)
    assert dependent.p_value == 1 / 50
    independent = vt.permutation_test(i, rng.integers(0, 5, i.size), n_permutations=99, seed=3, discrete=True)
    assert independent.p_value > 0.05
    # Each null value is the plug-in estimate of a shuffled x: the same tables, re-paired.
    assert np.all(independent.null_distribution >= 0.0) and np.unique(independent.null_distribution).size > 50


def test_matrix_of_mixed_kinds_by_label_serial_and_in_processes(rng):
    pandas = pytest.importorskip("pandas")
    n = 500
    group = rng.integers(0, 3, n)
    table = pandas.DataFrame({"group": group, "level": group + rng.integers(0, 2, n), "value": group + rng.standard_normal(n)})
    matrix = vt.mi_matrix(table, discrete=["group", "level"])
    assert matrix.loc["group", "level"] == vt.mutual_info(table["group"], table["level"], discrete=True)
    assert matrix.loc["group", "value"] == vt.mutual_info(table["group"], table["value"], discrete="x")
    assert matrix.loc["level", "value"] == vt.mutual_info(table["level"], table["value"], discrete="x")
    in_processes = vt.mi_matrix(table, discrete=["group", "level"], processes=2)
    assert np.array_equal(matrix.to_numpy(), in_processes.to_numpy(), equal_nan=True)


TIES = {
    "integers": (lambda rng: rng.integers(0, 5, 300).astype(float), {}, "x has 100% of its samples"),
    "rounded": (lambda rng: np.round(rng.standard_normal(300), 1), {}, "x has 89% of its samples"),
    "integers named discrete": (lambda rng: rng.integers(0, 5, 300).astype(float), {"discrete": "x"}, None),
    "integers named mixed": (lambda rng: rng.integers(0, 5, 300).astype(float), {"mixed": ["x"]}, None),
    "continuous": (lambda rng: rng.standard_normal(300), {}, None),
    "a third tied": (lambda rng: np.where(rng.random(300) < 0.33, 0.0, rng.standard_normal(300)), {}, None),
}


@pytest.mark.parametrize("case", TIES)
def test_ties_warning_where_most_samples_are_tied(rng, case):
    draw, options, expected = TIES[case]
    x = draw(rng)
    y = rng.standard_normal(300)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        vt.mutual_info(x, y, **options)
    messages = [str(w.message) for w in caught if issubclass(w.category, vt.TiesWarning)]
    if expected is None:
        assert messages == []
    else:
        assert len(messages) == 1 and messages[0].startswith(expected)
        assert caught[0].filename == __file__  # attributed to the caller


def test_ties_warning_says_what_to_pass():
    x = np.repeat(np.arange(10.0), 5)
    y = np.arange(50.0)
    with pytest.warns(vt.TiesWarning) as caught:
        vt.mutual_info(x, y)
    assert str(caught[0].message) == (
        "x has 100% of its samples at zero distance from their 3rd nearest neighbour (tied values), where "
        "neighbour estimates are unreliable (two such variables get 0): pass discrete=['x'] if it takes few "
        "values, or mixed=['x'] if only some of its values repeat"
    )
    with pytest.warns(vt.TiesWarning) as caught:
        vt.mi_matrix(np.c_[y, x], k=1)
    assert str(caught[0].message).startswith("column 1 has 100% of its samples at zero distance from their 1st nearest")
    assert "discrete=[1]" in str(caught[0].message)


X = np.arange(40.0)
OPTION_ERRORS = [
    (lambda: vt.mutual_info(X, X, discrete="w"), ValueError, "discrete names no variable: 'w' (the variables are 'x', 'y')"),
    (lambda: vt.mutual_info(X, X, discrete=[0, 2]), ValueError, "discrete names no variable: 2 (the variables are 'x', 'y')"),
    (lambda: vt.mutual_info(X, X, discrete=[True]), TypeError, "discrete must be True, False, or names or indexes of variables (got [True])"),
    (lambda: vt.mutual_info(X, X, discrete="x", mixed=["x"]), ValueError, "'x' is named by both discrete and mixed; a variable is one or the other"),
    (lambda: vt.mutual_info(X, X, discrete=True, bias_correction="jackknife"), ValueError, "correction must be 'none' or 'miller-madow' (got 'jackknife')"),
    (lambda: vt.mutual_info(X, X, discrete=True, normalize=True), ValueError, "normalize=True divides by differential entropies, so every variable must be continuous"),
    (lambda: vt.mi_matrix(np.c_[X, X], discrete=[0], normalize=True), ValueError, "normalize=True divides by differential entropies, so every variable must be continuous"),
    (lambda: vt.mi_matrix(np.c_[X, X], mixed=["a"]), ValueError, "mixed names no variable: 'a' (the variables are 0, 1)"),
    (
        lambda: vt.conditional_mutual_info(X, X, X, discrete="x"),
        ValueError,
        "conditional_mutual_info of discrete or mixed variables needs a discrete z, or all three continuous "
        "(got x discrete, y continuous, z continuous)",
    ),
    (
        lambda: vt.conditional_mutual_info(X, X, X, mixed="z"),
        ValueError,
        "conditional_mutual_info of discrete or mixed variables needs a discrete z, or all three continuous "
        "(got x continuous, y continuous, z mixed)",
    ),
]


@pytest.mark.parametrize("call, error, message", OPTION_ERRORS)
def test_option_errors(call, error, message):
    with pytest.raises(error) as caught:
        call()
    assert str(caught.value) == message
