"""Conditional surrogate batches against the same estimates made one at a time.

    python bench/bench_conditional_batch.py [--sizes 300,1000,3000,10000] [--surrogates 2e5]

For each n and z of 1, 3 and 5 columns (x and y of one; k = 10), the time per estimate of
`_native.conditional_mutual_info_surrogates` on one thread, and of the single calls
`_native.conditional_mutual_info(x[order], y, z, k, workers=1)` on the same orders, in the
same run; the ratio is the batch's gain from what its surrogates share (a batch of
`--surrogates / n` orders, at least 16, so that its neighbour lists are built).
"""

from __future__ import annotations

import argparse
import os

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np  # noqa: E402

from timing import best_time  # noqa: E402
from velmarquist_tools import _native  # noqa: E402


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0] if __doc__ else None)
    parser.add_argument("--sizes", default="300,1000,3000,10000")
    parser.add_argument("--surrogates", type=float, default=2e5, help="orders times rows per batch")
    parser.add_argument("--repeats", type=int, default=3)
    args = parser.parse_args()
    rng = np.random.default_rng(3)
    k = 10
    for n in (int(float(s)) for s in args.sizes.split(",")):
        for dz in (1, 3, 5):
            z = rng.standard_normal((n, dz))
            x = z[:, 0] + rng.standard_normal(n)
            y = z[:, -1] + rng.standard_normal(n)
            orders = np.array([rng.permutation(n) for _ in range(max(16, int(args.surrogates // n)))])
            batch = best_time(lambda: _native.conditional_mutual_info_surrogates(x, y, z, orders, k, 1), args.repeats,
                              min_seconds=0.0) / len(orders)
            single = best_time(lambda: [_native.conditional_mutual_info(x[o], y, z, k, workers=1) for o in orders],
                               args.repeats, min_seconds=0.0) / len(orders)
            print(f"n = {n:>6,}, |Z| = {dz}: batch {batch * 1e3:7.3f} ms per estimate, one at a time "
                  f"{single * 1e3:7.3f} ms; {single / batch:4.1f}x", flush=True)


if __name__ == "__main__":
    main()
