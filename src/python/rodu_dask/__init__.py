"""rodu_dask: rodu.unique_rows on a Dask cluster, for queries beyond one call.

`unique_rows(query, tolerance, sorted_index, method)` takes what rodu.unique_rows
takes, also as a dask array chunked along rows (or anything dask.array.asarray
accepts), and returns three dask arrays equal to one call's results wherever one
call can run; `index` and `inverse` are int64 so that more than 2^31 rows work.
Each task calls rodu.unique_rows on at most `MAX_TASK_ROWS` rows. The calls hold
the interpreter lock, so the work spreads only over worker processes; this module
starts no scheduler and uses whichever is active. `last_run` holds, after each
call, how that call split the query (ranges, repair rounds, rows handed to
calls), and nothing when the call failed or was interrupted.
"""

from __future__ import annotations

from typing import TYPE_CHECKING, Any

import dask.array as da
import numpy as np

from . import _checks, _graph
from ._input import as_dask_array
from ._lexicographic import lexicographic
from ._sweep import sweep

__all__ = ["unique_rows", "MAX_TASK_ROWS"]

# The most rows one task hands to rodu.unique_rows (further bounded by one call's
# 2^31 - 1 elements). Lowering it forces more, smaller calls.
MAX_TASK_ROWS = 2**31 - 1

last_run: dict[str, Any] = {}

if TYPE_CHECKING:
    from typing import SupportsFloat, SupportsIndex, Union

    # The argument types of rodu.unique_rows's stubs, so that code moving from
    # one call to a cluster type-checks unchanged. The query stays open: dask
    # arrays, NumPy arrays, memmaps, zarr and HDF5 datasets share no type.
    _Tolerance = Union[SupportsFloat, SupportsIndex]
    _Flag = Union[bool, int, np.bool_, None]
    _Method = Union[str, bytes, bytearray]


def unique_rows(query: object, tolerance: _Tolerance, sorted_index: _Flag,
                method: _Method) -> tuple[da.Array, da.Array, da.Array]:
    """Same arguments and meaning as rodu.unique_rows; returns dask arrays
    (unique, index, inverse), the last two int64, `inverse` chunked like the
    query's rows. Part of the work (sampling, checking the ranges) runs when this
    is called, on the active scheduler; the results are computed when asked for.
    """
    # Cleared first: a call that is refused, fails or is interrupted leaves no
    # statistics of an earlier call behind to be read as its own.
    last_run.clear()
    with _graph.released_on_error():
        unique, index, inverse, stats = _split(query, tolerance, sorted_index, method)
    last_run.update(stats)
    return unique, index, inverse


def _split(query, tolerance, sorted_index, method):
    sweep_method = _checks.method_selects_sweep(method)
    tol = _checks.tolerance_value(tolerance)
    ordered = _checks.sorted_index_value(sorted_index)
    if hasattr(query, "dtype") and hasattr(query, "shape"):
        # Refused before conversion: dask cannot even chunk some dtypes (object)
        # and would fail with its own error instead of the one a call gives.
        _checks.check_query(np.dtype(query.dtype), tuple(query.shape), sweep_method)
    x = as_dask_array(query)
    _checks.check_query(x.dtype, x.shape, sweep_method)
    _checks.check_row_counts(x.chunks[0])
    if x.dtype.char == "f":
        with np.errstate(over="ignore"):  # beyond float32 becomes infinite, as in one call
            tol = float(np.float32(tol))
    x = x.rechunk({1: -1})
    width = x.shape[1]
    task_rows = max(1, min(int(MAX_TASK_ROWS), _checks.LIMIT // max(width, 1)))
    if sweep_method:
        return sweep(x, tol, ordered, task_rows)
    return lexicographic(x, tol, ordered, task_rows)
