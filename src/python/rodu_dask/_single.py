"""A sweep of one range: one call in one task, its results handed out by chunk.

When the query is not cut (one chunk on a scheduler without workers, or sums
that all lie within the tolerance of each other, as on a plane orthogonal to the
ones direction, where any cut's band would hold every row below it), the
partitioned sweep would give one task every row anyway, and that task's call
answers the whole query. Its own results are then the results, bit for bit, and
nothing of the range machinery can change them: so the task joins the chunks,
makes the call with the caller's order and keeps its three arrays, and only the
inverse is sliced back into the query's chunks. That spares what a lone range
costs on top of its call: splitting every chunk by range, copying the rows into
pieces and joining them again, and renumbering the call's seeds as one range
and then globally. One call's 32-bit results are widened per piece, where they
are read, rather than all at once in the task that holds them.
"""

from __future__ import annotations

import numpy as np

import rodu

from . import _graph
from ._allocator import reusing_memory


@reusing_memory
def whole_call(tolerance, sorted_index, *blocks: np.ndarray) -> tuple:
    rows = blocks[0] if len(blocks) == 1 else np.concatenate(blocks)
    return rodu.unique_rows(np.ascontiguousarray(rows), float(tolerance), bool(sorted_index), "axis")


def group_count(result: tuple) -> int:
    return len(result[1])


def unique_of(result: tuple) -> np.ndarray:
    return result[0]


def index_of(result: tuple) -> np.ndarray:
    return result[1].astype(np.int64)


def inverse_piece(result: tuple, lo: int, hi: int) -> np.ndarray:
    return result[2][lo:hi].astype(np.int64)


def single_range(x, tolerance, sorted_index: bool, bounds: np.ndarray, w: int) -> tuple:
    """(unique, index, inverse, stats) of the query `x`, chunked by `bounds`, by one call."""
    blocks = [k[0] for k in x.__dask_keys__()]
    call, count, uniq_name, idx_name, inv_name = _graph.names(
        "rodu-sweep-whole", "rodu-sweep-whole-count", "rodu-unique", "rodu-index", "rodu-inverse")
    kept = _graph.persist({(call, 0): (whole_call, tolerance, bool(sorted_index), *blocks)}, [(call, 0)], x)
    # The unique rows' and index's one chunk needs its length in the graph.
    (groups,) = _graph.compute({**kept, (count, 0): (group_count, (call, 0))}, [(count, 0)])
    tasks = dict(kept)
    tasks[(uniq_name, 0, 0)] = (unique_of, (call, 0))
    tasks[(idx_name, 0)] = (index_of, (call, 0))
    for c in range(len(bounds) - 1):
        tasks[(inv_name, c)] = (inverse_piece, (call, 0), int(bounds[c]), int(bounds[c + 1]))
    sizes = tuple(int(s) for s in np.diff(bounds))
    inverse = _graph.array(tasks, inv_name, (sizes,), np.int64)
    index = _graph.array(tasks, idx_name, ((int(groups),),), np.int64)
    unique = _graph.array(tasks, uniq_name, ((int(groups),), (w,)), x.dtype)
    stats = {"ranges": 1, "repair_rounds": 0, "rows_in_calls": int(bounds[-1])}
    return unique, index, inverse, stats
