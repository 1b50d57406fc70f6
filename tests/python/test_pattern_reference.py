"""docs/patterns.md shows only examples that run as written: its code blocks
are interpreter sessions, run in page order as one session, and every output
the page shows must be the output made."""

import doctest
import re
from pathlib import Path

import pytest

PAGE = Path(__file__).resolve().parents[2] / "docs" / "patterns.md"
FENCE = re.compile(r"^```(?P<language>[^\n]*)\n(?P<body>.*?)^```$", re.MULTILINE | re.DOTALL)


def code_blocks(text):
    """(language, body, line of the body's first line in the page) of each block."""
    return [
        (m["language"], m["body"], text.count("\n", 0, m.start("body")))
        for m in FENCE.finditer(text)
    ]


def run_sessions(text):
    """Runs the blocks as one session; returns the failure reports."""
    parser = doctest.DocTestParser()
    # "..." in an output stands for text left out (the page says so).
    runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS)
    session = {}
    reports = []
    for _, body, line in code_blocks(text):
        test = parser.get_doctest(body, session, "docs/patterns.md", str(PAGE), line)
        runner.run(test, out=reports.append, clear_globs=False)
        session = test.globs  # a DocTest runs in a copy of the names it is given
    return reports


def test_every_code_block_is_a_session():
    blocks = code_blocks(PAGE.read_text(encoding="utf-8"))
    assert blocks
    for language, body, line in blocks:
        assert language == "pycon", f"line {line + 1}: a block that no test runs"
        examples = doctest.DocTestParser().get_examples(body)
        assert examples, f"line {line + 1}: a block without an example"


def test_the_sessions_print_what_the_page_shows():
    reports = run_sessions(PAGE.read_text(encoding="utf-8"))
    assert not reports, "".join(reports)


@pytest.mark.parametrize(
    "old, new",
    [
        # A claimed output that no longer holds.
        ("| Edge((Nat -> Bool):even {}) | Node(Bool", "| Edge((Nat -> Bool):odd {}) | Node(Bool"),
        # A claimed error that no longer happens.
        ("Unable to infer the term of an edge", "Unable to infer the type of a node"),
        # Output claimed where there is none.
        ('match("(p {x: 1.0})"), "p")\n(no rows)', 'match("(p {x: 1})"), "p")\n(no rows)'),
    ],
)
def test_a_stale_example_fails(old, new):
    text = PAGE.read_text(encoding="utf-8")
    assert text.count(old) == 1
    assert run_sessions(text.replace(old, new))
