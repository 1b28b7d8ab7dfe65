"""The installed version is the one pyproject.toml states (the analysis layer reports it too),
and the changelog opens with it."""

import importlib.metadata
import re
import tomllib


def declared_version(root):
    with open(root / "pyproject.toml", "rb") as file:
        return tomllib.load(file)["project"]["version"]


def test_installed_distribution_reports_the_declared_version(root):
    import velmarquist_tools

    assert importlib.metadata.version("velmarquist") == declared_version(root)
    assert velmarquist_tools.__version__ == declared_version(root)


def test_changelog_opens_with_the_declared_version(root):
    releases = re.findall(r"^## (\S+)", (root / "CHANGELOG.md").read_text(encoding="utf-8"), re.MULTILINE)
    assert releases and releases[0] == declared_version(root)
