"""The installed type stubs accept correct calls and reject wrong ones."""
import subprocess
import sys
import textwrap

import pytest

pytest.importorskip("mypy")

CORRECT = """
    import numpy as np
    import rodu

    points = np.zeros((4, 3), np.float32)
    unique, index, inverse = rodu.unique_rows(points, 0.1, True, "lexicographic")
    reveal_type(unique)
    count: int = int(index.shape[0])
    rows = rodu.unique_rows(np.zeros((4, 3)), np.float32(0.5), None, b"axis")[0]
    reveal_type(rows)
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


def test_correct_use_type_checks(tmp_path):
    out = mypy(tmp_path, CORRECT)
    assert out.returncode == 0, out.stdout
    revealed = [line for line in out.stdout.splitlines() if "Revealed type" in line]
    assert "32Bit" in revealed[0] or "float32" in revealed[0]  # the overload for float32
    assert "64Bit" in revealed[1] or "float64" in revealed[1]


def test_wrong_query_type_is_reported(tmp_path):
    out = mypy(tmp_path, WRONG)
    assert out.returncode == 1
    assert "unique_rows" in out.stdout
