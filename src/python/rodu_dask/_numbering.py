"""Global numbers of the ranges' groups, and the three result arrays.

Both partitioned paths (the sweep and exact deduplication cut by key order)
end here with one result per range in the per-range layout of the sweep's
tasks: groups born in the range ("own", numbered in the range's order) and
groups continued from ranges before ("band", numbered where they were born).
Sweep order numbers own groups by range, then by rank in the range;
first-occurrence order ranks each group's smallest row over all ranges by
counting firsts chunk by chunk. Every step is written key by key (see _graph):
ranges times chunks pieces are normal here, and one delayed object each would
cost the client more than the workers spend on them.
"""

from __future__ import annotations

import numpy as np

from . import _graph
from . import _sweep_tasks as t
from ._hashed_tasks import pick


def _sorted_pairs(gids: list, values: list) -> tuple[np.ndarray, np.ndarray]:
    g = np.concatenate(gids) if gids else np.empty(0, np.int64)
    v = np.concatenate(values) if values else np.empty(0, np.int64)
    order = np.argsort(g, kind="stable")
    return g[order].astype(np.int64), v[order].astype(np.int64)


def number_groups(kept: dict, results: list, summaries: list, sorted_index: bool, x, bounds: np.ndarray, w: int,
                  home: list | None = None):
    """(unique, index, inverse) of the query `x` (chunked by `bounds`), whose
    ranges' results are the keys `results` of the graph `kept`; `home`, when
    given, names the worker that holds each range's result, where the tasks
    that read only that result are placed too."""
    ranges = len(results)
    nchunks = len(bounds) - 1
    sizes = np.diff(bounds)
    blocks = [k[0] for k in x.__dask_keys__()]
    counts = np.array([s["count"] for s in summaries], np.int64)
    (crossing, firsts, firsts_of, index_chunk, length, numbers, tail, outputs, inv_piece, inv_name, idx_name,
     uniq_name) = _graph.names("rodu-crossing", "rodu-firsts", "rodu-firsts-of", "rodu-index-chunk", "rodu-length",
                               "rodu-numbers", "rodu-tail", "rodu-outputs", "rodu-inverse-piece", "rodu-inverse",
                               "rodu-index", "rodu-unique")
    tasks = dict(kept)
    home = list(home or [])

    def placed(*names: str) -> dict:
        return {(nm, i): home[i] for nm in names for i in range(len(home))}

    def placed_by_chunk(name: str, pieces: int) -> dict:
        """The picks (name, range, piece) of one range's output, where it lies.
        Unplaced, the picks of fewer than five ranges' outputs form a task
        group that the distributed scheduler takes for root tasks and spreads
        over the workers, each copying a range's whole output to pick one
        chunk's share of it (one range per worker on up to four workers)."""
        return {(name, i, c): home[i] for i in range(len(home)) for c in range(pieces)}

    # Which range each crossing group was born in, from the summaries: the
    # tasks below are given the outputs of just the ranges they need, so that
    # no array of row numbers is written into a graph (at 5e7 rows those were
    # megabytes per range, sent through the scheduler).
    born_gid, born_in = _sorted_pairs([s["tail_gid"] for s in summaries],
                                      [np.full(len(s["tail_gid"]), i, np.int64) for i, s in enumerate(summaries)])

    def born(gids: np.ndarray) -> list:
        if not len(born_gid) or not len(gids):
            return []
        at = np.minimum(np.searchsorted(born_gid, gids), len(born_gid) - 1)
        return [int(j) for j in np.unique(born_in[at[born_gid[at] == gids]])]

    sources = [born(s["band_seeds"]) for s in summaries]
    if sorted_index:
        continuing: list = [[] for _ in range(ranges)]
        for j, s in enumerate(summaries):
            for i in born(s["foreign_gid"]):
                continuing[i].append(j)
        for i in range(ranges):
            tasks[(crossing, i)] = (t.crossing_minima, results[i])
        for i in range(ranges):
            tasks[(firsts, i)] = (t.own_firsts, results[i], bounds, *[(crossing, j) for j in continuing[i]])
            for c in range(nchunks + 1):
                tasks[(firsts_of, i, c)] = (pick, (firsts, i), c)
        for c in range(nchunks):
            tasks[(index_chunk, c)] = (t.chunk_firsts, *[(firsts_of, i, c) for i in range(ranges)])
        # Kept whole, a range's firsts are picked by chunk where they lie: one
        # collection per piece would cost the client per piece again.
        kept = _graph.persist(tasks, [(firsts, i) for i in range(ranges)] + [(index_chunk, c) for c in range(nchunks)],
                              placed={**placed(crossing, firsts), **placed_by_chunk(firsts_of, nchunks + 1)})
        tasks = {**tasks, **kept}
        for c in range(nchunks):
            tasks[(length, c)] = (len, (index_chunk, c))
        index_sizes = np.array(_graph.compute(tasks, [(length, c) for c in range(nchunks)]), np.int64)
        offsets = np.concatenate(([0], np.cumsum(index_sizes)))
        for i in range(ranges):
            tasks[(numbers, i)] = (t.own_numbers_first, (firsts_of, i, nchunks), offsets,
                                   *[(t.first_ranks, (index_chunk, c), (firsts_of, i, c)) for c in range(nchunks)])
        for i in range(ranges):
            tasks[(tail, i)] = (t.tail_numbers, results[i], (numbers, i))
        for c in range(nchunks):
            tasks[(idx_name, c)] = (index_chunk, c)
            tasks[(uniq_name, c, 0)] = (t.take_rows, blocks[c], (index_chunk, c), int(bounds[c]))
        index_chunks = tuple(int(k) for k in index_sizes)
    else:
        offsets = np.concatenate(([0], np.cumsum(counts)))
        index_chunks = tuple(int(k) for k in counts)
        # In sweep order a crossing group's number is its range's offset plus
        # its rank there: no round trip.
        for i in range(ranges):
            tasks[(tail, i)] = (t.tail_numbers_sweep, results[i], int(offsets[i]))
    for i in range(ranges):
        before = [(tail, j) for j in sources[i]]
        if sorted_index:
            tasks[(outputs, i)] = (t.range_inverse, results[i], (numbers, i), bounds, *before)
            first_piece = 0
        else:
            # One task per range gives its seeds, their rows and its inverse
            # split by chunk, so a range's result is read where it lies, once.
            tasks[(outputs, i)] = (t.range_outputs_sweep, results[i], int(offsets[i]), bounds, *before)
            tasks[(idx_name, i)] = (pick, (outputs, i), 0)
            tasks[(uniq_name, i, 0)] = (pick, (outputs, i), 1)
            first_piece = 2
        for c in range(nchunks):
            tasks[(inv_piece, i, c)] = (pick, (outputs, i), first_piece + c)
    for c in range(nchunks):
        tasks[(inv_name, c)] = (t.chunk_inverse, int(sizes[c]), *[(inv_piece, i, c) for i in range(ranges)])
    # Only first-occurrence order's unique rows are read from the query's
    # chunks; the other arrays leave the query's tasks out of their graphs.
    # After a worker is lost the scheduler can still know a chunk's task but
    # have forgotten its input, and a graph carrying such a task that none of
    # the keys asked for needs fails in the scheduler with a KeyError.
    at_home = placed(numbers, tail, outputs)
    at_home.update(placed_by_chunk(inv_piece, nchunks))
    if not sorted_index:
        at_home.update(placed(idx_name))
        at_home.update({(uniq_name, i, 0): home[i] for i in range(len(home))})
    inverse = _graph.array(tasks, inv_name, (tuple(int(s) for s in sizes),), np.int64, placed=at_home)
    index = _graph.array(tasks, idx_name, (index_chunks,), np.int64, placed=at_home)
    unique = _graph.array(tasks, uniq_name, (index_chunks, (w,)), x.dtype, x if sorted_index else None, placed=at_home)
    return unique, index, inverse
