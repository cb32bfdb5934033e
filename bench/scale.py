"""rodu at scale, on wide rows and on structured data, against its peers and
against an earlier build of itself, timed side by side in one run.

    python bench/scale.py                              # about 10 minutes, printed
    python bench/scale.py --record                     # the same, written to docs/scale.md
    python bench/scale.py --quick --output /tmp/s.md   # smaller sizes, a few minutes
    python bench/scale.py --baseline OLD_VENV/bin/python
    python bench/scale.py --no-pin                     # timings not pinned to one CPU

--baseline names a Python that imports another rodu build (for example one
built from an earlier commit into its own virtual environment); its times
are taken in a child process that loads the same query from disk, alternating
with this build's. Every time is the best of the repeats. Peak extra memory
is the rise of the peak resident size (VmHWM) of a child process over one
call, results included. Every lexicographic time is also given as a multiple of the method's one-thread
floor A (bench/floor: radix sort of column 0's keys and one gather of the
rows, built by the bench and timed on the same query in the same run).
Single-threaded timings run pinned to the CPU that was least busy at start
(bench/cpus.py), and the report's first line says which and how loaded the
machine was. The report is printed; --record writes docs/scale.md (full runs
only), --output PATH writes PATH.
"""
from __future__ import annotations

import argparse
import contextlib
import os
import resource
import subprocess
import sys
import tempfile
import time
import weakref
from pathlib import Path

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")  # idle BLAS threads steal a core

import numpy as np  # noqa: E402

import rodu  # noqa: E402

import report  # noqa: E402  (bench/: where the report goes)
from cpus import OneCpu  # noqa: E402,F401  (also imported from here by other benches)

ROOT = Path(__file__).resolve().parent.parent
GRID = 2.0**-20
TRACKED = "docs/scale.md"
sys.path.insert(0, str(ROOT / "bench" / "floor"))

CHILD = r"""
import sys, time, numpy as np, rodu
query = np.load(sys.argv[1])
tolerance, sorted_index, method, repeats = float(sys.argv[2]), sys.argv[3] == "1", sys.argv[4], int(sys.argv[5])
best = float("inf")
for _ in range(repeats):
    start = time.perf_counter()
    rodu.unique_rows(query, tolerance, sorted_index, method)
    best = min(best, time.perf_counter() - start)
print(best)
"""

MEMORY_CHILD = r"""
import sys, numpy as np
def status(field):
    with open("/proc/self/status") as stream:
        for line in stream:
            if line.startswith(field):
                return int(line.split()[1]) * 1024
query = np.load(sys.argv[1])
which, tolerance, method = sys.argv[2], float(sys.argv[3]), sys.argv[4]
sorted_index = len(sys.argv) < 6 or sys.argv[5] == "1"
if which == "numpy":
    call = lambda: np.unique(query, axis=0, return_index=True, return_inverse=True)
    np.unique(query[:10], axis=0, return_index=True, return_inverse=True)
else:
    import rodu
    call = lambda: rodu.unique_rows(query, tolerance, sorted_index, method)
    rodu.unique_rows(query[:10], tolerance, sorted_index, method)
with open("/proc/self/clear_refs", "w") as stream:
    stream.write("5")  # restart the peak resident size (VmHWM) from the current one
before = status("VmRSS")
result = call()
print(status("VmHWM") - before)
"""


def exact_duplicates(n, width=3, dtype=np.float64, seed=0):
    rng = np.random.default_rng(seed)
    base = np.floor(rng.random((n - n // 2, width)) / GRID) * GRID
    copies = base[rng.integers(0, len(base), n // 2)]
    return np.concatenate([base, copies])[rng.permutation(n)].astype(dtype)


def near_duplicates(n, width=3, dtype=np.float64, noise=1e-7, seed=0):
    rng = np.random.default_rng(seed)
    base = rng.random((n - n // 2, width))
    copies = base[rng.integers(0, len(base), n // 2)]
    copies = copies + rng.normal(scale=noise, size=copies.shape)
    return np.concatenate([base, copies])[rng.permutation(n)].astype(dtype)


def clusters_1d(n, clusters=1000, seed=0):
    """n float32 values: jittered copies of `clusters` values 2 apart."""
    rng = np.random.default_rng(seed)
    values = np.arange(clusters) * 2.0
    return (values[rng.integers(0, clusters, n)] + rng.uniform(-0.1, 0.1, n)).astype(
        np.float32)[:, None]


def clustered_rows(n, seed=0):
    """n x 3 float64: jittered copies of n/10 integer points, spread 0.1."""
    rng = np.random.default_rng(seed)
    centers = rng.integers(0, 1000, (n // 10, 3)).astype(float)
    return centers[rng.integers(0, len(centers), n)] + rng.uniform(-0.1, 0.1, (n, 3))


def feature_vectors(n, width=128, seed=0):
    """Unit vectors plus 10% near-copies, float32."""
    rng = np.random.default_rng(seed)
    base = rng.normal(size=(n, width))
    base /= np.linalg.norm(base, axis=1, keepdims=True)
    copies = base[rng.integers(0, n, n // 10)] + rng.normal(scale=0.002, size=(n // 10, width))
    return np.concatenate([base, copies]).astype(np.float32)


def lattice(m, spacing=1.0, noise=0.0, shift=1e-6, seed=0):
    """Every point of an m^3 lattice twice: shifted by `shift`, or both noisy."""
    rng = np.random.default_rng(seed)
    grid = np.stack(np.meshgrid(*[np.arange(m) * spacing] * 3, indexing="ij"), -1).reshape(-1, 3)
    if noise:
        first = grid + rng.normal(scale=noise, size=grid.shape)
        second = grid + rng.normal(scale=noise, size=grid.shape)
    else:
        first, second = grid, grid + shift
    both = np.concatenate([first, second])
    return both[rng.permutation(len(both))]


def plane(n, seed=0):
    points = np.random.default_rng(seed).random((n, 3))
    return points - points.mean(axis=1, keepdims=True)


def histograms(n, width=64, seed=0):
    counts = np.random.default_rng(seed).random((n, width))
    return counts / counts.sum(axis=1, keepdims=True)


def uniform(n, width=3, dtype=np.float64, seed=0):
    return np.random.default_rng(seed).random((n, width)).astype(dtype)


def low_cardinality(n, width=4, values=20, seed=0):
    """n x width float64 rows, each column drawn from `values` distinct values."""
    rng = np.random.default_rng(seed)
    levels = rng.random((values, width))
    return np.take_along_axis(levels, rng.integers(0, values, (n, width)), axis=0)


class FloorUnits:
    """Lexicographic times as multiples of the floor A on the same query. A is
    timed once per query (best of `repeats`), on the CPU this process runs on."""

    def __init__(self, repeats=3):
        from floor import Floor  # bench/floor, built on first use
        self.floor, self.repeats, self.seconds = Floor(), repeats, {}

    def of(self, query):
        known = self.seconds.get(id(query))
        if known is None or known[0]() is not query:  # an id outlives its array
            known = (weakref.ref(query), self.floor.time(query, self.repeats))
            self.seconds[id(query)] = known
        return known[1]

    def note(self, query, seconds):
        return f" ({seconds / self.of(query):.2f} A)"


def minor_faults(call):
    """Page faults (minor, first touch) that one call takes in this process."""
    before = resource.getrusage(resource.RUSAGE_SELF).ru_minflt
    call()
    return resource.getrusage(resource.RUSAGE_SELF).ru_minflt - before


def floor_section(emit, ratios, cpu, quick, units):
    """The lexicographic method against its floor A, and exact deduplication of
    a low-cardinality table against pandas and polars, side by side."""
    emit("## Lexicographic method against its one-thread floor A")
    emit("")
    emit("A: keys of column 0 (as wide as the element) with row numbers, LSD radix sort by 11-bit")
    emit("digits with ping-pong buffers, one gather of the rows in that order (bench/floor, -O3).")
    emit("sorted_index=False; page faults of one call in this process (getrusage minflt).")
    emit("")
    emit("| case | rows | rodu | A | rodu / A | page faults | groups |")
    emit("|---|---|---|---|---|---|---|")
    n = 10**7 // (10 if quick else 1)
    cases = (
        ("float64 uniform [0, 1), tol 1e-5", lambda: uniform(n), 1e-5),
        ("float64 clustered, tol 0.5", lambda: clustered_rows(n), 0.5),
        ("float64 exact duplicates, tol 0", lambda: exact_duplicates(n), 0.0),
        ("float32 uniform [0, 1), tol 1e-5", lambda: uniform(n, dtype=np.float32), 1e-5),
    )
    for title, make, tolerance in cases:
        query = make()
        floor_time = units.of(query)
        ours = best_of(lambda: rodu.unique_rows(query, tolerance, False, "lex"), 3)
        faults = min(minor_faults(lambda: rodu.unique_rows(query, tolerance, False, "lex"))
                     for _ in range(2))
        count = len(rodu.unique_rows(query, tolerance, False, "lex")[1])
        emit(f"| {title} | {len(query):,} x {query.shape[1]} | {fmt(ours)} | {fmt(floor_time)} | "
             f"{ours / floor_time:.2f} | {faults:,} | {count:,} |")
        ratios.append((f"lexicographic / A, {title}", ours / floor_time))
        del query
    emit("")
    few = low_cardinality(10**6 // (10 if quick else 1))
    emit(f"Exact deduplication, {len(few):,} x 4 float64, 20 values per column, tolerance 0:")
    emit("")
    emit("| peer | peer time | rodu | rodu faster by |")
    emit("|---|---|---|---|")
    ours = max(best_of(lambda: rodu.unique_rows(few, 0.0, flag, "lex"), 3) for flag in (False, True))
    peers = {}
    try:
        import pandas as pd
        frame = pd.DataFrame(few)
        peers["pandas groupby(sort=False).ngroup()"] = (
            lambda: frame.groupby(list(frame.columns), sort=False).ngroup().to_numpy(), False)
    except ImportError:
        pass
    try:
        with cpu.all():
            import polars as pl
            table = pl.DataFrame(few, schema=["a", "b", "c", "d"]).with_row_index()
            threads = pl.thread_pool_size()
        peers[f"polars group_by(maintain_order=True), {threads} threads"] = (
            lambda: table.group_by(["a", "b", "c", "d"], maintain_order=True).agg(
                pl.col("index").first()), True)
    except ImportError:
        pass
    for name, (call, threaded) in peers.items():
        with cpu.all() if threaded else contextlib.nullcontext():
            theirs = best_of(call, 3)
        emit(f"| {name} | {fmt(theirs)} | {fmt(ours)}{units.note(few, ours)} | {theirs / ours:.1f}x |")
        ratios.append((f"low-cardinality exact deduplication vs {name}", theirs / ours))
    emit("")


def best_of(call, repeats):
    best = float("inf")
    for _ in range(repeats):
        start = time.perf_counter()
        call()
        best = min(best, time.perf_counter() - start)
    return best


class Baseline:
    def __init__(self, python: str | None, folder: Path):
        self.python, self.folder = python, folder

    def time(self, query, tolerance, sorted_index, method, repeats):
        if self.python is None:
            return None
        path = self.folder / "query.npy"
        np.save(path, query)
        out = subprocess.run([self.python, "-c", CHILD, str(path), repr(float(tolerance)),
                              "1" if sorted_index else "0", method, str(repeats)],
                             check=True, capture_output=True, text=True)
        return float(out.stdout.strip())


def peak_memory(query, tolerance, method, which, folder: Path, sorted_index=True) -> int:
    path = folder / "memory.npy"
    np.save(path, query)
    out = subprocess.run([sys.executable, "-c", MEMORY_CHILD, str(path), which,
                          repr(float(tolerance)), method, "1" if sorted_index else "0"],
                         check=True, capture_output=True, text=True)
    return int(out.stdout.strip())


def fmt(seconds):
    if seconds is None:
        return "–"
    return f"{seconds * 1e3:.0f} ms" if seconds < 10 else f"{seconds:.1f} s"


def parse(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="smaller sizes")
    parser.add_argument("--baseline", help="a Python whose rodu is the earlier build")
    parser.add_argument("--no-pin", action="store_true",
                        help="let the scheduler move the single-threaded timings between CPUs")
    report.add_arguments(parser, TRACKED)
    args = parser.parse_args(argv)
    report.check(parser, args)
    return args


def main(argv=None) -> None:
    args = parse(argv)
    cpu = OneCpu(not args.no_pin)
    print(f"# {cpu.describe()}", flush=True)
    report.write(args, TRACKED, "\n".join(measure(args, cpu)) + "\n")


def measure(args, cpu) -> list[str]:
    """Runs every case, printing each line as it comes; returns the report's lines."""
    quick = args.quick
    scale = 10 if quick else 1
    lines = [f"rodu at scale, numpy {np.__version__}, {os.cpu_count()} cores; best of repeats"
             + f"; {cpu.describe()}"
             + (f"; baseline {args.baseline}" if args.baseline else ""), ""]
    ratios = []

    def emit(line=""):
        lines.append(line)
        print(line, flush=True)

    with tempfile.TemporaryDirectory() as scratch:
        folder = Path(scratch)
        baseline = Baseline(args.baseline, folder)
        units = FloorUnits()

        def against_baseline(title, query, tolerance, method, repeats, sorted_flags=(False, True)):
            worst = None
            for flag in sorted_flags:
                ours = best_of(lambda: rodu.unique_rows(query, tolerance, flag, method), repeats)
                theirs = baseline.time(query, tolerance, flag, method, repeats)
                count = len(rodu.unique_rows(query, tolerance, flag, method)[1])
                ratio = None if theirs is None else theirs / ours
                note = units.note(query, ours) if method == "lex" else ""
                emit(f"| {title}, sorted_index={flag} | {len(query):,} x {query.shape[1]} | "
                     f"{fmt(ours)}{note} | {fmt(theirs)} | "
                     f"{'–' if ratio is None else f'{ratio:.1f}x'} | {count:,} groups |")
                if ratio is not None:
                    worst = ratio if worst is None else min(worst, ratio)
            return worst

        emit("## Against the earlier build")
        emit("")
        emit("| case | rows | this build | earlier build | faster by | result |")
        emit("|---|---|---|---|---|---|")
        cases = [
            ("lexicographic, 1,000 clusters, float32, tol 0.5", "lex",
             lambda: clusters_1d(3 * 10**6 // scale), 0.5, "3e6 x 1 float32, 1,000 clusters", 3),
            ("lexicographic, clustered, tol 0.5", "lex",
             lambda: clustered_rows(10**7 // scale), 0.5, "10^7 x 3 float64 clustered", 1),
            ("sweep, near-duplicates, tol 4.6e-6", "axis",
             lambda: near_duplicates(10**7 // scale), 1e-5 * (10 / scale) ** (-1 / 3),
             "10^7 x 3 near-duplicates", 1),
            ("sweep, feature vectors, tol 0.05", "axis",
             lambda: feature_vectors(50000 // scale), 0.05, "55,000 x 128 float32", 1),
            ("sweep, integer lattice 60^3 twice, tol 1e-4", "axis",
             lambda: lattice(60 // (2 if quick else 1)), 1e-4, "lattice 60^3", 1),
            ("sweep, lattice 80^3 spacing 0.1 twice, noisy, tol 1e-4", "axis",
             lambda: lattice(80 // (2 if quick else 1), 0.1, noise=1e-6), 1e-4, "lattice 80^3", 1),
            ("sweep, plane x + y + z = 0, tol 1e-3", "axis",
             lambda: plane(100000 // scale), 1e-3, "plane", 1),
            ("sweep, 64-bin histograms, tol 1e-3", "axis",
             lambda: histograms(20000 // scale), 1e-3, "histograms", 1),
        ]
        built = {}
        for title, method, make, tolerance, key, repeats in cases:
            query = make()
            built[key] = (query, tolerance)
            worst = against_baseline(title, query, tolerance, method, repeats)
            if worst is not None:
                ratios.append((f"{key}: faster than the earlier build", worst))
        emit("")

        emit("## Against the peers")
        emit("")
        emit("| case | rodu | peer | peer time | ratio |")
        emit("|---|---|---|---|---|")
        n = 10**6 // scale
        exact = exact_duplicates(n)
        ours = max(best_of(lambda: rodu.unique_rows(exact, 0.0, flag, "lex"), 3) for flag in (False, True))
        peers = {"np.unique(axis=0, index, inverse)":
                 lambda: np.unique(exact, axis=0, return_index=True, return_inverse=True)}
        try:
            import pandas as pd
            frame = pd.DataFrame(exact)
            peers["pandas groupby(sort=False).ngroup()"] = (
                lambda: frame.groupby([0, 1, 2], sort=False).ngroup().to_numpy())
        except ImportError:
            pass
        threaded = set()
        try:
            with cpu.all():  # polars sizes its thread pool by the CPUs it may use
                import polars as pl
                table = pl.DataFrame(exact, schema=["a", "b", "c"]).with_row_index()
                threads = pl.thread_pool_size()
            name = f"polars group_by(maintain_order=True), {threads} threads"
            peers[name] = (
                lambda: table.group_by(["a", "b", "c"], maintain_order=True).agg(pl.col("index").first()))
            threaded.add(name)
        except ImportError:
            pass
        for name, call in peers.items():
            with cpu.all() if name in threaded else contextlib.nullcontext():
                theirs = best_of(call, 3)
            emit(f"| exact duplicates {n:,} x 3, tolerance 0 | {fmt(ours)}{units.note(exact, ours)} | {name} | {fmt(theirs)} | "
                 f"{theirs / ours:.1f}x |")
            ratios.append((f"exact duplicates, tol 0, vs {name}", theirs / ours))
        grid_query = exact
        lex = max(best_of(lambda: rodu.unique_rows(grid_query, GRID / 4, flag, "lex"), 3) for flag in (False, True))
        numpy_time = best_of(lambda: np.unique(grid_query, axis=0, return_index=True, return_inverse=True), 3)
        emit(f"| bench lexicographic case {n:,} x 3 | {fmt(lex)}{units.note(grid_query, lex)} | np.unique(axis=0) | {fmt(numpy_time)} | "
             f"{numpy_time / lex:.1f}x |")
        ratios.append(("bench lexicographic case vs np.unique(axis=0)", numpy_time / lex))

        from scipy.sparse import coo_matrix
        from scipy.sparse.csgraph import connected_components
        from scipy.spatial import cKDTree

        def kdtree(query, tolerance):
            pairs = cKDTree(query).query_pairs(tolerance, output_type="ndarray")
            graph = coo_matrix((np.ones(len(pairs), np.int8), (pairs[:, 0], pairs[:, 1])),
                               shape=(len(query), len(query)))
            return connected_components(graph, directed=False)

        near = near_duplicates(n)
        ours = max(best_of(lambda: rodu.unique_rows(near, 1e-5, flag, "axis"), 3) for flag in (False, True))
        theirs = best_of(lambda: kdtree(near, 1e-5), 3)
        emit(f"| sweep, near-duplicates {n:,} x 3, tol 1e-5 | {fmt(ours)} | cKDTree query_pairs + components | "
             f"{fmt(theirs)} | {theirs / ours:.1f}x |")
        ratios.append(("sweep 10^6 x 3 vs cKDTree", theirs / ours))
        query, tolerance = built["lattice 80^3"]
        ours = max(best_of(lambda: rodu.unique_rows(query, tolerance, flag, "axis"), 1) for flag in (False, True))
        theirs = best_of(lambda: kdtree(query, tolerance), 1)
        emit(f"| sweep, lattice 80^3 twice ({len(query):,} rows) | {fmt(ours)} | cKDTree query_pairs + components | "
             f"{fmt(theirs)} | {theirs / ours:.1f}x |")
        ratios.append(("lattice 80^3 vs cKDTree", theirs / ours))
        query, tolerance = built["55,000 x 128 float32"]
        try:
            with cpu.all():  # its OpenMP runtime counts the CPUs it may use when loaded
                from sklearn.neighbors import NearestNeighbors
                from threadpoolctl import threadpool_limits
            ours = max(best_of(lambda: rodu.unique_rows(query, tolerance, flag, "axis"), 1) for flag in (False, True))

            def brute():
                return (NearestNeighbors(radius=tolerance, algorithm="brute", n_jobs=1)
                        .fit(query).radius_neighbors(query))

            # n_jobs=1 still runs its distance kernels on OpenMP threads, one per
            # CPU: time it on all CPUs, and on one thread like rodu.
            with cpu.all():
                every = best_of(brute, 1)
            with threadpool_limits(limits=1):
                one = best_of(brute, 1)
            for threads, theirs in (("one thread", one), (f"{os.cpu_count()} OpenMP threads", every)):
                name = f"scikit-learn brute radius_neighbors, n_jobs=1, {threads}"
                emit(f"| sweep, feature vectors {len(query):,} x 128 | {fmt(ours)} | {name} | "
                     f"{fmt(theirs)} | {theirs / ours:.1f}x |")
                ratios.append((f"feature vectors vs {name}", theirs / ours))
        except ImportError:
            pass
        emit("")

        floor_section(emit, ratios, cpu, quick, units)

        emit("## Growth per row (sizes interleaved)")
        emit("")
        small_n, large_n = (10**5, 2 * 10**6) if quick else (10**6, 2 * 10**7)
        for method, make, tolerance_at in (
                ("lex", near_duplicates, lambda size: 1e-5),
                ("axis", near_duplicates, lambda size: 1e-5 * (size / 1e6) ** (-1 / 3))):
            small, large = make(small_n), make(large_n)
            times = {"small": [], "large": []}
            for _ in range(2):
                times["small"].append(best_of(lambda: rodu.unique_rows(small, tolerance_at(small_n), False, method), 1))
                times["large"].append(best_of(lambda: rodu.unique_rows(large, tolerance_at(large_n), False, method), 1))
            per_small = min(times["small"]) / small_n
            per_large = min(times["large"]) / large_n
            in_a = ""
            if method == "lex":
                in_a = (f" ({min(times['small']) / units.of(small):.2f} A and "
                        f"{min(times['large']) / units.of(large):.2f} A)")
            emit(f"- {method}: {per_small * 1e9:.0f} ns per row at {small_n:,}, {per_large * 1e9:.0f} ns at "
                 f"{large_n:,}: ratio {per_large / per_small:.2f}{in_a}")
            ratios.append((f"per-row time {large_n:,} / {small_n:,}, {method}", per_large / per_small))
            del small, large
        emit("")

        emit("## Peak extra memory of one call (results included)")
        emit("")
        for size in ((10**6, 10**7) if not quick else (10**5, 10**6)):
            query = exact_duplicates(size)
            numpy_peak = peak_memory(query, 0.0, "lex", "numpy", folder)
            lex_peak = peak_memory(query, GRID / 4, "lex", "rodu", folder)
            emit(f"- {size:,} x 3 float64 ({query.nbytes / 2**20:.0f} MiB): np.unique {numpy_peak / 2**20:.0f} MiB, "
                 f"lexicographic {lex_peak / 2**20:.0f} MiB ({lex_peak / numpy_peak:.2f} of np.unique)")
            ratios.append((f"lexicographic peak memory / np.unique at {size:,}", lex_peak / numpy_peak))
            # Groups in sorted order copy their unique rows while the sort's
            # working copy still lives: with nearly every row unique that copy
            # must be given back as fast as the unique rows fill.
            spread = uniform(size)
            spread_numpy = peak_memory(spread, 0.0, "lex", "numpy", folder)
            spread_peak = peak_memory(spread, 1e-5, "lex", "rodu", folder, sorted_index=False)
            emit(f"- {size:,} x 3 float64 uniform, tol 1e-5, sorted_index=False (every row unique): "
                 f"np.unique {spread_numpy / 2**20:.0f} MiB, lexicographic {spread_peak / 2**20:.0f} MiB "
                 f"({spread_peak / spread_numpy:.2f} of np.unique)")
            ratios.append((f"lexicographic peak memory / np.unique at {size:,}, every row unique, "
                           "groups in sorted order", spread_peak / spread_numpy))
            del spread
            near = near_duplicates(size)
            sweep_peak = peak_memory(near, 1e-5 * (size / 1e6) ** (-1 / 3), "axis", "rodu", folder)
            emit(f"- {size:,} x 3 float64: sweep {sweep_peak / 2**20:.0f} MiB "
                 f"({sweep_peak / near.nbytes:.2f} x the query)")
            ratios.append((f"sweep peak memory / query size at {size:,}", sweep_peak / near.nbytes))
        # Crowded windows: the sweep builds its grid of cells as well.
        crowded = lattice(40 if quick else 80, 0.1, noise=1e-6)
        grid_peak = peak_memory(crowded, 1e-4, "axis", "rodu", folder)
        emit(f"- lattice, {len(crowded):,} x 3 float64 (crowded windows, grid): sweep "
             f"{grid_peak / 2**20:.0f} MiB ({grid_peak / crowded.nbytes:.2f} x the query)")
        ratios.append(("sweep peak memory / query size, lattice (grid)", grid_peak / crowded.nbytes))
        emit("")

    emit("## Ratios")
    emit("")
    emit("| what | measured |")
    emit("|---|---|")
    for what, value in ratios:
        emit(f"| {what} | {value:.2f} |")
    return lines


if __name__ == "__main__":
    main()
