"""The conditional batch on z of several columns, where every surrogate reuses z's tree and the
neighbours in (y, z) that the batch found once: each value the bits of the single call on
x[order] (as uint64), on data with ties, constant columns and repeated rows, where some
samples' neighbourhoods reach past what the batch listed, for 1, 2 and 3 threads."""

import numpy as np
import pytest

from velmarquist_tools import _native

N = 500
SURROGATES = 24


def bits(values):
    return np.asarray(values, dtype=np.float64).view(np.uint64)


def shaped(kind, rng):
    z = rng.standard_normal((N, 3))
    x = z[:, :1] + rng.standard_normal((N, 1))
    y = z[:, 2:] + rng.standard_normal((N, 1))
    if kind == "ties":
        x, y, z = (np.round(a * 2) / 2 for a in (x, y, z))
    elif kind == "constant column in z":
        z[:, 1] = 3.0
    elif kind == "repeated (y, z) rows":
        # Runs of 40 equal rows: more neighbours at distance 0 than a list holds.
        y[:200] = y[np.arange(200) // 40 * 40]
        z[:200] = z[np.arange(200) // 40 * 40]
    elif kind == "two columns in x and y":
        x = np.column_stack([x[:, 0], rng.standard_normal(N)])
        y = np.column_stack([y[:, 0], x[:, 1] + rng.standard_normal(N)])
    return x, y, z


@pytest.mark.parametrize("kind", ["normal", "ties", "constant column in z", "repeated (y, z) rows",
                                  "two columns in x and y"])
@pytest.mark.parametrize("workers", [1, 2, 3])
def test_each_surrogate_is_the_single_call(kind, workers):
    rng = np.random.default_rng(23)
    x, y, z = shaped(kind, rng)
    orders = np.array([rng.permutation(N) for _ in range(SURROGATES)])
    for k in (1, 6):
        batch = _native.conditional_mutual_info_surrogates(x, y, z, orders, k, workers)
        single = [_native.conditional_mutual_info(x[o], y, z, k, workers=1) for o in orders]
        assert np.array_equal(bits(batch), bits(single)), (kind, k)
