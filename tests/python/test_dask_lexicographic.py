"""rodu_dask's lexicographic method against one rodu.unique_rows call, bit for bit.

Exact deduplication (tolerance 0) numbered by first occurrence spreads rows over
buckets by a hash of their bits; numbered in key order, it is partitioned by
whole-row key ranges, as it is when a bucket would exceed the per-task limit.
So the cases aim at what a cut or a hash can break: runs of equal rows that
straddle cuts or chunks (few distinct values, all rows equal), -0.0 against 0.0
(equal rows with other bits must meet in one bucket), infinities, and rows
holding NaN, which one call groups among themselves by its own sort. A positive
tolerance is cut at first-column gaps wider than it; negative and NaN
tolerances run as one task.
"""

from __future__ import annotations

import numpy as np
import pytest

dask = pytest.importorskip("dask")
da = pytest.importorskip("dask.array")

import rodu  # noqa: E402
import rodu_dask  # noqa: E402

from test_dask_sweep import assert_same, chunked, limit_task_rows  # noqa: E402


def one_lex_call(q, tol, sorted_index):
    u, i, v = rodu.unique_rows(q, tol, sorted_index, "lexicographic")
    return u, i.astype(np.int64), v.astype(np.int64)


def exact_table(rng, n, dtype, levels):
    q = rng.integers(0, levels, (n, 3)).astype(dtype)
    q[rng.random(n) < 0.04, 1] = np.nan
    q[rng.random(n) < 0.01] = np.nan
    q[rng.random(n) < 0.03, 2] = np.inf
    q[rng.random(n) < 0.03, 0] = -np.inf
    zero = rng.random(n) < 0.1
    q[zero, 0] = np.where(rng.random(zero.sum()) < 0.5, -0.0, 0.0)
    return q


def few_values(rng, n, dtype):
    return exact_table(rng, n, dtype, 3)


def many_values(rng, n, dtype):
    return exact_table(rng, n, dtype, 40)


def all_equal(rng, n, dtype):
    return np.tile(np.array([[-0.0, 2.5]]), (n, 1)).astype(dtype) * np.where(rng.random((n, 1)) < 0.5, 1, -1)


def one_column(rng, n, dtype):
    return rng.integers(0, 30, (n, 1)).astype(dtype)


def constant_leading(rng, n, dtype):
    q = np.column_stack((np.full(n, 7.0), rng.integers(0, 5, n), rng.integers(0, 5, n)))
    return q.astype(dtype)


def nan_heavy(rng, n, dtype):
    q = rng.integers(0, 3, (n, 2)).astype(dtype)
    q[rng.random(n) < 0.5, rng.integers(0, 2)] = np.nan
    return q


SHAPES = [few_values, many_values, all_equal, one_column, constant_leading, nan_heavy]


@pytest.mark.parametrize("chunks", [1, 2, 7, 32])
@pytest.mark.parametrize("sorted_index", [False, True])
@pytest.mark.parametrize("dtype", [np.float32, np.float64])
@pytest.mark.parametrize("shape", SHAPES, ids=lambda f: f.__name__)
def test_exact_deduplication_equals_one_call(shape, dtype, sorted_index, chunks):
    q = shape(np.random.default_rng(17), 3000, dtype)
    with dask.config.set(scheduler="synchronous"):
        got = dask.compute(*rodu_dask.unique_rows(chunked(q, chunks), 0.0, sorted_index, "lexicographic"))
    assert_same(one_lex_call(q, 0.0, sorted_index), got)


def clustered_first_column(rng, n, dtype):
    """Clusters of first coordinates 1 apart and 0.2 wide: gaps of 0.8 to cut at."""
    q = np.column_stack((rng.integers(0, 300, n) + rng.random(n) * 0.2, rng.random(n), rng.random(n)))
    q[rng.random(n) < 0.03, 1] = np.nan
    q[::97, 0] = np.inf
    q[::89, 0] = -np.inf
    return q.astype(dtype)


@pytest.mark.parametrize("chunks", [1, 7, 32])
@pytest.mark.parametrize("tol", [0.25, 0.79, 1.5])
@pytest.mark.parametrize("sorted_index", [False, True])
@pytest.mark.parametrize("dtype", [np.float32, np.float64])
def test_positive_tolerance_cut_at_first_column_gaps(dtype, sorted_index, tol, chunks):
    q = clustered_first_column(np.random.default_rng(23), 3000, dtype)
    with dask.config.set(scheduler="synchronous"):
        got = dask.compute(*rodu_dask.unique_rows(chunked(q, chunks), tol, sorted_index, "lexicographic"))
    assert_same(one_lex_call(q, tol, sorted_index), got)


@pytest.mark.parametrize("tol", [-1.0, np.nan, np.inf])
def test_other_tolerances_run_as_one_call(tol):
    q = exact_table(np.random.default_rng(4), 2000, np.float64, 5) * 0.3
    for sorted_index in (False, True):
        with dask.config.set(scheduler="synchronous"):
            got = dask.compute(*rodu_dask.unique_rows(chunked(q, 5), tol, sorted_index, "lexicographic"))
        assert_same(one_lex_call(q, tol, sorted_index), got)


def test_lowered_task_limit_splits_exact_deduplication(monkeypatch):
    q = exact_table(np.random.default_rng(12), 20000, np.float32, 6)
    q = q[~np.isnan(q).any(axis=1)]  # the rows holding NaN share one call
    real = rodu.unique_rows
    sizes = limit_task_rows(monkeypatch, 1500)
    for sorted_index in (False, True):
        sizes.clear()
        with dask.config.set(scheduler="synchronous"):
            got = dask.compute(*rodu_dask.unique_rows(chunked(q, 3), 0.0, sorted_index, "lexicographic"))
        assert max(sizes) <= 1500
        u, i, v = real(q, 0.0, sorted_index, "lexicographic")
        assert_same((u, i.astype(np.int64), v.astype(np.int64)), got)


def test_positive_tolerance_without_gaps_beyond_the_task_limit_is_refused(monkeypatch):
    q = np.random.default_rng(1).random((3000, 2))
    monkeypatch.setattr(rodu_dask, "MAX_TASK_ROWS", 1000)
    with dask.config.set(scheduler="synchronous"), pytest.raises(ValueError, match="first-column gaps"):
        dask.compute(*rodu_dask.unique_rows(chunked(q, 4), 0.1, False, "lexicographic"))


def test_positive_tolerance_with_gaps_fits_a_lowered_task_limit(monkeypatch):
    q = clustered_first_column(np.random.default_rng(2), 6000, np.float32)
    monkeypatch.setattr(rodu_dask, "MAX_TASK_ROWS", 1000)
    for sorted_index in (False, True):
        with dask.config.set(scheduler="synchronous"):
            got = dask.compute(*rodu_dask.unique_rows(chunked(q, 3), 0.3, sorted_index, "lexicographic"))
        assert_same(one_lex_call(q, 0.3, sorted_index), got)


@pytest.mark.parametrize("dtype", [np.float32, np.float64])
def test_first_occurrence_buckets_fit_a_lowered_task_limit(monkeypatch, dtype):
    """Many distinct rows, some repeated across chunks with -0.0 for 0.0: the
    hashed buckets must each fit the limit, and every call stays within it."""
    rng = np.random.default_rng(31)
    q = rng.integers(0, 3000, (9000, 3)).astype(dtype)
    q[rng.random(len(q)) < 0.3, 1] = 0.0
    q[rng.random(len(q)) < 0.5, 1] *= -1
    expected = one_lex_call(q, 0.0, True)
    sizes = limit_task_rows(monkeypatch, 2000)
    with dask.config.set(scheduler="synchronous"):
        got = dask.compute(*rodu_dask.unique_rows(chunked(q, 5), 0.0, True, "lexicographic"))
    assert "buckets" in rodu_dask.last_run and max(sizes) <= 2000
    assert_same(expected, got)


def test_first_occurrence_client_reads_one_grid_of_counts_however_many_buckets(monkeypatch):
    """With a hundred buckets and a grid of thousands of points, the counts the
    client reads to cut the numbering stretches are one grid's (summed on the
    workers), not one per bucket, and the results still equal one call."""
    from rodu_dask import _hashed

    rng = np.random.default_rng(8)
    q = rng.integers(0, 6000, (20000, 3)).astype(np.float32)
    q[rng.random(len(q)) < 0.02, 2] = np.nan
    expected = one_lex_call(q, 0.0, True)
    sizes = limit_task_rows(monkeypatch, 400)
    read = []
    real = dask.compute

    def recording(*args, **kwargs):
        values = real(*args, **kwargs)
        read.append(sum(a.nbytes for v in values for a in (v if isinstance(v, tuple) else (v,))
                        if isinstance(a, np.ndarray)))
        return values

    monkeypatch.setattr(_hashed.dask, "compute", recording)
    with dask.config.set(scheduler="synchronous"):
        result = rodu_dask.unique_rows(chunked(q, 32), 0.0, True, "lexicographic")
    monkeypatch.setattr(_hashed.dask, "compute", real)
    got = dask.compute(*result)
    assert rodu_dask.last_run["buckets"] > 100 and max(sizes) <= 400
    grid_bytes = 8 * (_hashed.GRID_PER_STRETCH * 32 + 1)
    assert len(read) == 1 and 0 < read[0] <= grid_bytes
    assert_same(expected, got)


@pytest.mark.parametrize("nan_rows", [False, True])
def test_first_occurrence_heap_beyond_the_task_limit_is_cut_by_key(monkeypatch, nan_rows):
    """A heap of identical rows larger than the per-task limit fills one bucket
    beyond it: the query is then cut in key order, which splits the heap."""
    rng = np.random.default_rng(5)
    q = np.concatenate((np.tile([[-0.0, 1.5]], (700, 1)), np.tile([[0.0, 1.5]], (700, 1)),
                        rng.integers(0, 50, (1200, 2)).astype(float)))
    if nan_rows:
        q[rng.random(len(q)) < 0.05, 0] = np.nan
    q = q[rng.permutation(len(q))]
    expected = one_lex_call(q, 0.0, True)
    sizes = limit_task_rows(monkeypatch, 500)
    with dask.config.set(scheduler="synchronous"):
        got = dask.compute(*rodu_dask.unique_rows(chunked(q, 6), 0.0, True, "lexicographic"))
    assert "buckets" not in rodu_dask.last_run and max(sizes) <= 500
    assert_same(expected, got)


def payload_nans(rng, n, dtype):
    """Rows holding NaNs of several bit patterns (quiet, signalling-looking
    payloads, sign bit set), -0.0 in several columns, subnormals and infinities."""
    tiny = np.finfo(dtype).smallest_subnormal
    pool = np.array([np.nan, np.inf, -np.inf, 0.0, -0.0, 1.0, tiny, -tiny], dtype)
    q = pool[rng.integers(0, len(pool), (n, 3))]
    bits = q.view(np.uint32 if dtype == np.float32 else np.uint64)
    odd = np.isnan(q) & (rng.random(q.shape) < 0.5)
    bits[odd] |= np.uint32(0x80000003) if dtype == np.float32 else np.uint64(0x8000000000000003)
    return q


@pytest.mark.parametrize("hashes", ["constant", "three values", "top of range"])
@pytest.mark.parametrize("dtype", [np.float32, np.float64])
@pytest.mark.parametrize("shape", [few_values, nan_heavy, payload_nans], ids=lambda f: f.__name__)
def test_first_occurrence_survives_hash_collisions(monkeypatch, shape, dtype, hashes):
    """Unequal rows sharing a bucket must still be told apart by its call, and
    buckets left empty must not shift the numbering."""
    from rodu_dask import _hashed_tasks

    real = _hashed_tasks.row_hashes
    fake = {"constant": lambda r: np.full(len(r), np.uint64(0xDEADBEEF00000000)),
            "three values": lambda r: (real(r) % np.uint64(3)) << np.uint64(62),
            "top of range": lambda r: np.full(len(r), np.uint64(2**64 - 1))}[hashes]
    monkeypatch.setattr(_hashed_tasks, "row_hashes", fake)
    q = shape(np.random.default_rng(23), 2000, dtype)
    with dask.config.set(scheduler="synchronous"):
        got = dask.compute(*rodu_dask.unique_rows(chunked(q, 7), 0.0, True, "lexicographic"))
    assert "buckets" in rodu_dask.last_run
    assert_same(one_lex_call(q, 0.0, True), got)


def _structured(kind, rng, n, dtype):
    if kind == "powers of two":
        return (2.0 ** rng.integers(-60, 60, (n, 3))).astype(dtype)
    if kind == "small integers, 8 columns":
        return rng.integers(0, 8, (n, 8)).astype(dtype)
    return rng.integers(0, 100, (n, 3)).astype(dtype)


@pytest.mark.parametrize("kind", ["powers of two", "small integers, 8 columns", "integer lattice"])
@pytest.mark.parametrize("dtype", [np.float32, np.float64])
def test_buckets_stay_balanced_on_structured_values(kind, dtype):
    """Floats whose information sits in their top bits (few exponents, small
    integers) must still spread over all buckets: a crowded bucket makes its
    call the slowest task, or too large for one task."""
    from rodu_dask import _hashed_tasks

    distinct = np.unique(_structured(kind, np.random.default_rng(31), 200_000, dtype), axis=0)
    buckets = 256
    load = np.bincount(_hashed_tasks.bucket_labels(distinct, buckets).astype(np.int64), minlength=buckets)
    assert load.max() <= 1.5 * len(distinct) / buckets


@pytest.mark.parametrize("chunks", [1, 7, 2000])
@pytest.mark.parametrize("dtype", [np.float32, np.float64])
def test_first_occurrence_of_nan_payloads_and_signed_zeros(dtype, chunks):
    q = payload_nans(np.random.default_rng(29), 2000, dtype)
    with dask.config.set(scheduler="synchronous"):
        got = dask.compute(*rodu_dask.unique_rows(chunked(q, chunks), 0.0, True, "lexicographic"))
    assert_same(one_lex_call(q, 0.0, True), got)



@pytest.mark.parametrize("chunks", [1, 7])
@pytest.mark.parametrize("dtype", [">f4", ">f8"])
def test_first_occurrence_of_big_endian_signed_zeros(dtype, chunks):
    """Bits read in the array's own byte order put a swapped sign bit among the
    low bits, where no factor drops it: -0.0 and 0.0 must still meet."""
    rng = np.random.default_rng(37)
    q = rng.integers(0, 60, (6000, 3)).astype(dtype)
    q[rng.random(q.shape) < 0.3] = 0.0
    q[rng.random(q.shape) < 0.5] *= -1
    with dask.config.set(scheduler="synchronous"):
        got = dask.compute(*rodu_dask.unique_rows(chunked(q, chunks), 0.0, True, "lexicographic"))
    assert "buckets" in rodu_dask.last_run
    assert_same(one_lex_call(q, 0.0, True), got)

@pytest.mark.parametrize("rank_kind", [np.int32, np.int64])
def test_first_occurrence_numbers_past_int32_are_not_wrapped(rank_kind):
    """More groups than int32 holds: a stretch's int32 ranks plus an offset
    below 2^31 must reach past 2^31 in int64, whatever NumPy's promotion rules
    make of an int32 array plus an int64 scalar."""
    from rodu_dask import _hashed_tasks

    top = np.iinfo(np.int32).max
    res = {"inv": np.array([0, 4, 1, 3, 2, 4, 0], np.int32), "sizes": np.array([4, 3], np.int64)}
    offsets = np.array([0, top - 1, top + 2, top + 5], np.int64)
    ranks = (np.array([0], rank_kind), np.array([0, 1, 2], rank_kind), np.array([1], rank_kind))
    per_group = np.array([0, top - 1, top, top + 1, top + 3], np.int64)
    got = _hashed_tasks.bucket_inverse(res, offsets, False, *ranks)
    assert [g.dtype for g in got] == [np.dtype(np.int64)] * 2
    np.testing.assert_array_equal(np.concatenate(got), per_group[res["inv"]])


def graph_depths(monkeypatch):
    """Records the layers of every high-level graph dask culls: culling walks
    the needed keys once per layer, so a graph with a layer per task costs the
    client time that grows with the square of the chunks."""
    from dask.highlevelgraph import HighLevelGraph

    depths = []
    real = HighLevelGraph.cull

    def recording(self, keys):
        depths.append(len(self.layers))
        return real(self, keys)

    monkeypatch.setattr(HighLevelGraph, "cull", recording)
    return depths


@pytest.mark.parametrize("sorted_index", [False, True])
@pytest.mark.parametrize("method, tol", [("lexicographic", 0.0), ("lexicographic", 0.5), ("axis", 0.5)])
def test_graphs_stay_few_layers_deep_however_many_chunks(monkeypatch, method, tol, sorted_index):
    q = few_values(np.random.default_rng(31), 3000, np.float64)
    expected = rodu.unique_rows(q, tol, sorted_index, method)
    deepest = {}
    for chunks in (4, 60):
        depths = graph_depths(monkeypatch)
        with dask.config.set(scheduler="synchronous"):
            result = rodu_dask.unique_rows(chunked(q, chunks), tol, sorted_index, method)
            layers = [len(r.__dask_graph__().layers) for r in result]
            got = dask.compute(*result)
        assert_same(expected, got)
        deepest[chunks] = max(depths + layers)
    assert deepest[60] == deepest[4] <= 8
