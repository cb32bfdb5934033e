"""examples/merge_scans.py: tiny demos and tile files merged as one call merges them, and its refusals.

Most runs use dask's synchronous scheduler, so they take well under a second;
one runs on a LocalCluster of two processes, the way the example runs by default.
"""
import sys
from pathlib import Path

import numpy as np
import pytest

dask = pytest.importorskip("dask", reason="the dask extra is not installed")
pytest.importorskip("dask.array")
pytest.importorskip("rodu_dask")

import rodu  # noqa: E402

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "examples"))
import merge_scans  # noqa: E402

SYNC = ["--scheduler", "synchronous"]
TINY = ["--demo-tiles", "2", "--demo-points", "20"]


def printed_count(text, label):
    line = next(l for l in text.splitlines() if l.startswith(label))
    return int(line.split(":")[1].split()[0].replace(",", ""))


@pytest.fixture
def scheduler_address():
    distributed = pytest.importorskip("distributed")
    with distributed.LocalCluster(n_workers=2, processes=True, threads_per_worker=1,
                                  dashboard_address=":0") as cluster:
        yield cluster.scheduler_address


@pytest.mark.parametrize("how", ["synchronous", "two-processes", "address"])
def test_demo_finds_every_surface_point(tmp_path, capsys, request, how):
    if how == "synchronous":
        scheduler = SYNC
    elif how == "two-processes":
        scheduler = ["--workers", "2"]
    else:  # a cluster that outlives the run: the example closes only its own client
        scheduler = ["--scheduler", request.getfixturevalue("scheduler_address")]
    status = merge_scans.main(TINY + scheduler + ["--output", str(tmp_path / "m.npy")])
    assert status == 0
    out = capsys.readouterr().out
    assert "all found" in out
    said = {"synchronous": "dask's synchronous scheduler", "two-processes": "LocalCluster of 2 processes",
            "address": "(2 workers)"}[how]
    assert said in out
    assert dask.config.get("scheduler", None) is None  # the example leaves no scheduler set behind
    tiles, distinct = merge_scans.demo_tiles(2, 20)
    merged = np.load(tmp_path / "m.npy")
    assert printed_count(out, "merged") == distinct == len(merged)
    # the merged cloud is what one call keeps, in the same order
    expected, _, _ = rodu.unique_rows(np.concatenate(tiles), merge_scans.DEMO_TOLERANCE, True, "axis")
    assert merged.tobytes() == expected.tobytes()


@pytest.mark.parametrize("dtype", [np.float32, np.float64])
def test_npy_tiles_merge_as_one_call(tmp_path, capsys, dtype):
    tiles, _ = merge_scans.demo_tiles(2, 15, seed=3)
    paths = []
    for k, tile in enumerate(tiles):
        paths.append(str(tmp_path / f"t{k}.npy"))
        np.save(paths[-1], tile.astype(dtype))
    status = merge_scans.main(paths + SYNC + ["--tolerance", "0.05", "--chunk-rows", "97",
                                              "--output", str(tmp_path / "m.npy")])
    assert status == 0
    merged = np.load(tmp_path / "m.npy")
    expected, _, _ = rodu.unique_rows(np.concatenate(tiles).astype(dtype), 0.05, True, "axis")
    assert merged.dtype == dtype and merged.tobytes() == expected.tobytes()
    assert "row chunks" in capsys.readouterr().out


@pytest.mark.parametrize("suffix", [".las", ".laz"])
def test_las_tiles_keep_their_records(tmp_path, capsys, suffix):
    laspy = pytest.importorskip("laspy", reason="the scans extra is not installed")
    if suffix == ".laz" and not laspy.LazBackend.detect_available():
        pytest.skip("no LAZ backend installed")
    tiles, distinct = merge_scans.demo_tiles(2, 12, seed=5)
    paths = []
    for k, tile in enumerate(tiles):
        header = laspy.LasHeader(point_format=1, version="1.2")
        header.scales, header.offsets = np.array([1e-4] * 3), np.zeros(3)
        las = laspy.LasData(header)
        las.x, las.y, las.z = tile[:, 0], tile[:, 1], tile[:, 2]
        las.intensity = np.full(len(tile), 100 + k, np.uint16)
        paths.append(str(tmp_path / f"t{k}{suffix}"))
        las.write(paths[-1])
    # pieces of 50 rows: every tile is read in several seeks
    status = merge_scans.main(paths + SYNC + ["--tolerance", "0.05", "--chunk-rows", "50",
                                              "--output", str(tmp_path / f"m{suffix}")])
    assert status == 0, capsys.readouterr().err
    merged = laspy.read(tmp_path / f"m{suffix}")
    assert len(merged.points) == distinct
    # every point keeps the record of the earliest tile that saw it
    read = [laspy.read(p) for p in paths]
    xyz = np.concatenate([np.column_stack((r.x, r.y, r.z)) for r in read])
    _, index, _ = rodu.unique_rows(xyz, 0.05, True, "axis")
    owner = np.searchsorted(np.cumsum([len(r.points) for r in read]), index, side="right")
    assert np.array_equal(np.asarray(merged.intensity), 100 + owner)
    assert np.allclose(np.asarray(merged.x), xyz[index, 0], atol=1e-4)


def write_text(tmp_path, name, text):
    (tmp_path / name).write_text(text)
    return str(tmp_path / name)


def write_array(tmp_path, name, array):
    np.save(tmp_path / name, array)
    return str(tmp_path / name)


@pytest.mark.parametrize("make_args, message", [
    (lambda p: ["missing.npy"], "missing.npy: no such file"),
    (lambda p: ["--tolerance", "nan"], "the tolerance must be finite and positive, not nan"),
    (lambda p: ["--tolerance", "inf"], "the tolerance must be finite and positive, not inf"),
    (lambda p: ["--tolerance", "0"], "the tolerance must be finite and positive, not 0.0"),
    (lambda p: ["--tolerance", "-0.1"], "the tolerance must be finite and positive, not -0.1"),
    (lambda p: [write_array(p, "a.npy", np.zeros((3, 3)))], "give --tolerance"),
    (lambda p: [write_text(p, "b.npy", "not an array"), "--tolerance", "1"], "b.npy: not a .npy array"),
    (lambda p: [write_array(p, "c.npy", np.zeros(5)), "--tolerance", "1"], "expected an (n, k) float32"),
    (lambda p: [write_array(p, "d.npy", np.zeros((4, 3), np.int32)), "--tolerance", "1"], "found (4, 3) int32"),
    (lambda p: [write_array(p, "e.npy", np.zeros((4, 3))), write_array(p, "f.npy", np.zeros((4, 2))),
                "--tolerance", "1"], "different widths: [2, 3]"),
    (lambda p: [write_array(p, "g.npy", np.zeros((4, 3))), write_text(p, "h.las", "x"), "--tolerance", "1"],
     "inputs mix LAS/LAZ and .npy files"),
    (lambda p: ["--output", str(p / "m.las")], "LAS output needs LAS/LAZ input"),
    (lambda p: ["--output", str(p / "m.ply")], "m.ply: write .npy, or .las/.laz"),
    (lambda p: ["--workers", "0"], "--workers must be at least 1"),
    (lambda p: ["--chunk-rows", "0"], "--chunk-rows must be at least 1"),
    (lambda p: ["--demo-tiles", "0"], "--demo-tiles and --demo-points must be at least 1"),
])
def test_bad_input_is_one_line_and_status_2(tmp_path, capsys, make_args, message):
    status = merge_scans.main(SYNC + TINY + make_args(tmp_path))
    err = capsys.readouterr().err
    assert status == 2
    assert err.startswith("merge_scans.py: ") and err.count("\n") == 1 and message in err


def test_unreadable_las_is_refused(tmp_path, capsys):
    pytest.importorskip("laspy", reason="the scans extra is not installed")
    status = merge_scans.main([write_text(tmp_path, "bad.las", "not a LAS file"), "--tolerance", "1"] + SYNC)
    err = capsys.readouterr().err
    assert status == 2 and err.startswith("merge_scans.py: ") and "bad.las: not a LAS/LAZ file" in err
