"""Turns a query into a dask array without passing its data through the client.

A dask array is used as given; zarr and HDF5 datasets go through dask.array.asarray,
whose tasks hold a handle to the dataset, not its data. A np.memmap would be pickled
with its contents if it were put into the graph, so each chunk task opens the file
itself and reads its rows in place, unless the map is copy-on-write, whose edits
the file does not hold.
"""

from __future__ import annotations

import mmap

import dask.array as da
import numpy as np
from dask import delayed


def _read_rows(filename: str, dtype: np.dtype, offset: int, shape: tuple, begin: int, end: int) -> np.ndarray:
    whole = np.memmap(filename, dtype=dtype, mode="r", offset=offset, shape=shape)
    return whole[begin:end]


def _file_offset(m: np.memmap) -> int | None:
    raw = getattr(m, "_mmap", None)
    if raw is None or m.filename is None:
        return None
    start = m.offset - m.offset % mmap.ALLOCATIONGRANULARITY
    base = np.frombuffer(raw, np.uint8).ctypes.data
    return start + (m.ctypes.data - base)


def as_dask_array(query) -> da.Array:
    if isinstance(query, da.Array):
        return query
    # A copy-on-write map ("c") may hold edits that exist only in this process:
    # reopening its file would read other values, so it goes through the graph.
    if (isinstance(query, np.memmap) and query.ndim == 2 and query.flags.c_contiguous
            and getattr(query, "mode", None) in ("r", "r+", "w+")):
        offset = _file_offset(query)
        if offset is not None:
            chunks = da.core.normalize_chunks("auto", query.shape, dtype=query.dtype, limit="128MiB")[0]
            edges = np.concatenate(([0], np.cumsum(chunks)))
            parts = [
                da.from_delayed(
                    delayed(_read_rows, pure=True)(str(query.filename), query.dtype, offset, query.shape,
                                                   int(edges[k]), int(edges[k + 1])),
                    shape=(int(chunks[k]), query.shape[1]), dtype=query.dtype)
                for k in range(len(chunks))
            ]
            return da.concatenate(parts) if parts else da.asarray(np.asarray(query))
    return da.asarray(query)
