"""Speed of velmarquist.stats against SciPy and NumPy, side by side in one run.

Usage (after `pip install .` and `pip install -r bench/requirements.txt`):

    python bench/bench_stats.py [--sizes 1e4,1e5,1e6,1e7] [--repeats 5]

For each sample size and function, every contender runs on the same data in
the same process; the best of `repeats` wall-clock times (time.perf_counter)
is reported with the ratio peer / velmarquist (above 1: velmarquist is
faster). Before timing, each pair of results is compared, so a fast wrong
answer is reported instead of timed. Goals at n = 1e6: pearson >= 5x
scipy.stats.pearsonr, spearman >= 3x scipy.stats.spearmanr, phi >= 10x the
contingency-table route; pearson at n = 1e7 >= 1.5x a NumPy centred dot
product.
"""

from __future__ import annotations

import argparse
import math
import sys
import time

import numpy as np
import scipy.stats
from scipy.stats import contingency

import velmarquist


def best_time(fn, repeats: int) -> float:
    best = math.inf
    for _ in range(repeats):
        start = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - start)
    return best


def phi_scipy(x: np.ndarray, y: np.ndarray) -> tuple[float, float]:
    """phi and its p-value through a 2x2 contingency table and chi2_contingency."""
    table = contingency.crosstab(x, y).count
    chi2, p, _, _ = scipy.stats.chi2_contingency(table, correction=False)
    (n00, n01), (n10, n11) = table
    d = float(n00 + n01) * float(n10 + n11) * float(n00 + n10) * float(n01 + n11)
    return (float(n00) * n11 - float(n01) * n10) / math.sqrt(d), p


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


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--sizes", default="1e4,1e5,1e6,1e7")
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--seed", type=int, default=20240611)
    args = parser.parse_args()
    sizes = [int(float(s)) for s in args.sizes.split(",")]
    rng = np.random.default_rng(args.seed)
    stats = velmarquist.stats

    print(f"numpy {np.__version__}, scipy {scipy.__version__}, best of {args.repeats}")
    header = f"{'n':>10}  {'function':<14} {'velmarquist':>12} {'peer':>12} {'peer':<26} {'ratio':>8}"
    print(header)
    print("-" * len(header))
    for n in sizes:
        x, y, bx, by = samples(n, rng)
        # Spearman's peer is slow at large n: fewer repeats keep the run short.
        slow_repeats = max(1, min(args.repeats, 3 if n >= 10**6 else args.repeats))
        rows = [
            ("pearson_corr", lambda: stats.pearson_corr(x, y), lambda: tuple(scipy.stats.pearsonr(x, y)),
             "scipy.stats.pearsonr", args.repeats),
            ("spearman_corr", lambda: stats.spearman_corr(x, y), lambda: tuple(scipy.stats.spearmanr(x, y)),
             "scipy.stats.spearmanr", slow_repeats),
            ("phi_coef", lambda: stats.phi_coef(bx, by), lambda: phi_scipy(bx, by),
             "crosstab+chi2_contingency", slow_repeats),
        ]
        for name, ours, peer, peer_name, repeats in rows:
            agree(ours(), peer(), name, n)
            t_ours = best_time(ours, repeats)
            t_peer = best_time(peer, repeats)
            print(f"{n:>10}  {name:<14} {t_ours * 1e3:>10.3f}ms {t_peer * 1e3:>10.3f}ms "
                  f"{peer_name:<26} {t_peer / t_ours:>7.1f}x")
        if n == max(sizes):
            r = stats.pearson_corr(x, y)[0]
            dot = centred_dot(x, y)
            if not math.isclose(r, dot / math.sqrt(centred_dot(x, x) * centred_dot(y, y)), rel_tol=1e-6):
                sys.exit(f"pearson_corr at n={n} disagrees with the centred dot product")
            t_ours = best_time(lambda: stats.pearson_corr(x, y), args.repeats)
            t_peer = best_time(lambda: centred_dot(x, y), args.repeats)
            print(f"{n:>10}  {'pearson_corr':<14} {t_ours * 1e3:>10.3f}ms {t_peer * 1e3:>10.3f}ms "
                  f"{'np.dot(x-mean, y-mean)':<26} {t_peer / t_ours:>7.1f}x")


if __name__ == "__main__":
    main()
