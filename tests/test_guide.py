"""Every Python example of the user guide (docs/guide/*.md) runs as it is shown.

A fenced ```python block that holds ">>>" prompts is a doctest: its outputs must
match. Any other python block must run without error. The blocks of one page run
in order in one namespace, after the first block of the guide's index page, which
loads the series the examples share; a test that runs alone first runs the blocks
above it on its page.
"""

from __future__ import annotations

import dataclasses
import doctest
import pathlib
import re

import pytest

from helpers import UNDER_ASAN

GUIDE = pathlib.Path(__file__).resolve().parents[1] / "docs" / "guide"
FENCE = re.compile(r"^```python[ \t]*\n(.*?)^```[ \t]*$", re.MULTILINE | re.DOTALL)
DOCTEST_FLAGS = doctest.ELLIPSIS | doctest.NORMALIZE_WHITESPACE

# The examples run only Python around kernels that the other suites exercise; under
# the sanitizer's full unwinding, loading pandas, statsmodels and a Dask cluster
# would take many minutes and check no native code of ours.
pytestmark = pytest.mark.skipif(UNDER_ASAN, reason="documentation examples: no native code of their own")


@dataclasses.dataclass(frozen=True)
class Block:
    page: str
    index: int
    line: int
    source: str

    @property
    def name(self) -> str:
        return f"{self.page}:{self.line}"


def guide_blocks() -> dict[str, list[Block]]:
    pages = {}
    for path in sorted(GUIDE.glob("*.md")):
        text = path.read_text(encoding="utf-8")
        pages[path.name] = [Block(path.name, index, text.count("\n", 0, match.start(1)) + 1, match.group(1))
                            for index, match in enumerate(FENCE.finditer(text))]
    return pages


PAGES = guide_blocks()
PRELUDE = PAGES["index.md"][0]
ALL_BLOCKS = [block for blocks in PAGES.values() for block in blocks]


def run_block(block: Block, namespace: dict) -> None:
    """Runs one block in the namespace: as a doctest when it has prompts."""
    if ">>>" not in block.source:
        exec(compile(block.source, block.name, "exec"), namespace)
        return
    test = doctest.DocTestParser().get_doctest(block.source, namespace, block.name, str(GUIDE / block.page),
                                               block.line - 1)
    report: list[str] = []
    runner = doctest.DocTestRunner(optionflags=DOCTEST_FLAGS)
    runner.run(test, out=report.append, clear_globs=False)
    namespace.update(test.globs)  # the doctest ran in a copy of the namespace
    if runner.failures:
        pytest.fail("".join(report), pytrace=False)


# Per page: the namespace and how many of its blocks have run in it.
_page_state: dict[str, tuple[dict, int]] = {}


def namespace_for(block: Block) -> dict:
    """The page's namespace after the prelude and every block above this one."""
    namespace, done = _page_state.get(block.page, (None, 0))
    if namespace is None or done > block.index:
        namespace, done = {"__name__": f"guide_{pathlib.Path(block.page).stem}"}, 0
        if block.page != PRELUDE.page:
            run_block(PRELUDE, namespace)
    for earlier in PAGES[block.page][done:block.index]:
        run_block(earlier, namespace)
    _page_state[block.page] = (namespace, block.index)
    return namespace


def test_the_guide_has_examples():
    assert PRELUDE.source.lstrip().startswith("import")
    assert len(ALL_BLOCKS) > len(PAGES)


@pytest.mark.parametrize("block", ALL_BLOCKS, ids=[block.name for block in ALL_BLOCKS])
def test_guide_example(block: Block):
    namespace = namespace_for(block)
    run_block(block, namespace)
    _page_state[block.page] = (namespace, block.index + 1)
