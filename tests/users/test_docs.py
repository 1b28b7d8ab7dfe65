"""The documentation's examples run and print what the pages say they print."""

import doctest
import re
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
    return [body for lang, body in FENCE.findall(page.read_text(encoding="utf-8")) if lang == "python" and ">>>" not in body]


@pytest.mark.parametrize(
    "page", [page for page in PAGES if plain_python_blocks(page)], ids=lambda page: page.name
)
def test_plain_python_blocks_run(page):
    # Blocks without prompts (the README's usage) are run whole; each block alone.
    for body in plain_python_blocks(page):
        exec(compile(body, str(page), "exec"), {"__name__": "docs_block"})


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
