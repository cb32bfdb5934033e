"""Exact deduplication (tolerance 0) on tables whose columns hold few distinct
values, where the leading columns are sorted together by their ranks: the
result is np.unique(axis=0)'s, numbered by first occurrence as pandas groups
them, whatever mix of few and many distinct values the columns hold; and tables
that repeat a few rows, infinities and signed zeros among their values,
grouped by hashing the rows: np.unique's groups and numbers in sorted order,
pandas' by first occurrence, in either byte order."""
import numpy as np
import pytest
import rodu
from hypothesis import given, settings
from hypothesis import strategies as st

from conftest import bits, run, same_partition

POOLS = {
    "small": [0.0, 1.0, 2.0, -1.0, 0.5],
    "odd": [5e-324, -5e-324, 1e-45, 3e38, -3e38, 0.1, 3.0],
    "zeros": [0.0, -0.0, 1.0],
}


@st.composite
def few_valued_tables(draw):
    height = draw(st.integers(1, 1500))
    width = draw(st.integers(1, 8))
    seed = draw(st.integers(0, 2**32 - 1))
    rng = np.random.default_rng(seed)
    columns = []
    for _ in range(width):
        kind = draw(st.sampled_from(["small", "odd", "zeros", "levels", "many"]))
        if kind == "levels":  # up to a little past what a ranked column may hold
            pool = rng.random(draw(st.sampled_from([1, 2, 20, 1024, 1030])))
        elif kind == "many":
            pool = rng.random(height)
        else:
            pool = np.array(POOLS[kind])
        columns.append(pool[rng.integers(0, len(pool), height)])
    return np.stack(columns, axis=1)


def np_unique_groups(query):
    """np.unique(axis=0) of the query with -0.0 read as 0.0: the unique rows,
    each group's first row and every row's group."""
    canonical = query + query.dtype.type(0)  # -0.0 + 0.0 is +0.0
    unique, first, inverse = np.unique(canonical, axis=0, return_index=True, return_inverse=True)
    return unique, first, inverse.ravel()


def first_occurrence_numbers(query):
    """Group numbers in order of first occurrence, -0.0 equal to 0.0."""
    _, first, inverse = np_unique_groups(query)
    rank = np.empty(len(first), np.int64)
    rank[np.argsort(first, kind="stable")] = np.arange(len(first))
    return rank[inverse]


def assert_np_uniques_sorted_groups(query, result):
    """Groups in sorted order are np.unique's, in its order, each represented
    by its first row in the query."""
    np_unique, _, np_inverse = np_unique_groups(query)
    unique, index, inverse = result
    assert np.array_equal(unique + unique.dtype.type(0), np_unique)
    assert np.array_equal(inverse, np_inverse)
    first = np.full(len(unique), len(query))
    np.minimum.at(first, inverse, np.arange(len(query)))
    assert np.array_equal(index, first)


@settings(max_examples=150, deadline=None)
@given(query=few_valued_tables(), single=st.booleans())
def test_tolerance_zero_groups_exactly_the_equal_rows(query, single):
    if single:
        query = query.astype(np.float32)
    assert_np_uniques_sorted_groups(query, run(query, 0.0, False, "lex"))
    _, _, inverse = run(query, 0.0, True, "lex")
    assert np.array_equal(inverse, first_occurrence_numbers(query))
    assert same_partition(inverse, np_unique_groups(query)[2])


@pytest.mark.parametrize("sorted_index", [False, True])
def test_low_cardinality_table_matches_pandas_grouping(dtype, sorted_index):
    pd = pytest.importorskip("pandas")
    rng = np.random.default_rng(4)
    levels = rng.random((20, 4))
    query = np.take_along_axis(levels, rng.integers(0, 20, (50000, 4)), axis=0).astype(dtype)
    _, index, inverse = run(query, 0.0, sorted_index, "lex")
    groups = pd.DataFrame(query).groupby([0, 1, 2, 3], sort=False).ngroup().to_numpy()
    assert same_partition(inverse, groups)
    if sorted_index:
        assert np.array_equal(inverse, groups)


@st.composite
def repeating_tables(draw):
    """Rows drawn from a few distinct rows, columns of few values or many,
    with infinities and signed zeros among them: tables that repeat enough to
    be grouped by hashing rather than by ranks or a sort."""
    height = draw(st.integers(1, 3000))
    width = draw(st.sampled_from([1, 2, 3, 8, 64]))
    seed = draw(st.integers(0, 2**32 - 1))
    rng = np.random.default_rng(seed)
    specials = np.array([np.inf, -np.inf, 0.0, -0.0, 5e-324, -5e-324, 1e-310, 1.0])
    kind = draw(st.sampled_from(["pool", "rows"]))
    if kind == "pool":  # few values per column
        pool = np.concatenate([specials, rng.random(draw(st.integers(0, 12)))])
        query = pool[rng.integers(0, len(pool), (height, width))]
    else:  # random distinct rows, each repeated
        distinct = rng.random((draw(st.integers(1, max(1, height // 2))), width))
        distinct[rng.random(distinct.shape) < 0.1] = np.inf
        query = distinct[rng.integers(0, len(distinct), height)]
        zeros = rng.random(query.shape) < 0.05
        query[zeros] = rng.choice([0.0, -0.0], zeros.sum())
    return query


@settings(max_examples=150, deadline=None)
@given(query=repeating_tables(), single=st.booleans())
def test_repeating_tables_group_as_np_unique_numbers_them(query, single):
    if single:
        query = query.astype(np.float32)
    # The same table in the other byte order gives the same results.
    swapped = query.astype(query.dtype.newbyteorder(">"))
    for sorted_index in (False, True):
        result = run(query, 0.0, sorted_index, "lex")
        for ours, theirs in zip(result, rodu.unique_rows(swapped, 0.0, sorted_index, "lex")):
            assert ours.dtype == theirs.dtype and np.array_equal(bits(ours), bits(theirs))
        if sorted_index:
            _, index, inverse = result
            assert np.array_equal(inverse, first_occurrence_numbers(query))
            assert np.array_equal(index, np.sort(np_unique_groups(query)[1]))
        else:
            assert_np_uniques_sorted_groups(query, result)


@settings(max_examples=40, deadline=None)
@given(query=repeating_tables(), single=st.booleans())
def test_repeating_tables_group_as_pandas_numbers_them(query, single):
    pd = pytest.importorskip("pandas")
    if single:
        query = query.astype(np.float32)
    _, _, inverse = run(query, 0.0, True, "lex")
    groups = pd.DataFrame(query + query.dtype.type(0)).groupby(
        list(range(query.shape[1])), sort=False).ngroup().to_numpy()
    assert np.array_equal(inverse, groups)


@pytest.mark.parametrize("rows", [3000, 4000, 700_000])  # by hash at any share: 4000, not: 3000, 700_000
@pytest.mark.parametrize("repeats", [False, True])
def test_first_occurrence_renumbers_the_sorted_groups(dtype, rows, repeats):
    """Whichever way each order finds its groups (by hash or by a sort, which
    the table's size and repeats choose), first occurrence is the sorted
    order's grouping renumbered, bit for bit."""
    rng = np.random.default_rng(rows)
    query = rng.random((rows, 3))
    if repeats:
        query = query[rng.integers(0, rows // 2, rows)]
    query[::97, 1] = -0.0
    query[::89, 1] = 0.0
    query[::83, 2] = -np.inf
    query = query.astype(dtype)
    sorted_unique, sorted_index, sorted_inverse = run(query, 0.0, False, "lex")
    unique, index, inverse = run(query, 0.0, True, "lex")
    order = np.argsort(sorted_index, kind="stable")
    rank = np.empty(len(order), np.int64)
    rank[order] = np.arange(len(order))
    assert np.array_equal(index, sorted_index[order])
    assert np.array_equal(inverse, rank[sorted_inverse])
    assert np.array_equal(bits(unique), bits(sorted_unique[order]))


@pytest.mark.parametrize("width", [1, 3, 8, 80])
def test_tables_with_half_their_rows_copied_group_as_np_unique(dtype, width):
    # Half the rows are copies of the others: enough repeats for first
    # occurrence to hash the rows (by a pass compiled for 1 to 4 values or
    # for any width), about where hashing and sorting cost alike in sorted
    # order; 80 columns are too many to pack.
    rng = np.random.default_rng(width)
    height = 20000
    distinct = np.floor(rng.random((height // 2, width)) * 2**20) / 2**20
    distinct[rng.random(distinct.shape) < 0.02] = -0.0
    query = distinct[rng.integers(0, len(distinct), height)].astype(dtype)
    query[: len(distinct)] = distinct.astype(dtype)
    query = query[rng.permutation(height)]
    canonical = query + query.dtype.type(0)
    np_unique, np_first, np_inverse = np.unique(canonical, axis=0, return_index=True,
                                                return_inverse=True)
    unique, index, inverse = run(query, 0.0, False, "lex")
    assert np.array_equal(bits(unique), bits(query[index]))
    assert np.array_equal(unique + unique.dtype.type(0), np_unique)
    assert np.array_equal(inverse, np_inverse.ravel())
    assert np.array_equal(index, np_first)
    unique, index, inverse = run(query, 0.0, True, "lex")
    assert np.array_equal(index, np.sort(np_first))
    assert np.array_equal(inverse, first_occurrence_numbers(query))
