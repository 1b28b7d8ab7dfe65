"""The surrogates' row orders drawn natively: exactly NumPy's draws, and the generator's state
after them exactly NumPy's, so that a test's null values keep their bits.

_native.shuffled_orders is compared with Generator.permutation (and the layer's block_order)
as exact integers, for many n (the rejection mask's boundaries among them) and bit
generators; OrderDraws, cut into chunks anywhere, with the one-at-a-time orders of
Surrogate.run_orders for every scheme.
"""

import numpy as np
import pytest

from velmarquist_tools import _native, seeds
from velmarquist_tools.surrogates import OrderDraws, block_order, make_surrogate, runs

# Around the powers of two, where the mask of the bounded draws grows a bit.
SIZES = [1, 2, 3, 4, 5, 7, 8, 9, 63, 64, 65, 1000, 4097, 65537]
BIT_GENERATORS = [np.random.PCG64, np.random.PCG64DXSM, np.random.MT19937, np.random.Philox, np.random.SFC64]
MISMATCH = (
    f"NumPy {np.__version__} draws its permutations differently from the native shuffle: the "
    "layer's shuffle and block surrogates, and every null value drawn from them, would change "
    "with the NumPy version"
)


def generators(bit_generator, seed, count):
    return [np.random.Generator(bit_generator(seed + j)) for j in range(count)]


def same_state(a, b):
    """Bit generator states (dicts of ints and arrays) equal entry by entry."""
    if isinstance(a, dict):
        return isinstance(b, dict) and a.keys() == b.keys() and all(same_state(a[key], b[key]) for key in a)
    return np.array_equal(a, b) and type(a) is type(b)


def native_orders(rngs, counts, rows, block_length=1, workers=0):
    out = np.full((sum(counts), rows), -1, dtype=np.int64)
    assert _native.shuffled_orders(rngs, counts, block_length, out, workers) is None
    return out


@pytest.mark.parametrize("bit_generator", BIT_GENERATORS, ids=lambda b: b.__name__)
@pytest.mark.parametrize("rows", SIZES)
def test_shuffles_are_numpys_permutations_and_leave_numpys_state(bit_generator, rows):
    counts = [3, 0, 1, 7]  # runs shorter than a whole one, and one of nothing
    ours, theirs = generators(bit_generator, 11, 4), generators(bit_generator, 11, 4)
    drawn = native_orders(ours, counts, rows)
    expected = [rng.permutation(rows) for rng, count in zip(theirs, counts) for _ in range(count)]
    assert np.array_equal(drawn, np.array(expected, dtype=np.int64).reshape(drawn.shape)), MISMATCH
    for mine, numpys in zip(ours, theirs):
        assert same_state(mine.bit_generator.state, numpys.bit_generator.state), MISMATCH
        # A draw of another kind afterwards agrees too (PCG64 keeps half a 64-bit draw).
        assert mine.integers(0, 2**40, size=3).tolist() == numpys.integers(0, 2**40, size=3).tolist()


@pytest.mark.parametrize("seed", [0, 5, 2**40 + 3])
@pytest.mark.parametrize("rows, block_length", [(10, 3), (240, 7), (1000, 1000), (1001, 10), (5000, 64), (9, 20)])
def test_block_orders_are_the_layers_block_orders(seed, rows, block_length):
    ours, theirs = generators(np.random.PCG64, seed, 3), generators(np.random.PCG64, seed, 3)
    counts = [2, 5, 1]
    drawn = native_orders(ours, counts, rows, block_length)
    expected = [block_order(rows, block_length, rng) for rng, count in zip(theirs, counts) for _ in range(count)]
    assert np.array_equal(drawn, np.array(expected)), MISMATCH
    assert all(same_state(a.bit_generator.state, b.bit_generator.state) for a, b in zip(ours, theirs))


@pytest.mark.parametrize("workers", [1, 2, 0])
def test_the_same_orders_for_every_worker_count(workers):
    counts = [50] * 6 + [13]
    alone = native_orders(generators(np.random.PCG64, 3, 7), counts, 777, 1, 1)
    assert np.array_equal(native_orders(generators(np.random.PCG64, 3, 7), counts, 777, 1, workers), alone)
    assert len({order.tobytes() for order in alone}) == alone.shape[0]  # distinct orders
    assert (np.sort(alone, axis=1) == np.arange(777)).all()  # each a permutation of the rows


def test_a_call_leaves_the_generators_to_other_threads():
    rng = np.random.default_rng(1)
    native_orders([rng], [2], 10)
    lock = rng.bit_generator.lock
    assert lock.acquire(blocking=False)
    lock.release()


OUT = np.empty((3, 5), dtype=np.int64)
ERRORS = [
    (lambda g: _native.shuffled_orders(g[0], [3], 1, OUT), TypeError,
     "argument 'generators': expected a sequence of numpy.random.Generator"),
    (lambda g: _native.shuffled_orders([g[0], np.random.PCG64(1)], [1, 2], 1, OUT), TypeError,
     "argument 'generators': entry 1 is not a numpy.random.Generator (got 'PCG64')"),
    (lambda g: _native.shuffled_orders([g[0], g[1], np.random.Generator(g[0].bit_generator)], [1, 1, 1], 1, OUT),
     ValueError, "generators[2] has the bit generator of generators[0]"),
    (lambda g: _native.shuffled_orders(g[:2], [3], 1, OUT), ValueError,
     "counts must have one entry per generator (got 1 for 2 generators)"),
    (lambda g: _native.shuffled_orders(g[:2], [1, 1], 1, OUT), ValueError,
     "counts must add up to the rows of out (got 2 for 3 rows)"),
    (lambda g: _native.shuffled_orders(g[:2], [1, 2], 0, OUT), ValueError, "block_length must be at least 1 (got 0)"),
    (lambda g: _native.shuffled_orders(g[:1], 3, 1, OUT), TypeError, "argument 'counts': expected a sequence of ints"),
    (lambda g: _native.shuffled_orders(g[:1], [-3], 1, OUT), OverflowError, None),
    (lambda g: _native.shuffled_orders(g[:1], [3], 1, OUT.astype(np.int32)), TypeError,
     "argument 'out': expected a writeable C-contiguous two-dimensional int64 NumPy array"),
    (lambda g: _native.shuffled_orders(g[:1], [3], 1, np.empty((3, 10), np.int64)[:, ::2]),
     TypeError, "argument 'out': expected a writeable C-contiguous two-dimensional int64 NumPy array"),
    (lambda g: _native.shuffled_orders(g[:1], [3], 1, np.broadcast_to(OUT, (3, 5))), TypeError,
     "argument 'out': expected a writeable C-contiguous two-dimensional int64 NumPy array"),
]


@pytest.mark.parametrize("call, error, message", ERRORS, ids=[str(m) for _, _, m in ERRORS])
def test_errors_leave_the_generators_untouched_and_unlocked(call, error, message):
    rngs = generators(np.random.PCG64, 8, 2)
    before = [rng.bit_generator.state for rng in rngs]
    with pytest.raises(error) as raised:
        call(rngs)
    if message is not None:
        assert str(raised.value) == message
    assert all(same_state(rng.bit_generator.state, state) for rng, state in zip(rngs, before))
    for rng in rngs:
        assert rng.bit_generator.lock.acquire(blocking=False)
        rng.bit_generator.lock.release()


# A scheme of each kind over ROWS rows, and chunks that cut its runs anywhere.
ROWS = 120
SCHEMES = [
    ("shuffle", None),
    ("block", 7),
    ("circular", 9),
    ("circular", ROWS // 2 - 10),  # fewer shifts than surrogates: each one once, in order
    ("local", None),
]
CUTS = [[130], [1, 49, 1, 79], [7] * 18 + [4], [50, 50, 30], [60, 70]]


@pytest.mark.parametrize("kind, length", SCHEMES)
@pytest.mark.parametrize("cuts", CUTS, ids=lambda c: "+".join(map(str, c[:4])))
def test_order_draws_in_any_chunks_are_the_run_orders(kind, length, cuts):
    count = sum(cuts)
    z = np.random.default_rng(4).standard_normal(ROWS) if kind == "local" else None
    x = np.cumsum(np.random.default_rng(5).standard_normal(ROWS))
    scheme = make_surrogate(kind, ROWS, length, 4, z, series=[x]).for_count(count)
    root = seeds.root_sequence(31)
    planned = runs(scheme.count(count))
    expected = np.array([order for index, size in planned for order in scheme.run_orders(root, index, size, ROWS)])
    draws = OrderDraws(scheme, root, planned, ROWS, 2)
    total, parts = expected.shape[0], []
    for size in cuts:  # the exhaustive shifts are fewer than the cuts ask for
        size = min(size, total - sum(part.shape[0] for part in parts))
        if size > 0:
            parts.append(draws.take(size))
    taken = np.concatenate(parts)
    assert taken.dtype == np.int64
    assert np.array_equal(taken, expected)
    assert len({order.tobytes() for order in expected}) > total // 2  # the orders tell surrogates apart
