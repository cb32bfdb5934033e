"""Keeps the C allocator from handing every large array of a task fresh pages.

Dask's nanny starts worker processes with MALLOC_TRIM_THRESHOLD_ set (64 KiB by
default), so that freed memory goes back to the system at once. Setting it also
fixes glibc's mmap threshold at 128 KiB: every NumPy array above that is then a
mapping of its own, unmapped when freed, and every page the next one touches is
a page fault the kernel zeroes. The tasks here make dozens of arrays of a
range's size one after another, and on a loaded machine those faults made the
workers' NumPy steps 2-5 times slower than the same steps in a plain process
(splitting a chunk, following seed chains, joining pieces).

Within one of the wrapped tasks the allocator keeps freed blocks for reuse (both
thresholds raised); when the task ends the thresholds go back to what the
environment set and malloc_trim returns the free memory, as the environment
asked. Only where glibc is the allocator and the environment fixed the trim
threshold without the mmap threshold, whose value is then known to be glibc's
128 KiB default; anywhere else nothing is changed.

glibc reads these variables once, when the process starts, so the environment
that counts is the one the process was started with (/proc/self/environ), not
os.environ: a nanny puts MALLOC_TRIM_THRESHOLD_ into its own os.environ before
it spawns a worker, and a LocalCluster's nannies live in the client's process,
whose allocator never saw it. Read from os.environ, that client's tasks on the
local schedulers would leave its mmap threshold fixed and its trim threshold
lowered for good.
"""

from __future__ import annotations

import ctypes
import ctypes.util
import functools
import sys
import threading

# glibc's mallopt parameters and its fixed mmap threshold.
_M_TRIM_THRESHOLD = -1
_M_MMAP_THRESHOLD = -3
_DEFAULT_MMAP_THRESHOLD = 128 * 1024
# Raised to these within a task: glibc caps the mmap threshold at 32 MiB on
# 64-bit systems (HEAP_MAX / 2); larger arrays stay mappings of their own.
_TASK_MMAP_THRESHOLD = 32 * 1024 * 1024
_TASK_TRIM_THRESHOLD = 1 << 30

_lock = threading.Lock()
_depth = 0


def _start_environment() -> dict:
    """The variables this process was started with, as glibc read them."""
    try:
        with open("/proc/self/environ", "rb") as f:
            entries = f.read().split(b"\0")
    except OSError:
        return {}
    pairs = (e.split(b"=", 1) for e in entries if b"=" in e)
    return {k.decode("latin-1"): v.decode("latin-1") for k, v in pairs}


def _libc():
    if not sys.platform.startswith("linux"):
        return None
    env = _start_environment()
    trim = env.get("MALLOC_TRIM_THRESHOLD_")
    # glibc reads a leading 0 as octal (and 0x as hex), and its tunables may set
    # the mmap threshold too: the values to restore are then not known.
    if (trim is None or "MALLOC_MMAP_THRESHOLD_" in env or not trim.isdigit()
            or (trim.startswith("0") and trim != "0") or "glibc.malloc." in env.get("GLIBC_TUNABLES", "")):
        return None
    try:
        libc = ctypes.CDLL(ctypes.util.find_library("c") or "libc.so.6")
        libc.gnu_get_libc_version  # glibc only; musl has no such thresholds
        mallopt, malloc_trim = libc.mallopt, libc.malloc_trim
    except (OSError, AttributeError):
        return None
    mallopt.argtypes, mallopt.restype = [ctypes.c_int, ctypes.c_int], ctypes.c_int
    malloc_trim.argtypes, malloc_trim.restype = [ctypes.c_size_t], ctypes.c_int
    return mallopt, malloc_trim, min(int(trim), 2**31 - 1)


_glibc = _libc()


def reusing_memory(task):
    """Runs `task` with the allocator reusing freed blocks (see above)."""
    if _glibc is None:
        return task

    @functools.wraps(task)
    def wrapped(*args, **kwargs):
        global _depth
        mallopt, malloc_trim, trim = _glibc
        with _lock:
            _depth += 1
            if _depth == 1:
                mallopt(_M_MMAP_THRESHOLD, _TASK_MMAP_THRESHOLD)
                mallopt(_M_TRIM_THRESHOLD, _TASK_TRIM_THRESHOLD)
        try:
            return task(*args, **kwargs)
        finally:
            with _lock:
                _depth -= 1
                if _depth == 0:
                    mallopt(_M_MMAP_THRESHOLD, _DEFAULT_MMAP_THRESHOLD)
                    mallopt(_M_TRIM_THRESHOLD, trim)
                    malloc_trim(0)

    return wrapped
