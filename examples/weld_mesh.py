"""Weld the vertices of a triangle mesh with rodu.

STL files store every triangle with its own three float32 vertices, so a
closed surface arrives as disconnected triangles whose shared corners differ
by rounding noise. Welding merges those copies into one vertex each and
rebuilds the faces from `inverse`; a welded closed surface has every edge
shared by exactly two faces.

    python examples/weld_mesh.py                         # a torus soup it makes itself
    python examples/weld_mesh.py --output torus.stl      # ... and writes the welded torus
    python examples/weld_mesh.py --input part.stl --output part.ply

STL files, binary or ASCII from any writer, are read by stl_reader.py beside
this file; any other triangle mesh meshio reads is accepted too (OBJ, PLY,
OFF, ...; `pip install "rodu[examples]"`, which writing any output needs as
well). An indexed mesh is exploded to its corners first, so the welded vertex
count says how many distinct vertices it really has. The output format
follows the output file's extension.

The command refuses, with one line and exit status 2, what it cannot weld: a
tolerance that is not a finite distance above zero (rodu defines such values,
but none of them welds: each merges either nothing or nearly everything) or
that is too small for the mesh's precision, corners with NaN or infinite
coordinates (they have no place to weld to), and an output path it could not
write, before the work rather than after it. It warns when a weld
collapses most faces, which is what a tolerance as large as the mesh itself
does.
"""
from __future__ import annotations

import argparse
import sys
import time
import warnings
from pathlib import Path
from typing import Any, Callable

import numpy as np

import rodu

from stl_reader import StlError, read_stl

# Without --tolerance, a file is welded at this fraction of its shortest edge:
# copies of one vertex lie far closer together than that, distinct corners of
# one triangle at least one edge apart.
TOLERANCE_PER_SHORTEST_EDGE = 0.01


class InputError(Exception):
    """An input that cannot be welded; the message is one line for the user."""


def plural(count: int, one: str, many: str) -> str:
    return f"{count:,} {one if count == 1 else many}"


def warn(message: str) -> None:
    print(f"weld_mesh.py: warning: {message}", file=sys.stderr)


def parse_tolerance(text: str | None) -> float | None:
    """The welding distance the user typed; refuses what cannot weld anything sensibly."""
    if text is None:
        return None
    try:
        value = float(text)
    except ValueError:
        raise InputError(f"--tolerance {text}: not a number") from None
    if not (np.isfinite(value) and value > 0):
        raise InputError(f"--tolerance {text}: the welding distance must be a finite number "
                         "greater than 0")
    return value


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


def import_meshio() -> Any:
    try:
        import meshio
    except ImportError:
        raise InputError('reading and writing mesh files needs meshio: '
                         'pip install "rodu[examples]"') from None
    return meshio


def read_soup(path: Path) -> np.ndarray:
    """The triangles of a mesh file as a corner soup, shape (triangles, 3, 3).

    Quads are split into two triangles; other cells (lines, vertices,
    volumes) are ignored. Coordinates keep the file's float type.
    """
    if path.is_dir():
        raise InputError(f"{path}: is a directory; --input takes one mesh file")
    if not path.is_file():
        raise InputError(f"{path}: no such file")
    if path.suffix.lower() == ".stl":
        try:
            soup = read_stl(path)
        except StlError as error:
            raise InputError(f"{path}: {error}") from None
        except OSError as error:  # no permission, a device error, ...
            raise InputError(f"{path}: cannot read it ({error.strerror or error})") from None
        if len(soup) == 0:
            raise InputError(f"{path}: the mesh has no triangles")
        return soup
    meshio = import_meshio()
    try:
        with warnings.catch_warnings():
            # meshio's STL reader first tries the file as binary and can overflow
            # while sizing an ASCII one; that probe is no concern of ours.
            warnings.simplefilter("ignore", RuntimeWarning)
            mesh = meshio.read(path)
    except Exception as error:  # meshio raises ReadError, ValueError, KeyError, ...
        reason = str(error).splitlines()[0] if str(error) else type(error).__name__
        raise InputError(f"{path}: meshio cannot read it ({reason})") from None
    triangles = []
    for block in mesh.cells:
        if block.type == "triangle":
            triangles.append(block.data)
        elif block.type == "quad":
            triangles.append(block.data[:, [0, 1, 2]])
            triangles.append(block.data[:, [0, 2, 3]])
    points = np.asarray(mesh.points)
    if not triangles or sum(len(t) for t in triangles) == 0:
        raise InputError(f"{path}: the mesh has no triangles")
    if points.ndim != 2 or points.shape[1] not in (2, 3):
        raise InputError(f"{path}: points of shape {points.shape} are not 2-D or 3-D")
    if points.dtype not in (np.float32, np.float64):
        points = points.astype(np.float64)
    return points[np.concatenate(triangles)]


def refuse_non_finite(path: Path, soup: np.ndarray) -> None:
    """NaN or infinite corners cannot be placed, so they would stay apart and open the mesh."""
    bad = ~np.isfinite(soup).all(axis=-1)
    if bad.any():
        triangles = np.flatnonzero(bad.any(axis=1))
        raise InputError(f"{path}: {plural(int(bad.sum()), 'corner has', 'corners have')} NaN or "
                         f"infinite coordinates, in {plural(len(triangles), 'triangle', 'triangles')} "
                         f"(the first is triangle {triangles[0]:,}, counting from 0); "
                         "remove or repair them")


def diagonal(soup: np.ndarray) -> float:
    """Length of the diagonal of the mesh's bounding box."""
    corners = soup.reshape(-1, soup.shape[-1]).astype(np.float64)
    return float(np.linalg.norm(corners.max(axis=0) - corners.min(axis=0)))


def shortest_edge(soup: np.ndarray) -> float:
    """Length of the shortest edge of any triangle that has a non-zero one."""
    corners = soup.astype(np.float64)
    lengths = np.linalg.norm(corners - np.roll(corners, 1, axis=1), axis=2)
    lengths = lengths[np.isfinite(lengths) & (lengths > 0)]
    return float(lengths.min()) if len(lengths) else 0.0


def is_closed(faces: np.ndarray) -> bool:
    """Every edge of a closed surface belongs to exactly two faces."""
    if len(faces) == 0:
        return False
    edges = np.concatenate([faces[:, [0, 1]], faces[:, [1, 2]], faces[:, [2, 0]]])
    edges.sort(axis=1)
    _, counts = np.unique(edges, axis=0, return_counts=True)
    return bool(np.all(counts == 2))


def collapsed(faces: np.ndarray) -> np.ndarray:
    """Faces that welding reduced to a segment or a point."""
    return (faces[:, 0] == faces[:, 1]) | (faces[:, 1] == faces[:, 2]) | (faces[:, 2] == faces[:, 0])


def write_mesh(path: Path, vertices: np.ndarray, faces: np.ndarray) -> None:
    meshio = import_meshio()
    mesh = meshio.Mesh(vertices, [("triangle", faces)])
    # STL is written binary, the form CAD tools exchange; other writers choose their own.
    options = {"binary": True} if path.suffix.lower() == ".stl" else {}
    try:
        meshio.write(path, mesh, **options)
    except Exception as error:
        raise InputError(f"{path}: meshio cannot write it ({str(error).splitlines()[0]})") from None


def timed(function: Callable[[], Any], repeats: int = 3) -> tuple[float, Any]:
    best, result = float("inf"), None
    for _ in range(repeats):
        start = time.perf_counter()
        result = function()
        best = min(best, time.perf_counter() - start)
    return best, result


def weld(soup: np.ndarray, tolerance: float, method: str, repeats: int) -> tuple[np.ndarray, np.ndarray, float]:
    """Welded vertices, faces rebuilt from `inverse`, and the best time of `repeats` calls."""
    corners = soup.reshape(-1, soup.shape[-1])
    # rodu computes in the mesh's own precision. The sweep compares squared
    # distances, strictly, so a tolerance whose square is 0 there welds nothing,
    # not even identical corners; the lexicographic method compares coordinate
    # differences, so only a tolerance that rounds to 0 loses what was typed.
    # A tolerance too large for the precision becomes infinite, which welds all,
    # and the collapse warning says so.
    with np.errstate(under="ignore", over="ignore"):
        rounded = soup.dtype.type(tolerance)
        squared = np.square(rounded)
    if method == "axis" and not squared > 0:
        raise InputError(f"--tolerance {tolerance:g} is too small to weld anything in "
                         f"{soup.dtype} (its square is 0 there)")
    if not rounded > 0:
        raise InputError(f"--tolerance {tolerance:g} is too small for {soup.dtype} "
                         "(it rounds to 0 there)")
    seconds, (vertices, _, inverse) = timed(
        lambda: rodu.unique_rows(corners, tolerance, True, method), repeats)
    return vertices, inverse.reshape(-1, 3), seconds


def report(vertices: np.ndarray, faces: np.ndarray, soup: np.ndarray,
           tolerance: float) -> tuple[np.ndarray, bool]:
    """Drops collapsed faces, prints what is left, warns when most collapsed, and
    returns the faces kept and closedness."""
    degenerate = collapsed(faces)
    kept = faces[~degenerate]
    closed = is_closed(kept)
    dropped = int(degenerate.sum())
    print(f"welded mesh: {plural(len(vertices), 'vertex', 'vertices')}, "
          f"{plural(len(kept), 'face', 'faces')} ({plural(dropped, 'collapsed face', 'collapsed faces')} "
          f"dropped); closed: {'yes' if closed else 'NO'}")
    if 2 * dropped > len(faces):
        size = diagonal(soup)
        why = (f"the tolerance {tolerance:g} is not below the mesh's size (bounding-box diagonal "
               f"{size:.6g})" if tolerance >= size else
               f"the tolerance {tolerance:g} spans most edges (the shortest is {shortest_edge(soup):.6g})")
        warn(f"the weld collapsed {dropped:,} of {plural(len(faces), 'face', 'faces')}: {why}; "
             "give --tolerance in the mesh's units, well below its shortest edge")
    return kept, closed


def write_welded(path: Path | None, vertices: np.ndarray, faces: np.ndarray, what: str) -> None:
    if path is not None:
        write_mesh(path, vertices, faces)
        print(f"wrote {path}: the welded {what}, {plural(len(vertices), 'vertex', 'vertices')} and "
              f"{plural(len(faces), 'face', 'faces')}")


def check_torus(args: argparse.Namespace) -> None:
    """Fewer than 3 rings or segments make no closed torus; the noise is a spread."""
    for name in ("rings", "segments"):
        if getattr(args, name) < 3:
            raise InputError(f"--{name} {getattr(args, name)}: a torus needs at least 3")
    if not (np.isfinite(args.noise) and args.noise >= 0):
        raise InputError(f"--noise {args.noise:g}: the noise must be a finite number, 0 or more")


def check_output(path: Path) -> None:
    if path.is_dir():
        raise InputError(f"--output {path}: is a directory; give the mesh file to write")
    if not path.parent.is_dir():
        raise InputError(f"--output {path}: the directory {path.parent} does not exist")


def weld_file(args: argparse.Namespace) -> int:
    soup = read_soup(args.input)
    refuse_non_finite(args.input, soup)
    print(f"{args.input}: {plural(len(soup), 'triangle', 'triangles')}, "
          f"{plural(len(soup) * 3, 'corner vertex', 'corner vertices')} ({soup.dtype})")
    tolerance = args.tolerance
    if tolerance is None:
        tolerance = TOLERANCE_PER_SHORTEST_EDGE * shortest_edge(soup)
        if not tolerance > 0:
            raise InputError(f"{args.input}: every triangle has all its corners at one point, so "
                             "there is no edge to size the tolerance by; give --tolerance")
        print(f"tolerance {tolerance:.6g} ({TOLERANCE_PER_SHORTEST_EDGE:g} of the shortest edge; "
              f"set it with --tolerance)")
    vertices, faces, seconds = weld(soup, tolerance, args.method, repeats=1)
    print(f"rodu.unique_rows ({args.method}, tolerance {tolerance:g}): "
          f"{len(soup) * 3:,} corners -> {plural(len(vertices), 'vertex', 'vertices')} "
          f"in {seconds * 1e3:.1f} ms")
    kept, _ = report(vertices, faces, soup, tolerance)
    write_welded(args.output, vertices, kept, f"mesh of {args.input}")
    return 0


def weld_torus(args: argparse.Namespace) -> int:
    soup = torus_soup(args.rings, args.segments, args.noise)
    corners = soup.reshape(-1, 3)
    tolerance = 1e-4 if args.tolerance is None else args.tolerance
    expected = args.rings * args.segments
    print(f"triangle soup: {len(soup):,} triangles, {len(corners):,} corner vertices (float32)")
    print(f"a torus of {args.rings} x {args.segments} quads has {expected:,} distinct vertices")

    vertices, faces, seconds = weld(soup, tolerance, args.method, repeats=3)
    print(f"\nrodu.unique_rows ({args.method}, tolerance {tolerance:g}): "
          f"{plural(len(vertices), 'vertex', 'vertices')} in {seconds * 1e3:.1f} ms")
    if args.method == "axis":
        lexicographic = rodu.unique_rows(corners, tolerance, True, "lexicographic")
        print(f"  (the lexicographic method, per coordinate, finds {len(lexicographic[1]):,}: "
              f"distinct vertices whose x lie within the tolerance interleave in its order)")

    def round_then_unique() -> Any:
        grid = np.round(corners / np.float32(tolerance))
        return np.unique(grid, axis=0, return_index=True, return_inverse=True)

    peer_seconds, (_, _, peer_inverse) = timed(round_then_unique)
    print(f"round to the tolerance + np.unique: "
          f"{plural(int(peer_inverse.max()) + 1, 'vertex', 'vertices')} in "
          f"{peer_seconds * 1e3:.1f} ms ({peer_seconds / seconds:.1f}x slower); "
          f"copies that straddle a grid line stay apart\n")

    kept, closed = report(vertices, faces, soup, tolerance)
    peer_closed = is_closed(np.asarray(peer_inverse).reshape(-1, 3))
    print(f"rounded mesh closed: {'yes' if peer_closed else 'no'}")
    write_welded(args.output, vertices, kept,
                 f"torus ({args.rings} x {args.segments}, made here; not read from any file)")
    ok = closed and len(kept) == len(faces) and len(vertices) == expected
    return 0 if ok else 1


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--input", type=Path,
                        help="mesh file to weld (STL, or any triangle mesh meshio reads); "
                             "without it, a torus soup made here is welded")
    parser.add_argument("--output", type=Path,
                        help="write the welded mesh (of --input, else the torus); the extension "
                             "picks the format")
    parser.add_argument("--tolerance",
                        help=f"welding distance, finite and > 0 (default: {TOLERANCE_PER_SHORTEST_EDGE:g} "
                             "of the shortest edge of the file, 1e-4 for the torus)")
    parser.add_argument("--method", default="axis", choices=["axis", "lexicographic"],
                        help="axis (the sweep, Euclidean) suits welding; see the README")
    torus = parser.add_argument_group("the torus made without --input")
    torus.add_argument("--rings", type=int, default=600)
    torus.add_argument("--segments", type=int, default=300)
    torus.add_argument("--noise", type=float, default=2e-6, help="rounding noise per corner")
    args = parser.parse_args(argv)
    try:
        args.tolerance = parse_tolerance(args.tolerance)
        if args.input is None:
            check_torus(args)
        if args.output is not None:  # refuse before the work, not after it
            import_meshio()
            check_output(args.output)
        return weld_file(args) if args.input is not None else weld_torus(args)
    except InputError as error:
        print(f"weld_mesh.py: {error}", file=sys.stderr)
        return 2


if __name__ == "__main__":
    sys.exit(main())
