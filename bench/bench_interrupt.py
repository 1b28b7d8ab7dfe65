"""How fast every function answers Ctrl-C (SIGINT) at a large size: seconds from the
signal to the KeyboardInterrupt in the calling thread, with the signal sent at several
moments of the call.

Usage (after `pip install .`):

    python bench/bench_interrupt.py [--n 1e7] [--moments 0.02,0.1,0.3,0.6,0.9]
    taskset -c 0,1 python bench/bench_interrupt.py      # as on a 2-core machine

Each function runs in its own child interpreter on normal samples (k = 3). The child
times one whole call first; then, for each moment m, the parent sends SIGINT m * that
time after the child reports that the next call begins. Early moments land in the
copies, sorts and index builds, late ones in the passes. A call that finishes before it
notices the signal raises KeyboardInterrupt as it returns, so its latency is the rest of
its run; one that ended before the signal was sent counts as not measured (nan), and a
signal that raised nothing within LOST_AFTER seconds as lost (inf, a miss).
Goal: the worst latency of every function within 0.5 s.
"""

import os

# Before NumPy: OpenBLAS's idle threads spin inside the process and take cores from what
# is timed.
os.environ["OPENBLAS_NUM_THREADS"] = "1"

import argparse
import json
import math
import signal
import subprocess
import sys
import textwrap
import time

CALLS = {
    "kl_h": "info.kl_h(x, 3)",
    "kl_s": "info.kl_s(x, 3)",
    "ksg_mi": "info.ksg_mi(x, y, 3, False)",
    "ksg_cmi": "info.ksg_cmi(x, y, z, 3, False)",
    "ksg_ii": "info.ksg_ii(x, y, z, 3, False)",
    "pearson_corr": "stats.pearson_corr(x, y)",
    "spearman_corr": "stats.spearman_corr(x, y)",
    "phi_coef": "stats.phi_coef(x > 0, y > 0)",
}
GOAL = 0.5

# time.monotonic is CLOCK_MONOTONIC, one clock for the parent and the child.
CHILD = """
import json, signal, sys, time
# Python installs its SIGINT handler only where the signal was not ignored at startup,
# and a shell's background job (bash bench/run &) starts with it ignored.
signal.signal(signal.SIGINT, signal.default_int_handler)
import numpy as np
from velmarquist import info, stats
rng = np.random.default_rng(3)
x, z = rng.standard_normal(({n}, 2)).T.copy()
y = x + z + rng.standard_normal({n})
start = time.monotonic()
{call}
print(json.dumps({{"duration": time.monotonic() - start}}), flush=True)
for _ in range({attempts}):
    finished = None
    caught = None
    print(json.dumps({{"calling": time.monotonic()}}), flush=True)
    try:
        {call}
        finished = time.monotonic()
        time.sleep({lost_after})  # the signal is on its way
    except KeyboardInterrupt:
        caught = time.monotonic()
    print(json.dumps({{"finished": finished, "caught_at": caught}}), flush=True)
"""
# A signal that has not raised KeyboardInterrupt this long after the call is lost.
LOST_AFTER = 30


def measure(call: str, n: int, moments: list[float]) -> tuple[float, list[float]]:
    code = textwrap.dedent(CHILD.format(n=n, attempts=len(moments), call=call, lost_after=LOST_AFTER))
    child = subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE, text=True)
    latencies = []
    try:
        duration = json.loads(child.stdout.readline())["duration"]
        for moment in moments:
            began = json.loads(child.stdout.readline())["calling"]
            time.sleep(max(0.0, began + moment * duration - time.monotonic()))
            sent = time.monotonic()
            child.send_signal(signal.SIGINT)
            report = json.loads(child.stdout.readline())
            # A call that ended before the signal was sent tells nothing.
            ended_first = report["finished"] is not None and report["finished"] < sent
            if ended_first:
                latencies.append(float("nan"))
            elif report["caught_at"] is None:
                latencies.append(math.inf)  # never raised: lost
            else:
                latencies.append(report["caught_at"] - sent)
        child.wait(timeout=60)
    finally:
        child.kill()
    return duration, latencies


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--n", default="1e7")
    parser.add_argument("--moments", default="0.02,0.1,0.3,0.6,0.9",
                        help="when to send SIGINT, as fractions of one whole call")
    parser.add_argument("--functions", default=",".join(CALLS))
    args = parser.parse_args()
    n = int(float(args.n))
    moments = [float(m) for m in args.moments.split(",")]
    print(f"n = {n}; SIGINT at {', '.join(f'{m:g}' for m in moments)} of one call; "
          f"seconds from SIGINT to KeyboardInterrupt")
    print(f"{'function':<14} {'call':>8} " + " ".join(f"{m:>7g}" for m in moments) + f" {'worst':>8}   goal <= {GOAL} s")
    misses = []
    for name in args.functions.split(","):
        duration, latencies = measure(CALLS[name], n, moments)
        measured = [t for t in latencies if t == t]
        worst = max(measured) if measured else float("nan")
        verdict = "ok" if worst <= GOAL else "MISS"
        if verdict != "ok":
            misses.append(f"{name} {worst:.3f} s")
        print(f"{name:<14} {duration:8.3f} " + " ".join(f"{t:7.3f}" for t in latencies) + f" {worst:8.3f}   {verdict}")
    print("\nall goals met" if not misses else "\nmissed: " + "; ".join(misses))


if __name__ == "__main__":
    main()
