"""The lexicographic method on dask.

Exact deduplication (tolerance 0) is partitioned by ranges of the whole rows' key
order (see _lexicographic_tasks). Any other tolerance runs as one task: the query
is gathered into a single task (never into the client), which must fit one call,
and the results are split again so that `inverse` is chunked like the rows.
"""

from __future__ import annotations

import math

import dask.array as da
import numpy as np
from dask import delayed

import rodu

from . import _graph
from . import _lexicographic_tasks as lt
from . import _sweep_tasks as t
from ._hashed import _groups, _workers, first_occurrence
from ._hashed_tasks import pick
from ._numbering import number_groups
from ._sweep import SAMPLES_PER_RANGE, empty_results


def _one_call(tolerance: float, sorted_index: bool, *blocks: np.ndarray) -> tuple:
    rows = np.concatenate(blocks) if len(blocks) > 1 else blocks[0]
    u, idx, inv = rodu.unique_rows(rows, tolerance, sorted_index, "lexicographic")
    return u, idx.astype(np.int64), inv.astype(np.int64)


def _pick(result: tuple, k: int):
    return result[k]


def _slice(result: tuple, begin: int, end: int) -> np.ndarray:
    return result[2][begin:end]


def exact(x: da.Array, sorted_index: bool, task_rows: int):
    n, w = x.shape
    sizes = np.asarray(x.chunks[0], np.int64)
    bounds = np.concatenate(([0], np.cumsum(sizes))).astype(np.int64)
    nchunks = len(sizes)
    blocks = [k[0] for k in x.__dask_keys__()]
    workers = _workers()
    ranges = max(min(nchunks, 2 * workers), math.ceil(2 * n / task_rows))
    stride = max(1, n // (SAMPLES_PER_RANGE * ranges))
    sample, split, piece, gathered, raw, end, result, summary = _graph.names(
        "rodu-key-sample", "rodu-key-split", "rodu-key-piece", "rodu-key-range", "rodu-key-call", "rodu-key-ends",
        "rodu-key-result", "rodu-key-summary")
    tasks: dict = {(sample, c): (lt.sample_chunk, b, int(bounds[c]), stride) for c, b in enumerate(blocks)}
    samples = _graph.compute(tasks, list(tasks), x)
    keys = np.concatenate([s["key"] for s in samples])
    rows = np.concatenate([s["row"] for s in samples])
    by_row = np.argsort(rows, kind="stable")
    order = by_row[np.argsort(keys[by_row], kind="stable")]
    picks = np.unique(np.round(np.arange(1, ranges) * len(order) / ranges).astype(np.int64))
    picks = picks[(picks > 0) & (picks < len(order))]
    cut_keys, cut_rows = keys[order[picks]], rows[order[picks]]
    ranges = len(cut_keys) + 1

    # The splits are only inputs of the ranges' pieces: the scheduler releases
    # them once each range holds its rows. Consecutive chunks are split
    # together, about one group per worker, so that the pieces number groups
    # times ranges rather than chunks times ranges.
    starts = _groups(bounds, min(nchunks, max(workers, math.ceil(n / task_rows))))
    ng = len(starts) - 1
    tasks = {}
    for g in range(ng):
        tasks[(split, g)] = (lt.split_chunks, int(bounds[starts[g]]), cut_keys, cut_rows,
                             *blocks[starts[g]:starts[g + 1]])
        for i in range(ranges + 1):
            tasks[(piece, g, i)] = (pick, (split, g), i)
    for i in range(ranges + 1):
        tasks[(gathered, i)] = (t.gather_pieces, *[(piece, g, i) for g in range(ng)])
        tasks[(raw, i)] = (lt.run_range, (gathered, i), task_rows, i == ranges, sorted_index)
    kept = _graph.persist(tasks, [(raw, i) for i in range(ranges + 1)], x)
    ends = _graph.compute({**kept, **{(end, i): (lt.ends_summary, (raw, i)) for i in range(ranges + 1)}},
                          [(end, i) for i in range(ranges + 1)])

    # A run of equal rows cut by one or more cuts is one group, owned by the
    # range where it begins; the rows holding NaN (the last range) never join.
    continued_from = [-1] * (ranges + 1)
    continues = [False] * (ranges + 1)
    open_key, open_rep, owner = None, -1, -1
    for i in range(ranges):
        e = ends[i]
        if e["count"] == 0:
            continue
        if open_key is not None and e["first_key"] == open_key:
            continued_from[i] = open_rep
            continues[owner] = True
            if e["count"] == 1:
                continue
        open_key, open_rep, owner = e["last_key"], e["last_rep"], i
    tasks = {**kept, **{(result, i): (lt.as_range_result, (raw, i), continued_from[i], continues[i])
                        for i in range(ranges + 1)}}
    results = [(result, i) for i in range(ranges + 1)]
    kept = _graph.persist(tasks, results)
    summaries = _graph.compute({**kept, **{(summary, i): (t.range_summary, (result, i)) for i in range(ranges + 1)}},
                               [(summary, i) for i in range(ranges + 1)])
    del tasks  # the calls' raw results are no longer needed once the ranges' results are kept
    unique, index, inverse = number_groups(kept, results, summaries, sorted_index, x, bounds, w)
    return unique, index, inverse, {"ranges": ranges + 1, "rows_in_calls": n}


# Empty stretches each chunk reports at most; fewer only means fewer cuts to choose from.
MAX_GAPS_PER_CHUNK = 4096


def _intersect(a: tuple, b: tuple) -> tuple:
    """Intersection of two sorted lists of disjoint open intervals."""
    lo, hi = [], []
    i = j = 0
    while i < len(a[0]) and j < len(b[0]):
        l, h = max(a[0][i], b[0][j]), min(a[1][i], b[1][j])
        if l < h:
            lo.append(l)
            hi.append(h)
        if a[1][i] < b[1][j]:
            i += 1
        else:
            j += 1
    return np.array(lo, a[0].dtype), np.array(hi, a[0].dtype)


def gapped(x: da.Array, tolerance: float, sorted_index: bool, task_rows: int):
    """Positive tolerance: parts separated by first-coordinate gaps wider than the
    tolerance, where no group can cross and each part groups as it does alone."""
    n, w = x.shape
    dtype = x.dtype.type
    tol = dtype(tolerance)
    sizes = np.asarray(x.chunks[0], np.int64)
    bounds = np.concatenate(([0], np.cumsum(sizes))).astype(np.int64)
    nchunks = len(sizes)
    blocks = [k[0] for k in x.__dask_keys__()]
    workers = _workers()
    parts = max(min(nchunks, 2 * workers), math.ceil(2 * n / task_rows))
    stride = max(1, n // (SAMPLES_PER_RANGE * parts))
    (gaps,) = _graph.names("rodu-gap-report")
    reports = _graph.compute({(gaps, c): (lt.gap_chunk, b, tol, MAX_GAPS_PER_CHUNK, stride) for c, b in enumerate(blocks)},
                             [(gaps, c) for c in range(nchunks)], x)
    empty = (reports[0]["lo"], reports[0]["hi"])
    for r in reports[1:]:
        empty = _intersect(empty, (r["lo"], r["hi"]))
    with np.errstate(invalid="ignore", over="ignore"):
        wide = empty[1] - empty[0] > tol
    lo = empty[0][wide]
    sample = np.sort(np.concatenate([r["sample"] for r in reports]))
    thresholds = np.empty(0, x.dtype)
    if len(lo) and len(sample):
        targets = sample[np.round(np.arange(1, parts) * len(sample) / parts).astype(np.int64).clip(0, len(sample) - 1)]
        near = np.searchsorted(lo, targets).clip(0, len(lo) - 1)
        thresholds = np.unique(lo[near])
        thresholds = thresholds[np.isfinite(thresholds)]
    k = len(thresholds) + 1
    split, piece, gathered, result, summary = _graph.names(
        "rodu-gap-split", "rodu-gap-piece", "rodu-gap-part", "rodu-gap-result", "rodu-gap-summary")
    starts = _groups(bounds, min(nchunks, max(workers, math.ceil(n / task_rows))))
    ng = len(starts) - 1
    tasks = {}
    for g in range(ng):
        tasks[(split, g)] = (lt.gap_split_chunks, int(bounds[starts[g]]), thresholds, *blocks[starts[g]:starts[g + 1]])
        for i in range(k + 1):
            tasks[(piece, g, i)] = (pick, (split, g), i)
    for i in range(k + 1):
        tasks[(gathered, i)] = (t.gather_pieces, *[(piece, g, i) for g in range(ng)])
        tasks[(result, i)] = (lt.as_range_result, (lt.run_range, (gathered, i), task_rows, i == k, sorted_index,
                                                   tolerance), -1, False)
    results = [(result, i) for i in range(k + 1)]
    kept = _graph.persist(tasks, results, x)
    summaries = _graph.compute({**kept, **{(summary, i): (t.range_summary, (result, i)) for i in range(k + 1)}},
                               [(summary, i) for i in range(k + 1)])
    unique, index, inverse = number_groups(kept, results, summaries, sorted_index, x, bounds, w)
    return unique, index, inverse, {"ranges": k + 1, "rows_in_calls": n}


def lexicographic(x: da.Array, tolerance: float, sorted_index: bool, task_rows: int):
    n, w = x.shape
    if n and w and tolerance == 0:
        if sorted_index:
            hashed = first_occurrence(x, task_rows)
            if hashed is not None:
                return hashed
        return exact(x, sorted_index, task_rows)
    if n and w and tolerance > 0:
        return gapped(x, tolerance, sorted_index, task_rows)
    if n > task_rows:
        raise ValueError(
            f"the lexicographic method runs as one task here, and the query's {n} rows exceed the per-task "
            f"limit of {task_rows} rows"
        )
    if n == 0:
        return (*empty_results(w, x.dtype), {"ranges": 0})
    blocks = list(x.to_delayed().ravel())
    result = delayed(_one_call)(tolerance, sorted_index, *blocks)
    unique = da.from_delayed(delayed(_pick)(result, 0), shape=(np.nan, w), dtype=x.dtype)
    index = da.from_delayed(delayed(_pick)(result, 1), shape=(np.nan,), dtype=np.int64)
    edges = np.concatenate(([0], np.cumsum(x.chunks[0])))
    inverse = da.concatenate([
        da.from_delayed(delayed(_slice)(result, int(edges[k]), int(edges[k + 1])), shape=(int(edges[k + 1] - edges[k]),),
                        dtype=np.int64)
        for k in range(len(x.chunks[0]))
    ])
    return unique, index, inverse, {"ranges": 1}
