"""Draws the figures of the analysis guide (docs/analysis.md) into docs/analysis-figures/.

Run with:  python examples/analysis_figures.py [--out docs/analysis-figures] [--quick] [--only NAME ...]

- null_distribution.png  mutual_info of independent Gaussian pairs at several n: the null
                         distribution, with the share that the clamp puts exactly at 0
- mi_against_rho.png     mutual_info of Gaussian pairs for rho from 0 to 0.99, mean and one
                         standard deviation over repeats, beside -1/2 ln(1 - rho^2)
- nonlinear.png          relations that Pearson and Spearman miss and mutual information finds
- scale.png              the raw info.ksg_mi(c x, y) against c, beside the standardised estimate
- calibration.png        p-values of shuffle, circular and block surrogates on independent AR(1)
                         series against the uniform distribution (QQ), with the rejection rates
                         (circular and block with their automatic block length)
- many_tests.png         a table of 30 columns with two dependent pairs: every pair's FDR q-value
                         and max-statistic adjusted p-value against its estimate, and how often
                         independent tables give a false discovery under each correction
- discrete.png           estimates against n for a discrete pair, a discrete and a continuous
                         variable, and a pair with a point mass at 0, beside the true values
- matrix.png             MIMatrix.plot() of a table with a few dependent pairs
- lag_profile.png        plot_lag_profile of a delayed follower: MI per lag and the null band
- multivariate_mi.png    mutual_info of a correlated Gaussian vector with d columns per side,
                         d = 1 ... 6, beside -1/2 ln(det S / (det S_X det S_Y))
- te_history.png         transfer entropy into an AR(2) target that the source does not drive,
                         with the target's history 1 and 2, and the local tests' rejection rates
- common_driver.png      transfer entropy between two series that a common driver moves, with
                         and without condition= the driver, against the driver's memory

The script prints the numbers that the guide quotes (rejection rates, shares at 0).
--quick runs a tiny version (for the tests): same files, rough values.
"""

from __future__ import annotations

import argparse
import math
import warnings
from collections.abc import Callable, Sequence
from pathlib import Path

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
from matplotlib.figure import Figure  # noqa: E402
from numpy.typing import NDArray  # noqa: E402

import velmarquist_tools as vt  # noqa: E402
from velmarquist import info, stats  # noqa: E402

Array = NDArray[np.float64]
K = 3


class Settings:
    def __init__(self, quick: bool) -> None:
        self.null_sizes = [100, 300] if quick else [100, 1000, 10_000]
        self.null_repeats = 30 if quick else 1000
        self.rhos = np.array([0.0, 0.5, 0.9]) if quick else np.r_[np.linspace(0.0, 0.9, 10), [0.95, 0.99]]
        self.rho_sizes = [200] if quick else [300, 3000]
        self.rho_repeats = 3 if quick else 30
        self.scales = np.logspace(-8, 8, 9 if quick else 33)
        self.scale_n = 500 if quick else 5000
        self.calibration_trials = 10 if quick else 300
        self.calibration_n = 200 if quick else 500
        self.permutations = 19 if quick else 99
        self.wide_n = 60 if quick else 100
        self.wide_columns = 8 if quick else 30
        self.wide_permutations = 19 if quick else 199
        self.family_trials = 4 if quick else 200
        self.family_columns = 4 if quick else 6
        self.discrete_sizes = [100, 1000] if quick else [50, 100, 200, 500, 1000, 2000, 5000, 10_000]
        self.discrete_repeats = 2 if quick else 20
        self.matrix_permutations = 19 if quick else 999
        self.dimensions = [1, 2] if quick else [1, 2, 3, 4, 5, 6]
        self.dimension_sizes = [300] if quick else [1000, 10_000, 100_000]
        self.dimension_repeats = 2 if quick else 10
        self.te_trials = 10 if quick else 200
        self.te_n = 250
        self.driver_phis = np.array([0.0, 0.9]) if quick else np.linspace(0.0, 0.95, 9)
        self.driver_n = 500 if quick else 3000
        self.driver_repeats = 2 if quick else 10


def gaussian_pair(rng: np.random.Generator, n: int, rho: float) -> tuple[Array, Array]:
    x = rng.standard_normal(n)
    return x, rho * x + math.sqrt(1.0 - rho * rho) * rng.standard_normal(n)


def ar1(rng: np.random.Generator, n: int, phi: float) -> Array:
    noise = rng.standard_normal(n + 200)
    series = np.empty(n + 200)
    series[0] = noise[0]
    for t in range(1, series.size):
        series[t] = phi * series[t - 1] + noise[t]
    return series[200:]


def null_distribution(settings: Settings, out: Path) -> None:
    rng = np.random.default_rng(1)
    figure, axes = plt.subplots(1, len(settings.null_sizes), figsize=(4.2 * len(settings.null_sizes), 3.4))
    for axis, n in zip(np.atleast_1d(axes), settings.null_sizes, strict=True):
        values = np.array([vt.mutual_info(*gaussian_pair(rng, n, 0.0)) for _ in range(settings.null_repeats)])
        at_zero = float(np.mean(values == 0.0))
        positive = values[values > 0.0]
        axis.hist(positive, bins=40, color="tab:blue", alpha=0.8, label="estimates > 0")
        axis.axvline(0.0, color="tab:red", linewidth=4, label=f"exactly 0: {at_zero:.0%}")
        axis.axvline(float(np.quantile(values, 0.95)), color="k", linestyle="--", label="95th percentile")
        axis.set_title(f"n = {n:,}")
        axis.set_xlabel("mutual_info (nats), independent pair")
        axis.legend(fontsize=8)
        print(f"null n={n}: share at 0 = {at_zero:.2f}, 95th percentile = {np.quantile(values, 0.95):.4f}")
    np.atleast_1d(axes)[0].set_ylabel("count")
    figure.suptitle("Null distribution of the clamped estimate: a point mass at 0 and a tail that shrinks with n")
    save(figure, out / "null_distribution.png")


def mi_against_rho(settings: Settings, out: Path) -> None:
    rng = np.random.default_rng(2)
    figure, axis = plt.subplots(figsize=(6.4, 4.2))
    fine = np.linspace(0.0, 0.99, 200)
    axis.plot(fine, -0.5 * np.log1p(-fine**2), color="k", label="theory  -1/2 ln(1 - rho^2)")
    for n, colour in zip(settings.rho_sizes, ["tab:orange", "tab:blue"]):
        estimates = np.array(
            [[vt.mutual_info(*gaussian_pair(rng, n, rho)) for _ in range(settings.rho_repeats)] for rho in settings.rhos]
        )
        mean, sd = estimates.mean(axis=1), estimates.std(axis=1)
        axis.errorbar(settings.rhos, mean, yerr=sd, fmt="o", color=colour, capsize=3, markersize=4, label=f"mutual_info, n = {n:,}")
    axis.set_xlabel("correlation rho")
    axis.set_ylabel("mutual information (nats)")
    axis.set_title(f"Gaussian pairs, k = {K}: mean and one sd over {settings.rho_repeats} samples")
    axis.legend()
    save(figure, out / "mi_against_rho.png")


def nonlinear(settings: Settings, out: Path) -> None:
    rng = np.random.default_rng(3)
    n = 1000
    x = rng.uniform(-1.0, 1.0, n)
    angle = rng.uniform(0.0, 2.0 * math.pi, n)
    relations = {
        "y = x^2 + noise": (x, x * x + 0.05 * rng.standard_normal(n)),
        "circle": (np.cos(angle) + 0.05 * rng.standard_normal(n), np.sin(angle) + 0.05 * rng.standard_normal(n)),
        "independent": (x, rng.uniform(-1.0, 1.0, n)),
    }
    figure, axes = plt.subplots(1, 3, figsize=(12.6, 4.2))
    for axis, (title, (a, b)) in zip(axes, relations.items(), strict=True):
        r, p_r = stats.pearson_corr(a, b)
        rho, p_rho = stats.spearman_corr(a, b)
        test = vt.permutation_test(a, b, n_permutations=settings.permutations * 2 + 1, seed=4)
        axis.scatter(a, b, s=4, alpha=0.5)
        axis.set_title(title)
        axis.text(
            0.02, 0.98,
            f"Pearson r = {r:+.3f} (p = {p_r:.2f})\nSpearman = {rho:+.3f} (p = {p_rho:.2f})\n"
            f"MI = {test.statistic:.3f} nats (p = {test.p_value:.3f})",
            transform=axis.transAxes, va="top", fontsize=9, bbox={"facecolor": "white", "alpha": 0.85},
        )
    figure.suptitle(f"n = {n:,}: correlation coefficients see no relation where mutual information does")
    save(figure, out / "nonlinear.png")


def scale(settings: Settings, out: Path) -> None:
    rng = np.random.default_rng(5)
    x, y = gaussian_pair(rng, settings.scale_n, 0.6)
    sx, sy = vt.standardize(x), vt.standardize(y)
    raw = [info.ksg_mi(c * sx, sy, K, False) for c in settings.scales]
    unit_free = [vt.mutual_info(c * sx, sy) for c in settings.scales]
    figure, axis = plt.subplots(figsize=(6.4, 4.2))
    axis.semilogx(settings.scales, raw, "o-", label="info.ksg_mi(c * x, y, 3, False)")
    axis.semilogx(settings.scales, unit_free, "s-", label="mutual_info(c * x, y)  (standardised)")
    axis.axhline(-0.5 * math.log(1 - 0.36), color="k", linestyle="--", label="theory 0.223")
    axis.set_xlabel("scale c of x (y at unit scale)")
    axis.set_ylabel("mutual information (nats)")
    axis.set_title(f"rho = 0.6, n = {settings.scale_n:,}: the 1e-7 distance floor is absolute")
    axis.legend()
    save(figure, out / "scale.png")


def calibration(settings: Settings, out: Path) -> None:
    rng = np.random.default_rng(6)
    phi, n = 0.95, settings.calibration_n
    schemes = ["shuffle", "circular", "block"]
    p_values: dict[str, list[float]] = {scheme: [] for scheme in schemes}
    lengths: list[int] = []
    for trial in range(settings.calibration_trials):
        x, y = ar1(rng, n, phi), ar1(rng, n, phi)
        for scheme in schemes:
            with warnings.catch_warnings():
                warnings.simplefilter("ignore", vt.SurrogateWarning)  # the shuffles' misfit is the point here
                result = vt.permutation_test(x, y, n_permutations=settings.permutations, surrogate=scheme, seed=trial)
            p_values[scheme].append(result.p_value)
            if scheme == "block":
                lengths.append(result.block_length or 0)
    figure, axis = plt.subplots(figsize=(5.4, 5.0))
    uniform = (np.arange(1, settings.calibration_trials + 1) - 0.5) / settings.calibration_trials
    for scheme, colour in zip(schemes, ["tab:red", "tab:blue", "tab:green"], strict=True):
        rate = float(np.mean(np.array(p_values[scheme]) <= 0.05))
        axis.plot(uniform, np.sort(p_values[scheme]), color=colour, label=f"{scheme}: {rate:.0%} of p <= 0.05")
        print(f"AR(1) phi={phi}, n={n}: {scheme} rejects {rate:.3f} at alpha 0.05")
    print(f"AR(1) phi={phi}, n={n}: automatic block length median {np.median(lengths):.0f}, range {min(lengths)}-{max(lengths)}")
    axis.plot([0, 1], [0, 1], color="k", linestyle="--", label="calibrated (uniform)")
    axis.set_xlabel("uniform quantile")
    axis.set_ylabel("sorted p-value")
    axis.set_title(f"Independent AR(1) series, phi = {phi}, n = {n}\n{settings.calibration_trials} trials, B = {settings.permutations}")
    axis.legend(fontsize=9)
    save(figure, out / "calibration.png")


def many_tests(settings: Settings, out: Path) -> None:
    rng = np.random.default_rng(7)
    n, columns, permutations = settings.wide_n, settings.wide_columns, settings.wide_permutations
    table = rng.standard_normal((n, columns))
    table[:, 1] = table[:, 0] + 0.5 * rng.standard_normal(n)
    table[:, 3] = table[:, 2] + 0.8 * rng.standard_normal(n)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", vt.ResolutionWarning)  # the figure shows what it warns of
        fdr = vt.mi_matrix(table, p_values=True, n_permutations=permutations, seed=1)
    maxstat = vt.mi_matrix(table, p_values=True, n_permutations=permutations, correction="maxstat", seed=1)
    upper = np.triu_indices(columns, 1)
    dependent = np.zeros(columns, dtype=bool)[upper[0]]
    dependent |= ((upper[0] == 0) & (upper[1] == 1)) | ((upper[0] == 2) & (upper[1] == 3))

    figure, (left, right) = plt.subplots(1, 2, figsize=(12.0, 4.4))
    mi = fdr.mi[upper]
    for values, marker, label in ((fdr.q_values[upper], "o", "FDR q-value"), (maxstat.adjusted_p_values[upper], "s", "max-statistic adjusted p")):
        left.scatter(mi[~dependent], values[~dependent], marker=marker, s=14, alpha=0.5, label=f"{label}, independent pairs")
        left.scatter(mi[dependent], values[dependent], marker=marker, s=60, edgecolor="k", label=f"{label}, the 2 dependent pairs")
    left.axhline(0.05, color="k", linestyle="--", label="alpha = 0.05")
    left.set_yscale("log")
    left.set_xlabel("mutual_info of the pair (nats)")
    left.set_ylabel("adjusted p-value")
    left.set_title(f"{columns} columns ({columns * (columns - 1) // 2} pairs), n = {n}, B = {permutations}")
    left.legend(fontsize=7, loc="lower left")
    print(
        f"many tests: smallest FDR q {np.nanmin(fdr.q_values):.3f}, max-statistic adjusted p of the dependent pairs "
        f"{maxstat.adjusted_p_values[0, 1]:.3f} and {maxstat.adjusted_p_values[2, 3]:.3f}, "
        f"smallest of the others {np.min(maxstat.adjusted_p_values[upper][~dependent]):.3f}"
    )

    family = settings.family_columns
    anywhere = {"none": 0, "fdr": 0, "maxstat": 0}
    for trial in range(settings.family_trials):
        independent = rng.standard_normal((n, family))
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", vt.ResolutionWarning)
            plain = vt.mi_matrix(independent, p_values=True, n_permutations=99, seed=trial)
        joint = vt.mi_matrix(independent, p_values=True, n_permutations=99, correction="maxstat", seed=trial)
        anywhere["none"] += bool(np.any(plain.p_values <= 0.05))
        anywhere["fdr"] += bool(np.any(plain.q_values <= 0.05))
        anywhere["maxstat"] += bool(np.any(joint.adjusted_p_values <= 0.05))
    rates = {name: count / settings.family_trials for name, count in anywhere.items()}
    right.bar(list(rates), list(rates.values()), color=["tab:red", "tab:blue", "tab:green"])
    right.axhline(0.05, color="k", linestyle="--", label="alpha = 0.05")
    right.set_ylabel("share of tables with a false discovery")
    right.set_title(f"Independent tables: {family} columns, n = {n}, B = 99, {settings.family_trials} trials")
    right.legend()
    for name, rate in rates.items():
        print(f"family-wise error, {family} independent columns: correction {name} {rate:.3f}")
    figure.suptitle("Many tests: with few surrogates FDR cannot discover anything; the max-statistic can, and holds alpha")
    save(figure, out / "many_tests.png")


def gaussian_mixture_entropy(centres: Sequence[float], sd: float) -> float:
    """h(Y) of an equal mixture of N(centre, sd^2), by the rectangle rule on a fine grid."""
    grid = np.linspace(min(centres) - 12 * sd, max(centres) + 12 * sd, 400_001)
    density = sum(np.exp(-0.5 * ((grid - c) / sd) ** 2) for c in centres) / (len(centres) * sd * math.sqrt(2 * math.pi))
    safe = np.where(density > 0, density, 1.0)
    return float(-np.sum(density * np.log(safe)) * (grid[1] - grid[0]))


def discrete(settings: Settings, out: Path) -> None:
    rng = np.random.default_rng(7)

    def headline(n: int) -> tuple[Array, Array]:
        i = rng.integers(0, 5, n).astype(float)
        return i, i + rng.integers(0, 2, n)

    def class_pair(n: int) -> tuple[Array, Array]:
        i = rng.integers(0, 5, n).astype(float)
        return i, i + rng.standard_normal(n)

    def rain(n: int) -> tuple[Array, Array]:
        x = np.where(rng.random(n) < 0.6, 0.0, 3.0 + 0.5 * rng.standard_normal(n))
        return x, np.where(x == 0.0, 0.0, x + 0.25 * rng.standard_normal(n))

    def jittered(x: Array, y: Array) -> float:
        noise = np.random.default_rng(0)
        return vt.mutual_info(x + noise.uniform(-0.5, 0.5, x.size), y + noise.uniform(-0.5, 0.5, y.size))

    Panel = tuple[str, Callable[[int], tuple[Array, Array]], float, dict[str, Callable[[Array, Array], float]]]
    panels: list[Panel] = [
        (
            "i in 0..4 and i + {0, 1}: both discrete", headline,
            -(2 * 0.1 * math.log(0.1) + 4 * 0.2 * math.log(0.2)) - math.log(2),
            {
                "default (continuous)": lambda x, y: vt.mutual_info(x, y),
                "discrete=True (plug-in)": lambda x, y: vt.mutual_info(x, y, discrete=True),
                "mixed=True": lambda x, y: vt.mutual_info(x, y, mixed=True),
                "uniform jitter": jittered,
            },
        ),
        (
            "i in 0..4 and i + N(0, 1): one discrete", class_pair,
            gaussian_mixture_entropy([0, 1, 2, 3, 4], 1.0) - 0.5 * math.log(2 * math.pi * math.e),
            {
                "default (continuous)": lambda x, y: vt.mutual_info(x, y),
                "discrete='x' (Ross)": lambda x, y: vt.mutual_info(x, y, discrete="x"),
                "mixed='x'": lambda x, y: vt.mutual_info(x, y, mixed="x"),
            },
        ),
        (
            "0 with probability 0.6, else continuous", rain,
            -(0.6 * math.log(0.6) + 0.4 * math.log(0.4)) + 0.4 * 0.5 * math.log(5.0),
            {
                "default (continuous)": lambda x, y: vt.mutual_info(x, y),
                "mixed=True (Gao et al.)": lambda x, y: vt.mutual_info(x, y, mixed=True),
            },
        ),
    ]
    figure, axes = plt.subplots(1, len(panels), figsize=(5.0 * len(panels), 4.2), sharey=True)
    sizes = np.array(settings.discrete_sizes)
    for axis, (title, draw, truth, estimators) in zip(axes, panels, strict=True):
        results: dict[str, list[list[float]]] = {name: [] for name in estimators}
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", vt.TiesWarning)  # the default estimates are the point
            for n in sizes:
                pairs = [draw(int(n)) for _ in range(settings.discrete_repeats)]
                for name, estimate in estimators.items():
                    results[name].append([estimate(x, y) for x, y in pairs])
        for name, values in results.items():
            array = np.array(values)
            axis.errorbar(sizes, array.mean(axis=1), yerr=array.std(axis=1), fmt="o-", capsize=2, markersize=3, label=name)
        axis.axhline(truth, color="k", linestyle="--", label=f"true value {truth:.3f}")
        axis.set_xscale("log")
        axis.set_xlabel("n")
        axis.set_title(title, fontsize=10)
        axis.legend(fontsize=7)
        final = {name: float(np.mean(values[-1])) for name, values in results.items()}
        print(f"discrete: {title}: truth {truth:.3f}; at n={sizes[-1]}: " + ", ".join(f"{name} {value:.3f}" for name, value in final.items()))
    axes[0].set_ylabel("mutual information (nats)")
    figure.suptitle(f"Tied values: the neighbour estimate fails where counts or a mixed estimator do not (k = {K})")
    save(figure, out / "discrete.png")


def matrix(settings: Settings, out: Path) -> None:
    pandas = __import__("pandas")
    rng = np.random.default_rng(8)
    n = 1000
    base = rng.standard_normal((n, 8))
    table = pandas.DataFrame(base, columns=["age", "income", "rent", "height", "weight", "sleep", "coffee", "noise"])
    table["income"] += 0.8 * table["age"]
    table["rent"] = table["income"] + rng.standard_normal(n)
    table["weight"] = 0.7 * table["height"] + 0.7 * rng.standard_normal(n)
    table["coffee"] = -(table["sleep"] ** 2) + 0.5 * rng.standard_normal(n)  # not monotone
    result = vt.mi_matrix(table, p_values=True, n_permutations=settings.matrix_permutations, seed=9)
    figure, axis = plt.subplots(figsize=(6.6, 5.6))
    result.plot(ax=axis)
    axis.set_title(f"mi_matrix(table, p_values=True, n_permutations={settings.matrix_permutations}).plot()\n"
                   "* : Benjamini-Hochberg q <= 0.05", fontsize=10)
    found = result.to_frame().query("q <= 0.05")
    print("matrix: pairs with q <= 0.05: " + ", ".join(f"{a}-{b}" for a, b in zip(found.var1, found.var2)))
    save(figure, out / "matrix.png")


def lag_profile(settings: Settings, out: Path) -> None:
    rng = np.random.default_rng(10)
    n = 2000
    driver = ar1(rng, n, 0.5)
    follower = np.r_[np.zeros(3), 0.6 * driver[:-3]] + 0.8 * rng.standard_normal(n)
    lags = list(range(-8, 9))
    results = []
    for lag in lags:
        x, y = (driver[: n - lag], follower[lag:]) if lag >= 0 else (driver[-lag:], follower[: n + lag])
        results.append(vt.permutation_test(x, y, n_permutations=settings.matrix_permutations // 5, surrogate="circular", seed=lag + 100))
    figure, axis = plt.subplots(figsize=(6.8, 4.0))
    vt.plot_lag_profile(lags, results, ax=axis)
    axis.set_title("I(driver_t; follower_{t+lag}): the follower lags by 3 steps\n"
                   f"circular surrogates, {settings.matrix_permutations // 5} per lag", fontsize=10)
    save(figure, out / "lag_profile.png")


def gaussian_vector_covariance(d: int, rho: float = 0.5, within: float = 0.3) -> Array:
    """X and Y of d columns each: columns of a side correlated by `within`, X_j and Y_j by rho."""
    side = np.full((d, d), within) + (1.0 - within) * np.eye(d)
    return np.block([[side, rho * side], [rho * side, side]])


def multivariate_mi(settings: Settings, out: Path) -> None:
    rng = np.random.default_rng(7)
    figure, axis = plt.subplots(figsize=(6.4, 4.2))
    dims = np.array(settings.dimensions)
    analytic = []
    for d in dims:
        cov = gaussian_vector_covariance(int(d))
        analytic.append(-0.5 * math.log(np.linalg.det(cov) / (np.linalg.det(cov[:d, :d]) * np.linalg.det(cov[d:, d:]))))
    axis.plot(dims, analytic, "k--", label="theory  -1/2 ln(det S / (det S_X det S_Y))")
    for n, colour in zip(settings.dimension_sizes, ["tab:orange", "tab:blue", "tab:green"]):
        means, sds = [], []
        for d in dims:
            cov = gaussian_vector_covariance(int(d))
            values = []
            for _ in range(settings.dimension_repeats):
                joint = rng.multivariate_normal(np.zeros(2 * d), cov, size=n)
                values.append(vt.mutual_info(joint[:, :d], joint[:, d:]))
            means.append(float(np.mean(values)))
            sds.append(float(np.std(values)))
            print(f"Gaussian vector d={d} per side, n={n}: mean {means[-1]:.3f} nats, theory {analytic[d - 1]:.3f}")
        axis.errorbar(dims, means, yerr=sds, fmt="o-", color=colour, capsize=3, markersize=4, label=f"mutual_info, n = {n:,}")
    axis.set_xlabel("columns per side d")
    axis.set_ylabel("mutual information (nats)")
    axis.set_title(f"Gaussian vectors, k = {K}: the estimate falls behind as d grows")
    axis.legend(fontsize=9)
    save(figure, out / "multivariate_mi.png")


def ar2_follower(rng: np.random.Generator, n: int) -> tuple[Array, Array]:
    """y is AR(2); x follows it (x_t = y_{t-1} + noise) and drives nothing."""
    noise = rng.standard_normal((2, n + 100))
    y = np.zeros(n + 100)
    for t in range(2, n + 100):
        y[t] = 0.2 * y[t - 1] + 0.6 * y[t - 2] + noise[0, t]
    x = np.r_[0.0, y[:-1]] + 0.5 * noise[1]
    return x[100:], y[100:]


def te_history(settings: Settings, out: Path) -> None:
    rng = np.random.default_rng(8)
    estimates: dict[int, list[float]] = {1: [], 2: []}
    rejected = {1: 0, 2: 0}
    for trial in range(settings.te_trials):
        x, y = ar2_follower(rng, settings.te_n)
        rows = vt.embed(y, 3)  # (y_t, y_{t-1}, y_{t-2})
        for history in (1, 2):
            past = rows[:, 1] if history == 1 else rows[:, 1:]
            test = vt.permutation_test(x[1:-1], rows[:, 0], past, n_permutations=settings.permutations, seed=trial)
            estimates[history].append(vt.transfer_entropy(x, y, history=history))
            rejected[history] += test.p_value <= 0.05
    figure, axis = plt.subplots(figsize=(6.4, 4.2))
    bins = np.linspace(0.0, max(max(values) for values in estimates.values()), 40).tolist()
    for history, colour in ((1, "tab:red"), (2, "tab:blue")):
        rate = rejected[history] / settings.te_trials
        axis.hist(estimates[history], bins=bins, alpha=0.6, color=colour, label=f"history={history}: local test rejects {rate:.0%}")
        print(f"TE into AR(2), n={settings.te_n}: history {history} rejects {rate:.3f}, mean {np.mean(estimates[history]):.4f} nats")
    axis.set_xlabel("transfer_entropy(x, y) (nats), x does not drive y")
    axis.set_ylabel("count")
    axis.set_title(f"AR(2) target, n = {settings.te_n}, {settings.te_trials} trials, B = {settings.permutations}")
    axis.legend(fontsize=9)
    save(figure, out / "te_history.png")


def common_driver(settings: Settings, out: Path) -> None:
    rng = np.random.default_rng(9)
    n = settings.driver_n
    plain: list[list[float]] = []
    conditional: list[list[float]] = []
    for phi in settings.driver_phis:
        plain.append([])
        conditional.append([])
        for _ in range(settings.driver_repeats):
            noise = rng.standard_normal((3, n))
            w = np.zeros(n)
            for t in range(1, n):
                w[t] = phi * w[t - 1] + noise[0, t]
            x = np.r_[0.0, w[:-1]] + noise[1]
            y = np.r_[0.0, w[:-1]] + noise[2]
            plain[-1].append(vt.transfer_entropy(x, y))
            conditional[-1].append(vt.transfer_entropy(x, y, condition=w))
        print(
            f"common driver phi={phi:.2f}: TE x->y {np.mean(plain[-1]):.4f}, given w {np.mean(conditional[-1]):.4f}, "
            f"TE w->y given x {vt.transfer_entropy(w, y, condition=x):.4f}"
        )
    figure, axis = plt.subplots(figsize=(6.4, 4.2))
    for values, style, colour, label in (
        (plain, "o-", "tab:red", "transfer_entropy(x, y)"),
        (conditional, "s-", "tab:blue", "transfer_entropy(x, y, condition=w)"),
    ):
        axis.errorbar(settings.driver_phis, np.mean(values, axis=1), yerr=np.std(values, axis=1), fmt=style, color=colour, capsize=3, label=label)
    axis.axhline(0.0, color="k", linewidth=0.8)
    axis.set_xlabel("memory of the driver w (AR(1) coefficient)")
    axis.set_ylabel("transfer entropy (nats)")
    axis.set_title(f"w drives x and y one step later; x drives nothing\nn = {n:,}, mean and sd over {settings.driver_repeats} series")
    axis.legend(fontsize=9)
    save(figure, out / "common_driver.png")


def save(figure: Figure, path: Path) -> None:
    figure.tight_layout()
    figure.savefig(path, dpi=110)
    plt.close(figure)


def main(argv: Sequence[str] | None = None) -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0] if __doc__ else None)
    parser.add_argument("--out", type=Path, default=Path(__file__).resolve().parents[1] / "docs" / "analysis-figures")
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--only", nargs="+", choices=[draw.__name__ for draw in DRAWINGS], help="draw only these figures")
    args = parser.parse_args(argv)
    args.out.mkdir(parents=True, exist_ok=True)
    settings = Settings(args.quick)
    chosen = args.only or [draw.__name__ for draw in DRAWINGS]
    for draw in DRAWINGS:
        if draw.__name__ in chosen:
            draw(settings, args.out)


DRAWINGS = (
    null_distribution, mi_against_rho, nonlinear, scale, calibration, many_tests, discrete, matrix, lag_profile,
    multivariate_mi, te_history, common_driver,
)

if __name__ == "__main__":
    main()
