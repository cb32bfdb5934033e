"""Unique rows of float32/float64 arrays within an absolute tolerance."""

from typing import Any, SupportsFloat, SupportsIndex, TypeVar, overload

import numpy as np
from numpy.typing import NDArray

_Tolerance = SupportsFloat | SupportsIndex
_Flag = bool | int | np.bool_ | None
_Method = str | bytes | bytearray
# The unique rows keep the query's element type; for a query whose element
# type is not known statically, the result's is not either.
_Float = TypeVar("_Float", np.float32, np.float64)

@overload
def unique_rows(
    query: np.ndarray[Any, np.dtype[_Float]],
    tolerance: _Tolerance,
    sorted_index: _Flag,
    method: _Method,
) -> tuple[NDArray[_Float], NDArray[np.int32], NDArray[np.int32]]: ...
@overload
def unique_rows(
    query: np.ndarray, tolerance: _Tolerance, sorted_index: _Flag, method: _Method
) -> tuple[NDArray[Any], NDArray[np.int32], NDArray[np.int32]]:
    """Group the rows of a 2-D float32/float64 array that lie within ``tolerance``.

    Returns ``(unique, index, inverse)``: the unique rows (bit-exact copies of
    query rows ``index``) and, for every query row, the number of its group,
    so that ``query`` is approximated by ``unique[inverse]``.

    ``method`` selects the grouping by its first character: ``"a"``/``"A"``
    (``"axis"``) runs the projection sweep (Euclidean distance to a seed, within
    a window of coordinate sums); any other string (``"lexicographic"``, but
    also ``"sweep"``) the tolerant lexicographic sort (per-coordinate differences, compared with the
    first row of each group). With ``sorted_index`` true the groups are numbered
    by their representative's position in the query, so ``index`` ascends.

    ``query`` must be a NumPy array: wrap a list with ``np.asarray(rows, dtype=float)``,
    cast integer or bool data with ``.astype(np.float64)`` to group it within a
    tolerance, and give one column as ``values.reshape(-1, 1)``.

    Raises RuntimeError for element types other than float32 and float64 and
    for queries that are not 2-D (IndexError for 0-D and 1-D with the sweep),
    ValueError for a height or width above 2,147,483,647, and TypeError for
    arguments of the wrong type.
    """
