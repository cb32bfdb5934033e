"""The benchmarks keep their output out of the tracked reports unless asked.

docs/ holds the recorded runs the README quotes, so a quick or exploratory
run must print (or write where --output says) and leave docs/ alone. The
measurements themselves are replaced by a stub here: what is checked is
where each script's report goes, which costs nothing to run.
"""
import hashlib
import importlib
import os
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "bench"))
pytest.importorskip("scipy")  # the benches import it at top level or in their cases

STUB_LINE = "| stub case | 1 ms |"


def stub_measure(*args):
    print(STUB_LINE)  # a measurement prints its lines as they come
    return [STUB_LINE]


def tracked_docs():
    return {path.name: hashlib.sha256(path.read_bytes()).hexdigest()
            for path in sorted((ROOT / "docs").iterdir()) if path.is_file()}


def stub_compare(monkeypatch):
    compare = importlib.import_module("compare")
    monkeypatch.setattr(compare, "measure", lambda args: ("\n".join(stub_measure(args)) + "\n", {}))
    return compare, ["--no-plot"]


def stub_scale(monkeypatch):
    scale = importlib.import_module("scale")
    monkeypatch.setattr(scale, "measure", stub_measure)
    return scale, ["--no-pin"]  # pinning would pin the test process itself


def stub_weld(monkeypatch):
    pytest.importorskip("meshio")
    weld = importlib.import_module("weld")
    torus = weld.weld_mesh.torus_soup
    monkeypatch.setattr(weld.weld_mesh, "torus_soup",
                        lambda rings, segments, noise: torus(6, 5, noise))
    monkeypatch.setattr(weld, "tools", lambda corners, tolerance: {
        "stub": lambda: (0.001, 30, True)})
    return weld, []


BENCHES = [stub_compare, stub_scale, stub_weld]


@pytest.mark.parametrize("stub", BENCHES, ids=["compare", "scale", "weld"])
def test_quick_run_prints_and_leaves_docs_untouched(stub, monkeypatch, capsys, tmp_path):
    module, options = stub(monkeypatch)
    before = tracked_docs()
    module.main(["--quick", *options])
    assert tracked_docs() == before
    out = capsys.readouterr().out
    assert "printed only" in out and ("stub" in out)

    path = tmp_path / "report.md"
    module.main(["--quick", "--output", str(path), *options])
    assert tracked_docs() == before
    assert "stub" in path.read_text()
    assert sorted(os.listdir(tmp_path)) == ["report.md"]


@pytest.mark.parametrize("stub", BENCHES, ids=["compare", "scale", "weld"])
def test_record_is_refused_for_quick_runs_and_names_the_tracked_report(stub, monkeypatch, capsys):
    module, options = stub(monkeypatch)
    with pytest.raises(SystemExit) as refused:
        module.main(["--quick", "--record", *options])
    assert refused.value.code == 2 and "--record" in capsys.readouterr().err
    report = importlib.import_module("report")
    args = module.parse(["--record", *options]) if hasattr(module, "parse") else None
    if args is not None:
        assert report.destinations(args, module.TRACKED) == [ROOT / module.TRACKED]
        assert (ROOT / module.TRACKED).is_file()


def test_the_least_busy_cpu_is_one_this_process_may_use():
    cpus = importlib.import_module("cpus")
    if not hasattr(os, "sched_getaffinity") or not Path("/proc/stat").exists():
        pytest.skip("no CPU affinity or /proc/stat here")
    allowed = os.sched_getaffinity(0)
    busy = cpus.busy_fractions(allowed, seconds=0.05)
    assert set(busy) <= allowed and all(0.0 <= value <= 1.0 for value in busy.values())
    try:
        one = cpus.OneCpu(True)
        if len(allowed) > 1:
            assert one.pinned and os.sched_getaffinity(0) == {one.cpu} and one.cpu in allowed
            with one.all():
                assert os.sched_getaffinity(0) == allowed
            assert f"CPU {one.cpu}" in one.describe()
    finally:
        os.sched_setaffinity(0, allowed)
