"""velmarquist_tools._native: the estimators over samples of several columns, as the
analysis layer calls them.

    errors      one table of (call, exception type, exact message)
    one column  the bits of velmarquist.info's kl_h, kl_s, ksg_mi and ksg_cmi
    layouts     C and Fortran order, strided columns and (n,) against (n, 1): same bits
    Gaussians   analytic entropy, MI and CMI of Gaussian vectors at n = 1e4, within
                TOLERANCE nats
    workers     the same bits for 1, 2 and every worker; the pool's size follows the
                process's CPU affinity
    GIL         another Python thread runs while a call computes
    memory      a call that cannot get its memory raises MemoryError, and the module
                goes on computing the same bits
    neighbours  nearest_rows against a brute force over clouds with ties, duplicates, grids
                and constant columns, in 1 to 8 columns, for every worker count
"""

import json
import math

import numpy as np
import pytest

import velmarquist
from children import not_sanitized
from conftest import run_python
from velmarquist_tools import _native

LE = "\u2264"
# The KSG and KL estimates at n = 1e4 with k = 4 land within this many nats of the
# analytic values on the data below (bias and noise together; the worst seen is 0.036).
TOLERANCE = 0.06


def columns(n, d, seed):
    return np.random.default_rng(seed).standard_normal((n, d))


X = columns(10, 2, 1)
Y = columns(10, 3, 2)
Z = columns(10, 1, 3)
NAN_Y = Y.copy()
NAN_Y[4, 1] = np.nan
INF_Z = Z.copy()
INF_Z[0, 0] = -np.inf

ERRORS = [
    (lambda: _native.entropy([1.0, 2.0, 3.0], 1), TypeError,
     "argument 'x': expected a float64 NumPy array, got 'list'"),
    (lambda: _native.mutual_info(X, Y.astype(np.float32), 1), TypeError,
     "argument 'y': expected a float64 NumPy array, got one of dtype float32"),
    (lambda: _native.entropy(np.zeros((4, 2, 2)), 1), ValueError,
     "x must be a one- or two-dimensional array (got 3 dimensions)"),
    (lambda: _native.conditional_mutual_info(X, Y, np.array(2.0), 1), ValueError,
     "z must be a one- or two-dimensional array (got 0 dimensions)"),
    (lambda: _native.mutual_info(X, np.zeros((10, 0)), 1), ValueError, "y must have at least one column"),
    (lambda: _native.mutual_info(X, Y[:9], 1), ValueError, "x and y must have same length"),
    (lambda: _native.conditional_mutual_info(X, Y, Z[:3], 1), ValueError, "x, y and z must have same length"),
    (lambda: _native.entropy(np.zeros((0, 3)), 1), ValueError, "arrays must be non-empty"),
    (lambda: _native.entropy(X, 0), ValueError, f"k must satisfy 1 {LE} k < n (got k=0, n=10)"),
    (lambda: _native.mutual_info(X, Y, 10), ValueError, f"k must satisfy 1 {LE} k < n (got k=10, n=10)"),
    (lambda: _native.mutual_info(X, Y, -3), ValueError, f"k must satisfy 1 {LE} k < n (got k=-3, n=10)"),
    (lambda: _native.entropy(X, 2**70), ValueError, f"k must satisfy 1 {LE} k < n (got k={2**70}, n=10)"),
    # The checks read the values last.
    (lambda: _native.mutual_info(X, NAN_Y, -3), ValueError, f"k must satisfy 1 {LE} k < n (got k=-3, n=10)"),
    (lambda: _native.mutual_info(X, NAN_Y, 2), ValueError, "y contains NaN or infinity"),
    (lambda: _native.conditional_mutual_info(X, Y, INF_Z, 2), ValueError, "z contains NaN or infinity"),
    (lambda: _native.entropy(np.zeros((10, 65)), 1), ValueError, "x has 65 columns; at most 64 are supported"),
    (lambda: _native.mutual_info(np.zeros((10, 40)), np.zeros((10, 30)), 1), ValueError,
     "x and y have 70 columns together; at most 64 are supported"),
    (lambda: _native.entropy(X, "3"), TypeError, "argument 'k': 'str' object cannot be interpreted as an integer"),
    (lambda: _native.entropy(X, 3, local="yes"), TypeError,
     "argument 'local': 'str' object is not an instance of 'bool'"),
    (lambda: _native.entropy(X, 3, workers=-1), ValueError,
     "workers must be 0 (every core) or a positive number of threads (got -1)"),
    (lambda: _native.entropy(X), TypeError, "entropy() missing 1 required positional argument: 'k'"),
    (lambda: _native.conditional_mutual_info(X), TypeError,
     "conditional_mutual_info() missing 3 required positional arguments: 'y', 'z', and 'k'"),
    (lambda: _native.entropy(X, 3, False, 0, 1), TypeError,
     "entropy() takes from 2 to 4 positional arguments but 5 were given"),
    (lambda: _native.mutual_info(X, Y, 3, q=1), TypeError, "mutual_info() got an unexpected keyword argument 'q'"),
    (lambda: _native.mutual_info(X, Y, 3, x=X), TypeError, "mutual_info() got multiple values for argument 'x'"),
    (lambda: _native.nearest_rows(Z.astype(np.float32), 1), TypeError,
     "argument 'z': expected a float64 NumPy array, got one of dtype float32"),
    (lambda: _native.nearest_rows(np.zeros((4, 2, 2)), 1), ValueError,
     "z must be a one- or two-dimensional array (got 3 dimensions)"),
    (lambda: _native.nearest_rows(np.zeros((10, 0)), 1), ValueError, "z must have at least one column"),
    (lambda: _native.nearest_rows(Z, 10), ValueError, f"k must satisfy 1 {LE} k < n (got k=10, n=10)"),
    (lambda: _native.nearest_rows(Z, -1), ValueError, f"k must satisfy 1 {LE} k < n (got k=-1, n=10)"),
    (lambda: _native.nearest_rows(INF_Z, 2), ValueError, "z contains NaN or infinity"),
    (lambda: _native.nearest_rows(Z, 2, 1, 1), TypeError,
     "nearest_rows() takes from 2 to 3 positional arguments but 4 were given"),
]


@pytest.mark.parametrize("call, error, message", ERRORS, ids=[m for _, _, m in ERRORS])
def test_errors(call, error, message):
    with pytest.raises(error) as raised:
        call()
    assert type(raised.value) is error
    assert str(raised.value) == message


def one_column_data(n, tied):
    rng = np.random.default_rng(20261218 + n)
    x = rng.standard_normal(n)
    z = rng.standard_normal(n)
    y = x + z + rng.standard_normal(n)
    if tied:
        x, y, z = (np.round(v, 1) for v in (x, y, z))
    return x, y, z


@pytest.mark.parametrize("n", [300, 20_000])
@pytest.mark.parametrize("tied", [False, True], ids=["distinct", "tied"])
@pytest.mark.parametrize("k", [1, 4])
def test_one_column_is_the_bits_of_the_fixed_functions(n, tied, k):
    info = velmarquist.info
    x, y, z = one_column_data(n, tied)
    for shape in (lambda v: v, lambda v: v[:, None]):
        assert _native.entropy(shape(x), k).hex() == info.kl_h(x, k).hex()
        assert _native.entropy(shape(x), k, local=True).tobytes() == info.kl_s(x, k).tobytes()
        mi = _native.mutual_info(shape(x), shape(y), k)
        assert max(mi, 0.0).hex() == info.ksg_mi(x, y, k, False).hex()
        cmi = _native.conditional_mutual_info(shape(x), shape(y), shape(z), k)
        assert max(cmi, 0.0).hex() == info.ksg_cmi(x, y, z, k, False).hex()
    # Independent samples: the raw estimate is negative about half the time, and is
    # returned as it is, where ksg_mi returns 0.
    rng = np.random.default_rng(n)
    raw = [_native.mutual_info(rng.standard_normal(n), rng.standard_normal(n), k) for _ in range(6)]
    assert min(raw) < 0.0


@pytest.mark.parametrize("local", [False, True])
def test_every_layout_gives_the_same_bits(local):
    wide = columns(5000, 6, 8)
    c_order = np.ascontiguousarray(wide[:, ::2])
    layouts = [c_order, np.asfortranarray(c_order), wide[:, ::2]]
    y = columns(5000, 2, 9)
    z = columns(5000, 1, 10)

    def outcome(x):
        results = [_native.entropy(x, 3, local), _native.mutual_info(x, y, 3, local),
                   _native.conditional_mutual_info(y, z, x, 3, local)]
        return [np.asarray(r).tobytes() for r in results]

    first = outcome(layouts[0])
    for x in layouts[1:]:
        assert outcome(x) == first
    # A (n,) array is one column.
    one = np.asarray(_native.mutual_info(z[:, 0], y, 3, local))
    assert one.tobytes() == np.asarray(_native.mutual_info(z, y, 3, local)).tobytes()


def test_local_terms_average_to_the_estimate():
    x, y, z = columns(4000, 2, 11), columns(4000, 3, 12), columns(4000, 2, 13)
    y[:, 0] += x[:, 0]
    for estimate, local in [
        (_native.entropy(x, 3), _native.entropy(x, 3, local=True)),
        (_native.mutual_info(x, y, 3), _native.mutual_info(x, y, 3, local=True)),
        (_native.conditional_mutual_info(x, y, z, 3), _native.conditional_mutual_info(x, y, z, 3, local=True)),
    ]:
        assert local.shape == (4000,) and local.dtype == np.float64 and local.flags.writeable
        assert math.isclose(local.mean(), estimate, rel_tol=1e-12, abs_tol=1e-12)


@pytest.mark.parametrize("seed", range(3))
def test_gaussian_vectors_match_their_analytic_values(seed):
    n = 10_000
    rng = np.random.default_rng(seed)
    # H of a standard normal vector in 3 dimensions.
    z = rng.standard_normal((n, 3))
    assert abs(_native.entropy(z, 4) - 1.5 * math.log(2 * math.pi * math.e)) < TOLERANCE
    # Two pairs (x_j, y_j) of correlation rho: I = -ln(1 - rho^2) for the two together.
    rho = 0.6
    x = rng.standard_normal((n, 2))
    y = rho * x + math.sqrt(1 - rho**2) * rng.standard_normal((n, 2))
    assert abs(_native.mutual_info(x, y, 4) + math.log(1 - rho**2)) < TOLERANCE
    # Given Z, x and y share e1 alone: I(X;Y|Z) = I(e1; e1 + e2) = ln(2) / 2.
    e1, e2 = rng.standard_normal((2, n))
    xc = z @ [0.5, 0.3, -0.2] + e1
    yc = z @ [-0.4, 0.2, 0.6] + e1 + e2
    assert abs(_native.conditional_mutual_info(xc, yc, z, 4) - 0.5 * math.log(2)) < TOLERANCE
    # And independent of Z: about 0.
    assert abs(_native.conditional_mutual_info(rng.standard_normal(n), yc, z, 4)) < TOLERANCE


def test_the_same_bits_for_every_worker_count():
    x, y, z = columns(30_000, 2, 14), columns(30_000, 2, 15), columns(30_000, 3, 16)
    y += x

    def outcome(workers):
        results = [
            _native.entropy(x, 3, workers=workers),
            _native.mutual_info(x, y, 3, False, workers),
            _native.conditional_mutual_info(x, y, z, 3, workers=workers),
            _native.conditional_mutual_info(x, y, z, 3, local=True, workers=workers),
            _native.mutual_info(x[:, 0], y[:, 1], 3, workers=workers),
        ]
        return [np.asarray(r).tobytes() for r in results]

    every = outcome(0)
    for workers in (1, 2, _native.workers, _native.workers + 5):
        assert outcome(workers) == every


def test_the_pool_has_a_worker_for_each_cpu_the_process_may_run_on():
    result = run_python("""
        import os
        cpus = sorted(os.sched_getaffinity(0))[:2]
        os.sched_setaffinity(0, cpus)
        from velmarquist_tools import _native
        print(_native.workers, len(cpus))
    """)
    assert result.returncode == 0, result.stderr
    workers, cpus = result.stdout.split()
    assert workers == cpus


def test_another_thread_runs_while_a_call_computes():
    result = run_python("""
        import sys, threading
        import numpy as np
        from velmarquist_tools import _native
        x = np.random.default_rng(1).random((200_000, 3))
        entered, ended = threading.Event(), threading.Event()
        def profiler(frame, event, arg):
            if getattr(arg, "__name__", None) == "entropy":
                (entered if event == "c_call" else ended).set()
        def call():
            threading.setprofile(None)
            sys.setprofile(profiler)
            _native.entropy(x, 400)
            sys.setprofile(None)
        thread = threading.Thread(target=call)
        thread.start()
        entered.wait()
        # A call that held the GIL would finish before this loop could run.
        total = sum(range(200_000))
        print(ended.is_set(), total)
        thread.join()
    """)
    assert result.returncode == 0, result.stderr
    assert result.stdout.split()[0] == "False"


@not_sanitized
def test_a_call_that_cannot_get_its_memory_raises_memory_error():
    result = run_python("""
        import json, os, resource
        import numpy as np
        from velmarquist_tools import _native
        rng = np.random.default_rng(5)
        x, y, z = rng.random((2_000_000, 3)), rng.random((2_000_000, 2)), rng.random((2_000_000, 2))
        small = lambda: _native.conditional_mutual_info(x[:2000], y[:2000], z[:2000], 3, local=True).tobytes()
        reference = small()
        with open("/proc/self/statm") as f:
            mapped = int(f.read().split()[0]) * os.sysconf("SC_PAGE_SIZE")
        # 16 MB more address space than the process has now; each call needs far more.
        resource.setrlimit(resource.RLIMIT_AS, (mapped + 16 * 2**20, resource.RLIM_INFINITY))
        endings = {}
        for name, call in {
            "entropy": lambda: _native.entropy(x, 3),
            "entropy local": lambda: _native.entropy(x[:, 0], 3, local=True),
            "mutual_info": lambda: _native.mutual_info(x, y, 3),
            "conditional_mutual_info": lambda: _native.conditional_mutual_info(x, y, z, 3, local=True),
        }.items():
            try:
                call()
                endings[name] = "returned"
            except BaseException as error:
                endings[name] = type(error).__name__
        usable = small() == reference
        resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
        print(json.dumps({"endings": endings, "usable": usable}))
    """, timeout=300)
    assert result.returncode == 0, result.stderr
    report = json.loads(result.stdout.splitlines()[-1])
    assert report == {"endings": dict.fromkeys(report["endings"], "MemoryError"), "usable": True}
    assert len(report["endings"]) == 4


def brute_nearest_rows(z, k):
    """Row i: i, then the others by (maximum-norm distance, index)."""
    points = z.reshape(z.shape[0], -1)
    distance = np.max(np.abs(points[:, None, :] - points[None, :, :]), axis=2)
    np.fill_diagonal(distance, -1.0)
    return np.argsort(distance, axis=1, kind="stable")[:, : k + 1]


def neighbour_clouds():
    rng = np.random.default_rng(40)
    return {
        "gaussian 1": rng.standard_normal(300),
        "gaussian 3": rng.standard_normal((300, 3)),
        "heavy tails 2": rng.standard_cauchy((300, 2)),
        # Equal distances everywhere: the tie rule decides nearly every row.
        "grid 4": rng.integers(0, 3, (300, 4)).astype(float),
        "duplicates 5": np.repeat(rng.standard_normal((60, 5)), 5, axis=0),
        "constant column 8": np.column_stack([rng.standard_normal((300, 7)), np.ones(300)]),
        "wide 24": rng.standard_normal((120, 24)),
    }


@pytest.mark.parametrize("cloud", list(neighbour_clouds()))
def test_nearest_rows_are_the_brute_force_ones(cloud):
    z = neighbour_clouds()[cloud]
    n = z.shape[0]
    for k in (1, 4, 31, 33, n - 1):
        expected = brute_nearest_rows(z, k)
        for workers in (1, 2, 0):
            got = _native.nearest_rows(z, k, workers)
            assert got.dtype == np.int64 and got.shape == (n, k + 1)
            assert np.array_equal(got, expected), (k, workers)
    # Strided and Fortran-ordered views read in place give the same rows.
    if z.ndim == 2:
        assert np.array_equal(_native.nearest_rows(np.asfortranarray(z), 4), brute_nearest_rows(z, 4))
        assert np.array_equal(_native.nearest_rows(z[::2], 4), brute_nearest_rows(z[::2], 4))
