"""Exact deduplication numbered by first occurrence, driven from the client.

The rows are spread over buckets by a hash of their bits (see _hashed_tasks):
no sample, no cut keys and no sort across chunks, one pass over the data. The
client persists the routing and the buckets' calls, reads back per-bucket and
per-chunk counts only, and builds the rest (ranking the first rows, routing the
numbers back to the rows) as a graph the caller computes. A bucket must fit one
call: when the hash heaps more rows into one bucket than a task may take (a
group of identical rows larger than that), the caller falls back to cutting
the key order, which can split such a group.
"""

from __future__ import annotations

import math

import dask
import dask.array as da
import numpy as np
from dask import delayed

from . import _hashed_tasks as h

# Buckets are uint16-labelled; more would only mean smaller calls.
MAX_BUCKETS = 65534


def first_occurrence(x: da.Array, task_rows: int):
    """(unique, index, inverse, stats), or None when a bucket would exceed the
    per-task limit."""
    n, w = x.shape
    sizes = np.asarray(x.chunks[0], np.int64)
    bounds = np.concatenate(([0], np.cumsum(sizes))).astype(np.int64)
    nchunks = len(sizes)
    blocks = list(x.to_delayed().ravel())
    buckets = min(MAX_BUCKETS, max(nchunks, math.ceil(2 * n / task_rows)))
    nb = buckets + 1  # the last holds the rows with a NaN

    routed = [delayed(h.route_chunk, nout=nb + 2)(b, buckets) for b in blocks]
    pieces = dask.persist(*[[r[k] for k in range(nb)] for r in routed])
    orders = dask.persist(*[r[nb] for r in routed])
    counts = np.array(dask.compute(*[r[nb + 1] for r in routed]), np.int64).reshape(nchunks, nb)
    if counts.sum(axis=0).max(initial=0) > task_rows:
        return None

    results = dask.persist(*[
        delayed(h.run_bucket)(bounds, task_rows, *[pieces[c][b] for c in range(nchunks)]) for b in range(nb)
    ])
    del pieces
    firsts = np.array(dask.compute(*[delayed(h.bucket_counts)(r) for r in results]), np.int64).reshape(nb, nchunks)
    per_chunk = firsts.sum(axis=0)
    offsets = np.concatenate(([0], np.cumsum(per_chunk)))

    numbered = [
        delayed(h.number_chunk, nout=nb + 2)(int(offsets[c]), *[delayed(h.bucket_firsts)(r, c) for r in results])
        for c in range(nchunks)
    ]
    back = [
        delayed(h.bucket_inverse, nout=nchunks)(results[b], *[numbered[c][2 + b] for c in range(nchunks)])
        for b in range(nb)
    ]
    inverse = da.concatenate([
        da.from_delayed(delayed(h.chunk_inverse)(orders[c], *[back[b][c] for b in range(nb)]),
                        shape=(int(sizes[c]),), dtype=np.int64)
        for c in range(nchunks)
    ])
    index = da.concatenate([
        da.from_delayed(numbered[c][0], shape=(int(per_chunk[c]),), dtype=np.int64) for c in range(nchunks)
    ])
    unique = da.concatenate([
        da.from_delayed(numbered[c][1], shape=(int(per_chunk[c]), w), dtype=x.dtype) for c in range(nchunks)
    ])
    return unique, index, inverse, {"buckets": nb, "rows_in_calls": n}
