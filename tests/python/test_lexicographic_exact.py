"""Equal coordinates pass the decision on in the lexicographic method's order,
infinities included, so identical rows meet and tolerance 0 deduplicates
exactly: its groups are the classes of bit-equal rows (-0.0 equal to 0.0)."""
import numpy as np
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st
from hypothesis.extra import numpy as hnp

from conftest import run, same_partition

INF = np.inf


def placed(rows, column, width):
    """The rows' two values put into `column` of rows `width` wide, the other
    columns holding one shared value."""
    table = np.full((len(rows), width), 7.0)
    table[:, column] = [r[0] for r in rows]
    table[:, (column + 1) % width] = [r[1] for r in rows]
    return table


@pytest.mark.parametrize("sorted_index", [False, True])
@pytest.mark.parametrize("tolerance", [0.0, 0.5, 3.0])
@pytest.mark.parametrize("infinity", [INF, -INF])
@pytest.mark.parametrize("column, width", [(0, 2), (1, 3), (2, 3)])
def test_identical_rows_holding_an_infinity_meet(dtype, sorted_index, tolerance, infinity,
                                                   column, width):
    query = placed([(infinity, 1), (infinity, 5), (infinity, 1), (infinity, 5), (infinity, 1)],
                   column, width).astype(dtype)
    inverse = run(query, tolerance, sorted_index, "lex")[2]
    assert same_partition(inverse, np.array([0, 1, 0, 1, 0]))
    if sorted_index:
        assert inverse.tolist() == [0, 1, 0, 1, 0]


@pytest.mark.parametrize("sorted_index", [False, True])
def test_the_reported_rows(dtype, sorted_index):
    query = np.array([[INF, 1], [INF, 2], [INF, 1]], dtype)
    assert run(query, 0.0, sorted_index, "lex")[2].tolist() == [0, 1, 0]
    alternating = np.tile(np.array([[INF, 1], [INF, 2]], dtype), (1000, 1))
    for tolerance in (0.0, 0.5):
        unique, index, inverse = run(alternating, tolerance, sorted_index, "lex")
        assert len(index) == 2
        assert np.array_equal(inverse, np.tile([0, 1], 1000))


@pytest.mark.parametrize("sorted_index", [False, True])
@pytest.mark.parametrize("tolerance", [-1.0, np.nan])
def test_equal_leading_values_pass_on_at_any_tolerance(dtype, sorted_index, tolerance):
    # rows equal in column 0 are ordered by column 1: a negative tolerance
    # still parts every pair (the walk needs them in order to be sure of it)
    query = np.array([[1, 3], [1, 2], [1, 3], [0, 9]], dtype)
    inverse = run(query, tolerance, sorted_index, "lex")[2]
    if np.isnan(tolerance):
        assert inverse.tolist() == [0, 0, 0, 0]
    else:
        assert len(set(inverse.tolist())) == 4


def exact_reference(query):
    """np.unique(axis=0) on the rows with -0.0 made 0.0: the lexicographic
    class order, and each class's first row."""
    canonical = query + query.dtype.type(0)  # -0.0 + 0.0 is 0.0
    _, first, inverse = np.unique(canonical, axis=0, return_index=True, return_inverse=True)
    return first, inverse.ravel()


def first_occurrence_reference(query):
    """Grouping by first occurrence, as pandas' groupby(sort=False).ngroup()
    numbers exact duplicates."""
    first, inverse = exact_reference(query)
    rank = np.empty(len(first), np.int64)
    rank[np.argsort(first, kind="stable")] = np.arange(len(first))
    return np.sort(first), rank[inverse]


values = st.sampled_from([-INF, -2.0, -0.0, 0.0, 0.5, 1.0, 5e-324, 1e300, INF])


@st.composite
def low_cardinality(draw):
    height = draw(st.integers(1, 300))
    width = draw(st.integers(1, 5))
    palette = draw(st.lists(values, min_size=1, max_size=4, unique_by=lambda v: repr(v)))
    dtype = draw(st.sampled_from([np.float64, np.float32]))
    picks = draw(hnp.arrays(np.int64, (height, width), elements=st.integers(0, len(palette) - 1)))
    with np.errstate(over="ignore"):
        return np.array(palette)[picks].astype(dtype)


@settings(max_examples=300, deadline=None)
@given(query=low_cardinality(), sorted_index=st.booleans())
def test_tolerance_zero_is_exact_deduplication(query, sorted_index):
    unique, index, inverse = run(query, 0.0, sorted_index, "lex")
    if sorted_index:
        first, expected = first_occurrence_reference(query)
        assert np.array_equal(index, first)
        assert np.array_equal(inverse, expected)
    else:
        _, expected = exact_reference(query)
        # groups numbered in lexicographic order, like np.unique's
        assert np.array_equal(inverse, expected)


@settings(max_examples=100, deadline=None)
@given(query=low_cardinality(), sorted_index=st.booleans())
def test_a_large_table_of_few_values_deduplicates_exactly(query, sorted_index):
    # repeated into a table long enough for the radix passes
    rng = np.random.default_rng(len(query))
    big = query[rng.integers(0, len(query), 5000)]
    inverse = run(big, 0.0, sorted_index, "lex")[2]
    expected = (first_occurrence_reference if sorted_index else exact_reference)(big)[1]
    assert np.array_equal(inverse, expected)
