"""The Dask example matches the serial result exactly; the figure script runs end to end."""

import importlib.util
import os
import subprocess
import sys

import numpy as np
import pytest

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
def test_dask_matrix_equals_serial_bit_for_bit(example, client, table, normalize):
    with distributed.get_task_stream(client) as stream:
        distributed_matrix = example.mi_matrix_dask(client, table, 3, normalize, pairs_per_task=3)
    serial = example.mi_matrix(table, 3, normalize)
    assert np.array_equal(distributed_matrix, serial)
    # Both worker processes took part, so equality is across processes, not a cached copy.
    assert len({task["worker"] for task in stream.data}) == 2


def test_matrix_entries_are_the_estimates_of_their_columns(example, table):
    matrix = example.mi_matrix(table, 2, False)
    columns = table.shape[1]
    expected = np.array(
        [[info.ksg_mi(np.ascontiguousarray(table[:, i]), np.ascontiguousarray(table[:, j]), 2, False) for j in range(columns)] for i in range(columns)]
    )
    # Swapping x and y may change the last bits, so the lower triangle is compared loosely.
    upper = np.triu_indices(columns)
    assert np.array_equal(matrix[upper], expected[upper])
    np.testing.assert_allclose(matrix, expected, rtol=1e-12)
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


def test_functions_need_the_wrapper_to_travel(example):
    import pickle

    with pytest.raises(pickle.PicklingError):
        pickle.dumps(info.ksg_mi)


def test_figure_script_draws_every_figure(root, tmp_path):
    completed = subprocess.run(
        [sys.executable, str(root / "examples" / "figures.py"), "--quick", "--out", str(tmp_path)],
        capture_output=True,
        text=True,
        timeout=600,
    )
    assert completed.returncode == 0, completed.stderr
    produced = sorted(path.name for path in tmp_path.iterdir())
    committed = sorted(path.name for path in (root / "docs" / "figures").iterdir())
    assert produced == committed
    for name in produced:
        if name.endswith(".png"):
            assert (tmp_path / name).read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    table = (tmp_path / "speed.md").read_text(encoding="utf-8").splitlines()
    assert len(table) == 2 + 4 * 2  # header, rule, four pairings at the two quick sizes
