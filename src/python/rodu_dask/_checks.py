"""Argument checks of rodu_dask.unique_rows, refusing what rodu.unique_rows refuses.

The refusals are made on the client before any task exists, from the dask array's
metadata alone, with the messages and exception types that rodu.unique_rows raises
for the same dtype and shape, so that the two entry points fail alike.
"""

from __future__ import annotations

import numbers

import numpy as np

DTYPE_MESSAGE = "RODU supports float32 and float64. For integer types, use `np.unique(data, axis=0)`"
LIMIT = 2**31 - 1


def method_selects_sweep(method: object) -> bool:
    if isinstance(method, str):
        raw = method.encode("utf-8")
    elif isinstance(method, (bytes, bytearray)):
        raw = bytes(method)
    else:
        raise TypeError(f"method must be str, bytes or bytearray, not {type(method).__name__}")
    return raw[:1] in (b"a", b"A")


def tolerance_value(tolerance: object) -> float:
    # The binding converts through the float protocol but never parses text;
    # float()'s own refusal of None would speak of strings, which are refused.
    if tolerance is None or isinstance(tolerance, (str, bytes, bytearray)):
        raise TypeError(f"tolerance must be a number, not {type(tolerance).__name__}")
    return float(tolerance)  # type: ignore[arg-type]


def sorted_index_value(sorted_index: object) -> bool:
    if sorted_index is None:
        return False
    if isinstance(sorted_index, (bool, np.bool_, numbers.Number)):
        return bool(sorted_index)
    raise TypeError(f"sorted_index must be a bool, None or a number, not {type(sorted_index).__name__}")


UNKNOWN_ROWS_MESSAGE = (
    "the query's chunks have unknown row counts (as after boolean indexing, or from a dask DataFrame's "
    "to_dask_array()): call query.compute_chunk_sizes(), or to_dask_array(lengths=True), first")


def check_row_counts(row_chunks: tuple) -> None:
    """Refuses chunks of unknown length (NaN): the partition places rows by
    their global numbers, which such chunks do not give."""
    if any(c != c for c in row_chunks):
        raise ValueError(UNKNOWN_ROWS_MESSAGE)


def check_query(dtype: np.dtype, shape: tuple[int, ...], sweep: bool) -> None:
    """Raises what rodu.unique_rows raises for a query of this dtype and shape."""
    if dtype.char not in "fd":
        raise RuntimeError(DTYPE_MESSAGE)
    ndim = len(shape)
    if sweep and ndim < 2:
        # The sweep asks for the missing axis first and fails there.
        raise IndexError(f"invalid axis: {ndim} (ndim = {ndim})" if ndim == 0 else "invalid axis: 1 (ndim = 1)")
    if ndim != 2:
        raise RuntimeError("input array must be 2D")
    if shape[1] > LIMIT:
        raise ValueError(f"query width {shape[1]} exceeds the limit of {LIMIT}")
