"""STL files, binary or ASCII, read as a triangle soup without a mesh library.

STL is small enough to read whole, and its writers disagree in ways general
mesh readers trip on: binary files whose 80-byte header begins with "solid",
ASCII files with an unnamed solid, blank lines, several solids in one file or
upper-case keywords. So the form is told apart by size: a binary STL is
exactly 84 bytes plus 50 per triangle it declares; anything else must be text
that begins with "solid". Binary corners stay float32, as stored; ASCII
corners are decimal text and become float64.
"""
from __future__ import annotations

import re
from pathlib import Path

import numpy as np

BINARY_TRIANGLE = np.dtype([("normal", "<f4", (3,)), ("corners", "<f4", (3, 3)), ("attribute", "<u2")])
VERTEX = re.compile(rb"\bvertex\s+(\S+)\s+(\S+)\s+(\S+)", re.IGNORECASE)
FACET = re.compile(rb"\bfacet\b", re.IGNORECASE)


class StlError(ValueError):
    """The file is not an STL this reader can use; the message says why in one line."""


def read_stl(path: Path) -> np.ndarray:
    """The triangles of an STL file, shape (triangles, 3, 3)."""
    data = path.read_bytes()
    if len(data) >= 84:
        declared = int(np.frombuffer(data, "<u4", 1, 80)[0])
        if len(data) == 84 + BINARY_TRIANGLE.itemsize * declared:
            return np.frombuffer(data, BINARY_TRIANGLE, declared, 84)["corners"].copy()
    if not data.lstrip()[:5].lower() == b"solid":
        raise StlError("not an STL file: not binary (its size does not match the triangle count "
                       "in its header) nor ASCII (it does not begin with 'solid')")
    corners = VERTEX.findall(data)
    facets = len(FACET.findall(data))
    if len(corners) != 3 * facets:
        raise StlError(f"ASCII STL with {facets:,} facets but {len(corners):,} vertices; "
                       "every facet needs exactly three")
    try:
        values = np.array(corners, dtype=np.float64)
    except ValueError:
        raise StlError("ASCII STL with a vertex that is not three numbers") from None
    return values.reshape(-1, 3, 3)
