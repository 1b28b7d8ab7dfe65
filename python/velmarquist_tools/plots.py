"""Figures of results, drawn with matplotlib (the `plot` extra), imported only when asked for.

    matrix_heatmap(result, *, alpha=0.05, ax=None, annotate=None, cmap="viridis") -> Axes
        MI of every pair as a heatmap (NaN diagonal blank); for an MIMatrix the pairs whose
        p-value adjusted by its correction is <= alpha (the q-value for "fdr") are marked with
        a star; also MIMatrix.plot()
    plot_lag_profile(lags, mi, null=None, *, level=0.95, ax=None) -> Axes
        MI against lag with the band that the null reaches at `level`: mi is a sequence of
        PermutationResult (one per lag, their null distributions give the band) or of
        numbers with `null` an array of null values per lag (lags x surrogates)

Both draw on `ax` (or on a new figure's axes) and return it, so a caller can add titles,
save or combine figures as with any matplotlib plot.
"""

from __future__ import annotations

import importlib
from collections.abc import Sequence
from typing import Any

import numpy as np
from numpy.typing import ArrayLike


# What the star of a cell means, by the matrix's correction.
SIGNIFICANCE_TITLES = {
    "fdr": "* : q <= {alpha:g} (Benjamini-Hochberg)",
    "maxstat": "* : family-wise adjusted p <= {alpha:g} (max-statistic)",
    "none": "* : p <= {alpha:g} (not adjusted for the number of pairs)",
}


def pyplot() -> Any:
    try:
        return importlib.import_module("matplotlib.pyplot")
    except ImportError as error:
        raise ImportError("plots need matplotlib: pip install velmarquist[plot]") from error


def axes_or_new(ax: Any, size: tuple[float, float]) -> Any:
    if ax is not None:
        return ax
    _, new = pyplot().subplots(figsize=size)
    return new


def matrix_heatmap(result: Any, *, alpha: float = 0.05, ax: Any = None, annotate: bool | None = None, cmap: str = "viridis") -> Any:
    """See the module's docstring; `annotate` writes each value in its cell (default: up to 12 variables)."""
    table = getattr(result, "mi", result)
    mi = np.asarray(table, dtype=np.float64)
    if mi.ndim != 2 or mi.shape[0] != mi.shape[1]:
        raise ValueError(f"matrix_heatmap needs a square matrix (got shape {mi.shape})")
    count = mi.shape[0]
    labels = [str(label) for label in table.index] if hasattr(table, "index") else [str(j) for j in range(count)]
    ax = axes_or_new(ax, (1.2 + 0.55 * count, 0.8 + 0.5 * count))
    image = ax.imshow(np.ma.masked_invalid(mi), cmap=cmap, vmin=0.0)
    ax.figure.colorbar(image, ax=ax, label="mutual information (nats)")
    ax.set_xticks(range(count), labels, rotation=90)
    ax.set_yticks(range(count), labels)
    if annotate is None:
        annotate = count <= 12
    significant = np.zeros_like(mi, dtype=bool)
    if hasattr(result, "adjusted_p_values"):
        adjusted = np.asarray(result.adjusted_p_values, dtype=np.float64)
        significant = np.nan_to_num(adjusted, nan=np.inf) <= alpha
    top = np.nanmax(mi) if np.isfinite(mi).any() else 0.0
    for i in range(count):
        for j in range(count):
            if not np.isfinite(mi[i, j]):
                continue
            text = f"{mi[i, j]:.2f}" if annotate else ""
            if significant[i, j]:
                text = f"{text}*" if text else "*"
            if text:
                dark = mi[i, j] < 0.6 * top
                ax.text(j, i, text, ha="center", va="center", fontsize=8, color="white" if dark else "black")
    if hasattr(result, "adjusted_p_values"):
        ax.set_title(SIGNIFICANCE_TITLES[result.correction].format(alpha=alpha), fontsize=9)
    return ax


def plot_lag_profile(lags: ArrayLike, mi: Sequence[Any], null: ArrayLike | None = None, *, level: float = 0.95, ax: Any = None) -> Any:
    """See the module's docstring."""
    lag_values = np.asarray(lags)
    if len(mi) and hasattr(mi[0], "null_distribution"):
        if null is not None:
            raise ValueError("pass null only with plain MI values; permutation results carry their own")
        statistics = np.array([result.statistic for result in mi], dtype=np.float64)
        nulls: list[Any] | None = [result.null_distribution for result in mi]
    else:
        statistics = np.asarray(mi, dtype=np.float64)
        nulls = None if null is None else list(np.asarray(null, dtype=np.float64))
    if statistics.shape != lag_values.shape:
        raise ValueError(f"one MI value per lag: got {statistics.size} values for {lag_values.size} lags")
    if not 0.0 < level < 1.0:
        raise ValueError(f"level must be between 0 and 1 (got {level!r})")
    ax = axes_or_new(ax, (6.4, 3.8))
    if nulls is not None:
        if len(nulls) != lag_values.size:
            raise ValueError(f"one null distribution per lag: got {len(nulls)} for {lag_values.size} lags")
        upper = np.array([np.quantile(values, level) for values in nulls])
        ax.fill_between(lag_values, 0.0, upper, color="0.8", step="mid", label=f"null, {level:.0%} quantile")
        above = statistics > upper
        ax.plot(lag_values[above], statistics[above], "o", color="tab:red", zorder=3, label="above the band (lag by lag)")
    ax.plot(lag_values, statistics, "o-", color="tab:blue", markersize=4, label="mutual information")
    ax.set_xlabel("lag")
    ax.set_ylabel("mutual information (nats)")
    ax.legend(fontsize=8)
    return ax
