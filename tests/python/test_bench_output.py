"""The benchmarks keep their output out of the tracked reports unless asked.

docs/ holds the recorded runs the README quotes, so a quick or exploratory
run must print (or write where --output says) and leave docs/ alone. The
measurements themselves are replaced by a stub here: what is checked is
where each script's report goes, which costs nothing to run.
"""
import hashlib
import os
import subprocess
import sys
from pathlib import Path

import pytest

from conftest import ROOT, imports_from

pytest.importorskip("scipy")  # the benches import it at top level or in their cases

STUB_LINE = "| stub case | 1 ms |"


def stub_measure(*args):
    print(STUB_LINE)  # a measurement prints its lines as they come
    return [STUB_LINE]


def tracked_docs():
    return {path.name: hashlib.sha256(path.read_bytes()).hexdigest()
            for path in sorted((ROOT / "docs").iterdir()) if path.is_file()}


def stub_compare(monkeypatch, bench):
    compare = bench("compare")
    monkeypatch.setattr(compare, "measure", lambda args: ("\n".join(stub_measure(args)) + "\n", {}))
    return compare, ["--no-plot"]


def stub_scale(monkeypatch, bench):
    scale = bench("scale")
    monkeypatch.setattr(scale, "measure", stub_measure)
    return scale, ["--no-pin"]  # pinning would pin the test process itself


def stub_weld(monkeypatch, bench):
    pytest.importorskip("meshio")
    weld = bench("weld")
    torus = weld.weld_mesh.torus_soup
    monkeypatch.setattr(weld.weld_mesh, "torus_soup",
                        lambda rings, segments, noise: torus(6, 5, noise))
    monkeypatch.setattr(weld, "tools", lambda corners, tolerance: {
        "stub": lambda: (0.001, 30, True)})
    return weld, []


def stub_scale_out(monkeypatch, bench):
    scale_out = bench("scale_out")
    monkeypatch.setattr(scale_out, "measure", stub_measure)
    return scale_out, ["--no-pin"]


BENCHES = [stub_compare, stub_scale, stub_weld, stub_scale_out]


@pytest.mark.parametrize("stub", BENCHES, ids=["compare", "scale", "weld", "scale_out"])
def test_quick_run_prints_and_leaves_docs_untouched(stub, bench, monkeypatch, capsys, tmp_path):
    module, options = stub(monkeypatch, bench)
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
    assert "--record" not in path.read_text()  # a quick report does not claim to be the record


@pytest.mark.parametrize("stub", BENCHES, ids=["compare", "scale", "weld", "scale_out"])
def test_record_is_refused_for_quick_runs_and_names_the_tracked_report(stub, bench, monkeypatch, capsys):
    module, options = stub(monkeypatch, bench)
    with pytest.raises(SystemExit) as refused:
        module.main(["--quick", "--record", *options])
    assert refused.value.code == 2 and "--record" in capsys.readouterr().err
    report = bench("report")
    args = module.parse(["--record", *options]) if hasattr(module, "parse") else None
    if args is not None:
        assert report.destinations(args, module.TRACKED) == [ROOT / module.TRACKED]
        assert (ROOT / module.TRACKED).is_file()


def test_the_least_busy_cpu_is_one_this_process_may_use(bench):
    cpus = bench("cpus")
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


CHECK_NO_TRACE = """
import sys
from pathlib import Path
from conftest import ROOT, imports_from
names = {"report", "cpus", "scale", "compare"}
path, before = list(sys.path), set(sys.modules)
with imports_from(ROOT / "bench") as import_module:
    for name in names:
        import_module(name)
    assert any(entry.endswith("floor") for entry in sys.path)  # scale.py adds bench/floor itself
assert sys.path == path, sys.path
assert not (names | {"floor"}) & (set(sys.modules) - before), set(sys.modules) - before
"""


def test_bench_scripts_leave_no_trace_on_imports():
    # in a fresh interpreter: in this one the module's own `bench` fixture has them loaded
    subprocess.run([sys.executable, "-c", CHECK_NO_TRACE], check=True, cwd=Path(__file__).parent)
