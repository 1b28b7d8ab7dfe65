"""Surrogate estimates in batches: the native batch entries and the tests built on them.

Every null value must be the bits that the surrogates estimated one at a time give. The
reference below draws them one at a time the way the layer always has (rng.permutation(x),
np.roll(x, shift), x[block_order(...)], each run from its own generator; a run's local
surrogates are drawn together, x[local_orders(...)])
and estimates each with the single calls; the batched results are compared with it bit for bit
(as uint64, so that 0.0 and -0.0 differ), for every scheme, with and without z, with several
columns a side, and for 1, 2 and all threads.
"""

import numpy as np
import pytest

import velmarquist
from children import last_json, run_child, script
import velmarquist_tools as vt
from velmarquist_tools import _native, matrix, permutation, seeds
from velmarquist_tools.estimators import cmi_estimate, mi_estimate
from velmarquist_tools.samples import standardized
from velmarquist_tools.surrogates import PER_RUN, OrderDraws, block_order, local_orders, make_surrogate, runs

N = 240


def bits(values):
    return np.asarray(values, dtype=np.float64).view(np.uint64)


def one_at_a_time_draws(scheme, x, root, count):
    """The surrogates of x drawn one at a time, as the layer draws them."""
    drawn = []
    for index, size in runs(scheme.count(count)):
        if scheme.exhaustive:
            first = scheme.block_length + index * PER_RUN
            drawn += [np.roll(x, shift, axis=0) for shift in range(first, first + size)]
            continue
        rng = seeds.generator(root, index)
        if scheme.kind == "local":
            drawn += [x[order] for order in local_orders(scheme.neighbours, rng, size)]
            continue
        for _ in range(size):
            if scheme.kind == "shuffle":
                drawn.append(rng.permutation(x))
            elif scheme.kind == "circular":
                shift = int(rng.integers(scheme.block_length, scheme.n - scheme.block_length + 1))
                drawn.append(np.roll(x, shift, axis=0))
            elif scheme.kind == "block":
                drawn.append(x[block_order(scheme.n, scheme.block_length, rng)])
    return drawn


def one_at_a_time_null(x, y, z, k, scheme, root, count):
    """The null distribution with each surrogate estimated by its own single call."""
    def statistic(sample):
        if z is None:
            if sample.ndim == 1 and y.ndim == 1:
                return velmarquist.info.ksg_mi(sample, y, k, False)
            return mi_estimate(sample, y, k)
        if sample.ndim == 1 and y.ndim == 1 and z.ndim == 1:
            return velmarquist.info.ksg_cmi(sample, y, z, k, False)
        return cmi_estimate(sample, y, z, k)

    return np.array([statistic(sample) for sample in one_at_a_time_draws(scheme, x, root, count)])


def prepared(sample):
    """The layer's standardisation, column by column."""
    if sample.ndim == 1:
        return standardized(sample, "x")
    return np.column_stack([standardized(sample[:, j], "x") for j in range(sample.shape[1])])


@pytest.fixture(scope="module")
def dependent():
    """x drives y; z drives both; a second column on every side. Autocorrelated a little, so
    that the automatic block length is above 1."""
    rng = np.random.default_rng(2027)
    z = np.cumsum(rng.standard_normal((N, 2)), axis=0) * 0.05 + rng.standard_normal((N, 2))
    x = z + rng.standard_normal((N, 2))
    y = x[:, ::-1] * 0.5 + z + rng.standard_normal((N, 2))
    return x, y, z


# (scheme, block length, with z, columns of x, y and z)
CASES = [
    ("shuffle", None, False, (1, 1, 0)),
    ("shuffle", None, True, (1, 1, 1)),
    ("shuffle", None, False, (2, 2, 0)),
    ("circular", 5, False, (1, 1, 0)),
    ("circular", None, True, (2, 1, 2)),
    ("circular", N // 2 - 20, False, (1, 1, 0)),   # fewer shifts than surrogates: each one once
    ("block", 7, False, (1, 2, 0)),
    ("block", None, True, (1, 1, 1)),
    ("local", None, True, (1, 1, 1)),
    ("local", None, True, (2, 2, 2)),
]


def sides(data, columns, with_z):
    x, y, z = data
    take = lambda sample, d: sample[:, 0] if d == 1 else sample[:, :d]  # noqa: E731
    return take(x, columns[0]), take(y, columns[1]), take(z, columns[2]) if with_z else None


@pytest.mark.parametrize("kind, length, with_z, columns", CASES)
@pytest.mark.parametrize("workers", [1, 2, None])
def test_batched_null_is_the_one_at_a_time_null_bit_for_bit(dependent, kind, length, with_z, columns, workers):
    x, y, z = sides(dependent, columns, with_z)
    count = 120  # three runs, the last one short
    result = vt.permutation_test(x, y, z, 3, n_permutations=count, surrogate=kind, block_length=length, seed=77,
                                 workers=workers)
    px, py = prepared(x), prepared(y)
    pz = None if z is None else prepared(z)
    # The scheme as the layer makes it, for x's rows.
    scheme = make_surrogate(kind, px.shape[0], result.block_length, 5, pz, series=[px, py] + ([] if pz is None else [pz]))
    scheme = scheme.for_count(count)
    expected = one_at_a_time_null(px, py, pz, 3, scheme, seeds.root_sequence(77), count)
    assert result.null_distribution.size == expected.size
    assert np.array_equal(bits(result.null_distribution), bits(expected))
    # A null that can tell the surrogates apart: many distinct values, not a constant.
    assert np.unique(expected).size > expected.size // 4
    statistic = np.count_nonzero(expected >= result.statistic)
    assert result.p_value == (1 + statistic) / (1 + expected.size)


@pytest.mark.parametrize(
    "entries, workers, shapes",
    [
        # The same slice of every run at once, as many as the bound holds: 50 x 5 runs.
        (PER_RUN * N, 2, [50, 50, 50, 40, 40]),
        (30 * N, 2, [30] * 5 + [24] * 3 + [8]),   # slices of 6, the short last run done first
        (3 * N, 4, [4] * 57 + [2]),               # never fewer surrogates than threads: 4 runs a group
        (1 << 21, 2, [125, 105]),                 # the default bound, 16 MiB: half a run a slice
    ],
)
def test_chunks_bound_the_orders_held_at_once_and_keep_the_bits(dependent, monkeypatch, entries, workers, shapes):
    x, y, _ = sides(dependent, (1, 1, 0), False)
    whole = vt.permutation_test(x, y, n_permutations=230, seed=3, processes=2)  # run by run
    held = []
    draw = OrderDraws.draw

    def recording(draws, parts, threads=None):
        held.append(sum(size for _, size in parts))
        return draw(draws, parts, threads)

    monkeypatch.setattr(permutation, "CHUNK_ENTRIES", entries)
    monkeypatch.setattr(OrderDraws, "draw", recording)
    chunked = vt.permutation_test(x, y, n_permutations=230, seed=3, workers=workers)
    assert held == shapes
    assert np.array_equal(bits(whole.null_distribution), bits(chunked.null_distribution))


@pytest.mark.parametrize("kind, length", [("circular", 5), ("local", None)])
@pytest.mark.parametrize("entries", [7 * N, 60 * N])
def test_chunks_in_run_order_keep_the_bits(dependent, monkeypatch, kind, length, entries):
    x, y, z = sides(dependent, (1, 1, 1), True)
    options = dict(z=z if kind == "local" else None, n_permutations=230, surrogate=kind, block_length=length, seed=3)
    whole = vt.permutation_test(x, y, processes=2, **options)  # run by run
    monkeypatch.setattr(permutation, "CHUNK_ENTRIES", entries)
    chunked = vt.permutation_test(x, y, workers=2, **options)
    assert np.array_equal(bits(whole.null_distribution), bits(chunked.null_distribution))


def test_progress_counts_the_surrogates_up_to_the_total(dependent, monkeypatch):
    x, y, _ = sides(dependent, (1, 1, 0), False)
    monkeypatch.setattr(permutation, "CHUNK_ENTRIES", 100 * N)
    calls = []
    vt.permutation_test(x, y, n_permutations=230, seed=3, workers=2,
                        progress=lambda done, total: calls.append((done, total)))
    assert calls == [(done, 230) for done in (100, 190, 230)]


def test_discrete_samples_take_the_one_at_a_time_route_with_the_same_draws():
    rng = np.random.default_rng(8)
    x = rng.integers(0, 3, N).astype(float)
    y = x + rng.integers(0, 2, N)
    serial = vt.permutation_test(x, y, n_permutations=60, seed=9, discrete=True)
    spread = vt.permutation_test(x, y, n_permutations=60, seed=9, discrete=True, processes=2)
    assert np.array_equal(bits(serial.null_distribution), bits(spread.null_distribution))
    assert serial.p_value == spread.p_value and serial.p_value < 0.05


@pytest.mark.filterwarnings("ignore::velmarquist_tools.ResolutionWarning")
@pytest.mark.parametrize("workers", [1, 2, None])
def test_matrix_p_values_are_each_pairs_permutation_test(dependent, workers):
    table = np.column_stack(dependent)[:, :4]
    result = vt.mi_matrix(table, p_values=True, n_permutations=39, seed=12, workers=workers)
    root = seeds.root_sequence(12)
    pairs = [(i, j) for i in range(4) for j in range(i + 1, 4)]
    for number, (i, j) in enumerate(pairs):
        alone = vt.permutation_test(table[:, i], table[:, j], n_permutations=39, surrogate="shuffle",
                                    seed=seeds.child(root, number))
        assert result.p_values[i, j] == result.p_values[j, i] == alone.p_value
        assert result.mi[i, j] == alone.statistic


@pytest.mark.filterwarnings("ignore::velmarquist_tools.ResolutionWarning")
@pytest.mark.parametrize("discrete, normalize", [([3], False), (False, True)])
def test_matrix_in_turn_equals_the_pairs_one_process_each(dependent, discrete, normalize):
    # Continuous pairs go through one stream of chunks, a discrete column's pairs one at a
    # time (normalize=True wants every column continuous), and missing values give pairs of
    # their own lengths: every matrix the same bits as the pairs run one at a time in worker
    # processes, and progress counts every pair once.
    rng = np.random.default_rng(13)
    table = np.column_stack([*dependent, rng.integers(0, 3, N).astype(float)])[:, [0, 1, 2, 6 if discrete else 3]]
    table[rng.choice(N, 9, replace=False), 1] = np.nan
    options = dict(p_values=True, n_permutations=60, seed=5, discrete=discrete, nan="drop", normalize=normalize)
    seen = []
    here = vt.mi_matrix(table, progress=lambda done, total: seen.append((done, total)), **options)
    spread = vt.mi_matrix(table, processes=2, **options)
    for name in ("mi", "p_values", "q_values", "n"):
        assert np.array_equal(bits(getattr(here, name)), bits(getattr(spread, name))), name
    assert [done for done, _ in seen] == list(range(1, 7)) and {total for _, total in seen} == {6}
    assert np.nanmin(here.p_values) < 0.05 < np.nanmax(here.p_values)


# The native entries themselves: any strides of x and of the orders, and their errors.


@pytest.fixture(scope="module")
def batch():
    rng = np.random.default_rng(4)
    x, y, z = rng.standard_normal((3, 300, 2))
    y += x
    orders = np.array([rng.permutation(300) for _ in range(17)])
    return x, y, z, orders


@pytest.mark.parametrize("layout", ["contiguous", "strided x", "reversed orders", "fortran orders"])
@pytest.mark.parametrize("workers", [1, 2, 0])
def test_native_batch_is_the_single_calls(batch, layout, workers):
    x, y, z, orders = batch
    if layout == "strided x":
        x = np.repeat(x, 2, axis=0)[::2]
    elif layout == "reversed orders":
        orders = orders[::-1, ::-1]
    elif layout == "fortran orders":
        orders = np.asfortranarray(orders)
    mi = _native.mutual_info_surrogates(x, y[:, 0], orders, 4, workers)
    cmi = _native.conditional_mutual_info_surrogates(x[:, 0], y, z, orders, 4, workers)
    assert np.array_equal(bits(mi), bits([_native.mutual_info(x[o], y[:, 0], 4) for o in orders]))
    assert np.array_equal(bits(cmi), bits([_native.conditional_mutual_info(x[o, 0], y, z, 4) for o in orders]))
    assert mi.shape == cmi.shape == (17,)


def rounded(values, step):
    return np.round(values / step) * step


# Samples that stress the batches' reuse of the sorted marginals and their grid of rank
# cells: (name, n, make(rng, n) -> (x, y)); x and y are one column each unless shaped (n, d).
# A negative n is that many rows beyond k: -1 gives the fewest rows an estimate takes.
SAMPLES = [
    ("independent", 3000, lambda rng, n: rng.standard_normal((2, n))),
    ("smallest n", -1, lambda rng, n: rng.standard_normal((2, n))),
    ("a few rows", -6, lambda rng, n: rng.standard_normal((2, n))),
    ("ties", 1500, lambda rng, n: (rounded(rng.standard_normal(n), 0.5), rounded(rng.standard_normal(n), 0.25))),
    ("duplicated rows", 800, lambda rng, n: np.repeat(rng.standard_normal((2, n // 4)), 4, axis=1)),
    ("constant y", 700, lambda rng, n: (rng.standard_normal(n), np.full(n, 2.5))),
    ("constant x", 700, lambda rng, n: (np.full(n, -1.0), rng.standard_normal(n))),
    ("dependent", 2500, lambda rng, n: (lambda x: (x, x + 0.01 * rng.standard_normal(n)))(rng.standard_normal(n))),
    ("heavy tails and magnitudes", 1200,
     lambda rng, n: rng.standard_cauchy((2, n)) * 1e150),
    ("y below the distance floor", 500, lambda rng, n: (rng.standard_normal(n), rng.standard_normal(n) * 1e-200)),
    ("two columns a side", 600, lambda rng, n: (rng.standard_normal((n, 2)), rng.standard_normal((n, 2)))),
]


def orders_for(rng, n, count):
    """Shuffles, the identity (the observed pair: x and y as dependent as they come), a
    reversal, a circular shift and orders that repeat rows (not permutations of x)."""
    orders = [rng.permutation(n) for _ in range(count)]
    orders += [np.arange(n), np.arange(n)[::-1], np.roll(np.arange(n), n // 3)]
    orders += [rng.integers(0, n, n), np.zeros(n, dtype=np.int64)]
    return np.array(orders, dtype=np.int64)


@pytest.mark.parametrize("name, n, make", SAMPLES, ids=[case[0] for case in SAMPLES])
@pytest.mark.parametrize("k", [1, 3, 10])
@pytest.mark.parametrize("workers", [1, 2, 3])
def test_native_batch_over_hard_samples_is_the_single_calls(name, n, make, k, workers):
    n = k - n if n < 0 else n
    rng = np.random.default_rng(n + k)
    x, y = (np.ascontiguousarray(v) for v in make(rng, n))
    orders = orders_for(rng, n, 6)
    batched = _native.mutual_info_surrogates(x, y, orders, k, workers)
    single = [_native.mutual_info(x[order], y, k) for order in orders]
    assert np.array_equal(bits(batched), bits(single))
    # The orders must lead to different estimates, or the comparison could not tell them apart.
    if name not in ("constant x", "constant y", "smallest n", "y below the distance floor"):
        assert np.unique(single).size > len(single) // 2


def with_value(sample, row, value):
    changed = sample.copy()
    changed[row] = value
    return changed


@pytest.mark.parametrize(
    "smuggled",
    [
        lambda x, y, z: (with_value(x, 9, np.nan), y, z),
        lambda x, y, z: (x, with_value(y, 0, np.inf), z),
        lambda x, y, z: (x, y, with_value(z, 299, -np.nan)),
        lambda x, y, z: (x, y[:299], z),
        lambda x, y, z: (x[:, :0], y, z),
    ],
    ids=["NaN in x", "infinity in y", "NaN in z", "lengths", "no columns"],
)
def test_a_failing_estimate_gives_the_single_calls_error(batch, smuggled):
    x, y, z = smuggled(*batch[:3])
    orders = batch[3]
    pairs = [
        (lambda: _native.conditional_mutual_info_surrogates(x, y, z, orders, 3),
         lambda: _native.conditional_mutual_info(x[orders[0]], y, z, 3)),
        (lambda: _native.mutual_info_surrogates(x, y, orders, 3), lambda: _native.mutual_info(x[orders[0]], y, 3)),
        (lambda: _native.mutual_info_surrogates(z, x, orders, 3), lambda: _native.mutual_info(z[orders[0]], x, 3)),
    ]
    failures = 0
    for batched, single in pairs:
        try:
            single()
        except ValueError as error:
            failures += 1
            with pytest.raises(ValueError) as raised:
                batched()
            assert str(raised.value) == str(error)
        else:
            assert batched().shape == (orders.shape[0],)
    assert failures >= 1


@pytest.mark.parametrize("k", [0, 300, -5, 2**70])
def test_k_out_of_range_gives_the_single_calls_message(batch, k):
    x, y, _, orders = batch
    with pytest.raises(ValueError) as expected:
        _native.mutual_info(x, y, k)
    with pytest.raises(ValueError) as raised:
        _native.mutual_info_surrogates(x, y, orders, k)
    assert str(raised.value) == str(expected.value)


def orders_with(orders, t, i, value):
    changed = orders.copy()
    changed[t, i] = value
    return changed


ORDER_ERRORS = [
    (lambda o: orders_with(o, 5, 7, 300), ValueError, "orders[5, 7] = 300 is not a row of x (n=300)"),
    (lambda o: orders_with(o, 16, 0, -1), ValueError, "orders[16, 0] = -1 is not a row of x (n=300)"),
    (lambda o: o[:, :299], ValueError, "orders must have one entry per row of x (got 299 entries for n=300)"),
    (lambda o: o.astype(np.int32), TypeError,
     "argument 'orders': expected a two-dimensional int64 NumPy array of row orders"),
    (lambda o: o[0], TypeError, "argument 'orders': expected a two-dimensional int64 NumPy array of row orders"),
    (lambda o: o.tolist(), TypeError, "argument 'orders': expected a two-dimensional int64 NumPy array of row orders"),
]


@pytest.mark.parametrize("change, kind, message", ORDER_ERRORS)
def test_unfit_orders_are_refused(batch, change, kind, message):
    x, y, _, orders = batch
    with pytest.raises(kind) as raised:
        _native.mutual_info_surrogates(x, y, change(orders), 3)
    assert str(raised.value) == message


def test_an_empty_batch_is_an_empty_array_and_still_checks_its_samples(batch):
    x, y, _, orders = batch
    assert _native.mutual_info_surrogates(x, y, orders[:0], 3).shape == (0,)
    with pytest.raises(ValueError, match="x contains NaN or infinity"):
        _native.mutual_info_surrogates(with_value(x, 1, np.nan), y, orders[:0], 3)


def test_sigint_during_a_batched_test_raises_keyboard_interrupt_and_leaves_the_layer_usable(tmp_path):
    # The signal is let through only while a batch runs (children.py's sigint_inside): the
    # drawing thread must not keep the test going, nor be left behind.
    result = run_child(tmp_path, script("""
        import json, threading
        import velmarquist_tools as vt
        rng = np.random.default_rng(6)
        x, y = rng.standard_normal((2, 20_000))
        small = lambda: vt.permutation_test(x[:500], y[:500], n_permutations=99, seed=1).null_distribution.tobytes()
        reference = small()
        report = {}
        try:
            with sigint_inside("mutual_info_surrogates", after=0.2) as watch:
                vt.permutation_test(x, y, n_permutations=50_000, seed=2)
        except KeyboardInterrupt:
            report["raised"] = "KeyboardInterrupt"
        report["last_end"] = watch.ends[-1]   # earlier chunks' calls returned
        report["usable"] = small() == reference
        report["threads"] = threading.active_count()
        print(json.dumps(report), flush=True)
        """), timeout=240)
    report = last_json(result)
    assert report == {"raised": "KeyboardInterrupt", "last_end": "c_exception", "usable": True, "threads": 1}, report


# The max-statistic's joint null of a matrix: every column replaced by its own surrogate at once.


def one_at_a_time_joint_null(table, surrogate, root, count, k=3):
    """Joint surrogate b: one generator, each column's surrogate drawn from it in turn (rng.
    permutation, np.roll, block_order), each pair estimated by the fixed ksg_mi."""
    columns = [standardized(table[:, c], "x") for c in range(table.shape[1])]
    schemes = [make_surrogate(surrogate, table.shape[0], None, 1, None, series=[table[:, c]])
               for c in range(table.shape[1])]
    pairs = [(i, j) for i in range(len(columns)) for j in range(i + 1, len(columns))]
    null = np.empty((count, len(pairs)))
    for number in range(count):
        rng = seeds.generator(root, number)
        drawn = []
        for scheme, column in zip(schemes, columns):
            if scheme.kind == "shuffle":
                drawn.append(rng.permutation(column))
            elif scheme.kind == "circular":
                shift = int(rng.integers(scheme.block_length, scheme.n - scheme.block_length + 1))
                drawn.append(np.roll(column, shift))
            else:
                drawn.append(column[block_order(scheme.n, scheme.block_length, rng)])
        null[number] = [velmarquist.info.ksg_mi(drawn[i], drawn[j], k, False) for i, j in pairs]
    return null


def recorded_joint_null(monkeypatch, **options):
    """The joint null that mi_matrix(correction="maxstat") hands to the max-statistic."""
    seen = []
    adjusted = matrix.max_statistic_p_values

    def recording(statistics, null):
        seen.append(np.array(null))
        return adjusted(statistics, null)

    monkeypatch.setattr(matrix, "max_statistic_p_values", recording)
    vt.mi_matrix(p_values=True, correction="maxstat", **options)
    [null] = seen
    return null


@pytest.mark.filterwarnings("ignore::velmarquist_tools.SurrogateWarning")
@pytest.mark.parametrize("surrogate", ["shuffle", "circular", "block"])
@pytest.mark.parametrize("workers", [1, 2, None])
def test_joint_null_in_batches_is_the_one_at_a_time_null_bit_for_bit(dependent, monkeypatch, surrogate, workers):
    table = np.column_stack(dependent)[:, :5]
    count = 23
    null = recorded_joint_null(monkeypatch, data=table, n_permutations=count, surrogate=surrogate, seed=21,
                               workers=workers)
    expected = one_at_a_time_joint_null(table, surrogate, seeds.root_sequence(21), count)
    assert np.array_equal(bits(null), bits(expected))
    assert np.unique(expected).size > expected.size // 4


@pytest.mark.parametrize("entries", [N, 10 * 6 * N, 1 << 21])  # one draw a chunk, some, all
def test_joint_null_with_columns_off_the_batch_keeps_the_bits_of_processes(monkeypatch, entries):
    rng = np.random.default_rng(30)
    table = rng.standard_normal((N, 6))
    table[:, 1] += table[:, 0]
    table[:, 4] = rng.integers(0, 3, N)       # discrete: its pairs are estimated one at a time
    table[7, 5] = np.nan                      # a gap: its pairs are prepared afresh per draw
    options = dict(data=table, n_permutations=31, seed=8, discrete=[4], nan="drop")
    monkeypatch.setattr(matrix, "CHUNK_ENTRIES", entries)
    batched = recorded_joint_null(monkeypatch, **options)
    monkeypatch.undo()
    spread = recorded_joint_null(monkeypatch, processes=2, **options)  # draw by draw, in processes
    assert np.array_equal(bits(batched), bits(spread))
    assert batched.shape == (31, 15)


def test_joint_native_batch_checks_its_tables():
    rng = np.random.default_rng(2)
    columns = rng.standard_normal((50, 3))
    orders = np.array([rng.permutation(50) for _ in range(6)])
    pairs = np.array([[0, 1], [2, 0]], dtype=np.int64)
    values = _native.joint_mutual_info_surrogates(columns, orders, pairs, 3)
    expected = [_native.mutual_info(columns[orders[3 * d + i], i], columns[orders[3 * d + j], j], 3)
                for d in range(2) for i, j in pairs]
    assert np.array_equal(bits(values), bits(expected))
    refused = [
        (orders[:5], pairs, "orders must hold one order per column and draw (got 5 orders for 3 columns)"),
        (orders[:, :49], pairs, "orders must have one entry per row of the columns (got 49 entries for n=50)"),
        (orders, np.array([[0, 3]]), "pairs[0] = (0, 3) is not a pair of columns (m=3)"),
        (orders, np.array([[0, 1, 2]]), "pairs must be a table of two columns (got 3)"),
        (np.where(orders == 7, 50, orders), pairs, "orders[0, " + str(int(np.flatnonzero(orders[0] == 7)[0]))
         + "] = 50 is not a row of the columns (n=50)"),
    ]
    for bad_orders, bad_pairs, message in refused:
        with pytest.raises(ValueError) as raised:
            _native.joint_mutual_info_surrogates(columns, bad_orders, bad_pairs, 3)
        assert str(raised.value) == message
    with_nan = columns.copy()
    with_nan[3, 2] = np.nan
    with pytest.raises(ValueError) as single:
        _native.mutual_info(with_nan[orders[2], 2], with_nan[orders[0], 0], 3)
    with pytest.raises(ValueError) as batched:
        _native.joint_mutual_info_surrogates(with_nan, orders, pairs, 3)
    assert str(batched.value) == str(single.value)
