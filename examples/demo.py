"""velmarquist on built-in example data: estimates beside the values theory gives, then one
permutation test of the analysis layer velmarquist_tools.

Run with:  bash tools/demo
"""

import math
import time

import numpy as np

import velmarquist_tools as vt
from velmarquist import info, stats

N = 100_000
K = 3
RHO = 0.6
SIGMA = 2.0


def gaussian_pair(rng, n, rho):
    x = rng.standard_normal(n)
    y = rho * x + math.sqrt(1.0 - rho * rho) * rng.standard_normal(n)
    return x, y


def timed(function, *args):
    start = time.perf_counter()
    value = function(*args)
    return value, time.perf_counter() - start


def main():
    rng = np.random.default_rng(2026)
    x, y = gaussian_pair(rng, N, RHO)
    s = SIGMA * rng.standard_normal(N)
    a = rng.random(N) < 0.5
    b = np.where(rng.random(N) < 0.8, a, ~a)  # agrees with a 80% of the time

    rows = []

    def add(name, call, expected, *args):
        value, seconds = timed(call, *args)
        rows.append((name, value, expected, seconds))

    add("stats.pearson_corr(x, y)", stats.pearson_corr, f"r = {RHO}", x, y)
    rho_s = 6.0 / math.pi * math.asin(RHO / 2.0)
    add("stats.spearman_corr(x, y)", stats.spearman_corr, f"rho = {rho_s:.4f}", x, y)
    add("stats.phi_coef(a, b)", stats.phi_coef, "phi = 0.6", a, b)
    mi = -0.5 * math.log(1.0 - RHO * RHO)
    add(f"info.ksg_mi(x, y, {K}, False)", info.ksg_mi, f"{mi:.4f} nats", x, y, K, False)
    # Normalised: I / sqrt(H(X) H(Y)), with H = 1/2 ln(2 pi e) for both unit-variance samples.
    h_unit = 0.5 * math.log(2.0 * math.pi * math.e)
    add(f"info.ksg_mi(x, y, {K}, True)", info.ksg_mi, f"{mi / h_unit:.4f} (I / H)", x, y, K, True)
    # A chain x -> c -> w: given c, x says nothing more about w.
    c = x + 0.5 * rng.standard_normal(N)
    w = c + 0.5 * rng.standard_normal(N)
    add(f"info.ksg_cmi(x, w, c, {K}, False)", info.ksg_cmi, "0 nats (chain)", x, w, c, K, False)
    add(f"info.ksg_cmi(x, y, s, {K}, False)", info.ksg_cmi, f"{mi:.4f} nats (s indep.)", x, y, s, K, False)
    # var(c) = 1.25 and var(w) = 1.5, so corr(x, w)^2 = 1 / 1.5 and II = 0 - I(x;w).
    ii = 0.5 * math.log(1.0 - 1.0 / 1.5)
    add(f"info.ksg_ii(x, w, c, {K}, False)", info.ksg_ii, f"{ii:.4f} nats (= -I(x;w))", x, w, c, K, False)
    h = 0.5 * math.log(2.0 * math.pi * math.e * SIGMA**2)
    add(f"info.kl_h(s, {K})", info.kl_h, f"{h:.4f} nats", s, K)
    terms, seconds = timed(info.kl_s, s, K)
    rows.append((f"info.kl_s(s, {K}).mean()", float(terms.mean()), f"{h:.4f} nats", seconds))

    print(f"Example data: n = {N:,}; x, y standard normal with correlation {RHO}; s normal with sd {SIGMA};")
    print("c = x + noise and w = c + noise form a chain; a, b boolean, b equal to a with probability 0.8.")
    print(f"Theory: I(x;y) = -1/2 ln(1 - {RHO}^2); H(s) = 1/2 ln(2 pi e {SIGMA}^2).\n")
    print(f"{'call':<36} {'result':<44} {'theory':<24} {'time':>9}")
    print("-" * 116)
    for name, value, expected, seconds in rows:
        print(f"{name:<36} {shown_result(value):<44} {expected:<24} {seconds * 1e3:7.2f} ms")
    print("\n0.0 from an estimator is a clamp: the raw estimate was 0 or below (no dependence seen).")
    print("p = 0.0 from a statistic means p < 2.2e-16: each tail is formed as 1 - CDF, and a tail")
    print("below the spacing of doubles under 1 (1.1e-16) rounds to 0 (docs/stats.md).")

    permutation_demo(x, y, s)


def shown_result(value: object) -> str:
    if isinstance(value, tuple):
        statistic, p = value
        shown_p = "0.0 (p < 2.2e-16)" if p == 0.0 else f"{p:.3g}"
        return f"({statistic:.6f}, p = {shown_p})"
    assert isinstance(value, float)
    return f"{value:.6f}" + ("  (clamped at 0)" if value == 0.0 else "")


def permutation_demo(x, y, s):
    n, b = 5_000, 199
    print(f"\nIs the dependence real? velmarquist_tools.permutation_test on the first {n:,} samples, B = {b}:")
    for label, other in (("x and y (rho = 0.6)", y), ("x and s (independent)", s)):
        result = vt.permutation_test(x[:n], other[:n], n_permutations=b, seed=1)
        if result.p_value == 1.0 / (b + 1):
            note = "= 1/(B+1): no surrogate reached the statistic"
        elif result.statistic == 0.0:
            note = "(an estimate clamped at 0 is no evidence: p = 1)"
        else:
            note = ""
        print(f"  {label:<24} I = {result.statistic:.4f} nats, p = {result.p_value:.3f} {note}")
    print("  p = (1 + #{null >= statistic}) / (1 + B); see docs/analysis.md.")


if __name__ == "__main__":
    main()
