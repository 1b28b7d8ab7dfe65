"""import velmarquist_tools needs NumPy only: pandas, tqdm and Dask are imported where used."""

import subprocess
import sys
import textwrap


def run_python(code):
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True, timeout=120)


def test_import_loads_no_optional_dependency():
    completed = run_python(
        """
        import sys
        import velmarquist_tools
        print(sorted(name for name in ("pandas", "tqdm", "dask", "distributed", "scipy") if name in sys.modules))
        print(velmarquist_tools.__version__)
        """
    )
    assert completed.returncode == 0, completed.stderr
    loaded, version = completed.stdout.splitlines()
    assert loaded == "[]"
    from importlib.metadata import version as installed_version

    assert version == installed_version("velmarquist")


def test_everything_but_labelled_output_works_without_pandas_and_tqdm():
    completed = run_python(
        """
        import sys
        sys.modules["pandas"] = None  # makes `import pandas` fail, as when it is not installed
        sys.modules["tqdm"] = None
        import numpy as np
        import velmarquist_tools as vt
        table = np.random.default_rng(0).standard_normal((200, 3))
        matrix = vt.mi_matrix(table, progress=True)
        print(matrix.shape)
        try:
            vt.mi_matrix({"a": table[:, 0], "b": table[:, 1]})
        except ImportError as error:
            print(error)
        """
    )
    assert completed.returncode == 0, completed.stderr
    assert completed.stdout.splitlines() == [
        "(3, 3)",
        "mi_matrix of labelled data returns a pandas DataFrame; install pandas",
    ]
    assert completed.stderr.endswith("mi_matrix: 3/3\n")  # the plain counter instead of a bar
