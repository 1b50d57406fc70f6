"""When memory runs out in the middle of a call, the call raises MemoryError,
frees what it made so far, and leaves the store as usable as before. Each
case runs in a child interpreter, so that a crash fails the test instead of
ending the test run."""

import os

import pytest

from child import run_child
from interpreter import pypy_cannot

SANITIZER = "libasan" in os.environ.get("LD_PRELOAD", "")

# What every sweep below shares: a store of three nodes with an edge from one
# of them to each (so that each kind of reference has a value), a payload in
# a property (gone once the store is, unless a reference leaked), and
# `sweep`, which makes the n-th allocation fail for n = 0, 1, ... until the
# call gets through, and checks each outcome.
SWEEP = """
import gc
import weakref

import korvale

class Payload:
    pass

def collect():
    for _ in range(5):
        gc.collect()

graph = graph_of_types(3)
graph.query().match("(x:T0)").match("(y)").create("(x)-[e]->(y)").execute()
payload = Payload()
payload_ref = weakref.ref(payload)
graph.query().match("(x:T0)").set("x", {"p": [payload]}).execute()
del payload
row = graph.query().match("(x)-[e]->(y)").return_("x", "e", "y")[0]
node, edge = row["x"], row["e"]
constant = korvale.Constant("cons", "A -> B")
REFERENCES = (korvale.Node, korvale.Edge, korvale.Term, korvale.Type)

def describe(value):
    if isinstance(value, list):
        return [describe(item) for item in value]
    if isinstance(value, dict):
        return {key: describe(item) for key, item in value.items()}
    if isinstance(value, REFERENCES):
        return type(value).__name__, value.uid()
    if isinstance(value, korvale.Query):
        return str(value)
    if isinstance(value, korvale.Graph):
        return describe(value.nodes())
    if isinstance(value, korvale.Constant):
        return value.name, describe(korvale.Graph([value]).nodes())
    if isinstance(value, Payload):
        return "payload"
    return value

def sweep(call, refuse, allow, accept):
    expected = describe(call())
    for failing in range(100000):
        gc.disable()
        refuse(failing)
        try:
            result = call()
        except BaseException as error:
            allow()
            gc.enable()
            assert accept(error), (failing, repr(error))
            check_consistency(graph)
            continue
        allow()
        gc.enable()
        assert describe(result) == expected, failing
        break
    assert failing > 0
    return failing
"""

# The end of every sweep: nothing that a failing call made holds the store.
RELEASED = """
del graph, row, node, edge, constant
collect()
korvale.Graph().nodes()  # gives back the references the store queued
collect()
assert payload_ref() is None
print("failed", failing)
"""

# Calls that make instances of the module's classes, each with what a
# MemoryError leaves behind checked. Constant(...) and Graph(...) make theirs
# through the class itself.
INSTANCE_CALLS = {
    "return_": 'graph.query().match("(x)-[e]->(y)").return_("x", "e", "y")',
    "nodes": "graph.nodes()",
    "edges": "graph.edges()",
    "query": "graph.query()",
    "match": 'graph.query().match("(x)").match("(y)")',
    "node type": "node.type()",
    "edge type": "edge.type()",
    "edge term": "edge.term()",
    "Graph": "korvale.Graph([constant])",
    "Constant": 'korvale.Constant("d", "A")',
}


@pytest.mark.parametrize("call", INSTANCE_CALLS.values(), ids=INSTANCE_CALLS.keys())
def test_a_refused_instance_raises_memory_error_and_frees_what_was_made(call):
    stdout = run_child(
        SWEEP
        + f"""
import korvale_testing
CLASSES = [korvale.Node, korvale.Edge, korvale.Term, korvale.Type, korvale.Query,
           korvale.Graph, korvale.Constant]
failing = sweep(
    lambda: {call},
    lambda failing: korvale_testing.refuse_instance_allocations(CLASSES, failing),
    korvale_testing.allow_instance_allocations,
    lambda error: type(error) is MemoryError,
)
"""
        + RELEASED
    )
    assert stdout.startswith("failed "), stdout


# Every call that makes Python objects, with any one of the interpreter's
# allocations failing: that one alone, or all from it on (as when memory has
# run out, the error's own objects included). properties() reports a failing
# value conversion as a PythonError, whose text names the MemoryError.
ALLOCATING_CALLS = {
    **INSTANCE_CALLS,
    "node uid": "node.uid()",
    "edge uid": "edge.uid()",
    "str": "str(edge)",
    "query str": "str(graph.query().match('(x)'))",
    "properties": "node.properties()",
    "constant name": "constant.name",
    "remove": 'graph.query().match("(x)").remove("x")',
    "set_node_properties": 'graph.set_node_properties({node.uid(): {"k": [1.5]}})',
}


@pypy_cannot("no hook into the interpreter's allocators")
@pytest.mark.parametrize("call", ALLOCATING_CALLS.values(), ids=ALLOCATING_CALLS.keys())
# set_nomemory(start, stop): the allocations after the start-th fail, up to
# the stop-th (0: all of them).
@pytest.mark.parametrize("stop", ["failing + 1", "0"], ids=["that one", "all from it on"])
def test_a_failing_allocation_raises_memory_error_and_frees_what_was_made(call, stop):
    stdout = run_child(
        SWEEP
        + f"""
import _testcapi

def memory_error(error):
    if type(error) is MemoryError:
        return True
    return type(error) is RuntimeError and str(error).startswith("Python Error: 'MemoryError")

failing = sweep(
    lambda: {call},
    lambda failing: _testcapi.set_nomemory(failing, {stop}),
    _testcapi.remove_mem_hooks,
    memory_error,
)
"""
        + RELEASED
    )
    assert stdout.startswith("failed "), stdout


# A result of 300,304 rows, asked for again and again with the process's
# address space capped and filled up to a little below what the rows need:
# memory runs out somewhere else on each try, in the core's work on the pool
# or in any of the objects of the rows. Each try either raises MemoryError or
# returns every row, and the store stays whole.
CAPPED = """
import gc
import mmap
import resource

try:
    import pypyjit
except ImportError:
    pass
else:
    # PyPy's compiler aborts the process when it finds no memory for its code.
    pypyjit.set_param("off")

NODES = 548
graph = graph_of_types(NODES)
query = graph.query().match("(x)").match("(y)")

def address_space():
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmSize:"):
                return int(line.split()[1]) * 1024

def rows():
    return query.return_("x", "y")

# The first call starts the pool's threads (whose stacks count too) and shows
# how much the rows take.
before = address_space()
held = rows()
assert len(held) == NODES * NODES
need = address_space() - before
del held
gc.collect()
limit = address_space() + 2 * need + (64 << 20)
resource.setrlimit(resource.RLIMIT_AS, (limit, limit))

def fill():
    # Maps of raw memory, outside the interpreter's heap: freeing one gives
    # its whole size back at once.
    filler = []
    for size in (16 << 20, 1 << 20, 64 << 10, 4 << 10):
        try:
            while True:
                filler.append(mmap.mmap(-1, size))
        except (MemoryError, OSError):
            pass
    return filler

outcomes = []
for step in range(STEPS):
    filler = fill()
    room = need * step // STEPS
    while room > 0 and filler:
        room -= len(filler[-1])
        filler.pop().close()
    try:
        count = len(rows())
    except MemoryError:
        count = None
    for block in filler:
        block.close()
    del filler
    gc.collect()
    assert count in (None, NODES * NODES), count
    outcomes.append(count is None)
    check_consistency(graph)
assert len(rows()) == NODES * NODES
print(*outcomes)
"""


@pytest.mark.skipif(
    SANITIZER,
    reason="AddressSanitizer reserves terabytes of address space for its shadow memory at start, "
    "so a cap on the address space leaves it none to run in",
)
@pytest.mark.parametrize(
    "steps",
    [
        # Without any room the core's own work fails first.
        pytest.param(1, id="no room"),
        # PyPy's C API layer ends the process itself when its own dict code
        # runs out of memory (PyDict_New, PyDict_SetItem), which only the
        # conversion of the rows reaches.
        pytest.param(
            24,
            id="room for part of the rows",
            marks=pypy_cannot("its C API aborts when its dicts run out of memory"),
        ),
    ],
)
def test_rows_asked_for_as_memory_runs_out_raise_memory_error(steps):
    stdout = run_child(f"STEPS = {steps}\n" + CAPPED, timeout=300)
    outcomes = stdout.split()
    assert len(outcomes) == steps and outcomes[0] == "True", stdout
