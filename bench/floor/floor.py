"""The lexicographic method's one-thread floor (floor.cpp), built on first use
with the flags of a release build and timed on the same query, in the same
process and on the same CPU as the call it is compared with.

    from floor import Floor          # with bench/floor on sys.path
    seconds = Floor().time(query, repeats=3)
"""
from __future__ import annotations

import ctypes
import os
import subprocess
from pathlib import Path

import numpy as np

HERE = Path(__file__).resolve().parent
BUILD = HERE.parent.parent / "build" / "floor"


class Floor:
    def __init__(self) -> None:
        source = HERE / "floor.cpp"
        library = BUILD / "libfloor.so"
        if not library.exists() or library.stat().st_mtime < source.stat().st_mtime:
            BUILD.mkdir(parents=True, exist_ok=True)
            subprocess.run([os.environ.get("CXX", "g++"), "-std=c++17", "-O3", "-DNDEBUG",
                            "-shared", "-fPIC", str(source), "-o", str(library)], check=True)
        self.library = ctypes.CDLL(str(library))
        for name, element in (("floor_seconds_f64", ctypes.c_double),
                              ("floor_seconds_f32", ctypes.c_float)):
            function = getattr(self.library, name)
            function.restype = ctypes.c_double
            function.argtypes = [ctypes.POINTER(element), ctypes.c_int64, ctypes.c_int64,
                                 ctypes.c_int, ctypes.POINTER(ctypes.c_uint64)]

    def time(self, query: np.ndarray, repeats: int = 3) -> float:
        """Best of `repeats` seconds: keys of column 0, radix sort, gather."""
        query = np.ascontiguousarray(query)
        if query.dtype == np.float64:
            function, element = self.library.floor_seconds_f64, ctypes.c_double
        elif query.dtype == np.float32:
            function, element = self.library.floor_seconds_f32, ctypes.c_float
        else:
            raise TypeError("the floor sorts float32 or float64 rows")
        check = ctypes.c_uint64(0)
        return function(query.ctypes.data_as(ctypes.POINTER(element)), query.shape[0],
                        query.shape[1], repeats, ctypes.byref(check))
