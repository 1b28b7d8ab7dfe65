"""The documentation's examples run and print what the pages say they print."""

import doctest
import re
import subprocess
import sys
from pathlib import Path

import pytest

DOCS = Path(__file__).resolve().parents[2] / "docs"
PAGES = sorted(DOCS.glob("*.md")) + [DOCS.parent / "README.md"]
FENCE = re.compile(r"^```(\w*)\n(.*?)^```", re.MULTILINE | re.DOTALL)
IMAGE = re.compile(r"!\[[^\]]*\]\(([^)]+)\)")
LINK = re.compile(r"(?<!!)\[[^\]]*\]\(([^)#:]+\.md)(#[^)]*)?\)")


def test_pages_found():
    assert {"index.md", "info.md", "stats.md", "errors.md", "behaviour.md", "examples.md"} <= {
        page.name for page in PAGES
    }


def plain_python_blocks(page):
    """The page's Python blocks without prompts (the README's usage), each with the output the
    page shows for it: the `text` block that follows, introduced by a line beginning "prints"
    (None where the page shows none)."""
    text = page.read_text(encoding="utf-8")
    fences = list(FENCE.finditer(text))
    blocks = []
    for number, fence in enumerate(fences):
        lang, body = fence.groups()
        if lang != "python" or ">>>" in body:
            continue
        shown = None
        if number + 1 < len(fences):
            after = fences[number + 1]
            between = text[fence.end() : after.start()].strip()
            if after.group(1) == "text" and between.startswith("prints") and "\n\n" not in between:
                shown = after.group(2)
        blocks.append((body, shown))
    return blocks


@pytest.mark.parametrize(
    "page", [page for page in PAGES if plain_python_blocks(page)], ids=lambda page: page.name
)
def test_plain_python_blocks_run_as_scripts_and_print_what_the_page_shows(page, tmp_path):
    # Each block alone, pasted into a script and run as the main module (where the guard
    # that spawned workers need is tested for real), prints exactly what the page shows.
    for number, (body, shown) in enumerate(plain_python_blocks(page)):
        script = tmp_path / f"block_{number}.py"
        script.write_text(body, encoding="utf-8")
        result = subprocess.run([sys.executable, str(script)], cwd=tmp_path, capture_output=True, text=True,
                                timeout=600)
        assert result.returncode == 0, f"block {number} of {page.name} failed:\n{body}\n{result.stderr[-4000:]}"
        if shown is not None:
            assert result.stdout == shown, f"block {number} of {page.name} printed:\n{result.stdout}"


def test_a_page_block_that_asks_for_processes_has_the_guard():
    # What the README says of its own examples: only one that asks for processes needs it.
    for page in PAGES:
        for body, _ in plain_python_blocks(page):
            assert ("processes=" in body) == ('if __name__ == "__main__":' in body), body


@pytest.mark.parametrize("page", PAGES, ids=lambda page: page.name)
def test_examples_run(page):
    result = doctest.testfile(str(page), module_relative=False, optionflags=doctest.ELLIPSIS, encoding="utf-8")
    assert result.failed == 0, f"{result.failed} of {result.attempted} examples of {page.name} failed (report above)"


@pytest.mark.parametrize("page", PAGES, ids=lambda page: page.name)
def test_links_and_figures_exist(page):
    text = page.read_text(encoding="utf-8")
    base = page.parent
    targets = IMAGE.findall(text) + [target for target, _ in LINK.findall(text)]
    missing = [target for target in targets if not (base / target).is_file()]
    assert missing == []
