"""Permutation tests: the p-value's definition, calibration under each null, power, seeds and workers."""

import dataclasses
import math
import os

import numpy as np
import pytest

import velmarquist_tools as vt
from velmarquist import info

SANITIZED = os.environ.get("VELMARQUIST_TEST_SANITIZED") == "1"
# Calibration runs thousands of estimates; under AddressSanitizer that is minutes, not seconds.
calibration = pytest.mark.skipif(SANITIZED, reason="too slow under AddressSanitizer")
ALPHA = 0.05


def binomial_band(trials, rate=ALPHA, sds=3.0):
    """Rejection counts within 3 standard deviations of a binomial(trials, rate)."""
    sd = math.sqrt(trials * rate * (1 - rate))
    return max(0.0, trials * rate - sds * sd), trials * rate + sds * sd


def ar1(rng, n, phi):
    noise = rng.standard_normal(n + 200)
    series = np.empty(n + 200)
    series[0] = noise[0]
    for t in range(1, series.size):
        series[t] = phi * series[t - 1] + noise[t]
    return series[200:]


def rejections(draw, trials, **options):
    rng = np.random.default_rng(options.pop("data_seed"))
    return sum(vt.permutation_test(*draw(rng), seed=trial, **options).p_value <= ALPHA for trial in range(trials))


def test_p_value_counts_null_values_at_or_above_the_statistic():
    rng = np.random.default_rng(3)
    x, y = rng.standard_normal(300), rng.standard_normal(300)
    result = vt.permutation_test(x, y, n_permutations=59, seed=4)
    assert result.n_permutations == 59 and result.null_distribution.shape == (59,)
    assert result.surrogate == "shuffle" and result.block_length is None
    expected = (1 + np.count_nonzero(result.null_distribution >= result.statistic)) / 60
    assert result.p_value == expected
    assert result.statistic == vt.mutual_info(x, y)
    # Under independence the clamp puts a share of the null exactly at 0.
    assert np.count_nonzero(result.null_distribution == 0.0) > 0
    with pytest.raises(dataclasses.FrozenInstanceError):
        result.p_value = 0.0  # type: ignore[misc]


def test_a_statistic_clamped_at_zero_has_p_one():
    # Every radius is 2 and the raw estimate is -2/3, so the statistic is exactly 0.
    x = np.array([0.0, 1.0, 2.0, 3.0])
    y = np.array([1.0, 3.0, 0.0, 2.0])
    with pytest.warns(vt.SmallSampleWarning):
        result = vt.permutation_test(x, y, k=1, n_permutations=19, seed=0, standardize=False)
    assert result.statistic == info.ksg_mi(x, y, 1, False) == 0.0
    assert result.p_value == 1.0


def test_each_null_value_is_the_estimate_for_a_reordering_of_x():
    from velmarquist_tools import seeds
    from velmarquist_tools.surrogates import make_surrogate

    rng = np.random.default_rng(5)
    x, y, z = rng.standard_normal((3, 120))
    for surrogate, z_arg in [("shuffle", None), ("circular", None), ("block", None), ("local", z)]:
        result = vt.permutation_test(x, y, z_arg, n_permutations=5, surrogate=surrogate, seed=1, standardize=False)
        scheme = make_surrogate(surrogate, 120, None, 5, z_arg, series=(x, y))
        draws = seeds.generator(np.random.SeedSequence(1), 0)
        expected = []
        # A run's local surrogates are drawn all at once, the others one by one.
        local = iter(scheme.local_indexes(draws, 5)) if surrogate == "local" else None
        for _ in range(5):
            shuffled = x[next(local)] if local is not None else scheme.draw(x, draws)
            if surrogate != "local":  # which may repeat a value where all its neighbours are taken
                assert sorted(shuffled.tolist()) == sorted(x.tolist())
            if z_arg is None:
                expected.append(info.ksg_mi(shuffled, y, 3, False))
            else:
                expected.append(info.ksg_cmi(shuffled, y, z, 3, False))
        assert result.null_distribution.tolist() == expected
        assert len(set(expected)) > 1


def test_block_and_circular_surrogates_keep_runs_of_the_block_length():
    from velmarquist_tools.surrogates import make_surrogate

    x = np.arange(100, dtype=np.float64)
    rng = np.random.default_rng(0)
    for kind in ("circular", "block"):
        scheme = make_surrogate(kind, 100, 10, 5, None)
        drawn = scheme.draw(x, rng)
        assert sorted(drawn.tolist()) == x.tolist()
        steps = np.flatnonzero(np.diff(drawn) != 1.0)
        # Seams only: the values run on in steps of 1 for at least a block.
        assert np.all(np.diff(np.r_[-1, steps, 99]) >= (10 if kind == "circular" else 1))
        if kind == "block":
            assert set((drawn[::10] % 10).tolist()) == {0.0}
    # Without a block length, the automatic one of the samples: 1 for i.i.d. values.
    assert make_surrogate("block", 2500, None, 5, None, series=[rng.standard_normal(2500)]).block_length == 1


@pytest.mark.parametrize("shape, count", [((400,), 5), ((400, 3), 5), ((300, 2), 1), ((50, 3), 50)])
def test_local_surrogates_move_rows_only_among_neighbours_without_repeats_where_possible(shape, count):
    from velmarquist_tools.surrogates import local_orders, nearest_in

    z = np.random.default_rng(2).standard_normal(shape)
    n = shape[0]
    neighbours = nearest_in(z, count)
    assert np.array_equal(neighbours[:, 0], np.arange(n))
    orders = local_orders(neighbours, np.random.default_rng(7), 60)
    assert orders.shape == (60, n)
    for order in orders:
        assert (neighbours == order[:, None]).any(axis=1).all()  # only among the neighbours in z
        used = np.zeros(n, dtype=bool)
        used[order] = True
        # Of the samples that share a value, all but one found every neighbour's value taken.
        for value in np.flatnonzero(np.bincount(order, minlength=n) > 1):
            takers = np.flatnonzero(order == value)
            assert sum(not used[neighbours[i]].all() for i in takers) <= 1
        assert np.unique(order).size > 0.85 * n  # nearly a permutation
    # Not the identity: the draws move rows (a single neighbour, itself, moves none).
    moved = (orders != np.arange(n)).mean()
    assert moved == 0.0 if count == 1 else moved > 0.5
    # The same generator state gives the same draws; drawn in other group sizes too.
    assert np.array_equal(orders, local_orders(neighbours, np.random.default_rng(7), 60))
    if count > 1:
        assert not np.array_equal(orders, local_orders(neighbours, np.random.default_rng(8), 60))


def test_local_surrogates_draw_in_groups_whose_sizes_depend_on_the_test_alone(monkeypatch):
    from velmarquist_tools import surrogates

    z = np.random.default_rng(3).standard_normal((200, 2))
    neighbours = surrogates.nearest_in(z, 5)
    whole = surrogates.local_orders(neighbours, np.random.default_rng(1), 30)
    monkeypatch.setattr(surrogates, "LOCAL_GROUP_VALUES", 200 * 5 * 7)  # groups of 7 surrogates
    grouped = surrogates.local_orders(neighbours, np.random.default_rng(1), 30)
    # Another grouping draws other surrogates, each of them valid; a run is one test's unit.
    assert grouped.shape == whole.shape and not np.array_equal(grouped, whole)
    again = surrogates.local_orders(neighbours, np.random.default_rng(1), 30)
    assert np.array_equal(grouped, again)
    scheme = surrogates.make_surrogate("local", 200, None, 5, z)
    root = np.random.SeedSequence(4)
    x = np.arange(200.0)
    drawn = np.array(list(scheme.run(x, root, 0, 12)))
    assert np.array_equal(drawn, x[scheme.local_indexes(surrogates.seeds.generator(root, 0), 12)])


@pytest.mark.parametrize(
    "surrogate, z", [("shuffle", False), ("circular", False), ("block", False), ("local", True), ("auto", True)]
)
def test_same_seed_same_bits_whatever_the_workers(surrogate, z):
    rng = np.random.default_rng(11)
    x, y, w = rng.standard_normal((3, 300))
    args = (x, y, w) if z else (x, y)
    options = dict(n_permutations=120, surrogate=surrogate, seed=2026)
    serial = vt.permutation_test(*args, **options)
    again = vt.permutation_test(*args, **options)
    assert np.array_equal(serial.null_distribution, again.null_distribution)
    if surrogate in ("shuffle", "local"):  # the process route, once per kind of statistic
        spread = vt.permutation_test(*args, processes=2, **options)
        assert np.array_equal(serial.null_distribution, spread.null_distribution)
        assert (serial.statistic, serial.p_value) == (spread.statistic, spread.p_value)
    other = vt.permutation_test(*args, **{**options, "seed": 2027})
    assert not np.array_equal(serial.null_distribution, other.null_distribution)


def test_seed_forms():
    rng = np.random.default_rng(1)
    x, y = rng.standard_normal((2, 100))
    by_int = vt.permutation_test(x, y, n_permutations=9, seed=8).null_distribution
    by_sequence = vt.permutation_test(x, y, n_permutations=9, seed=np.random.SeedSequence(8)).null_distribution
    assert np.array_equal(by_int, by_sequence)
    first = vt.permutation_test(x, y, n_permutations=9, seed=np.random.default_rng(5)).null_distribution
    second = vt.permutation_test(x, y, n_permutations=9, seed=np.random.default_rng(5)).null_distribution
    assert np.array_equal(first, second)


X = np.linspace(0.0, 1.0, 40) ** 2
PERMUTATION_ERRORS = [
    (lambda: vt.permutation_test(X, X, surrogate="bootstrap"), ValueError,
     "surrogate must be one of 'auto', 'shuffle', 'circular', 'block', 'local' (got 'bootstrap')"),
    (lambda: vt.permutation_test(X, X, surrogate="local"), ValueError,
     "the 'local' surrogate permutes x within neighbourhoods of z; pass z"),
    (lambda: vt.permutation_test(X, X, X, local_neighbours=41), ValueError,
     "local_neighbours must satisfy 1 <= local_neighbours <= n (got 41, n=40)"),
    (lambda: vt.permutation_test(X, X, surrogate="circular", block_length=21), ValueError,
     "block_length must satisfy 1 <= block_length <= n // 2 for circular shifts (got 21, n=40)"),
    (lambda: vt.permutation_test(X, X, surrogate="block", block_length=40), ValueError,
     "block_length must satisfy 1 <= block_length < n (got 40, n=40)"),
    (lambda: vt.permutation_test(X, X, block_length=4), ValueError,
     "block_length applies to the 'circular' and 'block' surrogates, not to 'shuffle'"),
    (lambda: vt.permutation_test(X, X, surrogate="block", block_length=2.5), TypeError, "block_length must be an integer (got 2.5)"),
    (lambda: vt.permutation_test(X, X, n_permutations=0), ValueError, "n_permutations must be at least 1 (got 0)"),
    (lambda: vt.permutation_test(X, X, workers=0), ValueError, "workers must be at least 1 (got 0)"),
    (lambda: vt.permutation_test(X, X, processes=0), ValueError, "processes must be at least 1 (got 0)"),
    (lambda: vt.permutation_test(X, X, progress="yes"), TypeError,
     "progress must be True, False or a function of (done, total) (got 'yes')"),
    (lambda: vt.permutation_test(X, X, seed=-1), TypeError,
     "seed must be None, a non-negative int, a SeedSequence or a Generator (got -1)"),
    (lambda: vt.permutation_test(X, X[:30]), ValueError, "x and y must have the same length (got 40 and 30)"),
]


@pytest.mark.parametrize("call, error, message", PERMUTATION_ERRORS)
def test_permutation_test_argument_errors(call, error, message):
    with pytest.raises(error) as raised:
        call()
    assert type(raised.value) is error
    assert str(raised.value) == message


@calibration
def test_shuffle_is_calibrated_under_independence_and_powerful_under_dependence():
    trials = 300
    low, high = binomial_band(trials)
    false_positives = rejections(lambda rng: rng.standard_normal((2, 200)), trials, n_permutations=99, data_seed=1)
    assert low <= false_positives <= high

    def gaussian(rng):  # rho = 0.6: I = 0.223 nats
        x = rng.standard_normal(200)
        return x, 0.6 * x + 0.8 * rng.standard_normal(200)

    def nonlinear(rng):
        x = rng.uniform(-1, 1, 200)
        return x, x * x + 0.1 * rng.standard_normal(200)

    assert rejections(gaussian, 40, n_permutations=99, data_seed=2) >= 36
    assert rejections(nonlinear, 20, n_permutations=99, data_seed=3) == 20


@calibration
def test_autocorrelated_series_need_circular_or_block_surrogates():
    trials, n, phi = 100, 250, 0.9
    low, high = binomial_band(trials)

    def independent_series(rng):
        return ar1(rng, n, phi), ar1(rng, n, phi)

    with pytest.warns(vt.SurrogateWarning, match="pass surrogate='circular'$"):
        counts = {"shuffle": rejections(independent_series, trials, n_permutations=99, surrogate="shuffle", data_seed=4)}
    counts.update(
        (surrogate, rejections(independent_series, trials, n_permutations=99, surrogate=surrogate, data_seed=4))
        for surrogate in ("circular", "block")
    )
    assert counts["shuffle"] > 3 * high  # i.i.d. shuffles mistake autocorrelation for dependence
    assert low <= counts["circular"] <= high
    assert low <= counts["block"] <= high

    def coupled_series(rng):
        x = ar1(rng, n, phi)
        return x, x + ar1(rng, n, phi)

    assert rejections(coupled_series, 20, n_permutations=99, surrogate="circular", data_seed=5) >= 18


@calibration
def test_local_surrogates_test_conditional_independence():
    trials, n = 100, 200
    low, high = binomial_band(trials)

    def chain(rng):  # X -> Z -> Y: independent given Z
        x = rng.standard_normal(n)
        z = x + 0.6 * rng.standard_normal(n)
        return x, z + 0.6 * rng.standard_normal(n), z

    def direct(rng):  # and a direct X -> Y edge besides
        x, y, z = chain(rng)
        return x, y + 0.8 * x, z

    assert low <= rejections(chain, trials, n_permutations=49, data_seed=6) <= high
    assert rejections(direct, 20, n_permutations=49, data_seed=7) >= 18
