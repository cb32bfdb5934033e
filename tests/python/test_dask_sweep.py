"""rodu_dask.unique_rows against one rodu.unique_rows call, bit for bit.

Every case runs the partitioned computation and one call on the same rows and
compares the three arrays exactly (index arrays as int64, unique rows by their
bits). The shapes are the ones where a partition along the projection can go
wrong: groups straddling cuts, crowded sums, ties, NaN and infinite rows, and
seed chains that run along the whole query. Most cases run on the synchronous
scheduler; a real process cluster runs a cross-section of them.
"""

from __future__ import annotations

import numpy as np
import pytest

dask = pytest.importorskip("dask")
da = pytest.importorskip("dask.array")

import rodu  # noqa: E402
import rodu_dask  # noqa: E402

from conftest import bits  # noqa: E402


def random_cloud(rng, n, dtype):
    q = rng.random((n, 3)).astype(dtype)
    return q, 1.45 * (3 / (4 * np.pi * n)) ** (1 / 3)


def overlapping_copies(rng, n, dtype):
    base = rng.random((n // 2, 3))
    q = np.concatenate((base, base + rng.normal(0, 1e-6, base.shape)))
    return q[rng.permutation(len(q))].astype(dtype), 1e-5


def weld_soup(rng, n, dtype):
    grid = np.stack(np.meshgrid(np.arange(20), np.arange(20), indexing="ij"), -1).reshape(-1, 2) * 0.1
    verts = np.column_stack((grid, np.sin(grid[:, 0] * 3)))
    corners = verts[rng.integers(0, len(verts), n)] + rng.normal(0, 2e-6, (n, 3))
    return corners.astype(dtype), 1e-4


def lattice(rng, n, dtype):
    side = max(2, round((n / 2) ** (1 / 3)))
    g = np.stack(np.meshgrid(*[np.arange(side)] * 3, indexing="ij"), -1).reshape(-1, 3).astype(float)
    q = np.concatenate((g, g + rng.normal(0, 1e-6, g.shape)))
    return q[rng.permutation(len(q))].astype(dtype), 1e-4


def plane(rng, n, dtype):
    a = rng.random((n, 2))
    return np.column_stack((a, -a.sum(1))).astype(dtype), 0.05


def constant_leading(rng, n, dtype):
    q = np.column_stack((np.full(n, 3.0), np.full(n, -1.0), rng.random(n), rng.random(n)))
    return q.astype(dtype), 0.01


def nan_inf_rows(rng, n, dtype):
    q = rng.random((n, 3))
    q[rng.random(n) < 0.05, 0] = np.nan
    q[rng.random(n) < 0.03, 1] = np.inf
    q[rng.random(n) < 0.03, 2] = -np.inf
    q[rng.random(n) < 0.02] = np.nan
    return q.astype(dtype), 0.05


def all_identical(rng, n, dtype):
    return np.tile(np.array([[0.25, -1.5, 3.0]]), (n, 1)).astype(dtype), 0.1


def dense_line(rng, n, dtype):
    return (np.arange(n) * 0.3).astype(dtype)[:, None], 1.0


def signed_zeros(rng, n, dtype):
    q = rng.choice([0.0, -0.0, 1.0], size=(n, 2))
    return q.astype(dtype), 0.5


SHAPES = [random_cloud, overlapping_copies, weld_soup, lattice, plane, constant_leading, nan_inf_rows,
          all_identical, dense_line, signed_zeros]


def one_call(q, tol, sorted_index):
    u, i, v = rodu.unique_rows(q, tol, sorted_index, "axis")
    return u, i.astype(np.int64), v.astype(np.int64)


def assert_same(expected, got):
    eu, ei, ev = expected
    gu, gi, gv = got
    assert gi.dtype == np.int64 and gv.dtype == np.int64
    assert gu.dtype == eu.dtype and gu.shape == eu.shape
    np.testing.assert_array_equal(gi, ei)
    np.testing.assert_array_equal(gv, ev)
    assert np.array_equal(bits(gu), bits(eu))


def limit_task_rows(monkeypatch, limit):
    """Lowers the per-task row limit and records the rows of every call the
    tasks make, so a test can check that none exceeds it."""
    sizes = []
    real = rodu.unique_rows

    def counting(rows, *args):
        sizes.append(len(rows))
        return real(rows, *args)

    monkeypatch.setattr(rodu_dask, "MAX_TASK_ROWS", limit)
    monkeypatch.setattr(rodu, "unique_rows", counting)
    return sizes


def chunked(q, chunks):
    return da.from_array(q, chunks=(max(1, -(-len(q) // chunks)), -1))


@pytest.mark.parametrize("chunks", [1, 2, 7, 32])
@pytest.mark.parametrize("sorted_index", [False, True])
@pytest.mark.parametrize("dtype", [np.float32, np.float64])
@pytest.mark.parametrize("shape", SHAPES, ids=lambda f: f.__name__)
def test_sweep_equals_one_call(shape, dtype, sorted_index, chunks):
    rng = np.random.default_rng(7)
    q, tol = shape(rng, 3000, dtype)
    with dask.config.set(scheduler="synchronous"):
        got = dask.compute(*rodu_dask.unique_rows(chunked(q, chunks), tol, sorted_index, "axis"))
    assert_same(one_call(q, tol, sorted_index), got)


@pytest.mark.parametrize("tol", [0.0, -1.0, np.nan, np.inf, 1e-50])
def test_degenerate_tolerances(tol):
    rng = np.random.default_rng(3)
    q = rng.random((500, 2)).astype(np.float32)
    q[::50] = q[1::50]
    for sorted_index in (False, True):
        with dask.config.set(scheduler="synchronous"):
            got = dask.compute(*rodu_dask.unique_rows(chunked(q, 5), tol, sorted_index, "axis"))
        assert_same(one_call(q, tol, sorted_index), got)


def test_lowered_task_limit_splits_calls_and_numbers_in_int64(monkeypatch):
    """With a per-task limit far below the rows, every call stays within it and
    the stitched numbering still equals one call's."""
    rng = np.random.default_rng(11)
    q, tol = overlapping_copies(rng, 20000, np.float32)
    real = rodu.unique_rows
    sizes = limit_task_rows(monkeypatch, 1500)
    for sorted_index in (False, True):
        sizes.clear()
        with dask.config.set(scheduler="synchronous"):
            got = dask.compute(*rodu_dask.unique_rows(chunked(q, 3), tol, sorted_index, "axis"))
        assert max(sizes) <= 1500 and len(sizes) >= 20000 * 2 // 1500
        assert_same((lambda r: (r[0], r[1].astype(np.int64), r[2].astype(np.int64)))(
            real(q, tol, sorted_index, "axis")), got)


def test_crowded_sums_beyond_the_task_limit_are_refused(monkeypatch):
    rng = np.random.default_rng(5)
    q, tol = plane(rng, 2000, np.float64)
    monkeypatch.setattr(rodu_dask, "MAX_TASK_ROWS", 1000)
    with dask.config.set(scheduler="synchronous"), pytest.raises(ValueError, match="cannot be split"):
        dask.compute(*rodu_dask.unique_rows(chunked(q, 4), tol, False, "axis"))


@pytest.mark.parametrize("chunk", [1, 6, 7, 50, 1000])
@pytest.mark.parametrize("stride", [1, 13, 200])
def test_sample_is_the_same_however_the_query_is_chunked(chunk, stride):
    """Sampling counts rows from the query's start, so chunks shorter than the
    stride still give their share and the cuts do not depend on the chunking."""
    import rodu_dask._sweep_tasks as tasks

    q = np.random.default_rng(6).random((1000, 2))
    whole = tasks.sample_chunk(q, 0, stride)
    parts = [tasks.sample_chunk(q[s : s + chunk], s, stride) for s in range(0, len(q), chunk)]
    np.testing.assert_array_equal(np.concatenate([s["row"] for s in parts]), whole["row"])
    assert np.array_equal(bits(np.concatenate([s["p"] for s in parts])), bits(whole["p"]))


def test_inverse_is_chunked_like_the_rows():
    q = np.random.default_rng(2).random((1000, 3))
    x = da.from_array(q, chunks=((100, 300, 600), (1, 2)))
    u, i, v = rodu_dask.unique_rows(x, 0.05, True, "axis")
    assert v.chunks == ((100, 300, 600),)
    assert i.dtype == np.int64 and v.dtype == np.int64 and u.dtype == q.dtype


@pytest.mark.parametrize("method", ["axis", "lexicographic"])
@pytest.mark.parametrize("dtype", [np.float32, np.float64])
def test_empty_query(method, dtype):
    """No rows: the query's dtype for the unique rows and int64 index arrays, as
    for any other query, in the lazy arrays as well as in what they compute."""
    for sorted_index in (False, True):
        lazy = rodu_dask.unique_rows(np.zeros((0, 3), dtype), 0.1, sorted_index, method)
        assert [a.dtype for a in lazy] == [np.dtype(dtype), np.int64, np.int64]
        u, i, v = dask.compute(*lazy)
        assert u.shape == (0, 3) and i.shape == (0,) and v.shape == (0,)
        assert u.dtype == dtype and i.dtype == np.int64 and v.dtype == np.int64


def test_memmap_and_zarr_inputs(tmp_path):
    zarr = pytest.importorskip("zarr")
    rng = np.random.default_rng(9)
    q, tol = overlapping_copies(rng, 4000, np.float32)
    path = tmp_path / "q.bin"
    q.tofile(path)
    mm = np.memmap(path, dtype=np.float32, mode="r", shape=q.shape)
    z = zarr.open_array(str(tmp_path / "q.zarr"), mode="w", shape=q.shape, chunks=(600, 3), dtype=q.dtype)
    z[:] = q
    for source in (mm, mm[1000:], z, da.from_zarr(z)):
        ref = q[1000:] if source is not mm and getattr(source, "shape", None) == (3000, 3) else q
        for sorted_index in (False, True):
            with dask.config.set(scheduler="synchronous"):
                got = dask.compute(*rodu_dask.unique_rows(source, tol, sorted_index, "axis"))
            assert_same(one_call(ref, tol, sorted_index), got)


@pytest.mark.parametrize("candidates", [0, 16])
@pytest.mark.parametrize("prefix", [8, 4096])
@pytest.mark.parametrize("leadin", [1])
@pytest.mark.parametrize("shape", [random_cloud, weld_soup, lattice, nan_inf_rows, dense_line, all_identical,
                                   signed_zeros], ids=lambda f: f.__name__)
def test_short_leadins_are_repaired(monkeypatch, shape, leadin, prefix, candidates):
    """With a lead-in of only the band below each cut most first calls see wrong
    band seeds; the repair rounds (rerunning a prefix of 8 rows and doubling, or
    whole ranges), the outcomes for other band seeds and the settling chain
    (alone when there are none) must still end exact."""
    import rodu_dask._sweep as sweep
    import rodu_dask._sweep_tasks as tasks

    monkeypatch.setattr(sweep, "LEADIN_TOLERANCES", leadin)
    monkeypatch.setattr(sweep, "CANDIDATE_BAND_ROWS", candidates)
    monkeypatch.setattr(tasks, "REPAIR_PREFIX_ROWS", prefix)
    q, tol = shape(np.random.default_rng(19), 3000, np.float64)
    for sorted_index in (False, True):
        with dask.config.set(scheduler="synchronous"):
            got = dask.compute(*rodu_dask.unique_rows(chunked(q, 32), tol, sorted_index, "axis"))
        assert_same(one_call(q, tol, sorted_index), got)


def spaced_line(n, spacing, dtype, shuffled):
    q = (np.arange(n) * spacing).astype(dtype)[:, None]
    return q[np.random.default_rng(3).permutation(n)] if shuffled else q


@pytest.mark.parametrize("shuffled", [False, True])
@pytest.mark.parametrize("chunks", [1, 2, 7, 32])
@pytest.mark.parametrize("sorted_index", [False, True])
@pytest.mark.parametrize("dtype", [np.float32, np.float64])
@pytest.mark.parametrize("spacing", [0.1, 0.3, 0.5, 0.99])
def test_dense_lines_settle_without_a_chain(spacing, dtype, sorted_index, chunks, shuffled):
    """On a line of one column closer than the tolerance the seeds' phase runs
    along the whole line, so most first calls see wrong band seeds; every range
    must still find its true band seeds among its outcomes, with no range rerun."""
    q = spaced_line(3000, spacing, dtype, shuffled)
    with dask.config.set(scheduler="synchronous"):
        got = dask.compute(*rodu_dask.unique_rows(chunked(q, chunks), 1.0, sorted_index, "axis"))
    assert_same(one_call(q, 1.0, sorted_index), got)
    assert rodu_dask.last_run["repair_rounds"] == 0


@pytest.mark.parametrize("spacing", [0.1, 0.3, 0.99])
@pytest.mark.parametrize("dtype", [np.float32, np.float64])
def test_each_outcome_is_the_call_with_its_band_seeds(spacing, dtype):
    """Every outcome of a range's first task, spliced or run in full, equals one
    call on the range after just that outcome's band seeds; and the band seeds a
    line's history gives are among them, whatever row it starts from."""
    import rodu_dask._sweep_tasks as tasks
    from rodu_dask._hashed_tasks import pick

    n = 30000
    q = (np.arange(n) * spacing).astype(dtype)[:, None]
    tol = dtype(1.0)
    cut = n // 2
    cut_p, cut_rows = q[[cut], 0], np.array([cut], np.int64)
    pieces = tasks.split_chunk(q, 0, cut_p, cut_rows, dtype(8.0))
    outcomes = tasks.first_range([pick(pieces, 1)], tol, cut_p[0], None, 2**31 - 1, 16)
    summaries = outcomes[1]
    assert len(summaries) > 1
    for k, summary in enumerate(summaries):
        res = tasks.head(tasks.chosen(outcomes, k), 0)
        s = summary["band_seeds"]
        _, idx, inv = rodu.unique_rows(np.concatenate((q[s], q[cut:])), 1.0, False, "axis")
        gid = np.concatenate((s, np.arange(cut, n)))
        np.testing.assert_array_equal(res["seed_gid"][~res["seed_band"]], gid[idx[idx >= len(s)]])
        np.testing.assert_array_equal(res["gid"], gid[len(s):])
        np.testing.assert_array_equal(res["seed_gid"][res["group"]], gid[idx[inv[len(s):]]])
    for start in range(0, 8):
        _, idx, _ = rodu.unique_rows(q[start:cut], 1.0, False, "axis")
        seeds = idx.astype(np.int64) + start
        truth = np.sort(seeds[tasks.in_window(cut_p[0], q[seeds, 0], tol)])
        assert tasks.matching(summaries, truth) is not None


def test_float32_tolerance_rounds_as_in_one_call():
    q = np.array([[0.0], [1.0], [1.0 + 2**-23]], np.float32)
    for tol in (1e-50, 1e40, 1.0000000001):
        for sorted_index in (False, True):
            with dask.config.set(scheduler="synchronous"):
                got = dask.compute(*rodu_dask.unique_rows(chunked(q, 2), tol, sorted_index, "axis"))
            assert_same(one_call(q, tol, sorted_index), got)


@pytest.mark.parametrize("method", ["axis", "lexicographic"])
@pytest.mark.parametrize("tol", [0.0, -1.0, np.nan, 5e-324, 0.5])
def test_rows_without_columns(method, tol):
    """Width 0: every projection is 0, so any tolerance that joins nothing leaves
    the ranges split and their lead-ins checked with rows of no columns."""
    q = np.zeros((40, 0))
    for sorted_index in (False, True):
        with dask.config.set(scheduler="synchronous"):
            got = dask.compute(*rodu_dask.unique_rows(da.from_array(q, chunks=(6, 1)), tol, sorted_index, method))
        u, i, v = rodu.unique_rows(q, tol, sorted_index, method)
        assert_same((u, i.astype(np.int64), v.astype(np.int64)), got)


@pytest.mark.parametrize("dtype", [np.float32, np.float64])
def test_heap_of_identical_rows_beyond_the_task_limit(monkeypatch, dtype):
    """A heap of identical rows larger than the per-task limit, among scattered
    rows: cuts fall inside the heap's run of equal sums, so the band below each
    such cut holds the whole heap before it. The first calls must cut their
    lead-in to fit, and the repair (one true seed) must end exact."""
    rng = np.random.default_rng(23)
    q = np.concatenate((np.tile([[0.5, 0.5]], (1000, 1)), rng.random((1000, 2))))
    q = q[rng.permutation(len(q))].astype(dtype)
    monkeypatch.setattr(rodu_dask, "MAX_TASK_ROWS", 300)
    for sorted_index in (False, True):
        with dask.config.set(scheduler="synchronous"):
            got = dask.compute(*rodu_dask.unique_rows(chunked(q, 10), 0.01, sorted_index, "axis"))
        assert_same(one_call(q, 0.01, sorted_index), got)


@pytest.mark.parametrize("mode", ["r+", "c"])
def test_memmap_edited_in_memory(tmp_path, mode):
    """Edits made through a map are what the query holds: a shared map's reach
    the file the tasks reopen, a copy-on-write map's exist only in this process
    and must not be replaced by the file's values."""
    q = np.random.default_rng(4).random((1000, 3))
    q.tofile(tmp_path / "q.bin")
    mm = np.memmap(tmp_path / "q.bin", dtype=np.float64, mode=mode, shape=q.shape)
    mm[:500] = mm[500:]
    for sorted_index in (False, True):
        with dask.config.set(scheduler="synchronous"):
            got = dask.compute(*rodu_dask.unique_rows(mm, 0.01, sorted_index, "axis"))
        assert_same(one_call(np.asarray(mm), 0.01, sorted_index), got)


def tie_heavy_projections(rng, n, dtype):
    """Projections with long runs of equal values, signed zeros, infinities and NaNs."""
    p = rng.choice(np.array([-1.0, -0.0, 0.0, 0.5, 0.5 + 1e-9, 2.0, np.inf, -np.inf, np.nan]), n)
    scattered = rng.random(n) < 0.3
    p[scattered] = rng.random(int(scattered.sum()))
    return p.astype(dtype)


def sweep_rank(p):
    """Each entry's position in sweep order: projection, then position; NaN last."""
    order = np.lexsort((np.arange(len(p)), p))
    rank = np.empty(len(p), np.int64)
    rank[order] = np.arange(len(p))
    return order, rank


@pytest.mark.parametrize("seed", range(6))
@pytest.mark.parametrize("dtype", [np.float32, np.float64])
def test_range_labels_follow_the_sweep_order(seed, dtype):
    """A row's range is the number of cut keys at or below its key; cuts are
    picked among the rows themselves, so many share a projection (NaN too)."""
    import rodu_dask._sweep_tasks as tasks

    rng = np.random.default_rng(seed)
    p = tie_heavy_projections(rng, 500, dtype)
    rows = np.arange(len(p), dtype=np.int64) + 1000
    order, rank = sweep_rank(p)
    picks = np.unique(rng.integers(1, len(p), 12))
    got = tasks.range_labels(p, rows, p[order[picks]], rows[order[picks]])
    np.testing.assert_array_equal(got, np.searchsorted(picks, rank, side="right"))


@pytest.mark.parametrize("tol", [0.0, 1e-9, 0.3, 1.0, np.inf, np.nan])
@pytest.mark.parametrize("seed", range(3))
@pytest.mark.parametrize("dtype", [np.float32, np.float64])
def test_reaching_ranges_are_those_whose_upper_cut_reaches_the_lower_cut(seed, dtype, tol):
    """The ranges whose seeds may lie in range i's band: the one below it and
    every earlier one whose upper cut lies within the tolerance of range i's
    lower cut, on ascending cuts with ties, signed zeros, infinities and NaNs."""
    import rodu_dask._sweep as sweep
    import rodu_dask._sweep_tasks as tasks

    cut = np.sort(tie_heavy_projections(np.random.default_rng(seed), 60, dtype))
    t = dtype(tol)
    for i in range(1, len(cut) + 1):
        expected = [j for j in range(i - 1) if tasks.in_window(cut[i - 1], cut[j], t)] + [i - 1]
        assert sweep._reaching(cut, i, t) == expected


@pytest.mark.parametrize("seed", range(4))
@pytest.mark.parametrize("length", [1, 7, 100, 499])
def test_sweep_prefix_is_the_start_of_the_sweep_order(seed, length):
    import rodu_dask._sweep_tasks as tasks

    p = tie_heavy_projections(np.random.default_rng(seed), 500, np.float64)
    order, _ = sweep_rank(p)
    mask, end = tasks.sweep_prefix(p, length)
    np.testing.assert_array_equal(np.flatnonzero(mask), np.sort(order[:length]))
    assert np.array_equal(bits(np.array([end])), bits(np.array([p[order[length]]])))


@pytest.mark.parametrize("reach", [0.0, 0.3, 5.0, np.inf])
@pytest.mark.parametrize("seed", range(3))
def test_split_pieces_hold_each_range_and_its_band_in_row_order(seed, reach):
    """Every piece of a chunk holds the rows below its range's lower cut within
    `reach` of it (of every range above, where ranges are narrower than the
    reach), then the rows of its range, each part in row order; and the band
    rows first, then the range's, sort on the projection as the rows do in row
    order: where a band row and a range row tie, the band row comes first."""
    import rodu_dask._sweep_tasks as tasks
    from rodu_dask._rows import in_window, projections

    rng = np.random.default_rng(seed)
    block = rng.choice(np.array([0.0, -0.0, 0.25, 1.0, 1.5, np.nan, np.inf]), (400, 2))
    offset = 5000
    p = projections(block)
    order, rank = sweep_rank(p)
    picks = np.unique(rng.integers(1, len(p), 9))
    cut_p, cut_rows = p[order[picks]], order[picks].astype(np.int64) + offset
    label = np.searchsorted(picks, rank, side="right")
    pieces = tasks.split_chunk(block, offset, cut_p, cut_rows, np.float64(reach))
    assert len(pieces) == len(picks) + 1
    for i, (off, band_pos, band_rows, own_pos, own_rows) in enumerate(pieces):
        own = label == i
        band = (label < i) & (in_window(cut_p[i - 1], p, np.float64(reach)) if i else False)
        assert off == offset and band_pos.dtype == np.int32 and own_pos.dtype == np.int32
        np.testing.assert_array_equal(band_pos, np.flatnonzero(band))
        np.testing.assert_array_equal(own_pos, np.flatnonzero(own))
        assert np.array_equal(bits(band_rows), bits(block[band_pos]))
        assert np.array_equal(bits(own_rows), bits(block[own_pos]))
        fed = np.concatenate((band_pos, own_pos))
        in_rows = np.sort(fed)
        np.testing.assert_array_equal(fed[np.argsort(p[fed], kind="stable")],
                                      in_rows[np.argsort(p[in_rows], kind="stable")])


def _one_column(kind, n, dtype, ordered=False):
    """One-column tables where a seed's chain meets ties, the tolerance's own
    boundary, signed zeros and rows that are not finite; shuffled, or with
    `ordered` in ascending order (NaN last), as a line read along its length."""
    rng = np.random.default_rng(7)
    if kind == "ties":
        q = rng.integers(0, n, n) * 0.25  # many rows exactly one tolerance apart
    elif kind == "boundary":
        q = np.arange(n) * (1.0 - 2.0 ** -26) / 3  # differences just below the tolerance
    elif kind == "zeros_inf_nan":
        q = rng.integers(-n // 2, n // 2, n) * 0.3
        q[rng.random(n) < 0.1] = 0.0
        q[rng.random(n) < 0.1] = -0.0
        q[rng.random(n) < 0.02] = np.inf
        q[rng.random(n) < 0.02] = -np.inf
        q[rng.random(n) < 0.02] = np.nan
    elif kind == "clustered":
        q = rng.exponential(0.3, n).cumsum() * rng.choice([0.1, 1.0, 3.0], n)
    else:
        q = rng.random(n) * n * 0.2
    q = q.astype(dtype)
    return (np.sort(q) if ordered else q[rng.permutation(n)])[:, None]


ONE_COLUMN = ["ties", "boundary", "zeros_inf_nan", "clustered", "uniform"]


@pytest.mark.parametrize("ordered", [False, True])
@pytest.mark.parametrize("kind", ONE_COLUMN)
@pytest.mark.parametrize("dtype", [np.float32, np.float64])
def test_one_column_chain_outcomes_are_the_calls(kind, dtype, ordered):
    """A one-column range's outcomes are made from its seed chains, not from
    calls: each must be what one call on the range after just that outcome's
    band seeds gives (making it also checks it against the summary the
    client picked by, and raises on any difference), and the chain road must
    have been taken."""
    import rodu_dask._sweep_tasks as tasks
    from rodu_dask._hashed_tasks import pick

    q = _one_column(kind, 4000, dtype, ordered)
    tol = dtype(1.0)
    p = q[:, 0]
    order = np.lexsort((np.arange(len(p)), p))
    used = 0
    for at, last in ((len(p) // 3, False), (len(p) // 2, False), (len(p) // 2, True), (2 * len(p) // 3, True)):
        # A range with a cut above it, and the last range (which holds rows
        # that are not finite, where there are any).
        keys = [order[at]] if last else [order[at], order[at + len(p) // 8]]
        cut_p, cut_rows = p[keys].astype(dtype), np.array(keys, np.int64)
        if np.isnan(cut_p).any():
            continue
        pieces = tasks.split_chunk(q, 0, cut_p, cut_rows, dtype(8.0))
        outcomes = tasks.first_range([pick(pieces, 1)], tol, cut_p[0], None if last else cut_p[1], 2**31 - 1, 16)
        results, summaries, _ = outcomes
        used += "lazy" in results[0]
        for k, summary in enumerate(summaries):
            res = tasks.head(tasks.chosen(outcomes, k), 0)
            s = summary["band_seeds"]
            own = np.sort(res["gid"])
            _, idx, inv = rodu.unique_rows(np.concatenate((q[s], q[own])), tol, False, "axis")
            gid = np.concatenate((s, own))
            np.testing.assert_array_equal(res["seed_gid"][res["group"]], gid[idx[inv[len(s):]]])
    assert used


@pytest.mark.parametrize("tol", [1.0, 0.3, 2.0 ** -1074, 0.0, np.inf])
@pytest.mark.parametrize("kind", ONE_COLUMN)
@pytest.mark.parametrize("dtype", [np.float32, np.float64])
def test_next_seed_is_the_first_row_not_taken(kind, dtype, tol):
    """Each row's next seed is the first later row (in sweep order) that the
    sweep's two tests, evaluated in the table's type, do not let it take,
    whatever spacing the rows have around it."""
    from rodu_dask import _chain

    p = np.sort(_one_column(kind, 600, dtype, ordered=True)[:, 0], kind="stable")
    with np.errstate(over="ignore"):
        t = dtype(tol)
        sq = t * t
    want = np.empty(len(p), np.int64)
    with np.errstate(invalid="ignore", over="ignore"):
        for i in range(len(p)):
            d = p[i + 1 :] - p[i]
            out = np.flatnonzero(~((t > d) & (sq > d * d)))
            want[i] = i + 1 + out[0] if len(out) else len(p)
    np.testing.assert_array_equal(_chain.next_seeds(p, tol), want)


@pytest.mark.parametrize("chunks", [7, 32])
@pytest.mark.parametrize("kind", ONE_COLUMN)
@pytest.mark.parametrize("dtype", [np.float32, np.float64])
def test_one_column_tables_equal_one_call(kind, dtype, chunks):
    q = _one_column(kind, 3000, dtype)
    for sorted_index in (False, True):
        with dask.config.set(scheduler="synchronous"):
            got = dask.compute(*rodu_dask.unique_rows(chunked(q, chunks), 1.0, sorted_index, "axis"))
        assert_same(one_call(q, 1.0, sorted_index), got)


@pytest.mark.parametrize("kind", [np.int32, np.uint32, np.int64])
def test_range_row_numbers_past_int32_are_not_wrapped(kind):
    """A chunk that begins below row 2^31 and ends beyond it: its narrow
    positions plus its first row must number its rows past 2^31 in int64,
    whatever NumPy's promotion rules make of them."""
    from rodu_dask import _sweep_tasks

    start = np.iinfo(np.int32).max - 1
    rows = np.arange(10.0).reshape(5, 2)
    pieces = [(start, np.array([0, 3], kind), rows[:2], np.array([1, 2, 4], kind), rows[2:])]
    gid, joined, band = _sweep_tasks._joined(pieces)
    assert gid.dtype == np.int64 and band == 2
    np.testing.assert_array_equal(gid, start + np.array([0, 3, 1, 2, 4], np.int64))
    np.testing.assert_array_equal(joined, rows)


@pytest.mark.parametrize("shape", [random_cloud, dense_line], ids=lambda f: f.__name__)
def test_a_key_never_names_two_different_tasks(monkeypatch, shape):
    """The repair step's summaries are new tasks: under the first calls' summary
    keys, which the scheduler may still hold, a distributed scheduler logs a
    run_spec conflict that warns of failures and deadlocks."""
    import rodu_dask._graph as graph
    import rodu_dask._sweep as sweep
    from dask.base import tokenize

    seen = {}
    conflicts = []

    def recording(run):
        def wrapped(tasks, keys, x=None, **placement):
            for key, task in tasks.items():
                if isinstance(task, tuple) and task and callable(task[0]):  # a task, not a kept value
                    token = tokenize(task)
                    if seen.setdefault(key, token) != token:
                        conflicts.append(key)
            return run(tasks, keys, x, **placement)
        return wrapped

    monkeypatch.setattr(graph, "compute", recording(graph.compute))
    monkeypatch.setattr(graph, "persist", recording(graph.persist))
    monkeypatch.setattr(sweep, "LEADIN_TOLERANCES", 1)
    q, tol = shape(np.random.default_rng(23), 3000, np.float64)
    with dask.config.set(scheduler="synchronous"):
        got = dask.compute(*rodu_dask.unique_rows(chunked(q, 8), tol, False, "axis"))
    assert rodu_dask.last_run["repair_rounds"] > 0 or shape is dense_line
    assert_same(one_call(q, tol, False), got)
    assert conflicts == []
