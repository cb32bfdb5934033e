"""The partitioned sweep, driven from the client: cut, run, check, repair, number.

The client picks cut keys from a sample (one small round trip) and builds one
graph in which every range runs at once (with results for the other seed sets
a narrow band may hold), is checked against the band seeds of the ranges before
it and, where none of its outcomes saw the true band seeds, is rerun with them
as lead-in; the client then picks each range's exact outcome in order, and
ranges with none settle in a chain of tasks (see docs/scale-out.md for why that
is exact). The client waits for the shuffle of the ranges' pieces and otherwise
receives only per-range summaries (counts, band and tail seeds), from which it
checks the ranges and numbers the groups crossing cuts. The data, the per-range
results and the result arrays stay on the workers as task outputs.
"""

from __future__ import annotations

import math

import dask.array as da
import numpy as np

from . import _graph
from . import _sweep_tasks as t
from ._hashed_tasks import pick
from ._numbering import number_groups
from ._rows import band_start
from ._single import single_range
from ._workers import smallest_memory_limit, worker_threads

# Rows of the sample per range from which the cut keys are chosen.
SAMPLES_PER_RANGE = 4096
# At most this many in all, so that queries of many ranges are not sampled row by row.
MOST_SAMPLES = 2**20
# How far below its cut, in tolerances, a range's first call reaches for lead-in
# rows. Only the seeds within one tolerance of the cut are checked; the rows below
# give a wrongly seeded lead-in room to fall into step before the band. The
# wrong seeds die out within some ten tolerances, but a cut must be right across
# its whole cross-section, so the larger the query the deeper the slowest of
# them reaches: a repair reruns its range's prefix in doubling steps, a second
# wave of calls costing more than the rows 16 tolerances add to the first.
LEADIN_TOLERANCES = 16
# Ranges per worker process of an active distributed client. Every cut adds a
# lead-in of about LEADIN_TOLERANCES tolerances of rows to the calls and a piece
# per chunk to the shuffle, so ranges are kept as few as the workers: on a
# uniform cloud on 4 processes, two per worker handed the calls 12.9 million
# rows for 10^7 (24.7 million for 2*10^7) and one per worker 11.4 (22.1)
# million, and the calls' CPU time fell by more than their rows (7.6 -> 6.9 s,
# 19.4 -> 13.8 s), as did the split's (fewer cuts to test each row against).
RANGES_PER_WORKER = 1
# Bands of at most this many rows get a first call for each seed set they may
# hold (see _sweep_tasks.band_states), so that a seed chain running along the
# whole query is settled by picking, not by a chain of calls. Each candidate
# first tries short prefixes against the calls before it, so where the seeds
# fall into step again within the range (clouds) it costs only those.
CANDIDATE_BAND_ROWS = 16


def _range_count(n: int, nchunks: int, task_rows: int, workers: list) -> int:
    """How many ranges to cut: one per worker process on a distributed client
    (the calls hold the interpreter lock, so threads do not count), else one
    per chunk; never fewer than the per-task limit allows. Only the sizes of
    the tasks depend on it, never the results."""
    least = math.ceil(2 * n / task_rows)
    return max(least, RANGES_PER_WORKER * len(workers) if workers else nchunks)


def _homes(ranges: int, workers: list) -> list:
    """The worker each range's tasks run on, the same number of ranges each.

    Left to itself the scheduler gathers a range's pieces where most of them
    already lie, so some workers get three ranges and others one, and an idle
    worker then steals a range whose pieces sit on a worker busy in a call:
    the call holds the interpreter lock, so the pieces move only once that
    call ends, and the thief waits as long as it would have queued. Ranges
    placed in turn keep every worker's calls on its own pieces."""
    return [workers[i % len(workers)] for i in range(ranges)] if workers else []


# The chunks read for the sample are kept for the split while the query and its
# projections take at most this share of the smallest worker's memory limit,
# spread over the workers: above it they are read again, as without workers.
KEPT_MEMORY_SHARE = 0.25


def _keeps_chunks(n: int, w: int, itemsize: int, workers: list) -> bool:
    """Whether the sample's chunks stay on the workers until the split. Only on
    a distributed client: the local schedulers would keep the whole query in
    the calling process."""
    if not workers:
        return False
    limit = smallest_memory_limit()
    if limit is None:
        return False
    return limit == 0 or n * (w + 1) * itemsize / len(workers) <= KEPT_MEMORY_SHARE * limit


def _choose_cuts(samples: list, ranges: int, dtype, reach=None) -> tuple[np.ndarray, np.ndarray]:
    """Cut keys from the sample. With `reach`, the cuts are placed so that every
    range's call has about as many rows, its own and its lead-in's (the rows of
    the sample within `reach` below its lower cut) together: the first range has
    no lead-in, and a cut through the dense middle of a cloud brings more
    lead-in rows than one in its tails, so even ranges of own rows leave the
    call of one range well behind the others."""
    sp = np.concatenate([s["p"] for s in samples]).astype(dtype)
    sr = np.concatenate([s["row"] for s in samples])
    order = np.lexsort((sr, sp))  # sweep order: projection, row; NaN last
    if ranges <= 1 or len(order) == 0:
        return np.empty(0, dtype), np.empty(0, np.int64)
    picks = np.unique(np.round(np.arange(1, ranges) * len(order) / ranges).astype(np.int64))
    if reach is not None:
        picks = _balanced(sp[order], picks, ranges, reach)
    picks = picks[(picks > 0) & (picks < len(order))]
    return sp[order[picks]], sr[order[picks]]


def _balanced(sorted_p: np.ndarray, even: np.ndarray, ranges: int, reach) -> np.ndarray:
    """Sample positions of cuts that give every range the same share of own
    and lead-in rows, or `even` where the lead-ins leave no room for that."""
    m = len(sorted_p)
    # Lead-in sizes of a cut at every sample position, found at once: only the
    # sizes of the tasks depend on them, so the window test's own rounding is
    # not needed here, and one search per range and bisection step would cost
    # the client seconds at a thousand ranges.
    with np.errstate(invalid="ignore", over="ignore"):
        below = np.maximum(np.arange(m) - np.searchsorted(sorted_p, sorted_p - reach, side="right"), 0).tolist()

    def leadin(at: int) -> int:
        return below[at]

    def cuts(share: float):
        """The cuts that give each range but the last `share` rows, and the
        last range's rows; None where a range would be left no own rows."""
        picks, at = [], 0
        for i in range(ranges - 1):
            own = share - (leadin(at) if i else 0)  # range i starts at sample position `at`
            nxt = int(round(at + own))
            if own < 1 or nxt >= m:
                return None, 0.0
            at = nxt
            picks.append(at)
        return picks, m - at + leadin(at)

    # The last range's rows fall as the share grows: bisect for the share it matches.
    lo, hi, best = 0.0, float(m), None
    for _ in range(40):
        share = (lo + hi) / 2
        picks, last = cuts(share)
        if picks is None or last < share:
            hi = share
        else:
            lo, best = share, picks
        if hi - lo < 0.5:
            break
    if best is None:
        return even
    best = np.asarray(best, np.int64)
    return best if np.all(np.diff(best) > 0) else even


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
    range i's lower cut (their seeds' projections are at most that cut's).
    The test holds from some cut on up, since the cuts ascend, so one binary
    search finds them: testing every earlier cut would make building the graph
    quadratic in the ranges."""
    return list(range(band_start(cut_p, i - 1, cut_p[i - 1], tol), i))


def _pick(summaries: list, picked: list, start: int, cut_p: np.ndarray, tol, w: int):
    """Picks, range by range from `start`, the outcome whose band seeds are
    those the picked outcomes of the ranges before it give; returns the first
    range that has none, or None."""
    for i in range(start, len(summaries)):
        g = t.expected_band([summaries[j][picked[j]] for j in _reaching(cut_p, i, tol)], cut_p[i - 1], tol, w)[0]
        k = t.matching(summaries[i], g)
        if k is None:
            return i
        picked[i] = k
    return None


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
    blocks = [k[0] for k in x.__dask_keys__()]
    if n == 0:
        return (*empty_results(w, x.dtype), {"ranges": 0})

    threads = worker_threads()
    workers = sorted(threads) if threads else []
    ranges = _range_count(n, nchunks, task_rows, workers)
    stride = max(1, n // min(SAMPLES_PER_RANGE * ranges, MOST_SAMPLES))
    read, sample = _graph.names("rodu-sweep-read", "rodu-sweep-sample")
    # The chunks the sample reads are kept for the split where the workers have
    # room for them; otherwise the split reads the query again.
    chunks: dict = {}
    if _keeps_chunks(n, w, x.dtype.itemsize, workers):
        chunks = _graph.persist({(read, c): (t.read_chunk, b) for c, b in enumerate(blocks)},
                                [(read, c) for c in range(nchunks)], x)
        sources = [(read, c) for c in range(nchunks)]
    else:
        sources = blocks
    samples = _graph.compute({**chunks, **{(sample, c): (t.sample_chunk, sources[c], int(bounds[c]), stride)
                                           for c in range(nchunks)}},
                             [(sample, c) for c in range(nchunks)], None if chunks else x)
    lows = [s["min"] for s in samples if s["min"] is not None]
    if lows:
        lo, hi = min(lows), max(s["max"] for s in samples if s["max"] is not None)
        with np.errstate(invalid="ignore", over="ignore"):
            crowded = bool(tol > dtype(hi) - dtype(lo))
        if crowded:
            # Every finite sum lies within the tolerance of every other: any cut's
            # band would hold all rows below it, so one call runs the whole query.
            ranges = 1
    reach = tol
    if tol > 0 and np.isfinite(tol) and LEADIN_TOLERANCES > 1:
        with np.errstate(over="ignore"):
            reach = max(tol, dtype(LEADIN_TOLERANCES) * tol)
    cut_p, cut_rows = _choose_cuts(list(samples), ranges, dtype, reach)
    ranges = len(cut_p) + 1
    home = _homes(ranges, workers)

    def placed(*names: str) -> dict:
        return {(nm, i): home[i] for nm in names for i in range(len(home))}

    if ranges == 1 and n > task_rows:
        raise ValueError(
            f"the query's {n} rows have coordinate sums that all lie within the tolerance of each other, so the "
            f"sweep cannot be split, and they exceed the per-task limit of {task_rows} rows"
        )
    if ranges == 1:
        _graph.release(chunks.values())
        del chunks
        return single_range(x, tol, sorted_index, bounds, w)

    # Every graph of one call gets keys of its own: a key the scheduler still
    # holds must never be sent again with another task (the repair step's
    # summaries are not the first calls' summaries).
    (split, piece, gathered, first, first_head, step, summary, step_summary, settled, chain, fresh,
     result) = _graph.names(
        "rodu-sweep-split", "rodu-sweep-piece", "rodu-sweep-range", "rodu-sweep-first", "rodu-sweep-first-head",
        "rodu-sweep-step", "rodu-sweep-summary", "rodu-sweep-step-summary", "rodu-sweep-settled",
        "rodu-sweep-chain", "rodu-sweep-fresh", "rodu-sweep-result")
    # Each range's pieces are gathered into one persisted task output, so the
    # reruns' graphs stay one key deep and the chunks' splits are released.
    tasks: dict = dict(chunks)
    for c in range(nchunks):
        tasks[(split, c)] = (t.split_chunk, sources[c], int(bounds[c]), cut_p, cut_rows, reach)
        for i in range(ranges):
            tasks[(piece, c, i)] = (pick, (split, c), i)
    for i in range(ranges):
        tasks[(gathered, i)] = (t.gather_pieces, *[(piece, c, i) for c in range(nchunks)])
    pieces = _graph.persist(tasks, [(gathered, i) for i in range(ranges)], None if chunks else x,
                            placed=placed(gathered))
    _wait_for(list(pieces.values()))
    # The pieces hold the rows now: the kept chunks are let go.
    _graph.release(chunks.values())
    del chunks, tasks
    next_cut = [cut_p[i] if i < ranges - 1 else None for i in range(ranges)]
    low_cut = [cut_p[i - 1] if i > 0 else None for i in range(ranges)]
    # Check and repair: range 0 has no lead-in and is exact; a range whose call
    # found the true seeds of its band is exact once the ranges before it are.
    # A range with a narrow band also has outcomes for the other seed sets its
    # band may hold, so that a seed chain running along the whole query (a dense
    # line) is settled by picking among them. The first calls' summaries come
    # back in one round trip and are checked here. Only when some range has no
    # outcome that agrees is a repair step sent: every range from that one on is
    # checked at once against its predecessors' picked (or, beyond the first
    # failure, first) results and rerun if it disagrees, which settles clouds,
    # whose wrong seeds die out within a few tolerances of a cut. Sent with the
    # first calls instead, the step's tasks would wait on them with the ranges'
    # results as inputs, and the scheduler moves those results to whichever
    # worker is idle first even where every range agrees. If a range still has
    # no agreeing outcome, a chain of tasks follows, each link checked against
    # the settled ranges before it and rerun only if it still disagrees.
    tasks = dict(pieces)
    for i in range(ranges):
        tasks[(first, i)] = (t.first_range, (gathered, i), tol, low_cut[i], next_cut[i], task_rows,
                             CANDIDATE_BAND_ROWS)
    outcome_keys = [(first, i) for i in range(ranges)]
    kept = _graph.persist(tasks, outcome_keys, placed=placed(first))
    summaries = _graph.compute({**kept, **{(summary, i): (t.summaries_of, k) for i, k in enumerate(outcome_keys)}},
                               [(summary, i) for i in range(ranges)], placed=placed(summary))
    # Each range's outcomes are checked in order against the picked summaries of
    # the ranges before it: the one with the true band seeds is picked.
    picked = [0] * ranges
    start = _pick(summaries, picked, 1, cut_p, tol, w)
    if start is not None:
        tasks = {**pieces, **kept}
        for j in range(ranges):
            tasks[(first_head, j)] = (t.head, (t.chosen, (first, j), picked[j] if j < start else None), 1)
        for i in range(start, ranges):
            tasks[(step, i)] = (t.settle_range, (gathered, i), (first, i), cut_p[i - 1], tol, next_cut[i], task_rows,
                                w, 1, *[(first_head, j) for j in _reaching(cut_p, i, tol)])
        stepped = _graph.persist(tasks, [(step, i) for i in range(start, ranges)], placed=placed(step, first_head))
        summaries[start:] = _graph.compute(
            {**stepped, **{(step_summary, i): (t.summaries_of, (step, i)) for i in range(start, ranges)}},
            [(step_summary, i) for i in range(start, ranges)], placed=placed(step_summary))
        kept = {k: v for k, v in kept.items() if k not in outcome_keys[start:]}
        kept.update(stepped)
        outcome_keys[start:] = [(step, i) for i in range(start, ranges)]
        # Ranges from the first that still has no agreeing outcome go into the
        # chain; on clouds and lines there are none and no chain is built.
        start = _pick(summaries, picked, start, cut_p, tol, w)
    summaries = [s[k] for s, k in zip(summaries, picked)]
    if start is not None:
        tasks = {**pieces, **kept}
        for j in range(start):
            tasks[(settled, j)] = (t.head, (t.chosen, outcome_keys[j], picked[j]), 1)
        for i in range(start, ranges):
            tasks[(chain, i)] = (t.settle_range, (gathered, i), outcome_keys[i], cut_p[i - 1], tol, next_cut[i],
                                 task_rows, w, 2, *[(settled, j) for j in _reaching(cut_p, i, tol)])
            tasks[(settled, i)] = (t.head, (chain, i), 1)
        chained = _graph.persist(tasks, [(chain, i) for i in range(start, ranges)], placed=placed(chain, settled))
        summaries[start:] = _graph.compute(
            {**chained, **{(fresh, i): (t.head, (chain, i), 1) for i in range(start, ranges)}},
            [(fresh, i) for i in range(start, ranges)], placed=placed(fresh))
        kept = {k: v for k, v in kept.items() if k not in outcome_keys[start:]}
        kept.update(chained)
        outcome_keys[start:] = [(chain, i) for i in range(start, ranges)]
        picked[start:] = [None] * (ranges - start)  # as each link picked
    del pieces, tasks  # the ranges' inputs are no longer needed once all ranges agree
    # The picked results are kept apart so that the other outcomes are released.
    results = [(result, i) for i in range(ranges)]
    kept = _graph.persist({**kept, **{(result, i): (t.head, (t.chosen, k, picked[i]), 0)
                                      for i, k in enumerate(outcome_keys)}}, results, placed=placed(result))
    rounds = max((s["rerun"] for s in summaries), default=0)
    unique, index, inverse = number_groups(kept, results, summaries, sorted_index, x, bounds, w, home)
    stats = {"ranges": ranges, "repair_rounds": rounds,
             "rows_in_calls": int(sum(s["rows_in_calls"] for s in summaries))}
    return unique, index, inverse, stats
