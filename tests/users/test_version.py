"""The installed version is the one pyproject.toml states (the analysis layer reports it too),
and the changelog's newest release is that version (changes not yet released may come first,
under "Unreleased")."""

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


def test_changelog_names_the_declared_version_as_its_newest_release(root):
    headings = re.findall(r"^## (\S+)", (root / "CHANGELOG.md").read_text(encoding="utf-8"), re.MULTILINE)
    releases = headings[1:] if headings[:1] == ["Unreleased"] else headings
    assert releases and releases[0] == declared_version(root)
    assert "Unreleased" not in releases
