"""Vertex welding against the tools people weld with today.

    pip install ".[bench,examples]"
    python bench/weld.py            # a few minutes; printed
    python bench/weld.py --record   # the same, written to docs/weld.md
    python bench/weld.py --quick    # the torus only; printed (--output PATH writes PATH)

Each mesh becomes a float32 triangle soup, as an STL file stores it: every
triangle with its own three corners, each corner jittered by normal noise far
below the tolerance (tolerance / 50 per coordinate). Every tool welds the same
soup at the same absolute tolerance; the table gives the vertices it found,
whether the faces it returns form a closed surface (every edge in exactly two
faces, collapsed faces dropped), and its best time. The models are the PLY
files that PyVista ships inside its package, midpoint-subdivided to about
10^6 corners; "model" is the number of distinct vertices the subdivided model
has, which a correct weld finds. Open3D needs Debian's libusb-1.0-0; run as
root, this script installs it when it is missing. Tools that are not
installed are left out of the table.
"""
from __future__ import annotations

import argparse
import importlib.util
import os
import platform
import subprocess
import sys
import time
from pathlib import Path
from typing import Any, Callable

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np  # noqa: E402

import rodu  # noqa: E402

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "examples"))
import weld_mesh  # noqa: E402  (the example's torus, closedness and collapse checks)

import report  # noqa: E402  (bench/: where the report goes)

TRACKED = "docs/weld.md"


def machine() -> str:
    """The processor, the CPUs this run may use (multi-threaded tools use them all) and
    how busy the machine was at the start: on a shared machine the multi-threaded
    tools lose most to other work, so a loaded run flatters rodu's ratios."""
    model = platform.processor() or platform.machine()
    try:
        with open("/proc/cpuinfo") as stream:
            model = next(line.split(":", 1)[1].strip() for line in stream
                         if line.startswith("model name"))
    except (OSError, StopIteration):
        pass
    usable = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count()
    load = f", load average {os.getloadavg()[0]:.1f} at the start" if hasattr(os, "getloadavg") else ""
    return f"{model}, {usable} CPUs{load}"


def best_of(call: Callable[[], Any], repeats: int, setup: Callable[[], Any] | None = None):
    """Best time of `repeats` calls and the last result; `setup` runs untimed before each."""
    best, result = float("inf"), None
    for _ in range(repeats):
        argument = setup() if setup is not None else None
        start = time.perf_counter()
        result = call(argument) if setup is not None else call()
        best = min(best, time.perf_counter() - start)
    return best, result


def subdivide(points: np.ndarray, faces: np.ndarray) -> tuple[np.ndarray, np.ndarray]:
    """One midpoint subdivision: each triangle into four, shared edges split once."""
    edges = np.sort(np.concatenate([faces[:, [0, 1]], faces[:, [1, 2]], faces[:, [2, 0]]]), axis=1)
    unique_edges, edge_of = np.unique(edges, axis=0, return_inverse=True)
    midpoints = points[unique_edges].mean(axis=1)
    m = edge_of.reshape(3, -1).T + len(points)  # midpoints of edges 01, 12, 20
    a, b, c = faces.T
    new_faces = np.concatenate([np.stack([a, m[:, 0], m[:, 2]], 1), np.stack([m[:, 0], b, m[:, 1]], 1),
                                np.stack([m[:, 2], m[:, 1], c], 1), np.stack([m[:, 0], m[:, 1], m[:, 2]], 1)])
    return np.concatenate([points, midpoints]), new_faces


def pyvista_models() -> list[tuple[str, np.ndarray, np.ndarray]]:
    try:
        import pyvista
        from pyvista import examples
    except ImportError:
        return []
    models = []
    for path in sorted(Path(examples.__file__).parent.glob("*.ply")):
        mesh = pyvista.read(path).triangulate()
        points, faces = np.asarray(mesh.points, np.float64), np.asarray(mesh.regular_faces)
        while abs(np.log(12 * len(faces) / 1e6)) < abs(np.log(3 * len(faces) / 1e6)):
            points, faces = subdivide(points, faces)
        models.append((path.name, points, faces))
    return models


def soup_of(points: np.ndarray, faces: np.ndarray, seed: int = 0) -> tuple[np.ndarray, float, int, bool]:
    """Jittered float32 corners, the tolerance, the model's vertices and closedness.

    The tolerance is 1e-5 of the bounding box's diagonal, far above float32's
    rounding there. Model vertices closer together than it (some models have
    near-coincident ones) count as one, so the count is what a correct weld finds.
    """
    from scipy.sparse import coo_matrix
    from scipy.sparse.csgraph import connected_components
    from scipy.spatial import cKDTree

    diagonal = float(np.linalg.norm(points.max(axis=0) - points.min(axis=0)))
    tolerance = 1e-5 * diagonal
    pairs = cKDTree(points).query_pairs(tolerance, output_type="ndarray")
    graph = coo_matrix((np.ones(len(pairs)), (pairs[:, 0], pairs[:, 1])), shape=(len(points),) * 2)
    distinct, labels = connected_components(graph, directed=False)
    corners = points[faces].reshape(-1, 3)
    corners = corners + np.random.default_rng(seed).normal(scale=tolerance / 50, size=corners.shape)
    closed = faces_closed(labels[faces])
    return corners.astype(np.float32), tolerance, distinct, closed


def faces_closed(faces: np.ndarray) -> bool:
    faces = np.asarray(faces).reshape(-1, 3)
    return weld_mesh.is_closed(faces[~weld_mesh.collapsed(faces)])


def tools(corners: np.ndarray, tolerance: float) -> dict[str, Callable[[], tuple[float, int, bool]]]:
    """For each installed tool: a function giving (seconds, vertices, closed)."""
    triangles = np.arange(len(corners)).reshape(-1, 3)
    runs: dict[str, Callable[[], tuple[float, int, bool]]] = {}

    def rodu_run(method: str) -> Callable[[], tuple[float, int, bool]]:
        def run():
            seconds, (vertices, _, inverse) = best_of(
                lambda: rodu.unique_rows(corners, tolerance, True, method), 5)
            return seconds, len(vertices), faces_closed(inverse)
        return run

    runs['rodu "axis" (sweep)'] = rodu_run("axis")
    runs["rodu lexicographic"] = rodu_run("lexicographic")

    def kdtree():
        from scipy.sparse import coo_matrix
        from scipy.sparse.csgraph import connected_components
        from scipy.spatial import cKDTree

        def call():
            pairs = cKDTree(corners).query_pairs(tolerance, output_type="ndarray")
            graph = coo_matrix((np.ones(len(pairs)), (pairs[:, 0], pairs[:, 1])),
                               shape=(len(corners),) * 2)
            return connected_components(graph, directed=False)
        seconds, (count, labels) = best_of(call, 2)
        return seconds, count, faces_closed(labels)
    if importlib.util.find_spec("scipy"):
        runs["cKDTree query_pairs + components"] = kdtree

    def rounding():
        def call():
            return np.unique(np.round(corners / np.float32(tolerance)), axis=0, return_inverse=True)
        seconds, (vertices, inverse) = best_of(call, 2)
        return seconds, len(vertices), faces_closed(inverse)
    runs["round to the tolerance + np.unique"] = rounding

    if importlib.util.find_spec("trimesh"):
        def trimesh_run():
            import trimesh
            # trimesh merges by rounding to decimal digits: the digit of the tolerance.
            digits = int(np.floor(-np.log10(tolerance)))
            seconds, mesh = best_of(
                lambda mesh: (mesh.merge_vertices(digits_vertex=digits), mesh)[1], 2,
                setup=lambda: trimesh.Trimesh(corners, triangles, process=False))
            return seconds, len(mesh.vertices), faces_closed(mesh.faces)
        runs[f"trimesh merge_vertices (digits of the tolerance)"] = trimesh_run

    if open3d_available():
        def open3d_run():
            import open3d
            seconds, mesh = best_of(
                lambda mesh: mesh.merge_close_vertices(tolerance), 2,
                setup=lambda: open3d.geometry.TriangleMesh(
                    open3d.utility.Vector3dVector(corners.astype(np.float64)),
                    open3d.utility.Vector3iVector(triangles.astype(np.int32))))
            return seconds, len(mesh.vertices), faces_closed(np.asarray(mesh.triangles))
        runs["Open3D merge_close_vertices"] = open3d_run

    if importlib.util.find_spec("pyvista"):
        def pyvista_run():
            import pyvista
            seconds, cleaned = best_of(
                lambda mesh: mesh.clean(tolerance=tolerance, absolute=True), 2,
                setup=lambda: pyvista.PolyData.from_regular_faces(corners, triangles))
            return seconds, cleaned.n_points, faces_closed(cleaned.regular_faces)
        runs["PyVista clean(absolute=True)"] = pyvista_run
    return runs


def open3d_available() -> bool:
    if importlib.util.find_spec("open3d") is None:
        return False
    probe = [sys.executable, "-c", "import open3d"]
    if subprocess.run(probe, capture_output=True).returncode == 0:
        return True
    if os.geteuid() == 0:  # the wheel links libusb, which slim Debian images lack
        subprocess.run(["apt-get", "update", "-qq"], capture_output=True)
        subprocess.run(["apt-get", "install", "-y", "-qq", "libusb-1.0-0"], capture_output=True)
    return subprocess.run(probe, capture_output=True).returncode == 0


def versions() -> str:
    found = [f"numpy {np.__version__}"]
    for name in ("scipy", "trimesh", "open3d", "pyvista", "vtk"):
        if name == "open3d" and not open3d_available():  # which fetches its libusb first
            continue
        try:
            module = __import__(name)
            found.append(f"{name} {getattr(module, '__version__', '?')}")
        except Exception:
            pass
    return ", ".join(found)


def main(argv=None) -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="the torus only")
    report.add_arguments(parser, TRACKED)
    args = parser.parse_args(argv)
    report.check(parser, args)

    meshes = []
    torus = weld_mesh.torus_soup(600, 300, 2e-6).reshape(-1, 3)
    meshes.append(("torus soup 600 x 300 (the example)", torus, 1e-4, 180000, True))
    if not args.quick:
        for name, points, faces in pyvista_models():
            corners, tolerance, distinct, closed = soup_of(points, faces)
            meshes.append((f"{name}, subdivided", corners, tolerance, distinct, closed))

    # the command that measured (where the report went does not change what it says)
    command = "python bench/weld.py" + (" --quick" if args.quick else "")
    lines = [f"Vertex welding, {machine()}; {versions()}.",
             f"Command: `{command}`. Best of repeated calls; every tool welds the same",
             "float32 soup at the same absolute tolerance.", ""]
    print("\n".join(lines), flush=True)
    for title, corners, tolerance, distinct, closed in meshes:
        header = [f"### {title}: {len(corners):,} corners, tolerance {tolerance:.3g}; "
                  f"the model has {distinct:,} vertices{'' if closed else ' and is not closed'}", "",
                  "| tool | vertices | closed | time | vs rodu sweep |", "|---|---|---|---|---|"]
        print("\n".join(header), flush=True)
        lines += header
        reference = None
        for name, run in tools(corners, tolerance).items():
            seconds, count, welded_closed = run()
            reference = reference or seconds
            row = (f"| {name} | {count:,} | {'yes' if welded_closed else 'no'} | "
                   f"{seconds * 1e3:,.0f} ms | {seconds / reference:.1f}x |")
            print(row, flush=True)
            lines.append(row)
        lines.append("")
        print()
    report.write(args, TRACKED, "\n".join(lines))


if __name__ == "__main__":
    main()
