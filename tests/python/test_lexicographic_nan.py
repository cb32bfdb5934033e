"""Rows holding a NaN in the lexicographic method: they never join a group of
rows without NaN; among themselves a NaN difference matches; the rows without
NaN group as they do without them."""
import numpy as np
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st
from hypothesis.extra import numpy as hnp

from conftest import run, same_partition

NAN, INF = np.nan, np.inf


@pytest.mark.parametrize("sorted_index", [False, True])
@pytest.mark.parametrize(
    "rows, tolerance, inverse",
    [([[5, 0], [NAN, 0]], 0.0, [0, 1]),
     ([[5, 0], [NAN, 0]], 0.5, [0, 1]),
     ([[1.0], [5.0], [NAN]], 0.0, [0, 1, 2]),
     ([[1.0], [5.0], [NAN]], 10.0, [0, 0, 1]),
     ([[5, 0], [NAN, 0], [6, 0]], 0.5, [0, 1, 2]),
     # among NaN rows a NaN difference still matches
     ([[1, 2], [3, NAN], [NAN, NAN]], 0.0, [0, 1, 1]),
     ([[INF, NAN], [INF, 1], [INF, NAN]], 0.0, [0, 1, 0]),
     ([[0, NAN, 1], [0, 5, 1], [-INF, 2, NAN], [0, 5, 1]], 0.25, [0, 1, 2, 1])],
)
def test_nan_rows_start_groups_of_their_own(dtype, sorted_index, rows, tolerance, inverse):
    got = run(np.array(rows, dtype), tolerance, sorted_index, "lex")[2]
    assert same_partition(got, np.array(inverse))
    if sorted_index:
        assert got.tolist() == inverse


values = st.sampled_from([NAN, INF, -INF, -1.0, 0.0, 0.25, 0.5, 1.0, 2.0])
tolerances = st.sampled_from([0.0, 0.25, 0.5, 1.0, 3.0, -1.0, NAN, INF])


@settings(max_examples=300, deadline=None)
@given(query=st.tuples(st.integers(1, 120), st.integers(1, 4)).flatmap(
           lambda shape: hnp.arrays(np.float64, shape, elements=values)),
       tolerance=tolerances, sorted_index=st.booleans(), single=st.booleans())
def test_nan_rows_and_the_others_group_apart(query, tolerance, sorted_index, single):
    if single:
        query = query.astype(np.float32)
    nan = np.isnan(query).any(axis=1)
    unique, index, inverse = run(query, tolerance, sorted_index, "lex")
    # no group mixes the two kinds: each row is of its representative's kind
    assert np.array_equal(nan[index][inverse], nan)
    for rows in (~nan, nan):
        if not rows.any():
            continue
        alone = run(query[rows], tolerance, sorted_index, "lex")
        assert same_partition(inverse[rows], alone[2])
        if sorted_index:
            # the same representatives, renamed to the rows of the whole query
            mine = index[np.isin(index, np.flatnonzero(rows))]
            assert np.array_equal(np.flatnonzero(rows)[alone[1]], mine)
    if not sorted_index and nan.any() and (~nan).any():
        # the groups of rows holding a NaN come after all others
        assert inverse[nan].min() > inverse[~nan].max()
