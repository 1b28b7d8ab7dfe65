"""A transcription of the estimators over several columns per side for the tests: O(n^2),
straight from the formulas (maximum norm, strict counts, the 1e-7 distance floor), raw
estimates before any clamp, independent of both modules."""

import numpy as np

from ksg_reference import psi

LN2 = 0.6931471805599453


def distances(columns):
    """Maximum-norm distances between all pairs of rows of the given columns."""
    d = np.zeros((len(columns[0]), len(columns[0])))
    for values in columns:
        values = np.asarray(values, dtype=float)
        d = np.maximum(d, np.abs(values[:, None] - values[None, :]))
    return d


def radii(k, columns):
    return np.maximum(np.sort(distances(columns), axis=1)[:, k], 1e-7)


def counts(columns, eps):
    """Other samples strictly within eps of each sample. On one axis the window's bounds are
    computed first, as the one-column estimators compute them: lo < v < hi with lo = c - eps and
    hi = c + eps in float64 (an empty window when they round to the same value)."""
    if len(columns) == 1:
        values = np.asarray(columns[0], dtype=float)
        lo, hi = values - eps, values + eps
        inside = (values[None, :] > lo[:, None]) & (values[None, :] < hi[:, None])
        return np.maximum(inside.sum(axis=1) - 1, 0)
    return np.maximum((distances(columns) < eps[:, None]).sum(axis=1) - 1, 0)


def digamma(values):
    return np.array([psi(float(v)) for v in values])


def mi(xs, ys, k):
    n = len(xs[0])
    eps = radii(k, xs + ys)
    return (psi(k) + psi(n)) - float(np.mean(digamma(counts(xs, eps) + 1) + digamma(counts(ys, eps) + 1)))


def cmi(xs, ys, zs, k):
    eps = radii(k, xs + ys + zs)
    terms = digamma(counts(zs, eps) + 1) - digamma(counts(xs + zs, eps) + 1) - digamma(counts(ys + zs, eps) + 1)
    return float(np.mean(terms)) + psi(k)


def entropy(k, columns):
    n, d = len(columns[0]), len(columns)
    return d * float(np.mean(np.log(radii(k, columns)))) + ((psi(n) - psi(k)) + d * LN2)
