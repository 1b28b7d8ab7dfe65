"""SIGINT and signal handlers during long calls, each case in a fresh interpreter.

    long calls  SIGINT stops a long KSG call and leaves the module usable, holding on to
                nothing
    builds      SIGINT while a KSG call sorts its samples or builds its indexes (the first
                work of every KSG call, on the pool): KeyboardInterrupt, nothing held
    sorts       SIGINT during the sort of a calling-thread function (kl_h, kl_s,
                spearman_corr): the function itself raises KeyboardInterrupt
    handlers    a Python signal handler decides what the interrupted call raises, and one
                that lets other threads take the GIL does not deadlock the module

How fast a call answers is measured by bench/bench_interrupt.py, not asserted here.
Each call is interrupted from inside the child (children.py's sigint_inside): a kernel
timer sends SIGINT until one meets the handler while the profiler has seen the call begin
and not end, so the handler runs at the call's own poll of signals, and the profiler
reports whether the call itself raised or ran to its end: neither a fast nor a loaded
machine changes the outcome. Which phase a signal meets is not asserted: the timer's first
expiry aims at the pool's passes for the long calls and at the first sorts and builds for
the others.
"""

import json

import pytest

from children import SANITIZED, run_child, script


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
# After each interrupted call: whether the exception is gone, whether the module still
# computes the same results, and how far the resident size moved since the first call.
AFTER_CALL = """
import json
def report_after_call(report, sizes):
    report["clean"] = sys.exc_info() == (None, None, None)
    report["usable"] = outcomes(4, 600) == short
    sizes.append(rss())
    report["growth"] = sizes[-1] - sizes[0]
    print(json.dumps(report), flush=True)
"""
INTERRUPT_SETUP = """
import json, signal
# Uniform samples: every task of a pass costs about the same (in heavy tails with a
# large k a task can cost many times the average, and a cancelled job finishes the
# tasks that had started).
x, y, z = np.random.default_rng(3).random((3, {n}))
y = (x + y) / 2
short = outcomes(4, 600)
"""


def reports(tmp_path, code, timeout):
    """Runs a child; returns the JSON reports it printed, one a line."""
    result = run_child(tmp_path, code, timeout=timeout)
    assert result.returncode == 0, result.stderr[-4000:]
    return [json.loads(line) for line in result.stdout.strip().splitlines()]


@pytest.mark.parametrize("function", list(LONG_CALLS))
def test_sigint_stops_a_long_call_promptly_and_leaves_the_module_usable(tmp_path, function):
    n = 60_000 if SANITIZED else 200_000
    attempts = 4
    got = reports(tmp_path, script(INTERRUPT_SETUP.format(n=n), AFTER_CALL, f"""
        sizes = []
        for attempt in range({attempts}):
            report = {{}}
            try:
                # Half a second in, the call is in the pool's passes on any machine.
                with sigint_inside("{function}", after=0.5) as watch:
                    {LONG_CALLS[function]}
                report["finished"] = True
            except KeyboardInterrupt:
                report["interrupted"] = True
            report["ends"] = watch.ends
            # Growth from the first interrupted call on: the allocator keeps what that
            # call's peak made it take (glibc raises its mmap threshold), and reuses it.
            report_after_call(report, sizes)
        """), timeout=120)
    assert len(got) == attempts
    for report in got:
        assert report["ends"] == ["c_exception"], f"the call ran to its end despite SIGINT: {report}"
        assert report.get("interrupted") and report["clean"] and report["usable"], report
    # How fast the call answers is measured by bench/bench_interrupt.py, not asserted
    # here: a loaded machine can stall any process for most of a second now and then.
    if not SANITIZED:
        # Each interrupted call held tens of MB of copies, indexes and radii.
        assert got[-1]["growth"] - got[1]["growth"] < 4 * 2**20, got


# The functions that run on the calling thread, on inputs whose sort takes a few hundred
# milliseconds: a SIGINT sent 20 ms into the call lands in the sort.
SORTING_CALLS = {
    "kl_h": "info.kl_h(x, 3)",
    "kl_s": "info.kl_s(x[::-1], 3)",
    "spearman_corr": "stats.spearman_corr(x, y)",
}


@pytest.mark.parametrize("function", list(SORTING_CALLS))
def test_sigint_during_the_sort_of_a_calling_thread_function_raises_keyboard_interrupt(tmp_path, function):
    n = 2_000_000 if SANITIZED else 10_000_000
    attempts = 3
    *got, final = reports(tmp_path, script(f"""
        import json
        x, y, _, _, _ = inputs(9, {n})
        call = lambda: {SORTING_CALLS[function]}
        short = outcomes(4, 600)
        reference = outcome(call)
        sizes = []
        for attempt in range({attempts}):
            report = {{}}
            # Whether the function itself raised, or returned and the interpreter raised
            # the pending KeyboardInterrupt right after: the profiler sees which.
            try:
                with sigint_inside("{function}", after=0.02) as watch:
                    call()
            except KeyboardInterrupt:
                report["interrupted"] = True
            report["clean"] = sys.exc_info() == (None, None, None)
            report["ends"] = watch.ends
            report["usable"] = outcomes(4, 600) == short
            sizes.append(rss())
            report["growth"] = sizes[-1] - sizes[0]
            print(json.dumps(report), flush=True)
        print(json.dumps({{"same_after": outcome(call) == reference}}), flush=True)
        """), timeout=240)
    assert len(got) == attempts
    for report in got:
        assert report["ends"] == ["c_exception"], f"the call ran to its end despite SIGINT: {report}"
        assert report.get("interrupted") and report["clean"] and report["usable"], report
    assert final == {"same_after": True}
    if not SANITIZED:
        # Each interrupted call held tens of MB of sorted copies, positions and terms.
        assert got[-1]["growth"] - got[0]["growth"] < 4 * 2**20, got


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
    [report] = reports(tmp_path, script(INTERRUPT_SETUP.format(n=n), handler, f"""
        seen = 0
        reference = info.ksg_mi(x, y, 600, True)
        signal.signal(signal.SIGINT, handler)
        try:
            with sigint_inside("ksg_mi", after=0.02) as watch:
                value = info.ksg_mi(x, y, 600, True)
            ending = f"finished, handler ran {{seen}} time(s)"
            assert value == reference, (value, reference)
        except Exception as error:
            ending = f"raised {{type(error).__name__}}: {{error}}"
        print(json.dumps({{"ending": ending, "ends": watch.ends, "usable": outcomes(4, 600) == short}}),
              flush=True)
        """), timeout=120)
    # The handler ran inside the call (the signal is sent only there), and the call
    # itself ended as the handler decided.
    ends = ["c_return"] if expected.startswith("finished") else ["c_exception"]
    assert report == {"ending": expected, "ends": ends, "usable": True}


def test_a_handler_that_releases_the_gil_while_another_thread_calls_does_not_deadlock(tmp_path):
    n = 40_000 if SANITIZED else 200_000
    [report] = reports(tmp_path, script(INTERRUPT_SETUP.format(n=n), """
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
        report = {}
        try:
            with sigint_inside("ksg_ii", after=0.05) as watch:
                info.ksg_ii(x, y, z, 1000, False)
            report["finished"] = True
        except KeyboardInterrupt:
            report["interrupted"] = True
        report["ends"] = watch.ends
        stop.set()
        helper.join()
        print(json.dumps(report), flush=True)
        """), timeout=60)
    # A deadlocked child is ended by faulthandler, with the stacks of its threads.
    assert report == {"interrupted": True, "ends": ["c_exception"]}


# --- SIGINT during the first work of a KSG call ---

BUILDS_N = 1_000_000 if SANITIZED else 4_000_000
BUILDS_ATTEMPTS = 5
# Freed arrays of 2 MiB and more stay mapped for reuse, and how much of them a cut-short
# call had touched depends on where the signal met it: the resident size may wander by
# this much from one attempt to the next, less than one of the calls' joint indexes.
RSS_WANDER_MAX = 64 * 2**20
# The joint trees are built first: at this size their builds outlast the delay by far.
BUILDS_CALLS = {
    "ksg_mi": "info.ksg_mi(x, y, 1, False)",
    "ksg_cmi": "info.ksg_cmi(x, y, z, 1, True)",
    "ksg_ii": "info.ksg_ii(x, y, z, 1, False)",
}
BUILDS_SETUP = """
import json, signal
x, y, z = np.random.default_rng(5).standard_normal((3, {n}))
y = x + y
short = outcomes(4, 600)
"""


@pytest.mark.parametrize("function", list(BUILDS_CALLS))
def test_sigint_during_the_builds_raises_and_leaves_the_module_usable(tmp_path, function):
    got = reports(tmp_path, script(BUILDS_SETUP.format(n=BUILDS_N), AFTER_CALL, f"""
        sizes = []
        for attempt in range({BUILDS_ATTEMPTS}):
            report = {{}}
            try:
                with sigint_inside("{function}", after=0.03) as watch:
                    {BUILDS_CALLS[function]}
                report["finished"] = True
            except KeyboardInterrupt:
                report["interrupted"] = True
            report["ends"] = watch.ends
            report_after_call(report, sizes)
        """), timeout=240)
    assert len(got) == BUILDS_ATTEMPTS, got
    for report in got:
        assert report["ends"] == ["c_exception"], f"the call ran to its end despite SIGINT: {report}"
        assert report.get("interrupted") and "finished" not in report, report
        assert report["clean"] and report["usable"], report
    if not SANITIZED:
        # Every interrupted call held a joint index of over 100 MB and radii of 32 MB:
        # leaking any of them from each of the last three calls would exceed the margin.
        assert got[-1]["growth"] - got[1]["growth"] < RSS_WANDER_MAX + 4 * 2**20, got
