"""What the interpreter sees of the module: registration, names, docs, signatures."""

import inspect
import re

import numpy as np
import pytest

import velmarquist
from velmarquist import info, stats

from conftest import run_python


def test_top_level_module():
    assert velmarquist.__all__ == ["stats", "info"]
    assert velmarquist.__doc__ == ""
    assert velmarquist.stats is stats and velmarquist.info is info
    assert velmarquist.__file__.endswith(".abi3.so")


def test_star_import_binds_exactly_the_submodules():
    namespace = {}
    exec("from velmarquist import *", namespace)
    assert sorted(k for k in namespace if k != "__builtins__") == ["info", "stats"]


def test_submodules_are_not_packages_or_registered():
    import sys

    assert stats.__name__ == "stats" and info.__name__ == "info"
    assert stats.__doc__ is None and info.__doc__ is None
    assert "velmarquist.info" not in sys.modules and "stats" not in sys.modules
    with pytest.raises(ModuleNotFoundError):
        import velmarquist.info  # noqa: F401


def test_functions_in_registration_order():
    assert stats.__all__ == ["pearson_corr", "spearman_corr", "phi_coef"]
    assert info.__all__ == ["ksg_mi", "ksg_cmi", "ksg_ii", "kl_h", "kl_s"]


@pytest.mark.parametrize(
    "function, module, signature, doc",
    [
        (lambda: stats.pearson_corr, "stats", "(x, y)", "Python-usable scripts"),
        (lambda: stats.spearman_corr, "stats", "(x, y)", None),
        (lambda: stats.phi_coef, "stats", "(x, y)", None),
        (lambda: info.ksg_mi, "info", "(x, y, k, normalize)", None),
        (lambda: info.ksg_cmi, "info", "(x, y, z, k, normalize)", None),
        (lambda: info.ksg_ii, "info", "(x, y, z, k, normalize)", None),
        (lambda: info.kl_h, "info", "(x, k)", "Python-usable scripts"),
        (lambda: info.kl_s, "info", "(x, k)", None),
    ],
)
def test_function_records(function, module, signature, doc):
    f = function()
    assert f.__module__ == module
    assert f.__self__ is None
    assert f.__text_signature__ == signature
    assert f.__doc__ == doc
    parameters = inspect.signature(f).parameters.values()
    assert all(p.default is inspect.Parameter.empty for p in parameters)
    assert all(p.kind is inspect.Parameter.POSITIONAL_OR_KEYWORD for p in parameters)
    assert getattr(velmarquist, module).__dict__[f.__name__] is f


def test_functions_accept_keywords_in_any_order():
    x = np.array([1.0, 2.0, 3.0, 4.0])
    y = np.array([1.0, 3.0, 2.0, 4.0])
    assert stats.pearson_corr(y=y, x=x) == stats.pearson_corr(x, y)
    assert stats.pearson_corr(x, y=y) == stats.pearson_corr(x, y)


def test_fatal_internal_error_class():
    from conftest import fatal_error_type

    error = fatal_error_type()
    assert error.__module__ == "native_runtime"
    assert error.__name__ == "FatalInternalError"
    assert error.__bases__ == (BaseException,)
    assert not issubclass(error, Exception)
    assert "BaseException" in error.__doc__
    # Created once: a second failure raises the very same class.
    assert fatal_error_type() is error
    assert not hasattr(velmarquist, "FatalInternalError")


def test_fatal_internal_error_is_not_caught_by_except_exception():
    code = """
    import numpy as np, velmarquist
    try:
        try:
            velmarquist.stats.pearson_corr(np.array([1.0, float('nan'), 3.0]), np.array([1.0, 2.0, 3.0]))
        except Exception:
            print("caught by Exception")
    except BaseException as e:
        print("caught by BaseException:", type(e).__name__, e.args)
    """
    result = run_python(code)
    assert result.returncode == 0, result.stderr
    assert "caught by BaseException: FatalInternalError" in result.stdout
    assert "caught by Exception" not in result.stdout
    # The diagnostic names the thread and the source location, by its path in the
    # repository (never the folder it was built in), on stderr.
    assert "internal failure on thread" in result.stderr
    assert re.search(r" at src/[a-z]+/[a-z_]+\.[ch]pp:[0-9]+: ", result.stderr), result.stderr


def test_library_exports_the_stack_switching_routines_with_c_linkage():
    import ctypes

    library = ctypes.CDLL(velmarquist.__file__)
    for name in ("PyInit_velmarquist", "prefetch_asm", "swap_registers", "bootstrap_green_task"):
        assert hasattr(library, name), name
    # Their one helper with C linkage stays local to the library.
    assert not hasattr(library, "green_task_returned")
    prefetch = library.prefetch_asm
    prefetch.argtypes, prefetch.restype = [ctypes.c_void_p], None
    line = ctypes.create_string_buffer(64)
    for address in (None, ctypes.addressof(line), 0xFFFF_8000_0000_0000):
        prefetch(address)
