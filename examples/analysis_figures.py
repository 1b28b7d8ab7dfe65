"""Draws the figures of the analysis guide (docs/analysis.md) into docs/analysis-figures/.

Run with:  python examples/analysis_figures.py [--out docs/analysis-figures] [--quick]

- null_distribution.png  mutual_info of independent Gaussian pairs at several n: the null
                         distribution, with the share that the clamp puts exactly at 0
- mi_against_rho.png     mutual_info of Gaussian pairs for rho from 0 to 0.99, mean and one
                         standard deviation over repeats, beside -1/2 ln(1 - rho^2)
- nonlinear.png          relations that Pearson and Spearman miss and mutual information finds
- scale.png              the raw info.ksg_mi(c x, y) against c, beside the standardised estimate
- calibration.png        p-values of shuffle, circular and block surrogates on independent AR(1)
                         series against the uniform distribution (QQ), with the rejection rates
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
from collections.abc import Sequence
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
    for trial in range(settings.calibration_trials):
        x, y = ar1(rng, n, phi), ar1(rng, n, phi)
        for scheme in schemes:
            result = vt.permutation_test(x, y, n_permutations=settings.permutations, surrogate=scheme, seed=trial)
            p_values[scheme].append(result.p_value)
    figure, axis = plt.subplots(figsize=(5.4, 5.0))
    uniform = (np.arange(1, settings.calibration_trials + 1) - 0.5) / settings.calibration_trials
    for scheme, colour in zip(schemes, ["tab:red", "tab:blue", "tab:green"], strict=True):
        rate = float(np.mean(np.array(p_values[scheme]) <= 0.05))
        axis.plot(uniform, np.sort(p_values[scheme]), color=colour, label=f"{scheme}: {rate:.0%} of p <= 0.05")
        print(f"AR(1) phi={phi}, n={n}: {scheme} rejects {rate:.3f} at alpha 0.05")
    axis.plot([0, 1], [0, 1], color="k", linestyle="--", label="calibrated (uniform)")
    axis.set_xlabel("uniform quantile")
    axis.set_ylabel("sorted p-value")
    axis.set_title(f"Independent AR(1) series, phi = {phi}, n = {n}\n{settings.calibration_trials} trials, B = {settings.permutations}")
    axis.legend(fontsize=9)
    save(figure, out / "calibration.png")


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
            values = [
                vt.mutual_info(*np.split(rng.multivariate_normal(np.zeros(2 * d), cov, size=n), [d], axis=1))
                for _ in range(settings.dimension_repeats)
            ]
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
    bins = np.linspace(0.0, max(max(values) for values in estimates.values()), 40)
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
    args = parser.parse_args(argv)
    args.out.mkdir(parents=True, exist_ok=True)
    settings = Settings(args.quick)
    for draw in (null_distribution, mi_against_rho, nonlinear, scale, calibration, multivariate_mi, te_history, common_driver):
        draw(settings, args.out)


if __name__ == "__main__":
    main()
