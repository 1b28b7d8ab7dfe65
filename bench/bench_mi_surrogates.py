"""One surrogate MI estimate in a batch against the same estimate made alone, side by side in
one run.

Usage (after `bash tools/setup`):

    python bench/bench_mi_surrogates.py [--sizes 1e3,1e4,1e5] [--repeats 5] [--orders 999]
    taskset -c 3-5 python bench/bench_mi_surrogates.py

Data: x, y ~ N(0, 1) independent, k = 3, shuffles drawn by NumPy. For each size and shape
(one column a side, two a side) the batch `_native.mutual_info_surrogates(x, y, orders, k, 1)`
runs on one thread and is timed per estimate against `_native.mutual_info(x[order], y, k,
workers=1)` made once per order, in turns (timing.best_times), so that both see the same
moments of the machine; the ratio alone / batch (above 1: the batch is faster) is what the
batch saves by reusing the sorted marginals and the sides' indexes. Before timing, the batch's
values are checked against the single calls bit for bit. The last table gives the wall time of
`--orders` surrogates at n = 1e4 with every thread the process may use.
"""

from __future__ import annotations

import argparse
import time

import numpy as np

from timing import best_times, size_label
from velmarquist_tools import _native

K = 3


def samples(n: int, columns: int, rng: np.random.Generator) -> tuple[np.ndarray, np.ndarray]:
    shape = (n,) if columns == 1 else (n, columns)
    return rng.standard_normal(shape), rng.standard_normal(shape)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--sizes", default="1e3,1e4,1e5")
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--orders", type=int, default=999)
    args = parser.parse_args()
    rng = np.random.default_rng(2027)
    print(f"{'n':>5} {'columns':>7} {'batch ms/estimate':>18} {'alone ms/estimate':>18} {'alone / batch':>14}")
    for n in (int(float(size)) for size in args.sizes.split(",")):
        count = max(3, min(200, 2_000_000 // n))
        for columns in (1, 2):
            x, y = samples(n, columns, rng)
            orders = np.array([rng.permutation(n) for _ in range(count)])
            batch = lambda: _native.mutual_info_surrogates(x, y, orders, K, 1)  # noqa: E731
            alone = lambda: [_native.mutual_info(x[order], y, K, workers=1) for order in orders]  # noqa: E731
            if not np.array_equal(batch().view(np.uint64), np.array(alone()).view(np.uint64)):
                raise SystemExit(f"n={n}, {columns} columns: the batch differs from the single calls")
            times = best_times({"batch": batch, "alone": alone}, args.repeats)
            batch_time, alone_time = times["batch"], times["alone"]
            print(f"{size_label(n):>5} {columns:>7} {batch_time / count * 1e3:18.3f} {alone_time / count * 1e3:18.3f}"
                  f" {alone_time / batch_time:14.2f}")
    x, y = samples(10_000, 1, rng)
    orders = np.array([rng.permutation(10_000) for _ in range(args.orders)])
    start = time.perf_counter()
    _native.mutual_info_surrogates(x, y, orders, K)
    print(f"{args.orders} surrogates at n = 1e4, every thread: {time.perf_counter() - start:.3f} s")


if __name__ == "__main__":
    main()
