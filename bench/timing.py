"""What the benchmarks share: best-of timing, size labels, the scaling table and the
peak memory of one call in a fresh interpreter."""

from __future__ import annotations

import json
import math
import os
import subprocess
import sys
import textwrap
import time

SCALING_GOAL = 12


def size_label(n: int) -> str:
    return f"1e{round(math.log10(n))}"


# Calls shorter than this share of a second are repeated past `repeats`, until the
# calls together have run this long: the best of five sub-millisecond calls on a shared
# machine says more about the neighbours than about the call.
MIN_TIMED_SECONDS = 0.2
MAX_REPEATS = 10_000


def best_time(fn, repeats: int, min_seconds: float = MIN_TIMED_SECONDS, max_repeats: int = MAX_REPEATS) -> float:
    """The best wall-clock time of at least `repeats` calls of fn, and of as many more
    as fit into min_seconds (at most max_repeats)."""
    best = math.inf
    began = time.perf_counter()
    calls = 0
    while calls < repeats or (calls < max_repeats and time.perf_counter() - began < min_seconds):
        start = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - start)
        calls += 1
    return best


def best_times(fns: dict, repeats: int) -> dict[str, float]:
    """The best wall-clock time of each of fns, timed in turns: each of at least
    `repeats` rounds calls every one of them, so that a slow spell of a shared machine
    falls on all of them alike instead of on the one that happened to run then. Within
    a round a short call is repeated until it has run a `repeats`-th of
    MIN_TIMED_SECONDS, so that over the rounds it fills MIN_TIMED_SECONDS as in
    best_time."""
    best = dict.fromkeys(fns, math.inf)
    share = MIN_TIMED_SECONDS / repeats
    for _ in range(repeats):
        for name, fn in fns.items():
            best[name] = min(best[name], best_time(fn, 1, share, MAX_REPEATS // repeats))
    return best


def retime_across_sizes(calls: dict[int, dict], times: dict[str, dict[int, float]], rounds: int) -> None:
    """More turns for the scaling table, whose sizes were timed minutes apart: `rounds`
    rounds that each time every size's calls once (best_times), the sizes one after the
    other; times[name][n] keeps the best of all the calls of name at n."""
    for _ in range(rounds):
        for n, fns in calls.items():
            for name, t in best_times(fns, 1).items():
                times[name][n] = min(times[name][n], t)


def print_ratio_row(misses: list[str], widths: tuple[int, int], n: int, name: str, t_ours: float, t_other: float,
                    other: str, goal: float = 0.0, reference: bool = False) -> None:
    """One row of a speed table. Against a peer the ratio is peer / ours, a goal its least value;
    against a reference it is ours / reference, a goal its largest value. A missed goal goes
    into `misses`. `widths` are those of the name and the other's name."""
    ratio = t_ours / t_other if reference else t_other / t_ours
    verdict = ""
    if goal:
        met = ratio <= goal if reference else ratio >= goal
        verdict = f"{'ok' if met else 'MISS'} {'<=' if reference else '>='}{goal:g}"
        if not met:
            misses.append(f"{name} vs {other} at n={n}: {ratio:.2f} ({verdict})")
    unit = "" if reference else "x"
    print(f"{n:>9}  {name:<{widths[0]}} {t_ours * 1e3:>10.3f}ms {t_other * 1e3:>10.3f}ms  {other:<{widths[1]}} "
          f"{ratio:>7.2f}{unit:1} {verdict:>9}")


def print_scaling(times: dict[str, dict[int, float]], sizes: list[int], misses: list[str], width: int) -> None:
    """time(10n) / time(n) of each function for n = 1e5 and 1e6, where both sizes ran."""
    for small, large in ((10**5, 10**6), (10**6, 10**7)):
        if small in sizes and large in sizes:
            print(f"\nscaling time({size_label(large)}) / time({size_label(small)}), goal <= {SCALING_GOAL}")
            for name, t in times.items():
                ratio = t[large] / t[small]
                verdict = "ok" if ratio <= SCALING_GOAL else "MISS"
                if verdict == "MISS":
                    misses.append(f"{name} scaling {size_label(large)}/{size_label(small)} {ratio:.1f}")
                print(f"  {name:<{width}} {ratio:>6.1f}  {verdict}")


# Appended to a child's code that defines `calls` (name -> call) on inputs it has made.
# No warm-up call: memory the allocator kept from an earlier call would hide the peak.
MEMORY_PROBE = """
import json
def status(field):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1]) * 1024
with open("/proc/self/clear_refs", "w") as f:
    f.write("5")           # reset VmHWM to the current resident size
before = status("VmRSS")
calls[{name!r}]()
print(json.dumps({{"extra": status("VmHWM") - before}}))
"""


def peak_extra_bytes(setup: str, name: str, n: int, module_dir: str) -> float | None:
    """Peak resident bytes per sample that calls[name]() adds, in a fresh interpreter that
    runs `setup` (which makes the inputs and `calls`) with module_dir first on its path;
    None (and the child's error on stderr) when the child fails."""
    env = dict(os.environ)
    env["PYTHONPATH"] = module_dir + os.pathsep + env.get("PYTHONPATH", "")
    code = textwrap.dedent(setup) + MEMORY_PROBE.format(name=name)
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env, timeout=600)
    if result.returncode != 0:
        print(f"memory of {name}: the child failed:\n{result.stderr}", file=sys.stderr)
        return None
    return json.loads(result.stdout.splitlines()[-1])["extra"] / n
