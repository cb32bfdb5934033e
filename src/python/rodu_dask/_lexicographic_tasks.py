"""Tasks of the partitioned exact deduplication (lexicographic method, tolerance 0).

At tolerance 0 a group is a set of rows equal coordinate by coordinate (-0.0 and
0.0 as one), so the rows can be cut anywhere in the order of their whole-row
keys: each range's call finds the groups of its rows, and a run of equal rows
that a cut splits is one group continued into the next range. Rows holding a NaN
never join a group of rows without one and sort after all of them, so they go
to one call of their own. Keys are byte strings that sort as the rows do:
each coordinate's bits made order-preserving, big-endian, concatenated.
"""

from __future__ import annotations

import numpy as np

import rodu

from ._hashed_tasks import nan_rows as holding_nan
from ._rows import key_positions


def row_keys(rows: np.ndarray) -> np.ndarray:
    unsigned = np.uint32 if rows.dtype.itemsize == 4 else np.uint64
    nbits = rows.dtype.itemsize * 8
    with np.errstate(invalid="ignore"):
        b = np.ascontiguousarray(rows + rows.dtype.type(0)).view(unsigned)  # -0.0 becomes 0.0
    top = unsigned(1) << unsigned(nbits - 1)
    k = np.where(b & top, ~b, b | top).astype(np.dtype(unsigned).newbyteorder(">"))
    return np.ascontiguousarray(k).view(f"S{rows.shape[1] * rows.dtype.itemsize}").ravel()


def _sorted_keys(block: np.ndarray, offset: int):
    nan = holding_nan(block)
    clean = np.flatnonzero(~nan)
    keys = row_keys(block[clean])
    order = np.argsort(keys, kind="stable")
    return keys[order], clean[order], np.flatnonzero(nan)


def sample_chunk(block: np.ndarray, offset: int, stride: int) -> dict:
    keys, local, nan = _sorted_keys(block, offset)
    picks = np.arange(stride // 2, len(keys), stride)
    return {"key": keys[picks], "row": local[picks].astype(np.int64) + offset, "nan": len(nan)}


def split_chunk(block: np.ndarray, offset: int, cut_keys: np.ndarray, cut_rows: np.ndarray) -> list:
    keys, local, nan = _sorted_keys(block, offset)
    rows = local.astype(np.int64) + offset
    starts = np.concatenate(([0], key_positions(keys, rows, cut_keys, cut_rows), [len(keys)]))
    pieces = []
    for i in range(len(starts) - 1):
        part = np.sort(local[starts[i] : starts[i + 1]])
        pieces.append((part.astype(np.int64) + offset, block[part], np.zeros(len(part), bool)))
    pieces.append((nan.astype(np.int64) + offset, block[nan], np.zeros(len(nan), bool)))
    return pieces


def _joined(blocks: tuple) -> np.ndarray:
    return np.concatenate(blocks) if len(blocks) > 1 else blocks[0]


def split_chunks(offset: int, cut_keys: np.ndarray, cut_rows: np.ndarray, *blocks: np.ndarray) -> list:
    """split_chunk on consecutive chunks taken as one, their first row `offset`."""
    return split_chunk(_joined(blocks), offset, cut_keys, cut_rows)


def gap_split_chunks(offset: int, thresholds: np.ndarray, *blocks: np.ndarray) -> list:
    """gap_split_chunk on consecutive chunks taken as one, their first row `offset`."""
    return gap_split_chunk(_joined(blocks), offset, thresholds)


def gap_chunk(block: np.ndarray, tolerance, max_gaps: int, stride: int) -> dict:
    """The chunk's empty stretches of first coordinates wider than the tolerance
    (open intervals between its own values, and beyond its extremes), and a
    sample of its first coordinates."""
    v = block[~holding_nan(block), 0] if block.shape[1] else block[:0, 0]
    u = np.unique(v)
    inf = block.dtype.type(np.inf)
    lo = np.concatenate(([-inf], u))
    hi = np.concatenate((u, [inf]))
    with np.errstate(invalid="ignore", over="ignore"):
        wide = hi - lo > tolerance
    lo, hi = lo[wide], hi[wide]
    if len(lo) > max_gaps:
        keep = np.unique(np.linspace(0, len(lo) - 1, max_gaps).round().astype(np.int64))
        lo, hi = lo[keep], hi[keep]
    return {"lo": lo, "hi": hi, "sample": np.sort(v)[stride // 2 :: stride]}


def gap_split_chunk(block: np.ndarray, offset: int, thresholds: np.ndarray) -> list:
    """The chunk's rows by part: a row goes past every threshold below its first
    coordinate; the rows holding NaN come last."""
    nan = holding_nan(block)
    clean = np.flatnonzero(~nan)
    part = np.searchsorted(thresholds, block[clean, 0], side="left")
    by_part = np.argsort(part, kind="stable")
    edges = np.searchsorted(part[by_part], np.arange(len(thresholds) + 2))
    pieces = []
    for k in range(len(thresholds) + 1):
        local = clean[by_part[edges[k] : edges[k + 1]]]
        pieces.append((local.astype(np.int64) + offset, block[local], np.zeros(len(local), bool)))
    local = np.flatnonzero(nan)
    pieces.append((local.astype(np.int64) + offset, block[local], np.zeros(len(local), bool)))
    return pieces


def run_range(pieces: list, limit: int, nan_rows: bool = False, sorted_index: bool = False,
              tolerance: float = 0.0) -> dict:
    """One call on a range. Groups that depend on the sort's treatment of ties
    (rows holding NaN, where a NaN difference matches; any positive tolerance)
    come from a call with the caller's `sorted_index`, as one call on the whole
    query would make them, and are then ranked by their representatives, which
    is what one call numbers them by."""
    tie_dependent = nan_rows or tolerance != 0
    gid = np.concatenate([q[0] for q in pieces])
    rows = np.concatenate([q[1] for q in pieces])
    if len(gid) > limit:
        raise ValueError(
            f"a range needs {len(gid)} rows in one call, more than the per-task limit of {limit} rows"
            + (" (rows holding NaN all go to one call)" if nan_rows else "")
            + (" (with a positive tolerance rows are cut only at first-column gaps wider than the tolerance)"
               if tolerance and not nan_rows else "")
        )
    u, idx, inv = rodu.unique_rows(np.ascontiguousarray(rows), tolerance, tie_dependent and sorted_index,
                                   "lexicographic")
    idx = idx.astype(np.int64)
    group = inv  # call-local numbers: 32 bits are enough
    group_min = np.full(len(idx), np.iinfo(np.int64).max, np.int64)
    np.minimum.at(group_min, group, gid)
    if tie_dependent and sorted_index:
        group_min = gid[idx]
    keys = row_keys(u[[0, -1]]) if len(idx) and not np.isnan(u[0]).any() else None
    return {"gid": gid, "group": group, "rep_gid": gid[idx], "group_min": group_min, "unique": u,
            "ends": keys, "rows_in_call": len(gid)}


def ends_summary(res: dict) -> dict:
    k = len(res["rep_gid"])
    ends = res["ends"]
    return {"count": k, "first_key": None if ends is None else bytes(ends[0]),
            "last_key": None if ends is None else bytes(ends[1]),
            "last_rep": int(res["rep_gid"][-1]) if k else -1}


def as_range_result(res: dict, continued_from: int, continues: bool) -> dict:
    """The range's groups in the sweep's per-range layout: a first group that
    continues a run from the ranges before is foreign (its representative is
    `continued_from`); a last group that goes on past the cut is a tail."""
    k = len(res["rep_gid"])
    seed_band = np.zeros(k, bool)
    seed_gid = res["rep_gid"].copy()
    if continued_from >= 0:
        seed_band[0] = True
        seed_gid[0] = continued_from
    own = ~seed_band
    own_rank = np.cumsum(own, dtype=np.int64) - 1
    own_rank[seed_band] = -1
    tail = np.zeros(k, bool)
    if continues and k and own[-1]:
        tail[-1] = True
    return {"gid": res["gid"], "group": res["group"], "seed_gid": seed_gid, "seed_band": seed_band,
            "own_rank": own_rank, "group_min": res["group_min"], "own_rows": res["unique"][own], "tail": tail,
            "rows_in_call": res["rows_in_call"]}
