"""A transcription of the KSG estimators for the tests: O(n^2), straight from the
formulas, sums in index order from -0.0, independent of the module."""

import math

import numpy as np

LN2 = 0.6931471805599453
LN4 = 1.3862943611198906


def psi(x):
    """The estimators' digamma: recurrence up to 6, then the truncated series."""
    if x <= 0:
        return math.nan
    s = 0.0
    while x < 6:
        s = s - 1 / x
        x = x + 1
    g = 1 / (x * x)
    return ((-0.5 / x) + math.log(x)) - ((0.08333333333333333 - (g / -252.0 + 0.008333333333333333) * g) * g) + s


def distances(*axes):
    """Maximum-norm distances between all pairs; an axis whose difference is NaN (the same
    infinity on both sides) counts 0."""
    n = len(axes[0])
    d = np.zeros((n, n))
    with np.errstate(invalid="ignore"):
        for a in axes:
            a = np.asarray(a, dtype=float)
            g = np.abs(a[:, None] - a[None, :])
            g[np.isnan(g)] = 0.0
            d = np.maximum(d, g)
    return d


def radii(k, *axes):
    r = np.sort(distances(*axes), axis=1)[:, k]
    return [max(float(v), 1e-7) for v in r]


def less_one(c):
    return c - 1 if c > 0 else 0


def window(values, centre, eps):
    lo, hi = centre - eps, centre + eps
    if not lo < hi:
        return 0
    return sum(1 for v in values if lo < v < hi)


def total(terms):
    s = -0.0
    for t in terms:
        s = s + t
    return s


def mi_sum(x, y, k):
    eps = radii(k, x, y)
    return total(psi(less_one(window(x, x[i], e)) + 1) + psi(less_one(window(y, y[i], e)) + 1)
                 for i, e in enumerate(eps))


def cmi_sum(x, y, z, k):
    eps = radii(k, x, y, z)
    dxz, dyz = distances(x, z), distances(y, z)
    terms = []
    for i, e in enumerate(eps):
        n_xz = less_one(int(np.sum(dxz[i] < e)))
        n_yz = less_one(int(np.sum(dyz[i] < e)))
        n_z = less_one(window(z, z[i], e))
        terms.append((psi(n_z + 1) - psi(n_xz + 1)) - psi(n_yz + 1))
    return total(terms)


def entropy(k, *axes):
    t = total(math.log(r) for r in radii(k, *axes))
    n = len(axes[0])
    if len(axes) == 1:
        return (t / n) + ((psi(n) - psi(k)) + LN2)
    return (t + t) / n + ((psi(n) - psi(k)) + LN4)


def capped(i, d):
    return min(i / d, 1.0) if d >= 1e-10 and math.isfinite(d) else i


def clamp(i):
    return i if i > 0 else 0.0


def sqrt(v):
    return math.sqrt(v) if v >= 0 else math.nan


def reference_mi(x, y, k, normalize):
    n = len(x)
    i = clamp((psi(k) + psi(n)) - mi_sum(x, y, k) / n)
    return capped(i, sqrt(entropy(k, x) * entropy(k, y))) if normalize else i


def reference_cmi(x, y, z, k, normalize):
    n = len(x)
    i = clamp(cmi_sum(x, y, z, k) / n + psi(k))
    if not normalize:
        return i
    h_z = entropy(k, z)
    return capped(i, sqrt((entropy(k, y, z) - h_z) * (entropy(k, x, z) - h_z)))


def reference_ii(x, y, z, k, normalize):
    n = len(x)
    mi = (psi(k) + psi(n)) - mi_sum(x, y, k) / n
    cmi = cmi_sum(x, y, z, k) / n + psi(k)
    ii = cmi - mi
    if not normalize:
        return ii
    d = abs(mi) + abs(cmi)
    return 0.0 if d < 1e-10 else ii / d


def data_sets(n, seed):
    rng = np.random.default_rng(seed)
    x = rng.normal(size=n)
    ties = rng.integers(0, 4, size=(3, n)).astype(float)
    rounded = np.round(rng.normal(size=(3, n)) * 4) / 4
    big = 1e10 + rng.integers(0, 4, size=(3, n)) * 2.0**-19
    return {
        "normal": (x, x + rng.normal(size=n), 0.5 * x + rng.normal(size=n)),
        "ties": (ties[0], ties[0] + ties[1] // 2, ties[2]),
        "rounded": (rounded[0], rounded[0] + rounded[1], rounded[2]),
        "near 1e10": (big[0], big[0] + big[1] * 2.0, big[2]),
        "huge": (x * 1e300, x * 5e299 + rng.normal(size=n) * 1e299, rng.normal(size=n) * 1e-300),
    }
