"""Draws the figures of the documentation into docs/figures/.

Run with:  python examples/figures.py [--out docs/figures] [--quick]

Every estimate is drawn as the mean over repeated independent samples with a
band of one standard deviation, beside the value that theory gives:

- entropy_gaussian.png  info.kl_h of N(0, sigma^2) across n and k; 1/2 ln(2 pi e sigma^2)
- mi_gaussian.png       info.ksg_mi of Gaussian pairs (rho 0.6 and 0.9); -1/2 ln(1 - rho^2)
- cmi.png               info.ksg_cmi for a chain X -> Z -> Y (0) and for an independent Z (I(X;Y))
- ii.png                info.ksg_ii for a synergy (Z = X + Y + noise, > 0) and a redundancy
                        (X, Y noisy copies of Z, < 0)
- speed.png, speed.md   time of one call of a peer over that of velmarquist, measured here
                        in one process on the same data (best of a few runs), small n

The speed figure times the peers itself (SciPy, scikit-learn and a KD-tree
transcription of the entropy estimator); it prints the table it draws.
--quick runs a tiny version of everything (for the tests): same files, rough values.
"""

from __future__ import annotations

import argparse
import math
import time
from collections.abc import Callable, Sequence
from pathlib import Path

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
import scipy.special  # type: ignore[import-untyped]  # noqa: E402
import scipy.stats  # type: ignore[import-untyped]  # noqa: E402
from matplotlib.axes import Axes  # noqa: E402
from matplotlib.figure import Figure  # noqa: E402
from numpy.typing import NDArray  # noqa: E402
from scipy.spatial import cKDTree  # type: ignore[import-untyped]  # noqa: E402
from sklearn.feature_selection import mutual_info_regression  # type: ignore[import-untyped]  # noqa: E402

from velmarquist import info, stats  # noqa: E402

Array = NDArray[np.float64]
Draw = Callable[[np.random.Generator, int], tuple[Array, ...]]
Estimate = Callable[..., float]

SIGMA = 2.0
KS = (1, 3, 10)


class Settings:
    def __init__(self, quick: bool) -> None:
        self.sizes = [100, 300, 1000] if quick else [100, 300, 1000, 3000, 10_000, 30_000]
        self.sizes_3d = [100, 300] if quick else [100, 300, 1000, 3000, 10_000]
        self.repeats = 3 if quick else 30
        self.speed_sizes = [1000, 3000] if quick else [1000, 10_000, 100_000]
        self.speed_repeats = 1 if quick else 5


# ---- samples with known information --------------------------------------------------------


def gaussian_pair(rho: float) -> Draw:
    def draw(rng: np.random.Generator, n: int) -> tuple[Array, ...]:
        x = rng.standard_normal(n)
        return x, rho * x + math.sqrt(1.0 - rho * rho) * rng.standard_normal(n)

    return draw


def chain(rng: np.random.Generator, n: int) -> tuple[Array, ...]:
    """X -> Z -> Y: Y depends on X only through Z, so I(X;Y|Z) = 0."""
    x = rng.standard_normal(n)
    z = 0.8 * x + 0.6 * rng.standard_normal(n)
    y = 0.8 * z + 0.6 * rng.standard_normal(n)
    return x, y, z


def independent_z(rng: np.random.Generator, n: int) -> tuple[Array, ...]:
    """Z independent of the pair, so I(X;Y|Z) = I(X;Y) = -1/2 ln(1 - 0.6^2)."""
    x, y = gaussian_pair(0.6)(rng, n)
    return x, y, rng.standard_normal(n)


NOISE = 0.5  # standard deviation of the noise in the two three-variable examples


def synergy(rng: np.random.Generator, n: int) -> tuple[Array, ...]:
    """X, Y independent; Z = X + Y + noise. Knowing Z couples them: II > 0."""
    x, y = rng.standard_normal(n), rng.standard_normal(n)
    return x, y, x + y + NOISE * rng.standard_normal(n)


def redundancy(rng: np.random.Generator, n: int) -> tuple[Array, ...]:
    """X and Y are noisy copies of Z: all they share is Z, so I(X;Y|Z) = 0 and II = -I(X;Y)."""
    z = rng.standard_normal(n)
    return z + NOISE * rng.standard_normal(n), z + NOISE * rng.standard_normal(n), z


def gaussian_mi(rho: float) -> float:
    return -0.5 * math.log(1.0 - rho * rho)


# Synergy: the partial correlation of X and Y given Z = X + Y + e (var e = s^2) is -1/(1 + s^2).
SYNERGY_II = gaussian_mi(1.0 / (1.0 + NOISE**2))
# Redundancy: corr(X, Y) = 1/(1 + s^2), and II = 0 - I(X;Y).
REDUNDANCY_II = -gaussian_mi(1.0 / (1.0 + NOISE**2))


# ---- sweeps ----------------------------------------------------------------------------------


def sweep(
    estimate: Estimate, draw: Draw, k: int, sizes: Sequence[int], repeats: int, seed: int
) -> tuple[Array, Array]:
    """Mean and standard deviation of estimate(*draw(rng, n), k) over repeats, for each n."""
    rng = np.random.default_rng(seed)
    means, sds = [], []
    for n in sizes:
        values = np.array([estimate(*draw(rng, n), k) for _ in range(repeats)])
        means.append(values.mean())
        sds.append(values.std())
    return np.array(means), np.array(sds)


def plot_sweeps(
    ax: Axes,
    estimate: Estimate,
    draw: Draw,
    sizes: Sequence[int],
    repeats: int,
    truth: float,
    title: str,
    seed: int,
) -> None:
    for index, k in enumerate(KS):
        mean, sd = sweep(estimate, draw, k, sizes, repeats, seed + index)
        (line,) = ax.plot(sizes, mean, marker="o", markersize=3, label=f"k = {k}")
        ax.fill_between(sizes, mean - sd, mean + sd, color=line.get_color(), alpha=0.2)
    ax.axhline(truth, color="black", linestyle="--", linewidth=1, label="analytic")
    ax.set_xscale("log")
    ax.set_xlabel("n (samples)")
    ax.set_ylabel("nats")
    ax.set_title(title, fontsize=10)
    ax.grid(True, alpha=0.3)


def save(fig: Figure, out: Path, name: str) -> None:
    fig.tight_layout()
    fig.savefig(out / name, dpi=90)
    plt.close(fig)
    print("wrote", out / name)


def entropy_figure(out: Path, s: Settings) -> None:
    def draw(rng: np.random.Generator, n: int) -> tuple[Array, ...]:
        return (SIGMA * rng.standard_normal(n),)

    fig, ax = plt.subplots(figsize=(6.4, 4.0))
    truth = 0.5 * math.log(2.0 * math.pi * math.e * SIGMA**2)
    plot_sweeps(ax, info.kl_h, draw, s.sizes, s.repeats, truth, f"kl_h of N(0, {SIGMA:g}²)", 100)
    ax.legend(fontsize=8)
    save(fig, out, "entropy_gaussian.png")


def mi_figure(out: Path, s: Settings) -> None:
    def plain(x: Array, y: Array, k: int) -> float:
        return info.ksg_mi(x, y, k, False)

    fig, axes = plt.subplots(1, 2, figsize=(10.0, 4.0))
    for ax, rho, seed in zip(axes, (0.6, 0.9), (200, 300), strict=True):
        title = f"ksg_mi of a Gaussian pair, ρ = {rho}"
        plot_sweeps(ax, plain, gaussian_pair(rho), s.sizes, s.repeats, gaussian_mi(rho), title, seed)
    axes[0].legend(fontsize=8)
    save(fig, out, "mi_gaussian.png")


def three_variable_figure(
    out: Path, s: Settings, estimate: Estimate, name: str, panels: Sequence[tuple[Draw, float, str]]
) -> None:
    fig, axes = plt.subplots(1, 2, figsize=(10.0, 4.0))
    for index, (ax, (draw, truth, title)) in enumerate(zip(axes, panels, strict=True)):
        plot_sweeps(ax, estimate, draw, s.sizes_3d, s.repeats, truth, title, 400 + 10 * index)
    axes[0].legend(fontsize=8)
    save(fig, out, name)


def cmi_figure(out: Path, s: Settings) -> None:
    def plain(x: Array, y: Array, z: Array, k: int) -> float:
        return info.ksg_cmi(x, y, z, k, False)

    panels = [
        (chain, 0.0, "ksg_cmi, chain X → Z → Y"),
        (independent_z, gaussian_mi(0.6), "ksg_cmi, Z independent of (X, Y), ρ = 0.6"),
    ]
    three_variable_figure(out, s, plain, "cmi.png", panels)


def ii_figure(out: Path, s: Settings) -> None:
    def plain(x: Array, y: Array, z: Array, k: int) -> float:
        return info.ksg_ii(x, y, z, k, False)

    panels = [
        (synergy, SYNERGY_II, "ksg_ii, synergy: Z = X + Y + noise"),
        (redundancy, REDUNDANCY_II, "ksg_ii, redundancy: X, Y noisy copies of Z"),
    ]
    three_variable_figure(out, s, plain, "ii.png", panels)


# ---- speed against peers ---------------------------------------------------------------------


def kl_h_kdtree(x: Array, k: int) -> float:
    """The same estimator transcribed with SciPy's KD-tree (max norm, distance floor 1e-7)."""
    distances, _ = cKDTree(x[:, None]).query(x[:, None], k=k + 1, p=math.inf)
    n = x.size
    logs = np.log(np.maximum(distances[:, k], 1e-7))
    return float(scipy.special.digamma(n) - scipy.special.digamma(k) + math.log(2.0) + logs.mean())


def best_time(call: Callable[[], object], repeats: int) -> float:
    best = math.inf
    for _ in range(repeats):
        start = time.perf_counter()
        call()
        best = min(best, time.perf_counter() - start)
    return best


def speed_rows(s: Settings) -> list[tuple[str, int, float, float]]:
    """(label, n, seconds of velmarquist, seconds of the peer) for each pairing and n."""
    rng = np.random.default_rng(500)
    rows = []
    for n in s.speed_sizes:
        x, y = gaussian_pair(0.6)(rng, n)
        pairings: list[tuple[str, Callable[[], object], Callable[[], object]]] = [
            ("pearson_corr / scipy pearsonr", lambda: stats.pearson_corr(x, y), lambda: scipy.stats.pearsonr(x, y)),
            ("spearman_corr / scipy spearmanr", lambda: stats.spearman_corr(x, y), lambda: scipy.stats.spearmanr(x, y)),
            ("kl_h / cKDTree transcription", lambda: info.kl_h(x, 3), lambda: kl_h_kdtree(x, 3)),
            (
                "ksg_mi / sklearn mutual_info_regression",
                lambda: info.ksg_mi(x, y, 3, False),
                lambda: mutual_info_regression(x[:, None], y, n_neighbors=3, random_state=0),
            ),
        ]
        for label, ours, peer in pairings:
            rows.append((label, n, best_time(ours, s.speed_repeats), best_time(peer, s.speed_repeats)))
    return rows


def duration(seconds: float) -> str:
    return f"{seconds * 1e6:.0f} µs" if seconds < 1e-3 else f"{seconds * 1e3:.1f} ms"


def speed_figure(out: Path, s: Settings) -> None:
    rows = speed_rows(s)
    lines = [
        "| velmarquist / peer | n | velmarquist | peer | peer time / velmarquist time |",
        "|---|---:|---:|---:|---:|",
    ]
    for label, n, ours, peer in rows:
        lines.append(f"| {label} | {n:,} | {duration(ours)} | {duration(peer)} | {peer / ours:.1f} |")
    (out / "speed.md").write_text("\n".join(lines) + "\n", encoding="utf-8")
    print("\n".join(lines))
    print("wrote", out / "speed.md")
    fig, ax = plt.subplots(figsize=(6.4, 4.0))
    for label in dict.fromkeys(row[0] for row in rows):
        picked = [row for row in rows if row[0] == label]
        ax.plot([r[1] for r in picked], [r[3] / r[2] for r in picked], marker="o", label=label)
    ax.axhline(1.0, color="black", linewidth=1)
    ax.set_xscale("log")
    ax.set_yscale("log")
    ax.set_xlabel("n (samples)")
    ax.set_ylabel("time of peer / time of velmarquist")
    ax.set_title("Speed against peers (one process, same data; higher is faster)", fontsize=10)
    ax.grid(True, which="both", alpha=0.3)
    ax.legend(fontsize=7)
    save(fig, out, "speed.png")


FIGURES = {
    "entropy": entropy_figure,
    "mi": mi_figure,
    "cmi": cmi_figure,
    "ii": ii_figure,
    "speed": speed_figure,
}


def main(argv: Sequence[str] | None = None) -> None:
    parser = argparse.ArgumentParser(description="Draws the documentation's figures.")
    parser.add_argument("--out", type=Path, default=Path(__file__).resolve().parent.parent / "docs" / "figures")
    parser.add_argument("--quick", action="store_true", help="tiny sizes and repeats (for tests)")
    parser.add_argument("--only", choices=sorted(FIGURES), action="append", help="draw only these figures")
    args = parser.parse_args(argv)
    args.out.mkdir(parents=True, exist_ok=True)
    settings = Settings(args.quick)
    for name in args.only or FIGURES:
        FIGURES[name](args.out, settings)


if __name__ == "__main__":
    main()
