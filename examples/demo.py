"""velmarquist on built-in example data: estimates beside the values theory gives.

Run with:  bash tools/demo
"""

import math
import time

import numpy as np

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
    h = 0.5 * math.log(2.0 * math.pi * math.e * SIGMA**2)
    add(f"info.kl_h(s, {K})", info.kl_h, f"{h:.4f} nats", s, K)
    terms, seconds = timed(info.kl_s, s, K)
    rows.append((f"info.kl_s(s, {K}).mean()", float(terms.mean()), f"{h:.4f} nats", seconds))

    print(f"Example data: n = {N:,}; x, y standard normal with correlation {RHO}; s normal with sd {SIGMA};")
    print("a, b boolean, b equal to a with probability 0.8.\n")
    print(f"{'call':<34} {'result':<44} {'theory':<18} {'time':>9}")
    print("-" * 108)
    for name, value, expected, seconds in rows:
        if isinstance(value, tuple):
            shown = f"({value[0]:.6f}, p = {value[1]:.3g})"
        else:
            shown = f"{value:.6f}"
        print(f"{name:<34} {shown:<44} {expected:<18} {seconds * 1e3:7.2f} ms")


if __name__ == "__main__":
    main()
