"""The sweep across tolerances and shapes, side by side in one run.

    python bench/sweep_ladder.py                       # about five minutes
    python bench/sweep_ladder.py --quick               # smaller sizes
    python bench/sweep_ladder.py --baseline OLD_VENV/bin/python
    python bench/sweep_ladder.py --record              # writes docs/sweep_ladder.md

Times the sweep (sorted_index=True, best of repeats, on one CPU) on 10^6 x 3
uniform rows at tolerances from 1e-5 to 3e-3, in float64 and float32, against
cKDTree query_pairs + connected components; on 10^5 rows (0, 0, 0, a, -a)
whose leading columns are constant, also with 5% and 20% of them far out at
either end; and on 10^7 x 3 uniform rows, float32
and float64, at tiny window occupancy against the sweep's floor
(bench/sweep_floor, built here, timed on the same query in the same run). Peak extra memory is measured in a
child process (VmHWM), results included. --baseline times another build in a
child process, alternating with this one. Prints a markdown report, and
with --record also writes it to docs/sweep_ladder.md.
"""
from __future__ import annotations

import argparse
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np  # noqa: E402

import rodu  # noqa: E402

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
from scale import Baseline, OneCpu, best_of, peak_memory, uniform  # noqa: E402

LADDER = (1e-5, 1e-4, 3e-4, 1e-3, 3e-3)


def kdtree(query, tolerance):
    from scipy.sparse import coo_matrix
    from scipy.sparse.csgraph import connected_components
    from scipy.spatial import cKDTree
    pairs = cKDTree(query).query_pairs(tolerance, output_type="ndarray")
    n = len(query)
    graph = coo_matrix((np.ones(len(pairs), np.int8), (pairs[:, 0], pairs[:, 1])), shape=(n, n))
    return connected_components(graph, directed=False)


def constant_leading(n, seed=0):
    a = np.random.default_rng(seed).uniform(-1000, 1000, n)
    query = np.zeros((n, 5))
    query[:, 3], query[:, 4] = a, -a
    return query


def far_outliers(n, share, seed=0):
    """constant_leading with a share of the rows at either end moved far out."""
    rng = np.random.default_rng(seed)
    query = constant_leading(n, seed)
    u = rng.random(n)
    far = 1e9 * (1.0 + rng.random(n))
    a = np.where(u < share, -far, np.where(u > 1.0 - share, far, query[:, 3]))
    query[:, 3], query[:, 4] = a, -a
    return query


def floor_program(folder: Path) -> Path:
    binary = folder / "sweep_floor"
    subprocess.run([os.environ.get("CXX", "g++"), "-std=c++17", "-O3", "-DNDEBUG",
                    "-ffp-contract=off", str(HERE / "sweep_floor" / "sweep_floor.cpp"), "-o",
                    str(binary)], check=True)
    return binary


def floor_time(binary: Path, query, tolerance, folder: Path, repeats) -> float:
    path = folder / "floor.raw"
    np.ascontiguousarray(query).tofile(path)
    kind = "f" if query.dtype == np.float32 else "d"
    out = subprocess.run([str(binary), str(path), str(query.shape[0]), str(query.shape[1]), kind,
                          repr(float(tolerance)), str(repeats)],
                         check=True, capture_output=True, text=True)
    path.unlink()
    return float(out.stdout.strip())


def ns(seconds, rows):
    return f"{seconds / rows * 1e9:,.0f}"


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="sizes divided by ten")
    parser.add_argument("--baseline", help="a Python whose rodu is the earlier build")
    parser.add_argument("--no-pin", action="store_true", help="do not pin to one CPU")
    parser.add_argument("--record", action="store_true", help="write docs/sweep_ladder.md")
    args = parser.parse_args()
    if args.record and args.quick:
        parser.error("--record writes the full sizes only")
    cpu = OneCpu(not args.no_pin)
    shrink = 10 if args.quick else 1
    repeats = 5
    lines = []

    def out(line=""):
        lines.append(line)
        print(line, flush=True)
    with tempfile.TemporaryDirectory() as scratch:
        folder = Path(scratch)
        baseline = Baseline(args.baseline, folder)

        def timed(query, tolerance):
            ours = best_of(lambda: rodu.unique_rows(query, tolerance, True, "axis"), repeats)
            theirs = baseline.time(query, tolerance, True, "axis", repeats)
            # alternate: this build again after the baseline, keep the best
            ours = min(ours, best_of(lambda: rodu.unique_rows(query, tolerance, True, "axis"), 1))
            return ours, theirs

        out(f"sweep ladder, numpy {np.__version__}; best of {repeats}"
            + ("; one CPU" if cpu.pinned else "")
            + (f"; baseline {args.baseline}" if args.baseline else ""))
        out("")
        n = 10**6 // shrink
        for dtype in (np.float64, np.float32):
            query = uniform(n, dtype=dtype)
            name = np.dtype(dtype).name
            out(f"### {n:,} x 3 {name} uniform in the unit cube")
            out("")
            head = "| tolerance | rows in a window | sweep ns/row | ÷ at 1e-5 | cKDTree ns/row | vs cKDTree |"
            rule = "|---|---|---|---|---|---|"
            if args.baseline:
                head += " baseline ns/row | baseline ÷ sweep |"
                rule += "---|---|"
            out(head)
            out(rule)
            first = None
            for tolerance in LADDER:
                ours, theirs = timed(query, tolerance)
                first = first or ours
                tree = best_of(lambda: kdtree(query.astype(np.float64), tolerance), 1)
                line = (f"| {tolerance:g} | {0.75 * n * tolerance:,.0f} | {ns(ours, n)} | "
                        f"{ours / first:.2f} | {ns(tree, n)} | {tree / ours:.1f}x |")
                if theirs is not None:
                    line += f" {ns(theirs, n)} | {theirs / ours:.2f} |"
                out(line)
            out("")
            del query

        query = constant_leading(10**5 // shrink)
        ours, theirs = timed(query, 1e-3)
        tree = best_of(lambda: kdtree(query, 1e-3), 1)
        out(f"### {len(query):,} rows (0, 0, 0, a, -a), a uniform in ±1000, tolerance 1e-3")
        out("")
        out(f"sweep {ours * 1e3:,.1f} ms, cKDTree query_pairs + components {tree * 1e3:,.1f} ms: "
            f"{tree / ours:.1f}x" + (f"; baseline {theirs * 1e3:,.1f} ms" if theirs else ""))
        out("")

        # Far outliers at either end; the earlier build is timed once, since
        # its equal cells can take many seconds here.
        out(f"### {10**5 // shrink:,} rows (0, 0, 0, a, -a) with far outliers (±1e9) at either end, "
            "tolerance 1e-3")
        out("")
        out("| outliers per end | sweep | cKDTree | vs cKDTree | baseline | baseline ÷ sweep |")
        out("|---|---|---|---|---|---|")
        for share in (0.05, 0.2):
            query = far_outliers(10**5 // shrink, share)
            ours = best_of(lambda: rodu.unique_rows(query, 1e-3, True, "axis"), repeats)
            theirs = baseline.time(query, 1e-3, True, "axis", 1)
            tree = best_of(lambda: kdtree(query, 1e-3), 1)
            out(f"| {share:.0%} | {ours * 1e3:,.1f} ms | {tree * 1e3:,.1f} ms | {tree / ours:.1f}x | "
                + (f"{theirs * 1e3:,.1f} ms | {theirs / ours:.0f} |" if theirs else "– | – |"))
        out("")

        binary = floor_program(folder)
        n = 10**7 // shrink
        out(f"### {n:,} x 3 uniform, whole call against the floor (bench/sweep_floor)")
        out("")
        out("| type | tolerance | sweep | floor | sweep ÷ floor |")
        out("|---|---|---|---|---|")
        for dtype in (np.float32, np.float64):
            query = uniform(n, dtype=dtype)
            for tolerance in (1e-7, 1e-6):
                ours, _ = timed(query, tolerance)
                low = floor_time(binary, query, tolerance, folder, 5)
                out(f"| {np.dtype(dtype).name} | {tolerance:g} | {ours * 1e3:,.0f} ms | "
                    f"{low * 1e3:,.0f} ms | {ours / low:.2f} |")
        out("")
        out(f"### Peak extra memory at {n:,} x 3 float64, results included")
        out("")
        out("| shape | tolerance | peak extra | ÷ query |")
        out("|---|---|---|---|")
        shapes = (("uniform", query, 1e-6), ("uniform, crowded windows", query, 1e-4),
                  ("uniform float32", None, 1e-6))
        for title, shape_query, tolerance in shapes:
            if shape_query is None:
                shape_query = uniform(n, dtype=np.float32)
            extra = peak_memory(shape_query, tolerance, "axis", "rodu", folder)
            out(f"| {title} | {tolerance:g} | {extra / 2**20:,.0f} MiB | "
                f"{extra / shape_query.nbytes:.2f} |")
        out("")
    if args.record:
        (HERE.parent / "docs" / "sweep_ladder.md").write_text("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
