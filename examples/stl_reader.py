"""STL files, binary or ASCII, read as a triangle soup without a mesh library.

STL is small enough to read whole, and its writers disagree in ways general
mesh readers trip on: binary files whose 80-byte header begins with "solid",
ASCII files with an unnamed solid, blank lines, CRLF line ends, a UTF-8 byte
order mark, several solids in one file or upper-case keywords. So the form is
told apart by size: a binary STL is exactly 84 bytes plus 50 per triangle it
declares (text cannot match that by accident below gigabytes, as the count's
four bytes would be printable characters); anything else must be text that
begins with "solid" and holds facets. Binary corners stay float32, as
stored; ASCII corners are decimal text and become float64.

The keywords of an ASCII file are read as one stream of facet starts and
vertices, in file order, so a facet with other than three vertices is named
instead of shifting every corner after it into the wrong triangle.
"""
from __future__ import annotations

import re
from pathlib import Path

import numpy as np

BINARY_TRIANGLE = np.dtype([("normal", "<f4", (3,)), ("corners", "<f4", (3, 3)), ("attribute", "<u2")])
# "facet" alone (not "endfacet"), or a vertex with its three coordinates.
TOKEN = re.compile(rb"\b(facet)\b|\bvertex\s+(\S+)\s+(\S+)\s+(\S+)", re.IGNORECASE)
# A solid's name is free text ("solid facet vertex 1 2 3" is a valid first line).
SOLID_LINE = re.compile(rb"^[ \t]*(?:end)?solid\b[^\r\n]*", re.IGNORECASE | re.MULTILINE)
UTF8_BOM = b"\xef\xbb\xbf"


class StlError(ValueError):
    """The file is not an STL this reader can use; the message says why in one line."""


def read_stl(path: Path) -> np.ndarray:
    """The triangles of an STL file, shape (triangles, 3, 3)."""
    data = path.read_bytes()
    declared = None
    if len(data) >= 84:
        declared = int(np.frombuffer(data, "<u4", 1, 80)[0])
        if len(data) == 84 + BINARY_TRIANGLE.itemsize * declared:
            return np.frombuffer(data, BINARY_TRIANGLE, declared, 84)["corners"].copy()
    text = data[len(UTF8_BOM):] if data.startswith(UTF8_BOM) else data
    starts_as_text = text.lstrip()[:5].lower() == b"solid"
    soup = read_ascii(text) if starts_as_text else None
    if soup is not None:
        return soup
    if declared is None:
        binary = "shorter than a binary STL's 84-byte header"
    else:
        expected = 84 + BINARY_TRIANGLE.itemsize * declared
        binary = (f"as binary STL its header declares {declared:,} triangles, which take "
                  f"{expected:,} bytes, but the file has {len(data):,}"
                  + (" (cut short?)" if len(data) < expected else ""))
    ascii_ = "holds no facets" if starts_as_text else "does not begin with 'solid'"
    raise StlError(f"not an STL file: {binary}; as ASCII STL it {ascii_}")


def read_ascii(text: bytes) -> np.ndarray | None:
    """The triangles of ASCII STL text; None when it has no facets and no
    'endsolid' either, so is not ASCII STL at all (a binary file cut short,
    say, whose header begins with 'solid')."""
    has_end = re.search(rb"\bendsolid\b", text, re.IGNORECASE) is not None
    tokens = TOKEN.findall(SOLID_LINE.sub(b"", text))
    is_facet = np.fromiter((bool(token[0]) for token in tokens), bool, len(tokens))
    facets = int(is_facet.sum())
    if facets == 0 and not has_end:
        return None
    owner = np.cumsum(is_facet)[~is_facet] - 1  # the facet each vertex follows, -1 before any
    if len(owner) and owner[0] < 0:
        raise StlError("ASCII STL with a vertex before its first facet")
    counts = np.bincount(owner, minlength=facets)
    wrong = np.flatnonzero(counts != 3)
    if len(wrong):
        raise StlError(f"ASCII STL whose facet {wrong[0]:,} (counting from 0) has "
                       f"{counts[wrong[0]]} vertices; every facet needs exactly three")
    try:
        values = np.array([token[1:] for token in tokens if not token[0]], dtype=np.float64)
    except ValueError:
        raise StlError("ASCII STL with a vertex that is not three numbers") from None
    return values.reshape(-1, 3, 3)
