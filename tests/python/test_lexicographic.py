"""The lexicographic method: tolerant sort, groups by their first sorted row."""
import numpy as np
import pytest
import rodu
from hypothesis import given, settings
from hypothesis import strategies as st
from hypothesis.extra import numpy as hnp

from conftest import bits, run, same_partition

NAN, INF = np.nan, np.inf
WORKED_EXAMPLE = [[0, 0], [0.05, 0], [1, 1], [0.02, 0.01], [1.04, 1]]


@pytest.mark.parametrize("sorted_index", [False, True])
def test_worked_example(dtype, sorted_index):
    unique, index, inverse = run(np.array(WORKED_EXAMPLE, dtype), 0.1, sorted_index, "lex")
    assert index.tolist() == [0, 2]
    assert inverse.tolist() == [0, 0, 1, 0, 1]
    assert unique.tolist() == [[0, 0], [1, 1]]


@pytest.mark.parametrize(
    "rows, tolerance, inverse",
    [([[0], [1]], 1.0, [0, 0]),                      # difference equal to the tolerance matches
     ([[0], [0.6], [1.2]], 1.0, [0, 0, 1]),          # no chaining past the group's first row
     ([[1, 2], [1, 3], [1, 2]], 0.0, [0, 1, 0]),     # zero tolerance: exact copies meet
     ([[5, 0], [NAN, 0], [6, 0]], 0.5, [0, 1, 2]),   # NaN rows sort last, in groups apart
     ([[INF, 0], [INF, 0], [5, 0]], 0.5, [0, 0, 1]),  # equal infinities match
     ([[3, 1], [1, 2], [2, 0]], NAN, [0, 0, 0]),     # NaN tolerance: all match
     ([[3, 1], [1, 2], [2, 0]], -1.0, [0, 1, 2]),    # negative tolerance: all apart
     ([[INF, 0], [3, 1], [-5, 9]], INF, [0, 0, 0])],
)
def test_tolerance_edge_cases(dtype, rows, tolerance, inverse):
    # groups numbered by first occurrence (sorted_index true)
    query = np.array(rows, dtype)
    got = run(query, tolerance, True, "lex")[2]
    assert got.tolist() == inverse


@pytest.mark.parametrize("sorted_index", [False, True])
@pytest.mark.parametrize("width", [0, 1, 5])
def test_degenerate_shapes(dtype, sorted_index, width):
    unique, index, inverse = run(np.zeros((0, width), dtype), 0.1, sorted_index, "lex")
    assert unique.shape == (0, width) and index.shape == (0,) and inverse.shape == (0,)
    unique, index, inverse = run(np.zeros((4, 0), dtype), 0.1, sorted_index, "lex")
    assert unique.shape == (1, 0) and inverse.tolist() == [0, 0, 0, 0]
    if sorted_index:
        assert index.tolist() == [0]
    one = np.array([[NAN, -INF, 2.0]], dtype)
    unique, index, inverse = run(one, -1.0, sorted_index, "lex")
    assert index.tolist() == [0] and inverse.tolist() == [0]


def test_unique_rows_are_bit_copies(dtype):
    uint = np.uint32 if dtype == np.float32 else np.uint64
    payload = np.array([0x7FC0BEEF if dtype == np.float32 else 0x7FF8DEAD0000BEEF], uint)
    query = np.array([[-0.0, 1.0], [0.0, 1.0], [0.0, 5.0]], dtype)
    query[2, 0] = payload.view(dtype)[0]
    unique, index, inverse = run(query, 0.5, True, "lex")
    assert np.signbit(unique[0, 0])  # row 0, holding -0.0, represents {0, 1}
    assert bits(unique[inverse[2]])[0] == payload[0]


def _copies(rng, n):
    half = np.where(rng.random((n // 2, 3)) < 0.1, -0.0, rng.random((n // 2, 3)))
    return np.concatenate([half] * 2)[rng.permutation(2 * (n // 2))]


def _one_stretch(rng, n):
    query = rng.random((n, 3))
    query[:, 0] *= 1e-6  # all within the tolerance: the second column orders them
    return query


@pytest.mark.parametrize("make", [
    # nearly all rows unique, one long chained stretch in the first column
    lambda rng, n: rng.random((n, 3)),
    # a quarter of the rows are exact copies, some of them -0.0
    _copies,
    # the first column passes the decision on for all rows, so the sorted
    # order jumps about the whole working copy, far behind the reads too
    _one_stretch,
], ids=["chained", "copies", "one-stretch"])
def test_many_unique_rows_are_bit_copies_of_their_representatives(make, dtype):
    # Large enough that the sort's working copy, which the unique rows are
    # read from in sorted order, is given back to the system behind the
    # reads (from 96 MiB on; smaller copies are not read for many groups).
    rows = (100 << 20) // (3 * np.dtype(dtype).itemsize)
    query = make(np.random.default_rng(3), rows).astype(dtype)
    unique, index, inverse = rodu.unique_rows(query, 1e-5, False, "lex")
    assert np.array_equal(bits(unique), bits(query[index]))
    assert np.array_equal(inverse[index], np.arange(len(index)))


def test_all_identical_rows(dtype):
    unique, index, inverse = run(np.full((50, 3), 7.0, dtype), 0.0, True, "lex")
    assert index.tolist() == [0] and not inverse.any()


def test_circular_rows_give_a_valid_triple():
    run(np.array([[1.2, 0], [0.6, 1], [0, 2]]), 1.0, False, "lex")
    run(np.array([[1.2, 0], [0.6, 1], [0, 2]]), 1.0, True, "lex")


@pytest.mark.parametrize("sorted_index", [False, True])
def test_exact_duplicates_match_numpy_unique(dtype, sorted_index):
    rng = np.random.default_rng(1)
    query = rng.integers(-3, 4, (3000, 3)).astype(dtype)
    unique, index, inverse = run(query, 0.25, sorted_index, "lex")
    np_unique, np_index, np_inverse = np.unique(query, axis=0, return_index=True,
                                                return_inverse=True)
    assert same_partition(inverse, np_inverse.ravel())
    if sorted_index:
        assert index.tolist() == sorted(np_index.tolist())
    else:
        assert np.array_equal(unique, np_unique)
        assert np.array_equal(inverse, np_inverse.ravel())


grid_values = st.sampled_from([-1.0, -0.5, 0.0, 0.25, 0.5, 0.75, 1.0, 2.0])
special_values = st.sampled_from([NAN, INF, -INF, -0.0, 5e-324, 1e300])
tolerances = st.sampled_from([0.0, 0.25, 0.5, 1.0, 3.0, -1.0, NAN, INF, 1e-300])


def queries(draw_special):
    elements = st.one_of(grid_values, special_values) if draw_special else grid_values
    return st.tuples(st.integers(0, 40), st.integers(0, 4)).flatmap(
        lambda shape: hnp.arrays(np.float64, shape, elements=elements))


@settings(max_examples=300, deadline=None)
@given(query=queries(True), tolerance=tolerances, sorted_index=st.booleans(),
       single=st.booleans())
def test_every_row_matches_its_unique_row(query, tolerance, sorted_index, single):
    if single:
        with np.errstate(over="ignore"):
            query = query.astype(np.float32)
            tolerance = float(np.float32(tolerance))
    unique, index, inverse = run(query, tolerance, sorted_index, "lex")
    members = np.ones(len(query), bool)
    members[index] = False
    with np.errstate(invalid="ignore", over="ignore"):
        difference = np.abs(query[members] - unique[inverse[members]])
        assert not np.any(difference > query.dtype.type(tolerance))


def test_chained_one_column_merges_alike_in_both_orders(dtype):
    # values on a grid finer than the tolerance chain over the whole column;
    # the pieces the sort cuts it into are each narrower than the tolerance,
    # and left in the key order of the passes instead of input order they
    # kept equal values apart, so that the unstable sort found three times
    # the groups of the stable one
    rng = np.random.default_rng(5)
    query = (np.round(rng.uniform(0, 100, (100_000, 1)) * 64) / 64).astype(dtype)
    counts = [len(run(query, 0.05, sorted_index, "lex")[1]) for sorted_index in (False, True)]
    assert counts[0] <= counts[1] * 1.01
