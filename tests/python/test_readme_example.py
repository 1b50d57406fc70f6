"""The README's first example runs, and prints what its comments say: each
print line ends with a comment that holds the line it prints. (make pip-check
type-checks the same example with mypy --strict.)"""

import contextlib
import io
import re
import tokenize
from pathlib import Path

import pytest

README = Path(__file__).resolve().parents[2] / "README.md"


def first_example():
    """The first python block of the README's section "A first session"."""
    section = README.read_text(encoding="utf-8").split("\n## A first session\n", 1)[1]
    return re.search(r"^```python\n(.*?)^```$", section, re.MULTILINE | re.DOTALL)[1]


def claimed_output(source):
    """The trailing comments of the print lines, in source order."""
    claims = []
    lines = source.splitlines()
    for token in tokenize.generate_tokens(io.StringIO(source).readline):
        if token.type != tokenize.COMMENT:
            continue
        row, column = token.start
        code = lines[row - 1][:column].strip()
        if code.startswith("print("):
            claims.append(token.string.removeprefix("#").strip())
    return claims


def printed_output(source):
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        exec(compile(source, str(README), "exec"), {"__name__": "readme_example"})
    return out.getvalue().splitlines()


def test_every_print_of_the_example_says_what_it_prints():
    source = first_example()
    print_lines = [line for line in source.splitlines() if line.strip().startswith("print(")]
    assert print_lines
    assert len(claimed_output(source)) == len(print_lines)


def test_the_example_prints_what_its_comments_say():
    source = first_example()
    assert printed_output(source) == claimed_output(source)


@pytest.mark.parametrize(
    "old, new",
    [
        ("Edge((Nat -> Bool):even {})", "Edge((Nat -> Bool):odd {})"),
        ("{name: 'truth'}", "{name: 'true'}"),
    ],
)
def test_a_stale_claim_is_seen(old, new):
    source = first_example()
    assert source.count(old) == 1
    stale = source.replace(old, new)
    assert printed_output(stale) != claimed_output(stale)
