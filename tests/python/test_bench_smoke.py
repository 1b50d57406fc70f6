"""The benchmark runner at tiny sizes, so that it never rots: every workload
must run, warm, cold and under PyPy, and both sides must return the same rows.
No timing is asserted."""

import json
import os
import subprocess
import sys

import pytest

from interpreter import PYPY

if PYPY:
    pytest.skip("the benchmarks measure the CPython build", allow_module_level=True)

BENCH = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bench")
sys.path.insert(0, BENCH)

import measure  # noqa: E402
import run  # noqa: E402
import workloads  # noqa: E402

IN_PROCESS = {"two-hop": 2, "select": 3, "bulk return": 2, "floor": 2, "build": 2, "derivation": 2}
BIG_QUERY = "memory: after a big query"
# What PyPy runs too: the in-process workloads and the big query's memory.
ON_PYPY = {**IN_PROCESS, BIG_QUERY: 1}
WORKLOADS = {
    "warm": {
        **IN_PROCESS,
        "memory: bare node": 1,
        "memory: node + 2 properties": 1,
        "memory: chain node + edge": 1,
        BIG_QUERY: 1,
        "scaling: select": 1,
        "scaling: two-hop": 1,
    },
    "cold": {"empty query": 1, "point lookup": 1, "select": 1, "two-hop": 1},
    "pypy": ON_PYPY,
}
PYPY_BUILT = bool(run.pypy_module(run.PYPY_BUILD))
needs_pypy_module = pytest.mark.skipif(
    not PYPY_BUILT, reason=f"no korvale module built for PyPy in {run.PYPY_BUILD} (make pypy builds it)"
)


def results(data, table):
    return [r for r in data["results"] if r["table"] == table]


@pytest.fixture(scope="module")
def smoke_run(tmp_path_factory):
    out = tmp_path_factory.mktemp("bench") / "results.json"
    # Under the address sanitizer the runner's workers inherit its leak check,
    # whose tracer thread crashed once in a worker pinned to one core
    # ("Tracer caught signal 11"), failing the run without any leak. Leaks
    # are the rest of the suite's business, checked in this process.
    env = dict(os.environ)
    if "ASAN_OPTIONS" in env:
        env["ASAN_OPTIONS"] += ":detect_leaks=0"
    done = subprocess.run(
        [sys.executable, os.path.join(BENCH, "run.py"), "--smoke", "--json", str(out)],
        capture_output=True,
        text=True,
        timeout=300,
        env=env,
    )
    assert done.returncode == 0, done.stderr
    return done.stdout, json.loads(out.read_text())


@pytest.mark.parametrize("table", ["warm", "cold", pytest.param("pypy", marks=needs_pypy_module)])
def test_every_workload_runs_at_every_size(smoke_run, table):
    printed, data = smoke_run
    names = [r["workload"] for r in results(data, table)]
    assert {name: names.count(name) for name in set(names)} == WORKLOADS[table]
    title = printed.index(run.TABLES[table])
    for result in results(data, table):
        # Each table follows its title.
        assert f"| {result['workload']} " in printed[title:]
        assert result["korvale"] is not None


def test_both_sides_return_the_same_rows(smoke_run):
    _, data = smoke_run
    for result in data["results"]:
        assert result["korvale_rows"] > 0, result
        if result["peer"] is not None:
            assert result["korvale_rows"] == result["peer_rows"], result
            assert result["ratio"] == result["korvale"] / result["peer"]
    # One node in a thousand is selected; two-hop walks the same random graph.
    selected = {r["size"]: r["korvale_rows"] for r in results(data, "warm") if r["workload"] == "select"}
    assert selected == {"2000 nodes": 2, "4000 nodes": 4, "6000 nodes": 6}


def test_cold_calls_return_the_rows_of_the_warm_ones(smoke_run):
    _, data = smoke_run
    cold = {r["workload"]: r for r in results(data, "cold")}
    warm = {(r["workload"], r["size"]): r["korvale_rows"] for r in results(data, "warm")}
    assert {r["size"] for r in cold.values()} == {"4000 nodes+edges"}
    assert cold["two-hop"]["korvale_rows"] == warm["two-hop", "4000 nodes+edges"]
    assert cold["select"]["korvale_rows"] == warm["select", "4000 nodes"]
    assert cold["point lookup"]["korvale_rows"] == 1
    assert cold["empty query"]["korvale_rows"] == 1
    assert cold["empty query"]["peer"] is None
    assert "sweep of" in data["notes"]["cold"]


@needs_pypy_module
def test_pypy_returns_the_rows_of_cpython(smoke_run):
    _, data = smoke_run
    assert data["notes"]["pypy"].split(", ")[1].startswith("PyPy 3.")

    def rows(table):
        return {(r["workload"], r["size"]): r["korvale_rows"] for r in results(data, table)}

    pypy = rows("pypy")
    assert pypy == {key: count for key, count in rows("warm").items() if key[0] in ON_PYPY}
    # Under PyPy the targets are against networkx under PyPy.
    notes = {(r["workload"], r["size"]): r["notes"] for r in results(data, "pypy")}
    assert "target ratio ≤ 0.2: " in notes["select", "2000 nodes"][0]
    assert "target ratio ≤ 5: " in notes["bulk return", "2000 nodes"][0]


def test_the_big_query_matches_every_pair_of_nodes(smoke_run):
    printed, data = smoke_run
    found = [r for r in data["results"] if r["workload"] == BIG_QUERY]
    assert {(r["size"], r["korvale_rows"], r["unit"]) for r in found} == {("300 nodes, 90000 rows", 90000, "MiB")}
    for result in found:
        assert "growth after each call: " in result["notes"][0]
        assert f"| {measure.format_value(result['korvale'], 'MiB')} " in printed


def test_derivation_rows_are_the_edges_of_the_chain(smoke_run):
    _, data = smoke_run
    rows = {r["size"]: r["korvale_rows"] for r in data["results"] if r["workload"] == "derivation"}
    assert rows == {"K = 10": 10, "K = 30": 30}


def test_a_series_whose_runs_disagree_fails():
    lengths = iter([3, 3, 4])
    with pytest.raises(measure.RowMismatch, match="run 2 returned 4 rows, the warm-up 3"):
        measure.time_series(lambda: [None] * next(lengths, 3))


@pytest.mark.parametrize(
    "korvale_rows, peer_rows",
    [([("T1", "T2")], [("T2", "T1")]), ([("T1", "T2")], [("T1", "T2"), ("T1", "T2")]), ([], [("T1",)])],
)
def test_sides_with_different_rows_fail(korvale_rows, peer_rows):
    with pytest.raises(measure.RowMismatch, match="w at s: korvale and networkx returned different rows"):
        workloads.same_rows("w", "s", korvale_rows, peer_rows)
    # The order of the rows does not matter.
    workloads.same_rows("w", "s", peer_rows[::-1], peer_rows)


def test_sides_with_different_row_counts_fail():
    with pytest.raises(measure.RowMismatch, match="w at s: korvale returned 1 rows, networkx 2"):
        measure.compare("w", "s", measure.Series(1.0, 5, 1), measure.Series(2.0, 5, 2))
    assert measure.compare("w", "s", measure.Series(1.0, 5, 2), measure.Series(2.0, 5, 2)).ratio() == 0.5


def test_the_last_level_cache_is_the_highest_level_in_sysfs(tmp_path):
    for index, level, size in (("index0", 1, "48K"), ("index2", 3, "32768K"), ("index1", 2, "1024K")):
        (tmp_path / index).mkdir()
        (tmp_path / index / "level").write_text(f"{level}\n")
        (tmp_path / index / "size").write_text(f"{size}\n")
    assert measure.cache_bytes_from_sysfs(str(tmp_path)) == 32 << 20
    assert measure.cache_bytes_from_sysfs(str(tmp_path / "absent")) is None


@pytest.mark.parametrize("cache, swept", [(1 << 20, 64 << 20), (40 << 20, 80 << 20), (None, 64 << 20)])
def test_the_sweep_is_twice_the_cache_and_at_least_64_mib(monkeypatch, cache, swept):
    monkeypatch.setattr(measure, "last_level_cache", lambda: (cache, "sysfs"))
    sweep = measure.Sweeper()
    assert len(sweep.view) == swept
    # The sweep copies each half onto the other: every byte is read and written.
    sweep.view[0] = 1
    sweep.view[sweep.half - 1] = 2
    sweep()
    assert (sweep.view[sweep.half], sweep.view[2 * sweep.half - 1]) == (1, 2)
    assert f"sweep of {swept >> 20} MiB" in sweep.describe()


def test_every_cold_call_follows_a_sweep():
    events = []
    series = measure.cold_series(lambda: events.append("call") or [1, 2], lambda: events.append("sweep"), calls=4)
    assert events == ["sweep", "call"] * 5  # the warm-up, then four timed calls
    assert (series.runs, series.rows) == (4, 2)


def test_the_derived_term_text():
    assert workloads.derived_term(3) == "(f2 (f1 (f0 x0)))"
