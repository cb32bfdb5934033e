"""The tasks of the partitioned sweep; each runs on a worker on one chunk or one range.

A range is the set of rows whose sweep key (projection, then row number; NaN
projections last) lies between two cut keys. Its call sees the range's rows and,
as lead-in, the rows of the band below its lower cut whose windows may reach into
the range, first the band's rows, then the range's, each in ascending row number:
where a band row and a range row tie on the projection, the band row's key lies
below the cut and so its row number is the smaller, and the call's own stable
sort orders them exactly as the whole query's sort does. Results carry int64 row numbers (`gid`)
so that nothing depends on one call's 32-bit range.

Group identity across tasks is the seed's row number: a group is born at its seed
in exactly one range and may take rows in later ranges, where its seed is part of
the lead-in. The small summaries these tasks return (band seeds, counts) are all
the client ever sees.
"""

from __future__ import annotations

import numpy as np

import rodu

from . import _chain
from ._allocator import reusing_memory
from ._rows import in_window, projections, take

_EMPTY = np.empty(0, np.int64)


@reusing_memory
def read_chunk(block: np.ndarray) -> tuple:
    """A chunk and its projections, kept on its worker from the sample to the
    split, so that a query read from a store (zarr's decoding costs about half
    as much as a call on the rows) is read and summed once, not once for each."""
    return block, projections(block)


def _with_projections(chunk) -> tuple:
    """(block, projections) of a chunk as the graph gives it: a block, or the
    pair read_chunk kept."""
    if isinstance(chunk, tuple):
        return chunk
    return chunk, projections(chunk)


@reusing_memory
def sample_chunk(chunk, offset: int, stride: int) -> dict:
    """The keys of every stride-th row of the query (any rows give valid cuts;
    an even sample gives even ranges), and the finite extremes. The rows are
    counted from the query's start, not the chunk's: the stride follows the
    ranges, not the chunks, and may be longer than a chunk, whose own count
    would then pick none of its rows and leave the query without cuts.
    `chunk` is a block or what read_chunk made of one."""
    _, p = _with_projections(chunk)
    picks = np.arange((stride // 2 - offset) % stride, len(p), stride)
    finite = p[np.isfinite(p)]
    return {
        "p": p[picks],
        "row": picks.astype(np.int64) + offset,
        "min": finite.min() if finite.size else None,
        "max": finite.max() if finite.size else None,
        "n": len(p),
    }


# Up to this many cuts a row's range is counted by one comparison per cut,
# which streams through the projections; a binary search per row costs more
# (its branches follow the data) until the cuts are many.
COUNTED_CUTS = 48


def _count_below(p: np.ndarray, cut_p: np.ndarray) -> np.ndarray:
    """The number of cut projections before each projection in NumPy's sort
    order (NaN last), as searchsorted(cut_p, p, "left") gives it."""
    if len(cut_p) > COUNTED_CUTS or len(cut_p) >= 255:
        return np.searchsorted(cut_p, p, side="left")
    label = np.zeros(len(p), np.uint8)
    below = np.empty(len(p), bool)
    with np.errstate(invalid="ignore"):
        for c in cut_p[~np.isnan(cut_p)]:
            np.less(c, p, out=below)
            label += below
    nan = np.isnan(p)
    if nan.any():
        label[nan] = int((~np.isnan(cut_p)).sum())  # a NaN sorts after every number
    return label


def range_labels(p: np.ndarray, rows, cut_p: np.ndarray, cut_rows: np.ndarray) -> np.ndarray:
    """Each row's range: the number of cut keys at or below its key (projection,
    row; NaN projections last, as NumPy's searchsorted orders them). `rows` are
    the rows' numbers, or the first one's when they are consecutive.

    Only rows whose projection equals a cut's are placed by row number as well;
    cut keys of one projection ascend by row, so one search per such projection
    places all its rows, however many there are. The labels are the smallest
    unsigned type that holds the range count.
    """
    label = _count_below(p, cut_p)
    if not len(cut_p):
        return label.astype(np.uint8)
    if np.isnan(cut_p).any():
        near = cut_p[np.minimum(label, len(cut_p) - 1)]
        with np.errstate(invalid="ignore"):
            tied = (near == p) | (np.isnan(near) & np.isnan(p))
        ties = np.flatnonzero(tied & (label < len(cut_p)))
    else:
        # The first cut at or above each row (none above the last: NaN equals nothing).
        ties = np.flatnonzero(np.append(cut_p, cut_p.dtype.type(np.nan))[label] == p)
    label = label.astype(_label_type(len(cut_p) + 1), copy=False)
    if len(ties):
        number = ties.astype(np.int64) + rows if np.isscalar(rows) or np.ndim(rows) == 0 else rows[ties]
        lo_t = label[ties].astype(np.int64)
        hi_t = np.searchsorted(cut_p, p[ties], side="right")
        for lo in np.unique(lo_t):
            at = lo_t == lo
            sel = ties[at]
            span = cut_rows[lo : hi_t[at][0]]
            label[sel] = lo + np.searchsorted(span, number[at], side="right")
    return label


def _label_type(ranges: int):
    return np.uint8 if ranges < 2**8 else np.uint16 if ranges < 2**16 else np.int64


@reusing_memory
def split_chunk(chunk, offset: int, cut_p: np.ndarray, cut_rows: np.ndarray, reach) -> list:
    """The chunk's share of every range: its rows in the band below the
    range's lower cut, then its rows in the range, each part in row order.

    A piece is (offset, band positions, band rows, own positions, own rows):
    positions are int32 where the chunk allows, so the shuffle moves less than
    int64 row numbers would, and the range's task adds the offset back. The rows
    are gathered once into one contiguous buffer (np.take: row fancy indexing
    of a 2-D array is many times slower) and the pieces are slices of it.

    The band rows are kept apart from the own rows rather than merged into
    them by row number: a band row's key lies below the cut's and an own row's
    at or above it, so where a band row and an own row tie on the projection
    the band row has the smaller row number, and a call fed all band rows first
    sorts them exactly as one fed in row order. That spares a merge of every
    range's rows per chunk, and the band flags in the shuffle.

    Band rows are few beside a chunk's rows (a lead-in is a thin slab below each
    cut), so every pass over the whole chunk handles it one row, one entry: a
    stable sort of the small labels orders the own rows by range (a radix sort,
    rows ascending within each range), and each range's band rows are found cut
    by cut. `chunk` is a block or what read_chunk made of one.
    """
    block, p = _with_projections(chunk)
    n = len(p)
    ranges = len(cut_p) + 1
    label = range_labels(p, offset, cut_p, cut_rows)
    # The ranges above its own each row is band to: the window test weakens as
    # cuts ascend, so a row reaching one cut reached every lower one, and each
    # round keeps only the rows that reached the last cut.
    band_rows, band_to = [], []
    if ranges > 1:
        # The first round tests every row against the cut just above it at
        # once (the last range's rows against NaN, which reaches nothing), so
        # the rows that reach no cut, nearly all, are never gathered.
        above = np.append(cut_p, cut_p.dtype.type(np.nan))[label]
        active = np.flatnonzero(in_window(above, p, reach))
        m = label[active].astype(np.int64) + 1
        band_rows.append(active)
        band_to.append(m)
        more = m < ranges - 1
        active, m = active[more], m[more]
        while len(active):
            hit = np.asarray(in_window(cut_p[m], p[active], reach), bool)
            active, m = active[hit], m[hit] + 1
            band_rows.append(active)
            band_to.append(m)
            more = m < ranges - 1
            active, m = active[more], m[more]
    # Rows are gathered by int64 positions (np.take converts any others first);
    # the pieces carry them as int32 where the chunk allows.
    index = np.int32 if n < 2**31 else np.int64
    order = np.argsort(label, kind="stable")
    counts = np.bincount(label, minlength=ranges)
    own_starts = np.concatenate(([0], np.cumsum(counts))).astype(np.int64)
    b_rows = np.concatenate(band_rows) if band_rows else np.empty(0, np.int64)
    b_to = np.concatenate(band_to) if band_to else np.empty(0, np.int64)
    # Each round's rows ascend, so the rows of one round are ordered by range
    # with a stable radix sort of small labels; rows of several rounds (ranges
    # narrower than the reach) interleave and need the full sort.
    if len(band_rows) > 1 and sum(len(r) for r in band_rows[1:]):
        by_range = np.lexsort((b_rows, b_to))
    else:
        by_range = np.argsort(b_to.astype(_label_type(ranges), copy=False), kind="stable")
    b_rows, b_to = b_rows[by_range].astype(np.int64), b_to[by_range]
    b_starts = np.searchsorted(b_to, np.arange(ranges + 1)) + n
    entries = np.concatenate((order, b_rows)) if len(b_rows) else order
    rows = np.take(block, entries, axis=0)
    pos = entries.astype(index)
    return [(offset, pos[b_starts[i] : b_starts[i + 1]], rows[b_starts[i] : b_starts[i + 1]],
             pos[own_starts[i] : own_starts[i + 1]], rows[own_starts[i] : own_starts[i + 1]]) for i in range(ranges)]


def gather_pieces(*pieces: tuple) -> list:
    return list(pieces)


def _call(gid: np.ndarray, rows: np.ndarray, nb: int, tolerance, limit: int) -> tuple:
    """One call on `nb` band rows followed by own rows: the seeds (row numbers,
    band flags, rows, positions among the call's own rows or -1 for band seeds)
    and each own row's group as an index into them.

    The band rows come first in every call (see split_chunk for why that sorts
    as row order does), so a seed's place among the own rows is its index less
    `nb`, and the own rows' groups are the tail of the call's inverse."""
    if len(gid) > limit:
        raise ValueError(
            f"a range needs {len(gid)} rows in one call (its own rows and those whose sums lie within the "
            f"tolerance below it), more than the per-task limit of {limit} rows: the coordinate sums crowd "
            "within the tolerance and the sweep cannot be split there"
        )
    # In sweep order the call's unique rows are its seeds' rows, bit for bit.
    seed_rows, idx, inv = rodu.unique_rows(np.ascontiguousarray(rows), float(tolerance), False, "axis")
    idx = idx.astype(np.int64)
    seed_band = idx < nb
    pos = idx - nb
    pos[seed_band] = -1
    return gid[idx], seed_band, seed_rows, inv[nb:], pos


def _assemble(r_gid, group, seed_gid, seed_band, seed_rows, seed_pos, tolerance, cut, next_cut,
              rows_in_call) -> dict:
    """A range's result from each of its rows' group (an index into the seeds)
    and the seeds in group order (own seeds in sweep order)."""
    group = group.astype(np.int32, copy=False)
    own = ~seed_band
    own_rank = np.cumsum(own, dtype=np.int64) - 1
    own_rank[seed_band] = -1
    group_min = np.full(len(seed_gid), np.iinfo(np.int64).max, np.int64)
    np.minimum.at(group_min, group, r_gid)
    group_min[group_min == np.iinfo(np.int64).max] = -1  # groups that took none of the range's rows
    seed_p = projections(seed_rows)
    # Own seeds whose windows may reach past the upper cut: the next range's lead-in.
    tail = np.zeros(len(seed_gid), bool)
    if next_cut is not None:
        tail[own] = in_window(next_cut, seed_p[own], tolerance)
    # The seeds the call found in the band proper (a longer lead-in reaches further down).
    in_band = seed_band.copy()
    if cut is not None:
        in_band &= in_window(cut, seed_p, tolerance)
    return {
        "gid": r_gid,
        "group": group,
        "seed_gid": seed_gid,
        "seed_band": seed_band,
        "seed_p": seed_p,
        "seed_pos": seed_pos,
        "own_rank": own_rank,
        "group_min": group_min,
        "own_rows": take(seed_rows, own),
        "tail": tail,
        "band_seeds": np.sort(seed_gid[in_band]),
        "rows_in_call": rows_in_call,
    }


def _fit_leadin(gid: np.ndarray, rows: np.ndarray, nb: int, limit: int) -> tuple:
    """A first call's lead-in is only a guess, checked afterwards, so when it
    would pass the per-task limit it is cut to the band rows nearest the cut
    that fit. A wrong guess is repaired with the true band seeds, which are few
    even where a run of equal sums (a heap of identical rows) fills the band.
    The `nb` band rows come first and stay first, in row order."""
    room = limit - (len(gid) - nb)
    if len(gid) <= limit or room < 0:
        return gid, rows, nb
    at = np.arange(nb)
    nearest = at[np.lexsort((gid[:nb], projections(rows[:nb])))[nb - room:]] if room else at[:0]
    keep = np.ones(len(gid), bool)
    keep[:nb] = False
    keep[nearest] = True
    return gid[keep], take(rows, keep), len(nearest)


def sweep_prefix(p: np.ndarray, length: int) -> tuple:
    """The first `length` rows in sweep order (projection, then position; NaN
    last) as a mask, and the projection of the row after them, found by one
    partition instead of a sort: all rows below that projection, then the
    earliest rows equal to it."""
    end = np.partition(p, length)[length]
    with np.errstate(invalid="ignore"):
        if np.isnan(end):
            below, equal = ~np.isnan(p), np.isnan(p)
        else:
            below, equal = p < end, p == end
    mask = below
    need = length - int(below.sum())
    ties = np.flatnonzero(equal)
    if need:
        mask = below.copy()
        mask[ties[:need]] = True
    # The row after the prefix itself, whose bits may differ from the partition's
    # equal value (-0.0 against 0.0).
    return mask, p[ties[need]]


# Rows of the first prefix a repair tries (doubled while it disagrees).
REPAIR_PREFIX_ROWS = 4096


def _with_leadin(r_gid: np.ndarray, r_rows: np.ndarray, leadin: tuple, limit: int, tolerance) -> tuple:
    """One call on some of a range's rows (ascending row numbers) after the given
    lead-in rows (ascending row numbers too, all below the range's lower cut)."""
    g = np.concatenate((leadin[0], r_gid))
    rows = np.concatenate((np.asarray(leadin[1], r_rows.dtype), r_rows))
    g = g.astype(np.int64, copy=False)
    return _call(g, rows, len(leadin[0]), tolerance, limit), len(g)


def _joined(pieces: list) -> tuple:
    """A range's pieces as one array each: row numbers and rows, all band rows
    first, then the own rows, each part in row order (see split_chunk); and
    the number of band rows."""
    parts = [(q[0], q[1], q[2]) for q in pieces] + [(q[0], q[3], q[4]) for q in pieces]
    gid = np.empty(sum(len(q[1]) for q in parts), np.int64)
    at = 0
    for offset, pos, _ in parts:
        # Summed in int64 whatever NumPy's promotion: 1.x adds int32 positions
        # and an offset that fits int32 in int32, wrapping past row 2^31.
        np.add(pos, np.int64(offset), out=gid[at : at + len(pos)], dtype=np.int64, casting="unsafe")
        at += len(pos)
    rows = np.concatenate([q[2] for q in parts])
    return gid, rows, sum(len(q[1]) for q in pieces)


def _doubling(rows: int) -> list:
    """Prefix lengths a repair tries: doubled from REPAIR_PREFIX_ROWS while short of the range."""
    out, length = [], REPAIR_PREFIX_ROWS
    while length < rows:
        out.append(length)
        length *= 2
    return out


def _rerun(r_gid: np.ndarray, r_rows: np.ndarray, leadin: tuple, refs: list, lengths: list, limit: int, tolerance,
           cut, next_cut, prefixes: dict | None = None) -> dict:
    """One call on a range's rows after the given lead-in rows.

    With earlier results `refs` of the same range, first only prefixes of the
    range in sweep order (`lengths` rows) are run, until the seeds a prefix finds
    within one tolerance below its end equal those of one of the refs there: from
    that point on every later row meets the same seeds as in that ref's call, so
    the ref holds for the rest and the two are spliced. Any earlier call on the
    range will do as a ref, whatever its lead-in: the splice only needs that the
    two sweeps agree from the prefix's end on. `prefixes` keeps the prefixes
    found, for reruns of the same range with other lead-ins.
    """
    tried = 0
    if refs and lengths:
        prefixes = {} if prefixes is None else prefixes
        if "p" not in prefixes:
            prefixes["p"] = projections(r_rows)
        p = prefixes["p"]
        for length in lengths:
            if length >= len(p):
                break
            if length not in prefixes:
                mask, end = sweep_prefix(p, length)
                prefix = np.flatnonzero(mask)
                prefixes[length] = mask, end, prefix, r_gid[prefix], take(r_rows, prefix)
            mask, end, prefix, p_gid, p_rows = prefixes[length]
            seeds, rows_in_call = _with_leadin(p_gid, p_rows, leadin, limit, tolerance)
            tried += rows_in_call
            found = np.sort(seeds[0][in_window(end, projections(seeds[2]), tolerance)])
            for at, first in enumerate(refs):
                first_own = ~first["seed_band"]
                later = first_own & ~mask[np.maximum(first["seed_pos"], 0)]
                old_near = ~later & in_window(end, first["seed_p"], tolerance)
                if np.array_equal(found, np.sort(first["seed_gid"][old_near])):
                    pos = np.where(seeds[4] >= 0, prefix[np.maximum(seeds[4], 0)], -1)
                    recipe = (prefix, seeds, pos, later, tolerance, cut, next_cut, tried)
                    res = splice(first, *recipe)
                    res["recipe"] = at, recipe
                    return res
    seeds, rows_in_call = _with_leadin(r_gid, r_rows, leadin, limit, tolerance)
    res = _assemble(r_gid, seeds[3], *seeds[:3], seeds[4], tolerance, cut, next_cut, tried + rows_in_call)
    res["whole"] = True  # rerun in full: the earlier calls' errors ran through the range
    return res


def splice(first: dict, prefix: np.ndarray, seeds: tuple, pos: np.ndarray, later: np.ndarray, tolerance, cut,
           next_cut, tried: int) -> dict:
    """The result of a prefix rerun (`seeds`, the call's seeds and groups on
    the rows `prefix`) joined to the earlier result `first` beyond it."""
    first_own = ~first["seed_band"]
    r_gid = first["gid"]
    return _assemble(r_gid, _splice_groups(first, prefix, seeds, pos, later, len(r_gid)),
                     np.concatenate((seeds[0], first["seed_gid"][later])),
                     np.concatenate((seeds[1], np.zeros(int(later.sum()), bool))),
                     np.concatenate((seeds[2], first["own_rows"][later[first_own]])),
                     np.concatenate((pos, first["seed_pos"][later])),
                     tolerance, cut, next_cut, tried)


def run_range(pieces: list, tolerance, cut, next_cut, limit: int, leadin=None, first=None) -> dict:
    """One call on a range and its lead-in; `leadin`, when given, replaces the
    band by the given rows (the true seeds of the band).

    With `first`, the range's earlier result, only a prefix of the range in
    sweep order is rerun, doubled until it agrees with `first` (see _rerun).
    """
    gid, rows, nb = _joined(pieces)
    if leadin is None:
        gid, rows, nb = _fit_leadin(gid, rows, nb, limit)
        seeds = _call(gid, rows, nb, tolerance, limit)
        return _assemble(gid[nb:], seeds[3], *seeds[:3], seeds[4], tolerance, cut, next_cut, len(gid))
    r_gid = gid[nb:]
    return _rerun(r_gid, rows[nb:], leadin, [] if first is None else [first], _doubling(len(r_gid)), limit,
                  tolerance, cut, next_cut)


def _splice_groups(first: dict, prefix: np.ndarray, seeds: tuple, pos: np.ndarray, later: np.ndarray,
                   rows: int) -> np.ndarray:
    """Groups of the range's rows after a prefix rerun, as indices into the
    rerun's seeds followed by the first call's seeds beyond the prefix: prefix
    rows as the rerun grouped them, the others by their first call's seed, which
    is one the rerun agreed on or one beyond the prefix. Own seeds are matched
    by their position in the range, band seeds (few) by row number."""
    new_of_old = np.full(len(first["seed_gid"]), -1, np.int64)
    new_of_old[later] = len(seeds[0]) + np.arange(int(later.sum()))
    at_pos = np.full(rows, -1, np.int64)
    own_new = np.flatnonzero(pos >= 0)
    at_pos[pos[own_new]] = own_new
    old_own = np.flatnonzero(~later & ~first["seed_band"])
    new_of_old[old_own] = at_pos[first["seed_pos"][old_own]]
    old_band = np.flatnonzero(first["seed_band"])
    new_band = np.flatnonzero(seeds[1])
    if len(old_band) and len(new_band):
        by_gid = new_band[np.argsort(seeds[0][new_band], kind="stable")]
        at = np.minimum(np.searchsorted(seeds[0][by_gid], first["seed_gid"][old_band]), len(by_gid) - 1)
        found = seeds[0][by_gid[at]] == first["seed_gid"][old_band]
        new_of_old[old_band[found]] = by_gid[at[found]]
    group = new_of_old[first["group"]]
    group[prefix] = seeds[3]
    if (group < 0).any():
        raise RuntimeError("internal error: a row's seed is missing from its range")
    return group


def range_summary(res: dict) -> dict:
    """What the client needs to check a range and to number the groups that cross it."""
    t = res["tail"]
    band_groups = np.flatnonzero(res["seed_band"])
    used = band_groups[res["group_min"][band_groups] >= 0]
    own_idx = np.flatnonzero(~res["seed_band"])
    tail_pos = np.flatnonzero(t[own_idx])  # positions among own seeds
    rows = res["own_rows"][tail_pos]
    return {
        "band_seeds": res["band_seeds"] if "band_seeds" in res else np.sort(res["seed_gid"][band_groups]),
        "tail_gid": res["seed_gid"][t],
        "tail_rank": res["own_rank"][t],
        "tail_min": res["group_min"][t],
        "tail_rows": rows,
        "tail_p": projections(rows),
        "foreign_gid": res["seed_gid"][used],
        "foreign_min": res["group_min"][used],
        "count": len(own_idx),
        "rows_in_calls": res["rows_in_call"],
        "rerun": 0,
        "whole": res.get("whole", False),
    }


def expected_band(summaries: list | tuple, cut, tolerance, width: int) -> tuple:
    """The true seeds of the band below `cut` (row numbers ascending, and their
    rows), from the tails of the ranges before it."""
    gid, rows = [], []
    for s in summaries:
        keep = in_window(cut, s["tail_p"], tolerance)
        gid.append(s["tail_gid"][keep])
        rows.append(s["tail_rows"][keep])
    g = np.concatenate(gid) if gid else _EMPTY
    order = np.argsort(g, kind="stable")
    # Tails are (k, width) already; reshape(-1, 0) would be ambiguous for rows without columns.
    r = np.concatenate(rows, axis=0) if rows else np.empty((0, width))
    return g[order], r[order]


def band_states(gid: np.ndarray, rows: np.ndarray, nb: int, cut, tolerance, most: int) -> list:
    """Seed sets the band just below `cut` (its rows the first `nb` rows) may
    hold, when it holds at most `most` rows: for each band row b, the seeds of a sweep of the band's rows from b on
    (b being the band's first true seed), and the empty set. As row numbers
    ascending, with their rows.

    Each set is what a call finds in the band if b is its first true seed and
    no seed below the band takes a band row after b. On a line of one column
    that holds (a seed below the band that leaves b alone lies as far or
    farther below every band row after b), so this list always holds the
    band's true seeds, however many they are: seeds lie at least a tolerance
    apart, yet with the differences rounded in T a band at a tiny tolerance
    may hold more than one of them. With several columns a seed below the band may take a row that the band's own sweep
    keeps as a seed, so the list is a guess there, checked like every other:
    when no outcome matches, the range goes to the checked chain.
    """
    at = np.arange(nb)
    p = projections(rows[:nb])
    near = in_window(cut, p, tolerance)
    at, p = at[near], p[near]
    if not 0 < len(at) <= most:
        return []
    at = at[np.lexsort((gid[at], p))]  # sweep order
    states = []
    for j in range(len(at)):
        sub = at[j:]
        # Given in sweep order, the call's stable sort keeps ties in row order.
        _, idx, _ = rodu.unique_rows(np.ascontiguousarray(take(rows, sub)), float(tolerance), False, "axis")
        states.append(np.sort(sub[idx.astype(np.int64)]))
    states.append(at[:0])
    return [(gid[k], take(rows, k)) for k in states]


def _candidate_lengths(rows: int) -> list:
    """Prefixes a candidate tries before it runs in full: REPAIR_PREFIX_ROWS and
    four times that, each at most a quarter of the range. Candidates exist only
    for bands of a few rows, where the seeds fall into step within a few
    tolerances or never (a line of one column, whose seeds keep their phase);
    the latter then wastes at most a fifth of the range's rows."""
    return [k for k in (REPAIR_PREFIX_ROWS, 4 * REPAIR_PREFIX_ROWS) if 4 * k <= rows]


@reusing_memory
def first_range(pieces: list, tolerance, cut, next_cut, limit: int, most: int = 0) -> tuple:
    """A range's first call on its own rows and lead-in, and, where its band
    holds at most `most` rows, its results for the other seed sets that band
    may hold (band_states). Returns the outcomes: (results, summaries), the
    first call's first. Each result is exact if its band seeds are the true
    ones, so the client can pick among them once the ranges below are known,
    without waiting for any call; a seed chain running along the whole query
    then costs a few calls per range, all at once, instead of one call per
    range, one after another."""
    gid, rows, nb = _joined(pieces)
    gid, rows, nb = _fit_leadin(gid, rows, nb, limit)
    if most > 0 and cut is not None and rows.shape[1] == 1:
        lines = _line_outcomes(gid, rows, nb, tolerance, cut, next_cut, limit, most)
        if lines is not None:
            return lines
    seeds = _call(gid, rows, nb, tolerance, limit)
    results = [_assemble(gid[nb:], seeds[3], *seeds[:3], seeds[4], tolerance, cut, next_cut, len(gid))]
    summaries = [range_summary(results[0])]
    if most > 0 and cut is not None:
        states = band_states(gid, rows, nb, cut, tolerance, most)
        if states:
            r_gid, r_rows = gid[nb:], rows[nb:]
            seen = {results[0]["band_seeds"].tobytes()}
            lengths = _candidate_lengths(len(r_gid))
            prefixes: dict = {}
            full = [0]  # positions of the outcomes held whole, the refs of the others
            for s_gid, s_rows in states:
                if s_gid.tobytes() in seen or len(r_gid) + len(s_gid) > limit:
                    continue
                seen.add(s_gid.tobytes())
                res = _rerun(r_gid, r_rows, (s_gid, s_rows), [results[k] for k in full], lengths, limit, tolerance,
                             cut, next_cut, prefixes)
                summaries.append(range_summary(res))
                if "recipe" in res:
                    # Kept as its recipe (the prefix's call and which outcome it
                    # joins), made whole again only if picked: spliced outcomes
                    # differ from their ref in a prefix alone, and a range may have
                    # many of them.
                    at, recipe = res["recipe"]
                    results.append({"recipe": (full[at], recipe)})
                else:
                    full.append(len(results))
                    results.append(res)
    total = sum(s["rows_in_calls"] for s in summaries)
    for s in summaries:
        s["rows_in_calls"] = total  # whichever is picked carries the range's work
    return results, summaries, 0


def _line_outcomes(gid: np.ndarray, rows: np.ndarray, nb: int, tolerance, cut, next_cut, limit: int, most: int):
    """A one-column range's outcomes for every seed set its band may hold,
    from its seed chains alone (see _chain), without a call: summaries now,
    each result made from its chain only once it is picked. None where the
    chains do not apply (no candidate sets, or walks dearer than calls); the
    range is then called for each set."""
    states = band_states(gid, rows, nb, cut, tolerance, most)
    r_gid = gid[nb:]
    seen, kept = set(), []
    for s_gid, s_rows in states:
        if s_gid.tobytes() not in seen and len(r_gid) + len(s_gid) <= limit:
            seen.add(s_gid.tobytes())
            kept.append((s_gid, s_rows))
    if not kept or not len(r_gid):
        return None
    r_rows = rows[nb:]
    summaries = _chain.outcome_summaries(r_gid, r_rows, kept, tolerance, next_cut)
    if summaries is None:
        return None
    summaries, chains = summaries
    results = [{"lazy": (chains, k, r_gid, r_rows, s_gid, s_rows, tolerance, cut, next_cut)}
               for k, (s_gid, s_rows) in enumerate(kept)]
    return results, summaries, 0


_CHAIN_MISMATCH = "internal error: a one-column range's result disagrees with the summary it was picked by"


def _made(lazy: tuple, summary: dict) -> dict:
    """A one-column outcome's result, what one call on the range after its
    band seeds gives, made from its seed chain (see _chain) and checked
    against the summary the chain gave, which the client has already used
    to pick and to number the ranges above."""
    chains, k, r_gid, r_rows, s_gid, s_rows, tolerance, cut, next_cut = lazy
    group, seed_gid, seed_band, seed_rows, seed_pos = _chain.chain_call(chains, k, r_gid, r_rows, s_gid, s_rows)
    res = _assemble(r_gid, group, seed_gid, seed_band, seed_rows, seed_pos, tolerance, cut, next_cut,
                    len(r_gid) + len(s_gid))
    if summary is not None:
        made = range_summary(res)
        for key in ("band_seeds", "tail_gid", "tail_rank", "tail_min", "foreign_gid", "foreign_min", "count"):
            if not np.array_equal(made[key], summary[key]):
                raise RuntimeError(_CHAIN_MISMATCH)
        if made["tail_rows"].tobytes() != summary["tail_rows"].tobytes():
            raise RuntimeError(_CHAIN_MISMATCH)
    return res


def matching(summaries: list, band_seeds: np.ndarray):
    """Position of the outcome whose band seeds are `band_seeds`, or None."""
    return next((k for k, s in enumerate(summaries) if np.array_equal(band_seeds, s["band_seeds"])), None)


def chosen(outcomes: tuple, k) -> tuple:
    """The outcomes with the k-th picked (None keeps the pick they carry)."""
    return outcomes if k is None else (outcomes[0], outcomes[1], k)


def _whole(results: list, k: int, summaries: list | None = None) -> dict:
    r = results[k]
    if "lazy" in r:
        return _made(r["lazy"], None if summaries is None else summaries[k])
    if "recipe" not in r:
        return r
    at, recipe = r["recipe"]
    return splice(results[at], *recipe)


@reusing_memory
def settle_range(pieces: list, outcomes: tuple, cut, tolerance, next_cut, limit: int, width: int, step: int,
                 *before: dict) -> tuple:
    """A range checked against the summaries of the ranges `before` it that may
    reach its band: the outcome whose band seeds are the true ones there is
    picked; if none has them the range is rerun with those as lead-in (exact
    once the ranges before it are)."""
    results, summaries, k0 = outcomes
    g, rows = expected_band(before, cut, tolerance, width)
    k = matching(summaries, g)
    if k is not None:
        return results, summaries, k
    # A range already rerun in full once is rerun in full again: its errors
    # reach through it (a seed chain along the whole query), and doubling
    # prefixes would only add their rows to the whole rerun's.
    summary = summaries[k0]
    first = _whole(results, k0, summaries)
    res = run_range(pieces, tolerance, cut, next_cut, limit, (g, rows.astype(first["own_rows"].dtype)),
                    None if summary["whole"] else first)
    res.pop("recipe", None)  # held whole
    fresh = range_summary(res)
    fresh["rerun"] = step
    fresh["rows_in_calls"] += summary["rows_in_calls"]
    if len(results) == 1:
        return [res], [fresh], 0
    # Outcomes for other band seeds are kept: a later check against other
    # summaries below may still pick one of them.
    older = [dict(s, rows_in_calls=fresh["rows_in_calls"]) for s in summaries]
    return [*results, res], [*older, fresh], len(results)


@reusing_memory
def head(outcomes: tuple, which: int):
    """The picked outcome's result (which=0, made whole) or summary (which=1)."""
    results, summaries, k = outcomes
    return _whole(results, k, summaries) if which == 0 else summaries[k]


def summaries_of(outcomes: tuple) -> list:
    return outcomes[1]


def own_seeds(res: dict) -> np.ndarray:
    return res["seed_gid"][~res["seed_band"]]


def own_rows(res: dict) -> np.ndarray:
    return res["own_rows"]


def crossing_minima(res: dict) -> tuple:
    """The groups born in earlier ranges that took rows of this one (row
    numbers) and the smallest such row of each."""
    band_groups = np.flatnonzero(res["seed_band"])
    used = band_groups[res["group_min"][band_groups] >= 0]
    return res["seed_gid"][used], res["group_min"][used]


def _by_gid(pairs: tuple, reduce_min: bool = False) -> tuple:
    """(gid, value) pairs from several tasks as two arrays sorted by gid; with
    `reduce_min`, one entry per gid holding its smallest value."""
    g = np.concatenate([a for a, _ in pairs]).astype(np.int64, copy=False) if pairs else _EMPTY
    v = np.concatenate([b for _, b in pairs]).astype(np.int64, copy=False) if pairs else _EMPTY
    order = np.argsort(g, kind="stable")
    g, v = g[order], v[order]
    if reduce_min and len(g):
        heads = np.flatnonzero(np.concatenate(([True], g[1:] != g[:-1])))
        g, v = g[heads], np.minimum.reduceat(v, heads)
    return g, v


@reusing_memory
def own_firsts(res: dict, bounds: np.ndarray, *crossings: tuple) -> list:
    """Each own group's smallest row over all ranges (`crossings` are the
    crossing_minima of the later ranges that continue its groups), split by
    the chunk that holds it."""
    fix_gid, fix_min = _by_gid(crossings, reduce_min=True)
    own = ~res["seed_band"]
    first = res["group_min"][own].copy()
    gids = res["seed_gid"][own]
    if len(fix_gid):
        at = np.searchsorted(fix_gid, gids)
        at[at >= len(fix_gid)] = 0
        hit = fix_gid[at] == gids
        first[hit] = np.minimum(first[hit], fix_min[at[hit]])
    chunk = np.searchsorted(bounds, first, side="right") - 1
    by_chunk = np.argsort(chunk, kind="stable")
    edges = np.searchsorted(chunk[by_chunk], np.arange(len(bounds)))
    return [first[by_chunk[edges[c] : edges[c + 1]]] for c in range(len(bounds) - 1)] + [by_chunk]


def chunk_firsts(*pieces: np.ndarray) -> np.ndarray:
    return np.sort(np.concatenate(pieces)) if pieces else _EMPTY


def first_ranks(index_chunk: np.ndarray, piece: np.ndarray) -> np.ndarray:
    return np.searchsorted(index_chunk, piece).astype(np.int64)


def own_numbers_first(by_chunk: np.ndarray, offsets: np.ndarray, *ranks: np.ndarray) -> np.ndarray:
    """Global first-occurrence numbers of a range's own groups, in own-seed order."""
    out = np.empty(len(by_chunk), np.int64)
    flat = np.concatenate([r + offsets[c] for c, r in enumerate(ranks)]) if ranks else _EMPTY
    out[by_chunk] = flat
    return out


def own_numbers_sweep(res: dict, offset: int) -> np.ndarray:
    return np.arange(int((~res["seed_band"]).sum()), dtype=np.int64) + offset


def tail_numbers_sweep(res: dict, offset: int) -> tuple:
    """The crossing groups' row numbers and global numbers, in sweep order."""
    t = res["tail"]
    return res["seed_gid"][t], res["own_rank"][t] + offset


def tail_numbers(res: dict, numbers: np.ndarray) -> tuple:
    t = res["tail"]
    return res["seed_gid"][t], numbers[res["own_rank"][t]]


@reusing_memory
def range_inverse(res: dict, numbers: np.ndarray, bounds: np.ndarray, *tails: tuple) -> list:
    """Group numbers of the range's rows, split by the chunk that holds each
    row. `tails` are the (row numbers, group numbers) of the crossing groups
    of the ranges before it whose seeds lie in its band."""
    foreign_gid, foreign_num = _by_gid(tails)
    # Group numbers lie below the query's row count, so they go as int32 where
    # that allows, as the positions do: the chunks widen them again.
    per_group = np.full(len(res["seed_gid"]), -1, _position_type(int(bounds[-1])))
    own = ~res["seed_band"]
    per_group[own] = numbers
    band_groups = np.flatnonzero(res["seed_band"])
    if len(band_groups):
        g = res["seed_gid"][band_groups]
        at = np.searchsorted(foreign_gid, g)
        at[at >= len(foreign_gid)] = 0
        ok = (foreign_gid[at] == g) if len(foreign_gid) else np.zeros(len(g), bool)
        per_group[band_groups[ok]] = foreign_num[at[ok]]
    # np.take gathers from a table of a million groups at half the cost of
    # fancy indexing (16 against 30-35 ns a row at 2.3 million rows).
    values = np.take(per_group, res["group"])
    gid = res["gid"]
    edges = np.searchsorted(gid, bounds)
    # Positions within the chunk go as int32 where the chunk allows: this is a
    # shuffle of every row, and int64 row numbers and group numbers were two
    # thirds of it.
    return [((gid[edges[c] : edges[c + 1]] - bounds[c]).astype(_position_type(bounds[c + 1] - bounds[c])),
             values[edges[c] : edges[c + 1]]) for c in range(len(bounds) - 1)]


def _position_type(rows: int):
    return np.int32 if rows < 2**31 else np.int64


@reusing_memory
def range_outputs_sweep(res: dict, offset: int, bounds: np.ndarray, *tails: tuple) -> tuple:
    """A range's part of the results in sweep order: its own seeds' row
    numbers, their rows, then its rows' group numbers split by chunk."""
    numbers = own_numbers_sweep(res, offset)
    return (own_seeds(res), own_rows(res), *range_inverse(res, numbers, bounds, *tails))


@reusing_memory
def chunk_inverse(length: int, *pieces: tuple) -> np.ndarray:
    out = np.empty(length, np.int64)
    filled = 0
    for loc, val in pieces:
        out[loc] = val
        filled += len(loc)
    if filled != length:
        raise RuntimeError("internal error: a chunk's inverse was not covered exactly once")
    return out


def take_rows(block: np.ndarray, index_chunk: np.ndarray, offset: int) -> np.ndarray:
    return take(block, index_chunk - offset)
