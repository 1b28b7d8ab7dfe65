"""Worker processes for the analysis layer, started with "spawn" (safe beside threads and on every OS).

The extension's functions cannot be pickled, so tasks are objects of this package, which the
workers import by name; they reach velmarquist themselves and receive only arrays, integers and
seed sequences. A pool's task is sent once, to each worker's initializer (task_pool); each unit
of work then names the task's method to call (in_process).

"spawn" starts each worker by running the main script again (as `__mp_main__`): a script that
asks for workers outside an `if __name__ == "__main__":` block would have every worker ask for
workers of its own while it starts, which multiprocessing refuses, and the pool would wait for
workers that never come. So a call that needs workers fails at once with UNGUARDED_MAIN instead:
before any process starts when the script's own text shows the call unguarded, in the worker if
one starts anyway, and a pool whose workers died is reported with the same cause.
"""

from __future__ import annotations

import ast
import multiprocessing
import sys
from collections.abc import Callable
from concurrent.futures import ProcessPoolExecutor
from concurrent.futures.process import BrokenProcessPool
from types import FrameType, TracebackType
from typing import Any

UNGUARDED_MAIN = (
    "worker processes cannot start: processes=N starts them with \"spawn\", which runs the main "
    "script again in each of them, so the calls that ask for workers must be under "
    "`if __name__ == \"__main__\":` in the script {script!r}"
)


class _Pool(ProcessPoolExecutor):
    def __exit__(self, kind: type[BaseException] | None, error: BaseException | None,
                 traceback: TracebackType | None) -> bool | None:
        result = super().__exit__(kind, error, traceback)
        if isinstance(error, BrokenProcessPool):
            raise BrokenProcessPool(
                f"{error} (if the workers ended while starting: {UNGUARDED_MAIN.format(script=_main_script())})"
            ) from error
        return result


# The task of a worker process, set once by its initializer instead of being sent with every unit.
_task: Any = None


def _install_task(task: Any) -> None:
    global _task
    _task = task


def task_pool(workers: int, task: Any) -> ProcessPoolExecutor:
    """`workers` processes, each holding `task` for the units that in_process runs on it."""
    return process_pool(workers, _install_task, (task,))


def in_process(method: str, *args: Any) -> Any:
    """The worker's task's `method`(*args); module-level, so that a worker receives it by reference."""
    assert _task is not None, "the pool's initializer sets the task"
    return getattr(_task, method)(*args)


def process_pool(workers: int, initializer: Callable[..., None] | None = None, initargs: tuple[Any, ...] = ()) -> ProcessPoolExecutor:
    check_main_is_guarded()
    return _Pool(
        max_workers=workers,
        mp_context=multiprocessing.get_context("spawn"),
        initializer=initializer,
        initargs=initargs,
    )


def check_main_is_guarded() -> None:
    """Raises RuntimeError(UNGUARDED_MAIN) where spawned workers could not start."""
    script = _main_script()
    if script is None:
        return  # an interactive session, `python -c`, a notebook: nothing is run again
    # In a worker that is running the script while it starts (multiprocessing's own test).
    if getattr(multiprocessing.current_process(), "_inheriting", False):
        raise RuntimeError(UNGUARDED_MAIN.format(script=script))
    frame = _main_module_frame()
    if frame is not None and not _line_is_guarded(script, frame.f_lineno):
        raise RuntimeError(UNGUARDED_MAIN.format(script=script))


def _main_script() -> str | None:
    main = sys.modules.get("__main__")
    path = getattr(main, "__file__", None)
    return path if isinstance(path, str) else None


def _main_module_frame() -> FrameType | None:
    # The main script's top-level code, if the call comes from it.
    main = sys.modules.get("__main__")
    frame: FrameType | None = sys._getframe(1)
    while frame is not None:
        if frame.f_code.co_name == "<module>" and frame.f_globals is getattr(main, "__dict__", None):
            return frame
        frame = frame.f_back
    return None


def _line_is_guarded(script: str, line: int) -> bool:
    try:
        with open(script, encoding="utf-8") as file:
            tree = ast.parse(file.read(), script)
    except (OSError, SyntaxError, ValueError):
        return True  # unreadable: leave it to the worker's own check
    for node in ast.walk(tree):
        if isinstance(node, ast.If) and _tests_main_name(node.test):
            first, last = node.body[0].lineno, node.body[-1].end_lineno or node.body[-1].lineno
            if first <= line <= last:
                return True
    return False


def _tests_main_name(test: ast.expr) -> bool:
    # `__name__ == "__main__"`, either way round.
    if not (isinstance(test, ast.Compare) and len(test.ops) == 1 and isinstance(test.ops[0], ast.Eq)):
        return False
    sides = [test.left, test.comparators[0]]
    return any(isinstance(s, ast.Name) and s.id == "__name__" for s in sides) and any(
        isinstance(s, ast.Constant) and s.value == "__main__" for s in sides
    )
