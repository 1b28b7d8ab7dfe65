"""Property tests of the whole surface: every call has a documented outcome.

For each function, Hypothesis draws arguments of every kind (property_strategies.py),
passes some by position and the rest by keyword, and checks that the call

- raises exactly what the first failing conversion raises, in parameter order
  (TypeError with the "argument '<p>': " prefix, or OverflowError / the error of a
  failing __index__ unchanged), or else
- raises the body's first failing check (ValueError with the exact message, or
  FatalInternalError for NaN), or else
- returns a value of the documented kind and range, bit for bit the value that
  contiguous copies of the same samples give;

and that afterwards the inputs hold the same bytes and the same reference counts.
"""

import gc
import math
import operator
import sys

import numpy as np
import pytest
from hypothesis import event, given, strategies as st

from hypothesis_profile import PROPERTY_SETTINGS
from property_strategies import (MAX_LENGTH, Drawn, bool_samples, counts, flags, not_samples, samples,
                                 set_memmap_dir)
from velmarquist import info, stats

PARAMETERS = {
    "kl_h": ["x", "k"],
    "kl_s": ["x", "k"],
    "ksg_mi": ["x", "y", "k", "normalize"],
    "ksg_cmi": ["x", "y", "z", "k", "normalize"],
    "ksg_ii": ["x", "y", "z", "k", "normalize"],
    "pearson_corr": ["x", "y"],
    "spearman_corr": ["x", "y"],
    "phi_coef": ["x", "y"],
}
ESTIMATORS = {"kl_h", "kl_s", "ksg_mi", "ksg_cmi", "ksg_ii"}
U64 = 2**64


def function(name):
    return getattr(info if name in ESTIMATORS else stats, name)


@pytest.fixture(scope="module", autouse=True)
def memmap_dir(tmp_path_factory):
    set_memmap_dir(tmp_path_factory.mktemp("memmap"))


@st.composite
def calls(draw, name):
    """(name, {parameter: Drawn}, number passed by position, order of the keywords)."""
    params = PARAMETERS[name]
    n = draw(st.integers(0, MAX_LENGTH))
    dtype = np.bool_ if name == "phi_coef" else np.float64
    args = {}
    for p in params:
        if p in ("x", "y", "z"):
            length = n if draw(st.integers(0, 7)) else draw(st.integers(0, n + 2))
            if draw(st.integers(0, 11)) == 0:
                args[p] = draw(not_samples(dtype))
            else:
                args[p] = draw(bool_samples(length) if name == "phi_coef" else samples(length))
        elif p == "k":
            args[p] = Drawn(draw(counts(n)), how="k")
        else:
            args[p] = Drawn(draw(flags()), how="normalize")
    positional = draw(st.integers(0, len(params)))
    keywords = draw(st.permutations(params[positional:]))
    return name, args, positional, keywords


def invoke(name, objects, positional, keywords):
    params = PARAMETERS[name]
    return function(name)(*[objects[p] for p in params[:positional]], **{p: objects[p] for p in keywords})


def outcome(call):
    try:
        return "value", call()
    except BaseException as error:  # noqa: BLE001 - FatalInternalError derives from BaseException
        if isinstance(error, (KeyboardInterrupt, SystemExit)):
            raise
        return "raised", (type(error), str(error))


def is_fatal(kind):
    return kind.__module__ == "native_runtime" and kind.__name__ == "FatalInternalError"


def type_refusal(param, obj, expected):
    if obj is None:
        return TypeError, f"argument '{param}': 'None' is not an instance of '{expected}'"
    return TypeError, f"argument '{param}': '{type(obj).__qualname__}' object is not an instance of '{expected}'"


def convert(name, param, obj):
    """(value, None) for an accepted argument, or (None, (type, message)) for its failure."""
    if param in ("x", "y", "z"):
        dtype = np.bool_ if name == "phi_coef" else np.float64
        if isinstance(obj, np.ndarray) and obj.ndim == 1 and obj.dtype == dtype:
            return obj, None
        return None, type_refusal(param, obj, "ndarray")
    if param == "k":
        try:
            value = operator.index(obj)  # the interpreter's own rule and texts
        except TypeError as error:
            if type(error) is TypeError:
                return None, (TypeError, f"argument 'k': {error}")
            return None, (type(error), str(error))
        except Exception as error:  # noqa: BLE001 - any other failure of __index__ passes unchanged
            return None, (type(error), str(error))
        if value < 0:
            return None, (OverflowError, "can't convert negative int to unsigned")
        if value >= U64:
            return None, (OverflowError, "int too big to convert")
        return value, None
    if type(obj) is bool or type(obj) is np.bool_:
        return bool(obj), None
    return None, type_refusal("normalize", obj, "bool")


def k_message(k, n):
    return f"k must satisfy 1 \u2264 k < n (got k={k}, n={n})"


def estimator_check(name, values, k):
    """The first failing check of an estimator, as (type-test, message), or None."""
    lengths = {len(v) for v in values}
    if len(lengths) > 1:
        return "ValueError", "x and y must have same length" if len(values) == 2 else "x, y and z must have same length"
    n = len(values[0])
    if n == 0:
        return "ValueError", "array must be non-empty" if name == "kl_s" else "arrays must be non-empty"
    if not 1 <= k < n:
        return "ValueError", k_message(k, n)
    for param, v in zip("xyz", values):
        if np.isnan(v).any():
            return "fatal", f"{param} contains NaN"
    return None


def check_estimate(name, value, values, k, normalize, call_plain):
    if name == "kl_s":
        assert type(value) is np.ndarray and value.dtype == np.float64 and value.shape == (len(values[0]),)
        assert value.flags.writeable and value.flags.c_contiguous and value.base is not None
        assert not np.isnan(value).any()
        entropy = info.kl_h(values[0], k)
        with np.errstate(all="ignore"):
            mean = float(np.mean(value))
            scale = 1e-12 * len(value) * (1.0 + float(np.max(np.abs(value))))
        assert mean == entropy or abs(mean - entropy) <= scale
        return
    assert type(value) is float and not math.isnan(value)
    if name == "ksg_ii":
        if normalize:
            assert -1.0 <= value <= 1.0
    elif name in ("ksg_mi", "ksg_cmi"):
        assert value >= 0.0
        if normalize:
            plain = call_plain()
            assert value <= 1.0 or value == plain
    # kl_h: any float but NaN (+inf when some distance overflows).


def check_statistics(name, got, values):
    """Checks of the statistics' outcome (got is an outcome()) against their documented rules."""
    x, y = values
    if len(x) != len(y):
        assert got == ("raised", (ValueError, "x and y must have same length"))
        return
    if len(x) < 3:
        assert got == ("raised", (ValueError, "array must contain >= 3 elements"))
        return
    kind, detail = got
    if name == "phi_coef":
        tx, ty = x.view(np.uint8) != 0, y.view(np.uint8) != 0
        if tx.all() or not tx.any() or ty.all() or not ty.any():
            assert got == ("raised", (ValueError, "phi is undefined: 1+ marginal totals are zero"))
            return
    elif name == "spearman_corr":
        for param, v in (("x", x), ("y", y)):
            if np.isnan(v).any():
                assert kind == "raised" and is_fatal(detail[0]) and detail[1] == f"cannot rank {param}: it contains NaN"
                return
        if (x == x[0]).all() or (y == y[0]).all():
            assert got == ("raised", (ValueError, "arrays must have nonzero variance"))
            return
    else:
        wild = not (np.abs(x) <= 1e150).all() or not (np.abs(y) <= 1e150).all()  # NaN, inf, overflow
        spread = min(float(np.ptp(x)), float(np.ptp(y))) if not wild else 0.0
        if kind == "raised":
            if is_fatal(detail[0]):
                assert wild, "pearson_corr refused finite, moderate samples"
            else:
                assert detail == (ValueError, "arrays must have nonzero variance")
                assert wild or spread < 1e-150, "zero variance reported for varying samples"
            return
    assert kind == "value", got
    assert type(detail) is tuple and len(detail) == 2 and all(type(v) is float for v in detail)
    statistic, p = detail
    bound = 1.0 + 1e-15 if name == "phi_coef" else 1.0
    assert -bound <= statistic <= bound and 0.0 <= p <= 1.0


def same_outcome(a, b):
    if a[0] != b[0]:
        return False
    if a[0] == "raised":
        return a[1] == b[1]
    left, right = a[1], b[1]
    if isinstance(left, np.ndarray):
        return left.tobytes() == right.tobytes()
    if isinstance(left, tuple):
        return np.array(left).tobytes() == np.array(right).tobytes()
    return np.float64(left).tobytes() == np.float64(right).tobytes()


def snapshot(obj):
    """The bytes of the buffer behind an array argument (or None for other objects)."""
    if not isinstance(obj, np.ndarray):
        return None
    root = obj
    while isinstance(root.base, np.ndarray):
        root = root.base
    if isinstance(root.base, bytearray):
        return bytes(root.base)
    return root.view(np.ndarray).tobytes()


def tracked(obj):
    # Singletons and cached small ints are shared with the whole interpreter.
    return not (obj is None or type(obj) in (bool, np.bool_) or (type(obj) is int and -5 <= obj <= 256))


@pytest.mark.parametrize("name", list(PARAMETERS))
@PROPERTY_SETTINGS
@given(data=st.data())
def test_every_call_has_a_documented_outcome(name, data):
    name, args, positional, keywords = data.draw(calls(name))
    objects = {p: d.obj for p, d in args.items()}
    before = {p: snapshot(o) for p, o in objects.items()}
    watched = {p: o for p, o in objects.items() if tracked(o)}

    gc.disable()
    try:
        counts_before = {p: sys.getrefcount(o) for p, o in watched.items()}
        got = outcome(lambda: invoke(name, objects, positional, keywords))
        counts_after = {p: sys.getrefcount(o) for p, o in watched.items()}
    finally:
        gc.enable()
    event("value" if got[0] == "value" else f"raised {got[1][0].__name__}")
    assert counts_after == counts_before, "the call changed the reference count of an argument"
    assert {p: snapshot(o) for p, o in objects.items()} == before, "the call wrote to an argument"

    converted = {}
    for p in PARAMETERS[name]:
        value, failure = convert(name, p, objects[p])
        if failure is not None:
            assert got == ("raised", failure)
            return
        converted[p] = value

    arrays = [args[p].values for p in PARAMETERS[name] if p in ("x", "y", "z")]
    copies = {p: (np.ascontiguousarray(args[p].values) if p in ("x", "y", "z") else converted[p])
              for p in PARAMETERS[name]}
    again = outcome(lambda: function(name)(**copies))
    assert same_outcome(got, again), "a contiguous copy of the samples gives another outcome"

    if name not in ESTIMATORS:
        check_statistics(name, got, arrays)
        return
    expected = estimator_check(name, arrays, converted["k"])
    if expected is not None:
        kind, message = expected
        assert got[0] == "raised" and got[1][1] == message
        assert got[1][0] is ValueError if kind == "ValueError" else is_fatal(got[1][0])
        return
    assert got[0] == "value", got
    normalize = converted.get("normalize", False)
    check_estimate(name, got[1], arrays, converted["k"], normalize,
                   lambda: function(name)(**{**copies, "normalize": False}))
