"""Results that depend on the build and the input layout stay the same.

Misaligned queries are read through an aligned copy; rows on rounding
boundaries get the answer of arithmetic in the query's own type, which an
extended-precision (x87), contracted or fast-math build would get wrong; and
importing the module leaves the process's floating-point state alone.
"""
import numpy as np
import pytest

import rodu
from conftest import bits

METHODS = ["lexicographic", "axis"]


def misaligned_copy(array):
    """The same values in a C-contiguous array whose data address is odd."""
    raw = np.zeros(array.nbytes + 1, np.uint8)
    view = np.frombuffer(raw.data, array.dtype, count=array.size, offset=1).reshape(array.shape)
    view[...] = array
    assert not view.flags.aligned and view.flags.c_contiguous
    return view


def memmapped_at_odd_offset(array, path):
    with open(path, "wb") as stream:
        stream.write(b"\0" * 3 + array.tobytes())
    mapped = np.memmap(path, array.dtype, "r", offset=3, shape=array.shape)
    assert not mapped.flags.aligned
    return mapped


@pytest.mark.parametrize("source", ["frombuffer", "memmap"])
@pytest.mark.parametrize("method", METHODS)
@pytest.mark.parametrize("sorted_index", [False, True])
def test_misaligned_queries_match_an_aligned_copy(source, method, sorted_index, dtype, tmp_path):
    rng = np.random.default_rng(7)
    base = rng.random((300, 3))
    aligned = np.concatenate([base, base + 1e-4])[rng.permutation(600)].astype(dtype)
    if source == "frombuffer":
        odd = misaligned_copy(aligned)
    else:
        odd = memmapped_at_odd_offset(aligned, tmp_path / "query.bin")
    want = rodu.unique_rows(aligned, 1e-3, sorted_index, method)
    got = rodu.unique_rows(odd, 1e-3, sorted_index, method)
    assert np.array_equal(bits(got[0]), bits(want[0]))
    assert np.array_equal(got[1], want[1]) and np.array_equal(got[2], want[2])
    assert len(want[1]) < 400  # the near copies were merged


# Rows whose grouping an x87 (extended precision) or fast-math build gets
# wrong: in T the first two rows' squared distance rounds up to exactly the
# squared tolerance 1, so they stay apart; a NaN row sorts last, is never
# taken, and does not keep 0 and 0.5 apart.
BOUNDARY_CASES = [
    ("float32 x87", np.float32, [[0, 0], [1 - 2.0**-24, -3.2e-4]], "axis", [0, 1]),
    ("float64 x87", np.float64, [[0, 0], [1 - 2.0**-53, -1.39e-8]], "axis", [0, 1]),
    ("NaN row, fast-math", np.float64, [[0], [np.nan], [0.5]], "axis", [0, 1, 0]),
    ("NaN row, fast-math, float32", np.float32, [[0], [np.nan], [0.5]], "axis", [0, 1, 0]),
]


@pytest.mark.parametrize("name, dtype_, rows, method, inverse", BOUNDARY_CASES,
                         ids=[case[0] for case in BOUNDARY_CASES])
def test_rounding_boundaries_follow_arithmetic_in_t(name, dtype_, rows, method, inverse):
    query = np.array(rows, dtype_)
    assert rodu.unique_rows(query, 1.0, True, method)[2].tolist() == inverse


def test_import_keeps_subnormals():
    assert rodu.unique_rows is not None
    assert np.array([1e-310]) * 1.0 != 0.0
    assert np.array([1e-40], np.float32) * np.float32(1.0) != 0.0
