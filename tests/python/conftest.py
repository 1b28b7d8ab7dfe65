import subprocess
import sys
import textwrap

import numpy as np
import pytest


def run_python(code, timeout=120):
    """Runs code in a fresh interpreter; returns the completed process."""
    return subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)],
        capture_output=True,
        text=True,
        timeout=timeout,
    )


@pytest.fixture
def rng():
    return np.random.default_rng(20261218)


def fatal_error_type():
    """The class of FatalInternalError, found by provoking one (it is not a module attribute)."""
    import velmarquist

    try:
        velmarquist.stats.pearson_corr(np.array([1.0, np.nan, 3.0]), np.array([1.0, 2.0, 3.0]))
    except BaseException as error:  # noqa: BLE001 - that is the point
        return type(error)
    raise AssertionError("a NaN sample did not raise")
