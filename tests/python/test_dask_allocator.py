"""The allocator setting rodu_dask's heavy tasks run under on dask's workers.

What the wrapper may change is glibc's state, which a test cannot read back, so
the settings it makes are recorded through a stand-in for mallopt: raised once
for the outermost of nested tasks, put back to the environment's values and the
free memory trimmed when it ends, also when it fails. The real lookup is checked
to find glibc exactly where dask's nanny environment fixed the trim threshold.
"""

from __future__ import annotations

import pickle
import sys

import pytest

pytest.importorskip("dask")

from rodu_dask import _allocator, _sweep_tasks  # noqa: E402


@pytest.fixture
def recorded(monkeypatch):
    calls = []
    fake = (lambda k, v: calls.append(("mallopt", k, v)) or 1, lambda pad: calls.append(("trim", pad)) or 1, 65536)
    monkeypatch.setattr(_allocator, "_glibc", fake)
    return calls


RAISED = [("mallopt", _allocator._M_MMAP_THRESHOLD, _allocator._TASK_MMAP_THRESHOLD),
          ("mallopt", _allocator._M_TRIM_THRESHOLD, _allocator._TASK_TRIM_THRESHOLD)]
RESTORED = [("mallopt", _allocator._M_MMAP_THRESHOLD, _allocator._DEFAULT_MMAP_THRESHOLD),
            ("mallopt", _allocator._M_TRIM_THRESHOLD, 65536), ("trim", 0)]


def test_nested_tasks_raise_and_restore_the_thresholds_once(recorded):
    inner = _allocator.reusing_memory(lambda v: v + 1)
    outer = _allocator.reusing_memory(lambda v: inner(v) * 2)
    assert outer(3) == 8
    assert recorded == RAISED + RESTORED


def test_a_failing_task_restores_the_thresholds(recorded):
    def fails():
        raise ValueError("from the task")

    with pytest.raises(ValueError, match="from the task"):
        _allocator.reusing_memory(fails)()
    assert recorded == RAISED + RESTORED


def _in_fresh_process(script: str, env: dict) -> str:
    """What `script` prints in a new interpreter started with `env` added to
    this one's environment (without the allocator's own variables)."""
    import os
    import subprocess

    base = {k: v for k, v in os.environ.items()
            if k not in ("MALLOC_TRIM_THRESHOLD_", "MALLOC_MMAP_THRESHOLD_", "GLIBC_TUNABLES")}
    done = subprocess.run([sys.executable, "-c", script], env={**base, **env}, capture_output=True, text=True,
                          timeout=120)
    assert done.returncode == 0, done.stderr
    return done.stdout.strip()


FOUND = "from rodu_dask import _allocator; g = _allocator._glibc; print('none' if g is None else g[2])"


@pytest.mark.parametrize("env, found", [
    ({"MALLOC_TRIM_THRESHOLD_": "65536"}, True),
    ({}, False),
    ({"MALLOC_TRIM_THRESHOLD_": "65536", "MALLOC_MMAP_THRESHOLD_": "131072"}, False),
    ({"MALLOC_TRIM_THRESHOLD_": "lots"}, False),
    ({"MALLOC_TRIM_THRESHOLD_": "0200000"}, False),
    ({"MALLOC_TRIM_THRESHOLD_": "65536", "GLIBC_TUNABLES": "glibc.malloc.mmap_threshold=1048576"}, False),
])
def test_glibc_is_used_only_where_the_environment_fixed_the_trim_threshold(env, found):
    """The environment is the one the process started with, which glibc read."""
    got = _in_fresh_process(FOUND, env)
    if found and sys.platform.startswith("linux"):
        import platform

        if platform.libc_ver()[0] != "glibc":
            pytest.skip("not glibc")
        assert got == "65536"
    else:
        assert got == "none"


LATE = """
import os, dask, numpy as np
os.environ["MALLOC_TRIM_THRESHOLD_"] = "65536"
import dask.array as da
import rodu_dask
from rodu_dask import _allocator
x = da.from_array(np.random.default_rng(5).random((6000, 3)), chunks=(1500, 3))
with dask.config.set(scheduler="synchronous"):
    dask.compute(*rodu_dask.unique_rows(x, 0.01, False, "axis"))
import ctypes
libc = ctypes.CDLL("libc.so.6")
if not hasattr(libc, "mallinfo2"):  # glibc before 2.33
    print("skip")
    raise SystemExit
class Info(ctypes.Structure):
    _fields_ = [(n, ctypes.c_size_t) for n in
                "arena ordblks smblks hblks hblkhd usmblks fsmblks uordblks fordblks keepcost".split()]
libc.mallinfo2.restype = Info
libc.malloc.restype, libc.malloc.argtypes = ctypes.c_void_p, [ctypes.c_size_t]
libc.free.argtypes = [ctypes.c_void_p]
size = 4 << 20
libc.free(libc.malloc(size))
before = libc.mallinfo2().hblks
again = libc.malloc(size)
mapped = libc.mallinfo2().hblks - before
libc.free(again)
print("none" if _allocator._glibc is None else "set", mapped)
"""


def test_a_variable_set_after_the_process_started_changes_nothing():
    """A LocalCluster's nannies, in the client's process, put
    MALLOC_TRIM_THRESHOLD_ into its os.environ before they spawn workers; that
    process's allocator never read it, so tasks run there on a local scheduler
    leave glibc as it was: its mmap threshold still follows freed blocks, and a
    freed 4 MiB block is reused rather than mapped anew."""
    import platform

    if not sys.platform.startswith("linux") or platform.libc_ver()[0] != "glibc":
        pytest.skip("glibc only")
    got = _in_fresh_process(LATE, {})
    if got == "skip":
        pytest.skip("glibc without mallinfo2")
    assert got == "none 0"


def test_wrapped_tasks_pickle_as_themselves():
    """Tasks travel to the workers by reference: the wrapped function must be
    what its module holds under its name."""
    for task in (_sweep_tasks.split_chunk, _sweep_tasks.first_range, _sweep_tasks.head):
        assert pickle.loads(pickle.dumps(task)) is task


WRAPPED = """
import pickle
import cloudpickle
from rodu_dask import _allocator, _single, _sweep_tasks
tasks = (_sweep_tasks.split_chunk, _sweep_tasks.first_range, _sweep_tasks.head, _single.whole_call)
print(_allocator._glibc is not None, all(hasattr(t, "__wrapped__") for t in tasks),
      all(pickle.loads(pickle.dumps(t)) is t and cloudpickle.loads(cloudpickle.dumps(t)) is t for t in tasks))
"""


def test_tasks_wrapped_as_on_a_nanny_worker_pickle_as_themselves():
    """The same where the wrapper is in place: a process started with the trim
    threshold set, as a nanny starts its workers (pickle and dask's cloudpickle)."""
    import platform

    if not sys.platform.startswith("linux") or platform.libc_ver()[0] != "glibc":
        pytest.skip("glibc only")
    assert _in_fresh_process(WRAPPED, {"MALLOC_TRIM_THRESHOLD_": "65536"}) == "True True True"
