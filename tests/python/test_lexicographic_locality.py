"""Locality of the lexicographic method: rows whose first values lie farther
than the tolerance from those of all other rows group as they do alone, so
rows added far away change nothing among them and a query can be split at
such gaps."""
import numpy as np
import pytest
from hypothesis import assume, given, settings
from hypothesis import strategies as st

from conftest import run

NAN = np.nan


@st.composite
def split_queries(draw):
    dtype = draw(st.sampled_from([np.float64, np.float32]))
    tolerance = draw(st.sampled_from([0.05, 0.1, 0.5, 1 / 64, 3.0]))
    width = draw(st.integers(1, 3))
    rng = np.random.default_rng(draw(st.integers(0, 2**32 - 1)))
    # the part: clusters on grids finer than the tolerance, so values chain
    height = draw(st.integers(1, 400))
    step = tolerance * draw(st.sampled_from([0.25, 0.5, 0.9, 1.0, 1.5]))
    centre = draw(st.sampled_from([0.0, 3.0, -700.0, 1e-3, 5e5]))
    part = np.empty((height, width))
    part[:, 0] = centre + step * rng.integers(0, draw(st.integers(1, 40)), height)
    part[:, 1:] = step * rng.integers(0, draw(st.integers(1, 12)), (height, width - 1))
    # the others: below and above the part, close (just past the tolerance)
    # or far (other magnitudes, which the passes take their scale from)
    others = []
    for side in (-1, 1):
        count = draw(st.integers(0, 300))
        distance = draw(st.sampled_from([1.01, 1.5, 40.0, 1e4, 1e9]))
        edge = part[:, 0].max() if side > 0 else part[:, 0].min()
        block = np.empty((count, width))
        block[:, 0] = edge + side * tolerance * (distance + 2 * rng.random(count))
        block[:, 1:] = step * rng.integers(0, 12, (count, width - 1))
        others.append(block)
    if draw(st.booleans()):  # rows holding a NaN are other rows as well
        block = step * rng.integers(0, 12, (draw(st.integers(1, 20)), width)).astype(float)
        block[rng.random(block.shape) < 0.5] = NAN
        block[:, rng.integers(0, width)] = NAN
        others.append(block)
    part = part.astype(dtype)
    others = np.concatenate(others).astype(dtype)
    t = dtype(tolerance)
    clean = others[~np.isnan(others).any(axis=1)]
    with np.errstate(over="ignore", invalid="ignore"):
        gaps = np.abs(clean[:, 0][:, None] - part[:, 0][None, :])
    assume(not np.any(gaps <= t))  # separated by more than the tolerance, in T
    # interleave the part's rows with the others in query order
    rows = np.concatenate([part, others])
    order = rng.permutation(len(rows)) if draw(st.booleans()) else np.arange(len(rows))
    query = rows[order]
    in_part = order < len(part)
    return query, in_part, tolerance


@settings(max_examples=400, deadline=None)
@given(case=split_queries(), sorted_index=st.booleans())
def test_a_part_apart_groups_as_it_does_alone(case, sorted_index):
    query, in_part, tolerance = case
    unique, index, inverse = run(query, tolerance, sorted_index, "lex")
    rows = np.flatnonzero(in_part)
    alone_unique, alone_index, alone_inverse = run(query[rows], tolerance, sorted_index, "lex")
    # each row of the part has the same representative, renamed
    assert np.array_equal(index[inverse[rows]], rows[alone_index[alone_inverse]])
    mine = inverse[rows]
    if sorted_index:
        assert np.array_equal(np.sort(np.unique(index[mine])), rows[alone_index])
    else:
        # the part's groups are numbered consecutively, in the same order
        assert np.array_equal(mine - mine.min(), alone_inverse)


@pytest.mark.parametrize("sorted_index", [False, True])
def test_tiles_far_apart_group_as_they_do_alone(dtype, sorted_index):
    # cluster centres on integers, a spread of 0.2 and values on a grid of
    # 1/64, so each cluster chains; the two halves lie 0.8 apart and differ
    # in magnitude, which sets how many low key bits the passes may ignore
    rng = np.random.default_rng(3)
    n = 100_000
    query = np.empty((n, 3))
    query[:, 0] = rng.integers(0, 2000, n) + rng.random(n) * 0.2
    query[:, 1:] = rng.random((n, 2))
    query = (np.round(query * 64) / 64).astype(dtype)
    unique, index, inverse = run(query, 0.05, sorted_index, "lex")
    offset = 0
    for tile in (query[:, 0] < 999.6, query[:, 0] > 999.6):
        rows = np.flatnonzero(tile)
        alone = run(query[rows], 0.05, sorted_index, "lex")
        assert np.array_equal(index[inverse[rows]], rows[alone[1][alone[2]]])
        if not sorted_index:
            assert np.array_equal(inverse[rows], alone[2] + offset)
        offset += len(alone[1])
    assert offset == len(index)


@pytest.mark.parametrize("sorted_index", [False, True])
def test_one_column_clusters_group_as_they_do_alone(dtype, sorted_index):
    # one-column clusters narrower than the tolerance, many rows each (the
    # column is ordered by tolerance buckets), at magnitudes from 1 to 1e4;
    # some clusters start exactly the tolerance above the top of the one
    # before, where the match test still joins rows the order has cut apart,
    # so which rows lead such clusters decides what joins
    rng = np.random.default_rng(11)
    tolerance, spread, n = 0.5, 0.375, 400
    starts = [1.0, 4.0, 4.875, 9.0, 9.875, 10.75, 300.0, 1e4, 1e4 + 0.875]
    clusters = []
    for s in starts:
        values = s + np.round(rng.random(n) * spread * 8) / 8
        values[:2] = s, s + spread  # the ends present, so the gaps are exact
        clusters.append(values)
    query = np.concatenate(clusters).astype(dtype)[rng.permutation(n * len(starts))]
    query = query.reshape(-1, 1)
    unique, index, inverse = run(query, tolerance, sorted_index, "lex")
    # parts split where the gap to the cluster below exceeds the tolerance
    parts = [(1.0, 1.0), (4.0, 4.875), (9.0, 10.75), (300.0, 300.0), (1e4, 1e4 + 0.875)]
    offset = 0
    for first, last in parts:
        rows = np.flatnonzero((query[:, 0] >= first) & (query[:, 0] <= last + spread))
        alone = run(query[rows], tolerance, sorted_index, "lex")
        assert np.array_equal(index[inverse[rows]], rows[alone[1][alone[2]]])
        if not sorted_index:
            assert np.array_equal(inverse[rows], alone[2] + offset)
        offset += len(alone[1])
    assert offset == len(index)


@pytest.mark.parametrize("centres", [
    pytest.param((0.0, 5.0, 250.0), id="positive"),
    pytest.param((-7.0, -0.05, 6.0, 300.0), id="either-sign"),
    pytest.param((-250.0, -40.0, -1.0), id="negative"),
])
@pytest.mark.parametrize("sorted_index", [False, True])
def test_one_column_clusters_with_far_rows_group_as_without(dtype, centres, sorted_index):
    # one-column clusters narrower than the tolerance with jittered values,
    # many rows each, in random order: alone the column is ordered by
    # tolerance buckets; rows added far below and above make its span too
    # wide for buckets, so the radix passes order it. Either way each
    # cluster's representative must be the row the passes over the cluster
    # alone would put first, though the rows earliest in the query mostly
    # lie above the cluster's smallest key.
    rng = np.random.default_rng(len(centres) + 17 * sorted_index)
    tolerance, per_cluster = 0.5, 3000
    values = np.concatenate([c + rng.uniform(-0.2, 0.2, per_cluster) for c in centres])
    query = values[rng.permutation(len(values))].astype(dtype).reshape(-1, 1)
    alone = run(query, tolerance, sorted_index, "lex")
    far = np.array([[-1e9], [1e9], [-2e9]], dtype=dtype)
    for where in (0, len(query) // 2, len(query)):
        with_far = np.insert(query, where, far, axis=0)
        rows = np.delete(np.arange(len(with_far)), np.arange(where, where + len(far)))
        unique, index, inverse = run(with_far, tolerance, sorted_index, "lex")
        assert np.array_equal(index[inverse[rows]], rows[alone[1][alone[2]]])
        if not sorted_index:
            # the part's groups come after the two far below
            assert np.array_equal(inverse[rows], alone[2] + 2)
