"""The Dask example matches the serial result exactly; the figure scripts run end to end."""

import importlib.util
import os
import subprocess
import sys

import numpy as np
import pytest

import velmarquist_tools as vt
from velmarquist import info

distributed = pytest.importorskip("dask.distributed")


def load_example(root, name):
    spec = importlib.util.spec_from_file_location(name, root / "examples" / f"{name}.py")
    module = importlib.util.module_from_spec(spec)
    sys.modules[name] = module
    spec.loader.exec_module(module)
    return module


@pytest.fixture(scope="module")
def example(root):
    return load_example(root, "dask_mi_matrix")


@pytest.fixture(scope="module")
def client():
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None) as cluster:
        with distributed.Client(cluster) as dask_client:
            yield dask_client


@pytest.fixture(scope="module")
def table(example):
    return example.wide_table(rows=1_500, columns=7, seed=11)


def test_cluster_has_two_worker_processes(client):
    pids = set(client.run(os.getpid).values())
    assert len(pids) == 2 and os.getpid() not in pids


@pytest.mark.parametrize("normalize", [False, True])
def test_dask_matrix_equals_serial_bit_for_bit(client, table, normalize):
    with distributed.get_task_stream(client) as stream:
        distributed_matrix = vt.mi_matrix(table, 3, normalize=normalize, client=client)
    serial = vt.mi_matrix(table, 3, normalize=normalize)
    assert np.array_equal(distributed_matrix, serial, equal_nan=True)
    # Both worker processes took part, so equality is across processes, not a cached copy.
    assert len({task["worker"] for task in stream.data}) == 2


def test_matrix_entries_are_the_estimates_of_their_standardised_columns(table):
    matrix = vt.mi_matrix(table, 2)
    columns = table.shape[1]
    unit = [vt.standardize(table[:, j]) for j in range(columns)]
    for i in range(columns):
        for j in range(i + 1, columns):
            expected = info.ksg_mi(unit[i], unit[j], 2, False)
            assert matrix[i, j] == matrix[j, i] == expected
    assert np.all(np.isnan(np.diag(matrix)))
    # Neighbouring columns of the chained table share more information than distant ones.
    assert matrix[0, 1] > matrix[0, columns - 1]


def test_example_script_runs_on_two_worker_processes(root):
    # As a script its functions travel by value, the other route to the workers.
    completed = subprocess.run(
        [sys.executable, str(root / "examples" / "dask_mi_matrix.py"), "--rows", "1200", "--columns", "5"],
        capture_output=True,
        text=True,
        timeout=300,
    )
    assert completed.returncode == 0, completed.stderr
    assert "on 2 worker processes" in completed.stdout
    assert "identical to the serial result: True" in completed.stdout


def test_functions_need_the_wrapper_to_travel():
    import pickle

    with pytest.raises(pickle.PicklingError):
        pickle.dumps(info.ksg_mi)


def run_figure_script(root, out, script, committed_folder):
    """Runs a figure script with --quick into `out`; checks it drew every committed file."""
    completed = subprocess.run(
        [sys.executable, str(root / "examples" / script), "--quick", "--out", str(out)],
        capture_output=True,
        text=True,
        timeout=600,
    )
    assert completed.returncode == 0, completed.stderr
    produced = sorted(path.name for path in out.iterdir())
    assert produced == sorted(path.name for path in (root / "docs" / committed_folder).iterdir())
    for name in produced:
        if name.endswith(".png"):
            assert (out / name).read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    return completed.stdout


def test_figure_script_draws_every_figure(root, tmp_path):
    run_figure_script(root, tmp_path, "figures.py", "figures")
    table = (tmp_path / "speed.md").read_text(encoding="utf-8").splitlines()
    assert len(table) == 2 + 4 * 2  # header, rule, four pairings at the two quick sizes


def test_analysis_figure_script_draws_every_figure(root, tmp_path):
    printed = run_figure_script(root, tmp_path, "analysis_figures.py", "analysis-figures")
    assert "circular rejects" in printed
