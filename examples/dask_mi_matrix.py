"""Pairwise mutual information of the columns of a wide table, on a Dask cluster.

Run with:  python examples/dask_mi_matrix.py [--rows 20000] [--columns 24] [--workers 2]

`velmarquist_tools.mi_matrix(table, client=client)` shares the pairs of columns out among the
workers of a dask.distributed cluster, a block of pairs per task, and returns exactly the
matrix that the serial call `mi_matrix(table)` returns: every estimate of velmarquist is the
same bit for bit in any process of the same build, and every pair has its own seed.

The tasks are functions of velmarquist_tools, which the workers import by name, so the
workers need velmarquist (with its velmarquist_tools) and NumPy installed, nothing else.
Each ksg_mi call holds its process's interpreter lock and spreads its neighbour searches
over that process's own pool of 4 threads, so a worker process should run one task at a time
(threads_per_worker=1); scale out with more worker processes instead.
"""

from __future__ import annotations

import argparse
import sys
from collections.abc import Sequence

import numpy as np
from dask.distributed import Client, LocalCluster
from numpy.typing import NDArray

import velmarquist_tools as vt


def wide_table(rows: int, columns: int, seed: int) -> NDArray[np.float64]:
    """Gaussian columns in chains: column j is a noisy copy of column j - 1, so MI falls off the diagonal."""
    rng = np.random.default_rng(seed)
    table = rng.standard_normal((rows, columns))
    for j in range(1, columns):
        table[:, j] = 0.8 * table[:, j - 1] + 0.6 * table[:, j]
    return table


def main(argv: Sequence[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0] if __doc__ else None)
    parser.add_argument("--rows", type=int, default=20_000)
    parser.add_argument("--columns", type=int, default=24)
    parser.add_argument("--workers", type=int, default=2)
    parser.add_argument("--k", type=int, default=3)
    parser.add_argument("--normalize", action="store_true")
    args = parser.parse_args(argv)

    table = wide_table(args.rows, args.columns, seed=7)
    with LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True) as cluster:
        with Client(cluster) as client:
            distributed = vt.mi_matrix(table, args.k, normalize=args.normalize, client=client)
    serial = vt.mi_matrix(table, args.k, normalize=args.normalize)

    same = np.array_equal(distributed, serial, equal_nan=True)  # exact, not approximate
    print(f"{args.columns} x {args.columns} mutual-information matrix of {args.rows} rows on {args.workers} worker processes")
    print(np.array2string(distributed[:6, :6], precision=4, suppress_small=True))
    print("identical to the serial result:", same)
    return 0 if same else 1


if __name__ == "__main__":
    sys.exit(main())
