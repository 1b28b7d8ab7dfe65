"""Argument sorting and conversion: every message is CPython's or the module's exact text."""

import numpy as np
import pytest

from velmarquist import info, stats

X3 = np.array([1.0, 2.0, 3.0])
Y3 = np.array([1.0, 3.0, 2.0])
B3 = np.array([True, False, True])
NUMPY_BOOL_IMPOSTOR = type(np.bool_.__name__, (), {"__module__": "numpy", "__bool__": lambda self: True})

ERRORS = [
    # (call, exception type, exact message)
    (lambda: info.kl_h(), TypeError, "kl_h() missing 2 required positional arguments: 'x' and 'k'"),
    (lambda: info.kl_h(X3), TypeError, "kl_h() missing 1 required positional argument: 'k'"),
    (lambda: info.kl_h(k=1), TypeError, "kl_h() missing 1 required positional argument: 'x'"),
    (lambda: stats.pearson_corr(), TypeError, "pearson_corr() missing 2 required positional arguments: 'x' and 'y'"),
    (lambda: info.kl_h(X3, 1, 2), TypeError, "kl_h() takes 2 positional arguments but 3 were given"),
    (lambda: stats.phi_coef(B3, B3, B3, B3), TypeError, "phi_coef() takes 2 positional arguments but 4 were given"),
    (lambda: info.kl_h(X3, 1, q=2), TypeError, "kl_h() got an unexpected keyword argument 'q'"),
    (lambda: info.kl_h(X3, 1, x=X3), TypeError, "kl_h() got multiple values for argument 'x'"),
    (lambda: info.kl_h(X3, k=1, **{"k\udcff": 1}), TypeError, "kl_h() got an unexpected keyword argument 'k\udcff'"),
    # The first offending keyword decides, even when arguments are also missing.
    (lambda: info.kl_h(q=1, x=X3), TypeError, "kl_h() got an unexpected keyword argument 'q'"),
    (lambda: info.kl_h(X3, x=X3, q=1), TypeError, "kl_h() got multiple values for argument 'x'"),
    # Sample conversion: the type refusal with the argument prefix.
    (lambda: info.kl_h([1.0, 2.0], 1), TypeError, "argument 'x': 'list' object is not an instance of 'ndarray'"),
    (lambda: info.kl_h(None, 1), TypeError, "argument 'x': 'None' is not an instance of 'ndarray'"),
    (lambda: info.kl_h(np.zeros((2, 2)), 1), TypeError, "argument 'x': 'ndarray' object is not an instance of 'ndarray'"),
    (lambda: info.kl_h(np.arange(3), 1), TypeError, "argument 'x': 'ndarray' object is not an instance of 'ndarray'"),
    (lambda: info.kl_h(np.ones(3, np.float32), 1), TypeError, "argument 'x': 'ndarray' object is not an instance of 'ndarray'"),
    (lambda: info.kl_h(np.ones(3, ">f8"), 1), TypeError, "argument 'x': 'ndarray' object is not an instance of 'ndarray'"),
    (lambda: info.kl_h(np.float64(1.0), 1), TypeError, "argument 'x': 'float64' object is not an instance of 'ndarray'"),
    (lambda: info.kl_h(np.array(1.0), 1), TypeError, "argument 'x': 'ndarray' object is not an instance of 'ndarray'"),
    (lambda: stats.pearson_corr(X3, [1.0]), TypeError, "argument 'y': 'list' object is not an instance of 'ndarray'"),
    (lambda: stats.phi_coef(X3, B3), TypeError, "argument 'x': 'ndarray' object is not an instance of 'ndarray'"),
    (lambda: stats.phi_coef(B3, np.array([1, 0, 1], np.uint8)), TypeError, "argument 'y': 'ndarray' object is not an instance of 'ndarray'"),
    # The first failing conversion in parameter order is reported.
    (lambda: stats.pearson_corr([1.0], [2.0]), TypeError, "argument 'x': 'list' object is not an instance of 'ndarray'"),
    (lambda: info.kl_h([1.0], 2.0), TypeError, "argument 'x': 'list' object is not an instance of 'ndarray'"),
    # Neighbour count.
    (lambda: info.kl_h(X3, 2.0), TypeError, "argument 'k': 'float' object cannot be interpreted as an integer"),
    (lambda: info.kl_h(X3, "2"), TypeError, "argument 'k': 'str' object cannot be interpreted as an integer"),
    (lambda: info.kl_h(X3, None), TypeError, "argument 'k': 'NoneType' object cannot be interpreted as an integer"),
    (lambda: info.kl_h(X3, -1), OverflowError, "can't convert negative int to unsigned"),
    (lambda: info.kl_h(X3, 2**64), OverflowError, "int too big to convert"),
    (lambda: info.kl_h(X3, np.int64(-1)), OverflowError, "can't convert negative int to unsigned"),
    # Flag: bool or NumPy's own boolean scalar type, not a look-alike of the same name.
    (lambda: info.ksg_mi(X3, Y3, 1, 1), TypeError, "argument 'normalize': 'int' object is not an instance of 'bool'"),
    (lambda: info.ksg_mi(X3, Y3, 1, NUMPY_BOOL_IMPOSTOR()), TypeError,
     f"argument 'normalize': '{np.bool_.__name__}' object is not an instance of 'bool'"),
]


@pytest.mark.parametrize("call, error, message", ERRORS)
def test_argument_errors(call, error, message):
    with pytest.raises(error) as raised:
        call()
    assert type(raised.value) is error
    assert str(raised.value) == message


class IndexLike:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


class BadIndex:
    def __index__(self):
        raise TypeError("no index today")


class IndexRaisingValueError:
    def __index__(self):
        raise ValueError("index failed")


def test_count_conversion_accepts_integer_likes():
    x = np.array([0.0, 1.0, 2.0, 3.0])
    expected = info.kl_h(x, 1)
    for k in (True, np.int64(1), np.uint8(1), IndexLike(1)):
        assert info.kl_h(x, k) == expected


def test_count_of_all_ones_is_accepted_and_reported_by_validation():
    with pytest.raises(ValueError) as raised:
        info.kl_h(X3, 2**64 - 1)
    assert str(raised.value) == "k must satisfy 1 \u2264 k < n (got k=18446744073709551615, n=3)"


def test_argument_rule_prefixes_only_exact_type_errors_and_keeps_the_cause():
    with pytest.raises(TypeError) as raised:
        info.kl_h(X3, BadIndex())
    assert str(raised.value) == "argument 'k': no index today"

    class MyTypeError(TypeError):
        pass

    class SubclassIndex:
        def __index__(self):
            try:
                raise KeyError("root")
            except KeyError as root:
                raise MyTypeError("subclass") from root

    with pytest.raises(MyTypeError) as raised:
        info.kl_h(X3, SubclassIndex())
    assert str(raised.value) == "subclass"

    class CausedIndex:
        def __index__(self):
            try:
                raise KeyError("root")
            except KeyError as root:
                raise TypeError("with cause") from root

    with pytest.raises(TypeError) as raised:
        info.kl_h(X3, CausedIndex())
    assert str(raised.value) == "argument 'k': with cause"
    assert isinstance(raised.value.__cause__, KeyError)

    with pytest.raises(ValueError, match="^index failed$"):
        info.kl_h(X3, IndexRaisingValueError())


def test_array_subclasses_and_layouts_are_read_through_their_data():
    base = np.array([5.0, 1.0, 9.0, 2.0, 7.0, 3.0, 8.0, 4.0])
    expected = stats.pearson_corr(base[::2].copy(), base[1::2].copy())
    assert stats.pearson_corr(base[::2], base[1::2]) == expected
    reversed_ = stats.pearson_corr(base[::-2].copy(), base[-2::-2].copy())
    assert stats.pearson_corr(base[::-2], base[-2::-2]) == reversed_
    readonly = base.copy()
    readonly.flags.writeable = False
    assert stats.pearson_corr(readonly[::2], readonly[1::2]) == expected
    class Tagged(np.ndarray):
        def __len__(self):  # subclass behaviour plays no part: the data is read directly
            raise AssertionError("not used")

    assert stats.pearson_corr(base[::2].view(Tagged), base[1::2]) == expected
    masked = np.ma.masked_array(base[::2], mask=[True, False, False, False])
    assert stats.pearson_corr(masked, base[1::2]) == expected  # the mask plays no part
    native_le = np.ascontiguousarray(base[::2]).astype("<f8")
    assert stats.pearson_corr(native_le, base[1::2]) == expected
