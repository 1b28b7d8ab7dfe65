"""mypy --strict accepts the installed velmarquist_tools and the typed calls of typing_tools.py."""

import subprocess
import sys
from pathlib import Path

import pytest

pytest.importorskip("mypy")


@pytest.mark.parametrize("target", [["-p", "velmarquist_tools"], ["typing_tools.py"]], ids=["package", "usage"])
def test_mypy_strict_passes(root, tmp_path, target):
    import velmarquist_tools

    assert (Path(velmarquist_tools.__file__).parent / "py.typed").is_file()
    # mypy reports nothing inside an installed package it merely follows, so the package is
    # checked by name on its own and the usage file beside it.
    arguments = [str(root / "tests" / "users" / name) if name.endswith(".py") else name for name in target]
    completed = subprocess.run(
        [sys.executable, "-m", "mypy", "--strict", "--no-incremental", "--cache-dir", str(tmp_path), *arguments],
        capture_output=True, text=True, timeout=300, cwd=tmp_path,
    )
    assert completed.returncode == 0, completed.stdout + completed.stderr
