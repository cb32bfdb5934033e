"""Weld the vertices of an STL-style triangle soup with rodu.

STL files store every triangle with its own three float32 vertices, so a
closed surface arrives as disconnected triangles whose shared corners differ
by rounding noise. Welding merges those copies into one vertex each and
rebuilds the faces from `inverse`; the welded mesh must be closed (every
edge shared by exactly two faces).

    python examples/weld_mesh.py                 # torus of 360,000 triangles
    python examples/weld_mesh.py --output torus.stl
"""
from __future__ import annotations

import argparse
import struct
import sys
import time
from pathlib import Path

import numpy as np

import rodu


def torus_soup(rings: int, segments: int, noise: float, seed: int = 0) -> np.ndarray:
    """Triangle soup of a torus, shape (triangles, 3, 3), float32.

    Each triangle computes its corners on its own and gets independent noise,
    as a mesher writing STL would, so shared corners are near, not equal.
    """
    major, minor = 1.0, 0.35
    i, j = np.meshgrid(np.arange(rings), np.arange(segments), indexing="ij")
    corners_of_quad = [(0, 0), (1, 0), (1, 1), (0, 0), (1, 1), (0, 1)]
    u = np.stack([(i + di) * (2 * np.pi / rings) for di, _ in corners_of_quad], axis=-1)
    v = np.stack([(j + dj) * (2 * np.pi / segments) for _, dj in corners_of_quad], axis=-1)
    x = (major + minor * np.cos(v)) * np.cos(u)
    y = (major + minor * np.cos(v)) * np.sin(u)
    z = minor * np.sin(v)
    points = np.stack([x, y, z], axis=-1).reshape(-1, 3, 3)
    points += np.random.default_rng(seed).normal(scale=noise, size=points.shape)
    return points.astype(np.float32)


def is_closed(faces: np.ndarray) -> bool:
    """Every edge of a closed surface belongs to exactly two faces."""
    edges = np.concatenate([faces[:, [0, 1]], faces[:, [1, 2]], faces[:, [2, 0]]])
    edges.sort(axis=1)
    _, counts = np.unique(edges, axis=0, return_counts=True)
    return bool(np.all(counts == 2))


def write_stl(path: Path, vertices: np.ndarray, faces: np.ndarray) -> None:
    triangles = vertices[faces]
    normals = np.cross(triangles[:, 1] - triangles[:, 0], triangles[:, 2] - triangles[:, 0])
    normals /= np.maximum(np.linalg.norm(normals, axis=1, keepdims=True), 1e-30)
    record = np.dtype([("normal", "<f4", 3), ("corners", "<f4", (3, 3)), ("attribute", "<u2")])
    records = np.zeros(len(faces), record)
    records["normal"] = normals
    records["corners"] = triangles
    with path.open("wb") as stream:
        stream.write(b"rodu welded mesh".ljust(80, b" "))
        stream.write(struct.pack("<I", len(faces)))
        stream.write(records.tobytes())


def write_obj(path: Path, vertices: np.ndarray, faces: np.ndarray) -> None:
    with path.open("w") as stream:
        np.savetxt(stream, vertices, fmt="v %.9g %.9g %.9g")
        np.savetxt(stream, faces + 1, fmt="f %d %d %d")


def timed(function, repeats: int = 3):
    best, result = float("inf"), None
    for _ in range(repeats):
        start = time.perf_counter()
        result = function()
        best = min(best, time.perf_counter() - start)
    return best, result


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rings", type=int, default=600)
    parser.add_argument("--segments", type=int, default=300)
    parser.add_argument("--noise", type=float, default=2e-6, help="rounding noise per corner")
    parser.add_argument("--tolerance", type=float, default=1e-4)
    parser.add_argument("--method", default="axis", choices=["axis", "lexicographic"],
                        help="axis (the sweep, Euclidean) suits welding; see the README")
    parser.add_argument("--output", type=Path, help="write the welded mesh (.stl or .obj)")
    args = parser.parse_args(argv)
    if args.output is not None and args.output.suffix.lower() not in (".stl", ".obj"):
        parser.error("--output must end in .stl or .obj")

    soup = torus_soup(args.rings, args.segments, args.noise)
    corners = soup.reshape(-1, 3)
    expected = args.rings * args.segments
    print(f"triangle soup: {len(soup):,} triangles, {len(corners):,} corner vertices (float32)")
    print(f"a torus of {args.rings} x {args.segments} quads has {expected:,} distinct vertices")

    seconds, (vertices, index, inverse) = timed(
        lambda: rodu.unique_rows(corners, args.tolerance, True, args.method))
    faces = inverse.reshape(-1, 3)
    print(f"\nrodu.unique_rows ({args.method}, tolerance {args.tolerance:g}): "
          f"{len(vertices):,} vertices in {seconds * 1e3:.1f} ms")

    def round_then_unique():
        grid = np.round(corners / np.float32(args.tolerance))
        return np.unique(grid, axis=0, return_index=True, return_inverse=True)

    if args.method == "axis":
        lexicographic = rodu.unique_rows(corners, args.tolerance, True, "lexicographic")
        print(f"  (the lexicographic method, per coordinate, finds {len(lexicographic[1]):,}: "
              f"distinct vertices whose x lie within the tolerance interleave in its order)")

    peer_seconds, (_, _, peer_inverse) = timed(round_then_unique)
    peer_count = int(peer_inverse.max()) + 1
    print(f"round to the tolerance + np.unique: {peer_count:,} vertices in "
          f"{peer_seconds * 1e3:.1f} ms ({peer_seconds / seconds:.1f}x slower); "
          f"copies that straddle a grid line stay apart")

    closed = is_closed(faces)
    degenerate = int(np.sum((faces[:, 0] == faces[:, 1]) | (faces[:, 1] == faces[:, 2])
                            | (faces[:, 2] == faces[:, 0])))
    print(f"\nwelded mesh: {len(vertices):,} vertices, {len(faces):,} faces, "
          f"{degenerate} degenerate; closed: {'yes' if closed else 'NO'}")
    peer_closed = is_closed(np.asarray(peer_inverse).reshape(-1, 3))
    print(f"rounded mesh closed: {'yes' if peer_closed else 'no'}")

    if args.output is not None:
        writer = write_stl if args.output.suffix.lower() == ".stl" else write_obj
        writer(args.output, vertices, faces)
        print(f"wrote {args.output}")
    ok = closed and degenerate == 0 and len(vertices) == expected
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
