"""Each batch and grading benchmark runs once, on a tiny input, as the README
runs it, so that none can stop working unnoticed; the figures it prints are
checked for their shape (present, positive, every output's comparison
reported), never for their size: nothing is timed here."""
import json
import os
import re
import subprocess
import sys

BENCH = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "bench")


def run(script, *args):
    p = subprocess.run([sys.executable, script, *args], capture_output=True, text=True, timeout=600)
    assert p.returncode == 0, p.stdout + p.stderr
    return p.stdout


def seconds(out, label):
    """The figure in seconds printed after label at the start of a line."""
    found = re.search(r"^%s\s+([0-9.]+) s\b" % re.escape(label), out, re.M)
    assert found, "no figure for %r in:\n%s" % (label, out)
    return float(found.group(1))


def test_grade_arrays_bench(request):
    library, reference, source = (request.config.getoption(o)
                                  for o in ("--library", "--reference", "--source"))
    # The example is named: the tests run from a copy of python/ alone.
    out = run(os.path.join(BENCH, "grade_arrays_bench.py"), "--library", library,
              "--reference", reference, "--example", os.path.join(source, "examples", "grade.py"),
              "--rows", "2000", "--sample", "200", "--repeat", "1")
    assert "ctypes example, per call" in out and "grade_arrays / C++ loop" in out


def test_batch_bench(qxmark, request):
    out = run(os.path.join(BENCH, "batch_bench.py"), "--qxmark", qxmark, "--rows", "300",
              "--repeat", "1", "--source", request.config.getoption("--source"))
    for label in ("qxmark batch", "python -m qx_mark", "  of which start-up"):
        assert seconds(out, label) > 0
    ratio = re.search(r"^python / qxmark\s+([0-9.]+)x", out, re.M)
    assert ratio and float(ratio.group(1)) > 0, out


def test_project_batch_bench(qxmark, request, tmp_path):
    """bench/batch_bench.py, with this package's Python as its `python -m
    qx_mark`. The peers run where bench/peers has been installed (the test
    does not download them: npm ci there, or one run of the benchmark
    without --peers-if-installed, installs them); elsewhere the figures must
    say why they were not run. The page runs where the build has the web
    benchmark."""
    source = request.config.getoption("--source")
    figures = tmp_path / "figures.json"
    out = run(os.path.join(source, "bench", "batch_bench.py"), "--qxmark", qxmark,
              "--library", request.config.getoption("--library"), "--python", sys.executable,
              "--rows", "3000", "--jobs", "1,2", "--repeat", "1", "--python-rows", "3000",
              "--peers-if-installed", "--page-rows", "2000", "--json", str(figures))
    report = json.loads(figures.read_text())
    [size] = report["sizes"]
    assert size["rows"] == 3000 and size["bytes"] > 0 and size["output_bytes"] > size["bytes"]
    results = {r["name"]: r for r in size["results"]}
    for r in results.values():
        assert r["seconds"] > 0 and r["peak_kib"] > 0, r
    assert {"cat > /dev/null", "wc -l", "qxmark batch --jobs 1", "qxmark batch --jobs 2"} <= set(results)
    for name in ("python csv+ctypes", "python -m qx_mark"):
        assert results[name]["equal"] == "equal, byte for byte"
    # Each peer either ran and matched qxmark's grades, or is reported not run, with why.
    skipped = {s["name"]: s["why"] for s in size["skipped"]}
    for peer in ("duckdb", "polars"):
        ran = [r for name, r in results.items() if name.startswith(peer + ",")]
        if peer in skipped:
            assert not ran and skipped[peer] and "%s: not run: " % peer in out
        else:
            assert ran and all(r["equal"] in ("equal, byte for byte", "grades equal, other bytes") for r in ran)
    if report["page"] is None:
        assert report["page_skipped"] and "not run: " in out
    else:
        assert [f["what"] for f in report["page"]] == ["UTF-8", "Shift-JIS"]
        for f in report["page"]:
            assert f["equal"] is True and f["rows"] == 2000
            assert f["page"]["seconds"] > 0 and f["page"]["peakKiB"] > 0
