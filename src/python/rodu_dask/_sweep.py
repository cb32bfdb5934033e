"""The partitioned sweep, driven from the client: cut, run, check, repair, number.

The client picks cut keys from a sample (one small round trip) and builds one
graph in which every range runs at once, is checked against the band seeds of
the ranges before it and, where it saw other band seeds than the true ones, is
rerun with the true seeds as lead-in; ranges still disagreeing then settle in a
chain of tasks (see docs/scale-out.md for why that is exact). The client waits
for the shuffle of the ranges' pieces and otherwise receives only per-range
summaries (counts, band and tail seeds), from which it checks the ranges and
numbers the groups crossing cuts. The data, the per-range
results and the result arrays stay on the workers as task outputs.
"""

from __future__ import annotations

import math

import dask
import dask.array as da
import numpy as np
from dask import delayed

from . import _sweep_tasks as t

# Rows of the sample per range from which the cut keys are chosen.
SAMPLES_PER_RANGE = 256
# How far below its cut, in tolerances, a range's first call reaches for lead-in
# rows. Only the seeds within one tolerance of the cut are checked; the rows below
# give a wrongly seeded lead-in room to fall into step before the band.
LEADIN_TOLERANCES = 8


def _choose_cuts(samples: list, ranges: int, dtype) -> tuple[np.ndarray, np.ndarray]:
    sp = np.concatenate([s["p"] for s in samples]).astype(dtype)
    sr = np.concatenate([s["row"] for s in samples])
    order = np.lexsort((sr, sp))  # sweep order: projection, row; NaN last
    if ranges <= 1 or len(order) == 0:
        return np.empty(0, dtype), np.empty(0, np.int64)
    picks = np.unique(np.round(np.arange(1, ranges) * len(order) / ranges).astype(np.int64))
    picks = picks[(picks > 0) & (picks < len(order))]
    return sp[order[picks]], sr[order[picks]]


def _sorted_pairs(gids: list, values: list) -> tuple[np.ndarray, np.ndarray]:
    g = np.concatenate(gids) if gids else np.empty(0, np.int64)
    v = np.concatenate(values) if values else np.empty(0, np.int64)
    order = np.argsort(g, kind="stable")
    return g[order].astype(np.int64), v[order].astype(np.int64)


def _wait_for(objects: list) -> None:
    """Waits until persisted objects are in the workers' memory, on a
    distributed scheduler. The calls hold the interpreter lock, so a worker
    busy with one cannot send data to its peers meanwhile: the shuffle of the
    ranges' pieces is let finish before the first call starts, or every range
    would wait on workers deep in their calls for its last pieces."""
    try:
        from distributed import futures_of, wait
    except ImportError:
        return
    futures = futures_of(objects)
    if futures:
        wait(futures)


def _reaching(cut_p: np.ndarray, i: int, tol) -> list:
    """The ranges before range i whose seeds may lie in its band: the one just
    below it, and earlier ones whose upper cut is still within the tolerance of
    range i's lower cut (their seeds' projections are at most that cut's)."""
    return [j for j in range(i - 1) if t.in_window(cut_p[i - 1], cut_p[j], tol)] + [i - 1]


def empty_results(w: int, dtype) -> tuple:
    """The results of a query without rows. dask.array.zeros takes the dtype by
    keyword only: given positionally it is dropped and float64 comes out."""
    return (da.zeros((0, w), dtype=dtype), da.zeros((0,), dtype=np.int64), da.zeros((0,), dtype=np.int64))


def sweep(x: da.Array, tolerance: float, sorted_index: bool, task_rows: int):
    dtype = x.dtype.type
    tol = dtype(tolerance)
    n, w = x.shape
    sizes = np.asarray(x.chunks[0], np.int64)
    bounds = np.concatenate(([0], np.cumsum(sizes))).astype(np.int64)
    nchunks = len(sizes)
    blocks = list(x.to_delayed().ravel())
    if n == 0:
        return (*empty_results(w, x.dtype), {"ranges": 0})

    ranges = max(nchunks, math.ceil(2 * n / task_rows))
    stride = max(1, n // (SAMPLES_PER_RANGE * ranges))
    samples = dask.compute(*[delayed(t.sample_chunk)(b, int(bounds[c]), stride) for c, b in enumerate(blocks)])
    lows = [s["min"] for s in samples if s["min"] is not None]
    if lows:
        lo, hi = min(lows), max(s["max"] for s in samples if s["max"] is not None)
        with np.errstate(invalid="ignore", over="ignore"):
            crowded = bool(tol > dtype(hi) - dtype(lo))
        if crowded:
            # Every finite sum lies within the tolerance of every other: any cut's
            # band would hold all rows below it, so one call runs the whole query.
            ranges = 1
    cut_p, cut_rows = _choose_cuts(list(samples), ranges, dtype)
    ranges = len(cut_p) + 1
    if ranges == 1 and n > task_rows:
        raise ValueError(
            f"the query's {n} rows have coordinate sums that all lie within the tolerance of each other, so the "
            f"sweep cannot be split, and they exceed the per-task limit of {task_rows} rows"
        )

    reach = tol
    if tol > 0 and np.isfinite(tol) and LEADIN_TOLERANCES > 1:
        with np.errstate(over="ignore"):
            reach = max(tol, dtype(LEADIN_TOLERANCES) * tol)
    splits = dask.persist(*[
        delayed(t.split_chunk, nout=ranges)(b, int(bounds[c]), cut_p, cut_rows, reach) for c, b in enumerate(blocks)
    ])
    # Each range's pieces are gathered into one persisted task output, so the
    # reruns' graphs stay one key deep and the chunks' splits can be released.
    pieces = list(dask.persist(*[
        delayed(t.gather_pieces)(*[splits[c][i] for c in range(nchunks)]) for i in range(ranges)
    ]))
    del splits
    _wait_for(pieces)
    next_cut = [cut_p[i] if i < ranges - 1 else None for i in range(ranges)]
    low_cut = [cut_p[i - 1] if i > 0 else None for i in range(ranges)]
    # Check and repair: range 0 has no lead-in and is exact; a range whose call
    # found the true seeds of its band is exact once the ranges before it are.
    # The first calls and the first repair step are one graph: every range is
    # checked at once against its predecessors' first results and rerun if it
    # disagrees, which settles clouds, whose wrong seeds die out within a few
    # tolerances of a cut. Its summaries come back in one round trip; only if a
    # range still disagrees does a chain of tasks follow (seed chains that run
    # along the whole query, as on a dense line), each link checked against the
    # settled ranges before it and rerun only if it still disagrees.
    first = [delayed(t.first_range, nout=2)(pieces[i], tol, low_cut[i], next_cut[i], task_rows)
             for i in range(ranges)]
    step = [first[0]]
    for i in range(1, ranges):
        step.append(delayed(t.settle_range, nout=2)(
            pieces[i], first[i][0], first[i][1], cut_p[i - 1], tol, next_cut[i], task_rows, w, 1,
            *[first[j][1] for j in _reaching(cut_p, i, tol)]))
    pairs = list(dask.persist(*step))
    summaries = list(dask.compute(*[delayed(t.second_of)(p) for p in pairs]))
    # Ranges still disagreeing after it go into the chain, from the first of them
    # to the last range; on clouds there are none and no chain is built.
    start = next((i for i in range(1, ranges)
                  if not np.array_equal(t.expected_band([summaries[j] for j in _reaching(cut_p, i, tol)],
                                                        cut_p[i - 1], tol, w)[0], summaries[i]["band_seeds"])),
                 None)
    if start is not None:
        settled = [delayed(t.second_of)(p) for p in pairs[:start]]
        chain = []
        for i in range(start, ranges):
            pair = delayed(t.settle_range, nout=2)(pieces[i], delayed(t.first_of)(pairs[i]), delayed(t.second_of)(pairs[i]),
                                                   cut_p[i - 1], tol, next_cut[i], task_rows, w, 2,
                                                   *[settled[j] for j in _reaching(cut_p, i, tol)])
            chain.append(pair)
            settled.append(pair[1])
        chain = list(dask.persist(*chain))
        fresh = dask.compute(*[delayed(t.second_of)(p) for p in chain])
        pairs[start:] = chain
        summaries[start:] = fresh
    results = [delayed(t.first_of)(p) for p in pairs]
    rounds = max((s["rerun"] for s in summaries), default=0)

    del pieces  # the ranges' inputs are no longer needed once all ranges agree
    unique, index, inverse = number_groups(results, summaries, sorted_index, blocks, bounds, x.dtype, w)
    stats = {"ranges": ranges, "repair_rounds": rounds,
             "rows_in_calls": int(sum(s["rows_in_calls"] for s in summaries))}
    return unique, index, inverse, stats


def number_groups(results: list, summaries: list, sorted_index: bool, blocks: list, bounds: np.ndarray, dtype,
                  w: int):
    """Global int64 numbers of the ranges' groups and the three result arrays.

    `results` follow the per-range layout of run_range: groups born in the range
    ("own", numbered in the range's order) and groups continued from ranges
    before ("band", numbered where they were born). Sweep order numbers own groups
    by range, then by rank in the range; first-occurrence order ranks each
    group's smallest row over all ranges by counting firsts chunk by chunk.
    """
    ranges = len(results)
    nchunks = len(bounds) - 1
    sizes = np.diff(bounds)
    counts = np.array([s["count"] for s in summaries], np.int64)
    index_parts: list = []
    unique_parts: list = []
    if sorted_index:
        fix_gid, fix_min = [], []
        for s in summaries:
            fix_gid += [s["foreign_gid"], s["tail_gid"]]
            fix_min += [s["foreign_min"], s["tail_min"]]
        g, m = _sorted_pairs(fix_gid, fix_min)
        if len(g):
            heads = np.flatnonzero(np.concatenate(([True], g[1:] != g[:-1])))
            g, m = g[heads], np.minimum.reduceat(m, heads)
        # Each range gets the minima of its own crossing groups only.
        mine = [np.isin(g, s["tail_gid"]) for s in summaries]
        firsts = dask.persist(*[
            delayed(t.own_firsts, nout=nchunks + 1)(r, g[k], m[k], bounds) for r, k in zip(results, mine)
        ])
        index_chunks = dask.persist(*[
            delayed(t.chunk_firsts)(*[firsts[i][c] for i in range(ranges)]) for c in range(nchunks)
        ])
        index_sizes = np.array(dask.compute(*[delayed(len)(ic) for ic in index_chunks]), np.int64)
        offsets = np.concatenate(([0], np.cumsum(index_sizes)))
        numbers = dask.persist(*[
            delayed(t.own_numbers_first)(firsts[i][nchunks], offsets,
                                         *[delayed(t.first_ranks)(index_chunks[c], firsts[i][c]) for c in range(nchunks)])
            for i in range(ranges)
        ])
        index_parts = list(index_chunks)
        unique_parts = [delayed(t.take_rows)(blocks[c], index_chunks[c], int(bounds[c])) for c in range(nchunks)]
    else:
        offsets = np.concatenate(([0], np.cumsum(counts)))
        index_sizes = counts

    if sorted_index:
        tails = dask.compute(*[delayed(t.tail_numbers)(results[i], numbers[i]) for i in range(ranges)])
    else:
        # In sweep order a crossing group's number is its range's offset plus its
        # rank there, which the summaries already hold: no round trip.
        tails = [(s["tail_gid"], s["tail_rank"] + offsets[i]) for i, s in enumerate(summaries)]
    fgid, fnum = _sorted_pairs([a for a, _ in tails], [b for _, b in tails])
    # Each range gets the numbers of the groups it continues only (its band's seeds).
    inv_split = []
    for i, s in enumerate(summaries):
        seeds = s["band_seeds"]
        at = np.minimum(np.searchsorted(fgid, seeds), max(len(fgid) - 1, 0))
        known = fgid[at] == seeds if len(fgid) else np.zeros(len(seeds), bool)
        if sorted_index:
            inv_split.append(delayed(t.range_inverse, nout=nchunks)(results[i], numbers[i], seeds[known],
                                                                    fnum[at[known]], bounds))
        else:
            # One task per range gives its seeds, their rows and its inverse
            # split by chunk, so a range's result is read where it lies, once.
            out = delayed(t.range_outputs_sweep, nout=nchunks + 2)(results[i], int(offsets[i]), seeds[known],
                                                                   fnum[at[known]], bounds)
            inv_split.append([out[2 + c] for c in range(nchunks)])
            index_parts.append(out[0])
            unique_parts.append(out[1])
    inverse = da.concatenate([
        da.from_delayed(delayed(t.chunk_inverse)(int(sizes[c]), *[inv_split[i][c] for i in range(ranges)]),
                        shape=(int(sizes[c]),), dtype=np.int64)
        for c in range(nchunks)
    ])
    index = da.concatenate([
        da.from_delayed(p, shape=(int(k),), dtype=np.int64) for p, k in zip(index_parts, index_sizes)
    ])
    unique = da.concatenate([
        da.from_delayed(p, shape=(int(k), w), dtype=dtype) for p, k in zip(unique_parts, index_sizes)
    ])
    return unique, index, inverse
