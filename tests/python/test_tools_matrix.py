"""mi_matrix: entries are the pairwise estimates; serial, processes and Dask agree bit for bit;
labels in, labels out; p-values with Benjamini-Hochberg q-values; progress reports."""

import os

import numpy as np
import pytest

import velmarquist_tools as vt

SANITIZED = os.environ.get("VELMARQUIST_TEST_SANITIZED") == "1"


@pytest.fixture(scope="module")
def table():
    """Six chained Gaussian columns (each a noisy copy of the one before) on distinct scales."""
    rng = np.random.default_rng(21)
    data = rng.standard_normal((400, 6))
    for j in range(1, 6):
        data[:, j] = 0.8 * data[:, j - 1] + 0.6 * data[:, j]
    return data * np.array([1e-4, 1.0, 30.0, 1.0, 5e3, 0.2])


def test_entries_are_the_pairwise_estimates(table):
    matrix = vt.mi_matrix(table, 4, normalize=True)
    assert matrix.shape == (6, 6) and np.all(np.isnan(np.diag(matrix)))
    for i in range(6):
        for j in range(i + 1, 6):
            assert matrix[i, j] == matrix[j, i] == vt.mutual_info(table[:, i], table[:, j], 4, normalize=True)
    # Neighbours in the chain share more than distant columns.
    assert matrix[0, 1] > matrix[0, 3] > matrix[0, 5]


def test_pairwise_complete_cases(table):
    data = table.copy()
    data[5, 0] = np.nan
    data[9, 2] = np.inf
    matrix = vt.mi_matrix(data, nan="drop")
    assert matrix[0, 2] == vt.mutual_info(data[:, 0], data[:, 2], nan="drop")
    assert matrix[1, 3] == vt.mutual_info(table[:, 1], table[:, 3])  # untouched pairs keep all rows
    with pytest.raises(ValueError, match=r"^column 1 has an infinite value at position 9; "):
        vt.mi_matrix(data[:, 1:])  # column 0 of the slice is complete, column 1 (was 2) is not


def test_p_values_and_q_values(table):
    rng = np.random.default_rng(3)
    data = np.column_stack([table[:, :3], rng.standard_normal((400, 2))])
    with pytest.warns(vt.ResolutionWarning, match="^with n_permutations=49 no q-value of 10 pairs can reach alpha=0.05 "):
        result = vt.mi_matrix(data, p_values=True, n_permutations=49, seed=9)
    assert np.array_equal(result.mi, vt.mi_matrix(data), equal_nan=True)
    upper = np.triu_indices(5, 1)
    p = result.p_values[upper]
    # Each pair's p-value is a permutation test of its own, seeded from the matrix's seed.
    from velmarquist_tools import seeds

    assert p[0] == vt.permutation_test(data[:, 0], data[:, 1], n_permutations=49, seed=seeds.child(np.random.SeedSequence(9), 0)).p_value
    np.testing.assert_array_equal(result.q_values[upper], vt.benjamini_hochberg(p))
    assert result.p_values[0, 1] == 0.02 and result.p_values[3, 4] > 0.05  # dependent, independent
    assert np.all(np.isnan(np.diag(result.q_values)))


@pytest.mark.parametrize(
    "p, q",
    [
        ([0.01, 0.04, 0.03, 0.2], [0.04, 0.16 / 3, 0.16 / 3, 0.2]),
        ([0.5], [0.5]),
        ([0.9, 0.95, 0.02], [0.95, 0.95, 0.06]),
        ([], []),
    ],
)
def test_benjamini_hochberg(p, q):
    np.testing.assert_allclose(vt.benjamini_hochberg(p), q, rtol=1e-15)


def test_progress_callback_and_counter(table, capsys):
    seen = []
    vt.mi_matrix(table[:, :4], progress=lambda done, total: seen.append((done, total)))
    assert seen == [(done, 6) for done in range(1, 7)]
    if __import__("importlib").util.find_spec("tqdm") is None:
        vt.mi_matrix(table[:, :3], progress=True)
        assert capsys.readouterr().err.endswith("mi_matrix: 3/3\n")
    with pytest.raises(TypeError, match="^progress must be True, False or a function"):
        vt.mi_matrix(table, progress="yes")


MATRIX_ERRORS = [
    (lambda t: vt.mi_matrix(t[:, 0]), ValueError, "data must be two-dimensional, samples x variables (got shape (400,))"),
    (lambda t: vt.mi_matrix({"a": t[:, 0], "b": t[:10, 1]}), ValueError, "a and b must have the same length (got 400 and 10)"),
    (lambda t: vt.mi_matrix(t, surrogate="local"), ValueError, "surrogate must be 'shuffle', 'circular' or 'block' for a matrix (got 'local')"),
    (lambda t: vt.mi_matrix(t, processes=2, client=object()), ValueError, "pass processes or client, not both"),
    (lambda t: vt.mi_matrix(t.astype(complex)), TypeError, "column 0 must hold real numbers (got dtype complex128)"),
    (lambda t: vt.mi_matrix(t[:3]), ValueError, "k must be less than the number of complete samples (got k=3, n=3)"),
]


@pytest.mark.parametrize("call, error, message", MATRIX_ERRORS)
def test_matrix_argument_errors(table, call, error, message):
    with pytest.raises(error) as raised:
        call(table)
    assert str(raised.value) == message


@pytest.mark.filterwarnings("ignore::velmarquist_tools.ResolutionWarning")
def test_processes_give_the_serial_bits(table):
    serial = vt.mi_matrix(table, p_values=True, n_permutations=19, seed=4)
    spread = vt.mi_matrix(table, p_values=True, n_permutations=19, seed=4, processes=2)
    for name in ("mi", "p_values", "q_values"):
        assert np.array_equal(getattr(serial, name), getattr(spread, name), equal_nan=True)


@pytest.mark.filterwarnings("ignore::velmarquist_tools.ResolutionWarning")
def test_labels_are_kept_for_dataframes_and_mappings(table):
    pandas = pytest.importorskip("pandas")
    names = ["a", "b", "c", "d", "e", "f"]
    frame = pandas.DataFrame(table, columns=names)
    matrix = vt.mi_matrix(frame)
    assert list(matrix.index) == list(matrix.columns) == names
    assert np.array_equal(matrix.to_numpy(), vt.mi_matrix(table), equal_nan=True)
    from_mapping = vt.mi_matrix({name: table[:, j] for j, name in enumerate(names)}, p_values=True, n_permutations=9, seed=1)
    assert list(from_mapping.q_values.columns) == names
    assert from_mapping.mi.loc["a", "b"] == matrix.loc["a", "b"]


@pytest.mark.skipif(SANITIZED, reason="a Dask cluster under AddressSanitizer is too slow")
@pytest.mark.filterwarnings("ignore::velmarquist_tools.ResolutionWarning")
def test_dask_cluster_gives_the_serial_bits(table):
    distributed = pytest.importorskip("dask.distributed")
    serial = vt.mi_matrix(table, p_values=True, n_permutations=19, seed=6)
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None) as cluster:
        with distributed.Client(cluster) as client:
            on_cluster = vt.mi_matrix(table, p_values=True, n_permutations=19, seed=6, client=client)
            worker_pids = set(client.run(os.getpid).values())
    assert len(worker_pids) == 2 and os.getpid() not in worker_pids
    for name in ("mi", "p_values", "q_values"):
        assert np.array_equal(getattr(serial, name), getattr(on_cluster, name), equal_nan=True)
