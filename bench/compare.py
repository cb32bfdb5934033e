"""rodu against what users run today, timed side by side in one process.

    python bench/compare.py            # full run: n = 1e3 ... 4e6, about 10 minutes, printed
    python bench/compare.py --record   # the same, written to docs/benchmark.md and .png
    python bench/compare.py --quick    # n up to 1e5, a minute, printed
    python bench/compare.py --quick --output /tmp/quick.md   # and written there (+ .png)

Data: rows of 3 (and 16) columns in the unit cube, half of them copies of
others. For the lexicographic method the copies are exact and the values lie
on a grid of 2**-20, with a tolerance far below that spacing, so it must find
exactly the groups of np.unique(axis=0) (checked). For the sweep the copies
carry noise of 1e-7 per coordinate and the tolerance is 1e-5, far below the
spacing of distinct points; its peers are cKDTree.query_pairs +
connected_components (same tolerance; same groups, checked) and rounding to
the tolerance + np.unique.

Every timing is the median of interleaved repeats (each repeat runs every
contender once, in turn). Peak extra memory is the rise of the peak resident size (VmHWM, reset
before the call) in a child process that loads the query from disk and makes one call. Prints the
report; --record writes it to docs/benchmark.md with a log-log plot in docs/benchmark.png (full runs
only), --output PATH writes PATH and the plot beside it.
"""
from __future__ import annotations

import argparse
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")  # idle BLAS threads steal a core

import numpy as np  # noqa: E402

import rodu  # noqa: E402

import report  # noqa: E402  (bench/: where the report goes)

ROOT = Path(__file__).resolve().parent.parent
TOLERANCE = 1e-5
GRID = 2.0**-20
TRACKED = "docs/benchmark.md"


def exact_duplicates(n: int, width: int, dtype, seed: int = 0) -> np.ndarray:
    rng = np.random.default_rng(seed)
    base = np.floor(rng.random((n - n // 2, width)) / GRID) * GRID
    copies = base[rng.integers(0, len(base), n // 2)]
    return np.concatenate([base, copies])[rng.permutation(n)].astype(dtype)


def noisy_duplicates(n: int, width: int, dtype, seed: int = 0) -> np.ndarray:
    rng = np.random.default_rng(seed)
    base = rng.random((n - n // 2, width))
    copies = base[rng.integers(0, len(base), n // 2)]
    copies = copies + rng.normal(scale=TOLERANCE / 100, size=copies.shape)
    return np.concatenate([base, copies])[rng.permutation(n)].astype(dtype)


def kdtree_groups(query, tolerance):
    from scipy.sparse import coo_matrix
    from scipy.sparse.csgraph import connected_components
    from scipy.spatial import cKDTree

    pairs = cKDTree(query).query_pairs(tolerance, output_type="ndarray")
    n = len(query)
    graph = coo_matrix((np.ones(len(pairs), np.int8), (pairs[:, 0], pairs[:, 1])), shape=(n, n))
    return connected_components(graph, directed=False)


def grid_groups(query, tolerance):
    return np.unique(np.round(query / query.dtype.type(tolerance)), axis=0,
                     return_index=True, return_inverse=True)


def numpy_groups(query):
    return np.unique(query, axis=0, return_index=True, return_inverse=True)


def medians(contenders: dict, repeats: int) -> dict:
    times = {name: [] for name in contenders}
    for _ in range(repeats):
        for name, call in contenders.items():
            start = time.perf_counter()
            call()
            times[name].append(time.perf_counter() - start)
    return {name: float(np.median(values)) for name, values in times.items()}


def same_partition(a, b) -> bool:
    a, b = np.asarray(a).ravel(), np.asarray(b).ravel()
    pairs = np.unique(np.stack([a, b]), axis=1).shape[1]
    return pairs == len(np.unique(a)) == len(np.unique(b))


def repeats_for(n: int) -> int:
    return 7 if n <= 10**5 else 3


def lexicographic_round(n, width, dtype):
    query = exact_duplicates(n, width, dtype)
    tolerance = GRID / 4
    want = numpy_groups(query)
    for flag in (False, True):
        got = rodu.unique_rows(query, tolerance, flag, "lexicographic")
        assert same_partition(got[2], want[2]), "lexicographic groups differ from np.unique"
    return medians({
        "lexicographic": lambda: rodu.unique_rows(query, tolerance, False, "lexicographic"),
        "lexicographic, sorted_index": lambda: rodu.unique_rows(query, tolerance, True, "lex"),
        "np.unique(axis=0)": lambda: numpy_groups(query),
    }, repeats_for(n))


def sweep_round(n, width, dtype, with_kdtree=True):
    query = noisy_duplicates(n, width, dtype)
    contenders = {
        "sweep": lambda: rodu.unique_rows(query, TOLERANCE, False, "axis"),
        "sweep, sorted_index": lambda: rodu.unique_rows(query, TOLERANCE, True, "axis"),
        "round + np.unique": lambda: grid_groups(query, TOLERANCE),
    }
    if with_kdtree:
        _, labels = kdtree_groups(query, TOLERANCE)
        for flag in (False, True):
            got = rodu.unique_rows(query, TOLERANCE, flag, "axis")
            assert same_partition(got[2], labels), "sweep groups differ from cKDTree's"
        contenders["cKDTree pairs + components"] = lambda: kdtree_groups(query, TOLERANCE)
    return medians(contenders, repeats_for(n))


MEMORY_CHILD = r"""
import sys, numpy as np, rodu

def status(field):
    with open("/proc/self/status") as stream:
        for line in stream:
            if line.startswith(field):
                return int(line.split()[1]) * 1024

query = np.load(sys.argv[1])
which = sys.argv[2]
rodu.unique_rows(query[:10], 0.1, False, "lex")
np.unique(query[:10], axis=0, return_index=True, return_inverse=True)
with open("/proc/self/clear_refs", "w") as stream:
    stream.write("5")  # restart the peak resident size (VmHWM) from the current one
before = status("VmRSS")
if which == "numpy":
    result = np.unique(query, axis=0, return_index=True, return_inverse=True)
else:
    result = rodu.unique_rows(query, float(sys.argv[3]), which == "sorted", "lex")
print(status("VmHWM") - before)
"""


def peak_extra_memory(n: int) -> dict:
    query = exact_duplicates(n, 3, np.float64)
    with tempfile.TemporaryDirectory() as folder:
        path = Path(folder) / "query.npy"
        np.save(path, query)
        peaks = {}
        for which in ("numpy", "plain", "sorted"):
            out = subprocess.run([sys.executable, "-c", MEMORY_CHILD, str(path), which,
                                  str(GRID / 4)], check=True, capture_output=True, text=True)
            peaks[which] = int(out.stdout.strip())
    return peaks


def growth_round() -> tuple[float, float]:
    """Lexicographic time at 1e6 and 4e6 rows, the two sizes interleaved so
    that a drift of the machine's speed cancels out of their ratio."""
    small = exact_duplicates(10**6, 3, np.float64)
    large = exact_duplicates(4 * 10**6, 3, np.float64)
    tolerance = GRID / 4
    times = medians({
        "small": lambda: rodu.unique_rows(small, tolerance, False, "lexicographic"),
        "large": lambda: rodu.unique_rows(large, tolerance, False, "lexicographic"),
    }, 5)
    return times["small"], times["large"]


def small_call_cost() -> dict:
    query = exact_duplicates(10, 3, np.float64)
    loops = 2000

    def per_call(function):
        def run():
            for _ in range(loops):
                function()
        return run

    times = medians({
        "lexicographic": per_call(lambda: rodu.unique_rows(query, 1e-9, False, "lex")),
        "sweep": per_call(lambda: rodu.unique_rows(query, 1e-9, False, "axis")),
        "np.unique(axis=0)": per_call(lambda: numpy_groups(query)),
    }, 7)
    return {name: value / loops for name, value in times.items()}


def fmt_time(seconds: float) -> str:
    if seconds < 1e-3:
        return f"{seconds * 1e6:.1f} µs"
    if seconds < 1:
        return f"{seconds * 1e3:.1f} ms"
    return f"{seconds:.2f} s"


def parse(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="sizes up to 1e5 only")
    parser.add_argument("--no-plot", action="store_true")
    report.add_arguments(parser, TRACKED)
    args = parser.parse_args(argv)
    report.check(parser, args)
    return args


def main(argv=None) -> None:
    args = parse(argv)
    text, curves = measure(args)
    for path in report.write(args, TRACKED, text):
        if not args.no_plot:
            plot(curves, path.with_suffix(".png"))


def measure(args) -> tuple[str, dict]:
    """Runs every case, printing as it goes; returns the report and the plot's curves."""
    sizes = [10**3, 10**4, 10**5] + ([] if args.quick else [10**6, 4 * 10**6])
    reference = 10**5 if args.quick else 10**6
    lines = [f"rodu benchmark, numpy {np.__version__}, {os.cpu_count()} cores, medians of "
             "interleaved runs", ""]
    curves: dict[str, dict[int, float]] = {}

    def report(title, results):
        lines.append(f"| {title} | " + " | ".join(fmt_time(v) for v in results.values()) + " |")
        print(lines[-1], flush=True)

    for dtype in (np.float64, np.float32):
        name = np.dtype(dtype).name
        for kind, round_function in (("lexicographic", lexicographic_round),
                                     ("sweep", sweep_round)):
            header = None
            for n in sizes:
                results = round_function(n, 3, dtype)
                if header is None:
                    header = f"| {kind}, {name}, n x 3 | " + " | ".join(results) + " |"
                    lines.extend(["", header, "|---" * (len(results) + 1) + "|"])
                    print(header, flush=True)
                report(f"{n:,}", results)
                for contender, seconds in results.items():
                    curves.setdefault(f"{contender} ({name})", {})[n] = seconds
                if n == reference:
                    curves.setdefault("_at_reference", {})[f"{kind}-{name}"] = results
    wide_n = 10**4 if args.quick else 10**5
    lines.extend(["", f"16 columns, {wide_n:,} rows, float64:"])
    lexicographic_wide = lexicographic_round(wide_n, 16, np.float64)
    sweep_wide = sweep_round(wide_n, 16, np.float64)
    for results in (lexicographic_wide, sweep_wide):
        lines.append("| " + " | ".join(results) + " |")
        lines.append("|---" * len(results) + "|")
        lines.append("| " + " | ".join(fmt_time(v) for v in results.values()) + " |")
        lines.append("")
    small = small_call_cost()
    lines.append("One call on 10 x 3 float64: " + ", ".join(
        f"{name} {fmt_time(value)}" for name, value in small.items()))
    memory = peak_extra_memory(10**6)
    lines.append(f"Peak extra memory of one call, 1,000,000 x 3 float64 (VmHWM): "
                 + ", ".join(f"{name} {value / 2**20:.1f} MiB" for name, value in memory.items()))

    at = curves.pop("_at_reference")
    lex64, sweep64 = at["lexicographic-float64"], at["sweep-float64"]
    lex32, sweep32 = at["lexicographic-float32"], at["sweep-float32"]
    ratios = [
        ("lexicographic vs np.unique(axis=0)",
         min(lex64["np.unique(axis=0)"] / lex64["lexicographic"],
             lex64["np.unique(axis=0)"] / lex64["lexicographic, sorted_index"]), ">= 4"),
        ("sweep vs cKDTree pairs + components",
         min(sweep64["cKDTree pairs + components"] / sweep64["sweep"],
             sweep64["cKDTree pairs + components"] / sweep64["sweep, sorted_index"]), ">= 8"),
        ("sweep vs round + np.unique",
         min(sweep64["round + np.unique"] / sweep64["sweep"],
             sweep64["round + np.unique"] / sweep64["sweep, sorted_index"]), ">= 4"),
        ("one call on 10 x 3 vs np.unique", small["np.unique(axis=0)"] / small["lexicographic"],
         ">= 10"),
        ("float32 time / float64 time, lexicographic",
         lex32["lexicographic"] / lex64["lexicographic"], "<= 1.0"),
        ("float32 time / float64 time, sweep", sweep32["sweep"] / sweep64["sweep"], "<= 1.0"),
        ("peak extra memory, lexicographic / np.unique",
         max(memory["plain"], memory["sorted"]) / memory["numpy"], "<= 0.5"),
    ]
    if not args.quick:
        at_million, at_four_million = growth_round()
        nlogn = 4 * np.log(4e6) / np.log(1e6)
        lines.append(f"Lexicographic, float64, sizes interleaved: {fmt_time(at_million)} at "
                     f"1,000,000 rows, {fmt_time(at_four_million)} at 4,000,000 rows")
        ratios.append(("time(4e6) / time(1e6), lexicographic, / n log n growth",
                       at_four_million / at_million / nlogn, "<= 1.2"))
    lines.extend(["", f"Ratios at {reference:,} x 3 (worst of both sorted_index values):", "",
                  "| what | measured | floor |", "|---|---|---|"])
    lines.extend(f"| {what} | {value:.2f} | {floor} |" for what, value, floor in ratios)
    text = "\n".join(lines) + "\n"
    print("\n".join(lines[-len(ratios) - 4:]))
    return text, curves


def plot(curves: dict, path: Path) -> None:
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    figure, axes = plt.subplots(1, 2, figsize=(12, 5), sharey=True)
    for axis, dtype in zip(axes, ("float64", "float32")):
        for label, points in curves.items():
            if not label.endswith(f"({dtype})"):
                continue
            sizes = sorted(points)
            style = "-" if label.startswith(("lexicographic", "sweep")) else "--"
            axis.loglog(sizes, [points[n] for n in sizes], style, marker="o",
                        label=label.rsplit(" (", 1)[0])
        axis.set_title(f"{dtype}, n x 3, half near-duplicates")
        axis.set_xlabel("rows")
        axis.grid(True, which="both", alpha=0.3)
        axis.legend(fontsize=8)
    axes[0].set_ylabel("seconds (median)")
    figure.tight_layout()
    figure.savefig(path, dpi=110)
    print(f"wrote {path}")


if __name__ == "__main__":
    main()
