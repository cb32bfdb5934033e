"""The sweep method: projection order, Euclidean windows around seeds."""
import numpy as np
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st
from hypothesis.extra import numpy as hnp

import rodu
from conftest import run, same_partition

NAN, INF = np.nan, np.inf
WORKED_EXAMPLE = [[28, 0], [8, -2], [0, 0], [4, 3], [24, 0], [16, 8]]


def sweep_reference(query, tolerance, sorted_index):
    """The sweep written out in scalar arithmetic of the query's type."""
    t = query.dtype.type
    tolerance = t(tolerance)
    height, width = query.shape
    with np.errstate(all="ignore"):
        squared_tolerance = tolerance * tolerance
        projection = []
        for row in query:
            total = t(0) if width == 0 else row[0] * t(1)
            for value in row[1:]:
                total = total + value * t(1)
            projection.append(total)
        # NaN projections go last, in row order
        numbers = [r for r in range(height) if projection[r] == projection[r]]
        order = sorted(numbers, key=lambda r: projection[r])
        order += [r for r in range(height) if projection[r] != projection[r]]
        inverse = [-1] * height
        seeds = []
        for k, seed in enumerate(order):
            if inverse[seed] != -1:
                continue
            group = len(seeds)
            seeds.append(seed)
            inverse[seed] = group
            for candidate in order[k + 1:]:
                if not tolerance > projection[candidate] - projection[seed]:
                    break
                distance = t(0)
                for a, b in zip(query[seed], query[candidate]):
                    distance = distance + (a - b) * (a - b)
                if squared_tolerance > distance:
                    inverse[candidate] = group
    if not sorted_index:
        return seeds, inverse
    new_id, index = {}, []
    for r in range(height):
        if inverse[r] not in new_id:
            new_id[inverse[r]] = len(index)
            index.append(r)
    return index, [new_id[g] for g in inverse]


@pytest.mark.parametrize(
    "sorted_index, unique, index, inverse",
    [(False, [[0, 0], [8, -2], [24, 0], [16, 8]], [2, 1, 4, 5], [2, 1, 0, 1, 2, 3]),
     (True, [[28, 0], [8, -2], [0, 0], [16, 8]], [0, 1, 2, 5], [0, 1, 2, 1, 0, 3])],
)
def test_worked_example(dtype, sorted_index, unique, index, inverse):
    got = run(np.array(WORKED_EXAMPLE, dtype), 8.0, sorted_index, "axis")
    assert got[0].tolist() == unique and got[1].tolist() == index
    assert got[2].tolist() == inverse


@pytest.mark.parametrize(
    "rows, tolerance, groups",
    [([[0, 0, 0, 0], [4, 4, -4, -4]], 8.0, 2),   # squared distance equal to 64 stays apart
     ([[0, 0, 0, 0], [4, 4, -4, -3]], 8.0, 1),
     ([[0, 0], [4, 4]], 8.0, 2),                 # sums differ by exactly the tolerance
     ([[0, 0], [4, 3.5]], 8.0, 1),
     ([[0, 0], [5, 5]], 8.0, 2),                 # the window is not widened
     ([[0], [0.75], [1.5]], 1.0, 2),             # no chaining
     ([[1, 2, 3]] * 5, 1.0, 1),
     ([[1, 2], [1, 2]], 0.0, 2),
     ([[1, 2], [1, 2]], -1.0, 2),
     ([[1, 2], [1, 2]], NAN, 2),
     ([[0, 0], [INF, 0], [-INF, 1], [0, 0]], 1.0, 3),
     ([[28, 0], [8, -2], [0, 0], [4, 3], [24, 0], [16, 8]], INF, 1)],
)
@pytest.mark.parametrize("sorted_index", [False, True])
def test_edge_cases(dtype, rows, tolerance, groups, sorted_index):
    unique, index, inverse = run(np.array(rows, dtype), tolerance, sorted_index, "axis")
    assert len(index) == groups


@pytest.mark.parametrize(
    "rows, sweep_index, first_index, inverse",
    [([[4, 4], [9, -1], [4, 4], [0, 2]], [3, 1], [0, 1], [0, 1, 1, 0]),
     ([[4, 3], [8, -2], [0, 0]], [2, 1], [0, 2], None)],
    ids=["identical-rows-split", "later-seed-takes-row-0"],
)
def test_groups_follow_the_sweep(dtype, rows, sweep_index, first_index, inverse):
    query = np.array(rows, dtype)
    by_sweep = run(query, 8.0, False, "axis")
    by_first = run(query, 8.0, True, "axis")
    assert by_sweep[1].tolist() == sweep_index and by_first[1].tolist() == first_index
    if inverse is not None:
        assert by_sweep[2].tolist() == inverse == by_first[2].tolist()


def test_float32_squared_tolerance_underflow():
    rows = np.ones((2, 2), np.float32)
    tiny = float(np.ldexp(np.float32(1), -75))
    assert len(rodu.unique_rows(rows, tiny, False, "a")[1]) == 2
    larger = float(np.nextafter(np.float32(tiny), np.float32(1)))
    assert len(rodu.unique_rows(rows, larger, False, "a")[1]) == 1


@pytest.mark.parametrize("sorted_index", [False, True])
def test_degenerate_shapes(dtype, sorted_index):
    for width in (0, 3):
        unique, index, inverse = run(np.zeros((0, width), dtype), 1.0, sorted_index, "axis")
        assert unique.shape == (0, width) and index.shape == inverse.shape == (0,)
    unique, index, inverse = run(np.zeros((3, 0), dtype), 1.0, sorted_index, "axis")
    assert unique.shape == (1, 0) and inverse.tolist() == [0, 0, 0]
    unique, index, inverse = run(np.zeros((3, 0), dtype), 0.0, sorted_index, "axis")
    assert index.tolist() == [0, 1, 2]
    unique, index, inverse = run(np.array([[NAN, 1.0]], dtype), 1.0, sorted_index, "axis")
    assert index.tolist() == [0] and inverse.tolist() == [0]


values = st.sampled_from([-2.0, -1.0, -0.5, 0.0, 0.25, 0.5, 1.0, 1.5, 3.0])
tolerances = st.sampled_from([0.0, 0.3, 0.5, 1.0, 1.6, 4.0, -1.0, NAN, INF])
finite_queries = st.tuples(st.integers(0, 30), st.integers(0, 4)).flatmap(
    lambda shape: hnp.arrays(np.float64, shape,
                             elements=st.one_of(values, st.floats(-3, 3, width=32))))


@settings(max_examples=300, deadline=None)
@given(query=finite_queries, tolerance=tolerances, single=st.booleans())
def test_matches_the_scalar_sweep(query, tolerance, single):
    if single:
        query = query.astype(np.float32)
    for sorted_index in (False, True):
        unique, index, inverse = run(query, tolerance, sorted_index, "axis")
        want_index, want_inverse = sweep_reference(query, tolerance, sorted_index)
        assert index.tolist() == want_index and inverse.tolist() == want_inverse


special_values = st.sampled_from([NAN, INF, -INF, 1e300, -0.0])
wide_queries = st.tuples(st.integers(0, 25), st.sampled_from([1, 3, 5, 17, 33, 128])).flatmap(
    lambda shape: hnp.arrays(np.float64, shape, elements=st.one_of(
        values, values, values, special_values, st.floats(-3, 3, width=32))))


@settings(max_examples=200, deadline=None)
@given(query=wide_queries, tolerance=tolerances, single=st.booleans())
def test_matches_the_scalar_sweep_on_wide_and_non_finite_rows(query, tolerance, single):
    # values on a coarse grid make sums and distances tie at the tolerance
    if single:
        with np.errstate(over="ignore"):
            query = query.astype(np.float32)
    for sorted_index in (False, True):
        unique, index, inverse = run(query, tolerance, sorted_index, "axis")
        want_index, want_inverse = sweep_reference(query, tolerance, sorted_index)
        assert index.tolist() == want_index and inverse.tolist() == want_inverse


def test_nan_rows_do_not_split_the_others():
    query = np.array([[1.0], [2.0], [1.0], [NAN], [2.0]])
    assert run(query, 0.5, True, "axis")[2].tolist() == [0, 1, 0, 2, 1]
    rng = np.random.default_rng(3)
    base = rng.random((2000, 3))
    clean = np.concatenate([base, base])
    dirty = clean.copy()
    dirty[rng.choice(len(dirty), 200, replace=False), rng.integers(0, 3, 200)] = NAN
    for sorted_index in (False, True):
        without = run(clean, 1e-6, sorted_index, "axis")[2]
        assert len(np.unique(without)) == 2000
        got = run(dirty, 1e-6, sorted_index, "axis")[2]
        nan_rows = np.isnan(dirty).any(axis=1)
        # every NaN row alone; every other exact pair still together
        assert np.all(np.bincount(got)[got[nan_rows]] == 1)
        both = ~nan_rows & ~nan_rows[(np.arange(len(dirty)) + 2000) % 4000]
        assert np.array_equal(got[:2000][both[:2000]], got[2000:][both[2000:]])


@settings(max_examples=200, deadline=None)
@given(query=st.tuples(st.integers(1, 30), st.integers(1, 3)).flatmap(
           lambda shape: hnp.arrays(np.float64, shape, elements=st.one_of(
               values, st.sampled_from([NAN, INF, -INF, 1e300, -0.0])))),
       tolerance=tolerances)
def test_members_lie_within_the_tolerance_of_their_seed(query, tolerance):
    unique, index, inverse = run(query, tolerance, False, "axis")
    _, _, first_inverse = run(query, tolerance, True, "axis")
    assert same_partition(inverse, first_inverse)
    seed = unique[inverse]
    with np.errstate(all="ignore"):
        squared = ((query - seed) ** 2).sum(axis=1)
        tolerance2 = np.float64(tolerance) ** 2
    members = np.ones(len(query), bool)
    members[index] = False
    assert np.all(squared[members] < tolerance2)
    non_finite = ~np.isfinite(query).all(axis=1)
    counts = np.bincount(inverse)
    assert np.all(counts[inverse[non_finite]] == 1)


def window_scan(query, tolerance):
    """The sweep's window scan, vectorised per seed, in the query's type."""
    t = query.dtype.type
    tolerance = t(tolerance)
    squared_tolerance = tolerance * tolerance
    with np.errstate(all="ignore"):
        projection = np.zeros(len(query), query.dtype)
        for column in query.T:
            projection = projection + column
        numbers = np.flatnonzero(projection == projection)
        order = np.concatenate([numbers[np.argsort(projection[numbers], kind="stable")],
                                np.flatnonzero(projection != projection)])
        swept, rows = projection[order], query[order]
        group_at = np.full(len(query), -1)
        count = 0
        for k in range(len(query)):
            if group_at[k] != -1:
                continue
            group_at[k] = count
            end = k + 1 + np.argmin(np.append(tolerance > swept[k + 1:] - swept[k], False))
            distance = np.zeros(end - k - 1, query.dtype)
            for column in range(query.shape[1]):
                difference = rows[k + 1:end, column] - rows[k, column]
                distance = distance + difference * difference
            group_at[k + 1:end][squared_tolerance > distance] = count
            count += 1
    inverse = np.empty(len(query), int)
    inverse[order] = group_at
    return inverse


def structured_queries():
    rng = np.random.default_rng(8)
    lattice = np.stack(np.meshgrid(*[np.arange(9) * 0.5] * 3, indexing="ij"), -1).reshape(-1, 3)
    plane = rng.random((1500, 3))
    histograms = rng.random((600, 16))
    edges = rng.integers(0, 30, (1500, 2)) * 2e-3
    yield "lattice", np.concatenate([lattice, lattice + 1e-5]), 1e-3
    yield "plane", plane - plane.mean(axis=1, keepdims=True), 2e-2
    yield "histograms", histograms / histograms.sum(axis=1, keepdims=True), 5e-2
    yield "cell edges", np.concatenate([edges, np.nextafter(edges, 1), -edges]), 1e-3
    mixed = np.concatenate([lattice, lattice + 1e-5])
    mixed[::37, 0] = NAN
    mixed[::41, 1] = INF
    mixed[::43, 2] = 1.7e308
    yield "mixed with non-finite", mixed, 1e-3


@pytest.mark.parametrize("name, query, tolerance", list(structured_queries()),
                         ids=[case[0] for case in structured_queries()])
@pytest.mark.parametrize("single", [False, True])
def test_crowded_windows_give_the_window_scan_groups(name, query, tolerance, single):
    if single:
        with np.errstate(over="ignore"):
            query = query.astype(np.float32)
    want = window_scan(query, tolerance)
    got = run(query, tolerance, False, "axis")[2]
    assert np.array_equal(got, want)
    assert same_partition(run(query, tolerance, True, "axis")[2], want)


@pytest.mark.parametrize("dtype", [np.float32, np.float64])
@pytest.mark.parametrize("width", [1, 3, 17])
@pytest.mark.parametrize("tolerance", [1e-9, 0.0, NAN])
def test_rows_that_all_stand_alone_are_their_own_groups(dtype, width, tolerance):
    """With as many groups as rows, first-occurrence order is the query's own,
    down to -0.0, NaN and infinite rows; against the scalar sweep in both orders."""
    rng = np.random.default_rng(width)
    query = rng.random((3000, width)).astype(dtype)
    query[:, 0] = (np.arange(3000) + rng.random(3000) / 2) / 3000  # rows apart
    query[0] = -0.0
    query[5::97] = NAN
    query[7::101, 0] = INF
    unique, index, inverse = rodu.unique_rows(query, tolerance, True, "axis")
    assert np.array_equal(index, np.arange(len(query)))
    assert np.array_equal(inverse, np.arange(len(query)))
    assert unique.tobytes() == query.tobytes()
    for sorted_index in (False, True):
        want_index, want_inverse = sweep_reference(query, tolerance, sorted_index)
        got = rodu.unique_rows(query, tolerance, sorted_index, "axis")
        assert np.array_equal(got[1], want_index) and np.array_equal(got[2], want_inverse)
        assert got[0].tobytes() == query[want_index].tobytes()
