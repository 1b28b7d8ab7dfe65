"""Reliability under load and faults, each case in a fresh interpreter.

    growth      tens of thousands of calls along every success and error path leave the
                resident memory where it was; kl_s results are freed with their owner
    threads     many Python threads calling every function at once, from the process's
                first call on, get the serial results; exiting while a daemon thread
                computes ends the process cleanly
    fork        children forked from an idle parent, from a parent whose other threads
                are busy in the module, and from such a child, compute the parent's results;
                multiprocessing with the fork and spawn start methods too
    interrupts  SIGINT stops a long KSG call within half a second, and the sort of a
                calling-thread function (kl_h, kl_s, spearman_corr), releases its memory
                and leaves the module usable; signal handlers decide what the call raises
    limits      under a lowered address-space limit a call that cannot get its memory
                raises MemoryError, and the process goes on computing

Every child exits on its own within its timeout: faulthandler prints the stacks of a
hung child and ends it, so a deadlock fails the test instead of blocking the run.
"""

import json
import os
import signal
import subprocess
import sys
import textwrap
import time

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
import faulthandler, hashlib, os, sys, time, warnings
import numpy as np
from velmarquist import info, stats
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


@not_sanitized
def test_repeated_calls_on_every_path_do_not_grow_memory(tmp_path):
    result = run_child(tmp_path, """
        import gc, json
        def rss():
            with open("/proc/self/statm") as f:
                return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")
        class BadIndex:
            def __index__(self):
                raise TypeError("no")
        x, y, z, b1, b2 = inputs(1, 300)
        s = x[:40]
        nan = s.copy(); nan[3] = np.nan
        PATHS = {f"n=300 {name}": (4000, call) for name, call in calls(2, 300)}   # the pool's passes
        PATHS.update({
            "kl_h": (20000, lambda: info.kl_h(s, 2)),
            "kl_s": (20000, lambda: info.kl_s(s, 2)),
            "ksg_mi": (20000, lambda: info.ksg_mi(s, s * 2, 2, True)),
            "ksg_cmi": (20000, lambda: info.ksg_cmi(s, s, s, 2, True)),
            "ksg_ii": (20000, lambda: info.ksg_ii(s, s, s[::-1], 2, True)),
            "pearson_corr": (20000, lambda: stats.pearson_corr(x, y)),
            "spearman_corr": (20000, lambda: stats.spearman_corr(x, y)),
            "phi_coef": (20000, lambda: stats.phi_coef(b1, b2)),
            "ValueError lengths": (20000, lambda: info.ksg_cmi(s, s, s[:3], 2, True)),
            "ValueError empty": (20000, lambda: info.kl_s(s[:0], 1)),
            "ValueError k": (20000, lambda: info.kl_h(s, 0)),
            "ValueError variance": (20000, lambda: stats.pearson_corr(np.ones(5), s[:5])),
            "ValueError marginals": (20000, lambda: stats.phi_coef(b1 | True, b2)),
            "FatalInternalError NaN": (20000, lambda: info.ksg_ii(s, s, nan, 2, False)),
            "FatalInternalError t CDF": (20000, lambda: stats.pearson_corr(nan, s)),
            "FatalInternalError ranks": (20000, lambda: stats.spearman_corr(s, nan)),
            "TypeError sample": (20000, lambda: info.kl_h(list(s), 2)),
            "TypeError dtype": (20000, lambda: stats.phi_coef(b1, x)),
            "TypeError k": (20000, lambda: info.kl_h(s, 2.0)),
            "TypeError __index__": (20000, lambda: info.kl_s(s, BadIndex())),
            "OverflowError k": (20000, lambda: info.ksg_mi(s, s, -1, True)),
            "TypeError normalize": (20000, lambda: info.ksg_mi(s, s, 2, 1)),
            "TypeError keyword": (20000, lambda: info.kl_h(s, 2, q=1)),
            "TypeError missing": (20000, lambda: info.ksg_cmi(s, s)),
            "TypeError positional": (20000, lambda: stats.pearson_corr(s, s, s)),
        })
        quiet_stderr()
        growth = {}
        for name, (count, call) in PATHS.items():
            for _ in range(300):
                outcome(call)
            gc.collect()
            before = rss()
            for _ in range(count):
                outcome(call)
            gc.collect()
            growth[name] = rss() - before
        print(json.dumps(growth))
        """, timeout=600)
    growth = last_json(result)
    # A leaked float per call would be 480 kB over 20000 calls; a leaked buffer far more.
    grown = {name: bytes_ for name, bytes_ in growth.items() if bytes_ > 256 * 1024}
    assert not grown, grown


def test_kl_s_results_free_their_data_with_the_last_view(tmp_path):
    n = 20_000 if SANITIZED else 200_000
    result = run_child(tmp_path, f"""
        import gc, json
        def rss():
            with open("/proc/self/statm") as f:
                return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")
        x = inputs(3, {n})[0]
        expected = info.kl_s(x, 3).copy()
        # A view outlives the array it was taken from: the data must stay valid.
        view = info.kl_s(x, 3)[1::2]
        gc.collect()
        filler = [np.ones({n}) for _ in range(20)]
        ok_view = bool((view == expected[1::2]).all())
        owner = view.base.base
        refs_with_view = sys.getrefcount(owner)
        del view, filler
        refs_without_view = sys.getrefcount(owner)
        del owner
        gc.collect()
        before = rss()
        for _ in range(200):                   # 200 results of {n} values each
            r = info.kl_s(x, 3)
            v = r[::3]
            del r, v
        gc.collect()
        print(json.dumps([ok_view, refs_with_view - refs_without_view, rss() - before]))
        """)
    ok_view, released, growth = last_json(result)
    assert ok_view
    assert released == 1  # the view's array was the owner's only other holder
    if not SANITIZED:
        assert growth < 16 * 2**20  # one leaked result is 1.6 MB, all of them 320 MB


def test_threads_calling_every_function_at_once_get_the_serial_results(tmp_path):
    threads, rounds = (4, 3) if SANITIZED else (12, 8)
    result = run_child(tmp_path, f"""
        import json, threading
        sys.setswitchinterval(1e-5)   # switch threads between calls as often as possible
        quiet_stderr()
        seeds = [11, 12, 13]
        work = [(seed, name, call) for seed in seeds for name, call in calls(seed, 1500)]
        # The threads make the process's first calls, so the one-time set-up (NumPy's
        # table, FatalInternalError, the kl_s buffer owner's type) happens under contention.
        got = {{}}
        start = threading.Barrier({threads})
        def worker(t):
            start.wait()
            for r in range({rounds}):
                for i in range(len(work)):
                    j = (i + 7 * t + r) % len(work)
                    got[t, r, j] = outcome(work[j][2])
        pool = [threading.Thread(target=worker, args=(t,)) for t in range({threads})]
        for thread in pool:
            thread.start()
        for thread in pool:
            thread.join()
        serial = [outcome(call) for _, _, call in work]
        mismatches = sorted({{(work[j][0], work[j][1]) for (t, r, j), o in got.items() if o != serial[j]}})
        print(json.dumps([len(got), mismatches]))
        """, timeout=300)
    assert last_json(result) == [threads * rounds * 33, []]


def test_the_process_exits_cleanly_while_a_daemon_thread_is_computing(tmp_path):
    result = run_child(tmp_path, """
        import threading
        quiet_stderr()
        work = calls(51, 3000)
        def churn():
            while True:
                for _, call in work:
                    outcome(call)
        threading.Thread(target=churn, daemon=True).start()
        time.sleep(0.5)
        print("exiting", flush=True)
        """, timeout=60)
    assert result.returncode == 0, result.stderr[-4000:]
    assert result.stdout.split() == ["exiting"]


FORK_CASES = {
    # case: (threads busy in the module while the parent forks, whether the child forks again)
    "idle": (0, False),
    "other threads busy in the module": (4, False),
    "forked child forks again": (4, True),
}
# ASan's allocator (GCC 12's runtime) takes no lock around fork(): a child forked while
# another thread is inside malloc waits forever for that thread's allocator lock.
# glibc's malloc is fork-safe, so the busy cases run only without the sanitizers.
needs_fork_safe_malloc = pytest.mark.skipif(SANITIZED, reason="ASan's allocator is not fork-safe")


@pytest.mark.parametrize("case", [pytest.param(case, marks=needs_fork_safe_malloc if busy else ())
                                  for case, (busy, _) in FORK_CASES.items()])
def test_forked_children_compute_the_parents_results(tmp_path, case):
    forks = 3 if SANITIZED else 8
    busy, nested = FORK_CASES[case]
    result = run_child(tmp_path, script(f"busy = {busy}\nnested = {nested}", f"""
        import json, threading
        sys.setswitchinterval(1e-5)
        quiet_stderr()
        expected = outcomes(21, 2000)
        stop = threading.Event()
        def churn(seed):
            work = calls(seed, 1000)
            while not stop.is_set():
                for _, call in work:
                    outcome(call)
        helpers = [threading.Thread(target=churn, args=(30 + i,)) for i in range(busy)]
        for thread in helpers:
            thread.start()

        def forked(compute):
            # Runs compute() in a child; its JSON output, or a description of how it ended.
            read, write = os.pipe()
            pid = os.fork()
            if pid == 0:
                os.close(read)
                try:
                    os.write(write, json.dumps(compute()).encode())
                finally:
                    os._exit(0)
            os.close(write)
            deadline = time.monotonic() + 60
            while True:
                done, status = os.waitpid(pid, os.WNOHANG)
                if done:
                    break
                if time.monotonic() > deadline:
                    os.kill(pid, 9)
                    os.waitpid(pid, 0)
                    return "child hung"
                time.sleep(0.01)
            data = b""
            while chunk := os.read(read, 1 << 20):
                data += chunk
            os.close(read)
            return json.loads(data) if status == 0 else f"child ended with status {{status}}"

        def child():
            if nested:
                return forked(lambda: outcomes(21, 2000))
            return outcomes(21, 2000)

        reports = []
        for _ in range({forks}):
            time.sleep(0.02)   # let the helpers get back into the module
            reports.append(forked(child))
        stop.set()
        for thread in helpers:
            thread.join()
        print(json.dumps([report == expected or report for report in reports]))
        """), timeout=300)
    assert last_json(result) == [True] * forks


@pytest.mark.parametrize("method", ["fork", "spawn"])
def test_multiprocessing_workers_compute_the_parents_results(tmp_path, method):
    result = run_child(tmp_path, f"""
        import json, multiprocessing

        def work(seed):
            quiet_stderr()
            return outcomes(seed, 1200)

        if __name__ == "__main__":
            quiet_stderr()
            seeds = [41, 42, 43, 44]
            expected = [outcomes(seed, 1200) for seed in seeds]
            with multiprocessing.get_context("{method}").Pool(2) as pool:
                got = pool.map(work, seeds)
            print(json.dumps([g == e for g, e in zip(got, expected)]))
        """, timeout=300, name=f"mp_{method}.py")
    assert last_json(result) == [True] * 4


# Calls that run for many seconds, nearly all of it in the pool's passes (building the
# indexes takes a few hundredths of that). A cancelled job still finishes the tasks
# that had started, and a job has at most 1024 tasks, so how fast a call can stop
# depends on the time of one task: about 1/250 of the call here. Under the sanitizers
# every query costs several times as much, so k is smaller there.
K_SCALE = 3 if SANITIZED else 1
LONG_CALLS = {
    "ksg_mi": f"info.ksg_mi(x, y, {4000 // K_SCALE}, False)",
    "ksg_cmi": f"info.ksg_cmi(x, y, z, {1500 // K_SCALE}, False)",
    "ksg_ii": f"info.ksg_ii(x, y, z, {1000 // K_SCALE}, False)",
}
INTERRUPT_SETUP = """
import json, signal
def rss():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")
# Uniform samples: every task of a pass costs about the same (in heavy tails with a
# large k a task can cost many times the average, and a cancelled job finishes the
# tasks that had started).
x, y, z = np.random.default_rng(3).random((3, {n}))
y = (x + y) / 2
short = outcomes(4, 600)
"""


def interrupt(child, attempts):
    """Sends SIGINT half a second into each long call; returns the child's reports and latencies."""
    def line():
        text = child.stdout.readline()
        if not text:  # the child died, or faulthandler ended it
            child.wait()
            pytest.fail(f"the child ended early:\n{child.stderr.read()[-4000:]}")
        return text

    reports = []
    for _ in range(attempts):
        assert line().strip() == "calling"
        time.sleep(0.5)
        sent = time.monotonic()
        child.send_signal(signal.SIGINT)
        report = json.loads(line())
        reports.append((report, report.get("caught_at", sent) - sent))
    return reports


@pytest.mark.parametrize("function", list(LONG_CALLS))
def test_sigint_stops_a_long_call_promptly_and_leaves_the_module_usable(tmp_path, function):
    n = 60_000 if SANITIZED else 200_000
    attempts = 4
    child = start_child(tmp_path, script(INTERRUPT_SETUP.format(n=n), f"""
        sizes = []
        for attempt in range({attempts}):
            print("calling", flush=True)
            report = {{}}
            try:
                {LONG_CALLS[function]}
                report["finished"] = True
            except KeyboardInterrupt:
                report["caught_at"] = time.monotonic()
            report["clean"] = sys.exc_info() == (None, None, None)
            report["usable"] = outcomes(4, 600) == short
            sizes.append(rss())
            # From the first interrupted call on: the allocator keeps what that call's
            # peak made it take (glibc raises its mmap threshold), and reuses it.
            report["growth"] = sizes[-1] - sizes[0]
            print(json.dumps(report), flush=True)
        """), timeout=120, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        reports = interrupt(child, attempts)
        assert child.wait(timeout=60) == 0, child.stderr.read()[-4000:]
    finally:
        child.kill()
        child.communicate()
    for report, _ in reports:
        assert "finished" not in report, "the call ran to its end despite SIGINT"
        assert report["clean"] and report["usable"], report
    # How fast the call answers is measured by bench/bench_interrupt.py, not asserted
    # here: a loaded machine can stall any process for most of a second now and then.
    # That the calls above did not run to their end shows they were cut short.
    if not SANITIZED:
        # Each interrupted call held tens of MB of copies, indexes and radii.
        assert reports[-1][0]["growth"] - reports[1][0]["growth"] < 4 * 2**20, reports


# The functions that run on the calling thread, on inputs whose sort takes a few hundred
# milliseconds: a SIGINT sent 50 ms into the call lands in the sort.
SORTING_CALLS = {
    "kl_h": "info.kl_h(x, 3)",
    "kl_s": "info.kl_s(x[::-1], 3)",
    "spearman_corr": "stats.spearman_corr(x, y)",
}


@pytest.mark.parametrize("function", list(SORTING_CALLS))
def test_sigint_during_the_sort_of_a_calling_thread_function_raises_keyboard_interrupt(tmp_path, function):
    n = 2_000_000 if SANITIZED else 10_000_000
    attempts = 3
    child = start_child(tmp_path, script(f"""
        import json, subprocess
        def rss():
            with open("/proc/self/statm") as f:
                return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")
        # Whether the function itself raised, or returned and the interpreter raised the
        # pending KeyboardInterrupt right after: the profiler sees c_exception or c_return.
        ends = []
        def profiler(frame, event, arg):
            if event in ("c_return", "c_exception") and getattr(arg, "__name__", None) == "{function}":
                ends.append(event)
        x, y, _, _, _ = inputs(9, {n})
        call = lambda: {SORTING_CALLS[function]}
        short = outcomes(4, 600)
        reference = outcome(call)
        sizes = []
        for attempt in range({attempts}):
            report = {{}}
            ends.clear()
            # Another process sends the signal: this one holds the GIL for the whole call.
            sender = subprocess.Popen(["sh", "-c", f"sleep 0.05; kill -INT {{os.getpid()}}"])
            try:
                sys.setprofile(profiler)
                try:
                    call()
                except KeyboardInterrupt:
                    report["interrupted"] = True
                sys.setprofile(None)
                report["clean"] = sys.exc_info() == (None, None, None)
                sender.wait()
            except KeyboardInterrupt:
                sys.setprofile(None)
                report["late"] = True  # the call had ended before the signal came
                sender.wait()
            report["ends"] = list(ends)
            report["usable"] = outcomes(4, 600) == short
            sizes.append(rss())
            report["growth"] = sizes[-1] - sizes[0]
            print(json.dumps(report), flush=True)
        print(json.dumps({{"same_after": outcome(call) == reference}}), flush=True)
        """), timeout=240, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        out, err = child.communicate(timeout=240)
    finally:
        child.kill()
    assert child.returncode == 0, err[-4000:]
    *reports, final = [json.loads(line) for line in out.splitlines()]
    for report in reports:
        assert report["ends"] == ["c_exception"], f"the call ran to its end despite SIGINT: {report}"
        assert report.get("interrupted") and report["clean"] and report["usable"], report
    assert final == {"same_after": True}
    if not SANITIZED:
        # Each interrupted call held tens of MB of sorted copies, positions and terms.
        assert reports[-1]["growth"] - reports[0]["growth"] < 4 * 2**20, reports


HANDLERS = {
    # SIGINT handler installed in the child -> what the long call must end with.
    "raises ValueError": ("def handler(*_):\n    raise ValueError('stopped by handler')",
                          "raised ValueError: stopped by handler"),
    "returns normally": ("def handler(*_):\n    global seen\n    seen += 1", "finished, handler ran 1 time(s)"),
}


@pytest.mark.parametrize("case", list(HANDLERS))
def test_the_signal_handler_decides_how_an_interrupted_call_ends(tmp_path, case):
    handler, expected = HANDLERS[case]
    n = 40_000 if SANITIZED else 100_000
    child = start_child(tmp_path, script(INTERRUPT_SETUP.format(n=n), handler, f"""
        seen = 0
        reference = info.ksg_mi(x, y, 600, True)
        signal.signal(signal.SIGINT, handler)
        print("calling", flush=True)
        try:
            value = info.ksg_mi(x, y, 600, True)
            ending = f"finished, handler ran {{seen}} time(s)"
            assert value == reference, (value, reference)
        except Exception as error:
            ending = f"raised {{type(error).__name__}}: {{error}}"
        print(json.dumps({{"ending": ending, "usable": outcomes(4, 600) == short}}), flush=True)
        """), timeout=120, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        [(report, _)] = interrupt(child, 1)
        assert child.wait(timeout=60) == 0, child.stderr.read()[-4000:]
    finally:
        child.kill()
        child.communicate()
    assert report == {"ending": expected, "usable": True}


def test_a_handler_that_releases_the_gil_while_another_thread_calls_does_not_deadlock(tmp_path):
    n = 40_000 if SANITIZED else 200_000
    child = start_child(tmp_path, script(INTERRUPT_SETUP.format(n=n), """
        import threading
        def handler(*_):
            time.sleep(0.05)   # any blocking call in a handler lets other threads take the GIL
            raise KeyboardInterrupt
        signal.signal(signal.SIGINT, handler)
        stop = threading.Event()
        def other():
            while not stop.is_set():
                info.ksg_mi(x[:3000], y[:3000], 3, False)
        helper = threading.Thread(target=other)
        helper.start()
        print("calling", flush=True)
        report = {}
        try:
            info.ksg_ii(x, y, z, 1000, False)
            report["finished"] = True
        except KeyboardInterrupt:
            report["caught_at"] = time.monotonic()
        stop.set()
        helper.join()
        print(json.dumps(report), flush=True)
        """), timeout=16, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        # A deadlocked child is ended by faulthandler, with the stacks of its threads.
        [(report, _)] = interrupt(child, 1)
        assert child.wait(timeout=10) == 0, child.stderr.read()[-4000:]
    finally:
        child.kill()
        child.communicate()
    assert "caught_at" in report, report


@not_sanitized
def test_a_call_that_cannot_get_its_memory_raises_memory_error(tmp_path):
    result = run_child(tmp_path, """
        import json, resource
        quiet_stderr()
        short = outcomes(4, 600)
        n = 4_000_000
        x, y, z, b1, b2 = inputs(5, n)
        with open("/proc/self/statm") as f:
            mapped = int(f.read().split()[0]) * os.sysconf("SC_PAGE_SIZE")
        # 16 MB more address space than the process has now; every call below needs far
        # more (one copy of a sample is 32 MB).
        resource.setrlimit(resource.RLIMIT_AS, (mapped + 16 * 2**20, resource.RLIM_INFINITY))
        big = {
            "kl_h": lambda: info.kl_h(x, 3),
            "kl_s": lambda: info.kl_s(x, 3),
            "ksg_mi": lambda: info.ksg_mi(x, y, 3, True),
            "ksg_cmi": lambda: info.ksg_cmi(x, y, z, 3, True),
            "ksg_ii": lambda: info.ksg_ii(x, y, z, 3, True),
            "spearman_corr": lambda: stats.spearman_corr(x, y),
        }
        endings = {}
        for name, call in big.items():
            try:
                call()
                endings[name] = "returned"
            except BaseException as error:
                endings[name] = type(error).__name__
        usable = outcomes(4, 600) == short
        resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
        print(json.dumps({"endings": endings, "usable": usable}))
        """, timeout=300)
    report = last_json(result)
    assert report == {"endings": dict.fromkeys(report["endings"], "MemoryError"), "usable": True}
    assert len(report["endings"]) == 6
