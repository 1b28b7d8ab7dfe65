"""Speed and memory of velmarquist.info against scikit-learn, ennemi and SciPy, side by
side in one run.

Usage (after `pip install .[bench]`):

    python bench/bench_info.py [--sizes 1e4,1e5,1e6,1e7] [--repeats 3] [--our-repeats 7]
                               [--peers-up-to 1e6] [--no-memory]
    taskset -c 0,1 python bench/bench_info.py      # as on a 2-core machine (the pool keeps 4 threads)

Data: x ~ N(0, 1); y = x + noise for the two-sample functions, y = x + z + noise with
z ~ N(0, 1) for the three-sample ones; k = 3. For each size and function every
contender runs on the same data in the same process; the best of `repeats` wall-clock
times (`our-repeats` for velmarquist, whose calls are short enough that a shared
machine's hiccups weigh on them most, so more tries pay; short calls of either side run
until they fill 0.2 s, timing.best_time) is reported with the ratio
peer / velmarquist (above 1: velmarquist is faster). Velmarquist's five calls, np.sort
and ksg_ii's parts are timed in turns, one call of each per round (timing.best_times),
so that the ratios among them compare the same moments of the machine.
Before timing, each result is compared with the peer's, so a fast wrong answer is
reported instead of timed. The slowest peers run once at n >= 1e6; above
`peers-up-to` only velmarquist and np.sort are timed (the peers take minutes there), in
three rounds. The scaling table takes, for each function and size, the best of all its
calls: those of the size's rows and SCALING_ROUNDS more rounds at the end of the run that
time every size once in turn (timing.retime_across_sizes), since the sizes' rows are
timed minutes apart.

Peers:
  sklearn   sklearn.feature_selection._mutual_info._compute_mi_cc(x, y, k)
  ennemi    ennemi.estimate_mi(y, x, cond=z, k=k, preprocess=False); for ksg_ii the
            conditional call minus the unconditional one (its time is the sum of the two)
  scipy     the route a user would write: cKDTree joint query(k + 1, p=inf, workers=4),
            marginal counts by np.searchsorted on sorted copies, plane counts by
            query_ball_point(r=nextafter(eps, 0), p=inf, return_length=True, workers=4)
  kdtree    kl_h by cKDTree(x[:, None]) build + query(k + 1, p=inf) + the formula, with
            workers=1 and workers=4

References that are not peers are printed as velmarquist / reference: np.sort(x) of the
same sample for kl_h and kl_s, and for ksg_ii its own parts, (t(ksg_cmi) + t(ksg_mi) / 2)
/ t(ksg_ii) on the same x, y, z.

Goals: ksg_mi >= 20x sklearn, and against scipy >= 10x at 1e4 and >= 25x at 1e6; ksg_cmi
and ksg_ii >= 20x ennemi and >= 30x scipy at 1e6; kl_h at 1e6 >= 20x kdtree(workers=1),
>= 4x kdtree(workers=4) and <= 2 np.sort(x); ksg_ii against its parts >= 1 at 1e6; for
each function time(1e6) / time(1e5) <= 12 and time(1e7) / time(1e6) <= 12; peak extra
memory per sample at 1e6 (the largest size if smaller): kl_h <= 14 bytes, ksg_mi <= 53,
ksg_cmi <= 81, ksg_ii <= 89 (measured in a fresh interpreter: VmHWM reset through
/proc/self/clear_refs after the inputs exist, read after the call); kl_s's, its result
of 8 bytes a sample included, is printed beside them without a goal.
"""

from __future__ import annotations

import os

# Before NumPy: OpenBLAS's idle threads spin inside the process and take cores from what
# is timed.
os.environ["OPENBLAS_NUM_THREADS"] = "1"

import argparse
import math
import sys
import warnings

import numpy as np
from scipy.spatial import cKDTree
from scipy.special import digamma

import velmarquist
import timing
from timing import best_time, best_times, print_ratio_row, print_scaling, retime_across_sizes

K = 3
LN2 = 0.6931471805599453



# --- the SciPy routes, following the estimators' definitions ---


def radii(points: np.ndarray, k: int) -> np.ndarray:
    d, _ = cKDTree(points).query(points, k + 1, p=np.inf, workers=4)
    return np.maximum(d[:, -1], 1e-7)


def window_neighbours(v: np.ndarray, eps: np.ndarray) -> np.ndarray:
    """Values strictly inside (v - eps, v + eps), less the sample itself."""
    s = np.sort(v)
    lo, hi = v - eps, v + eps
    c = np.searchsorted(s, hi, "left") - np.searchsorted(s, lo, "right")
    return np.maximum(np.where(lo < hi, c, 0) - 1, 0)


def plane_neighbours(a: np.ndarray, b: np.ndarray, eps: np.ndarray) -> np.ndarray:
    # query_ball_point counts distance <= r; the estimators count distance < eps.
    plane = np.column_stack((a, b))
    c = cKDTree(plane).query_ball_point(plane, np.nextafter(eps, 0), p=np.inf, return_length=True, workers=4)
    return np.maximum(c - 1, 0)


def scipy_mi_raw(x, y, k):
    eps = radii(np.column_stack((x, y)), k)
    s = digamma(window_neighbours(x, eps) + 1) + digamma(window_neighbours(y, eps) + 1)
    return digamma(k) + digamma(x.size) - np.mean(s)


def scipy_cmi_raw(x, y, z, k):
    eps = radii(np.column_stack((x, y, z)), k)
    s = digamma(window_neighbours(z, eps) + 1) - digamma(plane_neighbours(x, z, eps) + 1) \
        - digamma(plane_neighbours(y, z, eps) + 1)
    return np.mean(s) + digamma(k)


def scipy_mi(x, y, k):
    return max(scipy_mi_raw(x, y, k), 0.0)


def scipy_cmi(x, y, z, k):
    return max(scipy_cmi_raw(x, y, z, k), 0.0)


def scipy_ii(x, y, z, k):
    return scipy_cmi_raw(x, y, z, k) - scipy_mi_raw(x, y, k)


def kdtree_kl_h(x, k, workers):
    points = x[:, None]
    d, _ = cKDTree(points).query(points, k + 1, p=np.inf, workers=workers)
    return float(np.mean(np.log(np.maximum(d[:, -1], 1e-7))) + digamma(x.size) - digamma(k) + LN2)


# --- the other estimator packages ---


def sklearn_mi(x, y, k):
    from sklearn.feature_selection._mutual_info import _compute_mi_cc

    return _compute_mi_cc(x, y, k)


def ennemi_cmi(x, y, z, k):
    import ennemi

    return float(ennemi.estimate_mi(y, x, cond=z, k=k, preprocess=False)[0, 0])


def ennemi_mi(x, y, k):
    import ennemi

    return float(ennemi.estimate_mi(y, x, k=k, preprocess=False)[0, 0])


# --- memory, in a fresh interpreter ---
# No warm-up call: memory the allocator kept from an earlier call would hide the peak.

MEMORY_SETUP = """
import numpy as np
from velmarquist import info
n = {n}
rng = np.random.default_rng(7)
x = rng.standard_normal(n); z = rng.standard_normal(n); y = x + z + rng.standard_normal(n)
calls = {{
    "kl_h": lambda: info.kl_h(x, 3),
    "kl_s": lambda: info.kl_s(x, 3),
    "ksg_mi": lambda: info.ksg_mi(x, y, 3, False),
    "ksg_cmi": lambda: info.ksg_cmi(x, y, z, 3, False),
    "ksg_ii": lambda: info.ksg_ii(x, y, z, 3, False),
}}
"""


def peak_extra_bytes(name: str, n: int) -> float | None:
    module_dir = os.path.dirname(os.path.abspath(velmarquist.__file__))
    return timing.peak_extra_bytes(MEMORY_SETUP.format(n=n), name, n, module_dir)


# --- the run ---


def check(ours: float, theirs: float, what: str, n: int, tolerance: float) -> None:
    if not math.isclose(ours, theirs, rel_tol=0.0, abs_tol=tolerance):
        sys.exit(f"{what} at n={n}: {ours!r} differs from the peer's {theirs!r}")


# Rounds over every size at the end of the run, for the scaling table (timing.py).
SCALING_ROUNDS = 2


def our_calls(x, y2, z, y3) -> dict:
    """The five estimators' timed calls, bound to one size's samples."""
    info = velmarquist.info
    return {
        "kl_h": lambda: info.kl_h(x, K),
        "kl_s": lambda: info.kl_s(x, K),
        "ksg_mi": lambda: info.ksg_mi(x, y2, K, False),
        "ksg_cmi": lambda: info.ksg_cmi(x, y3, z, K, False),
        "ksg_ii": lambda: info.ksg_ii(x, y3, z, K, False),
    }


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--sizes", default="1e4,1e5,1e6")
    parser.add_argument("--peers-up-to", default="1e6", help="the largest size at which peers are timed")
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--our-repeats", type=int, default=7)
    parser.add_argument("--seed", type=int, default=20261218)
    parser.add_argument("--no-memory", action="store_true")
    args = parser.parse_args()
    sizes = [int(float(s)) for s in args.sizes.split(",")]
    peers_up_to = int(float(args.peers_up_to))
    rng = np.random.default_rng(args.seed)
    info = velmarquist.info
    warnings.filterwarnings("ignore")  # the packages' deprecation chatter

    from importlib.metadata import version

    print(f"numpy {version('numpy')}, scipy {version('scipy')}, scikit-learn {version('scikit-learn')}, "
          f"ennemi {version('ennemi')}; k = {K}, best of {args.our_repeats} rounds (velmarquist, in turns) and "
          f"of {args.repeats} (peers; once for the slowest at n >= 1e6)")
    header = f"{'n':>9}  {'function':<8} {'velmarquist':>12} {'peer':>12}  {'peer':<20} {'ratio':>8} {'goal':>6}"
    print(header)
    print("-" * len(header))
    ours_times: dict[str, dict[int, float]] = {}
    calls_by_size: dict[int, dict] = {}
    misses: list[str] = []

    def row(*columns, **options):
        print_ratio_row(misses, (8, 20), *columns, **options)

    for n in sizes:
        x = rng.standard_normal(n)
        y2 = x + rng.standard_normal(n)
        z = rng.standard_normal(n)
        y3 = x + z + rng.standard_normal(n)
        slow = 1 if n >= 10**6 else args.repeats
        with_peers = n <= peers_up_to
        our_repeats = args.our_repeats if with_peers else min(args.our_repeats, 3)

        ours = our_calls(x, y2, z, y3)
        calls_by_size[n] = ours
        values = {name: f() for name, f in ours.items()}
        # In turns with ksg_ii's unconditional part (on its own samples) and np.sort, so
        # that the ratios to them compare calls of the same moments.
        references = {"mi of ksg_ii": lambda: info.ksg_mi(x, y3, K, False), "np.sort": lambda: np.sort(x)}
        timed = best_times({**ours, **references}, our_repeats)
        times = {name: timed[name] for name in ours}
        for name, t in times.items():
            ours_times.setdefault(name, {})[n] = t
        t_mi_parts = timed["mi of ksg_ii"]
        t_sort = timed["np.sort"]
        at_goal = n == 10**6

        if with_peers:
            # Agreement first. The peers use the exact digamma (ours lies ~2.4e-9 below at
            # small arguments) and, for sklearn and ennemi, their own boundary rules.
            check(values["ksg_mi"], scipy_mi(x, y2, K), "ksg_mi vs scipy", n, 1e-7)
            check(values["ksg_cmi"], scipy_cmi(x, y3, z, K), "ksg_cmi vs scipy", n, 1e-7)
            check(values["ksg_ii"], scipy_ii(x, y3, z, K), "ksg_ii vs scipy", n, 1e-7)
            check(values["kl_h"], kdtree_kl_h(x, K, 4), "kl_h vs kdtree", n, 1e-7)
            mi_sk = sklearn_mi(x, y2, K)
            check(values["ksg_mi"], mi_sk, "ksg_mi vs sklearn", n, 1e-3)
            cmi_en = ennemi_cmi(x, y3, z, K)
            check(values["ksg_cmi"], cmi_en, "ksg_cmi vs ennemi", n, 1e-3)
            mi_en = ennemi_mi(x, y3, K)
            check(values["ksg_ii"], cmi_en - mi_en, "ksg_ii vs ennemi", n, 1e-3)

            mi_scipy_goal = {10**4: 10, 10**6: 25}.get(n, 0)
            row(n, "ksg_mi", times["ksg_mi"], best_time(lambda: sklearn_mi(x, y2, K), slow), "sklearn", 20)
            row(n, "ksg_mi", times["ksg_mi"], best_time(lambda: scipy_mi(x, y2, K), args.repeats), "scipy",
                mi_scipy_goal)
            t_en_cmi = best_time(lambda: ennemi_cmi(x, y3, z, K), slow)
            t_en_mi = best_time(lambda: ennemi_mi(x, y3, K), slow)
            row(n, "ksg_cmi", times["ksg_cmi"], t_en_cmi, "ennemi", 20)
            row(n, "ksg_cmi", times["ksg_cmi"], best_time(lambda: scipy_cmi(x, y3, z, K), args.repeats), "scipy",
                30 if at_goal else 0)
            row(n, "ksg_ii", times["ksg_ii"], t_en_cmi + t_en_mi, "ennemi cmi - mi", 20)
            row(n, "ksg_ii", times["ksg_ii"], best_time(lambda: scipy_ii(x, y3, z, K), args.repeats), "scipy",
                30 if at_goal else 0)
            row(n, "kl_h", times["kl_h"], best_time(lambda: kdtree_kl_h(x, K, 1), args.repeats), "kdtree workers=1",
                20 if at_goal else 0)
            row(n, "kl_h", times["kl_h"], best_time(lambda: kdtree_kl_h(x, K, 4), args.repeats), "kdtree workers=4",
                4 if at_goal else 0)
        row(n, "ksg_ii", times["ksg_ii"], times["ksg_cmi"] + t_mi_parts / 2, "its parts cmi + mi/2",
            1 if at_goal else 0)
        row(n, "kl_h", times["kl_h"], t_sort, "np.sort(x)", 2 if at_goal else 0, reference=True)
        row(n, "kl_s", times["kl_s"], t_sort, "np.sort(x)", reference=True)

    retime_across_sizes(calls_by_size, ours_times, SCALING_ROUNDS)
    print_scaling(ours_times, sizes, misses, 8)

    if not args.no_memory:
        n = min(max(sizes), 10**6)
        print(f"\npeak extra memory at n = {n}, bytes per sample")
        goals = {"kl_h": 14, "kl_s": None, "ksg_mi": 53, "ksg_cmi": 81, "ksg_ii": 89}
        for name, goal in goals.items():
            per_sample = peak_extra_bytes(name, n)
            if per_sample is None:
                misses.append(f"{name} memory not measured")
                continue
            verdict = "" if goal is None else ("ok" if per_sample <= goal else "MISS")
            if verdict == "MISS":
                misses.append(f"{name} memory {per_sample:.0f} > {goal} bytes per sample")
            print(f"  {name:<8} {per_sample:>7.1f}  {'' if goal is None else f'goal <= {goal}'}  {verdict}")

    print("\nall goals met" if not misses else "\nmissed: " + "; ".join(misses))


if __name__ == "__main__":
    main()
