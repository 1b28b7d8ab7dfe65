"""Mutual information where values repeat: counts, and neighbour estimators that allow ties.

    plugin_mi(x, y, correction)        both discrete: the contingency table's MI
    plugin_cmi(x, y, z, correction)    all three discrete
    class_mi(c, d, k)                  c continuous, d discrete: the nearest-neighbour estimate
                                       of Ross (2014), as scikit-learn's mutual_info_classif
                                       computes it
    mixed_mi(x, y, k)                  either side a mixture of point masses and continuous
                                       values: the estimator of Gao et al. (2017)

Every sample is one 1-D float64 array, finite and of one length (checked by the caller); a
discrete sample's distinct values are its categories, whatever they are. The results are in
nats and not clamped (the caller clamps at 0). correction="miller-madow" adds
(m_x + m_y - m_xy - 1) / (2n) to the plug-in MI, m counting the occupied cells: the first-order
bias of each plug-in entropy, (m - 1) / (2n), taken out.

The neighbour searches are exact under the maximum norm, distances computed as |a - b| in
float64 and compared without any tolerance, so any number of equal values is handled.
"""

from __future__ import annotations

from typing import Literal

import numpy as np
from numpy.typing import NDArray

from .samples import Sample

Correction = Literal["none", "miller-madow"]
CORRECTIONS = ("none", "miller-madow")
Counts = NDArray[np.intp]
EULER_GAMMA = 0.57721566490153286061
# Candidate neighbours gathered at once by the joint search (bounds its working memory).
CANDIDATES_PER_CHUNK = 1 << 21


def digamma_of_counts(n: int) -> NDArray[np.float64]:
    """psi(0..n) at the integers: psi(m) = -gamma + sum_{j < m} 1/j (entry 0 is unused)."""
    table = np.empty(n + 1)
    table[0] = np.nan
    table[1:] = -EULER_GAMMA + np.concatenate(([0.0], np.cumsum(1.0 / np.arange(1, n))))
    return table


def codes(values: NDArray[np.generic]) -> tuple[Counts, int]:
    """The category of each sample as 0..m-1 (in order of value) and m."""
    categories, inverse = np.unique(values, return_inverse=True)
    return inverse.reshape(-1).astype(np.intp), int(categories.size)


def joint_codes(*columns: Sample) -> Counts:
    """One category per distinct row of the columns (recoded after each column, so below n**2)."""
    joint, _ = codes(columns[0])
    for column in columns[1:]:
        column_codes, count = codes(column)
        joint, _ = codes(joint * count + column_codes)
    return joint


def plugin_entropy_terms(column_codes: Counts) -> tuple[float, int]:
    """(sum of c ln c over the occupied cells, number of occupied cells)."""
    counts = np.bincount(column_codes)
    counts = counts[counts > 0].astype(np.float64)
    return float(np.sum(counts * np.log(counts))), int(counts.size)


def check_correction(correction: object) -> Correction:
    if correction not in CORRECTIONS:
        raise ValueError(f"correction must be 'none' or 'miller-madow' (got {correction!r})")
    return correction  # type: ignore[return-value]


def plugin_mi(x: Sample, y: Sample, correction: Correction) -> float:
    """sum p(x,y) ln(p(x,y) / (p(x) p(y))) over the table of observed frequencies."""
    n = x.size
    sx, mx = plugin_entropy_terms(codes(x)[0])
    sy, my = plugin_entropy_terms(codes(y)[0])
    sxy, mxy = plugin_entropy_terms(joint_codes(x, y))
    # H = ln n - (sum c ln c) / n for each table, so I = H(X) + H(Y) - H(X,Y) is:
    mi = np.log(n) + (sxy - sx - sy) / n
    if correction == "miller-madow":
        mi += (mx + my - mxy - 1) / (2.0 * n)
    return float(mi)


def plugin_cmi(x: Sample, y: Sample, z: Sample, correction: Correction) -> float:
    """H(X,Z) + H(Y,Z) - H(X,Y,Z) - H(Z) over the tables of observed frequencies."""
    n = x.size
    sxz, mxz = plugin_entropy_terms(joint_codes(x, z))
    syz, myz = plugin_entropy_terms(joint_codes(y, z))
    sxyz, mxyz = plugin_entropy_terms(joint_codes(x, y, z))
    sz, mz = plugin_entropy_terms(codes(z)[0])
    cmi = (sxyz + sz - sxz - syz) / n
    if correction == "miller-madow":
        cmi += (mxz + myz - mxyz - mz) / (2.0 * n)
    return float(cmi)


def count_at_most(ordered: Sample, centres: Sample, radius: Sample) -> Counts:
    """#{j : |ordered[j] - centres[i]| <= radius[i]} for each i; `ordered` sorted ascending.

    Bisects on the differences themselves (ordered[j] - c is monotone in j in float64, while
    c + r is a rounded bound), so the count agrees with a distance computed as |a - b|.
    """
    n = ordered.size
    low = bisect(ordered, lambda values, i: centres[i] - values > radius[i], n, centres.size)
    high = bisect(ordered, lambda values, i: values - centres[i] <= radius[i], n, centres.size)
    return high - low


def bisect(ordered: Sample, before: object, n: int, queries: int) -> Counts:
    """Per query, the first index j at which before(ordered[j], query) is False (it is monotone)."""
    low = np.zeros(queries, dtype=np.intp)
    high = np.full(queries, n, dtype=np.intp)
    everyone = np.arange(queries)
    while True:
        open_ = low < high
        if not open_.any():
            return low
        i = everyone[open_]
        middle = (low[i] + high[i]) // 2
        go_right = before(ordered[middle], i)  # type: ignore[operator]
        low[i[go_right]] = middle[go_right] + 1
        high[i[~go_right]] = middle[~go_right]


def kth_distance_in_runs(ordered: Sample, run_start: Counts, run_end: Counts, k: Counts) -> Sample:
    """The distance from ordered[p] to its k[p]-th nearest other value within its run [start, end).

    The k nearest of a point in sorted order, with the point, fill a window of k + 1
    consecutive places: the distance is the least over those windows of their wider side.
    """
    n = ordered.size
    position = np.arange(n)
    best = np.full(n, np.inf)
    for left_count in range(int(k.max(initial=0)) + 1):
        left = position - left_count
        right = position + k - left_count
        valid = (left_count <= k) & (left >= run_start) & (right < run_end)
        left_c, right_c = np.clip(left, 0, n - 1), np.clip(right, 0, n - 1)
        width = np.maximum(ordered - ordered[left_c], ordered[right_c] - ordered)
        best = np.where(valid, np.minimum(best, width), best)
    return best


def class_mi(c: Sample, d: Sample, k: int) -> float:
    """Ross's estimate of I(C;D), C continuous, D discrete, in nats.

    For each sample, r is the distance to its k-th nearest neighbour among the samples of its
    class (k capped at the class size - 1) and m the number of samples of any class closer
    than r, itself included (equal values only, when r = 0); then
    I = psi(n) + <psi(k)> - <psi(n_class)> - <psi(m)>. Samples alone in their class carry no
    neighbour and are left out, n counting the others.
    """
    d_codes, _ = codes(d)
    class_sizes = np.bincount(d_codes)[d_codes]
    kept = class_sizes > 1
    if not kept.any():
        return 0.0
    c, d_codes, class_sizes = c[kept], d_codes[kept], class_sizes[kept]
    n = c.size
    order = np.lexsort((c, d_codes))
    ordered, ordered_codes, ordered_sizes = c[order], d_codes[order], class_sizes[order]
    run_start = np.searchsorted(ordered_codes, ordered_codes, side="left")
    neighbours = np.minimum(k, ordered_sizes - 1)
    radius = kth_distance_in_runs(ordered, run_start, run_start + ordered_sizes, neighbours)
    # Strictly closer than r: at most the float64 just below r (r itself when r = 0).
    within = count_at_most(np.sort(c), ordered, np.nextafter(radius, 0.0))
    psi = digamma_of_counts(n)
    return float(psi[n] + np.mean(psi[neighbours]) - np.mean(psi[ordered_sizes]) - np.mean(psi[within]))


def mixed_mi(x: Sample, y: Sample, k: int) -> float:
    """Gao et al.'s estimate of I(X;Y) for samples that mix point masses with continuous values.

    With rho the distance (maximum norm) from a sample to its k-th nearest neighbour:
    where rho > 0, k' = k and n_x counts the other samples with |x_j - x_i| < rho (so that on
    tie-free samples this is the KSG estimate); where rho = 0 (at least k exact copies),
    k' counts the other copies of (x_i, y_i) and n_x the other samples equal to x_i. Then
    I = <psi(k')> + psi(n) - <psi(n_x + 1)> - <psi(n_y + 1)>.
    """
    n = x.size
    rho = joint_kth_distance(x, y, k)
    copies_xy = copies(joint_codes(x, y))
    k_used = np.where(rho > 0.0, k, copies_xy - 1)
    radius = np.nextafter(rho, 0.0)
    # Counts include the sample itself: n_x + 1.
    within_x = count_at_most(np.sort(x), x, radius)
    within_y = count_at_most(np.sort(y), y, radius)
    psi = digamma_of_counts(n)
    return float(np.mean(psi[k_used]) + psi[n] - np.mean(psi[within_x]) - np.mean(psi[within_y]))


def copies(column_codes: Counts) -> Counts:
    """How many samples share each sample's category, itself included."""
    return np.bincount(column_codes)[column_codes]


def joint_kth_distance(x: Sample, y: Sample, k: int) -> Sample:
    """The exact distance from each (x_i, y_i) to its k-th nearest other sample, maximum norm.

    Samples with at least k exact copies are at 0. Each other sample searches along the axis
    on which its k-th nearest value is farther (where fewer samples crowd it): a window of
    consecutive places around it in that axis' order, doubled until the first samples outside
    the window are at least as far along that axis as the window's k-th nearest sample, so no
    sample outside can be nearer. A sample costs about as many candidates as there are samples
    within that distance along its axis: a few hundred at n = 1e5 for a continuous pair.
    """
    n = x.size
    rho = np.zeros(n)
    pending = np.flatnonzero(copies(joint_codes(x, y)) - 1 < k)
    if pending.size == 0:
        return rho
    sorted_axes = []
    for axis in (x, y):
        order = np.argsort(axis, kind="stable")
        rank = np.empty(n, dtype=np.intp)
        rank[order] = np.arange(n)
        sorted_axes.append((axis, order, rank))
    spread = [kth_distance_in_runs(axis[order], np.zeros(n, dtype=np.intp), np.full(n, n), np.full(n, k))[rank]
              for axis, order, rank in sorted_axes]
    along_y = spread[1][pending] > spread[0][pending]
    for chosen, (axis, order, rank) in enumerate(sorted_axes):
        points = pending[along_y == bool(chosen)]
        rho[points] = kth_by_widening(x, y, axis, order, rank, points, k)
    return rho


def kth_by_widening(x: Sample, y: Sample, axis: Sample, order: Counts, rank: Counts, points: Counts, k: int) -> Sample:
    """The k-th smallest distance from each point to the others, searched along `axis`."""
    n = x.size
    result = np.empty(points.size)
    half = k
    active = np.arange(points.size)
    while active.size:
        width = min(2 * half + 1, n)
        per_chunk = max(1, CANDIDATES_PER_CHUNK // width)
        unfinished = []
        for first in range(0, active.size, per_chunk):
            queries = active[first : first + per_chunk]
            centre = points[queries]
            start = np.clip(rank[centre] - half, 0, n - width)
            window = order[start[:, None] + np.arange(width)[None, :]]
            distance = np.maximum(np.abs(x[window] - x[centre, None]), np.abs(y[window] - y[centre, None]))
            distance[window == centre[:, None]] = np.inf
            kth = np.partition(distance, k - 1, axis=1)[:, k - 1]
            # The nearest samples outside the window along the axis, on each side.
            before = order[np.maximum(start - 1, 0)]
            after = order[np.minimum(start + width, n - 1)]
            left_clear = (start == 0) | (np.abs(axis[centre] - axis[before]) >= kth)
            right_clear = (start + width == n) | (np.abs(axis[after] - axis[centre]) >= kth)
            done = left_clear & right_clear
            result[queries[done]] = kth[done]
            unfinished.append(queries[~done])
        active = np.concatenate(unfinished)
        half *= 2
    return result
