"""The installed type stubs accept correct calls and reject wrong ones."""
import shutil
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

pytest.importorskip("mypy")

CORRECT = """
    from typing import Any

    import numpy as np
    import rodu

    points = np.zeros((4, 3), np.float32)
    unique, index, inverse = rodu.unique_rows(points, 0.1, True, "lexicographic")
    reveal_type(unique)
    count: int = int(index.shape[0])
    rows = rodu.unique_rows(np.zeros((4, 3)), np.float32(0.5), None, b"axis")[0]
    reveal_type(rows)
    untyped: "np.ndarray[Any, np.dtype[Any]]" = np.zeros((4, 3))
    reveal_type(rodu.unique_rows(untyped, 0.1, False, "axis")[0])
"""

WRONG = """
    import rodu

    rodu.unique_rows([[0.0, 1.0]], 0.1, False, "axis")
"""


def mypy(tmp_path, source):
    path = tmp_path / "snippet.py"
    path.write_text(textwrap.dedent(source))
    return subprocess.run([sys.executable, "-m", "mypy", "--strict", "--no-incremental",
                           "--cache-dir", str(tmp_path / "cache"), str(path)],
                          capture_output=True, text=True)


def pyright(tmp_path, source):
    checker = shutil.which("basedpyright", path=str(Path(sys.executable).parent))
    if checker is None:
        pytest.skip("basedpyright is not installed")
    path = tmp_path / "snippet.py"
    path.write_text(textwrap.dedent(source))
    return subprocess.run([checker, "--pythonpath", sys.executable, str(path)],
                          capture_output=True, text=True)


def check_revealed(revealed):
    assert "32Bit" in revealed[0] or "float32" in revealed[0]  # float32 in, float32 out
    assert "64Bit" in revealed[1] or "float64" in revealed[1]
    # an element type not known statically stays unknown, not float32
    assert "32Bit" not in revealed[2] and "float32" not in revealed[2]
    assert "64Bit" not in revealed[2] and "float64" not in revealed[2]


def test_correct_use_type_checks(tmp_path):
    out = mypy(tmp_path, CORRECT)
    assert out.returncode == 0, out.stdout
    check_revealed([line for line in out.stdout.splitlines() if "Revealed type" in line])


def test_pyright_agrees(tmp_path):
    out = pyright(tmp_path, CORRECT)
    revealed = [line for line in out.stdout.splitlines() if "Type of" in line]
    assert len(revealed) == 3, out.stdout
    check_revealed([line.split(" is ", 1)[1] for line in revealed])
    assert " error" not in out.stdout.replace("0 errors", ""), out.stdout


def test_wrong_query_type_is_reported(tmp_path):
    out = mypy(tmp_path, WRONG)
    assert out.returncode == 1
    assert "unique_rows" in out.stdout


DASK_CORRECT = """
    import dask.array as da
    import numpy as np
    import rodu_dask

    points = da.zeros((4, 3), chunks=(2, 3), dtype=np.float32)
    unique, index, inverse = rodu_dask.unique_rows(points, 0.1, True, "axis")
    reveal_type(unique)
    more = rodu_dask.unique_rows(np.zeros((4, 3)), np.float32(0.5), None, b"lexicographic")[2]
    ranges = rodu_dask.last_run.get("ranges")
"""

DASK_WRONG = """
    import numpy as np
    import rodu_dask

    rodu_dask.unique_rows(np.zeros((4, 3)), "0.1", "yes", 1)
"""


def test_rodu_dask_is_typed(tmp_path):
    # Without its marker a strict mypy refuses the import itself, and every
    # result is Any; with it, a call takes the arguments rodu.unique_rows takes.
    pytest.importorskip("dask")
    out = mypy(tmp_path, DASK_CORRECT)
    assert out.returncode == 0, out.stdout
    assert any("Revealed type" in line and "Array" in line for line in out.stdout.splitlines()), out.stdout
    wrong = mypy(tmp_path, DASK_WRONG)
    assert wrong.returncode == 1
    assert [line.split("Argument ", 1)[1][:1] for line in wrong.stdout.splitlines() if "[arg-type]" in line] \
        == ["2", "3", "4"], wrong.stdout


def test_pyright_reads_rodu_dask(tmp_path):
    pytest.importorskip("dask")
    out = pyright(tmp_path, DASK_CORRECT)
    assert any("Type of" in line and '"Array"' in line for line in out.stdout.splitlines()), out.stdout
    assert " error" not in out.stdout.replace("0 errors", ""), out.stdout
