"""rodu_dask on a real process cluster, and its refusals.

The cluster has worker processes with one thread each, as the docs recommend:
the calls hold the interpreter lock. The cases are a cross-section of the
synchronous table (test_dask_sweep.py), so that pickling, task placement and
persisted results lost with a worker are exercised too.
"""

from __future__ import annotations

import os

import numpy as np
import pytest

dask = pytest.importorskip("dask")
da = pytest.importorskip("dask.array")
distributed = pytest.importorskip("distributed")

import rodu  # noqa: E402
import rodu_dask  # noqa: E402

from conftest import local_client, scheduler_process  # noqa: E402
from test_dask_lexicographic import exact_table, one_lex_call  # noqa: E402
from test_dask_sweep import SHAPES, assert_same, chunked, one_call  # noqa: E402

MESSAGE = "RODU supports float32 and float64. For integer types, use `np.unique(data, axis=0)`"


@pytest.fixture(scope="module")
def client():
    with local_client(3) as c:
        yield c


@pytest.mark.parametrize("sorted_index", [False, True])
def test_cluster_exact_deduplication_equals_one_call(client, sorted_index):
    q = exact_table(np.random.default_rng(21), 3000, np.float32, 2)
    got = dask.compute(*rodu_dask.unique_rows(chunked(q, 7), 0.0, sorted_index, "lexicographic"))
    assert_same(one_lex_call(q, 0.0, sorted_index), got)


@pytest.mark.parametrize("sorted_index", [False, True])
@pytest.mark.parametrize("shape", SHAPES, ids=lambda f: f.__name__)
def test_cluster_equals_one_call(client, shape, sorted_index):
    rng = np.random.default_rng(13)
    q, tol = shape(rng, 2000, np.float32)
    got = dask.compute(*rodu_dask.unique_rows(chunked(q, 7), tol, sorted_index, "axis"))
    assert_same(one_call(q, tol, sorted_index), got)


@pytest.mark.parametrize("limit", [None, 1400])
def test_cluster_splits_chunks_shorter_than_the_sampling_stride(client, monkeypatch, limit):
    """A client cuts ranges by its workers, not by the chunks, so many short
    chunks make the sampling stride longer than a chunk. The query must still
    be cut into the ranges asked for: neither run whole in one call, nor
    refused as unsplittable when it exceeds the per-task limit."""
    import rodu_dask._sweep as sweep_driver

    monkeypatch.setattr(sweep_driver, "SAMPLES_PER_RANGE", 4)
    if limit is not None:
        monkeypatch.setattr(rodu_dask, "MAX_TASK_ROWS", limit)
    rng = np.random.default_rng(17)
    q, tol = SHAPES[0](rng, 3000, np.float32)
    result = rodu_dask.unique_rows(da.from_array(q, chunks=(60, -1)), tol, True, "axis")
    asked = sweep_driver.RANGES_PER_WORKER * len(client.nthreads())
    # The per-task limit needs at least two ranges' worth of rows per limit.
    assert rodu_dask.last_run["ranges"] == (asked if limit is None else max(asked, -(-2 * len(q) // limit)))
    assert_same(one_call(q, tol, True), dask.compute(*result))


def test_cluster_reads_zarr_in_place(client, tmp_path):
    zarr = pytest.importorskip("zarr")
    rng = np.random.default_rng(4)
    q = rng.random((5000, 3))
    z = zarr.open_array(str(tmp_path / "q.zarr"), mode="w", shape=q.shape, chunks=(700, 3), dtype=q.dtype)
    z[:] = q
    for sorted_index in (False, True):
        got = dask.compute(*rodu_dask.unique_rows(da.from_zarr(z), 0.02, sorted_index, "axis"))
        assert_same(one_call(q, 0.02, sorted_index), got)


def _logged_read(log: str, q: np.ndarray, begin: int, end: int) -> np.ndarray:
    with open(log, "a") as f:
        f.write(f"{begin}\n")
    return q[begin:end]


@pytest.mark.parametrize("room", [True, False])
def test_cluster_reads_each_chunk_once_where_the_workers_have_room(client, monkeypatch, tmp_path, room):
    """The sweep's sample and split read a lazily read query once where the
    workers' memory holds it (a store's decoding costs about half a call), and
    once each where it does not; the results are the same either way. Sweep
    order reads no chunk for its results, so the reads counted are the split's."""
    import rodu_dask._sweep as sweep_driver

    if not room:
        monkeypatch.setattr(sweep_driver, "KEPT_MEMORY_SHARE", 0.0)
    rng = np.random.default_rng(31)
    q, tol = SHAPES[0](rng, 4000, np.float32)
    log = str(tmp_path / "reads.log")
    edges = [0, 700, 1500, 2600, 4000]
    x = da.concatenate([da.from_delayed(dask.delayed(_logged_read, pure=False)(log, q, a, b), shape=(b - a, 3),
                                        dtype=q.dtype) for a, b in zip(edges[:-1], edges[1:])])
    got = dask.compute(*rodu_dask.unique_rows(x, tol, False, "axis"))
    assert_same(one_call(q, tol, False), got)
    with open(log) as f:
        reads = sorted(int(line) for line in f)
    assert reads == sorted(edges[:-1] * (1 if room else 2))


def test_a_local_scheduler_chosen_beside_a_client_keeps_no_chunks(client, tmp_path):
    """With a client open but a local scheduler chosen for the computation, the
    sample's chunks would be kept in the calling process, the whole query at
    once: they are read again for the split instead, as without a client."""
    rng = np.random.default_rng(31)
    q, tol = SHAPES[0](rng, 4000, np.float32)
    log = str(tmp_path / "reads.log")
    edges = [0, 700, 1500, 2600, 4000]
    x = da.concatenate([da.from_delayed(dask.delayed(_logged_read, pure=False)(log, q, a, b), shape=(b - a, 3),
                                        dtype=q.dtype) for a, b in zip(edges[:-1], edges[1:])])
    with dask.config.set(scheduler="synchronous"):
        got = dask.compute(*rodu_dask.unique_rows(x, tol, False, "axis"))
    assert_same(one_call(q, tol, False), got)
    with open(log) as f:
        reads = sorted(int(line) for line in f)
    assert reads == sorted(edges[:-1] * 2)


@pytest.mark.parametrize("limits, smallest", [((0, 2**28), 2**28), ((2**29, 2**28), 2**28), ((0, 0), 0)])
def test_smallest_memory_limit_is_the_least_of_the_workers_that_have_one(limits, smallest):
    """A worker without a memory limit has room for any share, so it says
    nothing about the others: the sweep must size what it keeps by the
    smallest limit that some worker has (0 only where none has one)."""
    from distributed import Client, Nanny, Scheduler, SpecCluster

    from rodu_dask._workers import smallest_memory_limit

    workers = {f"w{i}": {"cls": Nanny, "options": {"nthreads": 1, "memory_limit": m}}
               for i, m in enumerate(limits)}
    with SpecCluster(scheduler={"cls": Scheduler, "options": {"dashboard_address": ":0"}}, workers=workers) as cluster:
        with Client(cluster) as c:
            c.wait_for_workers(len(limits))
            assert smallest_memory_limit() == smallest


def test_smallest_memory_limit_asks_for_every_worker(monkeypatch):
    """Some versions of distributed (2025.7) describe only five workers unless
    asked for all: the smallest limit must come from every worker, here the
    sixth, which such a default would leave out."""
    from distributed import Client, Nanny, Scheduler, SpecCluster

    from rodu_dask._workers import smallest_memory_limit

    limits = [2**30] * 5 + [2**28]
    workers = {f"w{i}": {"cls": Nanny, "options": {"nthreads": 1, "memory_limit": m}}
               for i, m in enumerate(limits)}
    with SpecCluster(scheduler={"cls": Scheduler, "options": {"dashboard_address": ":0"}}, workers=workers) as cluster:
        with Client(cluster) as c:
            c.wait_for_workers(len(limits))
            everything = Client.scheduler_info

            def five_by_default(self, n_workers=5, **kwargs):
                info = dict(everything(self))
                ordered = sorted(info["workers"].items(), key=lambda kv: -kv[1]["memory_limit"])
                info["workers"] = dict(ordered if n_workers == -1 else ordered[:n_workers])
                return info

            monkeypatch.setattr(Client, "scheduler_info", five_by_default)
            assert smallest_memory_limit() == 2**28


@pytest.mark.parametrize("sorted_index", [False, True])
def test_cluster_spreads_the_ranges_evenly_over_the_workers(client, sorted_index):
    """Every worker holds as many ranges' results as every other, each where
    its pieces were gathered and its call ran: left to the scheduler, ranges
    piled up on the workers that held most of their pieces, and idle workers
    stole ranges whose pieces sat behind a call holding the interpreter lock.
    The query lies on one worker, where the scheduler alone would keep them."""
    from distributed import futures_of

    import rodu_dask._sweep as sweep_driver

    rng = np.random.default_rng(29)
    q, tol = SHAPES[0](rng, 6000, np.float32)
    x = client.persist(chunked(q, 7), workers=sorted(client.nthreads())[:1])
    distributed.wait(x)
    result = rodu_dask.unique_rows(x, tol, sorted_index, "axis")
    kept = futures_of(result[2])
    distributed.wait(kept)
    held = client.who_has(kept)
    assert held and all(len(w) == 1 for w in held.values())
    ranges = [k for k in held if "rodu-sweep-result" in str(k)]
    per_worker = {w: 0 for w in client.nthreads()}
    for k in ranges:
        per_worker[held[k][0]] += 1
    assert rodu_dask.last_run["ranges"] == len(ranges) == sweep_driver.RANGES_PER_WORKER * len(per_worker)
    assert set(per_worker.values()) == {sweep_driver.RANGES_PER_WORKER}
    assert_same(one_call(q, tol, sorted_index), dask.compute(*result))


@pytest.fixture
def own_client():
    """A cluster for one test, for the tests that kill its workers."""
    with local_client(2) as c:
        yield c


def _die_once(block, marker):
    if not os.path.exists(marker):
        open(marker, "w").close()
        os._exit(1)
    return block


DYING_WAYS = [("axis", 0.03, True), ("lexicographic", 0.0, True), ("lexicographic", 0.0, False)]


def _expected(q, method, tol, sorted_index):
    return (one_call if method == "axis" else one_lex_call)(q, tol, sorted_index)


def _dying_query(method, rng):
    if method == "axis":
        return rng.random((4000, 3)).astype(np.float32)
    return exact_table(rng, 4000, np.float32, 12)


@pytest.mark.parametrize(("method", "tol", "sorted_index"), DYING_WAYS)
def test_worker_dying_mid_computation_is_retried_or_fails_cleanly(own_client, tmp_path, method, tol, sorted_index):
    q = _dying_query(method, np.random.default_rng(8))
    x = chunked(q, 6).map_blocks(_die_once, str(tmp_path / "died"), dtype=q.dtype, meta=np.empty((0, 0), q.dtype))
    try:
        got = dask.compute(*rodu_dask.unique_rows(x, tol, sorted_index, method))
    except Exception as error:  # a failure must surface, never a partial result
        assert isinstance(error, (distributed.scheduler.KilledWorker, OSError, RuntimeError))
    else:
        assert_same(_expected(q, method, tol, sorted_index), got)
    assert os.path.exists(tmp_path / "died")


async def _exit_now():
    os._exit(1)


@pytest.mark.parametrize(("method", "tol", "sorted_index"), DYING_WAYS)
def test_worker_holding_kept_pieces_dying_before_the_results_are_computed(own_client, method, tol, sorted_index):
    """The call keeps per-range results on the workers; a worker lost between
    the call and the computation takes its share with it, which the cluster
    must compute again (or fail), never answer from what is left."""
    q = _dying_query(method, np.random.default_rng(9))
    result = rodu_dask.unique_rows(chunked(q, 6), tol, sorted_index, method)
    held = {w: len(keys) for w, keys in own_client.has_what().items()}
    victim = max(held, key=held.get)
    assert held[victim] > 0
    own_client.run(_exit_now, workers=[victim], wait=False)
    try:
        got = dask.compute(*result)
    except Exception as error:
        assert isinstance(error, (distributed.scheduler.KilledWorker, OSError, RuntimeError))
    else:
        assert_same(_expected(q, method, tol, sorted_index), got)


@pytest.mark.parametrize("method", ["axis", "lexicographic"])
@pytest.mark.parametrize("dtype", [np.int64, np.bool_, np.float16, np.complex128, np.int32])
def test_wrong_dtype_is_refused_as_by_one_call(method, dtype):
    q = np.zeros((4, 2), dtype)
    with pytest.raises(RuntimeError) as one:
        rodu.unique_rows(q, 0.1, False, method)
    with pytest.raises(RuntimeError) as many:
        rodu_dask.unique_rows(da.from_array(q), 0.1, False, method)
    assert str(many.value) == str(one.value) == MESSAGE


@pytest.mark.parametrize("method", ["axis", "lexicographic"])
@pytest.mark.parametrize("dtype", [object, "U3", np.int64, np.float16])
def test_wrong_dtype_of_a_numpy_query_is_refused_before_dask_sees_it(method, dtype):
    """NumPy queries are refused as one call refuses them, also for dtypes dask
    cannot turn into an array of its own (object rows fail in its chunking)."""
    q = np.zeros((4, 2), dtype)
    with pytest.raises(RuntimeError) as one:
        rodu.unique_rows(q, 0.1, False, method)
    with pytest.raises(RuntimeError) as many:
        rodu_dask.unique_rows(q, 0.1, False, method)
    assert str(many.value) == str(one.value) == MESSAGE


@pytest.mark.parametrize("method", ["axis", "lexicographic"])
@pytest.mark.parametrize("shape", [(), (5,), (2, 3, 4), (2, 0, 3)])
def test_wrong_dimensions_are_refused_as_by_one_call(method, shape):
    q = np.zeros(shape)
    with pytest.raises(Exception) as one:
        rodu.unique_rows(q, 0.1, False, method)
    with pytest.raises(Exception) as many:
        rodu_dask.unique_rows(da.from_array(q) if shape else q, 0.1, False, method)
    assert type(many.value) is type(one.value) and str(many.value) == str(one.value)


@pytest.mark.parametrize(("method", "tol"), [("axis", 0.1), ("lexicographic", 0.0), ("lexicographic", 0.1)])
def test_chunks_of_unknown_length_are_refused_with_the_remedy(method, tol):
    """Rows picked by a mask have chunks of unknown length (NaN): the refusal
    names what makes them known, and after it the call equals one call."""
    q = (np.random.default_rng(5).random((400, 2)) * 4).astype(np.float32)
    x = da.from_array(q, chunks=(50, 2))
    picked = x[x[:, 0] > 2]
    with dask.config.set(scheduler="synchronous"):
        with pytest.raises(ValueError, match=r"unknown row counts.*query\.compute_chunk_sizes\(\)"):
            rodu_dask.unique_rows(picked, tol, True, method)
        picked.compute_chunk_sizes()
        got = dask.compute(*rodu_dask.unique_rows(picked, tol, True, method))
    assert_same(_expected(q[q[:, 0] > 2], method, tol, True), got)


@pytest.mark.parametrize("method", ["axis", "lexicographic"])
@pytest.mark.parametrize(("tolerance", "sorted_index", "method_arg", "says"), [
    (None, True, "m", "tolerance must be a number, not NoneType"),
    ("0.1", True, "m", "tolerance must be a number, not str"),
    (0.1, "yes", "m", "sorted_index must be a bool, None or a number, not str"),
    (0.1, True, None, "method must be str, bytes or bytearray, not NoneType"),
])
def test_wrong_argument_types_are_named(method, tolerance, sorted_index, method_arg, says):
    # One call refuses these with the binding's signature; here the message
    # names the argument and the type it got.
    with pytest.raises(TypeError, match=f"^{says}$"):
        rodu_dask.unique_rows(np.zeros((4, 2)), tolerance, sorted_index, method if method_arg else None)
    with pytest.raises(TypeError):
        rodu.unique_rows(np.zeros((4, 2)), tolerance, sorted_index, method if method_arg else None)


class _Truthy:
    def __bool__(self):
        return True


@pytest.mark.parametrize(("tolerance", "sorted_index", "method", "refused"), [
    (10**400, True, "axis", True),                 # an int float() cannot hold
    (-10**400, False, "lexicographic", True),
    (memoryview(b"0.1"), True, "axis", True),      # float() would parse this buffer
    (0.1, True, "a\udc80", True),                  # a str with no UTF-8 form
    (0.1, False, "\udc80xicographic", True),
    (0.1, np.array([1.0, 0.0]), "axis", True),     # a truth value that fails
    (0.1, np.array(True), "axis", False),          # truth values of their own
    (0.1, np.array([0]), "lexicographic", False),
    (0.1, _Truthy(), "axis", False),
    (0.1, np.str_("yes"), "axis", True),            # text, even NumPy's
    (np.array(0.1), np.int8(1), "axis", False),
], ids=["huge-int", "huge-negative-int", "buffer", "surrogate-sweep", "surrogate-lexicographic",
        "ambiguous-truth", "0d-bool-array", "1-element-array", "own-bool", "numpy-text", "numpy-scalars"])
def test_arguments_are_converted_or_refused_as_by_one_call(tolerance, sorted_index, method, refused):
    # The binding refuses every argument it cannot convert with a TypeError
    # and converts the rest through the number protocols; so does this.
    q = np.random.default_rng(3).random((30, 2))
    if refused:
        with pytest.raises(TypeError):
            rodu.unique_rows(q, tolerance, sorted_index, method)
        with pytest.raises(TypeError):
            rodu_dask.unique_rows(q, tolerance, sorted_index, method)
        return
    one = rodu.unique_rows(q, tolerance, sorted_index, method)
    with dask.config.set(scheduler="synchronous"):
        many = dask.compute(*rodu_dask.unique_rows(q, tolerance, sorted_index, method))
    assert_same(one, many)


@pytest.mark.parametrize("sorted_index", [False, True])
def test_cluster_graphs_carry_no_row_arrays(client, sorted_index):
    """The library prints nothing, and distributed warns of every graph past
    its threshold: arrays of row numbers (band seeds, crossing groups and their
    numbers) must reach the tasks as other tasks' outputs, never inside a graph.
    The threshold is lowered below what those arrays of this cloud come to."""
    import warnings

    rng = np.random.default_rng(23)
    n = 200_000
    q = rng.random((n, 3), dtype=np.float32)
    tol = 1.45 * (3 / (4 * np.pi * n)) ** (1 / 3)
    x = chunked(q, 7).persist()
    distributed.wait(x)
    with dask.config.set({"distributed.admin.large-graph-warning-threshold": "64kB"}), warnings.catch_warnings():
        warnings.simplefilter("error")
        got = dask.compute(*rodu_dask.unique_rows(x, tol, sorted_index, "axis"))
    assert rodu_dask.last_run["ranges"] > 2
    assert_same(one_call(q, tol, sorted_index), got)


@pytest.mark.parametrize(("method", "tol", "sorted_index"), DYING_WAYS)
def test_a_client_whose_scheduler_is_gone_fails_cleanly(tmp_path, monkeypatch, method, tol, sorted_index):
    """A client never closed outlives its scheduler: the call must fail with
    RuntimeError within the lookup's timeout, not wait on the client's own
    reconnection or hang."""
    import time

    import rodu_dask._workers as workers

    monkeypatch.setattr(workers, "LOOKUP_SECONDS", 3.0)
    with scheduler_process(tmp_path) as (scheduler, _client):
        scheduler.kill()
        scheduler.wait()
        q = _dying_query(method, np.random.default_rng(10))
        start = time.monotonic()
        with pytest.raises(RuntimeError, match="distributed client"):
            rodu_dask.unique_rows(chunked(q, 6), tol, sorted_index, method)
        assert time.monotonic() - start < 20


@pytest.mark.parametrize("sorted_index", [False, True])
@pytest.mark.parametrize(("method", "tol"), [("lexicographic", 0.0), ("lexicographic", 0.05), ("axis", 0.03)])
def test_results_carry_the_query_tasks_only_where_they_read_its_rows(client, method, tol, sorted_index):
    """After a worker is lost the scheduler can still know a chunk's task while
    it has forgotten that task's input; a later graph carrying such a task that
    none of the keys asked for needs then fails in the scheduler with a
    KeyError instead of being recomputed. Only first-occurrence order's unique
    rows are taken from the query's chunks, so only that array may carry them."""
    rng = np.random.default_rng(31)
    q = exact_table(rng, 3000, np.float32, 12) if tol == 0 else rng.random((3000, 3)).astype(np.float32)
    x = chunked(q, 6).map_blocks(np.copy, dtype=q.dtype)
    query_keys = set(x.__dask_graph__().keys())
    unique, index, inverse = rodu_dask.unique_rows(x, tol, sorted_index, method)
    for name, a in (("index", index), ("inverse", inverse)) + ((("unique", unique),) if not sorted_index else ()):
        assert not query_keys & set(a.__dask_graph__().keys()), name
    assert_same(_expected(q, method, tol, sorted_index), dask.compute(unique, index, inverse))


@pytest.mark.skipif(not hasattr(__import__("signal"), "SIGSTOP"), reason="needs SIGSTOP")
@pytest.mark.parametrize(("method", "tol", "sorted_index"), DYING_WAYS[:2])
def test_a_client_whose_scheduler_stops_answering_fails_cleanly(tmp_path, monkeypatch, method, tol, sorted_index):
    """A scheduler that hangs keeps its connection open, so the client still
    reports itself running and only the lookup's timeout ends the wait: that
    must surface as RuntimeError on every Python, not as asyncio's own timeout
    error (a separate class before Python 3.11)."""
    import signal
    import time

    import rodu_dask._workers as workers

    monkeypatch.setattr(workers, "LOOKUP_SECONDS", 3.0)
    with scheduler_process(tmp_path) as (scheduler, _client):
        scheduler.send_signal(signal.SIGSTOP)
        q = _dying_query(method, np.random.default_rng(11))
        start = time.monotonic()
        with pytest.raises(RuntimeError, match="did not report its workers"):
            rodu_dask.unique_rows(chunked(q, 6), tol, sorted_index, method)
        assert time.monotonic() - start < 20
