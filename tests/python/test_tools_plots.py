"""The figures: MIMatrix.plot's heatmap with its marks, the lag profile with its null band."""

import numpy as np
import pytest

import velmarquist_tools as vt
from conftest import run_python

matplotlib = pytest.importorskip("matplotlib")
matplotlib.use("Agg")
plt = pytest.importorskip("matplotlib.pyplot")


@pytest.fixture
def figure_axes():
    figure, axes = plt.subplots()
    yield axes
    plt.close(figure)


@pytest.fixture
def result(rng):
    table = rng.standard_normal((300, 4))
    table[:, 1] += table[:, 0]
    table[:, 3] += 0.8 * table[:, 2]
    return vt.mi_matrix(table, p_values=True, n_permutations=199, seed=1)


def marked_cells(axes):
    """{(row, column): text} of the texts drawn in the cells."""
    return {(round(text.get_position()[1]), round(text.get_position()[0])): text.get_text() for text in axes.texts}


def test_heatmap_marks_exactly_the_significant_pairs(result, figure_axes):
    axes = result.plot(ax=figure_axes)
    assert axes is figure_axes
    cells = marked_cells(axes)
    starred = {cell for cell, text in cells.items() if text.endswith("*")}
    expected = {(i, j) for i in range(4) for j in range(4) if i != j and result.q_values[i, j] <= 0.05}
    assert starred == expected and {(0, 1), (1, 0), (2, 3), (3, 2)} <= expected
    # Each off-diagonal cell shows its value; the NaN diagonal stays blank.
    assert set(cells) == {(i, j) for i in range(4) for j in range(4) if i != j}
    assert cells[(0, 2)] == f"{result.mi[0, 2]:.2f}" + ("*" if (0, 2) in expected else "")
    image = axes.get_images()[0]
    assert np.ma.is_masked(image.get_array()[0, 0]) and image.get_array()[0, 1] == result.mi[0, 1]
    assert axes.get_title() == "* : q <= 0.05 (Benjamini-Hochberg)"


def test_heatmap_of_labelled_and_plain_matrices(rng, figure_axes):
    pandas = pytest.importorskip("pandas")
    frame = pandas.DataFrame(rng.standard_normal((100, 3)), columns=["alpha", "beta", "gamma"])
    axes = vt.matrix_heatmap(vt.mi_matrix(frame), ax=figure_axes, annotate=False)
    assert [label.get_text() for label in axes.get_xticklabels()] == ["alpha", "beta", "gamma"]
    assert len(axes.texts) == 0  # no values asked for, and a plain matrix has no marks
    with pytest.raises(ValueError, match=r"matrix_heatmap needs a square matrix \(got shape \(2, 3\)\)"):
        vt.matrix_heatmap(np.zeros((2, 3)))


def lag_results(rng):
    driver = rng.standard_normal(400)
    follower = np.r_[np.zeros(2), driver[:-2]] + 0.5 * rng.standard_normal(400)
    lags = list(range(-3, 4))
    results = []
    for lag in lags:
        x, y = (driver[: 400 - lag], follower[lag:]) if lag >= 0 else (driver[-lag:], follower[: 400 + lag])
        results.append(vt.permutation_test(x, y, n_permutations=99, surrogate="circular", seed=lag + 10))
    return lags, results


def test_lag_profile_draws_the_null_band_and_marks_what_rises_above(rng, figure_axes):
    lags, results = lag_results(rng)
    axes = vt.plot_lag_profile(lags, results, level=0.9, ax=figure_axes)
    band = axes.collections[0].get_paths()[0].vertices
    upper = [np.quantile(result.null_distribution, 0.9) for result in results]
    assert np.isclose(band[:, 1].max(), max(upper)) and band[:, 1].min() == 0.0
    lines = {line.get_label(): line for line in axes.get_lines()}
    assert list(lines["mutual information"].get_ydata()) == [result.statistic for result in results]
    above = lines["above the band (lag by lag)"]
    assert list(above.get_xdata()) == [lag for lag, result, top in zip(lags, results, upper) if result.statistic > top]
    assert 2 in above.get_xdata()  # the delay of the follower


def test_lag_profile_of_plain_values_with_and_without_a_null(rng, figure_axes):
    values = rng.random(5)
    axes = vt.plot_lag_profile(range(5), values, ax=figure_axes)
    assert len(axes.collections) == 0 and list(axes.get_lines()[0].get_ydata()) == list(values)
    null = rng.random((5, 50)) * 0.1
    plt.close(axes.figure)
    axes = vt.plot_lag_profile(range(5), values, null)
    assert len(axes.collections) == 1
    plt.close(axes.figure)


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: vt.plot_lag_profile([0, 1], [0.1]), "one MI value per lag: got 1 values for 2 lags"),
        (lambda: vt.plot_lag_profile([0, 1], [0.1, 0.2], np.zeros((3, 4))), "one null distribution per lag: got 3 for 2 lags"),
        (lambda: vt.plot_lag_profile([0], [0.1], level=1.0), "level must be between 0 and 1 (got 1.0)"),
    ],
)
def test_lag_profile_errors(call, message):
    with pytest.raises(ValueError) as caught:
        call()
    assert str(caught.value) == message
    plt.close("all")


def test_without_matplotlib_a_plot_says_what_to_install():
    completed = run_python(
        """
        import sys
        sys.modules["matplotlib"] = None
        import numpy as np
        import velmarquist_tools as vt
        try:
            vt.plot_lag_profile([0], [0.1])
        except ImportError as error:
            print(error)
        """
    )
    assert completed.returncode == 0, completed.stderr
    assert completed.stdout == "plots need matplotlib: pip install velmarquist[plot]\n"


@pytest.mark.parametrize("correction, title", [
    ("maxstat", "* : family-wise adjusted p <= 0.05 (max-statistic)"),
    ("none", "* : p <= 0.05 (not adjusted for the number of pairs)"),
])
def test_heatmap_marks_the_pairs_its_correction_finds(rng, figure_axes, correction, title):
    table = rng.standard_normal((200, 4))
    table[:, 1] += table[:, 0]
    result = vt.mi_matrix(table, p_values=True, n_permutations=39, correction=correction, seed=1)
    starred = {cell for cell, text in marked_cells(result.plot(ax=figure_axes, annotate=False)).items() if text == "*"}
    assert starred == {(i, j) for i in range(4) for j in range(4) if i != j and result.adjusted_p_values[i, j] <= 0.05}
    assert {(0, 1), (1, 0)} <= starred
    assert figure_axes.get_title() == title
