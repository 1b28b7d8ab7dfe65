"""Speed and memory of velmarquist_tools._native, the estimators over samples of several
columns, against SciPy and tigramite, side by side in one run.

Usage (after `pip install .[bench]`):

    python bench/bench_multivariate.py [--sizes 1e4,1e5,1e6] [--repeats 3] [--our-repeats 5]
                                       [--tigramite-up-to 1e5] [--scipy-up-to 1e6] [--no-memory]
    taskset -c 0,1 python bench/bench_multivariate.py   # as on a 2-core machine (the
                                                        # module's pool then has 2 workers)

Data, k = 3: MI of x ~ N(0, I_2) and y = x + N(0, I_2) (dx = dy = 2); CMI of x and y of
one column each given z ~ N(0, I_3), x = z a + e1, y = z b + e1 + e2 (dz = 3). For each
size every contender runs on the same data in the same process; velmarquist's calls are
timed in turns (timing.best_times, the best of `our-repeats` rounds), the peers' by the
best of `repeats` calls (once at n >= 1e6). Each result is first compared with the
peer's, so a fast wrong answer is reported instead of timed.

Peers:
  scipy      the same estimators written with cKDTree(workers=-1): the joint
             query(k + 1, p=inf), the marginal counts by query_ball_point(r=nextafter(eps,
             0), p=inf, return_length=True); SciPy's exact digamma
  tigramite  CMIknn(knn=k, workers=-1).get_dependence_measure(array, xyz), its default
             rank transform and tie-breaking noise included (up to `tigramite-up-to`);
             its value is compared with ours on the same ranks, loosely (the noise)

One column a side: velmarquist_tools._native's entropy, mutual_info and
conditional_mutual_info against velmarquist.info's kl_h, ksg_mi and ksg_cmi on the same
data (the very code inside, so the bits are compared too), in turns, `one-column-repeats`
rounds; the ratio is ours / fixed, goal <= 1.05 at n >= 1e5 with every worker of its pool
(workers=0, as the analysis layer calls it), and printed without a goal with workers=4,
velmarquist's own count: a limit below the pool's size still has every worker of the pool
look in at each job and leave, which costs the small calls some of their time.

Goals: MI (2, 2) and CMI (1, 1, 3) >= 15x scipy at 1e5; CMI >= 30x tigramite at 1e5;
time(1e6) / time(1e5) <= 13 for both; peak extra memory per sample at 1e6 (the largest
size if smaller) reported, measured in a fresh interpreter (VmHWM reset through
/proc/self/clear_refs after the inputs exist, read after the call), without a goal.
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
from timing import best_time, best_times, print_ratio_row, size_label
from velmarquist_tools import _native

K = 3
SCALING_GOAL = 13
GOALS = {"mi 2x2 scipy": 15, "cmi 1x1|3 scipy": 15, "cmi 1x1|3 tigramite": 30}
ONE_COLUMN_GOAL = 1.05
FIXED_WORKERS = 4   # velmarquist's own pool


# --- the SciPy route, following the estimators' definitions ---


def neighbours_within(points: np.ndarray, eps: np.ndarray) -> np.ndarray:
    tree = cKDTree(points)
    return tree.query_ball_point(points, np.nextafter(eps, 0), p=np.inf, return_length=True, workers=-1) - 1


def joint_radii(points: np.ndarray, k: int) -> np.ndarray:
    d, _ = cKDTree(points).query(points, k + 1, p=np.inf, workers=-1)
    return np.maximum(d[:, -1], 1e-7)


def scipy_mi(x: np.ndarray, y: np.ndarray, k: int) -> float:
    eps = joint_radii(np.hstack([x, y]), k)
    n_x, n_y = neighbours_within(x, eps), neighbours_within(y, eps)
    return float(digamma(k) + digamma(len(x)) - np.mean(digamma(n_x + 1) + digamma(n_y + 1)))


def scipy_cmi(x: np.ndarray, y: np.ndarray, z: np.ndarray, k: int) -> float:
    eps = joint_radii(np.hstack([x, y, z]), k)
    n_z = neighbours_within(z, eps)
    n_xz = neighbours_within(np.hstack([x, z]), eps)
    n_yz = neighbours_within(np.hstack([y, z]), eps)
    return float(digamma(k) + np.mean(digamma(n_z + 1) - digamma(n_xz + 1) - digamma(n_yz + 1)))


def tigramite_cmi(x: np.ndarray, y: np.ndarray, z: np.ndarray, k: int) -> float:
    from tigramite.independence_tests.cmiknn import CMIknn

    array = np.vstack([x.T, y.T, z.T])
    xyz = np.array([0] * x.shape[1] + [1] * y.shape[1] + [2] * z.shape[1])
    return float(CMIknn(knn=k, workers=-1, seed=1).get_dependence_measure(array, xyz))


def ranks(a: np.ndarray) -> np.ndarray:
    return a.argsort(axis=0).argsort(axis=0).astype(np.float64)


# --- memory, in a fresh interpreter (timing.peak_extra_bytes) ---

MEMORY_SETUP = """
import numpy as np
from velmarquist_tools import _native
n = {n}
rng = np.random.default_rng(7)
x2 = rng.standard_normal((n, 2)); y2 = x2 + rng.standard_normal((n, 2))
z3 = rng.standard_normal((n, 3)); x1 = z3[:, :1] + rng.standard_normal((n, 1)); y1 = x1 + rng.standard_normal((n, 1))
calls = {{
    "mi 2x2": lambda: _native.mutual_info(x2, y2, 3),
    "cmi 1x1|3": lambda: _native.conditional_mutual_info(x1, y1, z3, 3),
    "entropy 3": lambda: _native.entropy(z3, 3),
    "cmi 1x1|3 local": lambda: _native.conditional_mutual_info(x1, y1, z3, 3, local=True),
}}
"""
MEMORY_CALLS = ["mi 2x2", "cmi 1x1|3", "entropy 3", "cmi 1x1|3 local"]


def peak_extra_bytes(name: str, n: int) -> float | None:
    module_dir = os.path.dirname(os.path.abspath(velmarquist.__file__))
    return timing.peak_extra_bytes(MEMORY_SETUP.format(n=n), name, n, module_dir)


# --- the run ---


def check(ours: float, theirs: float, what: str, n: int, tolerance: float) -> None:
    if not math.isclose(ours, theirs, rel_tol=0.0, abs_tol=tolerance):
        sys.exit(f"{what} at n={n}: {ours!r} differs from the peer's {theirs!r}")


def data(rng: np.random.Generator, n: int) -> dict[str, np.ndarray]:
    x2 = rng.standard_normal((n, 2))
    z3 = rng.standard_normal((n, 3))
    e1, e2 = rng.standard_normal((2, n, 1))
    return {
        "x2": x2,
        "y2": x2 + rng.standard_normal((n, 2)),
        "z3": z3,
        "x1": z3 @ np.array([[0.5], [0.3], [-0.2]]) + e1,
        "y1": z3 @ np.array([[-0.4], [0.2], [0.6]]) + e1 + e2,
    }


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--sizes", default="1e4,1e5,1e6")
    parser.add_argument("--tigramite-up-to", default="1e5")
    # The SciPy peers take minutes at 1e6 on two cores; the scaling needs only our times.
    parser.add_argument("--scipy-up-to", default="1e6")
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--our-repeats", type=int, default=5)
    parser.add_argument("--one-column-repeats", type=int, default=30)
    parser.add_argument("--seed", type=int, default=20261231)
    parser.add_argument("--no-memory", action="store_true")
    args = parser.parse_args()
    sizes = [int(float(s)) for s in args.sizes.split(",")]
    tigramite_up_to = int(float(args.tigramite_up_to))
    scipy_up_to = int(float(args.scipy_up_to))
    rng = np.random.default_rng(args.seed)
    warnings.filterwarnings("ignore")  # the packages' deprecation chatter
    info = velmarquist.info

    from importlib.metadata import version

    print(f"numpy {version('numpy')}, scipy {version('scipy')}, tigramite {version('tigramite')}; k = {K}; "
          f"cores available: {len(os.sched_getaffinity(0))}, _native workers: {_native.workers}; "
          f"load average {os.getloadavg()[0]:.1f}")
    header = f"{'n':>9}  {'call':<22} {'velmarquist':>12} {'other':>12}  {'other':<24} {'ratio':>8} {'goal':>9}"
    print(header)
    print("-" * len(header))
    ours_times: dict[str, dict[int, float]] = {}
    misses: list[str] = []

    def row(*columns, **options):
        print_ratio_row(misses, (22, 24), *columns, **options)

    for n in sizes:
        d = data(rng, n)
        x2, y2, z3, x1, y1 = d["x2"], d["y2"], d["z3"], d["x1"], d["y1"]
        x, y, z = x1[:, 0], y1[:, 0], z3[:, 0]
        slow = 1 if n >= 10**6 else args.repeats
        ours = {
            "mi 2x2": lambda: _native.mutual_info(x2, y2, K),
            "cmi 1x1|3": lambda: _native.conditional_mutual_info(x1, y1, z3, K),
        }
        one_column = {}
        for workers in (FIXED_WORKERS, 0):
            label = f"w={workers or 'all'}"
            one_column.update({
                f"entropy 1 {label}": (lambda w=workers: _native.entropy(x, K, workers=w), lambda: info.kl_h(x, K),
                                       "kl_h", workers),
                f"mi 1x1 {label}": (lambda w=workers: _native.mutual_info(x, y, K, workers=w),
                                    lambda: info.ksg_mi(x, y, K, False), "ksg_mi", workers),
                f"cmi 1x1|1 {label}": (lambda w=workers: _native.conditional_mutual_info(x, y, z, K, workers=w),
                                       lambda: info.ksg_cmi(x, y, z, K, False), "ksg_cmi", workers),
            })
        values = {name: f() for name, f in ours.items()}
        for name, (native, fixed, fixed_name, _) in one_column.items():
            if max(native(), 0.0).hex() != fixed().hex():
                sys.exit(f"{name} at n={n}: not the bits of {fixed_name}")
        timed = best_times(ours, args.our_repeats)
        fixed_calls = {fixed_name: fixed for _, fixed, fixed_name, _ in one_column.values()}
        timed.update(best_times({**{name: f for name, (f, _, _, _) in one_column.items()},
                                 **{"fixed " + name: f for name, f in fixed_calls.items()}}, args.one_column_repeats))
        for name in ours:
            ours_times.setdefault(name, {})[n] = timed[name]

        at_goal = n == 10**5
        if n <= scipy_up_to:
            check(values["mi 2x2"], scipy_mi(x2, y2, K), "mi 2x2 vs scipy", n, 1e-7)
            check(values["cmi 1x1|3"], scipy_cmi(x1, y1, z3, K), "cmi 1x1|3 vs scipy", n, 1e-7)
            row(n, "mi 2x2", timed["mi 2x2"], best_time(lambda: scipy_mi(x2, y2, K), slow), "scipy cKDTree",
                GOALS["mi 2x2 scipy"] if at_goal else 0)
            row(n, "cmi 1x1|3", timed["cmi 1x1|3"], best_time(lambda: scipy_cmi(x1, y1, z3, K), slow),
                "scipy cKDTree", GOALS["cmi 1x1|3 scipy"] if at_goal else 0)
        else:
            print(f"{n:>9}  {'mi 2x2':<22} {timed['mi 2x2'] * 1e3:>10.2f}ms")
            print(f"{n:>9}  {'cmi 1x1|3':<22} {timed['cmi 1x1|3'] * 1e3:>10.2f}ms")
        if n <= tigramite_up_to:
            ours_on_ranks = _native.conditional_mutual_info(ranks(x1), ranks(y1), ranks(z3), K)
            check(ours_on_ranks, tigramite_cmi(x1, y1, z3, K), "cmi 1x1|3 vs tigramite", n, 2e-2)
            row(n, "cmi 1x1|3", timed["cmi 1x1|3"], best_time(lambda: tigramite_cmi(x1, y1, z3, K), slow),
                "tigramite CMIknn", GOALS["cmi 1x1|3 tigramite"] if at_goal else 0)
        for name, (_, _, fixed_name, workers) in one_column.items():
            goal = ONE_COLUMN_GOAL if n >= 10**5 and workers == 0 else 0
            row(n, name, timed[name], timed["fixed " + fixed_name], f"velmarquist {fixed_name}", goal, reference=True)

    if 10**5 in sizes and 10**6 in sizes:
        print(f"\nscaling time(1e6) / time(1e5), goal <= {SCALING_GOAL}")
        for name, t in ours_times.items():
            ratio = t[10**6] / t[10**5]
            verdict = "ok" if ratio <= SCALING_GOAL else "MISS"
            if verdict == "MISS":
                misses.append(f"{name} scaling 1e6/1e5 {ratio:.1f}")
            print(f"  {name:<10} {ratio:>6.1f}  {verdict}")

    if not args.no_memory:
        n = min(max(sizes), 10**6)
        print(f"\npeak extra memory at n = {size_label(n)}, bytes per sample (the inputs excluded)")
        for name in MEMORY_CALLS:
            per_sample = peak_extra_bytes(name, n)
            if per_sample is None:
                misses.append(f"{name} memory not measured")
                continue
            print(f"  {name:<16} {per_sample:>7.1f}")

    print("\nall goals met" if not misses else "\nmissed: " + "; ".join(misses))


if __name__ == "__main__":
    main()
