"""Row-level helpers shared by the tasks: projections as the sweep forms them, and
band boundaries found with the sweep's own window test.

Everything here must reproduce the extension's arithmetic bit for bit, since the
partition is only exact if every task agrees with one call about which rows a
seed's window reaches. Sums are therefore formed column by column, left to right,
in the query's own type (np.add, never np.sum, which sums pairwise), and the
window test is `tolerance > later - earlier` evaluated on scalars of that type.
"""

from __future__ import annotations

import numpy as np


def projections(rows: np.ndarray) -> np.ndarray:
    """Left-to-right coordinate sums in the rows' own type."""
    if rows.shape[1] == 0:
        return np.zeros(rows.shape[0], rows.dtype)
    p = np.array(rows[:, 0], dtype=rows.dtype, copy=True)
    with np.errstate(invalid="ignore", over="ignore"):
        for j in range(1, rows.shape[1]):
            np.add(p, rows[:, j], out=p)
    return p


def take(rows: np.ndarray, which: np.ndarray) -> np.ndarray:
    """Rows picked by positions or a mask, as a new contiguous array. np.take
    along axis 0 is many times faster than fancy indexing of a 2-D array."""
    if which.dtype == bool:
        which = np.flatnonzero(which)
    return np.take(rows, which, axis=0)


def in_window(cut: np.floating, p: np.ndarray | np.floating, tolerance: np.floating) -> np.ndarray:
    """Whether a seed of projection p may reach a row of projection `cut` (the
    sweep's test, in T; false for NaN differences)."""
    with np.errstate(invalid="ignore", over="ignore"):
        return np.asarray(tolerance > cut - p)


def band_start(sorted_p: np.ndarray, end: int, cut: np.floating, tolerance: np.floating) -> int:
    """First position below `end` in ascending projections from which a seed's
    window may still reach a row of projection `cut`.

    The test is monotone along ascending projections (rounded subtraction is
    monotone), so a binary search on scalars of T finds the boundary without
    evaluating the whole array.
    """
    if np.isnan(cut):
        return end
    lo, hi = 0, end
    with np.errstate(invalid="ignore", over="ignore"):
        while lo < hi:
            mid = (lo + hi) // 2
            if tolerance > cut - sorted_p[mid]:
                hi = mid
            else:
                lo = mid + 1
    return lo


def key_positions(sorted_p: np.ndarray, sorted_rows: np.ndarray, cut_p: np.ndarray, cut_rows: np.ndarray) -> np.ndarray:
    """Number of entries of a sweep-ordered list (projection, then row number;
    NaN projections last) that come before each cut key (projection, row)."""
    lo = np.searchsorted(sorted_p, cut_p, side="left")
    hi = np.searchsorted(sorted_p, cut_p, side="right")
    out = np.empty(len(cut_p), np.int64)
    for k in range(len(cut_p)):
        # Equal projections (all NaNs count as one value here) keep row order.
        out[k] = lo[k] + np.searchsorted(sorted_rows[lo[k]:hi[k]], cut_rows[k], side="left")
    return out
