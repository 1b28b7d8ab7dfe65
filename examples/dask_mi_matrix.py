"""Pairwise mutual information of the columns of a wide table, on a Dask cluster.

Run with:  python examples/dask_mi_matrix.py [--rows 20000] [--columns 24] [--workers 2]

`mi_matrix(table, k, normalize)` computes the matrix M with M[i, j] =
info.ksg_mi(table[:, i], table[:, j], k, normalize) on the calling process;
`mi_matrix_dask(client, table, k, normalize)` computes the same matrix with one
task per block of column pairs on a dask.distributed cluster. Both return
exactly the same numbers: every estimate of velmarquist is the same bit for bit
in any process of the same build, whichever worker runs it.

Two things make the distributed version work:

- The functions of velmarquist report the bare submodule name as their
  `__module__` ("info"), and there is no importable module of that name, so
  pickle cannot send `info.ksg_mi` to a worker by reference. The tasks call
  `pair_block`, a function of this module, which reaches the estimator as
  `velmarquist.info.ksg_mi` at run time; the package itself is imported on the
  worker by its real name.
- Run as a script, this module's functions are sent by value (Dask pickles
  functions of __main__ with cloudpickle); imported under its own name
  `dask_mi_matrix`, it uploads itself to the workers (Client.upload_file). The
  workers need only velmarquist and NumPy installed.

Each ksg_mi call holds its process's interpreter lock and spreads its
neighbour searches over that process's own pool of 4 threads, so a worker
process should run one task at a time (threads_per_worker=1); scale out with
more worker processes instead.
"""

from __future__ import annotations

import argparse
import sys
from collections.abc import Sequence

import numpy as np
from dask.distributed import Client, LocalCluster
from numpy.typing import NDArray

import velmarquist

Pair = tuple[int, int]


def column_pairs(columns: int) -> list[Pair]:
    """The pairs (i, j) with i <= j: the upper triangle of the matrix with its diagonal."""
    return [(i, j) for i in range(columns) for j in range(i, columns)]


def pair_block(table: NDArray[np.float64], pairs: Sequence[Pair], k: int, normalize: bool) -> list[float]:
    """ksg_mi of each listed pair of columns, in the order of `pairs`."""
    # Columns of a C-ordered table are strided views; ksg_mi reads them without a copy.
    return [velmarquist.info.ksg_mi(table[:, i], table[:, j], k, normalize) for i, j in pairs]


def fill_symmetric(columns: int, pairs: Sequence[Pair], values: Sequence[float]) -> NDArray[np.float64]:
    matrix = np.full((columns, columns), np.nan)
    for (i, j), value in zip(pairs, values, strict=True):
        matrix[i, j] = value
        matrix[j, i] = value
    return matrix


def mi_matrix(table: NDArray[np.float64], k: int, normalize: bool) -> NDArray[np.float64]:
    """The pairwise ksg_mi matrix of the columns of `table` (rows are samples), serially."""
    pairs = column_pairs(table.shape[1])
    return fill_symmetric(table.shape[1], pairs, pair_block(table, pairs, k, normalize))


def mi_matrix_dask(
    client: Client, table: NDArray[np.float64], k: int, normalize: bool, pairs_per_task: int = 16
) -> NDArray[np.float64]:
    """The same matrix as mi_matrix, computed by the workers of `client`."""
    if __name__ != "__main__":
        # Imported by another script: tasks name pair_block by reference, so the workers
        # must be able to import this file under the same name.
        client.upload_file(__file__)
    pairs = column_pairs(table.shape[1])
    blocks = [pairs[start : start + pairs_per_task] for start in range(0, len(pairs), pairs_per_task)]
    # One copy of the table per worker, instead of one per task.
    [shared] = client.scatter([table], broadcast=True)
    futures = [client.submit(pair_block, shared, block, k, normalize, pure=False) for block in blocks]
    values = [value for block_values in client.gather(futures) for value in block_values]
    return fill_symmetric(table.shape[1], pairs, values)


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
            distributed = mi_matrix_dask(client, table, args.k, args.normalize)
    serial = mi_matrix(table, args.k, args.normalize)

    same = np.array_equal(distributed, serial)  # exact, not approximate
    print(f"{args.columns} x {args.columns} ksg_mi matrix of {args.rows} rows on {args.workers} worker processes")
    print(np.array2string(distributed[:6, :6], precision=4, suppress_small=True))
    print("identical to the serial result:", same)
    return 0 if same else 1


if __name__ == "__main__":
    sys.exit(main())
