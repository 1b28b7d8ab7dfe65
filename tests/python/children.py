"""Code run in a fresh interpreter that imports the module under test, for the tests of
memory, concurrency and interrupts.

    PRELUDE            inputs(seed, n), calls(seed, n) (every function along success and
                       error paths), outcome(call) (bits of a value, or the exception),
                       outcomes(seed, n), rss(), quiet_stderr(), sigint_inside(name, after)
                       (SIGINT sent into the running call): defined in every child
    script(*parts)     code fragments joined, each dedented on its own
    start_child(tmp_path, code, timeout, name, **popen) -> Popen   # PRELUDE + code
    run_child(tmp_path, code, timeout, name) -> CompletedProcess
    last_json(result)  the child's last line of output, parsed; the child must have succeeded

Every child exits on its own within its timeout: faulthandler prints the stacks of a
hung child and ends it, so a deadlock fails the test instead of blocking the run.
"""

import json
import os
import subprocess
import sys
import textwrap

import pytest

import velmarquist

# The ASan/UBSan run (tools/test_sanitized) sets this. Address-space limits cannot work
# under ASan, and its allocator keeps freed memory in quarantine, so resident memory
# says nothing there; the other cases run with smaller inputs.
SANITIZED = os.environ.get("VELMARQUIST_TEST_SANITIZED") == "1"
not_sanitized = pytest.mark.skipif(SANITIZED, reason="meaningless under AddressSanitizer")

# Inputs and calls shared by the children: every function, on data large enough for
# the KSG passes to use the pool, along success and error paths.
PRELUDE = """
import ctypes, faulthandler, hashlib, os, signal, sys, time, warnings
import numpy as np
from velmarquist import info, stats
# Python installs its SIGINT handler only where the signal was not ignored at startup,
# and a shell's background job starts with it ignored: the children that are sent
# SIGINT need the handler whoever started the tests.
signal.signal(signal.SIGINT, signal.default_int_handler)
# Python 3.12+ warns that fork() in a process with threads (the pool's) may deadlock;
# not deadlocking is what these tests check.
warnings.filterwarnings("ignore", category=DeprecationWarning, message=".*fork.*")

def inputs(seed, n):
    rng = np.random.default_rng(seed)
    x = rng.normal(size=n)
    y = x + rng.normal(size=n)
    z = np.round(rng.normal(size=n), 1)  # ties
    return x, y, z, rng.random(n) < 0.4, rng.random(n) < 0.6

def calls(seed, n):
    x, y, z, b1, b2 = inputs(seed, n)
    nan = z.copy()
    nan[n // 2] = np.nan
    return [
        ("kl_h", lambda: info.kl_h(x, 3)),
        ("kl_s", lambda: info.kl_s(x[::-1], 2)),
        ("ksg_mi", lambda: info.ksg_mi(x, y, 3, True)),
        ("ksg_cmi", lambda: info.ksg_cmi(x, y, z, 4, True)),
        ("ksg_ii", lambda: info.ksg_ii(x, y, z, 2, False)),
        ("pearson_corr", lambda: stats.pearson_corr(x, y)),
        ("spearman_corr", lambda: stats.spearman_corr(x, z)),
        ("phi_coef", lambda: stats.phi_coef(b1, b2)),
        ("NaN", lambda: info.ksg_cmi(x, y, nan, 3, False)),
        ("k range", lambda: info.ksg_ii(x, y, z, n, True)),
        ("not an array", lambda: info.ksg_mi(x, list(y), 3, True)),
    ]

def outcome(call):
    # Bits of a value, or the exception's type and text.
    try:
        value = call()
    except Exception as error:
        return [type(error).__name__, str(error)]
    except BaseException as error:  # FatalInternalError
        if isinstance(error, KeyboardInterrupt):
            raise
        return [type(error).__name__, str(error)]
    if isinstance(value, np.ndarray):
        return hashlib.sha256(value.tobytes()).hexdigest()
    if isinstance(value, tuple):
        return [v.hex() for v in value]
    return value.hex()

def outcomes(seed, n):
    return {name: outcome(call) for name, call in calls(seed, n)}

def rss():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")

libc = ctypes.CDLL(None, use_errno=True)

class _timespec(ctypes.Structure):
    _fields_ = [("sec", ctypes.c_long), ("nsec", ctypes.c_long)]

class _itimerspec(ctypes.Structure):
    _fields_ = [("interval", _timespec), ("value", _timespec)]

class _sigevent(ctypes.Structure):  # glibc's, 64 bytes
    _fields_ = [("value", ctypes.c_void_p), ("signo", ctypes.c_int), ("notify", ctypes.c_int),
                ("rest", ctypes.c_char * 48)]

def _timespec_of(seconds):
    return _timespec(int(seconds), int(seconds % 1 * 1e9))

class sigint_inside:
    # Sends this process SIGINT until the handler in force has met it inside the module's
    # function `name`, whatever the machine's speed or load: a kernel timer sends SIGINT
    # `after` seconds in, and the handler that this installs passes it on to the one in
    # force only while the profiler has seen the call begin and not end (Python runs it
    # there at the call's own poll of signals); a signal it drops sets the timer for
    # another `period` later. `ends` collects how the call ended as the profiler saw it: ["c_exception"] if
    # it raised, ["c_return"] if it ran to its end.
    #
    #     with sigint_inside("ksg_mi", after=0.05) as watch:
    #         info.ksg_mi(x, y, 600, True)
    #     watch.met, watch.ends
    #
    # The call need only outlast `after`: how far past it the signal lands depends on the
    # machine, whether it lands inside the call does not. Signals met outside the call
    # (none but late ones of the timer) are dropped, then and after the block.
    def __init__(self, name, after, period=0.005):
        self.name, self.after, self.period = name, after, period
        self.inside = self.met = False
        self.ends = []

    def _profile(self, frame, event, arg):
        if getattr(arg, "__name__", None) != self.name:
            return
        if event == "c_call":
            self.inside = True   # the last statement: no handler runs before the call begins
        elif event in ("c_return", "c_exception"):
            self.inside = False
            self.ends.append(event)

    @staticmethod
    def _in_profiler(frame):
        # Handlers also run at the profiler's own checks; an exception raised there would
        # end the profiling, not the call.
        while frame is not None:
            if frame.f_code is sigint_inside._profile.__code__:
                return True
            frame = frame.f_back
        return False

    def _sigint(self, signum, frame):
        if self.met:
            return None
        if not self.inside or self._in_profiler(frame):
            self._arm(self.period)   # dropped: another in a moment
            return None
        self.met = True
        return self.handler(signum, frame)

    def _arm(self, seconds):
        # One signal at a time: none can come while a handler runs.
        if self.timer is not None:
            setting = _itimerspec(_timespec(0, 0), _timespec_of(seconds))
            libc.timer_settime(self.timer, 0, ctypes.byref(setting), None)

    def _disarm(self):
        if self.timer is not None:
            libc.timer_delete(self.timer)
            self.timer = None

    def __enter__(self):
        handler = signal.getsignal(signal.SIGINT)
        self.handler = getattr(getattr(handler, "__self__", None), "handler", handler)
        signal.signal(signal.SIGINT, self._sigint)
        event = _sigevent(None, signal.SIGINT, 0)   # SIGEV_SIGNAL
        timer = ctypes.c_void_p()
        if libc.timer_create(1, ctypes.byref(event), ctypes.byref(timer)) != 0:   # CLOCK_MONOTONIC
            raise OSError(ctypes.get_errno(), "timer_create")
        self.timer = timer
        sys.setprofile(self._profile)
        self._arm(self.after)
        return self

    def __exit__(self, *_):
        sys.setprofile(None)
        self._disarm()
        return False   # self._sigint stays: it drops the timer's late signals

def quiet_stderr():
    # Internal failures (the NaN cases) write a diagnostic each; keep the log readable.
    devnull = os.open(os.devnull, os.O_WRONLY)
    os.dup2(devnull, 2)
"""


def script(*parts):
    """Joins code fragments, each dedented on its own."""
    return "\n".join(textwrap.dedent(part) for part in parts)


def child_environment():
    # The child imports the very module under test, wherever this process found it.
    env = dict(os.environ)
    here = os.path.dirname(os.path.abspath(velmarquist.__file__))
    env["PYTHONPATH"] = os.pathsep.join([here] + [p for p in env.get("PYTHONPATH", "").split(os.pathsep) if p])
    return env


def start_child(tmp_path, code, timeout, name="child.py", **popen):
    path = tmp_path / name
    guard = f"faulthandler.dump_traceback_later({timeout - 10}, exit=True)\n"
    path.write_text(PRELUDE + guard + textwrap.dedent(code))
    return subprocess.Popen([sys.executable, str(path)], cwd=tmp_path, env=child_environment(), text=True,
                            **popen)


def run_child(tmp_path, code, timeout=120, name="child.py"):
    """Runs PRELUDE + code as a script file (spawn needs a file); returns the completed process."""
    child = start_child(tmp_path, code, timeout, name, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        out, err = child.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        child.kill()
        out, err = child.communicate()
        pytest.fail(f"the child hung past {timeout} s:\n{err[-4000:]}")
    return subprocess.CompletedProcess(child.args, child.returncode, out, err)


def last_json(result):
    assert result.returncode == 0, result.stdout[-2000:] + result.stderr[-4000:]
    return json.loads(result.stdout.strip().splitlines()[-1])
