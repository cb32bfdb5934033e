import contextlib
import importlib
import signal
import sys
from pathlib import Path

import numpy as np
import pytest

import rodu

ROOT = Path(__file__).resolve().parents[2]


def same_partition(inverse_a, inverse_b):
    """True when two group labellings put the same rows together."""
    pairs = set(zip(inverse_a.tolist(), inverse_b.tolist()))
    return len(pairs) == len(set(inverse_a.tolist())) == len(set(inverse_b.tolist()))


def bits(array):
    """View float data as unsigned integers, so comparisons are bit for bit."""
    array = np.ascontiguousarray(array)
    return array.view(np.uint32 if array.dtype.itemsize == 4 else np.uint64)


def check_triple(query, result, sorted_index, first_row_represents=False):
    """Assert the invariants every (unique, index, inverse) triple keeps."""
    unique, index, inverse = result
    query = np.asarray(query)
    height, width = query.shape
    count = index.shape[0]
    assert unique.dtype == query.dtype.newbyteorder("=")
    assert index.dtype == np.int32 and inverse.dtype == np.int32
    assert unique.shape == (count, width) and inverse.shape == (height,)
    for array in result:
        assert array.flags.c_contiguous and array.flags.writeable and array.flags.owndata
    if height == 0:
        assert count == 0
        return
    assert 1 <= count <= height
    assert inverse.min() == 0 and inverse.max() == count - 1
    assert np.array_equal(inverse[index], np.arange(count))
    assert np.array_equal(bits(unique), bits(query[index]))
    if sorted_index:
        assert np.all(np.diff(index) > 0)
    if sorted_index and first_row_represents:
        # each group's unique row is its first row in the query
        first_rows = np.full(count, height)
        np.minimum.at(first_rows, inverse, np.arange(height))
        assert np.array_equal(first_rows, index)


@pytest.fixture(params=[np.float64, np.float32], ids=["float64", "float32"])
def dtype(request):
    return request.param


@pytest.fixture
def ctrl_c_raises():
    """Makes SIGINT raise KeyboardInterrupt in this process, as it does in an
    interactive session. A process started in the background by a
    non-interactive shell (`cmd &` in a script, nohup) inherits SIGINT ignored,
    and Python then installs no handler: a test that sends it would wait for
    a KeyboardInterrupt that never comes."""
    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    try:
        yield
    finally:
        signal.signal(signal.SIGINT, previous)


def run(query, tolerance, sorted_index, method):
    result = rodu.unique_rows(query, tolerance, sorted_index, method)
    sweep = isinstance(method, str) and method[:1] in ("a", "A")
    check_triple(query, result, sorted_index, first_row_represents=sweep)
    return result


@contextlib.contextmanager
def local_client(workers):
    """A client of a LocalCluster of worker processes (a call holds the
    interpreter lock, so threads would run one call at a time), closed after use."""
    import distributed

    cluster = distributed.LocalCluster(n_workers=workers, processes=True, threads_per_worker=1,
                                       dashboard_address=":0", silence_logs=40)
    client = distributed.Client(cluster)
    try:
        yield client
    finally:
        client.close()
        cluster.close()


@contextlib.contextmanager
def scheduler_process(directory):
    """A bare distributed scheduler in a subprocess of its own and a client of
    it, for tests that kill or stop the scheduler under a live client; the
    scheduler is killed and the client closed afterwards, whatever happened."""
    import subprocess
    import time

    import distributed

    scheduler_file = Path(directory) / "scheduler.json"
    scheduler = subprocess.Popen(
        [sys.executable, "-m", "distributed.cli.dask_scheduler", "--port", "0", "--no-dashboard",
         "--scheduler-file", str(scheduler_file)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    client = None
    try:
        deadline = time.monotonic() + 60
        while not scheduler_file.exists():
            assert time.monotonic() < deadline and scheduler.poll() is None
            time.sleep(0.1)
        client = distributed.Client(scheduler_file=str(scheduler_file), timeout=30)
        yield scheduler, client
    finally:
        if scheduler.poll() is None:
            try:
                import signal
                scheduler.send_signal(signal.SIGCONT)  # in case the test stopped it
            except (AttributeError, OSError):
                pass
            scheduler.kill()
        scheduler.wait()
        if client is not None:
            client.close(timeout=5)


@contextlib.contextmanager
def imports_from(directory):
    """Scripts in `directory` (bench/) importable by name inside the block only.

    Their names are generic (report, compare, scale, cpus, weld) and some put
    further directories on sys.path when imported, so after the block sys.path
    is as it was and every module loaded from a directory added to it is
    forgotten: a later test importing any such name gets what it would have
    got without these scripts."""
    saved = list(sys.path)
    sys.path.insert(0, str(directory))
    try:
        yield importlib.import_module
    finally:
        added = [Path(entry).resolve() for entry in set(sys.path) - set(saved)]
        sys.path[:] = saved
        for name, module in list(sys.modules.items()):
            origin = getattr(module, "__file__", None)
            if origin and any(Path(origin).resolve().is_relative_to(entry) for entry in added):
                del sys.modules[name]
        importlib.invalidate_caches()


@pytest.fixture(scope="module")
def bench():
    """`bench(name)` imports bench/name.py, for the tests of one module."""
    with imports_from(ROOT / "bench") as import_module:
        yield import_module
