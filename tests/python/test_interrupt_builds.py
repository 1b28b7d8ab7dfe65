"""SIGINT while a KSG call sorts its samples or builds its indexes (the first work of
every KSG call, on the pool): the call raises KeyboardInterrupt, holds on to nothing,
and the module goes on computing the same results.

The signal is sent from inside the child, a fixed delay after the call starts (an
interval timer whose handler sends SIGINT to the process), so it meets the call's first
index builds on any machine that is not stalled for longer than the builds take. Which
phase it met is not asserted, and neither is how fast the call answered.
"""

import json
import subprocess

import pytest

from test_reliability import SANITIZED, script, start_child

N = 1_000_000 if SANITIZED else 4_000_000
ATTEMPTS = 5
# Freed arrays of 2 MiB and more stay mapped for reuse, and how much of them a cut-short
# call had touched depends on where the signal met it: the resident size may wander by
# this much from one attempt to the next, less than one of the calls' joint indexes.
RSS_WANDER_MAX = 64 * 2**20
# The joint trees are built first: at this size their builds outlast the delay by far.
CALLS = {
    "ksg_mi": "info.ksg_mi(x, y, 1, False)",
    "ksg_cmi": "info.ksg_cmi(x, y, z, 1, True)",
    "ksg_ii": "info.ksg_ii(x, y, z, 1, False)",
}
SETUP = """
import json, signal
def rss():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")
x, y, z = np.random.default_rng(5).standard_normal((3, {n}))
y = x + y
short = outcomes(4, 600)
signal.signal(signal.SIGALRM, lambda *_: os.kill(os.getpid(), signal.SIGINT))
"""


@pytest.mark.parametrize("function", list(CALLS))
def test_sigint_during_the_builds_raises_and_leaves_the_module_usable(tmp_path, function):
    child = start_child(tmp_path, script(SETUP.format(n=N), f"""
        sizes = []
        for attempt in range({ATTEMPTS}):
            report = {{}}
            try:
                signal.setitimer(signal.ITIMER_REAL, 0.03)
                {CALLS[function]}
                report["finished"] = True
            except KeyboardInterrupt:
                report["interrupted"] = True
            signal.setitimer(signal.ITIMER_REAL, 0)
            report["clean"] = sys.exc_info() == (None, None, None)
            report["usable"] = outcomes(4, 600) == short
            sizes.append(rss())
            report["growth"] = sizes[-1] - sizes[0]
            print(json.dumps(report), flush=True)
        """), timeout=240, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        out, err = child.communicate(timeout=240)
    finally:
        child.kill()
    assert child.returncode == 0, err[-4000:]
    reports = [json.loads(line) for line in out.strip().splitlines()]
    assert len(reports) == ATTEMPTS, out
    for report in reports:
        assert report.get("interrupted") and "finished" not in report, report
        assert report["clean"] and report["usable"], report
    if not SANITIZED:
        # Every interrupted call held a joint index of over 100 MB and radii of 32 MB:
        # leaking any of them from each of the last three calls would exceed the margin.
        assert reports[-1]["growth"] - reports[1]["growth"] < RSS_WANDER_MAX + 4 * 2**20, reports
