"""ksg_mi, ksg_cmi and ksg_ii as users call them: worked cases, a transcription of the
estimators, an independent estimator, argument errors, NaN, ties and reproducibility."""

import math

import numpy as np
import pytest

from velmarquist import info

from conftest import fatal_error_type, run_python
from ksg_reference import LN2, data_sets, psi, reference_cmi, reference_ii, reference_mi

LE = "\u2264"


# --- worked cases ---


A = np.array([0.0, 1.0])
B = np.array([0.0, 1.0, 2.0, 3.0])
C = np.array([3.0, 1.0, 0.0, 2.0])
D = np.array([1.0, 3.0, 0.0, 2.0])
Z2 = np.array([0.0, 0.0])
Z5 = np.full(4, 5.0)


@pytest.mark.parametrize(
    "call, expected, tolerance",
    [
        (lambda: info.ksg_mi(A, A, 1, False), 1.0, 1e-15),
        (lambda: info.ksg_mi(A, A, 1, True), 1 / (1 + LN2), 1e-15),
        (lambda: info.ksg_mi(B, C, 1, False), 17 / 24, 1e-15),
        (lambda: info.ksg_mi(B, B, 1, False), 1 + 1 / 2 + 1 / 3, 1e-15),
        (lambda: info.ksg_mi(B, D, 1, False), 0.0, 0.0),
        (lambda: info.ksg_mi(np.full(2, 0.5), np.full(2, 0.5), 1, False), 0.0, 0.0),
        # Near 1e10 the window of a duplicate pair rounds shut and holds nothing.
        (lambda: info.ksg_mi(np.full(2, 1e10), np.full(2, 1e10), 1, False), psi(2) - psi(1), 0.0),
        (lambda: info.ksg_cmi(A, A, Z2, 1, False), 1.0, 1e-15),
        (lambda: info.ksg_cmi(A, A, Z2, 1, True), 1.0 / 16.811243, 1e-7),
        (lambda: info.ksg_cmi(B, C, Z5, 1, False), 17 / 24, 1e-15),
        (lambda: info.ksg_cmi(B, D, Z5, 1, False), 0.0, 0.0),
        (lambda: info.ksg_ii(B, C, Z5, 1, False), 0.0, 1e-15),
        (lambda: info.ksg_ii(B, D, Z5, 1, True), 0.0, 0.0),
        # Duplicate triples near 1e10: the plane counts hold both samples, the windows none.
        (lambda: info.ksg_ii(np.full(2, 1e10), np.full(2, 1e10), np.full(2, 1e10), 1, False), -3.0, 1e-15),
        # MI is exactly 0 and CMI within rounding of it: |MI| + |CMI| < 1e-10 gives 0.0.
        (lambda: info.ksg_ii(A, Z2, Z2, 1, True), 0.0, 0.0),
    ],
)
def test_worked_cases(call, expected, tolerance):
    got = call()
    assert type(got) is float
    assert got == pytest.approx(expected, abs=tolerance, rel=0)


@pytest.mark.parametrize("n, seed", [(3, 1), (40, 2), (200, 3)])
@pytest.mark.parametrize("k", [1, 3])
@pytest.mark.parametrize("normalize", [False, True])
def test_against_the_transcription(n, seed, k, normalize):
    # Up to 256 samples the pool sums in index order, so the results agree bit for bit.
    for name, (x, y, z) in data_sets(n, seed).items():
        k_used = min(k, n - 1)
        xl, yl, zl = list(x), list(y), list(z)
        assert info.ksg_mi(x, y, k_used, normalize) == reference_mi(xl, yl, k_used, normalize), name
        assert info.ksg_cmi(x, y, z, k_used, normalize) == reference_cmi(xl, yl, zl, k_used, normalize), name
        assert info.ksg_ii(x, y, z, k_used, normalize) == reference_ii(xl, yl, zl, k_used, normalize), name


def test_larger_samples_agree_up_to_the_grouping_of_the_sums(rng):
    x = rng.normal(size=700)
    z = rng.normal(size=700)
    y = x + z + rng.normal(size=700)
    xl, yl, zl = list(x), list(y), list(z)
    assert info.ksg_mi(x, y, 3, False) == pytest.approx(reference_mi(xl, yl, 3, False), rel=1e-12)
    assert info.ksg_cmi(x, y, z, 3, True) == pytest.approx(reference_cmi(xl, yl, zl, 3, True), rel=1e-12)
    assert info.ksg_ii(x, y, z, 3, False) == pytest.approx(reference_ii(xl, yl, zl, 3, False), rel=1e-12)


# --- an independent estimator ---


@pytest.mark.parametrize("seed", [1, 2, 3])
@pytest.mark.parametrize("k", [1, 3, 6])
def test_mutual_information_agrees_with_scikit_learn(seed, k):
    sklearn_mi = pytest.importorskip("sklearn.feature_selection._mutual_info")
    rng = np.random.default_rng(seed)
    # All values lie in [1, 2), where differences of two values are exact: the window
    # bounds c - eps and c + eps in float64 then decide every boundary case as the other
    # estimator's |v - c| <= nextafter(eps, 0) does. (Across binades they can differ by
    # one count at the boundary, which moves the estimate by about 1e-5.)
    u = rng.normal(size=3000)
    x = 1.5 + 0.06 * u
    y = 1.5 + 0.04 * np.sin(2 * u) + 0.03 * rng.normal(size=3000)
    assert x.min() >= 1.0 and x.max() < 2.0 and y.min() >= 1.0 and y.max() < 2.0
    ours = info.ksg_mi(x, y, k, False)
    theirs = sklearn_mi._compute_mi_cc(x, y, k)
    # The estimators' digamma lies about 2.4e-9 below the exact one at small arguments;
    # that is the whole difference.
    assert ours == pytest.approx(theirs, abs=8e-9, rel=0)
    assert ours > 0.1


# --- properties of the estimates ---


def test_swapping_x_and_y(rng):
    x = rng.normal(size=3000)
    z = rng.normal(size=3000)
    y = x * z + rng.normal(size=3000)
    for normalize in (False, True):
        assert info.ksg_mi(x, y, 3, normalize) == info.ksg_mi(y, x, 3, normalize)
        assert info.ksg_cmi(x, y, z, 3, normalize) == pytest.approx(info.ksg_cmi(y, x, z, 3, normalize), rel=1e-12)
        assert info.ksg_ii(x, y, z, 3, normalize) == pytest.approx(info.ksg_ii(y, x, z, 3, normalize), rel=1e-12)


def test_ranges(rng):
    x = rng.normal(size=2000)
    z = rng.normal(size=2000)
    y = x + 0.1 * rng.normal(size=2000)
    assert 0.0 <= info.ksg_mi(x, rng.normal(size=2000), 3, False)
    assert 0.0 <= info.ksg_mi(x, y, 3, True) <= 1.0
    assert 0.0 <= info.ksg_cmi(x, y, z, 3, True) <= 1.0
    assert info.ksg_ii(x, y, y, 3, False) < 0.0  # conditioning on y removes what x tells about y
    assert -1.0 <= info.ksg_ii(x, y, y, 3, True) < 0.0
    # A constant z leaves the conditional estimate equal to the plain one. The plane
    # counts compare |x_j - x_i| < eps and the windows x_i - eps < x_j < x_i + eps; in one
    # binade, where differences are exact, the two agree on every boundary.
    u, w = 1.5 + 0.1 * np.tanh(x), 1.5 + 0.1 * np.tanh(y)
    constant = np.full(2000, 3.0)
    assert info.ksg_cmi(u, w, constant, 3, False) == pytest.approx(info.ksg_mi(u, w, 3, False), rel=1e-12)


def test_strided_and_reversed_views(rng):
    base = rng.normal(size=(3000, 3))
    x, y, z = base[:, 0], base[:, 1] + base[:, 0], base[:, 2]
    for view in (slice(None, None, 2), slice(None, None, -1), slice(None, None, -3)):
        vx, vy, vz = x[view], y[view], z[view]
        cx, cy, cz = vx.copy(), vy.copy(), vz.copy()
        assert not vx.flags.c_contiguous
        for normalize in (False, True):
            assert info.ksg_mi(vx, vy, 3, normalize) == info.ksg_mi(cx, cy, 3, normalize)
            assert info.ksg_cmi(vx, vy, vz, 3, normalize) == info.ksg_cmi(cx, cy, cz, 3, normalize)
            assert info.ksg_ii(vx, vy, vz, 3, normalize) == info.ksg_ii(cx, cy, cz, 3, normalize)


def test_ties_of_any_multiplicity_are_accepted():
    same = np.full(1000, 2.5)
    discrete = np.repeat(np.arange(5.0), 400)
    other = np.tile(np.arange(4.0), 500)
    for normalize in (False, True):
        assert info.ksg_mi(same, same, 3, normalize) == 0.0
        assert info.ksg_cmi(same, same, same, 3, normalize) == 0.0
        assert math.isfinite(info.ksg_ii(same, same, same, 3, normalize))
        assert math.isfinite(info.ksg_mi(discrete, other, 50, normalize))
        assert math.isfinite(info.ksg_cmi(discrete, other, discrete, 50, normalize))
        assert math.isfinite(info.ksg_ii(other, discrete, other, 50, normalize))


def test_inputs_are_never_modified(rng):
    x, y, z = rng.normal(size=(3, 5000))
    copies = x.copy(), y.copy(), z.copy()
    info.ksg_mi(x, y, 3, True)
    info.ksg_cmi(x, y, z, 3, True)
    info.ksg_ii(x, y, z, 3, True)
    assert all(np.array_equal(a, b) for a, b in zip((x, y, z), copies))


def test_read_only_inputs_are_accepted(rng):
    x, y, z = rng.normal(size=(3, 500))
    for a in (x, y, z):
        a.flags.writeable = False
    assert info.ksg_cmi(x, y, z, 2, False) == info.ksg_cmi(x.copy(), y.copy(), z.copy(), 2, False)


# --- errors ---


def vectors(*lengths):
    return [np.linspace(0.0, 1.0, n) for n in lengths]


X4, Y4, Z4 = vectors(4, 4, 4)
KSG_MISSING = "ksg_mi() missing 4 required positional arguments: 'x', 'y', 'k', and 'normalize'"


@pytest.mark.parametrize(
    "function, args, kwargs, error, message",
    [
        (info.ksg_mi, vectors(3, 2) + [1, False], {}, ValueError, "x and y must have same length"),
        (info.ksg_mi, vectors(0, 2) + [1, False], {}, ValueError, "x and y must have same length"),
        (info.ksg_mi, vectors(0, 0) + [0, False], {}, ValueError, "arrays must be non-empty"),
        (info.ksg_mi, vectors(1, 1) + [1, True], {}, ValueError, f"k must satisfy 1 {LE} k < n (got k=1, n=1)"),
        (info.ksg_mi, [X4, Y4, 4, False], {}, ValueError, f"k must satisfy 1 {LE} k < n (got k=4, n=4)"),
        (info.ksg_mi, [X4, Y4, 0, False], {}, ValueError, f"k must satisfy 1 {LE} k < n (got k=0, n=4)"),
        (info.ksg_cmi, vectors(4, 4, 3) + [1, False], {}, ValueError, "x, y and z must have same length"),
        (info.ksg_cmi, vectors(4, 4, 0) + [1, False], {}, ValueError, "x, y and z must have same length"),
        (info.ksg_cmi, vectors(0, 0, 0) + [1, False], {}, ValueError, "arrays must be non-empty"),
        (info.ksg_cmi, vectors(1, 1, 1) + [1, False], {}, ValueError, f"k must satisfy 1 {LE} k < n (got k=1, n=1)"),
        (info.ksg_ii, vectors(5, 5, 4) + [1, False], {}, ValueError, "x, y and z must have same length"),
        (info.ksg_ii, vectors(0, 0, 0) + [1, True], {}, ValueError, "arrays must be non-empty"),
        (info.ksg_ii, vectors(1, 1, 1) + [1, False], {}, ValueError, f"k must satisfy 1 {LE} k < n (got k=1, n=1)"),
        (info.ksg_ii, [X4, Y4, Z4, 4, True], {}, ValueError, f"k must satisfy 1 {LE} k < n (got k=4, n=4)"),
        (info.ksg_mi, [X4, Y4, 2**64 - 1, False], {}, ValueError,
         f"k must satisfy 1 {LE} k < n (got k=18446744073709551615, n=4)"),
        # Conversions come first and stop at the first parameter that fails.
        (info.ksg_mi, [X4, Y4, 1, 1], {}, TypeError, "argument 'normalize': 'int' object is not an instance of 'bool'"),
        (info.ksg_cmi, [X4, Y4, Z4, 1, None], {}, TypeError, "argument 'normalize': 'None' is not an instance of 'bool'"),
        (info.ksg_ii, [X4, Y4, Z4, 1, np.array([True])], {}, TypeError,
         "argument 'normalize': 'ndarray' object is not an instance of 'bool'"),
        (info.ksg_mi, [X4, [0.0, 1.0, 2.0, 3.0], 1, True], {}, TypeError,
         "argument 'y': 'list' object is not an instance of 'ndarray'"),
        (info.ksg_mi, [[0.0, 1.0], Y4, 1, 5], {}, TypeError,
         "argument 'x': 'list' object is not an instance of 'ndarray'"),
        (info.ksg_cmi, [X4, Y4, Z4.astype(np.float32), 1, True], {}, TypeError,
         "argument 'z': 'ndarray' object is not an instance of 'ndarray'"),
        (info.ksg_ii, [X4, Y4, None, 1, True], {}, TypeError, "argument 'z': 'None' is not an instance of 'ndarray'"),
        (info.ksg_ii, [X4, Y4, Z4, 2.0, True], {}, TypeError,
         "argument 'k': 'float' object cannot be interpreted as an integer"),
        (info.ksg_cmi, [X4, Y4, Z4, -1, True], {}, OverflowError, None),
        # Lengths are the body's: a conversion failure of k is reported before them.
        (info.ksg_cmi, vectors(4, 3, 2) + ["3", True], {}, TypeError,
         "argument 'k': 'str' object cannot be interpreted as an integer"),
        (info.ksg_mi, [], {}, TypeError, KSG_MISSING),
        (info.ksg_cmi, [X4, Y4], {"normalize": True}, TypeError,
         "ksg_cmi() missing 2 required positional arguments: 'z' and 'k'"),
        (info.ksg_ii, [X4, Y4, Z4, 1, True, 0], {}, TypeError, "ksg_ii() takes 5 positional arguments but 6 were given"),
        (info.ksg_mi, [X4, Y4, 1, True], {"x": X4}, TypeError, "ksg_mi() got multiple values for argument 'x'"),
        (info.ksg_mi, [X4, Y4, 1, True], {"z": X4}, TypeError, "ksg_mi() got an unexpected keyword argument 'z'"),
    ],
)
def test_errors(function, args, kwargs, error, message):
    with pytest.raises(error) as raised:
        function(*args, **kwargs)
    assert type(raised.value) is error
    if message is not None:
        assert str(raised.value) == message


def test_flags_and_keywords():
    x, y, z = B, C, Z5
    plain = info.ksg_mi(x, y, 1, False)
    assert info.ksg_mi(x, y, 1, np.bool_(False)) == plain
    assert info.ksg_mi(x, y, 1, np.bool_(True)) == info.ksg_mi(x, y, 1, True)
    assert info.ksg_mi(normalize=False, k=1, y=y, x=x) == plain
    assert info.ksg_cmi(x, y, z, np.int64(1), False) == info.ksg_cmi(x, y, z, True, False)  # k = True is 1
    assert info.ksg_ii(x, y, z=z, k=1, normalize=False) == info.ksg_ii(x, y, z, 1, False)


@pytest.mark.parametrize("n, where", [(2, 0), (10, 9), (3000, 1234)])
def test_nan_is_refused_naming_the_first_argument_that_holds_it(n, where):
    fatal = fatal_error_type()
    clean = [np.linspace(0.0, 1.0, n) for _ in range(3)]
    for position, name in enumerate("xyz"):
        arrays = [a.copy() for a in clean]
        arrays[position][where] = np.nan
        arrays[2][(where + 1) % n] = np.nan  # z too: the earlier argument is named
        calls = [lambda: info.ksg_cmi(*arrays, 1, True), lambda: info.ksg_ii(*arrays, 1, False)]
        if name != "z":
            calls.append(lambda: info.ksg_mi(arrays[0], arrays[1], 1, False))
        for call in calls:
            with pytest.raises(fatal) as raised:
                call()
            assert str(raised.value) == f"{name} contains NaN"
            assert not isinstance(raised.value, Exception)


def test_nan_comes_after_the_value_checks():
    x = np.array([np.nan, 1.0, 2.0])
    with pytest.raises(ValueError, match="^x and y must have same length$"):
        info.ksg_mi(x, x[:2], 1, False)
    with pytest.raises(ValueError, match=f"^k must satisfy 1 {LE} k < n \\(got k=3, n=3\\)$"):
        info.ksg_cmi(x, x, x, 3, False)


# --- reproducibility ---


def test_repeated_calls_are_bit_identical(rng):
    x = rng.normal(size=60_000)
    z = rng.normal(size=60_000)
    y = x + z + rng.normal(size=60_000)
    calls = [
        lambda: info.ksg_mi(x, y, 3, True),
        lambda: info.ksg_cmi(x, y, z, 3, True),
        lambda: info.ksg_ii(x, y, z, 3, True),
    ]
    for call in calls:
        first = call().hex()
        assert all(call().hex() == first for _ in range(20))


def test_large_calls_give_the_same_bits_whatever_ran_before_them():
    # Working arrays of 2 MiB and more are kept between calls and handed to later ones,
    # with whatever an earlier call left in them; no result may depend on that.
    result = run_python(
        """
        import numpy as np
        from velmarquist import info
        rng = np.random.default_rng(11)
        n = 300_000
        x = rng.normal(size=n); z = rng.normal(size=n); y = x + z + rng.normal(size=n)
        calls = {
            "kl_h": lambda: info.kl_h(x, 3).hex(),
            "kl_s": lambda: info.kl_s(y, 4).tobytes().hex(),
            "ksg_mi": lambda: info.ksg_mi(x, y, 3, True).hex(),
            "ksg_cmi": lambda: info.ksg_cmi(x, y, z, 5, True).hex(),
            "ksg_ii": lambda: info.ksg_ii(z, y, x, 3, True).hex(),
        }
        first = {name: call() for name, call in calls.items()}
        later = {name: call() for name, call in reversed(list(calls.items()))}
        again = {name: call() for name, call in calls.items()}
        print(first == later == again)
        """
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "True"


RESULTS_CODE = """
import numpy as np
from velmarquist import info
rng = np.random.default_rng(5)
x = rng.normal(size=40_000); z = rng.normal(size=40_000); y = x + z + rng.normal(size=40_000)
def results():
    return [info.ksg_mi(x, y, 3, False).hex(), info.ksg_mi(x, y, 3, True).hex(),
            info.ksg_cmi(x, y, z, 3, False).hex(), info.ksg_cmi(x, y, z, 3, True).hex(),
            info.ksg_ii(x, y, z, 3, False).hex(), info.ksg_ii(x, y, z, 3, True).hex()]
"""


def test_results_are_identical_across_processes():
    code = RESULTS_CODE + "\nprint(results())\n"
    first, second = run_python(code), run_python(code)
    assert first.returncode == 0 and second.returncode == 0, first.stderr + second.stderr
    assert first.stdout == second.stdout
    assert len(eval(first.stdout)) == 6  # noqa: S307 - our own output


def test_a_forked_child_computes_the_same_bits():
    result = run_python(
        RESULTS_CODE
        + """
import os
parent = repr(results())
read, write = os.pipe()
pid = os.fork()
if pid == 0:
    os.write(write, repr(results()).encode())
    os._exit(0)
os.close(write)
child = b""
while chunk := os.read(read, 1 << 16):
    child += chunk
_, status = os.waitpid(pid, 0)
print(status == 0, child.decode() == parent)
"""
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == ["True", "True"]
