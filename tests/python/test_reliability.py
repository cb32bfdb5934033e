"""No leak, no shared state, no harm from exhausted memory."""
import gc
import subprocess
import sys
import textwrap
import threading

import numpy as np
import pytest

import rodu
from conftest import bits


def resident_bytes():
    with open("/proc/self/status") as stream:
        for line in stream:
            if line.startswith("VmRSS"):
                return int(line.split()[1]) * 1024
    pytest.skip("no /proc/self/status")


def mixed_calls(query, query32, rounds):
    bad_calls = [
        (np.zeros((4, 2), np.int32), 0.1, False, "lex"),
        (np.zeros(4), 0.1, False, "lex"),
        (np.zeros(4), 0.1, False, "axis"),
        (np.zeros((2, 2, 2)), 0.1, True, "axis"),
        ([[1.0, 2.0]], 0.1, False, "lex"),
        (query, "x", False, "lex"),
        (query, 0.1, "x", "lex"),
    ]
    for round_number in range(rounds):
        for method in ("lex", "axis"):
            rodu.unique_rows(query, 0.3, round_number % 2 == 0, method)
            rodu.unique_rows(query32, 0.3, round_number % 2 == 1, method)
        rodu.unique_rows(np.asfortranarray(query), 0.3, True, "lex")
        for args in bad_calls:
            try:
                rodu.unique_rows(*args)
            except (TypeError, RuntimeError, IndexError):
                pass


def test_no_reference_or_memory_growth_over_many_calls():
    query = np.random.default_rng(0).random((500, 3)).round(1)
    query32 = query.astype(np.float32)
    mixed_calls(query, query32, 300)  # warm up allocator pools and caches
    gc.collect()
    references = sys.getrefcount(query), sys.getrefcount(query32)
    objects = len(gc.get_objects())
    before = resident_bytes()
    mixed_calls(query, query32, 3000)  # 3000 x 12 calls
    gc.collect()
    assert (sys.getrefcount(query), sys.getrefcount(query32)) == references
    assert len(gc.get_objects()) - objects < 100
    assert resident_bytes() - before < 4 * 2**20


def test_threads_get_identical_results():
    rng = np.random.default_rng(1)
    queries = [rng.random((20_000, 3)).round(2) for _ in range(4)]
    expected = [[rodu.unique_rows(q, 0.02, flag, method) for flag in (False, True)
                 for method in ("lex", "axis")] for q in queries]
    failures = []

    def work(k):
        for _ in range(5):
            got = [rodu.unique_rows(queries[k], 0.02, flag, method) for flag in (False, True)
                   for method in ("lex", "axis")]
            for a, b in zip(got, expected[k]):
                if not all(np.array_equal(bits(x) if x.dtype.kind == "f" else x,
                                          bits(y) if y.dtype.kind == "f" else y)
                           for x, y in zip(a, b)):
                    failures.append(k)

    threads = [threading.Thread(target=work, args=(k,)) for k in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert failures == []


MEMORY_CHILD = textwrap.dedent("""
    import resource, sys
    import numpy as np
    import rodu

    method, layout = sys.argv[1], sys.argv[2]
    query = np.zeros((8_000_000, 3))
    query[:, 0] = np.arange(len(query))  # every row unique: the largest results
    if layout == "fortran":
        query = np.asfortranarray(query)
    with open("/proc/self/status") as stream:
        size = next(int(l.split()[1]) * 1024 for l in stream if l.startswith("VmSize"))
    resource.setrlimit(resource.RLIMIT_AS, (size + 48 * 2**20, resource.RLIM_INFINITY))
    try:
        rodu.unique_rows(query, 0.5, True, method)
    except MemoryError:
        print("MemoryError")
    resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
    small = rodu.unique_rows(np.array([[0.0], [0.1], [5.0]]), 0.5, True, method)
    print(small[2].tolist())
""")


@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="needs RLIMIT_AS and /proc")
@pytest.mark.parametrize("method, layout", [("lex", "c"), ("axis", "c"), ("lex", "fortran")])
def test_exhausted_memory_raises_memory_error(method, layout):
    out = subprocess.run([sys.executable, "-c", MEMORY_CHILD, method, layout],
                         capture_output=True, text=True, timeout=300)
    assert out.returncode == 0, out.stderr
    assert out.stdout.split("\n")[:2] == ["MemoryError", "[0, 0, 1]"]
