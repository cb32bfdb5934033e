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


def number_groups(kept: dict, results: list, summaries: list, sorted_index: bool, x, bounds: np.ndarray, w: int):
    """(unique, index, inverse) of the query `x` (chunked by `bounds`), whose
    ranges' results are the keys `results` of the graph `kept`."""
    ranges = len(results)
    nchunks = len(bounds) - 1
    sizes = np.diff(bounds)
    blocks = [k[0] for k in x.__dask_keys__()]
    counts = np.array([s["count"] for s in summaries], np.int64)
    (firsts, firsts_of, index_chunk, length, numbers, tail, outputs, inv_piece, inv_name, idx_name,
     uniq_name) = _graph.names("rodu-firsts", "rodu-firsts-of", "rodu-index-chunk", "rodu-length", "rodu-numbers",
                               "rodu-tail", "rodu-outputs", "rodu-inverse-piece", "rodu-inverse", "rodu-index",
                               "rodu-unique")
    tasks = dict(kept)
    if sorted_index:
        fix_gid, fix_min = [], []
        for s in summaries:
            fix_gid += [s["foreign_gid"], s["tail_gid"]]
            fix_min += [s["foreign_min"], s["tail_min"]]
        g, m = _sorted_pairs(fix_gid, fix_min)
        if len(g):
            heads = np.flatnonzero(np.concatenate(([True], g[1:] != g[:-1])))
            g, m = g[heads], np.minimum.reduceat(m, heads)
        for i, s in enumerate(summaries):
            # Each range gets the minima of its own crossing groups only.
            mine = np.isin(g, s["tail_gid"])
            tasks[(firsts, i)] = (t.own_firsts, results[i], g[mine], m[mine], bounds)
            for c in range(nchunks + 1):
                tasks[(firsts_of, i, c)] = (pick, (firsts, i), c)
        for c in range(nchunks):
            tasks[(index_chunk, c)] = (t.chunk_firsts, *[(firsts_of, i, c) for i in range(ranges)])
        # Kept whole, a range's firsts are picked by chunk where they lie: one
        # collection per piece would cost the client per piece again.
        kept = _graph.persist(tasks, [(firsts, i) for i in range(ranges)] + [(index_chunk, c) for c in range(nchunks)])
        tasks = {**tasks, **kept}
        for c in range(nchunks):
            tasks[(length, c)] = (len, (index_chunk, c))
        index_sizes = np.array(_graph.compute(tasks, [(length, c) for c in range(nchunks)]), np.int64)
        offsets = np.concatenate(([0], np.cumsum(index_sizes)))
        for i in range(ranges):
            tasks[(numbers, i)] = (t.own_numbers_first, (firsts_of, i, nchunks), offsets,
                                   *[(t.first_ranks, (index_chunk, c), (firsts_of, i, c)) for c in range(nchunks)])
        tasks.update(_graph.persist(tasks, [(numbers, i) for i in range(ranges)]))
        for i in range(ranges):
            tasks[(tail, i)] = (t.tail_numbers, results[i], (numbers, i))
        tails = _graph.compute(tasks, [(tail, i) for i in range(ranges)])
        for c in range(nchunks):
            tasks[(idx_name, c)] = (index_chunk, c)
            tasks[(uniq_name, c, 0)] = (t.take_rows, blocks[c], (index_chunk, c), int(bounds[c]))
        index_chunks = tuple(int(k) for k in index_sizes)
    else:
        offsets = np.concatenate(([0], np.cumsum(counts)))
        index_chunks = tuple(int(k) for k in counts)
        # In sweep order a crossing group's number is its range's offset plus its
        # rank there, which the summaries already hold: no round trip.
        tails = [(s["tail_gid"], s["tail_rank"] + offsets[i]) for i, s in enumerate(summaries)]
    fgid, fnum = _sorted_pairs([a for a, _ in tails], [b for _, b in tails])
    # Each range gets the numbers of the groups it continues only (its band's seeds).
    for i, s in enumerate(summaries):
        seeds = s["band_seeds"]
        at = np.minimum(np.searchsorted(fgid, seeds), max(len(fgid) - 1, 0))
        known = fgid[at] == seeds if len(fgid) else np.zeros(len(seeds), bool)
        if sorted_index:
            tasks[(outputs, i)] = (t.range_inverse, results[i], (numbers, i), seeds[known], fnum[at[known]], bounds)
            first_piece = 0
        else:
            # One task per range gives its seeds, their rows and its inverse
            # split by chunk, so a range's result is read where it lies, once.
            tasks[(outputs, i)] = (t.range_outputs_sweep, results[i], int(offsets[i]), seeds[known],
                                   fnum[at[known]], bounds)
            tasks[(idx_name, i)] = (pick, (outputs, i), 0)
            tasks[(uniq_name, i, 0)] = (pick, (outputs, i), 1)
            first_piece = 2
        for c in range(nchunks):
            tasks[(inv_piece, i, c)] = (pick, (outputs, i), first_piece + c)
    for c in range(nchunks):
        tasks[(inv_name, c)] = (t.chunk_inverse, int(sizes[c]), *[(inv_piece, i, c) for i in range(ranges)])
    inverse = _graph.array(tasks, inv_name, (tuple(int(s) for s in sizes),), np.int64, x)
    index = _graph.array(tasks, idx_name, (index_chunks,), np.int64, x)
    unique = _graph.array(tasks, uniq_name, (index_chunks, (w,)), x.dtype, x)
    return unique, index, inverse
