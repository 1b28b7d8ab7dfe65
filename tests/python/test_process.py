"""Process-wide behaviour, each case in a fresh interpreter: the pool, re-import, fork."""

import pytest

from conftest import run_python


def test_import_starts_exactly_four_worker_threads():
    result = run_python(
        """
        import os
        def threads():
            return len(os.listdir("/proc/self/task"))
        import numpy
        before = threads()
        import velmarquist
        print(threads() - before)
        """
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "4"


def test_second_import_in_the_process_fails_with_fatal_internal_error():
    result = run_python(
        """
        import sys
        import velmarquist
        del sys.modules["velmarquist"]
        try:
            import velmarquist
        except BaseException as error:
            print(type(error).__module__, type(error).__name__)
            print(error)
        print("velmarquist" in sys.modules)
        """
    )
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    assert lines[0] == "native_runtime FatalInternalError"
    assert "already initialised" in lines[1]
    assert lines[2] == "False"


def test_forked_child_computes_the_same_bits():
    result = run_python(
        """
        import os, numpy as np, velmarquist
        from velmarquist import info, stats
        rng = np.random.default_rng(7)
        x = rng.normal(size=5000); y = x + rng.normal(size=5000)
        b1 = rng.random(5000) < 0.5; b2 = rng.random(5000) < 0.3
        def results():
            out = [stats.pearson_corr(x, y), stats.spearman_corr(x, y), stats.phi_coef(b1, b2),
                   info.kl_h(x, 3), info.kl_s(x, 3).tobytes()]
            for name in ("ksg_mi", "ksg_cmi", "ksg_ii"):
                f = getattr(info, name, None)
                if f is not None:
                    out.append(f(x, y, x * y, 3, True) if name != "ksg_mi" else f(x, y, 3, True))
            return repr(out)
        parent = results()
        read, write = os.pipe()
        pid = os.fork()
        if pid == 0:
            os.write(write, results().encode())
            os._exit(0)
        os.close(write)
        chunks = []
        while True:
            chunk = os.read(read, 1 << 16)
            if not chunk:
                break
            chunks.append(chunk)
        _, status = os.waitpid(pid, 0)
        child = b"".join(chunks).decode()
        print(status == 0, child == parent)
        """,
        timeout=60,
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == ["True", "True"]


def test_results_are_identical_across_processes():
    code = """
        import numpy as np
        from velmarquist import info, stats
        rng = np.random.default_rng(11)
        x = rng.normal(size=20000); y = np.sin(x) + rng.normal(size=20000)
        print(repr((stats.pearson_corr(x, y), stats.spearman_corr(x, y), info.kl_h(x, 4),
                    info.kl_s(x, 4).tobytes().hex()[:64])))
        """
    first, second = run_python(code), run_python(code)
    assert first.returncode == 0 and second.returncode == 0, first.stderr + second.stderr
    assert first.stdout == second.stdout
