"""Speed of velmarquist.stats against SciPy and NumPy, side by side in one run.

Usage (after `pip install .[bench]`):

    python bench/bench_stats.py [--sizes 1e4,1e5,1e6,1e7] [--repeats 5]
    taskset -c 0,1 python bench/bench_stats.py      # as on a 2-core machine

For each sample size and function, every contender runs on the same data in
the same process; the best of `repeats` wall-clock times (time.perf_counter),
or of as many as fit into 0.2 s for short calls (timing.best_time), is reported
with the ratio peer / velmarquist (above 1: velmarquist is faster).
Velmarquist's three calls and np.sort are timed in turns, one call of each per
round (timing.best_times). The scaling table takes, for each function and size,
the best of all its calls: those of the size's rows and SCALING_ROUNDS more
rounds at the end of the run that time every size once in turn
(timing.retime_across_sizes). Before timing, each pair of results is compared,
so a fast wrong answer is reported instead of timed. References that are not
peers (np.sort of the same sample) are printed as velmarquist / reference, a
cost in sorts.

Goals at n = 1e6: pearson >= 5x scipy.stats.pearsonr; spearman >= 12x
scipy.stats.spearmanr and <= 3.5 np.sort(x); phi >= 6x the NumPy counting route
(np.count_nonzero of the four cells, then the chi-square) and >= 10x the
contingency-table route; pearson at n = 1e7 >= 1.5x a NumPy centred dot product.
For every function time(1e6) / time(1e5) <= 12 and time(1e7) / time(1e6) <= 12.
"""

from __future__ import annotations

import os

# Before NumPy: OpenBLAS's idle threads spin inside the process and take cores from what
# is timed.
os.environ["OPENBLAS_NUM_THREADS"] = "1"

import argparse
import math
import sys

import numpy as np
import scipy.special
import scipy.stats
from scipy.stats import contingency

import velmarquist
from timing import best_time, best_times, print_ratio_row, print_scaling, retime_across_sizes




def phi_from_cells(n11: int, n10: int, n01: int, n00: int) -> tuple[float, float]:
    n = n11 + n10 + n01 + n00
    d = float(n10 + n00) * float(n01 + n11) * float(n01 + n00) * float(n10 + n11)
    phi = (float(n00) * n11 - float(n01) * n10) / math.sqrt(d)
    return phi, float(scipy.special.chdtrc(1, n * phi * phi))


def phi_scipy(x: np.ndarray, y: np.ndarray) -> tuple[float, float]:
    """phi and its p-value through a 2x2 contingency table and chi2_contingency."""
    table = contingency.crosstab(x, y).count
    chi2, p, _, _ = scipy.stats.chi2_contingency(table, correction=False)
    (n00, n01), (n10, n11) = table
    d = float(n00 + n01) * float(n10 + n11) * float(n00 + n10) * float(n01 + n11)
    return (float(n00) * n11 - float(n01) * n10) / math.sqrt(d), p


def phi_numpy(x: np.ndarray, y: np.ndarray) -> tuple[float, float]:
    """The four cells by np.count_nonzero, then phi and the chi-square tail."""
    nx, ny = ~x, ~y
    return phi_from_cells(np.count_nonzero(x & y), np.count_nonzero(x & ny), np.count_nonzero(nx & y),
                          np.count_nonzero(nx & ny))


def centred_dot(x: np.ndarray, y: np.ndarray) -> float:
    return float(np.dot(x - x.mean(), y - y.mean()))


def agree(ours, theirs, what: str, n: int) -> None:
    """The statistics and p-values must agree to a few ulps of their scale."""
    for a, b, name in zip(ours, theirs, ("statistic", "p-value")):
        if not math.isclose(a, b, rel_tol=1e-9, abs_tol=1e-12):
            sys.exit(f"{what} at n={n}: {name} {a!r} differs from peer {b!r}")


def samples(n: int, rng: np.random.Generator):
    x = rng.standard_normal(n)
    y = 0.01 * x + rng.standard_normal(n)  # weak correlation: p is not 0
    bx = rng.random(n) < 0.5
    by = (rng.random(n) < 0.3) ^ (bx & (rng.random(n) < 0.01))
    return x, y, bx, by


# Rounds over every size at the end of the run, for the scaling table (timing.py).
SCALING_ROUNDS = 3


def our_calls(x, y, bx, by) -> dict:
    """The three statistics' timed calls, bound to one size's samples."""
    stats = velmarquist.stats
    return {
        "pearson_corr": lambda: stats.pearson_corr(x, y),
        "spearman_corr": lambda: stats.spearman_corr(x, y),
        "phi_coef": lambda: stats.phi_coef(bx, by),
    }


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--sizes", default="1e4,1e5,1e6,1e7")
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--seed", type=int, default=20240611)
    args = parser.parse_args()
    sizes = [int(float(s)) for s in args.sizes.split(",")]
    rng = np.random.default_rng(args.seed)
    stats = velmarquist.stats
    goal_n = 10**6
    misses: list[str] = []
    ours_times: dict[str, dict[int, float]] = {}
    calls_by_size: dict[int, dict] = {}

    print(f"numpy {np.__version__}, scipy {scipy.__version__}, best of {args.repeats} (rounds in turns for velmarquist; more calls under 0.2 s / repeats)")
    widths = (14, 26)
    header = f"{'n':>9}  {'function':<{widths[0]}} {'velmarquist':>12} {'peer':>12}  {'peer':<{widths[1]}} {'ratio':>8}"
    print(header)
    print("-" * len(header))

    def row(n, name, t_ours, t_other, other, goal, reference=False, goal_at=goal_n):
        # Each goal holds at one size only (goal_at); the other sizes' rows show the ratio alone.
        print_ratio_row(misses, widths, n, name, t_ours, t_other, other, goal if n == goal_at else 0.0, reference)

    for n in sizes:
        x, y, bx, by = samples(n, rng)
        # Spearman's peer is slow at large n: fewer repeats keep the run short.
        slow_repeats = max(1, min(args.repeats, 3 if n >= 10**6 else args.repeats))
        calls = our_calls(x, y, bx, by)
        calls_by_size[n] = calls
        # In turns with np.sort, the reference of spearman_corr.
        timed = best_times({**calls, "np.sort": lambda: np.sort(x)}, args.repeats)
        times = {name: timed[name] for name in calls}
        for name, t in times.items():
            ours_times.setdefault(name, {})[n] = t
        peers = [
            ("pearson_corr", lambda: tuple(scipy.stats.pearsonr(x, y)), "scipy.stats.pearsonr", args.repeats, 5),
            ("spearman_corr", lambda: tuple(scipy.stats.spearmanr(x, y)), "scipy.stats.spearmanr", slow_repeats,
             12),
            ("phi_coef", lambda: phi_numpy(bx, by), "np.count_nonzero cells", args.repeats, 6),
            ("phi_coef", lambda: phi_scipy(bx, by), "crosstab+chi2_contingency", slow_repeats, 10),
        ]
        for name, peer, peer_name, repeats, goal in peers:
            agree(calls[name](), peer(), name, n)
            row(n, name, times[name], best_time(peer, repeats), peer_name, goal)
        row(n, "spearman_corr", times["spearman_corr"], timed["np.sort"], "np.sort(x)", 3.5, reference=True)
        if n == max(sizes):
            r = stats.pearson_corr(x, y)[0]
            dot = centred_dot(x, y)
            if not math.isclose(r, dot / math.sqrt(centred_dot(x, x) * centred_dot(y, y)), rel_tol=1e-6):
                sys.exit(f"pearson_corr at n={n} disagrees with the centred dot product")
            t_peer = best_time(lambda: centred_dot(x, y), args.repeats)
            row(n, "pearson_corr", times["pearson_corr"], t_peer, "np.dot(x-mean, y-mean)", 1.5, goal_at=10**7)

    retime_across_sizes(calls_by_size, ours_times, SCALING_ROUNDS)
    print_scaling(ours_times, sizes, misses, 14)

    print("\nall goals met" if not misses else "\nmissed: " + "; ".join(misses))


if __name__ == "__main__":
    main()
