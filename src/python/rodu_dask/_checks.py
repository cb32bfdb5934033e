"""Argument checks of rodu_dask.unique_rows, refusing what rodu.unique_rows refuses.

The refusals are made on the client before any task exists, from the dask array's
metadata alone, with the messages and exception types that rodu.unique_rows raises
for the same dtype and shape, so that the two entry points fail alike.
"""

from __future__ import annotations

import numpy as np

DTYPE_MESSAGE = "RODU supports float32 and float64. For integer types, use `np.unique(data, axis=0)`"
LIMIT = 2**31 - 1


def method_selects_sweep(method: object) -> bool:
    if isinstance(method, str):
        try:
            raw = method.encode("utf-8")
        except UnicodeEncodeError:
            # The binding refuses a str it cannot encode as it refuses any
            # other argument it cannot convert: with a TypeError.
            raise TypeError("method must be a str encodable as UTF-8") from None
    elif isinstance(method, (bytes, bytearray)):
        raw = bytes(method)
    else:
        raise TypeError(f"method must be str, bytes or bytearray, not {type(method).__name__}")
    return raw[:1] in (b"a", b"A")


def tolerance_value(tolerance: object) -> float:
    # The binding converts through the float protocol but never parses text;
    # float()'s own refusal of None would speak of strings, which are refused.
    # Like the binding, only __float__ or __index__ are used (float() would
    # also parse buffers), and any failure of them is a TypeError, as the
    # binding's is (an int beyond float's range overflows in float()).
    kind = type(tolerance)
    if isinstance(tolerance, (str, bytes, bytearray)) or not (
            hasattr(kind, "__float__") or hasattr(kind, "__index__")):
        raise TypeError(f"tolerance must be a number, not {kind.__name__}")
    try:
        return float(tolerance)  # type: ignore[arg-type]
    except Exception:
        raise TypeError(f"tolerance must be a number convertible to float, not {kind.__name__}") from None


def sorted_index_value(sorted_index: object) -> bool:
    if sorted_index is None:
        return False
    # The binding takes any object whose type has a truth value of its own
    # (a number, a NumPy bool or a one-element array), not one that is merely
    # sized (a list) nor text (NumPy's str_ and bytes_ take their truth from
    # their length, as str and bytes do); a truth value that fails is a
    # refusal there too.
    if hasattr(type(sorted_index), "__bool__") and not isinstance(sorted_index, (str, bytes, bytearray)):
        try:
            return bool(sorted_index)
        except Exception:
            pass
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
