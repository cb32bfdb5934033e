"""The README's performance blocks are the recorded runs in docs/, rebuilt.

Recording a run (bench/scale.py, bench/weld.py, bench/scale_out.py --record) without
rebuilding the README, or editing a figure by hand, fails here; the fix is
`python bench/readme_tables.py --write`.
"""
import importlib
import re
import sys

from conftest import ROOT


def test_readme_blocks_match_the_records(bench):
    tables = bench("readme_tables")
    readme = (ROOT / "README.md").read_text()
    assert tables.rewrite(readme, tables.generated()) == readme, (
        "README.md's performance figures differ from docs/: run python bench/readme_tables.py --write")


def test_each_block_is_rebuilt_from_its_record(bench, tmp_path):
    tables = bench("readme_tables")
    stale = "<!-- begin scale -->\n| old | 9.9x |\n<!-- end scale -->\n<!-- begin weld -->\n<!-- end weld -->\n"
    stale += "<!-- begin dask -->\n<!-- end dask -->\n"
    rebuilt = tables.rewrite(stale, tables.generated())
    assert "9.9x" not in rebuilt
    for name, (source, make) in tables.BLOCKS.items():
        body = "\n".join(make((ROOT / source).read_text()))
        assert body in rebuilt and f"generated from {source}" in rebuilt


def test_the_welding_example_prints_what_the_readme_shows(monkeypatch, capsys):
    # the README's example output, times elided, is what the command prints now
    readme = (ROOT / "README.md").read_text()
    shown = readme.split("It prints (times elided", 1)[1].split("```\n", 2)[1].splitlines()
    sys.path.insert(0, str(ROOT / "examples"))
    try:
        weld_mesh = importlib.import_module("weld_mesh")
    finally:
        sys.path.remove(str(ROOT / "examples"))
    timed = weld_mesh.timed
    monkeypatch.setattr(weld_mesh, "timed", lambda function, repeats=3: timed(function, 1))
    assert weld_mesh.main([]) == 0
    printed = capsys.readouterr().out
    printed = re.sub(r"in [0-9.]+ ms", "in … ms", re.sub(r"\([0-9.]+x slower\)", "(….x slower)", printed))
    assert printed.splitlines() == shown


def test_the_scale_out_summary_quotes_the_recorded_run(bench):
    # The prose above the rodu_dask table sums it up in speed-ups; each one it
    # quotes must stand in the table, or a new record leaves the prose stale.
    tables = bench("readme_tables")
    readme = (ROOT / "README.md").read_text()
    summary = readme.split("in the recorded run, it beats one", 1)[1].split("table below", 1)[0]
    quoted = re.findall(r"\b\d+\.\d+x", summary)
    assert len(quoted) >= 3, summary
    block = "\n".join(tables.BLOCKS["dask"][1]((ROOT / tables.BLOCKS["dask"][0]).read_text()))
    recorded = set(re.findall(r"\b\d+\.\d+x", block))
    assert set(quoted) <= recorded, f"README quotes {sorted(set(quoted) - recorded)}, not in the recorded run"
