"""rodu_dask on LocalClusters of P worker processes against one rodu call and the
distributed peers, side by side in one run on one machine.

    pip install ".[bench-dask]"
    python bench/scale_out.py --output out.md             # about 5 minutes (the default sizes)
    python bench/scale_out.py --quick --output out.md     # about a minute, a smoke run
    python bench/scale_out.py --processes 8 14 --record   # also writes docs/scale-out-bench.md
    python bench/scale_out.py --rows 50000000 --dup-rows 100000000 --huge-rows 2200000000 --record

Every case builds its query on the workers (seeded per block of rows, so any
chunking gives the same rows, and the one call gets them too), stores it as zarr where the case reads zarr, and times one
call of rodu.unique_rows on the loaded array against rodu_dask.unique_rows
computed on a LocalCluster(processes=True, threads_per_worker=1) of P workers,
alternating the two, best of the repeats, and checks that the results are equal
(index arrays as int64). The one call runs pinned to one CPU; the clusters are
started unpinned. Peers: polars group_by(maintain_order=True) on all CPUs with
its inverse (a join of the groups back onto the rows) over the loaded array, and
dask.dataframe drop_duplicates on the same cluster reading the same zarr store.
The case beyond one call (more than 2^31 rows at the full size) reads zarr and
writes its index and inverse to zarr; its peak memory per worker is the largest
VmHWM of the workers of a cluster started for it alone.

The default sizes are scaled down from the full ones so that a run fits a
shared 24 GiB machine in a few minutes; the last command above gives the full
sizes (the clouds at 5e7 rows, the exact duplicates at 1e8, the zarr case at
2.2e9 rows: about 9 GB of zarr, and its workers need about seven times the
peak per worker reported for 3e8 rows). The zarr case's values are uniform
float32 in [0, 1e6), whose spacing near 1e6 is 1/16, so it has many exact
duplicates; the report gives its group count.
"""
from __future__ import annotations

import argparse
import contextlib
import logging
import math
import os
import shutil
import sys
import tempfile
import time
from importlib.metadata import version
from pathlib import Path

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np  # noqa: E402

import rodu  # noqa: E402

sys.path.insert(0, str(Path(__file__).resolve().parent))
import report  # noqa: E402  (bench/: where the report goes)
from cpus import OneCpu  # noqa: E402

TRACKED = "docs/scale-out-bench.md"
# Rows per block of the data generators (the seed unit); chunks of a query are
# a whole number of blocks.
BLOCK_ROWS = 50_000


# ---------------------------------------------------------------------------
# Data, made chunk by chunk from a seed so that workers and client agree.

def blocks(first: int, rows: int):
    """The generator blocks that rows first .. first + rows - 1 cover, as
    (block, begin, end) with begin, end inside the block."""
    for b in range(first // BLOCK_ROWS, (first + rows - 1) // BLOCK_ROWS + 1):
        lo, hi = max(first, b * BLOCK_ROWS), min(first + rows, (b + 1) * BLOCK_ROWS)
        yield b, lo - b * BLOCK_ROWS, hi - b * BLOCK_ROWS


def uniform_block(b: int, width: int, seed: int) -> np.ndarray:
    return np.random.default_rng([seed, b]).random((BLOCK_ROWS, width), dtype=np.float32)


def uniform_chunk(first: int, rows: int, width: int, seed: int) -> np.ndarray:
    return np.concatenate([uniform_block(b, width, seed)[lo:hi] for b, lo, hi in blocks(first, rows)])


def near_duplicate_chunk(first: int, rows: int, width: int, seed: int, total: int) -> np.ndarray:
    # The second half of the rows copies the first half, row for row, with noise.
    half = total // 2
    out = np.empty((rows, width), np.float32)
    at = 0
    for lo, hi in ((first, min(first + rows, half)), (max(first, half), first + rows)):
        if hi > lo:
            base = uniform_chunk(lo - (half if lo >= half else 0), hi - lo, width, seed)
            if lo >= half:
                noise = np.concatenate([np.random.default_rng([seed, 1 << 40, k]).normal(0, 1e-6, (BLOCK_ROWS, width))[i:j]
                                        for k, i, j in blocks(lo - half, hi - lo)])
                base = (base.astype(np.float64) + noise).astype(np.float32)
            out[at:at + hi - lo] = base
            at += hi - lo
    return out


def exact_duplicate_chunk(first: int, rows: int, width: int, seed: int, distinct: int) -> np.ndarray:
    # Rows drawn from `distinct` distinct rows, each a function of its draw that the
    # first two columns already tell apart; all values are small integers, exact
    # in float32.
    pick = np.concatenate([np.random.default_rng([seed, b]).integers(0, distinct, BLOCK_ROWS)[lo:hi]
                           for b, lo, hi in blocks(first, rows)])
    columns = [pick >> 12, pick & 4095] + [(pick * (2654435761 + 2 * c)) % (1 << 20) for c in range(width - 2)]
    return np.stack(columns, 1).astype(np.float32)


def huge_chunk(first: int, rows: int, seed: int) -> np.ndarray:
    return uniform_chunk(first, rows, 1, seed) * np.float32(1e6)


def line_chunk(first: int, rows: int, spacing: float) -> np.ndarray:
    return (np.arange(first, first + rows) * spacing)[:, None]


def plane_chunk(first: int, rows: int, seed: int) -> np.ndarray:
    # Points of the plane x + y + z = 0: every row's sum is (about) zero.
    ab = uniform_chunk(first, rows, 2, seed).astype(np.float64)
    return np.column_stack((ab, -(ab[:, 0] + ab[:, 1])))


def chunk_rows(n: int, processes: int) -> int:
    """Two chunks per worker of the largest cluster, in whole generator blocks."""
    return max(1, math.ceil(n / (2 * processes) / BLOCK_ROWS)) * BLOCK_ROWS


def lazy(da, dask, make, n: int, chunk: int, width: int, dtype, *args) -> "da.Array":
    return da.concatenate([
        da.from_delayed(dask.delayed(make, pure=True)(first, min(chunk, n - first), *args),
                        shape=(min(chunk, n - first), width), dtype=dtype)
        for first in range(0, n, chunk)])


# ---------------------------------------------------------------------------
# Timing helpers.

def timed(call):
    start = time.perf_counter()
    value = call()
    return time.perf_counter() - start, value


def measuring_arguments(argv: list[str]) -> list[str]:
    """The arguments that shape the measurement: where the report goes is left out."""
    kept, skip = [], False
    for arg in argv:
        if skip:
            skip = False
        elif arg == "--output":
            skip = True
        elif arg != "--record" and not arg.startswith("--output="):
            kept.append(arg)
    return kept


def ratio(r: float) -> str:
    return f"{r:.2f}x" if r < 1 else f"{r:.1f}x"


def fmt(s: float) -> str:
    return f"{s * 1e3:.0f} ms" if s < 1 else f"{s:.2f} s"


def equal_results(a, b) -> bool:
    return (a[0].tobytes() == b[0].tobytes() and np.array_equal(np.asarray(a[1], np.int64), np.asarray(b[1], np.int64))
            and np.array_equal(np.asarray(a[2], np.int64), np.asarray(b[2], np.int64)))


def own_peak(reset: bool = False) -> int:
    """This process's peak resident size; `reset` starts a new peak (Linux)."""
    if reset:
        with contextlib.suppress(OSError), open("/proc/self/clear_refs", "w") as f:
            f.write("5")
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmHWM"):
                return int(line.split()[1]) * 1024
    return 0


def warm_imports() -> None:
    """Imports on a worker what the cases' tasks import there (the dataframe
    peer's modules where they are installed)."""
    import zarr  # noqa: F401

    import rodu_dask  # noqa: F401
    from rodu_dask import _hashed_tasks, _lexicographic_tasks, _sweep_tasks  # noqa: F401
    with contextlib.suppress(ImportError):
        import dask.dataframe  # noqa: F401


def worker_peak(client) -> int:
    def vmhwm():
        with open("/proc/self/status") as f:
            for line in f:
                if line.startswith("VmHWM"):
                    return int(line.split()[1]) * 1024
        return 0
    return max(client.run(vmhwm).values())


# ---------------------------------------------------------------------------

def parse(argv=None) -> argparse.Namespace:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--processes", type=int, nargs="+", default=[8, 14], help="cluster sizes (default 8 14)")
    parser.add_argument("--quick", action="store_true", help="a smoke run of about a minute")
    parser.add_argument("--rows", type=int, help="rows of the uniform and near-duplicate clouds (full: 5e7)")
    parser.add_argument("--dup-rows", type=int, help="rows of the exact duplicates (full: 1e8)")
    parser.add_argument("--huge-rows", type=int, help="rows of the one-column zarr case (full: 2.2e9)")
    parser.add_argument("--line-rows", type=int, help="rows of the dense line (full: 1e7)")
    parser.add_argument("--repeats", type=int, help="timings per variant, best taken")
    report.add_arguments(parser, TRACKED)
    parser.add_argument("--scratch", type=Path, help="folder for the zarr stores (default: a temporary one)")
    parser.add_argument("--no-pin", action="store_true", help="do not pin the one call to a CPU")
    parser.add_argument("--skip", nargs="*", default=[], help="case names to skip: uniform near dup line plane huge")
    args = parser.parse_args(argv)
    report.check(parser, args)
    return args


def main(argv=None) -> None:
    args = parse(argv)
    cpu = OneCpu(not args.no_pin)
    lines = measure(args, cpu, sys.argv[1:] if argv is None else argv)
    report.write(args, TRACKED, "\n".join(lines) + "\n")


def measure(args: argparse.Namespace, cpu: OneCpu, argv: list[str]) -> list[str]:
    """Runs every case, printing each line as it comes; returns the report's lines."""
    import dask
    import dask.array as da
    import zarr
    from distributed import Client, LocalCluster

    import rodu_dask

    q = args.quick
    rows = args.rows or (2_000_000 if q else 10_000_000)
    dup_rows = args.dup_rows or (4_000_000 if q else 20_000_000)
    huge_rows = args.huge_rows or (20_000_000 if q else 300_000_000)
    line_rows = args.line_rows or (2_000_000 if q else 10_000_000)
    repeats = args.repeats or (1 if q else 2)
    procs = sorted(set(args.processes))

    lines: list[str] = []

    def emit(line: str = "") -> None:
        print(line, flush=True)
        lines.append(line)

    scratch = Path(tempfile.mkdtemp(prefix="scale_out_", dir=args.scratch))
    clusters: dict[int, tuple] = {}

    def client_for(p: int):
        if p not in clusters:
            with cpu.all():  # the workers inherit the affinity they start with
                cluster = LocalCluster(n_workers=p, processes=True, threads_per_worker=1, dashboard_address=":0",
                                   memory_limit="4GiB", silence_logs=logging.ERROR)
            client = Client(cluster, set_as_default=False)
            # Every timed variant finds its modules loaded: a cluster's first
            # zarr read or dataframe task would otherwise import them in each
            # worker at once, inside the timing (2.4 s on 3 fresh workers of a
            # loaded machine), and a best of one would keep it.
            client.run(warm_imports)
            clusters[p] = (client, cluster)
        return clusters[p][0]

    def on(p: int):
        # The client must be the current one for dask.persist to keep the data
        # on the workers rather than gather it here.
        stack = contextlib.ExitStack()
        stack.enter_context(client_for(p).as_current())
        stack.enter_context(cpu.all())
        return stack

    def scheduled_dask(p: int, query, tolerance, sorted_index, method):
        with on(p):
            u, i, v = rodu_dask.unique_rows(query, tolerance, sorted_index, method)
            return dask.compute(u, i, v)

    def one_call(query, tolerance, sorted_index, method):
        return rodu.unique_rows(query, tolerance, sorted_index, method)

    def to_zarr(p: int, lazy_array, name: str):
        path = str(scratch / name)
        with on(p):
            da.to_zarr(lazy_array, path, overwrite=True)
        return path

    def in_memory(lazy_array):
        """`query_for` of a query held in the workers' memory, as the one call's
        is in its process: made once per cluster, before the timings."""
        made: dict = {}

        def query_for(p: int):
            if p not in made:
                with on(p):
                    made[p] = lazy_array.persist()
                    from distributed import wait
                    wait(made[p])
            return made[p]
        return query_for

    def side_by_side(title: str, load, query_for, tolerance, sorted_index, method, ps, targets=None):
        """Alternates one call on `load()` with rodu_dask on each cluster size."""
        loaded = load()
        queries = {p: query_for(p) for p in ps}  # made before the timings
        best = {"one call": math.inf, **{p: math.inf for p in ps}}
        reference = None
        stats = {}
        for _ in range(repeats):
            t, reference = timed(lambda: one_call(loaded, tolerance, sorted_index, method))
            best["one call"] = min(best["one call"], t)
            for p in ps:
                t, got = timed(lambda: scheduled_dask(p, queries[p], tolerance, sorted_index, method))
                best[p] = min(best[p], t)
                stats[p] = dict(rodu_dask.last_run)
                if not equal_results(got, reference):
                    raise SystemExit(f"{title}: rodu_dask on {p} processes differs from one call")
        groups = len(reference[1])
        emit(f"| {title} | one call | {fmt(best['one call'])} | 1.0x | | {groups:,} groups |")
        for p in ps:
            s = stats[p]
            extra = ", ".join(f"{k} {v:,}" for k, v in s.items())
            aim = (targets or {}).get(p, "")
            emit(f"| | {p} processes | {fmt(best[p])} | {ratio(best['one call'] / best[p])} | {aim} | equal; {extra} |")
        return loaded, best, reference

    started = time.perf_counter()
    emit(f"rodu_dask on LocalClusters of {' and '.join(map(str, procs))} processes{' (quick run)' if q else ''}, "
         f"{os.cpu_count()} CPUs; best of {repeats}; {cpu.describe()}; rodu {version('rodu')}, dask {dask.__version__}, "
         f"zarr {zarr.__version__}")
    emit()
    emit(f"Command: `{' '.join(['python bench/scale_out.py'] + measuring_arguments(argv))}`. Sizes run: clouds {rows:,} rows, exact "
         f"duplicates {dup_rows:,}, the zarr case {huge_rows:,}, the line {line_rows:,} (the targets' sizes: "
         f"`--rows 50000000 --dup-rows 100000000 --huge-rows 2200000000 --line-rows 10000000`; "
         f"the default sizes are scaled down to fit a shared machine). Speed-up: one call's time / rodu_dask's; "
         f"for the peers, the peer's time / rodu_dask's. \"equal\": the three results equal one call's bit for bit "
         f"(index and inverse as int64).")
    emit()
    emit("| case | variant | time | speed-up | target: floor / aim | notes |")
    emit("|---|---|---|---|---|---|")
    try:
        if "uniform" not in args.skip:
            tol = 1.45 * (3 / (4 * np.pi * rows)) ** (1 / 3)
            cloud = lazy(da, dask, uniform_chunk, rows, chunk_rows(rows, procs[-1]), 3, np.float32, 3, 1)
            with on(procs[0]):
                data = cloud.compute()
            side_by_side(f"uniform cloud {rows:.0e} x 3 float32, tol {tol:.3g}, sweep", lambda: data,
                         in_memory(cloud), tol, False, "axis", procs, {8: "≥ 5x / ≥ 7x", 14: "≥ 8x / ≥ 12x"})
            del data

        if "near" not in args.skip:
            near = lazy(da, dask, near_duplicate_chunk, rows, chunk_rows(rows, procs[-1]), 3, np.float32, 3, 2, rows)
            path = to_zarr(procs[0], near, "near.zarr")
            side_by_side(f"near-duplicates {rows:.0e} x 3 float32 (two copies, noise 1e-6) from zarr, tol 1e-5, "
                         f"sweep", lambda: np.asarray(zarr.open_array(path, mode="r")[:]),
                         lambda p: da.from_zarr(path), 1e-5, False, "axis", [p for p in procs if p == 8] or procs[:1], {8: "≥ 3x / ≥ 5x"})
            shutil.rmtree(path)

        if "dup" not in args.skip:
            distinct = dup_rows // 4
            dup = lazy(da, dask, exact_duplicate_chunk, dup_rows, chunk_rows(dup_rows, procs[-1]), 3, np.float32, 3, 3, distinct)
            path = to_zarr(procs[0], dup, "dup.zarr")
            big = procs[-1]
            loaded, best, reference = side_by_side(
                f"exact duplicates {dup_rows:.0e} x 3 float32 ({distinct:.0e} distinct) from zarr, tol 0, "
                f"lexicographic, first occurrence", lambda: np.asarray(zarr.open_array(path, mode="r")[:]),
                lambda p: da.from_zarr(path), 0.0, True, "lexicographic", [big])
            with cpu.all():
                import polars as pl
            cols = ["a", "b", "c"]
            table = pl.DataFrame(loaded, schema=cols).with_row_index()

            def polars_run():
                groups = table.group_by(cols, maintain_order=True).agg(pl.col("index").first()).with_row_index("group")
                inverse = table.join(groups.drop("index"), on=cols, how="left", maintain_order="left")["group"]
                return groups["index"].to_numpy(), inverse.to_numpy()

            pt = math.inf
            with cpu.all():  # polars sizes its thread pool by the CPUs it may use
                for _ in range(repeats):
                    t, (pidx, pinv) = timed(polars_run)
                    pt = min(pt, t)
            same = np.array_equal(pidx, reference[1]) and np.array_equal(pinv, reference[2])
            emit(f"| | polars group_by(maintain_order=True) + join for the inverse, {pl.thread_pool_size()} threads, "
                 f"loaded array | {fmt(pt)} | {ratio(pt / best[big])} vs {big} processes | ≥ 1x / ≥ 2x | "
                 f"{'same groups, index and inverse' if same else 'DIFFERENT from rodu'} |")
            del table, loaded
            import dask.dataframe as dd
            dt = math.inf
            with on(big):
                for _ in range(repeats):
                    frame = dd.from_dask_array(da.from_zarr(path), columns=cols)
                    t, count = timed(lambda: len(frame.drop_duplicates()))
                    dt = min(dt, t)
            emit(f"| | dask.dataframe drop_duplicates, {big} processes, same zarr | {fmt(dt)} | "
                 f"{ratio(dt / best[big])} vs {big} processes | ≥ 3x / ≥ 10x | {count:,} rows (no index, no inverse) |")
            shutil.rmtree(path)

        if "line" not in args.skip:
            line = lazy(da, dask, line_chunk, line_rows, chunk_rows(line_rows, procs[-1]), 1, np.float64, 0.3)
            with on(procs[0]):
                data = line.compute()
            ps = [p for p in procs if p == 8] or procs[:1]
            side_by_side(f"dense one-column line {line_rows:.0e} x 1 float64, spacing 0.3 tol, tol 1, sweep",
                         lambda: data, in_memory(line), 1.0, False, "axis", ps, {8: "≥ 0.8x / ≥ 2x"})
            del data

        if "plane" not in args.skip:
            n = max(1, rows // 10)
            flat = lazy(da, dask, plane_chunk, n, chunk_rows(n, procs[-1]), 3, np.float64, 5)
            with on(procs[0]):
                data = flat.compute()
            side_by_side(f"plane x + y + z = 0, {n:.0e} x 3 float64, tol 0.01, sweep (no cut possible)",
                         lambda: data, in_memory(flat), 0.01, False, "axis", procs[:1])
            del data

        if "huge" not in args.skip:
            big = procs[-1]
            # A cluster of its own, so that its workers' peak resident sizes are this case's.
            for p in list(clusters):
                client, cluster = clusters.pop(p)
                client.close()
                cluster.close()
            huge = lazy(da, dask, huge_chunk, huge_rows, chunk_rows(huge_rows, procs[-1]), 1, np.float32, 4)
            path = to_zarr(big, huge, "huge.zarr")
            client = client_for(big)
            before = worker_peak(client)
            own_peak(reset=True)
            with on(big):
                t0 = time.perf_counter()
                u, i, v = rodu_dask.unique_rows(da.from_zarr(path), 0.01, False, "axis")
                dask.compute(da.to_zarr(i, str(scratch / "huge_index.zarr"), overwrite=True, compute=False),
                             da.to_zarr(v, str(scratch / "huge_inverse.zarr"), overwrite=True, compute=False))
                elapsed = time.perf_counter() - t0
                # Checked by reductions and a sample, without bringing either array here.
                index = da.from_zarr(str(scratch / "huge_index.zarr"))
                inverse = da.from_zarr(str(scratch / "huge_inverse.zarr"))
                groups = index.shape[0]
                top, low, imin, imax = dask.compute(inverse.max(), inverse.min(), index.min(), index.max())
                picks = np.unique(np.random.default_rng(0).integers(0, groups, 100_000))
                seeds = index[picks].compute()
                ok = (top == groups - 1 and low == 0 and 0 <= imin and imax < huge_rows
                      and np.array_equal(inverse[seeds].compute(), picks))
            peak, client_peak = worker_peak(client), own_peak()
            emit(f"| {huge_rows:.2e} x 1 float32 from zarr (> 2^31 rows at the full size), tol 0.01, sweep, "
                 f"index and inverse written to zarr | {big} processes | {fmt(elapsed)} | | completes, peak memory "
                 f"per worker stated / under 5 minutes | {groups:,} groups; "
                 f"{'checked' if ok else 'CHECK FAILED'} (inverse and index in range, inverse[index[k]] = k on a sample); peak "
                 f"resident per worker {peak / 2**30:.2f} GiB (before: {before / 2**30:.2f} GiB), of the client "
                 f"{client_peak / 2**30:.2f} GiB; "
                 f"{', '.join(f'{k} {v:,}' for k, v in rodu_dask.last_run.items())} |")
    finally:
        for client, cluster in clusters.values():
            client.close()
            cluster.close()
        shutil.rmtree(scratch, ignore_errors=True)

    emit()
    emit(f"Whole run: {time.perf_counter() - started:.0f} s.")
    return lines


if __name__ == "__main__":
    main()
