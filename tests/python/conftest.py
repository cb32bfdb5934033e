import numpy as np
import pytest

import rodu


def same_partition(inverse_a, inverse_b):
    """True when two group labellings put the same rows together."""
    pairs = set(zip(inverse_a.tolist(), inverse_b.tolist()))
    return len(pairs) == len(set(inverse_a.tolist())) == len(set(inverse_b.tolist()))


def bits(array):
    """View float data as unsigned integers, so comparisons are bit for bit."""
    array = np.ascontiguousarray(array)
    return array.view(np.uint32 if array.dtype.itemsize == 4 else np.uint64)


def check_triple(query, result, sorted_index, first_row_represents=False):
    """Assert the invariants every (unique, index, inverse) triple keeps."""
    unique, index, inverse = result
    query = np.asarray(query)
    height, width = query.shape
    count = index.shape[0]
    assert unique.dtype == query.dtype.newbyteorder("=")
    assert index.dtype == np.int32 and inverse.dtype == np.int32
    assert unique.shape == (count, width) and inverse.shape == (height,)
    for array in result:
        assert array.flags.c_contiguous and array.flags.writeable and array.flags.owndata
    if height == 0:
        assert count == 0
        return
    assert 1 <= count <= height
    assert inverse.min() == 0 and inverse.max() == count - 1
    assert np.array_equal(inverse[index], np.arange(count))
    assert np.array_equal(bits(unique), bits(query[index]))
    if sorted_index:
        assert np.all(np.diff(index) > 0)
    if sorted_index and first_row_represents:
        # each group's unique row is its first row in the query
        first_rows = np.full(count, height)
        np.minimum.at(first_rows, inverse, np.arange(height))
        assert np.array_equal(first_rows, index)


@pytest.fixture(params=[np.float64, np.float32], ids=["float64", "float32"])
def dtype(request):
    return request.param


def run(query, tolerance, sorted_index, method):
    result = rodu.unique_rows(query, tolerance, sorted_index, method)
    sweep = isinstance(method, str) and method[:1] in ("a", "A")
    check_triple(query, result, sorted_index, first_row_represents=sweep)
    return result
