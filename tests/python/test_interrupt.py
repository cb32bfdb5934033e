"""Ctrl-C stops a long call within a moment and leaves the session usable."""
import json
import signal
import subprocess
import sys
import textwrap
import time

import pytest

CHILD = textwrap.dedent(r"""
    import gc, json, signal, sys, time
    import numpy as np
    import rodu

    # Ctrl-C raises KeyboardInterrupt here as in an interactive session, even
    # when the tests run in the background of a non-interactive shell, whose
    # children inherit SIGINT ignored (Python then installs no handler).
    signal.signal(signal.SIGINT, signal.default_int_handler)

    def resident():
        with open("/proc/self/status") as stream:
            for line in stream:
                if line.startswith("VmRSS"):
                    return int(line.split()[1]) * 1024

    method = sys.argv[1]
    rng = np.random.default_rng(0)
    if method == "lexicographic":
        # near-duplicates in a query far larger than the cache: several seconds
        base = rng.random((6_000_000, 3), np.float32)
        query = np.concatenate([base, base + np.float32(1e-6)])
        tolerance = 1e-5
    else:
        # sums of nearly zero, and every coordinate within the tolerance of
        # every other row's, yet rows about three tolerances apart: no
        # coordinate separates them, every row is a candidate of every seed,
        # and the sweep is quadratic
        half = rng.random((100_000, 32)) * 0.9
        query = np.concatenate([half, -half], axis=1)
        tolerance = 1.0
    rodu.unique_rows(query[:1000], tolerance, True, method)
    gc.collect()
    before = resident()
    # The call holds the interpreter lock, so the signal comes from the parent.
    print("ready", flush=True)
    start = time.monotonic()
    try:
        rodu.unique_rows(query, tolerance, True, method)
        outcome = "finished"
    except KeyboardInterrupt:
        outcome = "interrupted"
    caught = time.monotonic()
    gc.collect()
    after = resident()
    rows = np.array([[28, 0], [8, -2], [0, 0], [4, 3], [24, 0], [16, 8]], float)
    inverse = rodu.unique_rows(rows, 8.0, True, method)[2].tolist()
    print(json.dumps({"outcome": outcome, "caught": caught, "ran": caught - start,
                      "growth": after - before, "inverse": inverse}))
""")

EXPECTED = {"lexicographic": [0, 1, 1, 1, 0, 2], "axis": [0, 1, 2, 1, 0, 3]}


@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="reads /proc and sends SIGINT")
@pytest.mark.parametrize("method", ["lexicographic", "axis"])
def test_sigint_stops_a_long_call(method):
    child = subprocess.Popen([sys.executable, "-c", CHILD, method], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True)
    try:
        assert child.stdout.readline().strip() == "ready", child.stderr.read()
        time.sleep(1.0)
        sent = time.monotonic()  # one clock for both processes
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=300)
    finally:
        child.kill()
    assert child.returncode == 0, err
    report = json.loads(out.strip().splitlines()[-1])
    print(method, "SIGINT answered after", round(report["caught"] - sent, 4), "s; resident growth",
          report["growth"], "bytes")
    assert report["outcome"] == "interrupted", report
    assert report["caught"] - sent < 0.5, report
    assert report["growth"] < 8 * 2**20, report  # every buffer released
    assert report["inverse"] == EXPECTED[method]
