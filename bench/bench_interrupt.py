"""How fast a long KSG call answers Ctrl-C (SIGINT): seconds from the signal to the
KeyboardInterrupt in the calling thread, for several attempts per function.

Usage (after `pip install .`):  python bench/bench_interrupt.py [--n 200000] [--attempts 5]

Each function runs in a child interpreter on uniform samples with a large k, so that one
call takes many seconds; the parent sends SIGINT half a second into each call. Goal: the
median answer within 0.5 s.
"""

import argparse
import json
import signal
import subprocess
import sys
import textwrap
import time

CALLS = {
    "ksg_mi": "info.ksg_mi(x, y, 4000, False)",
    "ksg_cmi": "info.ksg_cmi(x, y, z, 1500, False)",
    "ksg_ii": "info.ksg_ii(x, y, z, 1000, False)",
}

CHILD = """
import json, sys, time
import numpy as np
from velmarquist import info
x, y, z = np.random.default_rng(3).random((3, {n}))
y = (x + y) / 2
for _ in range({attempts}):
    print("calling", flush=True)
    try:
        {call}
        print(json.dumps({{"finished": True}}), flush=True)
    except KeyboardInterrupt:
        print(json.dumps({{"caught_at": time.monotonic()}}), flush=True)
"""


def measure(call, n, attempts):
    child = subprocess.Popen([sys.executable, "-c", textwrap.dedent(CHILD.format(n=n, attempts=attempts, call=call))],
                             stdout=subprocess.PIPE, text=True)
    latencies = []
    try:
        for _ in range(attempts):
            assert child.stdout.readline().strip() == "calling"
            time.sleep(0.5)
            sent = time.monotonic()
            child.send_signal(signal.SIGINT)
            report = json.loads(child.stdout.readline())
            latencies.append(report["caught_at"] - sent if "caught_at" in report else float("inf"))
        child.wait(timeout=60)
    finally:
        child.kill()
    return sorted(latencies)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--n", type=int, default=200_000)
    parser.add_argument("--attempts", type=int, default=5)
    args = parser.parse_args()
    print(f"n = {args.n}, {args.attempts} attempts each; seconds from SIGINT to KeyboardInterrupt")
    print(f"{'function':<10} {'median':>8} {'max':>8}   goal: median <= 0.5 s")
    for name, call in CALLS.items():
        latencies = measure(call, args.n, args.attempts)
        median = latencies[len(latencies) // 2]
        verdict = "ok" if median <= 0.5 else "MISS"
        print(f"{name:<10} {median:8.3f} {latencies[-1]:8.3f}   {verdict}")


if __name__ == "__main__":
    main()
