"""Merge overlapping scan tiles into one point cloud with rodu_dask on a Dask cluster.

Neighbouring tiles of a LiDAR survey, or repeated scans of one object, see the
same surface points, each copy with its own sensor noise. Rounding to a grid and
dropping duplicates splits every copy pair that straddles a grid line; the sweep
merges copies that lie within the tolerance of their group's seed wherever they
are. rodu_dask runs it on the worker processes of a cluster, so the tiles are
read by the workers (the client opens only the files' headers) and a survey of
more points than one call takes is merged the same way.

    python examples/merge_scans.py                             # demo tiles it makes itself
    python examples/merge_scans.py a.laz b.laz --tolerance 0.01 --output merged.laz
    python examples/merge_scans.py a.npy b.npy --tolerance 0.01 --output merged.npy
    python examples/merge_scans.py ... --workers 14            # a LocalCluster of 14 processes
    python examples/merge_scans.py ... --scheduler tcp://host:8786

LAS/LAZ files are read through laspy (`pip install "rodu[scans]"`), by their
scaled x, y, z in float64; .npy files hold an (n, k) float32 or float64 array
each. Each merged point is its group's first point in the order of the inputs
(so the earliest tile keeps its points), and a LAS output keeps that point's
record (intensity, return number, ...) in the first input's point format. The
merged cloud is gathered on the client to be written.
"""
from __future__ import annotations

import argparse
import contextlib
import math
import sys
import time
from pathlib import Path
from typing import Any

import numpy as np

# The demo: a terrain sampled on a jittered grid, so distinct points lie at least
# DEMO_SPACING * (1 - 2 * DEMO_JITTER) apart, cut into square tiles that overlap
# their neighbours by DEMO_OVERLAP of a tile; every tile sees the surface points
# in its extent, each with its own noise. The workers make the tiles themselves.
# DEMO_TOLERANCE lies far above the copies' distances (noise * sqrt(2 * 3)) and
# far below the points' spacing.
DEMO_SPACING = 0.5
DEMO_JITTER = 0.2
DEMO_NOISE = 1e-3
DEMO_OVERLAP = 0.15
DEMO_TOLERANCE = 0.05

LAS_SUFFIXES = (".las", ".laz")


class InputError(Exception):
    """Input the example cannot merge; the message is one line for the user."""


def import_dask() -> tuple[Any, Any]:
    try:
        import dask
        import dask.array as da
        import rodu_dask  # noqa: F401  (fails without dask as well)
    except ImportError:
        raise InputError('merging on a cluster needs dask and distributed: pip install "rodu[scans]"') from None
    return dask, da


def import_laspy() -> Any:
    try:
        import laspy
    except ImportError:
        raise InputError('reading and writing LAS/LAZ needs laspy: pip install "rodu[scans]"') from None
    return laspy


def demo_span(side: int, points: int, t: int) -> tuple[int, int]:
    """The surface's grid rows (or columns) that tile row (or column) `t` covers."""
    margin = round(DEMO_OVERLAP * points)
    return max(0, t * points - margin), min(side * points, (t + 1) * points + margin)


def demo_tile(side: int, points: int, ti: int, tj: int, seed: int = 0) -> np.ndarray:
    """One demo tile, float64 (x, y, z): the surface points of its grid span, each
    with this tile's own noise. A surface point's jitter depends on its grid row
    alone, so every tile that covers it computes the same point."""
    (i0, i1), (j0, j1) = demo_span(side, points, ti), demo_span(side, points, tj)
    extent = side * points
    jitter = np.stack([np.random.default_rng([seed, i]).uniform(-DEMO_JITTER, DEMO_JITTER, (extent, 2))[j0:j1]
                       for i in range(i0, i1)])
    i, j = np.meshgrid(np.arange(i0, i1), np.arange(j0, j1), indexing="ij")
    xy = (np.stack((i, j), -1) + jitter).reshape(-1, 2) * DEMO_SPACING
    z = 3 * np.sin(xy[:, 0] / 17) * np.cos(xy[:, 1] / 23) + 0.01 * xy[:, 0]
    surface = np.column_stack((xy, z))
    noise = np.random.default_rng([seed, extent + ti, tj]).normal(0, DEMO_NOISE, surface.shape)
    return surface + noise


def demo_shapes(side: int, points: int) -> list[tuple[int, int]]:
    spans = [demo_span(side, points, t) for t in range(side)]
    return [((a1 - a0) * (b1 - b0), 3) for a0, a1 in spans for b0, b1 in spans]


def demo_tiles(side: int, points: int, seed: int = 0) -> tuple[list[np.ndarray], int]:
    """All `side` x `side` demo tiles and the number of distinct surface points."""
    return [demo_tile(side, points, ti, tj, seed) for ti in range(side) for tj in range(side)], (side * points) ** 2


# Tile readers: run in the worker processes, so the client never holds the points.
def read_npy_rows(path: str, begin: int, end: int) -> np.ndarray:
    return np.ascontiguousarray(np.load(path, mmap_mode="r")[begin:end])


def read_las_rows(path: str, begin: int, end: int) -> np.ndarray:
    import laspy
    with laspy.open(path) as reader:
        reader.seek(begin)
        points = reader.read_points(end - begin)
    return np.column_stack((np.asarray(points.x), np.asarray(points.y), np.asarray(points.z)))


def npy_shape(path: Path) -> tuple[tuple[int, ...], np.dtype]:
    try:
        m = np.load(path, mmap_mode="r")
    except Exception as error:  # numpy raises ValueError, OSError, UnpicklingError...
        raise InputError(f"{path}: not a .npy array ({type(error).__name__})") from None
    if not isinstance(m, np.ndarray):
        raise InputError(f"{path}: not a .npy array")
    if m.ndim != 2 or m.dtype not in (np.float32, np.float64):
        raise InputError(f"{path}: expected an (n, k) float32 or float64 array, found {m.shape} {m.dtype}")
    return m.shape, m.dtype


def las_count(laspy: Any, path: Path) -> int:
    try:
        with laspy.open(path) as reader:
            return int(reader.header.point_count)
    except Exception as error:
        raise InputError(f"{path}: not a LAS/LAZ file ({type(error).__name__}: {error})") from None


def scan_files(paths: list[Path]) -> tuple[str, list[tuple[int, int]], list[np.dtype]]:
    """Reads the inputs' headers only: their kind ("las" or "npy"; inputs of both
    kinds are refused), each file's (rows, width) and dtype."""
    kinds = {"las" if p.suffix.lower() in LAS_SUFFIXES else "npy" for p in paths}
    if len(kinds) > 1:
        raise InputError("inputs mix LAS/LAZ and .npy files")
    kind = kinds.pop()
    if kind == "las":
        laspy = import_laspy()
        return kind, [(las_count(laspy, p), 3) for p in paths], [np.dtype(np.float64)] * len(paths)
    found = [npy_shape(p) for p in paths]
    widths = {shape[1] for shape, _ in found}
    if len(widths) > 1:
        raise InputError(f"the .npy inputs have different widths: {sorted(widths)}")
    return kind, [shape for shape, _ in found], [dtype for _, dtype in found]


def file_rows(kind: str, paths: list[Path], shapes: list, dtypes: list, chunk: int, da: Any, dask: Any) -> Any:
    """The inputs as one lazy dask array of rows, file after file, each file read
    by the workers in pieces of at most `chunk` rows."""
    read = read_las_rows if kind == "las" else read_npy_rows
    common = np.result_type(*dtypes)
    parts = []
    for path, (rows, width), dtype in zip(paths, shapes, dtypes):
        for begin in range(0, rows, chunk):
            end = min(rows, begin + chunk)
            part = da.from_delayed(dask.delayed(read, pure=True)(str(path), begin, end), shape=(end - begin, width),
                                   dtype=dtype)
            parts.append(part.astype(common))
    return da.concatenate(parts) if parts else da.zeros((0, shapes[0][1]), common)


def start_scheduler(scheduler: str | None, workers: int, stack: contextlib.ExitStack) -> tuple[bool, int, str]:
    """Makes the scheduler active until `stack` closes; returns whether it is a
    distributed one, the number of worker processes (1 for the schedulers that
    run in this process) and a description."""
    import dask
    if scheduler in ("synchronous", "threads"):
        stack.enter_context(dask.config.set(scheduler=scheduler))
        return False, 1, f"dask's {scheduler} scheduler"
    try:
        from distributed import Client, LocalCluster
    except ImportError:
        raise InputError('merging on a cluster needs distributed: pip install "rodu[scans]"') from None
    if scheduler is None:
        # rodu holds the interpreter lock through each call: one thread per process.
        cluster = stack.enter_context(
            LocalCluster(n_workers=workers, processes=True, threads_per_worker=1, dashboard_address=":0"))
        client = stack.enter_context(Client(cluster))
        described = f"LocalCluster of {workers} processes"
    else:
        try:
            client = stack.enter_context(Client(scheduler, timeout="10s"))
        except OSError as error:
            raise InputError(f"cannot reach the scheduler at {scheduler}: {error}") from None
        workers = max(1, len(client.scheduler_info()["workers"]))
        described = f"the cluster at {scheduler} ({workers} workers)"
    stack.enter_context(dask.config.set(scheduler=client))
    return True, workers, described


def write_npy(path: Path, unique: np.ndarray) -> None:
    np.save(path, unique)


def write_las(path: Path, paths: list[Path], counts: list[int], index: np.ndarray, merged: np.ndarray) -> None:
    """Writes each merged point's own record, in the first input's point format
    and scales; dimensions that format has and an input lacks are left zero."""
    laspy = import_laspy()
    first = laspy.read(paths[0])
    header = laspy.LasHeader(point_format=first.header.point_format, version=first.header.version)
    header.scales, header.offsets = first.header.scales, first.header.offsets
    out = laspy.LasData(header)
    out.points = laspy.ScaleAwarePointRecord.zeros(len(index), header=header)
    starts = np.concatenate(([0], np.cumsum(counts)))
    names = [n for n in header.point_format.dimension_names if n not in ("X", "Y", "Z")]
    for f, source in enumerate(paths):
        lo, hi = np.searchsorted(index, [starts[f], starts[f + 1]])
        if lo == hi:
            continue
        las = first if f == 0 else laspy.read(source)
        local = index[lo:hi] - starts[f]
        have = set(las.point_format.dimension_names)
        for name in names:
            if name in have:
                out.points[name][lo:hi] = np.asarray(las.points[name])[local]
    out.x, out.y, out.z = merged[:, 0], merged[:, 1], merged[:, 2]
    out.write(path)


def merge(args: argparse.Namespace) -> int:
    dask, da = import_dask()
    import rodu_dask

    for path in args.inputs:
        if not path.is_file():
            raise InputError(f"{path}: no such file")
    tolerance = args.tolerance
    if tolerance is None:
        tolerance = DEMO_TOLERANCE if not args.inputs else None
    if tolerance is None:
        raise InputError("give --tolerance, in the files' coordinate units")
    if not (math.isfinite(tolerance) and tolerance > 0):
        raise InputError(f"the tolerance must be finite and positive, not {tolerance}")
    if args.workers < 1:
        raise InputError(f"--workers must be at least 1, not {args.workers}")
    if args.chunk_rows < 1:
        raise InputError(f"--chunk-rows must be at least 1, not {args.chunk_rows}")
    if args.output is not None:
        suffix = args.output.suffix.lower()
        if suffix not in (".npy",) + LAS_SUFFIXES:
            raise InputError(f"{args.output}: write .npy, or .las/.laz for LAS input")

    if args.inputs:
        kind, shapes, dtypes = scan_files(args.inputs)
        counts, distinct = [rows for rows, _ in shapes], None
        source = f"{len(counts)} files"
    else:
        side, points = args.demo_tiles, args.demo_points
        if side < 1 or points < 1:
            raise InputError("--demo-tiles and --demo-points must be at least 1")
        shapes = demo_shapes(side, points)
        counts, kind, distinct = [s[0] for s in shapes], "demo", (side * points) ** 2
        source = f"demo: {len(shapes)} overlapping tiles"
    if args.output is not None and args.output.suffix.lower() in LAS_SUFFIXES and kind != "las":
        raise InputError(f"{args.output}: LAS output needs LAS/LAZ input; write .npy")

    total = int(sum(counts))
    started = time.perf_counter()
    with contextlib.ExitStack() as stack:
        distributed, processes, described = start_scheduler(args.scheduler, args.workers, stack)
        startup = time.perf_counter() - started
        # Two row chunks per worker at least, so that every worker gets ranges.
        chunk = max(1, min(args.chunk_rows, math.ceil(total / (2 * processes))))
        if kind == "demo":
            query = da.concatenate([
                da.from_delayed(dask.delayed(demo_tile, pure=True)(side, points, k // side, k % side), shape=shape,
                                dtype=np.float64)
                for k, shape in enumerate(shapes)]).rechunk({0: chunk})
        else:
            query = file_rows(kind, args.inputs, shapes, dtypes, chunk, da, dask)
        # Read once into the workers' memory: rodu_dask passes over the rows more
        # than once (sampling, splitting), and a tile would be read at each pass.
        began = time.perf_counter()
        query = query.persist()
        if distributed:
            from distributed import wait
            wait(query)
        loading = time.perf_counter() - began
        began = time.perf_counter()
        # Only the merged points come to the client; `inverse` (each input point's
        # merged point) would be as long as the input and stays on the workers.
        unique, index, _ = rodu_dask.unique_rows(query, tolerance, True, "axis")
        merged, index = dask.compute(unique, index)
        elapsed = time.perf_counter() - began
        if args.output is not None:
            if kind == "las" and args.output.suffix.lower() in LAS_SUFFIXES:
                write_las(args.output, args.inputs, counts, index, merged)
            else:
                write_npy(args.output, merged)

    print(f"{source}, {total:,} points ({query.dtype}), tolerance {tolerance:g}")
    print(f"on {described} (started in {startup:.1f} s), {query.numblocks[0]} row chunks read in {loading:.2f} s")
    print(f"merged: {len(index):,} points, {total - len(index):,} duplicates dropped, in {elapsed:.2f} s")
    if distinct is not None:
        print(f"the demo surface has {distinct:,} distinct points: "
              f"{'all found' if distinct == len(index) else f'{len(index) - distinct:+,} against it'}")
    if args.output is not None:
        print(f"written: {args.output}")
    return 0


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("inputs", nargs="*", type=Path, help="LAS/LAZ or .npy tiles; none: a demo set")
    parser.add_argument("--tolerance", type=float, help=f"merge distance (demo: {DEMO_TOLERANCE})")
    parser.add_argument("--output", type=Path, help="merged cloud, .npy or (for LAS input) .las/.laz")
    parser.add_argument("--workers", type=int, default=8, help="processes of the LocalCluster (default 8)")
    parser.add_argument("--scheduler", help="a scheduler address, or 'synchronous' / 'threads' to run in this "
                                            "process; default: a LocalCluster of --workers processes")
    parser.add_argument("--chunk-rows", type=int, default=4_000_000, help="most rows a worker reads at once")
    parser.add_argument("--demo-tiles", type=int, default=4, help="demo: tiles along each side")
    parser.add_argument("--demo-points", type=int, default=300, help="demo: surface points along a tile's side")
    args = parser.parse_args(argv)
    try:
        return merge(args)
    except InputError as error:
        print(f"merge_scans.py: {error}", file=sys.stderr)
        return 2


if __name__ == "__main__":
    sys.exit(main())
