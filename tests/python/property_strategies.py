"""Hypothesis strategies for the property tests: arguments of every kind a caller can pass.

    samples(n)        1-D float64 arrays of n values in every layout the module must read:
                      contiguous, strided (negative steps, steps of 65537), broadcast (zero
                      stride), unaligned, read-only, masked, memory-mapped, ndarray subclasses
    bool_samples(n)   the same for bool arrays, bytes other than 0 and 1 included
    not_samples()     what a sample parameter must refuse: every other dtype, byte-swapped
                      float64, 0-D and 2-D arrays, np.matrix, lists, scalars, None, ...
    counts(n)         k: ints up to 2**64 - 1 and past it, negative ints, NumPy integers,
                      bool, __index__ objects (also failing ones), int subclasses, non-integers
    flags()           normalize: bool, NumPy bool scalars, and ints, None, arrays, strings

Each drawn array comes with the values a caller means by it (`Drawn.values`), so the
tests can compare against a contiguous copy.
"""

import warnings
from dataclasses import dataclass

import numpy as np
from hypothesis import strategies as st
from hypothesis.extra import numpy as hnp

INF = float("inf")
NAN = float("nan")

# Values that stress the estimators: signed zeros, infinities, subnormals, magnitudes
# whose squares overflow, radii at the distance floor, neighbours of 1e10 (where
# x - 1e-7 == x + 1e-7), ties.
EDGE_VALUES = [0.0, -0.0, INF, -INF, 5e-324, -5e-324, 2.2250738585072014e-308, 1e300, -1e300,
               1.7976931348623157e308, 1e-7, 2e-7, 1e10, float(np.nextafter(1e10, INF)), 1e16, 0.5]
TIE_VALUES = [-2.0, -1.0, 0.0, 1.0, 2.0, 3.0]


def finite_or_special(allow_nan):
    return st.one_of(
        st.sampled_from(TIE_VALUES),
        st.sampled_from(EDGE_VALUES + ([NAN] if allow_nan else [])),
        st.floats(allow_nan=allow_nan, allow_subnormal=True),
        st.floats(-10.0, 10.0),
    )


@dataclass
class Drawn:
    """An argument and, for arrays, the values it holds in logical order."""

    obj: object
    values: object = None  # an ndarray copy (C order, native) or None for non-arrays
    how: str = ""

    def __repr__(self):
        return f"Drawn({self.how}: {self.obj!r})"


class Tagged(np.ndarray):
    """A plain ndarray subclass: its behaviour must play no part."""

    def __len__(self):
        raise AssertionError("the module must read the data, not call __len__")


_memmap_dir = []  # set by the tests' module fixture
_memmap_slot = [0]
MEMMAP_SLOTS = 8
MAX_LENGTH = 200


def set_memmap_dir(path):
    _memmap_dir[:] = [path]


def _memmap_of(values):
    # Each call takes the next slot of one file, so the samples of one call never share bytes.
    slot = _memmap_slot[0] = (_memmap_slot[0] + 1) % MEMMAP_SLOTS
    path = _memmap_dir[0] / "samples.bin"
    if not path.exists():
        path.write_bytes(b"\0" * (MEMMAP_SLOTS * MAX_LENGTH * 8))
    n = len(values)
    mapped = np.memmap(path, dtype=values.dtype, mode="r+", offset=slot * MAX_LENGTH * 8, shape=(max(n, 1),))
    mapped[:n] = values
    return mapped[:n]


def _strided(values, step):
    # A zero-filled base (pages it never writes stay unmapped) holding the values |step| apart;
    # a negative step starts at the base's last element.
    n = len(values)
    base = np.zeros(max((n - 1) * abs(step) + 1, 1), dtype=values.dtype)
    view = base[::step][:n]
    view[...] = values
    return view


@st.composite
def laid_out(draw, values):
    """values (a contiguous array) in one of the layouts a caller may hand over."""
    how = draw(st.sampled_from(["contiguous", "strided", "broadcast", "unaligned", "readonly",
                                "masked", "memmap", "subclass", "reversed-readonly"]))
    n = len(values)
    if how == "contiguous":
        obj = values.copy()
    elif how == "strided":
        obj = _strided(values, draw(st.sampled_from([2, 3, -1, -2, -7, 65537, -65537])))
    elif how == "broadcast":
        # Zero stride: one element seen n times (read-only by construction).
        first = values[:1].copy() if n else np.zeros(1, values.dtype)
        obj = np.broadcast_to(first[0], (n,))
        values = np.repeat(first, n)
    elif how == "unaligned":
        raw = bytearray(values.nbytes + 1)
        obj = np.ndarray(shape=(n,), dtype=values.dtype, buffer=raw, offset=1)
        obj[...] = values
    elif how == "readonly":
        obj = values.copy()
        obj.flags.writeable = False
    elif how == "masked":
        mask = draw(st.lists(st.booleans(), min_size=n, max_size=n))
        obj = np.ma.masked_array(values.copy(), mask=mask)  # the mask plays no part
    elif how == "memmap":
        obj = _memmap_of(values)
    elif how == "subclass":
        obj = values.copy().view(Tagged)
    else:
        obj = values[::-1].copy()[::-1]
        obj.flags.writeable = False
    return Drawn(obj, np.ascontiguousarray(values), how)


@st.composite
def samples(draw, n, nan=True):
    allow_nan = nan and draw(st.integers(0, 4)) == 0
    pool = draw(st.sampled_from(["any", "ties", "moderate"]))
    if pool == "ties":
        elements = st.sampled_from(draw(st.lists(finite_or_special(allow_nan), min_size=1, max_size=3)))
    elif pool == "moderate":
        elements = st.one_of(st.floats(-1e6, 1e6), st.sampled_from(TIE_VALUES))
    else:
        elements = finite_or_special(allow_nan)
    values = np.array(draw(st.lists(elements, min_size=n, max_size=n)), dtype=np.float64)
    return draw(laid_out(values))


@st.composite
def bool_samples(draw, n):
    raw = draw(st.lists(st.one_of(st.sampled_from([0, 1]), st.integers(0, 255)), min_size=n, max_size=n))
    values = np.array(raw, dtype=np.uint8).view(np.bool_)
    return draw(laid_out(values))


def _matrix():
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", PendingDeprecationWarning)
        return np.matrix([[1.0, 2.0, 3.0]])


other_dtypes = st.one_of(
    hnp.scalar_dtypes(), hnp.byte_string_dtypes(), hnp.unicode_string_dtypes(),
    st.just(np.dtype(object)), st.just(np.dtype([("a", "f8")])), st.just(np.dtype("V8")),
    hnp.floating_dtypes(endianness=">"), hnp.integer_dtypes(endianness=">"),
)


@st.composite
def not_samples(draw, dtype):
    """Objects that a parameter of the given dtype (float64 or bool) must refuse."""
    kind = draw(st.sampled_from(["dtype", "ndim", "matrix", "object"]))
    if kind == "dtype":
        d = draw(other_dtypes)
        if d == dtype:  # scalar_dtypes() includes the accepted one: take its byte-swapped or a near twin
            d = np.dtype(">f8") if d == np.float64 else np.dtype(np.uint8)
        n = draw(st.integers(0, 5))
        obj = np.zeros(n, dtype=d)
    elif kind == "ndim":
        shape = draw(st.sampled_from([(), (0, 0), (2, 3), (3, 1), (1, 2, 2)]))
        obj = np.zeros(shape, dtype=dtype)
    elif kind == "matrix":
        obj = _matrix()
    else:
        obj = draw(st.sampled_from([
            None, [1.0, 2.0, 3.0], (1.0, 2.0), 3.0, 7, "abc", b"\x00" * 8, np.float64(1.0), np.True_,
            memoryview(b"abcdefgh"), {"x": 1}, object(), np.zeros(3, dtype).tolist(),
        ]))
    return Drawn(obj, None, f"refused {kind}")


class IndexLike:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value

    def __repr__(self):
        return f"IndexLike({self.value!r})"


class IndexRaises:
    # A fresh exception per call: a stored one would keep its last traceback, and with it
    # this object, alive.
    def __init__(self, kind, message):
        self.kind = kind
        self.message = message

    def __index__(self):
        raise self.kind(self.message)

    def __repr__(self):
        return f"IndexRaises({self.kind.__name__}, {self.message!r})"


class MyInt(int):
    def __index__(self):  # never called: an int subclass converts directly
        raise AssertionError("__index__ of an int subclass must not be called")


class MyTypeError(TypeError):
    pass


NUMPY_INTEGERS = [np.int8, np.int16, np.int32, np.int64, np.uint8, np.uint16, np.uint32, np.uint64]


@st.composite
def counts(draw, n):
    kind = draw(st.sampled_from(["near n", "near n", "near n", "small", "small", "any u64", "negative",
                                 "too big", "numpy", "bool", "index", "subclass", "failing index",
                                 "not an integer"]))
    if kind == "near n":
        return draw(st.integers(max(n - 2, 0), n + 2))
    if kind == "small":
        return draw(st.integers(0, 12))
    if kind == "any u64":
        return draw(st.one_of(st.integers(0, 2**64 - 1), st.sampled_from([2**64 - 1, 2**63, 2**32])))
    if kind == "negative":
        return draw(st.integers(-(2**70), -1))
    if kind == "too big":
        return draw(st.integers(2**64, 2**70))
    if kind == "numpy":
        t = draw(st.sampled_from(NUMPY_INTEGERS))
        info = np.iinfo(t)
        return t(draw(st.integers(max(int(info.min), -5), min(int(info.max), n + 3))))
    if kind == "bool":
        return draw(st.booleans())
    if kind == "index":
        return IndexLike(draw(st.one_of(st.integers(-3, n + 3), st.just(2**64), st.just("3"))))
    if kind == "subclass":
        return MyInt(draw(st.integers(0, n + 3)))
    if kind == "failing index":
        return IndexRaises(*draw(st.sampled_from([(TypeError, "no index"), (MyTypeError, "sub"), (ValueError, "bad"),
                                                  (OverflowError, "huge")])))
    return draw(st.sampled_from([2.0, 1.5, "2", None, [3], np.float64(2.0), 1j, np.array([2])]))


class Truthy:
    def __bool__(self):
        return True


def flags():
    return st.one_of(
        st.booleans(),
        st.sampled_from([np.True_, np.False_]),
        st.sampled_from([0, 1, None, 1.0, "True", np.int8(1), np.array(True), np.array([True]), Truthy(), [True]]),
    )
