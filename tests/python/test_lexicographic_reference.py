"""The lexicographic method against results recorded from the comparison-sort build.

Where the tolerant order is a strict weak ordering (values fall into clusters
narrower than the tolerance and further apart than it; integers with
tolerance 1) the stable order is unique, so `sorted_index=True` must give the
recorded triple bit for bit and `sorted_index=False` the recorded partition.
Where values chain within the tolerance the order is the sort's own; there
the method may not merge worse than the recorded build by more than 0.5%.
The queries come from a fixed integer hash, not from NumPy's generators, so
they are the same on every NumPy version.
"""
import hashlib

import numpy as np
import pytest

import rodu


def hashed(height, width, modulus, salt):
    """Integers in [0, modulus) from splitmix64 of the element positions."""
    x = np.arange(height * width, dtype=np.uint64).reshape(height, width) + np.uint64(salt << 40)
    x = x * np.uint64(0x9E3779B97F4A7C15)
    x = (x ^ (x >> np.uint64(30))) * np.uint64(0xBF58476D1CE4E5B9)
    x = (x ^ (x >> np.uint64(27))) * np.uint64(0x94D049BB133111EB)
    x = x ^ (x >> np.uint64(31))
    return (x % np.uint64(modulus)).astype(np.float64)


def jitter(height, width, scale, salt):
    return (hashed(height, width, 2001, salt) - 1000) / 1000 * scale


def integers():
    return hashed(3000, 3, 9, 1), 1.0


def clusters():
    """Clusters 0.2 wide and 1 apart, tolerance 0.5."""
    return hashed(3000, 4, 7, 2) + jitter(3000, 4, 0.1, 3), 0.5


def one_column():
    return hashed(5000, 1, 300, 4) * 2 + jitter(5000, 1, 0.2, 5), 0.5


def wide():
    """17 columns: wider than the rows the sort copies into a working array."""
    base = hashed(200, 17, 3, 6) * 4
    return base[hashed(2000, 1, 200, 13)[:, 0].astype(int)] + jitter(2000, 17, 0.5, 7), 1.5


def chained():
    """10,000 points in the unit cube, half of them copied with noise, shuffled."""
    base = hashed(10000, 3, 2**20, 8) / 2**20
    rows = np.concatenate([base, base[::2] + jitter(5000, 3, 2e-5, 9)])
    return rows[np.argsort(hashed(len(rows), 1, 2**20, 10)[:, 0], kind="stable")], 1e-3


def torus_like():
    """A torus's vertices and two noisy copies, in mesh order."""
    u = np.repeat(np.arange(200), 100) * (2 * np.pi / 200)
    v = np.tile(np.arange(100), 200) * (2 * np.pi / 100)
    ring = np.stack([(1 + 0.35 * np.cos(v)) * np.cos(u), (1 + 0.35 * np.cos(v)) * np.sin(u),
                     0.35 * np.sin(v)], axis=1)
    copies = [ring + jitter(20000, 3, 2e-5, salt) for salt in (11, 12)]
    return np.concatenate([ring, *copies]), 1e-3


def digest(*arrays):
    h = hashlib.sha256()
    for array in arrays:
        h.update(np.ascontiguousarray(array).tobytes())
    return h.hexdigest()[:16]


def partition(inverse):
    """Each row labelled by the lowest row of its group: equal for equal partitions."""
    first = np.full(inverse.max() + 1, len(inverse))
    np.minimum.at(first, inverse, np.arange(len(inverse)))
    return first[inverse].astype(np.int64)


# case, dtype: groups, digest of (unique, index, inverse) with sorted_index=True, digest of the partition
STRICT_WEAK = {
    (integers, np.float64): (396, "db48539bbecad9ee", "f6e32a8f01a402df"),
    (integers, np.float32): (396, "0679707990be66fb", "f6e32a8f01a402df"),
    (clusters, np.float64): (1698, "2849bdf0986221cd", "823f5e7b4c20fcd2"),
    (clusters, np.float32): (1698, "75699732d1d0e27f", "823f5e7b4c20fcd2"),
    (one_column, np.float64): (300, "eca6919a4f31029f", "c575a72595f32737"),
    (one_column, np.float32): (300, "bc976255c4ca6f66", "c575a72595f32737"),
    (wide, np.float64): (200, "a9943657a92a980a", "4038a77e00ca81ff"),
    (wide, np.float32): (200, "e019658302347428", "4038a77e00ca81ff"),
}


@pytest.mark.parametrize("case, dtype", STRICT_WEAK, ids=lambda p: getattr(p, "__name__", str(p)))
@pytest.mark.parametrize("sorted_index", [True, False])
def test_strict_weak_orders_give_the_recorded_results(case, dtype, sorted_index):
    query, tolerance = case()
    groups, triple, grouping = STRICT_WEAK[case, dtype]
    unique, index, inverse = rodu.unique_rows(query.astype(dtype), tolerance, sorted_index, "lex")
    assert len(index) == groups
    assert digest(partition(inverse)) == grouping
    if sorted_index:
        assert digest(unique, index, inverse) == triple


# case, dtype, sorted_index: groups the recorded build found
CHAINED = {
    (chained, np.float64, True): 11555, (chained, np.float64, False): 10428,
    (chained, np.float32, True): 11555, (chained, np.float32, False): 10428,
    (torus_like, np.float64, True): 25281, (torus_like, np.float64, False): 20576,
    (torus_like, np.float32, True): 25278, (torus_like, np.float32, False): 20576,
}


@pytest.mark.parametrize("case, dtype, sorted_index", CHAINED,
                         ids=lambda p: getattr(p, "__name__", str(p)))
def test_chained_values_merge_no_worse_than_recorded(case, dtype, sorted_index):
    query, tolerance = case()
    result = rodu.unique_rows(query.astype(dtype), tolerance, sorted_index, "lex")
    assert len(result[1]) <= 1.005 * CHAINED[case, dtype, sorted_index]
