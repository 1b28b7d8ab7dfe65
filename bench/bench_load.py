"""The eight functions and velmarquist_tools' own estimators on a loaded machine against
their time pinned to one idle core, both measured in one run.

Usage (after `pip install .`):

    python bench/bench_load.py [--sizes 1e3,1e4,1e5] [--seconds 0.3]
                               [--also OTHER_PYTHON] [--label-also main]
                               [--only kl_h,spearman_corr] [--no-native]
    taskset -c 0,1 python bench/bench_load.py      # as on a 2-core machine

The rows of velmarquist_tools._native: entropy of 1 and 3 columns, mutual_info of 1x1
and 2x2 columns, conditional mutual information of 1x1 columns given 1 and given 3
(`cmi 1x1|3`); --no-native leaves them out (for an --also build that lacks them).

For each build (this interpreter's velmarquist, and with --also that of another
interpreter, e.g. a venv holding main's build, timed side by side in the same run):

  idle    a child process pinned to one core (the first this process may use) before it
          imports the module, so the caller and the pool's four workers share that core,
          on the machine as it is;
  free    the same child free to use every core this process may use, without added
          load: the ordinary speed, for comparing builds;
  loaded  a child process free to use every core this process may use, while one
          busy-loop process per such core (each pinned to its core, started and stopped
          by this benchmark) keeps every core busy: a shared node, a joblib or Dask run
          beside other work.

A reference row times np.sort(x), which runs on one thread, in the same children: its
ratio is the share of a core that one thread gets under the load (with the machine's
other users), a floor for the functions that run on the calling thread alone (kl_h,
kl_s and the statistics), which no pool scheduling can move.

Each figure is the median wall-clock time of the calls made over `seconds` (at least
five) after one warm-up call, so that a call that waits for a time slice shows, where
a best-of time would hide it. The goal: loaded / idle <= 2.5 for each function and size.
Data as in bench_info.py and bench_stats.py: x ~ N(0, 1), y = x + noise, k = 3.

The machine is shared: the load average before the run is printed, and the idle
figures are those of a machine that others may be using too.
"""

from __future__ import annotations

import os

# Before NumPy: OpenBLAS's idle threads spin inside the process and take cores from what
# is timed.
os.environ["OPENBLAS_NUM_THREADS"] = "1"

import argparse
import json
import subprocess
import sys
import textwrap
import time

GOAL = 2.5
FUNCTIONS = ["kl_h", "kl_s", "ksg_mi", "ksg_cmi", "ksg_ii", "pearson_corr", "spearman_corr", "phi_coef"]
# velmarquist_tools' own estimators (its private module, every core it may use): one
# column a side, and several.
NATIVE = ["entropy 1", "entropy 3", "mutual_info 1x1", "mutual_info 2x2", "cmi 1x1|1", "cmi 1x1|3"]
# Not a goal: one thread's share of a core under the load, whatever the module does.
REFERENCE = "np.sort(x)"

# Run in each child: times every function at every size and prints the medians as JSON.
CHILD = textwrap.dedent(
    """
    import json, os, statistics, sys, time
    plan = json.loads(sys.argv[1])
    if plan["pin"] is not None:
        os.sched_setaffinity(0, {plan["pin"]})   # before the pool's threads start
    import numpy as np
    import velmarquist
    try:
        from velmarquist_tools import _native as native   # absent from an older build
    except ImportError:
        native = None
    info, stats = velmarquist.info, velmarquist.stats
    K = 3
    out = {}
    for n in plan["sizes"]:
        rng = np.random.default_rng(n)
        x = rng.standard_normal(n)
        y = x + rng.standard_normal(n)
        z = rng.standard_normal(n)
        y3 = x + z + rng.standard_normal(n)
        w = rng.standard_normal((n, 3))
        x2 = np.column_stack([x, w[:, 0]])
        y2 = x2 + rng.standard_normal((n, 2))
        yw = y3 + w[:, 1]
        bx = rng.random(n) < 0.5
        by = (rng.random(n) < 0.3) ^ (bx & (rng.random(n) < 0.01))
        calls = {
            "kl_h": lambda: info.kl_h(x, K),
            "kl_s": lambda: info.kl_s(x, K),
            "ksg_mi": lambda: info.ksg_mi(x, y, K, False),
            "ksg_cmi": lambda: info.ksg_cmi(x, y3, z, K, False),
            "ksg_ii": lambda: info.ksg_ii(x, y3, z, K, False),
            "pearson_corr": lambda: stats.pearson_corr(x, y),
            "spearman_corr": lambda: stats.spearman_corr(x, y),
            "phi_coef": lambda: stats.phi_coef(bx, by),
            "entropy 1": lambda: native.entropy(x, K, False),
            "entropy 3": lambda: native.entropy(w, K, False),
            "mutual_info 1x1": lambda: native.mutual_info(x, y, K, False),
            "mutual_info 2x2": lambda: native.mutual_info(x2, y2, K, False),
            "cmi 1x1|1": lambda: native.conditional_mutual_info(x, y3, z, K, False),
            "cmi 1x1|3": lambda: native.conditional_mutual_info(x, yw, w, K, False),
            "np.sort(x)": lambda: np.sort(x),
        }
        for name in plan["functions"]:
            fn = calls[name]
            fn()
            times = []
            began = time.perf_counter()
            while len(times) < 5 or time.perf_counter() - began < plan["seconds"]:
                start = time.perf_counter()
                fn()
                times.append(time.perf_counter() - start)
            out[f"{name} {n}"] = statistics.median(times)
    print(json.dumps(out))
    """
)

BUSY_LOOP = "import os, sys\nos.sched_setaffinity(0, {int(sys.argv[1])})\nwhile True:\n    pass\n"


def measure(python: str, functions: list[str], sizes: list[int], seconds: float, pin: int | None) -> dict[str, float]:
    plan = json.dumps({"sizes": sizes, "functions": functions + [REFERENCE], "seconds": seconds, "pin": pin})
    env = dict(os.environ, OPENBLAS_NUM_THREADS="1")
    done = subprocess.run([python, "-c", CHILD, plan], check=True, capture_output=True, text=True, env=env)
    return json.loads(done.stdout)


class BusyLoops:
    """One busy-loop process per core in `cores`, each pinned to its core."""

    def __init__(self, cores: list[int]):
        self.cores = cores
        self.processes: list[subprocess.Popen] = []

    def __enter__(self):
        for core in self.cores:
            self.processes.append(subprocess.Popen([sys.executable, "-c", BUSY_LOOP, str(core)]))
        time.sleep(0.5)   # let them start spinning
        return self

    def __exit__(self, *exc):
        for p in self.processes:
            p.kill()
        for p in self.processes:
            p.wait()


def label(n: int) -> str:
    return f"1e{len(str(n)) - 1}"


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--sizes", default="1e3,1e4,1e5")
    parser.add_argument("--seconds", type=float, default=0.3)
    parser.add_argument("--also", help="another interpreter whose velmarquist build is timed side by side")
    parser.add_argument("--label-also", default="other")
    parser.add_argument("--only", help="comma-separated rows to time (default: all), e.g. kl_h,entropy 1")
    parser.add_argument("--no-native", action="store_true",
                        help="the eight functions alone (for an --also build without velmarquist_tools' module)")
    args = parser.parse_args()
    functions = FUNCTIONS + ([] if args.no_native else NATIVE)
    if args.only:
        functions = [f.strip() for f in args.only.split(",")]
        unknown = sorted(set(functions) - set(FUNCTIONS + NATIVE))
        if unknown:
            parser.error(f"unknown rows: {', '.join(unknown)}")
    sizes = [int(float(s)) for s in args.sizes.split(",")]
    cores = sorted(os.sched_getaffinity(0))
    builds = {"this": sys.executable}
    if args.also:
        builds[args.label_also] = args.also

    print(f"cores usable: {len(cores)} ({cores[0]}..{cores[-1]}); load average before the run: "
          f"{' '.join(open('/proc/loadavg').read().split()[:3])}")
    idle = {name: measure(py, functions, sizes, args.seconds, cores[0]) for name, py in builds.items()}
    free = {name: measure(py, functions, sizes, args.seconds, None) for name, py in builds.items()}
    with BusyLoops(cores):
        loaded = {name: measure(py, functions, sizes, args.seconds, None) for name, py in builds.items()}
    print(f"load average after the run: {' '.join(open('/proc/loadavg').read().split()[:3])}")

    misses = []
    header = "".join(f"  {name + ' idle':>12} {name + ' free':>12} {name + ' loaded':>13} {'ratio':>6}" for name in builds)
    print(f"\nmedian ms per call; ratio = loaded / idle, goal <= {GOAL} for this build")
    print(f"{'function':<16} {'n':>4}{header}")
    for n in sizes:
        for fn in functions + [REFERENCE]:
            key = f"{fn} {n}"
            cells = ""
            for name in builds:
                ratio = loaded[name][key] / idle[name][key]
                cells += (f"  {idle[name][key] * 1e3:>12.3f} {free[name][key] * 1e3:>12.3f}"
                          f" {loaded[name][key] * 1e3:>13.3f} {ratio:>6.2f}")
                if name == "this" and ratio > GOAL and fn != REFERENCE:
                    misses.append(f"{fn} {label(n)} loaded/idle {ratio:.1f}")
            print(f"{fn:<16} {label(n):>4}{cells}")
    print("\nall goals met" if not misses else "\nmissed: " + "; ".join(misses))


if __name__ == "__main__":
    main()
