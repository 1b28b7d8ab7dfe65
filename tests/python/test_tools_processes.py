"""Worker processes (processes=N): a script whose workers cannot start, because "spawn" runs it
again in each of them and it asks for workers outside an `if __name__ == "__main__":` block,
fails at once with a message naming the guard; a guarded script, a call from a function under
the guard and a script that asks for no workers run to their end."""

import multiprocessing
import os
import subprocess
import sys
import textwrap
from concurrent.futures.process import BrokenProcessPool

import pytest

from children import child_environment
from velmarquist_tools import processes

GUARD_MESSAGE = 'must be under `if __name__ == "__main__":` in the script'

SETUP = """
import numpy as np
import velmarquist_tools as vt
table = np.random.default_rng(0).standard_normal((300, 3))
"""
MATRIX = "print(vt.mi_matrix(table, processes=2)[0, 1].hex())"
PERMUTATION = "print(vt.permutation_test(table[:, 0], table[:, 1], n_permutations=9, processes=2).p_value)"

SCRIPTS = {
    # case: (the script after SETUP, whether it runs to its end)
    "mi_matrix at the top level": (MATRIX, False),
    "permutation_test at the top level": (PERMUTATION, False),
    "from a function called at the top level": (f"def main():\n    {MATRIX}\nmain()", False),
    "under the guard": (f'if __name__ == "__main__":\n    {MATRIX}', True),
    "from a function called under the guard": (f'def main():\n    {MATRIX}\nif __name__ == "__main__":\n    main()', True),
    "the guard written the other way round": (f'if "__main__" == __name__:\n    {PERMUTATION}', True),
    "no workers asked for": ("print(vt.mi_matrix(table)[0, 1].hex())", True),
    # Threads (workers=N) start no process, so they need no guard.
    "threads at the top level": (
        "print(vt.permutation_test(table[:, 0], table[:, 1], n_permutations=9, workers=2).p_value)", True),
}


def run_script(tmp_path, body):
    script = tmp_path / "script.py"
    script.write_text(textwrap.dedent(SETUP) + body + "\n")
    # A hang would be the fault: the timeout ends the run instead of blocking it.
    return subprocess.run([sys.executable, str(script)], cwd=tmp_path, env=child_environment(), capture_output=True,
                          text=True, timeout=300), script


@pytest.mark.parametrize("case", list(SCRIPTS))
def test_a_script_asking_for_workers_unguarded_fails_at_once_naming_the_guard(tmp_path, case):
    body, runs = SCRIPTS[case]
    result, script = run_script(tmp_path, body)
    if runs:
        assert result.returncode == 0, result.stderr[-4000:]
        assert result.stdout.strip() != ""
    else:
        assert result.returncode == 1, result.stderr[-4000:]
        last = result.stderr.strip().splitlines()[-1]
        assert last.startswith("RuntimeError: worker processes cannot start:") and GUARD_MESSAGE in last, last
        assert repr(str(script)) in last
        # Refused in this process, before any worker started.
        assert "bootstrapping phase" not in result.stderr and "__mp_main__" not in result.stderr


def test_a_worker_that_runs_the_script_while_it_starts_refuses_to_ask_for_workers(monkeypatch):
    # What a worker sees if a call is not refused beforehand: multiprocessing's flag for a
    # process that is still starting. Refusing there ends the worker (and the pool) at once.
    monkeypatch.setattr(multiprocessing.current_process(), "_inheriting", True, raising=False)
    with pytest.raises(RuntimeError, match="worker processes cannot start"):
        processes.check_main_is_guarded()


def test_a_pool_whose_workers_die_while_starting_says_what_may_cause_it():
    with pytest.raises(BrokenProcessPool, match=r"if the workers ended while starting: worker processes cannot start") as caught:
        with processes.process_pool(2, os._exit, (3,)) as pool:   # each worker ends as it starts
            pool.submit(abs, -1).result()
    assert isinstance(caught.value.__cause__, BrokenProcessPool)
