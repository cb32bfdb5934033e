"""Exact deduplication numbered by first occurrence, driven from the client.

The rows are spread over buckets by a hash of their bits (see _hashed_tasks):
no sample, no cut keys and no sort across chunks, one pass over the data.
Each chunk is routed where it was read, unless there are many more chunks
than workers: then consecutive chunks are routed together, a few groups per
worker, so that each exchange between routings and buckets stays a few
hundred pieces rather than chunks times buckets. The client persists the
routing and the buckets' calls, reads back one array of counts (how many first
rows of all buckets together lie between points of a grid of row numbers,
summed on the workers, from which it picks stretches holding about equal
numbers of first rows), and builds the rest (the
first rows ranked stretch by stretch, the ranks' offsets added, the numbers
routed back to the rows) as a graph the caller computes. The graph
is written out key by key: thousands of pieces built as delayed objects cost
the client more than the workers spend on them.

A bucket must fit one call: when the hash heaps more rows into one bucket than a
task may take (a group of identical rows larger than that), the caller falls
back to cutting the key order, which can split such a group.
"""

from __future__ import annotations

import math
import os
import uuid

import dask
import dask.array as da
import numpy as np
from dask.base import tokenize
from dask.delayed import Delayed
from dask.highlevelgraph import HighLevelGraph

from . import _graph
from . import _hashed_tasks as h
from ._workers import worker_threads

# Buckets are uint16-labelled; more would only mean smaller calls.
MAX_BUCKETS = 65534
# Routings per worker at most: beyond it consecutive chunks are routed together,
# so that the pieces stay a few per worker and bucket however many chunks.
ROUTES_PER_WORKER = 4
# Grid points per stretch of numbered rows: the stretches' first rows come out
# even to about this fraction of one stretch's.
GRID_PER_STRETCH = 64
# Buckets' grid counts summed by one task at most: the grid grows with the
# workers and so do the buckets, so the client reading every bucket's counts
# would take the square of the workers (half a gigabyte at a thousand); summed
# in a tree, no task takes more than this many grids and the client one.
COUNTS_PER_SUM = 8


def _workers() -> int:
    """Worker threads of the active distributed client, else this machine's CPUs
    (only the sizes of the pieces depend on it, never the results)."""
    threads = worker_threads()
    if threads is None:
        return os.cpu_count() or 1
    return max(1, sum(threads.values()))


def _groups(bounds: np.ndarray, parts: int) -> np.ndarray:
    """Chunk numbers where each of about `parts` groups of consecutive chunks of
    about equal rows begins, and the end."""
    n = int(bounds[-1])
    targets = np.linspace(0, n, parts + 1)[1:-1]
    starts = np.searchsorted(bounds, targets, side="left")
    return np.unique(np.concatenate(([0], starts, [len(bounds) - 1]))).astype(np.int64)


def first_occurrence(x: da.Array, task_rows: int):
    """(unique, index, inverse, stats), or None when a bucket would exceed the
    per-task limit."""
    n, w = x.shape
    sizes = np.asarray(x.chunks[0], np.int64)
    bounds = np.concatenate(([0], np.cumsum(sizes))).astype(np.int64)
    nchunks = len(sizes)
    workers = _workers()
    buckets = min(MAX_BUCKETS, max(workers, math.ceil(2 * n / task_rows)))
    nb = buckets + 1  # the last holds the rows with a NaN
    # Stretches of rows whose groups one task numbers: about one per worker,
    # picked once the buckets' first rows are known so that each holds about
    # as many of them (first rows crowd the query's first rows when groups
    # repeat: by rows, the first of three stretches got 3/4 of them), from a
    # grid of row numbers the buckets count their first rows on.
    stretches = min(nchunks, max(workers, math.ceil(n / task_rows)))
    grid = np.unique(np.linspace(0, n, GRID_PER_STRETCH * stretches + 1).round().astype(np.int64))
    keys = [k[0] for k in x.__dask_keys__()]
    # Chunks are routed one by one up to a few per worker, else in groups of
    # consecutive chunks.
    if nchunks <= ROUTES_PER_WORKER * workers:
        rstarts = np.arange(nchunks + 1, dtype=np.int64)
    else:
        rstarts = _groups(bounds, ROUTES_PER_WORKER * workers)
    nr = len(rstarts) - 1
    rbounds = bounds[rstarts]

    # Fresh names per call, as delayed gives: a query read from a store that
    # changed since must not be answered from an earlier call's pieces.
    tok = tokenize(x, buckets, task_rows, uuid.uuid4().hex)
    route, piece, bucket, order = (f"{s}-{tok}" for s in ("hashed-route", "hashed-piece", "hashed-bucket",
                                                          "hashed-order"))
    # A chunk routed by itself is routed where it was read: routing a group of
    # chunks together first copies the chunks read elsewhere to the one worker
    # that routes them. The pieces picked from one routing are named as a task
    # group of their own: a few hundred picks from fewer than five tasks would
    # be taken by the distributed scheduler for root tasks and spread over the
    # workers regardless of where their input lies, each copying a whole
    # routing (every bucket's rows) to pick out one bucket's.
    layer: dict = {}
    for r in range(nr):
        layer[(route, r)] = (h.route_rows, buckets, *keys[rstarts[r]:rstarts[r + 1]])
        for b in range(nb):
            layer[(f"{piece}-{r}", b)] = (h.pick, (route, r), b)
        layer[(order, r)] = (h.pick, (route, r), nb)
    for b in range(nb):
        layer[(bucket, b)] = (h.run_bucket, rbounds, grid, task_rows, *[(f"{piece}-{r}", b) for r in range(nr)])
    kept = _graph.persist(layer, [(bucket, b) for b in range(nb)] + [(order, r) for r in range(nr)], x)
    count = f"hashed-count-{tok}"
    sums: dict = {}
    level = [(h.bucket_counts, (bucket, b)) for b in range(nb)]
    depth = 0
    while True:
        for k, task in enumerate(level):
            sums[(f"{count}-{depth}", k)] = task
        if len(level) == 1:
            break
        level = [(h.sum_counts, *[(f"{count}-{depth}", k) for k in range(j, min(j + COUNTS_PER_SUM, len(level)))])
                 for j in range(0, len(level), COUNTS_PER_SUM)]
        depth += 1
    top = f"{count}-{depth}"
    counted = HighLevelGraph.from_collections(top, {**kept, **sums}, dependencies=[])
    over, per_cell = dask.compute(Delayed((top, 0), counted, layer=top))[0]
    if over:
        return None
    # All buckets' first rows below each grid point.
    total = np.concatenate(([0], np.cumsum(per_cell, dtype=np.int64)))
    at = np.searchsorted(total, total[-1] * np.arange(1, stretches) / stretches, side="left")
    at = np.unique(np.concatenate(([0], at, [len(grid) - 1]))).astype(np.int64)
    ng = len(at) - 1
    per_group = np.diff(total[at])
    offsets = np.concatenate(([0], np.cumsum(per_group)))
    # Numbers below 2^31 go back to the chunks as int32, half the bytes.
    narrow = bool(offsets[-1] <= np.iinfo(np.int32).max)

    number, npiece, bpiece, binv, bi, ginv = (f"{s}-{tok}" for s in (
        "hashed-number", "hashed-numbers", "hashed-firsts", "hashed-bucket-inverse", "hashed-back", "hashed-rows"))
    late: dict = dict(kept)
    # Each bucket's stretches are a task group of their own, as the picks of a
    # routing are (above): named as one group of buckets times stretches, they
    # were taken for root tasks and each copied a whole bucket's result.
    for g in range(ng):
        for b in range(nb):
            late[(f"{bpiece}-{b}", g)] = (h.bucket_piece, (bucket, b), int(grid[at[g]]), int(grid[at[g + 1]]))
        late[(number, g)] = (h.number_chunk, *[(f"{bpiece}-{b}", g) for b in range(nb)])
    for g in range(ng):
        for b in range(nb):
            late[(f"{npiece}-{g}", b)] = (h.pick, (number, g), 2 + b)
    # The slices of the buckets' numbers are grouped by routing, one task per
    # bucket, for the same reason.
    for b in range(nb):
        late[(binv, b)] = (h.bucket_inverse, (bucket, b), offsets, narrow, *[(f"{npiece}-{g}", b) for g in range(ng)])
        for r in range(nr):
            late[(f"{bi}-{r}", b)] = (h.pick, (binv, b), r)

    inv_name, idx_name, uniq_name = (f"{s}-{tok}" for s in ("hashed-inverse", "hashed-index", "hashed-unique"))
    idx_layer = {(idx_name, g): (h.pick, (number, g), 0) for g in range(ng)}
    uniq_layer = {(uniq_name, g, 0): (h.pick, (number, g), 1) for g in range(ng)}

    def array(name, own, chunks, dtype):
        return da.Array(HighLevelGraph.from_collections(name, {**late, **own}, dependencies=[]), name,
                        chunks, dtype=dtype)

    # A routing's inverse is put together where its order was kept. The slices
    # of a routing of several chunks are a task group of their own, which the
    # inverse's chunks only pass on: as one group of a task per chunk from
    # fewer than five tasks, the distributed scheduler would take the slices
    # for root tasks and copy each routing's whole inverse to wherever it
    # sends them.
    inv_layer: dict = {}
    for r in range(nr):
        whole = (h.rows_inverse, (order, r), *[(f"{bi}-{r}", b) for b in range(nb)])
        if rstarts[r + 1] - rstarts[r] == 1:
            inv_layer[(inv_name, int(rstarts[r]))] = whole
            continue
        late[(ginv, r)] = whole
        for j, c in enumerate(range(int(rstarts[r]), int(rstarts[r + 1]))):
            inv_layer[(f"{inv_name}-{r}", j)] = (h.rows_slice, (ginv, r), int(bounds[c] - rbounds[r]),
                                                 int(bounds[c + 1] - rbounds[r]))
            inv_layer[(inv_name, c)] = (h.passed_on, (f"{inv_name}-{r}", j))
    inverse = array(inv_name, inv_layer, (tuple(int(s) for s in sizes),), np.int64)
    index = array(idx_name, idx_layer, (tuple(int(k) for k in per_group),), np.int64)
    unique = array(uniq_name, uniq_layer, (tuple(int(k) for k in per_group), (w,)), x.dtype)
    return unique, index, inverse, {"buckets": nb, "row_groups": ng, "rows_in_calls": n}
