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


@pytest.mark.parametrize("env, found", [
    ({"MALLOC_TRIM_THRESHOLD_": "65536"}, True),
    ({}, False),
    ({"MALLOC_TRIM_THRESHOLD_": "65536", "MALLOC_MMAP_THRESHOLD_": "131072"}, False),
    ({"MALLOC_TRIM_THRESHOLD_": "lots"}, False),
])
def test_glibc_is_used_only_where_the_environment_fixed_the_trim_threshold(monkeypatch, env, found):
    for name in ("MALLOC_TRIM_THRESHOLD_", "MALLOC_MMAP_THRESHOLD_"):
        monkeypatch.delenv(name, raising=False)
    for name, value in env.items():
        monkeypatch.setenv(name, value)
    glibc = _allocator._libc()
    if found and not sys.platform.startswith("linux"):
        assert glibc is None
    elif found:
        import platform

        if platform.libc_ver()[0] != "glibc":
            pytest.skip("not glibc")
        assert glibc is not None and glibc[2] == 65536
    else:
        assert glibc is None


def test_wrapped_tasks_pickle_as_themselves():
    """Tasks travel to the workers by reference: the wrapped function must be
    what its module holds under its name."""
    for task in (_sweep_tasks.split_chunk, _sweep_tasks.first_range, _sweep_tasks.head):
        assert pickle.loads(pickle.dumps(task)) is task
