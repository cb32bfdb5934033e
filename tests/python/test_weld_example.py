"""examples/weld_mesh.py on real files: round trips through meshio and its refusals."""
import sys
from pathlib import Path

import numpy as np
import pytest

meshio = pytest.importorskip("meshio", reason="the examples extra is not installed")

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "examples"))
import weld_mesh  # noqa: E402

RINGS, SEGMENTS = 30, 20


@pytest.fixture(scope="module")
def soup():
    return weld_mesh.torus_soup(RINGS, SEGMENTS, noise=2e-6)


def write_soup(path, soup, **options):
    corners = soup.reshape(-1, 3)
    cells = np.arange(len(corners)).reshape(-1, 3)
    meshio.write(path, meshio.Mesh(corners, [("triangle", cells)]), **options)


@pytest.mark.parametrize("name, options, output", [
    ("soup.stl", {"binary": True}, "welded.ply"),
    ("soup.stl", {"binary": False}, "welded.obj"),
    ("soup.obj", {}, "welded.stl"),
    ("soup.ply", {}, "welded.off"),
])
def test_file_round_trip_welds_the_torus_closed(tmp_path, soup, name, options, output, capsys):
    write_soup(tmp_path / name, soup, **options)
    status = weld_mesh.main(["--input", str(tmp_path / name), "--output", str(tmp_path / output)])
    assert status == 0
    printed = capsys.readouterr().out
    assert f"-> {RINGS * SEGMENTS:,} vertices" in printed and "closed: yes" in printed
    assert "of the shortest edge" in printed  # the default tolerance is reported
    welded = meshio.read(tmp_path / output)
    faces = welded.get_cells_type("triangle")
    assert len(welded.points) == RINGS * SEGMENTS
    assert len(faces) == len(soup) and weld_mesh.is_closed(faces)


def test_collapsed_faces_are_dropped(tmp_path, soup):
    # a sliver whose corners all lie within the tolerance collapses to a point
    sliver = np.full((1, 3, 3), 5.0, np.float32) + np.float32([[0], [1e-6], [2e-6]])
    write_soup(tmp_path / "in.ply", np.concatenate([soup, sliver]))
    status = weld_mesh.main(["--input", str(tmp_path / "in.ply"), "--output",
                             str(tmp_path / "out.ply"), "--tolerance", "1e-4"])
    assert status == 0
    assert len(meshio.read(tmp_path / "out.ply").get_cells_type("triangle")) == len(soup)


def unreadable(tmp_path):
    (tmp_path / "bad.stl").write_text("this is not a mesh\n")
    return tmp_path / "bad.stl"


def unknown_format(tmp_path):
    (tmp_path / "mesh.xyz").write_text("0 0 0\n")
    return tmp_path / "mesh.xyz"


def points_only(tmp_path):
    meshio.write(tmp_path / "points.ply", meshio.Mesh(np.eye(3), []))
    return tmp_path / "points.ply"


@pytest.mark.parametrize("make, message", [
    (lambda tmp_path: tmp_path / "missing.stl", "no such file"),
    (unreadable, "meshio cannot read it"),
    (unknown_format, "meshio cannot read it"),
    (points_only, "the mesh has no triangles"),
])
def test_bad_input_exits_2_with_one_line(tmp_path, make, message, capsys):
    path = make(tmp_path)
    assert weld_mesh.main(["--input", str(path)]) == 2
    captured = capsys.readouterr()
    assert captured.err.count("\n") == 1 and message in captured.err and str(path) in captured.err
