"""The first array conversion of a process looks up NumPy's table: each case in a fresh
interpreter whose lookup meets a fault once, then calls again.

What the lookup's imports raise, and a signal handler's KeyboardInterrupt at any step,
is the first call's own exception; any other failure of the lookup is an internal
failure. Either way nothing is kept: the second call reaches the table and computes.
"""

import json

import numpy as np
import pytest

import velmarquist
from conftest import run_python


def expected_bits():
    """The children's phi_coef result, computed here where the table is loaded."""
    x = np.array([True, True, True, False])
    y = np.array([True, True, False, False])
    return [v.hex() for v in velmarquist.stats.phi_coef(x, y)]

# Each fault fires at the lookup's first attempt only. Import faults go through
# builtins.__import__, which the interpreter's import of a module by name calls.
CHILD = """
import builtins, json, signal
signal.signal(signal.SIGINT, signal.default_int_handler)  # whoever started the tests (children.py)
import numpy as np
import numpy.lib
from velmarquist import stats

x = np.array([True, True, True, False])
y = np.array([True, True, False, False])
fired = []

def interrupt():
    signal.raise_signal(signal.SIGINT)  # Python's default handler raises KeyboardInterrupt

def fault():
    {fault}

real_import = builtins.__import__
def hooked_import(name, *args, **kwargs):
    if name == {target!r} and not fired:
        fired.append(name)
        fault()
    return real_import(name, *args, **kwargs)
builtins.__import__ = hooked_import

real_version = numpy.lib.NumpyVersion
def hooked_version(text):
    if {target!r} == "NumpyVersion" and not fired:
        fired.append("NumpyVersion")
        fault()
    return real_version(text)
numpy.lib.NumpyVersion = hooked_version

def outcome():
    try:
        return [v.hex() for v in stats.phi_coef(x, y)]
    except BaseException as error:
        return [type(error).__name__, str(error)]

first = outcome()
second = outcome()
print(json.dumps({{"fired": fired, "first": first, "second": second}}))
"""

# The module NumPy keeps its table in: numpy._core.multiarray from NumPy 2 on.
MULTIARRAY = "numpy._core.multiarray" if int(np.__version__.split(".")[0]) >= 2 else "numpy.core.multiarray"

CASES = [
    # (where the fault fires, the fault, what the first call raises: type, message)
    ("numpy", "interrupt()", ["KeyboardInterrupt", ""]),
    ("numpy.lib", "interrupt()", ["KeyboardInterrupt", ""]),
    (MULTIARRAY, "interrupt()", ["KeyboardInterrupt", ""]),
    ("NumpyVersion", "interrupt()", ["KeyboardInterrupt", ""]),
    ("numpy", "raise ImportError('numpy is being upgraded')", ["ImportError", "numpy is being upgraded"]),
    (MULTIARRAY, "raise ModuleNotFoundError('no multiarray')",
     ["ModuleNotFoundError", "no multiarray"]),
    ("numpy.lib", "raise SystemExit(3)", ["SystemExit", "3"]),
    # Not an import, and an ordinary exception: NumPy's table is unusable this time.
    ("NumpyVersion", "raise ValueError('Not a valid numpy version string')",
     ["FatalInternalError", "Failed to access NumPy array API capsule: ValueError: Not a valid numpy version string"]),
]


@pytest.mark.parametrize("target, fault, raised", CASES, ids=[f"{c[0]}-{c[2][0]}" for c in CASES])
def test_a_fault_in_the_first_lookup_is_raised_once_and_the_next_call_computes(target, fault, raised):
    result = run_python(CHILD.format(target=target, fault=fault))
    assert result.returncode == 0, result.stderr
    report = json.loads(result.stdout.strip().splitlines()[-1])
    assert report["fired"] == [target]
    assert report["first"] == raised
    assert report["second"] == expected_bits()
    # Only an internal failure writes its diagnostic.
    assert ("internal failure" in result.stderr) == (raised[0] == "FatalInternalError"), result.stderr


def test_a_signal_pending_when_the_first_call_begins_is_raised_by_the_call():
    # SIGINT arrives while blocked and is unblocked by a C function reached through a
    # subscript, an operation after which the interpreter runs no signal handler: the
    # signal is still pending when phi_coef is entered, as when it arrives while
    # `x > 0` computes an argument.
    result = run_python("""
        import ctypes, functools, json, signal
        import numpy as np
        from velmarquist import stats
        signal.signal(signal.SIGINT, signal.default_int_handler)  # whoever started the tests (children.py)
        x = np.array([True, True, True, False])
        y = np.array([True, True, False, False])
        libc = ctypes.CDLL(None)
        mask = (ctypes.c_ulong * 16)()
        libc.sigemptyset(mask)
        libc.sigaddset(mask, int(signal.SIGINT))
        class Unblock:
            __getitem__ = functools.partial(libc.pthread_sigmask, 1, mask)  # SIG_UNBLOCK
        unblock = Unblock()
        signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGINT})
        signal.raise_signal(signal.SIGINT)
        try:
            unblock[None]; stats.phi_coef(x, y)
            first = ["returned"]
        except BaseException as error:
            first = [type(error).__name__, str(error)]
        outcomes = [first, [v.hex() for v in stats.phi_coef(x, y)]]
        print(json.dumps(outcomes))
        """)
    assert result.returncode == 0, result.stderr
    outcomes = json.loads(result.stdout.strip().splitlines()[-1])
    assert outcomes[0] == ["KeyboardInterrupt", ""]
    assert outcomes[1] == expected_bits()
    assert "internal failure" not in result.stderr
