"""Queries give up the interpreter lock while the pool works: other Python
threads run meanwhile, several threads may use one store, and Ctrl-C stops a
running query. Whatever could hang or crash runs in a child interpreter."""

import os
import threading
import time

import pytest

import korvale
from child import ANY_ARROW, run_child


def graph_of_nodes(count, constants=()):
    graph = korvale.Graph(list(constants))
    for i in range(count):
        graph.query().create(f"(:T{i} {{i: {i}}})").execute()
    return graph


def test_other_threads_run_while_a_query_waits_for_the_pool():
    graph = graph_of_nodes(2048)
    query = graph.query().match("(x)").match("(y)")  # about four million rows
    longest_pause = [0.0]
    running = threading.Event()
    finished = threading.Event()

    def count():
        last = time.perf_counter()
        running.set()
        while not finished.is_set():
            now = time.perf_counter()
            longest_pause[0] = max(longest_pause[0], now - last)
            last = now

    counter = threading.Thread(target=count)
    counter.start()
    running.wait()
    started = time.perf_counter()
    query.execute()
    took = time.perf_counter() - started
    finished.set()
    counter.join()
    # A query holding the lock would stop the counter for all of its time.
    assert took > 0.1, took
    assert longest_pause[0] < took / 2, (longest_pause[0], took)


def test_threads_run_queries_on_one_store_at_once():
    stdout = run_child(
        f"""
        import threading, time
        graph = korvale.Graph([{ANY_ARROW}])
        failures = []

        def work(owner, seconds):
            rounds = 0
            deadline = time.monotonic() + seconds
            while time.monotonic() < deadline or rounds < 3:
                name = f"T{{owner}}_{{rounds}}"
                if rounds == 0:
                    graph.query().create(f"(:{{name}} {{{{owner: {{owner}}, round: 0}}}})").execute()
                else:
                    (graph.query()
                        .match(f"(x {{{{owner: {{owner}}, round: {{rounds - 1}}}}}})")
                        .create(f"(x)-[e]->(y:{{name}} {{{{owner: {{owner}}, round: {{rounds}}}}}})")
                        .execute())
                graph.query().match(f"(x {{{{owner: {{owner}}}}}})").set(
                    "x", {{"seen": rounds}}, overwrite=False).execute()
                if rounds >= 2:
                    graph.query().match(
                        f"(x {{{{owner: {{owner}}, round: {{rounds - 2}}}}}})").remove("x").execute()
                for row in graph.query().match("(a)-[e]->(b)").return_("a", "e", "b"):
                    assert row["e"].uid() == (row["a"].uid(), row["b"].uid())
                graph.query().match("(n)").return_("n")
                rounds += 1
            return rounds

        rounds_of = {{}}

        def run(owner):
            try:
                rounds_of[owner] = work(owner, 3.0)
            except BaseException as error:
                failures.append(repr(error))

        threads = [threading.Thread(target=run, args=(owner,)) for owner in range(6)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        assert not failures, failures
        check_consistency(graph)
        # Each owner keeps its last two rounds and the edge between them.
        left = sorted((n.properties()["owner"], n.properties()["round"]) for n in graph.nodes())
        expected = sorted((o, r) for o, last in rounds_of.items() for r in (last - 2, last - 1))
        assert left == expected, (left, expected)
        assert len(graph.edges()) == 6
        print("rounds", sorted(rounds_of.values()))
        """
    )
    assert stdout.startswith("rounds")


# Each long call: the store's size, the clauses and the method that runs them.
LONG_CALLS = {
    "match": (2048, ".match('(x)').match('(y)')", "execute"),
    "return": (2048, ".match('(x)').match('(y)')", "return_"),
    "create": (300, ".match('(x)').match('(y)').create('(x)-[e]->(y)')", "execute"),
}
SENDERS = {
    "os.kill": "os.kill(os.getpid(), signal.SIGINT)",
    "interrupt_main": "_thread.interrupt_main()",
}


@pytest.mark.parametrize("call", sorted(LONG_CALLS))
@pytest.mark.parametrize("sender", sorted(SENDERS))
def test_ctrl_c_stops_a_running_query_and_the_store_stays_sound(call, sender):
    size, clauses, method = LONG_CALLS[call]
    stdout = run_child(
        f"""
        import _thread, os, signal, threading, time

        graph = graph_of_types({size})
        query = graph.query(){clauses}
        sent = []

        def send():
            time.sleep(0.3)
            sent.append(time.perf_counter())
            {SENDERS[sender]}

        threading.Thread(target=send).start()
        try:
            query.{method}()
        except KeyboardInterrupt:
            print("interrupted", time.perf_counter() - sent[0])
        else:
            print("finished")
        check_consistency(graph)
        assert len(graph.nodes()) == {size}
        assert len(graph.edges()) <= {size * size}
        # The store still works after the interruption.
        graph.query().create("(:After)").execute()
        assert len(graph.query().match("(n:After)").return_("n")) == 1
        """
    )
    assert stdout.startswith("interrupted"), stdout
    latency = float(stdout.split()[1])
    assert latency < 1.0, stdout


def test_a_query_run_by_one_thread_can_be_run_but_not_extended_by_another():
    graph = graph_of_nodes(2048)
    query = graph.query().match("(x)").match("(y)")
    outcome = []
    runner = threading.Thread(target=lambda: outcome.append(query.execute()))
    runner.start()
    time.sleep(0.1)  # the runner is inside execute by now
    with pytest.raises(RuntimeError) as error:
        query.match("(z)")
    assert str(error.value) == "the query is already in use by another call"
    query.execute()
    runner.join()
    assert outcome == [None]
    assert str(query.match("(z)")) == "MATCH (x)\nMATCH (y)\nMATCH (z)\n"


def test_a_signal_handler_cannot_call_in_while_its_thread_waits_for_a_query():
    stdout = run_child(
        f"""
        import os, signal, threading, time

        graph = graph_of_types(2048)
        refused = []

        def handler(signum, frame):
            try:
                graph.query().create("(:FromHandler)").execute()
            except RuntimeError as error:
                refused.append(str(error))

        signal.signal(signal.SIGUSR1, handler)
        threading.Timer(0.1, os.kill, (os.getpid(), signal.SIGUSR1)).start()
        graph.query().match("(x)").match("(y)").execute()
        # A handler that does not raise lets the query finish.
        print(refused)
        assert graph.query().match("(n:FromHandler)").return_("n") == []
        handler(signal.SIGUSR1, None)  # outside a call, the same code works
        assert len(graph.query().match("(n:FromHandler)").return_("n")) == 1
        """
    )
    assert stdout.strip() == (
        "['korvale cannot be called from a signal handler while a call of the same thread is running']"
    )


def test_a_handler_raising_at_the_first_poll_of_the_process_raises_from_the_call():
    # The first poll of a process once ran Python code of its own set-up,
    # inside which a handler's exception broke the call's hold of the
    # interpreter lock (PyPy aborted).
    stdout = run_child(
        """
        import os, signal, threading

        graph = graph_of_types(2048)

        def handler(signum, frame):
            raise ValueError("from the handler")

        signal.signal(signal.SIGUSR1, handler)
        threading.Timer(0.005, os.kill, (os.getpid(), signal.SIGUSR1)).start()
        try:
            graph.query().match("(x)").match("(y)").execute()
            print("finished")
        except ValueError as error:
            print(error)
        signal.signal(signal.SIGUSR1, signal.SIG_DFL)
        graph.query().create("(:After)").execute()
        print(len(graph.query().match("(a:After)").return_("a")))
        """
    )
    assert stdout.splitlines() == ["from the handler", "1"], stdout


# Ctrl-C while the calling thread makes the returned objects, or creates one
# long path. The kernel delivers the timer's SIGALRM at a known time, so the
# wait is measured from the signal itself; the handler raises as Ctrl-C's
# does. interrupted_after(seconds, call) gives how long after the signal
# call() raised KeyboardInterrupt, or None when the call finished first;
# `handled` holds the times at which the handler ran.
TIMER = """
import signal, time

handled = []

def interrupt(signum, frame):
    handled.append(time.perf_counter())
    raise KeyboardInterrupt

signal.signal(signal.SIGALRM, interrupt)

def interrupted_after(seconds, call):
    handled.clear()
    finished = False
    start = time.perf_counter()
    signal.setitimer(signal.ITIMER_REAL, seconds)
    try:
        try:
            call()
            finished = True
        finally:
            signal.setitimer(signal.ITIMER_REAL, 0)
    except KeyboardInterrupt:  # also when the timer fires as the call returns
        pass
    return None if finished else time.perf_counter() - start - seconds
"""

# making_of(call) runs call() beside a thread that ticks whenever the
# interpreter lock is free; it gives when the objects began to be made (the
# ticks stop: the calling thread holds the lock from there on) and how long
# that took, in seconds from the start of the call.
MAKING = """
import threading, time

def making_of(call):
    ticks = []
    done = threading.Event()

    def tick():
        while not done.is_set():
            ticks.append(time.perf_counter())
            time.sleep(0.0002)

    ticker = threading.Thread(target=tick)
    ticker.start()
    while not ticks:
        time.sleep(0.001)
    start = time.perf_counter()
    result = call()
    end = time.perf_counter()
    done.set()
    ticker.join()
    del result  # freeing millions of objects takes a while: not counted
    times = [start] + [t for t in ticks if start < t < end] + [end]
    began = max(zip(times, times[1:]), key=lambda gap: gap[1] - gap[0])[0]
    return began - start, end - began
"""

# Each conversion: the code that makes the store, and the call that makes
# the objects.
CONVERSIONS = {
    # Two million rows of two references, made after the match.
    "return_": (
        "graph = graph_of_types(1448)",
        "graph.query().match('(x)').match('(y)').return_('x', 'y')",
    ),
    # Nodes (edges() makes its list the same way), enough that listing them
    # takes about a quarter of a second: some hundred thousand under PyPy,
    # two million under CPython, which makes Node objects faster.
    "nodes": (
        """
def add_nodes(graph, start, end):
    for i in range(start, end):
        graph.query().create(f"(:T{i})").execute()

graph = korvale.Graph()
add_nodes(graph, 0, 250_000)
enough = 250_000 * 0.25 / making_of(graph.nodes)[1]
add_nodes(graph, 250_000, int(min(max(enough, 250_000), 3_000_000)))
""",
        "graph.nodes()",
    ),
}


# The tests below time the signal by the making of a call just before.
timed_by_the_last_call = pytest.mark.skipif(
    "libasan" in os.environ.get("LD_PRELOAD", ""),
    reason="AddressSanitizer: one call's phases differ too much from the last one's to time the "
    "signal by it (calls ended with no interruption, 0.7 s after a signal due an eighth into "
    "the making measured just before)",
)


@timed_by_the_last_call
@pytest.mark.parametrize("road", sorted(CONVERSIONS))
def test_ctrl_c_stops_the_making_of_the_returned_objects(road):
    store, call = CONVERSIONS[road]
    stdout = run_child(
        TIMER
        + MAKING
        + f"""
{store}
nodes = len(graph.nodes())
making_of(lambda: {call})  # a first call is slower: its memory is new
began, making = making_of(lambda: {call})
# An eighth into the making of the objects.
signalled = time.perf_counter() + began + making / 8
latency = interrupted_after(began + making / 8, lambda: {call})
print("interrupted", latency, "making", making, "handler", (handled or [signalled])[0] - signalled,
      "began", began)
assert len(graph.nodes()) == nodes
graph.query().create("(:After)").execute()
assert len(graph.query().match("(n:After)").return_("n")) == 1
""",
        timeout=300,
    )
    words = stdout.split()
    assert words[0] == "interrupted" and words[1] != "None", stdout
    latency, making, handler = float(words[1]), float(words[3]), float(words[5])
    # Seven eighths of the making are left when the signal comes: before,
    # the exception came 0.87 to 2 makings after the signal. Now the handler
    # runs at the next poll, within 20 ms, and the objects made so far are
    # freed before its exception is raised, which under CPython takes a third
    # to half the time that making them took. Both bounds are shares of the
    # making: here the handler ran within 0.05 of it and the call raised
    # within 0.03 to 0.25 of it, on a busy machine once 0.45 and 0.62.
    assert handler < making / 2, stdout
    assert latency < 0.7 * making, stdout


def test_ctrl_c_stops_one_long_create_row_and_what_it_added_stays_whole():
    stdout = run_child(
        TIMER
        + """
constants = [korvale.Constant("k", "(p: *) -> (q: *)"), korvale.Constant("c", "C")]
names = ["C"] + [f"T{i}" for i in range(2000)]
# One row: the node of each type holds k applied to the term before it.
pattern = "(:C:@c())" + "".join(f"-[]->(:{name})" for name in names[1:])
start = time.perf_counter()
korvale.Graph(constants).query().create(pattern).execute()
whole = time.perf_counter() - start
graph = korvale.Graph(constants)
# Half way: the row checks the terms of its nodes, then adds them, one by one.
latency = interrupted_after(0.5 * whole, lambda: graph.query().create(pattern).execute())
print("interrupted", latency, "whole", whole, "nodes", len(graph.nodes()))
# The row ended as a failing row ends: the nodes and edges it added, in the
# pattern's order, stay, each of them whole.
nodes = {str(node.type()): node for node in graph.nodes()}
added = names[: len(nodes)]
assert sorted(nodes) == sorted(added), sorted(nodes)
for depth, name in enumerate(added):
    assert str(nodes[name].term()) == "(k " * depth + "c" + ")" * depth, name
edges = {edge.uid(): edge for edge in graph.edges()}
path = [(nodes[a].uid(), nodes[b].uid()) for a, b in zip(added, added[1:])]
assert sorted(edges) == sorted(path[: len(edges)])
assert all(str(edge.term()) == "k" for edge in edges.values())
check_consistency(graph)
graph.query().create("(:After)").execute()
assert len(graph.query().match("(n:After)").return_("n")) == 1
"""
    )
    words = stdout.split()
    assert words[0] == "interrupted" and words[1] != "None", stdout
    # The row checks between two of its elements, and the poll comes every 20 ms.
    assert float(words[1]) < 0.25, stdout


@timed_by_the_last_call
def test_a_signal_handler_may_call_in_while_the_returned_objects_are_made():
    # No store lock is held then, unlike while the query runs.
    stdout = run_child(
        MAKING
        + """
import signal

graph = graph_of_types(1448)
query = graph.query().match("(x)").match("(y)")
outcomes = []

def handler(signum, frame):
    ran.append(time.perf_counter())
    try:
        graph.query().create("(:FromHandler)").execute()
        outcomes.append("served")
    except RuntimeError as error:
        outcomes.append(str(error))

ran = []
signal.signal(signal.SIGALRM, handler)
making_of(lambda: query.return_("x", "y"))  # a first call is slower: its memory is new
began, making = making_of(lambda: query.return_("x", "y"))
signal.setitimer(signal.ITIMER_REAL, began + making / 8)
rows = query.return_("x", "y")
# The handler ran while the objects were made (most of which were still to
# come), not once the call returned.
inside = time.perf_counter() - ran[0] > 0.1
print(outcomes, len(rows), "inside" if inside else "after")
assert len(graph.query().match("(n:FromHandler)").return_("n")) == 1
"""
    )
    assert stdout.split() == ["['served']", str(1448 * 1448), "inside"], stdout
