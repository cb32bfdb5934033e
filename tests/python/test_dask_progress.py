"""Progress and Ctrl-C for rodu_dask computations, and the statistics of a call.

rodu_dask's work is ordinary dask tasks on whichever scheduler is active, so
dask.diagnostics.ProgressBar counts them on the local schedulers as it counts
any, both the work done while the call partitions the query and the results'
own computation. Ctrl-C in the client raises KeyboardInterrupt out of the
blocking wait; what was interrupted must then be dropped by the cluster even
while the traceback (which an interactive session keeps) is alive, and the
cluster must go on answering the next query exactly.
"""

from __future__ import annotations

import gc
import io
import os
import signal
import threading
import time

import numpy as np
import pytest

dask = pytest.importorskip("dask")
da = pytest.importorskip("dask.array")
distributed = pytest.importorskip("distributed")

from conftest import local_client  # noqa: E402
from dask.callbacks import Callback  # noqa: E402
from dask.diagnostics import ProgressBar  # noqa: E402

import rodu_dask  # noqa: E402

from test_dask_lexicographic import exact_table, one_lex_call  # noqa: E402
from test_dask_sweep import assert_same, chunked, one_call  # noqa: E402

# (method, tolerance, sorted_index): the sweep, exact deduplication by hashed
# buckets and by key ranges, and the lexicographic method cut at gaps.
WAYS = [("axis", 0.05, True), ("lexicographic", 0.0, True), ("lexicographic", 0.0, False),
        ("lexicographic", 0.3, True)]
WAY_IDS = ["sweep", "exact-first-occurrence", "exact-key-order", "gapped"]


def query_for(method, tol, n=3000):
    rng = np.random.default_rng(3)
    if tol == 0:
        return exact_table(rng, n, np.float32, 20)
    return (rng.random((n, 3)) * 4).astype(np.float32)


def expected_for(q, method, tol, sorted_index):
    if method == "axis":
        return one_call(q, tol, sorted_index)
    return one_lex_call(q, tol, sorted_index)


class Counting(Callback):
    def __init__(self):
        super().__init__()
        self.done = 0

    def _posttask(self, key, result, dsk, state, worker_id):
        self.done += 1


@pytest.mark.parametrize("scheduler", ["synchronous", "threads"])
@pytest.mark.parametrize(("method", "tol", "sorted_index"), WAYS, ids=WAY_IDS)
def test_progress_bar_follows_the_call_and_the_results(scheduler, method, tol, sorted_index):
    q = query_for(method, tol)
    chunks = 7
    with dask.config.set(scheduler=scheduler):
        during_call = io.StringIO()
        with ProgressBar(minimum=0, dt=0.01, out=during_call):
            result = rodu_dask.unique_rows(chunked(q, chunks), tol, sorted_index, method)
        during_compute, counting = io.StringIO(), Counting()
        with ProgressBar(minimum=0, dt=0.01, out=during_compute), counting:
            got = dask.compute(*result)
    assert_same(expected_for(q, method, tol, sorted_index), got)
    # The partition's own steps show as bars of their own, each run to its end.
    assert during_call.getvalue().count("100% Completed") >= 1
    assert "100% Completed" in during_compute.getvalue()
    # The results are many tasks, not one opaque step: the bar moves as they finish.
    assert counting.done >= chunks


@pytest.fixture
def client():
    with local_client(2) as c:
        yield c


def _slow_when_flagged(block, folder):
    """Passes the block through; while the folder holds "slow", first says so
    ("started") and then waits for "stop" (at most a minute)."""
    if os.path.exists(os.path.join(folder, "slow")):
        open(os.path.join(folder, "started"), "a").close()
        deadline = time.monotonic() + 60
        while not os.path.exists(os.path.join(folder, "stop")) and time.monotonic() < deadline:
            time.sleep(0.02)
    return block


def _ctrl_c_once_started(folder):
    """Sends SIGINT to the main thread, as Ctrl-C does, once a slow task runs."""
    main = threading.main_thread().ident
    assert main is not None

    def watch():
        deadline = time.monotonic() + 60
        while not os.path.exists(os.path.join(folder, "started")) and time.monotonic() < deadline:
            time.sleep(0.01)
        signal.pthread_kill(main, signal.SIGINT)

    thread = threading.Thread(target=watch, daemon=True)
    thread.start()
    return thread


def _tasks_on_scheduler(client) -> int:
    return client.run_on_scheduler(lambda dask_scheduler: len(dask_scheduler.tasks))


def _wait_until_empty(client, seconds=30.0) -> int:
    deadline = time.monotonic() + seconds
    while (left := _tasks_on_scheduler(client)) and time.monotonic() < deadline:
        time.sleep(0.05)
    return left


def _slow_query(q, folder):
    return chunked(q, 6).map_blocks(_slow_when_flagged, str(folder), dtype=q.dtype, meta=np.empty((0, 0), q.dtype))


@pytest.mark.skipif(not hasattr(signal, "pthread_kill"), reason="sends SIGINT to the main thread")
@pytest.mark.parametrize(("method", "tol", "sorted_index"), WAYS, ids=WAY_IDS)
def test_ctrl_c_during_the_call_frees_the_cluster(client, tmp_path, ctrl_c_raises, method, tol, sorted_index):
    q = query_for(method, tol)
    (tmp_path / "slow").touch()
    watcher = _ctrl_c_once_started(tmp_path)
    rodu_dask.last_run["left over"] = 1
    try:
        with pytest.raises(KeyboardInterrupt) as interrupted:
            rodu_dask.unique_rows(_slow_query(q, tmp_path), tol, sorted_index, method)
    finally:
        (tmp_path / "stop").touch()
        watcher.join()
    # The traceback is still held here, as an interactive session holds it;
    # whatever the call had kept on the workers is dropped all the same.
    assert interrupted.traceback is not None
    assert _wait_until_empty(client) == 0
    assert rodu_dask.last_run == {}
    (tmp_path / "slow").unlink()
    got = dask.compute(*rodu_dask.unique_rows(chunked(q, 6), tol, sorted_index, method))
    assert_same(expected_for(q, method, tol, sorted_index), got)


@pytest.mark.skipif(not hasattr(signal, "pthread_kill"), reason="sends SIGINT to the main thread")
@pytest.mark.parametrize(("method", "tol", "sorted_index"), WAYS, ids=WAY_IDS)
def test_ctrl_c_while_computing_the_results_leaves_them_computable(client, tmp_path, ctrl_c_raises, method, tol,
                                                                   sorted_index):
    q = query_for(method, tol)
    expected = expected_for(q, method, tol, sorted_index)
    unique, index, inverse = rodu_dask.unique_rows(chunked(q, 6), tol, sorted_index, method)
    slow_inverse = inverse.map_blocks(_slow_when_flagged, str(tmp_path), dtype=inverse.dtype,
                                      meta=np.empty(0, inverse.dtype))
    (tmp_path / "slow").touch()
    watcher = _ctrl_c_once_started(tmp_path)
    try:
        with pytest.raises(KeyboardInterrupt):
            dask.compute(unique, index, slow_inverse)
    finally:
        (tmp_path / "stop").touch()
        watcher.join()
    # Nothing partial came back, and the results still hold all they need.
    assert_same(expected, dask.compute(unique, index, inverse))
    del unique, index, inverse, slow_inverse
    gc.collect()
    assert _wait_until_empty(client) == 0


def test_statistics_belong_to_the_last_call_only():
    q = query_for("axis", 0.05)
    with dask.config.set(scheduler="synchronous"):
        rodu_dask.unique_rows(chunked(q, 4), 0.0, True, "lexicographic")
        first = dict(rodu_dask.last_run)
        rodu_dask.unique_rows(chunked(q, 4), 0.05, False, "axis")
        second = dict(rodu_dask.last_run)
        with pytest.raises(RuntimeError):
            rodu_dask.unique_rows(chunked(q.astype(np.float16), 4), 0.05, False, "axis")
        failed = dict(rodu_dask.last_run)
    assert "buckets" in first and "buckets" not in second and "repair_rounds" in second
    assert failed == {}
