"""Exact deduplication of rows whose columns hold multiples of a power of two
(rounded or quantised coordinates), which the method packs into one integer
key a row: the groups, numbers, representatives and unique rows of
np.unique(axis=0), in both orders, on grids of several steps, ranges and
widths, with negative values and signed zeros, float32 and float64, and
tables where one value off the grid (on the last row, past any sample) sends
the table to the column sort with the same results."""
import numpy as np
import pytest

from conftest import bits, run
from test_lexicographic_exact import exact_reference, first_occurrence_reference

P20 = 2.0 ** -20


def grid_table(rows, origins, steps, levels, dtype, seed):
    """Rows of origin + step * n per column, half of them repeating earlier
    rows, shuffled."""
    rng = np.random.default_rng(seed)
    base = np.stack([o + s * rng.integers(0, n, rows - rows // 2)
                     for o, s, n in zip(origins, steps, levels)], axis=1)
    copies = base[rng.integers(0, len(base), rows // 2)]
    return np.concatenate([base, copies])[rng.permutation(rows)].astype(dtype)


GRIDS = {
    "2^-20 in [0, 1), 3 columns": ([0, 0, 0], [P20] * 3, [2 ** 20] * 3),
    "one column of quarters": ([0], [0.25], [4000]),
    "negative offsets": ([-3.0, -1000.0], [0.125, 8.0], [5000, 300]),
    "mixed grids": ([0, 100, -1], [P20, 0.125, 1024.0], [2 ** 18, 40000, 7]),
    "five columns of 2^12": ([0] * 5, [1.0] * 5, [4096] * 5),
    "integers, wide range": ([-2 ** 30, 0], [1.0, 2.0], [2 ** 31, 1000]),
}


def check(query, sorted_index):
    unique, index, inverse = run(query, 0.0, sorted_index, "lex")
    first, expected = (first_occurrence_reference if sorted_index else exact_reference)(query)
    assert np.array_equal(index, first)
    assert np.array_equal(inverse, expected)
    assert np.array_equal(bits(unique), bits(query[index]))


@pytest.mark.parametrize("sorted_index", [False, True])
@pytest.mark.parametrize("rows", [7, 5000, 200_000])
@pytest.mark.parametrize("grid", list(GRIDS))
def test_grid_tables_deduplicate_as_np_unique(dtype, sorted_index, rows, grid):
    origins, steps, levels = GRIDS[grid]
    query = grid_table(rows, origins, steps, levels, np.float64, rows)
    if dtype == np.float32:
        # float32 holds 24 bits: keep each grid within them
        query = np.ldexp(np.round(np.ldexp(query % 4096.0, 8)), -8)
    query = query.astype(dtype)
    query[::5][query[::5] == 0] = -0.0  # signed zeros count as 0.0
    check(query, sorted_index)


@pytest.mark.parametrize("sorted_index", [False, True])
@pytest.mark.parametrize("column", [0, 1, 2])
@pytest.mark.parametrize("odd", [P20 / 4, np.inf, -np.inf, "subnormal"])
def test_a_value_off_the_grid_on_the_last_row(dtype, sorted_index, column, odd):
    query = grid_table(100_000, [0, 0, 0], [2.0 ** -10] * 3, [1024] * 3, dtype, column)
    if odd == "subnormal":
        # Added to a grid value it would round away: the value itself is set.
        query[-1, column] = np.finfo(dtype).smallest_subnormal
    else:
        query[-1, column] = query[-1, column] + dtype(odd)
    query[-2] = query[-1]
    check(query, sorted_index)


@pytest.mark.parametrize("sorted_index", [False, True])
def test_a_nan_on_the_last_row_keeps_its_own_group(dtype, sorted_index):
    query = grid_table(50_000, [0, 0], [0.5, 0.5], [1000, 1000], dtype, 3)
    query[-1, 1] = np.nan
    unique, index, inverse = run(query, 0.0, sorted_index, "lex")
    clean = query[:-1]
    first, expected = (first_occurrence_reference if sorted_index else exact_reference)(clean)
    assert np.array_equal(inverse[:-1], expected)
    assert np.count_nonzero(inverse == inverse[-1]) == 1
