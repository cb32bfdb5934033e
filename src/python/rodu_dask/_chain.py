"""Seed chains of a one-column range: its outcomes for several band seed sets
without a call for each.

With one column a row's projection is its value, and both of the sweep's tests
(the window's projection difference and the squared distance) only grow with
the distance between two rows along the sorted values, in T as in exact
arithmetic (rounding is monotone). So what a seed takes is a run of the rows
after it in sweep order, and a later seed takes every later row that an earlier
one takes. A row is therefore a seed exactly when the last seed before it does
not take it, and every other row ends in the group of the last seed before it:
the seeds form a chain s -> next(s), next(s) being the first row after s that s
does not take, and a range's outcome for a set of band seeds depends only on the
set's last seed, through the first own row that seed does not take.

A dense line keeps one phase of its chain along its whole length, so the
outcomes of a range for its band's possible seed sets differ everywhere and
prefix reruns never catch up; one call each costs a call per phase. Here the
chains are followed with NumPy instead, all blocks of the range at once: a
chain enters a block within the rows that the block's row before it takes, so
each block has only a few entries, every entry is walked to the block's end in
one vectorised step per chain link, and the blocks' transfers are composed by
pointer doubling. The client picks from these summaries, and the picked set's
result is then made by one call (see _sweep_tasks), which checks them.
"""

from __future__ import annotations

import numpy as np

# Rows per block of the walk: a step walks every unfinished entry of every
# block by one link, so blocks bound the steps, and their entries (about one
# window of rows each) bound the work per step.
BLOCK_ROWS = 256
# Walks whose entries would outnumber the rows this many times over (rows
# that take thousands of rows each) are not made: the range is then called
# for each seed set, as with several columns.
MOST_ENTRIES_PER_ROW = 4


# Rows between the exact searches from which next_seeds guesses the others.
GUESS_STRIDE = 64


def _wrong(p: np.ndarray, padded: np.ndarray, i: np.ndarray, g: np.ndarray, t, sq) -> np.ndarray:
    """Where g is not the first row after i that i does not take: the row at
    g is taken, or one between i and g is not (each test being a run after i,
    g - 1 alone needs checking)."""
    with np.errstate(invalid="ignore", over="ignore"):
        d = padded[g]
        d -= p
        wrong = t > d
        np.multiply(d, d, out=d)
        wrong &= sq > d
        e = padded[g - 1]
        e -= p
        fine = t > e
        np.multiply(e, e, out=e)
        fine &= sq > e
        fine |= g - 1 == i
    wrong |= ~fine
    return wrong


def _first_untaken_difference(t, sq, dtype):
    """The smallest non-negative difference (in T) that a seed does not take.
    Both tests fail from some difference on and hold below it, so a row is
    taken exactly when its rounded difference to the seed lies below this one
    (NaN differences never do, and -0.0 behaves as 0.0 in both). Found by
    bisection on the bits, which order non-negative floats as their values."""
    bits = np.uint64 if np.dtype(dtype).itemsize == 8 else np.uint32
    lo, hi = 0, int(np.array(np.inf, dtype).view(bits))  # an infinite difference is never taken
    with np.errstate(invalid="ignore", over="ignore"):
        while lo < hi:
            mid = (lo + hi) // 2
            d = np.array(mid, bits).view(dtype)[()]
            if t > d and sq > d * d:
                lo = mid + 1
            else:
                hi = mid
    return np.array(lo, bits).view(dtype)[()]


def next_seeds(p: np.ndarray, tolerance) -> np.ndarray:
    """For the rows of one column in sweep order (values `p`), the position of
    the first later row each does not take (len(p) when it takes all): the
    next seed after it, were it a seed."""
    m = len(p)
    t = p.dtype.type(tolerance)
    with np.errstate(over="ignore"):
        sq = t * t
    # A guess: every GUESS_STRIDE-th row is searched for where p + t falls,
    # and the rows after it are taken to reach as many rows further; on evenly
    # filled stretches that is right for nearly all. The tests below find the
    # wrong ones, which are searched exactly.
    with np.errstate(invalid="ignore", over="ignore"):
        at = np.searchsorted(p, p[::GUESS_STRIDE] + t, side="left")
    reach = at - np.arange(0, m, GUESS_STRIDE)
    # The commonest reach is tried on every row first with shifted slices,
    # which test a whole evenly filled line in a few passes without gathering
    # rows by index; only the rows it does not fit take the per-row guess.
    r = max(int(np.argmax(np.bincount(np.maximum(reach, 1)))), 1) if m else 1
    g = np.arange(r, m + r, dtype=np.int64)
    fits = np.zeros(m, bool)
    if r < m:
        limit = _first_untaken_difference(t, sq, p.dtype)
        with np.errstate(invalid="ignore", over="ignore"):
            # The row r on is not taken (NaN differences are not) ...
            np.less(p[r:] - p[: m - r], limit, out=fits[: m - r])
            np.logical_not(fits[: m - r], out=fits[: m - r])
            if r > 1:
                # ... and the row before it is.
                fits[: m - r] &= p[r - 1 : m - 1] - p[: m - r] < limit
    rest = np.flatnonzero(~fits)
    if not len(rest):
        return g
    padded = np.append(p, p.dtype.type(np.nan))
    guess = rest + reach[rest // GUESS_STRIDE]
    np.clip(guess, rest + 1, m, out=guess)
    bad = rest[_wrong(p[rest], padded, rest, guess, t, sq)]
    g[rest] = guess
    if len(bad):
        # What each test takes is a run after the row, so a binary search per
        # row finds the run's end exactly.
        lo, hi = bad + 1, np.full(len(bad), m)
        with np.errstate(invalid="ignore", over="ignore"):
            while True:
                open_ = lo < hi
                if not open_.any():
                    break
                mid = (lo + hi) // 2
                d = padded[mid] - p[bad]
                hit = (t > d) & (sq > d * d) & open_
                lo = np.where(hit, mid + 1, lo)
                hi = np.where(open_ & ~hit, mid, hi)
        g[bad] = lo
    return g


def first_not_taken(p: np.ndarray, value, tolerance) -> int:
    """The first position of the sorted values `p` that a seed of value
    `value`, met before all of them, does not take."""
    t = p.dtype.type(tolerance)
    with np.errstate(over="ignore"):
        sq = t * t
    v = p.dtype.type(value)
    lo, hi = 0, len(p)
    with np.errstate(invalid="ignore", over="ignore"):
        while lo < hi:
            mid = (lo + hi) // 2
            d = v - p[mid]
            if (t > p[mid] - v) and (sq > d * d):
                lo = mid + 1
            else:
                hi = mid
    return lo


def chain_counts(nxt: np.ndarray, starts: np.ndarray, stop: int):
    """For chains entered at `starts` (positions), how many links each has
    below `stop` and its first link at or beyond `stop`. None when the walk
    would cost more than calls (see MOST_ENTRIES_PER_ROW)."""
    m = len(nxt)
    starts = np.asarray(starts, np.int64)
    counts = np.zeros(len(starts), np.int64)
    exits = starts.copy()
    inside = np.flatnonzero(starts < stop)
    if not len(inside) or stop <= 0:
        return counts, exits, None
    nx = np.append(nxt.astype(np.int64, copy=False), np.int64(m))
    q = np.arange(0, stop, BLOCK_ROWS, dtype=np.int64)
    blocks = len(q)
    q_end = np.append(q[1:], stop)
    # Block b > 0 is entered at q[b] .. nxt[q[b] - 1]: a link below q[b] reaches no further.
    widths = np.zeros(blocks, np.int64)
    widths[1:] = np.minimum(nx[q[1:] - 1], m) - q[1:] + 1
    if int(widths.sum()) > MOST_ENTRIES_PER_ROW * stop + 64:
        return None
    first = np.concatenate(([0], np.cumsum(widths)))
    block = np.repeat(np.arange(blocks), widths)
    pos = np.arange(int(first[-1]), dtype=np.int64) - first[block] + q[block]
    # The callers' entries are walked as entries of their own blocks too.
    own_block = np.searchsorted(q, starts[inside], side="right") - 1
    block = np.concatenate((block, own_block))
    pos = np.concatenate((pos, starts[inside]))
    entries = len(pos)
    end = q_end[block]
    begin = pos.copy()
    cnt = np.zeros(entries, np.int64)
    # Walked link by link, all entries at once; the finished are dropped now
    # and then, so the work follows the links still to walk.
    ids = np.arange(entries)
    at, stop_at, links = pos.copy(), end, np.zeros(entries, np.int64)
    while len(ids):
        for _ in range(8):
            going = at < stop_at
            at = np.where(going, nx[at], at)
            links += going
        pos[ids], cnt[ids] = at, links
        going = at < stop_at
        ids, at, stop_at, links = ids[going], at[going], stop_at[going], links[going]
    # Each entry's walk leaves its block at an entry of the next one, or at stop or beyond.
    nb = block + 1
    done = (pos >= stop) | (nb >= blocks)
    succ = np.full(entries + 1, entries, np.int64)
    live = np.flatnonzero(~done)
    off = pos[live] - q[nb[live]]
    if len(live) and ((off < 0) | (off >= widths[nb[live]])).any():
        raise RuntimeError("internal error: a seed chain left its block outside the block's entries")
    succ[live] = first[nb[live]] + off
    walk = {"nx": nx, "begin": begin, "end": end, "succ": succ.copy(), "exit": pos,
            "pair": np.full(len(starts), -1, np.int64)}
    walk["pair"][inside] = np.arange(entries - len(inside), entries)
    total = np.append(cnt, 0)
    last = np.append(np.arange(entries), entries)
    # Pointer doubling: total[i] counts the links from i up to succ[i], last[i]
    # is the entry just before succ[i].
    while (succ[:entries] != entries).any():
        step = succ
        total = total + total[step]
        last = np.where(step == entries, last, last[step])
        succ = succ[step]
    mine = np.arange(entries - len(inside), entries)
    counts[inside] = total[mine]
    exits[inside] = pos[last[mine]]
    return counts, exits, walk


def chain_links(walk: dict | None, nxt: np.ndarray, start: int, k: int, exit_: int) -> np.ndarray:
    """The positions of all links of the k-th chain (entered at `start`,
    leaving the walked blocks at `exit_`), each once, in no useful order: each
    block's links are walked again from the entry the chain has there, all
    blocks at once."""
    m = len(nxt)
    found = []
    pair = -1 if walk is None else int(walk["pair"][k])
    if pair >= 0:
        succ = walk["succ"].tolist()
        done = len(walk["begin"])
        path = []
        while pair != done:
            path.append(pair)
            pair = succ[pair]
        path = np.asarray(path, np.int64)
        at, stop_at, nx = walk["begin"][path], walk["end"][path], walk["nx"]
        while len(at):
            going = at < stop_at
            at, stop_at = at[going], stop_at[going]
            found.append(at)
            at = nx[at]
        j = exit_
    else:
        j = start
    tail = []
    while j < m:
        tail.append(j)
        j = int(nxt[j])
    found.append(np.asarray(tail, np.int64))
    return np.concatenate(found)


def outcome_summaries(r_gid: np.ndarray, r_rows: np.ndarray, states: list, tolerance, next_cut) -> list | None:
    """Each band seed set's summary of a one-column range (own rows `r_gid`,
    `r_rows` in ascending row number), as range_summary gives it for one call
    on the range after that set: its own seed count, the own seeds whose
    windows may reach past `next_cut` (tail) with their ranks and smallest
    rows, and the band group that continues into the range with its smallest
    row. None when the chains cost more than calls."""
    m = len(r_gid)
    p = r_rows[:, 0]
    with np.errstate(invalid="ignore"):
        in_order = not np.isnan(p).any() and not (p[1:] < p[:-1]).any()
    if in_order:
        # Rows met in ascending order (a line read along its length) are in
        # sweep order already: the stable sort would give the identity.
        order, ps, gs = np.arange(m), p, r_gid
    else:
        order = np.argsort(p, kind="stable")  # rows ascend, so ties keep row order
        ps = p[order]
        gs = r_gid[order]
    nxt = next_seeds(ps, tolerance)
    if next_cut is None:
        stop = m
    else:
        with np.errstate(invalid="ignore", over="ignore"):
            tail_zone = np.asarray(tolerance > next_cut - ps)
        stop = m - int(tail_zone.sum())
        if tail_zone[:stop].any():
            return None
    entries = []
    for s_gid, s_rows in states:
        if len(s_gid):
            sp = s_rows[:, 0]
            last = np.lexsort((s_gid, sp))[-1]  # the set's last seed in sweep order
            entries.append((int(s_gid[last]), first_not_taken(ps, sp[last], tolerance)))
        else:
            entries.append((None, 0))
    walked = chain_counts(nxt, np.array([e for _, e in entries], np.int64), stop)
    if walked is None:
        return None
    counts, exits = walked[:2]
    walk = walked[2] if len(walked) > 2 else None
    out = []
    for (s_gid, s_rows), (band_last, e), before, j in zip(states, entries, counts, exits):
        tail = []
        j = int(j)
        while j < m:
            tail.append(j)
            j = int(nxt[j])
        tail = np.asarray(tail, np.int64)
        tail_min = np.array([gs[k:nxt[k]].min() for k in tail], np.int64)
        rows = np.take(r_rows, order[tail], axis=0)
        if band_last is not None and e > 0:
            foreign_gid, foreign_min = np.array([band_last], np.int64), np.array([gs[:e].min()], np.int64)
        else:
            foreign_gid, foreign_min = np.empty(0, np.int64), np.empty(0, np.int64)
        out.append({
            "band_seeds": np.sort(s_gid),
            "tail_gid": gs[tail].astype(np.int64),
            "tail_rank": int(before) + np.arange(len(tail), dtype=np.int64),
            "tail_min": tail_min,
            "tail_rows": rows,
            "tail_p": rows[:, 0].copy(),
            "foreign_gid": foreign_gid,
            "foreign_min": foreign_min,
            "count": int(before) + len(tail),
            "rows_in_calls": 0,  # made from the chain: no call
            "rerun": 0,
            "whole": False,
        })
    chains = {"order": order, "in_order": in_order, "gs": gs, "nxt": nxt, "walk": walk, "entries": entries,
              "exits": exits}
    return out, chains


def chain_call(chains: dict, k: int, r_gid: np.ndarray, r_rows: np.ndarray, s_gid: np.ndarray,
               s_rows: np.ndarray) -> tuple:
    """What one call on the range after the k-th band seed set would return,
    in the form _assemble takes (rows' groups as indices into the seeds, then
    the seeds' row numbers, band flags, rows and positions among own rows),
    made from the k-th chain: the band seeds in sweep order, then the own
    seeds; the rows before the chain's entry belong to the set's last seed."""
    order, gs, nxt = chains["order"], chains["gs"], chains["nxt"]
    m = len(gs)
    _, e = chains["entries"][k]
    so = np.lexsort((s_gid, s_rows[:, 0]))
    b = len(so)
    # Group indices stay below the call's rows (band seeds and own rows, within
    # one call's limit), so they are made in the int32 the range's result keeps.
    # The links are marked, which also puts them in order without a sort.
    mark = np.zeros(m, np.int32)
    mark[chain_links(chains["walk"], nxt, e, k, int(chains["exits"][k]))] = 1
    links = np.flatnonzero(mark)
    grouped = np.cumsum(mark, dtype=np.int32)
    np.add(grouped, np.int32(b - 1), out=grouped)  # rows before the entry: -1 + b, the last band seed
    if chains["in_order"]:
        group, at = grouped, links
    else:
        group = np.empty(m, np.int32)
        group[order] = grouped
        at = order[links]
    seed_gid = np.concatenate((s_gid[so].astype(np.int64), gs[links].astype(np.int64)))
    seed_band = np.concatenate((np.ones(b, bool), np.zeros(len(links), bool)))
    seed_rows = np.concatenate((np.take(s_rows, so, axis=0), np.take(r_rows, at, axis=0)))
    seed_pos = np.concatenate((np.full(b, -1, np.int64), at.astype(np.int64)))
    return group, seed_gid, seed_band, seed_rows, seed_pos
