"""The README's Usage section, run: its example's commented results and its table of first mistakes.

A new user copies these lines before reading anything else, so each claim is checked
against what a call does now; the README is parsed for the example, while the
mistakes are restated here as inputs, one case per row of its table.
"""
import re
import subprocess
import sys

import numpy as np
import pytest

import rodu
from conftest import ROOT

README = (ROOT / "README.md").read_text()
DTYPE_MESSAGE = "RODU supports float32 and float64. For integer types, use `np.unique(data, axis=0)`"


def usage_example():
    return README.split("## Usage\n", 1)[1].split("```python\n", 1)[1].split("```\n", 1)[0]


def test_the_usage_example_returns_what_its_comments_say():
    # each call is followed by comment lines giving unique, index and inverse as literal lists
    namespace = {}
    calls = []
    for line in usage_example().splitlines():
        if line.startswith("#"):
            calls[-1][1].append(eval(re.match(r"#\s*\w+\s+(\[\[.*?\]\]|\[[^\[\]]*\])", line).group(1)))
        elif "rodu.unique_rows(" in line:
            calls.append((line.split(" = ", 1)[-1], []))
        else:
            exec(line, namespace)
    assert len(calls) == 3
    for statement, shown in calls:
        result = eval(statement, namespace)
        assert len(shown) == 3
        assert result[0].tolist() == shown[0]
        assert result[1].tolist() == shown[1] and result[1].dtype == np.int32
        assert result[2].tolist() == shown[2] and result[2].dtype == np.int32


def test_the_mistakes_table_is_in_the_usage_section():
    usage = README.split("## Usage\n", 1)[1].split("\n## ", 1)[0]
    assert "### First calls that go wrong" in usage


X = np.random.default_rng(0).random((5, 3))


@pytest.mark.parametrize("call", [
    lambda: rodu.unique_rows([[0.0, 0.0], [1.0, 1.0]], 0.1, True, "axis"),
    lambda: rodu.unique_rows((X,), 0.1, True, "axis"),
    lambda: rodu.unique_rows(X, None, True, "axis"),
    lambda: rodu.unique_rows(X, "0.1", True, "axis"),
    lambda: rodu.unique_rows(X, 0.1, "yes", "axis"),
    lambda: rodu.unique_rows(X, 0.1, True),
    lambda: rodu.unique_rows(query=X, tol=0.1, sorted_index=True, method="axis"),
], ids=["list", "tuple", "tolerance None", "tolerance str", "sorted_index str", "missing", "keyword typo"])
def test_wrong_arguments_name_the_signature(call):
    with pytest.raises(TypeError, match=r"\(query: numpy\.ndarray, tolerance: float, sorted_index: bool, method: str\)"):
        call()


@pytest.mark.parametrize("method", ["axis", "lexicographic"])
@pytest.mark.parametrize("dtype", [np.int64, np.bool_, np.float16])
def test_other_element_types_are_refused_and_their_cast_runs(dtype, method):
    query = np.array([[1, 0], [1, 0], [0, 1]]).astype(dtype)
    with pytest.raises(RuntimeError) as raised:
        rodu.unique_rows(query, 0.5, True, method)
    assert str(raised.value) == DTYPE_MESSAGE
    assert rodu.unique_rows(query.astype(np.float64), 0.5, True, method)[2].tolist() == [0, 0, 1]


@pytest.mark.parametrize("values", [np.array([0.0, 0.05, 1.0]), np.array([])], ids=["column", "empty"])
def test_a_1d_column_is_refused_and_its_reshape_runs(values):
    with pytest.raises(RuntimeError, match="^input array must be 2D$"):
        rodu.unique_rows(values, 0.1, True, "lexicographic")
    with pytest.raises(IndexError, match=r"^invalid axis: 1 \(ndim = 1\)$"):
        rodu.unique_rows(values, 0.1, True, "axis")
    for method in ["lexicographic", "axis"]:
        unique, index, inverse = rodu.unique_rows(values.reshape(-1, 1), 0.1, True, method)
        assert inverse.shape == values.shape and unique.shape == (len(index), 1)


@pytest.mark.parametrize("method", ["lexicograhpic", "sweep", "euclidean", ""])
def test_a_method_that_does_not_start_with_a_runs_the_lexicographic_method(method):
    # (0, 0) and (5, 5) at tolerance 8: per coordinate one group, by the sweep two
    query = np.array([[0.0, 0.0], [5.0, 5.0]])
    assert len(rodu.unique_rows(query, 8.0, False, method)[1]) == 1
    assert len(rodu.unique_rows(query, 8.0, False, "axis")[1]) == 2


@pytest.mark.parametrize("method", ["axis", "lexicographic"])
def test_a_tolerance_beyond_the_extent_makes_one_group_of_the_finite_rows(method):
    query = np.vstack([X, [[np.nan, 0.0, 0.0]]])
    inverse = rodu.unique_rows(query, 1e300, True, method)[2]
    assert set(inverse[:-1].tolist()) == {0} and inverse[-1] == 1


@pytest.mark.parametrize("method", ["axis", "lexicographic"])
@pytest.mark.parametrize("sorted_index", [False, True])
def test_no_rows_and_no_columns(method, sorted_index):
    unique, index, inverse = rodu.unique_rows(np.empty((0, 3)), 0.1, sorted_index, method)
    assert unique.shape == (0, 3) and index.shape == (0,) and inverse.shape == (0,)
    unique, index, inverse = rodu.unique_rows(np.empty((5, 0)), 0.1, sorted_index, method)
    assert unique.shape == (1, 0) and index.tolist() == [0] and inverse.tolist() == [0] * 5


@pytest.mark.parametrize("as_query", [
    lambda rows: rows.tolist(),
    lambda rows: __import__("dask.array").array.from_array(rows, chunks=(40, 1)),
], ids=["list", "column chunks"])
def test_rodu_dask_takes_a_list_and_column_chunks_on_the_threaded_scheduler(as_query):
    dask = pytest.importorskip("dask")
    rodu_dask = pytest.importorskip("rodu_dask")
    rows = np.random.default_rng(1).random((200, 3))
    expected = rodu.unique_rows(rows, 0.2, True, "axis")
    with dask.config.set(scheduler="threads"):
        result = [part.compute() for part in rodu_dask.unique_rows(as_query(rows), 0.2, True, "axis")]
    assert result[0].tobytes() == expected[0].tobytes()
    assert result[1].tolist() == expected[1].tolist() and result[2].tolist() == expected[2].tolist()


def test_the_rodu_dask_example_runs_cleanly_on_worker_processes(tmp_path):
    # The README's block, at a size for a test: it prints the group count of
    # one call on the same rows, and closes its cluster without a warning.
    pytest.importorskip("distributed")
    readme = (ROOT / "README.md").read_text()
    block = readme.split("### Beyond one call: `rodu_dask`", 1)[1].split("```python\n", 1)[1].split("```", 1)[0]
    small = block.replace("n_workers=8", "n_workers=2").replace("(4_000_000, 3), chunks=(500_000, 3)",
                                                                 "(40_000, 3), chunks=(5_000, 3)")
    assert small.count("n_workers=2") == 1 and "40_000" in small, block
    script = tmp_path / "example.py"
    script.write_text(small + "\n        import rodu\n"
                      "        print(len(rodu.unique_rows(points.compute(), 0.005, True, 'axis')[1]), 'one call')\n")
    out = subprocess.run([sys.executable, str(script)], capture_output=True, text=True, timeout=300)
    assert out.returncode == 0, out.stderr
    counts = [line.split()[0] for line in out.stdout.splitlines()]
    assert len(counts) == 2 and counts[0] == counts[1], out.stdout
    # The warnings of a cluster left to the interpreter's exit ("Removing worker
    # ... lose already computed task(s)"); a worker's heartbeat that meets the
    # closed scheduler at shutdown is distributed's own race and is let pass.
    assert "WARNING" not in out.stderr and "lose already computed" not in out.stderr, out.stderr
