"""What the benchmarks share: best-of timing, size labels and the scaling table."""

from __future__ import annotations

import math
import time

SCALING_GOAL = 12


def size_label(n: int) -> str:
    return f"1e{round(math.log10(n))}"


def best_time(fn, repeats: int) -> float:
    best = math.inf
    for _ in range(repeats):
        start = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - start)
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
