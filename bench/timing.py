"""What the benchmarks share: best-of timing, size labels and the scaling table."""

from __future__ import annotations

import math
import time

SCALING_GOAL = 12


def size_label(n: int) -> str:
    return f"1e{round(math.log10(n))}"


# Calls shorter than this share of a second are repeated past `repeats`, until the
# calls together have run this long: the best of five sub-millisecond calls on a shared
# machine says more about the neighbours than about the call.
MIN_TIMED_SECONDS = 0.2
MAX_REPEATS = 10_000


def best_time(fn, repeats: int) -> float:
    """The best wall-clock time of at least `repeats` calls of fn, and of as many more
    as fit into MIN_TIMED_SECONDS (at most MAX_REPEATS)."""
    best = math.inf
    began = time.perf_counter()
    calls = 0
    while calls < repeats or (calls < MAX_REPEATS and time.perf_counter() - began < MIN_TIMED_SECONDS):
        start = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - start)
        calls += 1
    return best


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
