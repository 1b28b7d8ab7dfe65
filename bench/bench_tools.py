"""Cost of the analysis layer against the extension calls it makes, side by side in one run.

Usage (after `pip install .`):

    python bench/bench_tools.py [--n 1e4] [--permutations 999] [--repeats 5]
                                [--variables 40] [--workers 2,4]

1. permutation_test(x, y, n_permutations=B) against B + 1 plain info.ksg_mi calls on the
   same (standardised) samples; the two are timed alternately, best of `repeats` each, in wall-clock and in CPU
   time (all threads of the process; steadier on a shared machine).
   Goal: the test costs at most 1.1 x the B + 1 calls (surrogates, seeding and checks
   take under a tenth of the estimates).
2. mi_matrix of `variables` columns x n samples, serially and with each `workers` count
   (processes started with "spawn", start-up included); the speedup is reported with the
   machine's core count, and the matrices are compared bit for bit.

Data: Gaussian columns, each a noisy copy of the one before (y = 0.6 x + 0.8 noise for
the test); k = 3.
"""

from __future__ import annotations

import os

# Before NumPy: OpenBLAS's idle threads spin inside the process and take cores from what
# is timed.
os.environ["OPENBLAS_NUM_THREADS"] = "1"

import argparse
import math
import time
from collections.abc import Callable

import numpy as np

import velmarquist
import velmarquist_tools as vt

K = 3


def seconds(fn: Callable[[], object]) -> float:
    start = time.perf_counter()
    fn()
    return time.perf_counter() - start


def both_times(fn: Callable[[], object]) -> tuple[float, float]:
    """(wall-clock, CPU time of the process with all its threads) of one call."""
    wall, cpu = time.perf_counter(), time.process_time()
    fn()
    return time.perf_counter() - wall, time.process_time() - cpu


def chained_table(rows: int, columns: int, seed: int) -> np.ndarray:
    rng = np.random.default_rng(seed)
    table = rng.standard_normal((rows, columns))
    for j in range(1, columns):
        table[:, j] = 0.6 * table[:, j - 1] + 0.8 * table[:, j]
    return table


def bench_permutation_test(n: int, permutations: int, repeats: int) -> float:
    rng = np.random.default_rng(1)
    x = rng.standard_normal(n)
    y = 0.6 * x + 0.8 * rng.standard_normal(n)
    sx, sy = vt.standardize(x), vt.standardize(y)

    def plain_calls() -> None:
        for _ in range(permutations + 1):
            velmarquist.info.ksg_mi(sx, sy, K, False)

    def test() -> None:
        vt.permutation_test(x, y, k=K, n_permutations=permutations, seed=2)

    test_times, plain_times = [], []
    for _ in range(repeats):  # alternately, so that a busy spell of the machine hits both
        test_times.append(both_times(test))
        plain_times.append(both_times(plain_calls))
    wall = min(t for t, _ in test_times) / min(t for t, _ in plain_times)
    cpu = min(c for _, c in test_times) / min(c for _, c in plain_times)
    print(f"permutation_test, n = {n:,}, B = {permutations}: {min(t for t, _ in test_times):.2f} s; "
          f"{permutations + 1} ksg_mi calls: {min(t for t, _ in plain_times):.2f} s; "
          f"ratio {wall:.3f} wall-clock, {cpu:.3f} CPU time (goal <= 1.1)")
    return wall


def bench_matrix(n: int, variables: int, worker_counts: list[int]) -> None:
    table = chained_table(n, variables, seed=3)
    pairs = variables * (variables - 1) // 2
    serial_result: list[np.ndarray] = []
    serial_time = seconds(lambda: serial_result.append(vt.mi_matrix(table, K)))
    cores = os.cpu_count() or 1
    print(f"mi_matrix, {variables} variables ({pairs} pairs) x {n:,} samples, on {cores} cores "
          f"(each ksg_mi call uses its process's 4 threads):")
    print(f"  serial                 {serial_time:6.2f} s")
    for workers in worker_counts:
        spread: list[np.ndarray] = []
        elapsed = seconds(lambda: spread.append(vt.mi_matrix(table, K, workers=workers)))
        same = np.array_equal(spread[0], serial_result[0], equal_nan=True)
        print(f"  workers = {workers:<3}          {elapsed:6.2f} s   speedup {serial_time / elapsed:4.2f}x   "
              f"identical to serial: {same}")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0] if __doc__ else None)
    parser.add_argument("--n", type=float, default=1e4)
    parser.add_argument("--permutations", type=int, default=999)
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--variables", type=int, default=40)
    parser.add_argument("--workers", default=None, help="comma-separated worker counts (default: 2 and cores / 4)")
    args = parser.parse_args()
    n = int(args.n)
    cores = os.cpu_count() or 1
    counts = [int(w) for w in args.workers.split(",")] if args.workers else sorted({2, max(2, math.ceil(cores / 4))})
    bench_permutation_test(n, args.permutations, args.repeats)
    bench_matrix(n, args.variables, counts)


if __name__ == "__main__":
    main()
