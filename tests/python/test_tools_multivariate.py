"""Several columns per side: the layer's estimates against an O(n^2) transcription, the
one-column bits, surrogates that move rows whole, the local test in a joint Z, transfer
entropy with real histories and a conditioning set."""

import math

import numpy as np
import pytest

import joint_reference as ref
from ksg_reference import capped, sqrt
import velmarquist_tools as vt
from test_tools_permutation import ALPHA, binomial_band, calibration
from velmarquist import info
from velmarquist_tools.surrogates import make_surrogate

native = pytest.importorskip("velmarquist_tools._native")


def unit(values):
    values = np.asarray(values, dtype=np.float64)
    return (values - values.mean()) / values.std(ddof=1)


def columns(array):
    return [unit(array[:, j]) for j in range(array.shape[1])]


@pytest.fixture(scope="module")
def correlated():
    """Six correlated Gaussian columns and a rounded copy of them (ties and duplicates), on far-from-unit scales."""
    rng = np.random.default_rng(41)
    data = rng.standard_normal((150, 6)) @ rng.standard_normal((6, 6))
    return {"continuous": data * np.array([1e-3, 1.0, 50.0, 1.0, 1e4, 0.1]), "ties": np.round(data)}


@pytest.mark.filterwarnings("ignore::velmarquist_tools.TiesWarning")  # the rounded columns are meant to tie
@pytest.mark.parametrize("kind", ["continuous", "ties"])
@pytest.mark.parametrize("dx, dy, dz", [(2, 1, 1), (1, 3, 2), (3, 3, 0), (2, 2, 2)])
def test_estimates_are_the_transcription_on_standardised_columns(correlated, kind, dx, dy, dz):
    data = correlated[kind]
    x, y, z = data[:, :dx], data[:, dx : dx + dy], data[:, dx + dy : dx + dy + dz]
    xs, ys, zs = columns(x), columns(y), columns(z)
    k = 4
    if dz == 0:
        raw = ref.mi(xs, ys, k)
        assert vt.mutual_info(x, y, k, clamp=False) == pytest.approx(raw, rel=1e-12, abs=1e-12)
        assert vt.mutual_info(x, y, k) == pytest.approx(max(raw, 0.0), rel=1e-12, abs=1e-12)
        expected = capped(max(raw, 0.0), sqrt(ref.entropy(k, xs) * ref.entropy(k, ys)))
        assert vt.mutual_info(x, y, k, normalize=True) == pytest.approx(expected, rel=1e-11, abs=1e-12)
        return
    raw = ref.cmi(xs, ys, zs, k)
    assert vt.conditional_mutual_info(x, y, z, k, clamp=False) == pytest.approx(raw, rel=1e-12, abs=1e-12)
    h_z = ref.entropy(k, zs)
    expected = capped(max(raw, 0.0), sqrt((ref.entropy(k, ys + zs) - h_z) * (ref.entropy(k, xs + zs) - h_z)))
    assert vt.conditional_mutual_info(x, y, z, k, normalize=True) == pytest.approx(expected, rel=1e-11, abs=1e-12)
    mi = ref.mi(xs, ys, k)
    assert vt.interaction_info(x, y, z, k) == pytest.approx(raw - mi, rel=1e-11, abs=1e-12)
    assert vt.interaction_info(x, y, z, k, normalize=True) == pytest.approx((raw - mi) / (abs(raw) + abs(mi)), rel=1e-11)


def test_entropy_of_several_columns_is_in_their_units(correlated):
    data = correlated["continuous"][:, :3]
    scale = sum(math.log(np.std(data[:, j], ddof=1)) for j in range(3))
    assert vt.entropy(data, 2) == pytest.approx(ref.entropy(2, columns(data)) + scale, rel=1e-12)
    assert vt.entropy(data, 2, standardize=False) == pytest.approx(ref.entropy(2, [data[:, j] for j in range(3)]), rel=1e-12)
    # Independent columns: the joint entropy is the sum of the marginal ones, up to the estimator's bias.
    rng = np.random.default_rng(8)
    independent = rng.standard_normal((5000, 2)) * np.array([1e-5, 1e3])
    analytic = math.log(2 * math.pi * math.e) + math.log(1e-5) + math.log(1e3)
    assert abs(vt.entropy(independent) - analytic) < 0.05


def test_every_form_of_several_columns_gives_the_same_bits(correlated):
    data = correlated["continuous"]
    x, y = data[:, :2], data[:, 2:5]
    expected = vt.mutual_info(x, y)
    assert vt.mutual_info(np.asfortranarray(x), y) == expected
    assert vt.mutual_info([x[:, 0], list(x[:, 1])], tuple(y.T)) == expected
    # One column in any of these forms is the one-sample path: the fixed functions' bits.
    assert vt.mutual_info(data[:, :1], [data[:, 1]]) == info.ksg_mi(unit(data[:, 0]), unit(data[:, 1]), 3, False)
    pandas = pytest.importorskip("pandas")
    assert vt.mutual_info(pandas.DataFrame(x), pandas.DataFrame(y, columns=list("abc"))) == expected
    assert vt.mutual_info(pandas.DataFrame(x[:, :1]), data[:, 2]) == vt.mutual_info(x[:, 0], data[:, 2])


def test_one_column_raw_estimates_are_the_fixed_functions_before_the_clamp():
    rng = np.random.default_rng(2)
    a, c = rng.standard_normal((2, 150))
    b = 0.6 * a + 0.8 * rng.standard_normal(150)
    mi = vt.mutual_info(a, b, clamp=False, standardize=False)
    cmi = vt.conditional_mutual_info(a, b, c, clamp=False, standardize=False)
    assert mi > 0 and mi == info.ksg_mi(a, b, 3, False)
    assert cmi > 0 and cmi == info.ksg_cmi(a, b, c, 3, False)
    # Under independence the raw estimate may fall below zero, where the clamp holds it at 0.
    rng = np.random.default_rng(1)
    raw = [vt.mutual_info(*rng.standard_normal((2, 100)), clamp=False) for _ in range(10)]
    assert min(raw) < 0.0
    assert all(vt.mutual_info(*rng.standard_normal((2, 100))) >= 0.0 for _ in range(10))


def test_drop_removes_rows_missing_in_any_column(correlated):
    data = correlated["continuous"].copy()
    data[[4, 90], 1] = np.nan
    data[17, 3] = np.inf
    keep = np.setdiff1d(np.arange(150), [4, 17, 90])
    assert vt.mutual_info(data[:, :2], data[:, 2:4], nan="drop") == vt.mutual_info(data[keep, :2], data[keep, 2:4])


@pytest.mark.parametrize("d", [1, 2, 3])
def test_gaussian_vectors_against_the_analytic_value(d):
    """MI of Gaussian vectors with d columns per side at n = 1e4 (each side's columns correlated
    0.3, X_j and Y_j 0.5) within 0.04 nats of -1/2 ln(det S / (det S_X det S_Y)): about three
    standard deviations of the estimate at this n, plus its bias, which grows with d."""
    side = np.full((d, d), 0.3) + 0.7 * np.eye(d)
    cov = np.block([[side, 0.5 * side], [0.5 * side, side]])
    analytic = -0.5 * math.log(np.linalg.det(cov) / (np.linalg.det(cov[:d, :d]) * np.linalg.det(cov[d:, d:])))
    data = np.random.default_rng(d).multivariate_normal(np.zeros(2 * d), cov, size=10_000)
    assert abs(vt.mutual_info(data[:, :d], data[:, d:]) - analytic) < 0.04


@pytest.mark.parametrize("kind", ["shuffle", "circular", "block", "local"])
def test_surrogates_move_the_rows_of_several_columns_whole(kind):
    rng = np.random.default_rng(3)
    x, z = rng.standard_normal((80, 3)), rng.standard_normal((80, 2))
    scheme = make_surrogate(kind, 80, None, 5, z if kind == "local" else None, series=[x])
    drawn = scheme.draw(x, np.random.default_rng(9))
    order = scheme.draw(np.arange(80.0), np.random.default_rng(9)).astype(int)
    assert np.array_equal(drawn, x[order])
    assert not np.array_equal(order, np.arange(80))


def joint_clouds():
    rng = np.random.default_rng(6)
    return {
        "rounded": np.round(rng.standard_normal((300, 3)), 1),  # many equal distances
        "grid": np.stack(np.meshgrid(np.arange(6.0), np.arange(5.0), np.arange(4.0)), axis=-1).reshape(-1, 3),
        "duplicates": np.repeat(rng.standard_normal((40, 2)), 5, axis=0),
        # Large enough for the windows along the first column, with sparse tails beyond them.
        "gaussian": rng.standard_normal((2000, 3)),
        "heavy tails": rng.standard_cauchy((2000, 2)),
        "rounded, windowed": np.round(rng.standard_normal((2000, 2)), 1),
    }


@pytest.mark.parametrize("cloud", list(joint_clouds()))
def test_local_neighbours_in_a_joint_space_are_the_nearest_under_the_maximum_norm(cloud):
    from velmarquist_tools.surrogates import nearest_in

    z = joint_clouds()[cloud]
    n = z.shape[0]
    distance = np.max(np.abs(z[:, None, :] - z[None, :, :]), axis=2)
    distance[np.arange(n), np.arange(n)] = -1.0
    # The brute force: by distance, then by index, the sample itself first.
    by_distance = np.argsort(distance, axis=1, kind="stable")
    for count in (1, 6, 25):
        assert np.array_equal(nearest_in(z, count), by_distance[:, :count])
    if n <= 300:
        assert np.array_equal(nearest_in(z, n), by_distance)


def test_permutation_test_of_several_columns():
    rng = np.random.default_rng(12)
    x = rng.standard_normal((200, 2))
    y = np.column_stack([x[:, 0] * x[:, 1] + 0.3 * rng.standard_normal(200), rng.standard_normal(200)])
    result = vt.permutation_test(x, y, n_permutations=19, seed=5)
    assert result.statistic == vt.mutual_info(x, y) and result.p_value == 0.05
    independent = vt.permutation_test(x, rng.standard_normal((200, 2)), n_permutations=19, seed=5)
    assert independent.p_value > 0.05
    # With a z of several columns: local surrogates by default, the same bits in processes.
    z = rng.standard_normal((200, 3))
    serial = vt.permutation_test(x, y, z, n_permutations=60, seed=5)
    spread = vt.permutation_test(x, y, z, n_permutations=60, seed=5, processes=2)
    assert serial.surrogate == "local" and serial.statistic == vt.conditional_mutual_info(x, y, z)
    assert np.array_equal(spread.null_distribution, serial.null_distribution)


def rejection_count(draw, trials, data_seed, **options):
    rng = np.random.default_rng(data_seed)
    return sum(vt.permutation_test(*draw(rng), seed=trial, **options).p_value <= ALPHA for trial in range(trials))


@calibration
def test_local_surrogates_in_a_three_column_z_hold_alpha_and_find_a_direct_link():
    trials, n = 200, 200
    low, high = binomial_band(trials)
    weights = np.array([[0.8, -0.5, 0.4], [0.3, 0.7, -0.6]])

    def chain(rng):  # X <- Z -> Y with Z of three columns: X and Y independent given Z
        z = rng.standard_normal((n, 3))
        return z @ weights[0] + 0.5 * rng.standard_normal(n), z @ weights[1] + 0.5 * rng.standard_normal(n), z

    def direct(rng):  # and a direct X -> Y link besides
        x, y, z = chain(rng)
        return x, y + x, z

    assert low <= rejection_count(chain, trials, 21, n_permutations=19) <= high
    assert rejection_count(direct, 20, 22, n_permutations=19) >= 18


def ar2_driving(rng, n):
    """y is AR(2); x follows y (x_t = y_{t-1} + noise), so x carries y's second lag but drives nothing."""
    noise = rng.standard_normal((2, n + 100))
    y = np.zeros(n + 100)
    for t in range(2, n + 100):
        y[t] = 0.2 * y[t - 1] + 0.6 * y[t - 2] + noise[0, t]
    x = np.r_[0.0, y[:-1]] + 0.5 * noise[1]
    return x[100:], y[100:]


@calibration
def test_transfer_entropy_needs_the_second_lag_of_an_ar2_target():
    """No coupling from x to y: with the target's history 2 the local-permutation test of the
    transfer entropy holds alpha; with history 1 the target's second lag leaks through x."""
    n = 250
    low, high = binomial_band(200)

    def views(history):
        def draw(rng):
            x, y = ar2_driving(rng, n)
            rows = vt.embed(y, 3)  # (y_t, y_{t-1}, y_{t-2})
            return x[1:-1], rows[:, 0], rows[:, 1] if history == 1 else rows[:, 1:]

        return draw

    x, y = ar2_driving(np.random.default_rng(0), n)
    source_past, now, target_past = views(2)(np.random.default_rng(0))
    assert vt.transfer_entropy(x, y, history=2) == vt.conditional_mutual_info(now, source_past, target_past)
    assert low <= rejection_count(views(2), 200, 31, n_permutations=19, surrogate="local") <= high
    assert rejection_count(views(1), 40, 32, n_permutations=19, surrogate="local") > 0.5 * 40


def test_conditional_transfer_entropy_removes_a_common_drivers_link():
    """w (AR(1)) drives x and y one step later; x does not drive y, yet x's past tells of w's,
    and so of y's next value. Given w's past, nothing is left."""
    rng = np.random.default_rng(4)
    n = 2000
    w = np.zeros(n)
    noise = rng.standard_normal((3, n))
    for t in range(1, n):
        w[t] = 0.9 * w[t - 1] + noise[0, t]
    x = np.r_[0.0, w[:-1]] + noise[1]
    y = np.r_[0.0, w[:-1]] + noise[2]
    rows = vt.embed(y, 2)  # (y_t, y_{t-1})
    plain = vt.permutation_test(x[:-1], rows[:, 0], rows[:, 1], n_permutations=19, seed=1)
    conditional = vt.permutation_test(x[:-1], rows[:, 0], np.column_stack([rows[:, 1], w[:-1]]), n_permutations=19, seed=1)
    assert plain.statistic == vt.transfer_entropy(x, y) > 0.05 and plain.p_value == 0.05
    assert conditional.statistic == vt.transfer_entropy(x, y, condition=w) < 0.01 and conditional.p_value > 0.05
    assert vt.transfer_entropy(w, y, condition=[x]) > 0.3  # the true driver stays


# Several columns beside the options of one-column variables: kinds, transforms, p-values.


@pytest.mark.parametrize(
    "call",
    [
        lambda x, d: vt.mutual_info(x, d, discrete="x"),
        lambda x, d: vt.mutual_info(d, x, mixed="y"),
        lambda x, d: vt.conditional_mutual_info(d, d, x, discrete=True),
        lambda x, d: vt.permutation_test(x, d, discrete=True, n_permutations=9),
    ],
    ids=["discrete x", "mixed y", "discrete z", "permutation test"],
)
def test_discrete_and_mixed_sides_of_several_columns_are_refused_by_name(call):
    rng = np.random.default_rng(4)
    x, d = rng.standard_normal((100, 2)), rng.integers(0, 3, 100).astype(float)
    with pytest.raises(ValueError, match=r"^[xyz] has 2 columns, but discrete= and mixed= name variables of one column"):
        call(x, d)


def test_rank_transform_is_taken_column_by_column():
    rng = np.random.default_rng(5)
    x = rng.standard_normal((300, 2))
    y = x[:, 0] - x[:, 1] + rng.standard_normal(300)
    bent = np.column_stack([np.exp(3 * x[:, 0]), x[:, 1] ** 3])  # increasing in each column
    assert vt.mutual_info(bent, y, transform="rank") == vt.mutual_info(x, y, transform="rank")
    assert vt.mutual_info(bent, y, transform="rank") != vt.mutual_info(bent, y)


def test_clamp_false_reaches_the_estimators_of_discrete_pairs():
    rng = np.random.default_rng(6)
    a, b = rng.integers(0, 3, 200), rng.integers(0, 2, 200)
    raw = vt.mutual_info(a, b, discrete=True, bias_correction="miller-madow", clamp=False)
    assert raw < 0.0  # the correction overshoots for an independent pair
    assert vt.mutual_info(a, b, discrete=True, bias_correction="miller-madow") == 0.0


def test_circular_shifts_of_several_columns_move_rows_whole_when_exhaustive():
    rng = np.random.default_rng(7)
    x = rng.standard_normal((40, 3))
    scheme = make_surrogate("circular", 40, 5, 5, None).for_count(999)
    assert scheme.exhaustive
    drawn = list(scheme.run(x, np.random.SeedSequence(1), 0, 3))
    for shift, surrogate in zip(range(5, 8), drawn, strict=True):
        np.testing.assert_array_equal(surrogate, x[(np.arange(40) - shift) % 40])


def test_circular_test_of_several_columns_shifts_by_rows():
    rng = np.random.default_rng(9)
    x = rng.standard_normal((40, 2))
    y = x[:, :1] + 0.5 * rng.standard_normal((40, 1))
    result = vt.permutation_test(x, y, surrogate="circular", block_length=5, n_permutations=999, seed=2)
    # Every shift in [5, 35] once: the range is that of the rows, not of the 80 values.
    assert result.n == 40 and result.null_distribution.size == 40 - 2 * 5 + 1
    # A shift by a multiple of the rows would give back the data itself.
    assert result.statistic > 0 and result.statistic not in result.null_distribution


def test_automatic_block_length_and_shuffle_warning_see_every_column():
    rng = np.random.default_rng(8)
    n = 400
    slow = np.zeros(n)
    for t in range(1, n):
        slow[t] = 0.95 * slow[t - 1] + rng.standard_normal()
    x = np.column_stack([rng.standard_normal(n), slow])  # the second column swings slowly
    y = np.column_stack([rng.standard_normal(n), np.roll(slow, 100) + rng.standard_normal(n)])
    result = vt.permutation_test(x, y, surrogate="circular", n_permutations=19, seed=1)
    assert result.block_length > 1
    with pytest.warns(vt.SurrogateWarning, match="^x and y are autocorrelated"):
        vt.permutation_test(x, y, n_permutations=9, seed=1)


def test_transfer_entropy_p_values_with_histories_and_a_condition():
    rng = np.random.default_rng(9)
    n = 400
    source = rng.standard_normal(n)
    target = np.r_[0.0, 0.0, 0.8 * source[:-2]] + 0.6 * rng.standard_normal(n)
    other = rng.standard_normal(n)
    options = dict(history=2, source_history=2, condition=other, transform="rank")
    result = vt.transfer_entropy(source, target, **options, p_values=True, n_permutations=49, seed=3)
    assert result.statistic == vt.transfer_entropy(source, target, **options)
    assert result.p_value == pytest.approx(1 / 50)
    assert result.n == n - 2  # the pasts reach two steps back
    back = vt.transfer_entropy(target, source, **options, p_values=True, n_permutations=49, seed=3)
    assert back.p_value > 0.05
