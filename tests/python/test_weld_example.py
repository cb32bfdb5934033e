"""examples/weld_mesh.py on real files: round trips through meshio and its own STL
reader, and what it refuses or warns about, in the user's terms."""
import sys
import warnings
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
    (unreadable, "not an STL file"),
    (unknown_format, "meshio cannot read it"),
    (points_only, "the mesh has no triangles"),
])
def test_bad_input_exits_2_with_one_line(tmp_path, make, message, capsys):
    path = make(tmp_path)
    assert weld_mesh.main(["--input", str(path)]) == 2
    captured = capsys.readouterr()
    assert captured.err.count("\n") == 1 and message in captured.err and str(path) in captured.err


def write_stl_text(path, soup, solid="", blank_line=True, odd=False):
    """ASCII STL in trimesh's form: an unnamed solid, a blank line before endsolid.
    `odd` writes it as some Windows tools do: a byte order mark, CRLF line ends,
    tabs between the numbers and exponent notation."""
    lines = [f"solid {solid}"]
    number = "{:.9E}".format if odd else (lambda value: repr(float(value)))
    space = " \t" if odd else " "
    for triangle in soup.astype(np.float64):
        lines += ["facet normal 0.0 0.0 0.0", "outer loop"]
        lines += ["vertex" + space + space.join(number(value) for value in corner) for corner in triangle]
        lines += ["endloop", "endfacet"]
    lines += [""] * blank_line + [f"endsolid {solid}".rstrip()]
    text = ("\r\n" if odd else "\n").join(lines) + "\n"
    path.write_bytes((b"\xef\xbb\xbf" if odd else b"") + text.encode())


def with_facet_of_four(path):
    """A stray vertex in the first facet: the file still holds 3 per facet on average."""
    lines = path.read_text().splitlines()
    vertices = [i for i, line in enumerate(lines) if line.lstrip().startswith("vertex")]
    del lines[vertices[-1]]
    lines.insert(vertices[0], lines[vertices[0]])
    path.write_text("\n".join(lines) + "\n")


def write_stl_binary(path, soup, header=b"binary STL"):
    """Binary STL; the header may begin with 'solid', as some CAD exporters write it."""
    records = np.zeros(len(soup), [("normal", "<f4", 3), ("corners", "<f4", (3, 3)), ("attribute", "<u2")])
    records["corners"] = soup
    path.write_bytes(header.ljust(80, b" ") + np.uint32(len(soup)).tobytes() + records.tobytes())


def with_nan_corner(soup):
    soup = soup.copy()
    soup[7, 1, 2] = np.nan
    return soup


def trimesh_ascii(path, soup):
    trimesh = pytest.importorskip("trimesh", reason="trimesh is not installed")
    mesh = trimesh.Trimesh(soup.reshape(-1, 3), np.arange(soup.size // 3).reshape(-1, 3), process=False)
    path.write_bytes(mesh.export(file_type="stl_ascii").encode())


# (case, how the input is made, options, exit status, expected in stdout, expected in stderr)
CASES = [
    ("tolerance nan", "binary", ["--tolerance", "nan"], 2, None, "--tolerance nan: the welding distance"),
    ("tolerance -1", "binary", ["--tolerance", "-1"], 2, None, "must be a finite number greater than 0"),
    ("tolerance 0", "binary", ["--tolerance", "0"], 2, None, "--tolerance 0: the welding distance"),
    ("tolerance inf", "binary", ["--tolerance", "inf"], 2, None, "--tolerance inf: the welding distance"),
    ("tolerance whose square is 0 in float32", "binary", ["--tolerance", "1e-30"], 2, None,
     "--tolerance 1e-30 is too small to weld anything in float32"),
    ("tolerance not a number", "binary", ["--tolerance", "1e-4x"], 2, None, "--tolerance 1e-4x: not a number"),
    ("tolerance huge", "binary", ["--tolerance", "1e9"], 0, "-> 1 vertex in",
     "warning: the weld collapsed 1,200 of 1,200 faces: the tolerance 1e+09 is not below the mesh's size"),
    ("tolerance spanning most edges", "binary", ["--tolerance", "0.2"], 0, "closed: NO",
     "spans most edges"),
    ("NaN vertex", "nan corner", [], 2, None,
     "1 corner has NaN or infinite coordinates, in 1 triangle (the first is triangle 7"),
    ("directory", "directory", [], 2, None, "is a directory; --input takes one mesh file"),
    ("ASCII STL as trimesh writes it", "trimesh text", [], 0, "closed: yes", ""),
    ("ASCII STL by trimesh", "trimesh", [], 0, "closed: yes", ""),
    ("ASCII STL, named, upper case", "named text", [], 0, "closed: yes", ""),
    ("binary STL whose header begins with solid", "solid header", [], 0, "closed: yes", ""),
    ("tolerance whose square is 0, lexicographic", "exact", ["--tolerance", "1e-30", "--method",
     "lexicographic"], 0, "(lexicographic, tolerance 1e-30)", ""),
    ("tolerance that rounds to 0 in float32", "exact", ["--tolerance", "1e-50", "--method",
     "lexicographic"], 2, None, "--tolerance 1e-50 is too small for float32 (it rounds to 0 there)"),
    ("tolerance beyond float32", "binary", ["--tolerance", "1e39"], 0, "-> 1 vertex in",
     "warning: the weld collapsed 1,200 of 1,200 faces"),
    ("empty file", "empty", [], 2, None, "not an STL file: shorter than a binary STL's 84-byte header"),
    ("binary STL cut short, header beginning with solid", "cut short", [], 2, None,
     "declares 1,200 triangles, which take 60,084 bytes, but the file has 60,077 (cut short?); "
     "as ASCII STL it holds no facets"),
    ("ASCII STL with a facet of four vertices", "facet of four", [], 2, None,
     "facet 0 (counting from 0) has 4 vertices; every facet needs exactly three"),
    ("ASCII STL with BOM, CRLF, tabs, exponents", "odd text", [], 0, "closed: yes", ""),
    ("ASCII STL whose solid is named with keywords", "keyword name", [], 0, "closed: yes", ""),
    ("output into a missing directory", "binary", ["--output", "{tmp}/missing/out.ply"], 2, None,
     "out.ply: the directory"),
    ("output onto a directory", "binary", ["--output", "{tmp}"], 2, None, "is a directory; give the mesh"),
    ("torus of 2 rings", None, ["--rings", "2"], 2, None, "--rings 2: a torus needs at least 3"),
    ("torus with NaN noise", None, ["--noise", "nan"], 2, None, "--noise nan: the noise must be"),
    ("torus written", None, ["--rings", "12", "--segments", "8", "--output", "{tmp}/torus.stl"], 0,
     "torus.stl: the welded torus (12 x 8, made here; not read from any file), 96 vertices", ""),
]


def make_input(kind, tmp_path, soup):
    path = tmp_path / "in.stl"
    if kind == "binary":
        write_stl_binary(path, soup)
    elif kind == "nan corner":
        write_stl_binary(path, with_nan_corner(soup))
    elif kind == "directory":
        path = tmp_path / "meshes"
        path.mkdir()
    elif kind == "trimesh text":
        write_stl_text(path, soup)
    elif kind == "trimesh":
        trimesh_ascii(path, soup)
    elif kind == "named text":
        write_stl_text(path, soup, solid="part", blank_line=False)
        path.write_text(path.read_text().upper())
    elif kind == "solid header":
        write_stl_binary(path, soup, header=b"solid exported by a CAD tool")
    elif kind == "exact":  # shared corners bit for bit equal where the torus's formula gives them so
        write_stl_binary(path, weld_mesh.torus_soup(RINGS, SEGMENTS, noise=0.0))
    elif kind == "empty":
        path.write_bytes(b"")
    elif kind == "cut short":
        write_stl_binary(path, soup, header=b"solid exported by a CAD tool")
        path.write_bytes(path.read_bytes()[:-7])
    elif kind == "facet of four":
        write_stl_text(path, soup)
        with_facet_of_four(path)
    elif kind == "keyword name":
        write_stl_text(path, soup, solid="facet vertex 1 2 3")
    elif kind == "odd text":
        write_stl_text(path, soup, odd=True)
    return path


@pytest.mark.parametrize("kind, options, status, out, err", [case[1:] for case in CASES],
                         ids=[case[0] for case in CASES])
def test_refusals_and_warnings(tmp_path, soup, kind, options, status, out, err, capsys):
    command = [option.replace("{tmp}", str(tmp_path)) for option in options]
    if kind is not None:
        command = ["--input", str(make_input(kind, tmp_path, soup)), *command]
    with warnings.catch_warnings(record=True) as raised:  # NumPy's overflow notes are noise here
        warnings.simplefilter("always")
        assert weld_mesh.main(command) == status
    assert [str(warning.message) for warning in raised] == []
    captured = capsys.readouterr()
    if status == 2:
        assert captured.err.count("\n") == 1 and captured.err.startswith("weld_mesh.py: ")
    else:
        assert captured.err.count("\n") == (1 if err else 0)
    assert err in captured.err
    if out is not None:
        assert out in captured.out


def test_a_file_that_cannot_be_read_is_one_line(tmp_path, soup, monkeypatch, capsys):
    # as root a mode of 000 still reads, so the refusal the system would give is made here
    path = tmp_path / "locked.stl"
    write_stl_binary(path, soup)

    def refuse(self):
        raise PermissionError(13, "Permission denied", str(self))

    monkeypatch.setattr(Path, "read_bytes", refuse)
    assert weld_mesh.main(["--input", str(path)]) == 2
    err = capsys.readouterr().err
    assert err == f"weld_mesh.py: {path}: cannot read it (Permission denied)\n"
