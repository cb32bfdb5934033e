"""The lexicographic method on dask: one task running one call on the whole query.

The query is gathered into a single task (never into the client), which must fit
one call; the results are split again so that `inverse` is chunked like the rows.
"""

from __future__ import annotations

import dask.array as da
import numpy as np
from dask import delayed

import rodu


def _one_call(tolerance: float, sorted_index: bool, *blocks: np.ndarray) -> tuple:
    rows = np.concatenate(blocks) if len(blocks) > 1 else blocks[0]
    u, idx, inv = rodu.unique_rows(rows, tolerance, sorted_index, "lexicographic")
    return u, idx.astype(np.int64), inv.astype(np.int64)


def _pick(result: tuple, k: int):
    return result[k]


def _slice(result: tuple, begin: int, end: int) -> np.ndarray:
    return result[2][begin:end]


def lexicographic(x: da.Array, tolerance: float, sorted_index: bool, task_rows: int):
    n, w = x.shape
    if n > task_rows:
        raise ValueError(
            f"the lexicographic method runs as one task here, and the query's {n} rows exceed the per-task "
            f"limit of {task_rows} rows"
        )
    if n == 0:
        return (da.zeros((0, w), x.dtype), da.zeros((0,), np.int64), da.zeros((0,), np.int64), {"ranges": 0})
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
