#!/usr/bin/env python3
"""Times `qxmark batch` on a generated attempt file beside reading it, DuckDB,
Polars and the page, each as its user runs it, with its peak memory.

    bench/batch_bench.py [--qxmark build/cli/qxmark] [--rows 10000000] [--jobs 1,2,4,8]
                         [--repeat 3] [--peers duckdb,polars] [--peer-threads 1,8]
                         [--peers-if-installed] [--package DIR] [--page-rows 1000000]
                         [--web-bench FILE] [--library build/libQX_Mark.so]
                         [--python-rows 2000000] [--python PYTHON] [--json FILE] [--markdown]

For each size in --rows a file of realistic attempts is generated
(bench/attempts.py). Each command runs as a whole process, as a user runs it,
in --repeat rounds; each round runs every command once in turn, so that a
burst of load from elsewhere on the machine falls on all of them alike. The
best time counts, and the largest peak resident set of any round (GNU time):

  cat > /dev/null, wc -l   what reading and counting the file cost
  qxmark batch FILE -o OUT --jobs N, for each N in --jobs; every N must write
                           the same bytes, or the run fails
  duckdb, polars           the peers in bench/peers/ (grade.mjs) through their
                           npm packages in Node, on each of --peer-threads
                           (all cores by default), writing what qxmark writes; each
                           output must equal qxmark's byte for byte (when the
                           bytes differ, the rows' (score, grade) pairs are
                           compared to say where), or the run fails
  python csv+ctypes        the csv module and the library through ctypes, row
                           by row (once, on the sizes up to --python-rows; a
                           library of "-" leaves it out)
  python -m qx_mark        with --python, an interpreter that has the qx_mark
                           package (once, on the sizes up to --python-rows)

The peers are installed on first use by `npm ci` into bench/peers/node_modules
(pinned by bench/peers/package-lock.json); with --peers-if-installed they are
skipped, and the run says so, where they have not been installed. The grade
ladders they grade by are read from the built npm package's engine (--package,
by default beside --qxmark's build: BUILD/web/package) by ladders.mjs.

The page: with --page-rows above 0, the web benchmark (--web-bench, by default
BUILD/web/bench.sh, web/bench/bench.mjs) grades a file of that many rows, in
UTF-8 and in Shift-JIS, in headless Chromium from picking the file to the
download link (each pick on a page at rest: after the last file's table is
in, and a second more), its output checked equal to the command's; its time is the
best of --repeat and its memory the largest total of Chromium's processes'
proportional set sizes over the runs.

--json FILE writes every figure as data; --markdown prints the README's table.
"""
import argparse
import filecmp
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from attempts import write_attempts  # noqa: E402  (beside this file)

TIME = "/usr/bin/time"  # GNU time, for the peak memory of each command
PEERS_DIR = os.path.join(HERE, "peers")
PEERS = ("duckdb", "polars")
PEER_PACKAGES = {"duckdb": "@duckdb/node-api", "polars": "nodejs-polars"}

PYTHON_GRADER = r"""
import csv, ctypes, sys
lib = ctypes.CDLL(sys.argv[2])
get_score = lib.GetScore
get_score.restype = ctypes.c_int32
get_score.argtypes = [ctypes.c_int32] * 8 + [ctypes.c_char_p]
text = ctypes.create_string_buffer(16)
with open(sys.argv[1], newline="") as src, open(sys.argv[3], "w", newline="") as dst:
    reader = csv.reader(src)
    writer = csv.writer(dst, lineterminator="\n")
    header = next(reader)
    at = [header.index(c) for c in ("total", "errors1", "errors2", "errors3", "duration")]
    ladder = header.index("ladder")
    writer.writerow(header + ["score", "grade", "error"])
    for row in reader:
        t, e1, e2, e3, d = (int(row[i]) for i in at)
        score = get_score(t, e1, e2, e3, 0, 0, d, 0 if row[ladder] in "aA" else 1, text)
        writer.writerow(row + [score, text.value.decode("cp932"), ""])
"""


def run_once(command, stdout_path=None):
    """Runs command with stdout to stdout_path (or /dev/null); returns (seconds, peak KiB).

    The peak comes from /usr/bin/time: a child forked from this interpreter
    would count the interpreter's memory as its own.
    """
    with tempfile.NamedTemporaryFile("r") as peak, open(stdout_path or os.devnull, "wb") as out:
        start = time.perf_counter()
        p = subprocess.run([TIME, "-f", "%M", "-o", peak.name, *command], stdout=out,
                           stderr=subprocess.PIPE)
        elapsed = time.perf_counter() - start
        kib = int(peak.read().split()[-1])
    if p.returncode != 0:
        sys.exit("%s failed (%d): %s" % (" ".join(command), p.returncode, p.stderr.decode()[-2000:]))
    return elapsed, kib


def digest(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def compare_grades(reference, other):
    """Compares the (score, grade) pair of every row of two outputs; returns
    None when all are equal, else where and how the first pair differs."""
    with open(reference, "rb") as a, open(other, "rb") as b:
        line = 0
        for x, y in zip(a, b):
            line += 1
            # score,grade,error are the last three fields; the error is empty.
            px, py = x.rstrip(b"\r\n").split(b",")[-3:-1], y.rstrip(b"\r\n").split(b",")[-3:-1]
            if px != py:
                return "line %d: qxmark %s, this %s" % (line, b",".join(px).decode(errors="replace"),
                                                      b",".join(py).decode(errors="replace"))
        rest_a, rest_b = a.read(1), b.read(1)
    if rest_a or rest_b:
        return "after line %d, only %s output has more rows" % (line, "qxmark's" if rest_a else "this")
    return None


def prepare_peers(names, install, package, node, tmp):
    """Returns (ladders file or None, {peer: why it is skipped})."""
    skipped = {}
    if not names:
        return None, skipped
    why = None
    if not (node and shutil.which(node)):
        why = "no node on PATH"
    elif not os.path.exists(os.path.join(package, "qx_mark_engine_wasm.js")):
        why = ("no npm package built at %s: the grade ladders are read from its engine "
               "(build the qx_mark_web target, or give --package)" % package)
    else:
        missing = [n for n in names
                   if not os.path.isdir(os.path.join(PEERS_DIR, "node_modules", PEER_PACKAGES[n]))]
        if missing and not install:
            why = ("not installed (npm ci in bench/peers installs them; the tests leave that "
                   "download to whoever runs the benchmark)")
        elif missing:
            npm = shutil.which("npm")
            if not npm:
                why = "not installed, and no npm to install them"
            else:
                print("installing the peers: npm ci in %s" % PEERS_DIR, flush=True)
                p = subprocess.run([npm, "ci", "--no-audit", "--no-fund", "--prefer-offline"],
                                   cwd=PEERS_DIR, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                   text=True)
                if p.returncode != 0:
                    sys.exit("npm ci in %s failed (%d):\n%s" % (PEERS_DIR, p.returncode, p.stdout[-3000:]))
    if why:
        return None, {n: why for n in names}
    ladders = os.path.join(tmp, "ladders.json")
    with open(ladders, "wb") as out:
        p = subprocess.run([node, os.path.join(PEERS_DIR, "ladders.mjs"), package], stdout=out,
                           stderr=subprocess.PIPE)
    if p.returncode != 0:
        sys.exit("reading the ladders from %s failed: %s" % (package, p.stderr.decode()[-2000:]))
    return ladders, skipped


def run_page(web_bench, rows, repeat, tmp):
    """The web benchmark's file figures (web/bench/bench.mjs --json), or (None, why)."""
    if not os.path.exists(web_bench):
        return None, ("no web benchmark at %s (a build with the web tests makes it; or give "
                      "--web-bench)" % web_bench)
    out = os.path.join(tmp, "page.json")
    p = subprocess.run([web_bench, "--rows", str(rows), "--calls", "65536", "--repeat", str(repeat),
                        "--json", out], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if p.returncode != 0:
        sys.exit("%s failed (%d):\n%s" % (web_bench, p.returncode, p.stdout[-3000:]))
    with open(out) as f:
        return json.load(f)["files"], None


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--qxmark", default="build/cli/qxmark")
    parser.add_argument("--rows", default="10000000", help="sizes, comma-separated")
    parser.add_argument("--jobs", default="1,2,4,8")
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--peers", default=",".join(PEERS), help="duckdb,polars, or none")
    parser.add_argument("--peer-threads", default=str(len(os.sched_getaffinity(0))),
                        help="thread counts for each peer, comma-separated (default: every core)")
    parser.add_argument("--peers-if-installed", action="store_true",
                        help="skip the peers where bench/peers has not been installed")
    parser.add_argument("--node", default="node")
    parser.add_argument("--package", help="the built npm package (default BUILD/web/package)")
    parser.add_argument("--page-rows", type=int, default=1000000, help="0 leaves the page out")
    parser.add_argument("--web-bench", help="the web benchmark (default BUILD/web/bench.sh)")
    parser.add_argument("--library", default="build/libQX_Mark.so")
    parser.add_argument("--python-rows", type=int, default=2000000)
    parser.add_argument("--python", help="a Python that can import qx_mark")
    parser.add_argument("--json", help="write the figures to this file")
    parser.add_argument("--markdown", action="store_true", help="print the README's table")
    args = parser.parse_args()
    sizes = [int(n) for n in args.rows.split(",")]
    jobs = [int(n) for n in args.jobs.split(",")]
    peers = [] if args.peers == "none" else args.peers.split(",")
    if any(p not in PEERS for p in peers):
        parser.error("--peers takes %s, or none" % ",".join(PEERS))
    build = os.path.dirname(os.path.dirname(os.path.abspath(args.qxmark)))
    package = args.package or os.path.join(build, "web", "package")
    web_bench = args.web_bench or os.path.join(build, "web", "bench.sh")

    cores = len(os.sched_getaffinity(0))
    report = {"cores": cores, "repeat": args.repeat, "load_before": os.getloadavg()[0], "sizes": []}
    print("%d cores available, load average %.1f; %d rounds, each time the best, memory the "
          "largest peak" % (cores, report["load_before"], args.repeat), flush=True)
    with tempfile.TemporaryDirectory(dir=os.environ.get("TMPDIR")) as tmp:
        ladders, skipped = prepare_peers(peers, not args.peers_if_installed, package, args.node, tmp)
        path = os.path.join(tmp, "attempts.csv")
        output = os.path.join(tmp, "graded.csv")
        reference = os.path.join(tmp, "reference.csv")
        for rows in sizes:
            write_attempts(path, rows)
            size = os.path.getsize(path)
            # (name, command, writes a file, peer)
            commands = [("cat > /dev/null", ["cat", path], False, None),
                        ("wc -l", ["wc", "-l", path], False, None)]
            commands += [("qxmark batch --jobs %d" % n,
                          [args.qxmark, "batch", path, "-o", output, "--jobs", str(n)], True, None)
                         for n in jobs]
            if ladders:
                commands += [("%s, %d thread%s" % (p, n, "s"[:n > 1]),
                              [args.node, os.path.join(PEERS_DIR, "grade.mjs"), p, path, output, ladders,
                               str(n)], True, p)
                             for p in peers for n in (int(t) for t in args.peer_threads.split(","))]
            best = {name: (float("inf"), 0) for name, *_ in commands}
            qxmark_digest, equal = None, {}
            for _ in range(args.repeat):
                for name, command, writes, peer in commands:
                    if writes and os.path.exists(output):
                        os.unlink(output)  # each run writes a new file, as a user's would
                    seconds, kib = run_once(command)
                    best[name] = (min(best[name][0], seconds), max(best[name][1], kib))
                    if not writes:
                        continue
                    d = digest(output)
                    if peer is None:
                        if qxmark_digest is None:
                            qxmark_digest = d
                            shutil.copyfile(output, reference)
                        elif d != qxmark_digest:
                            sys.exit("%s wrote other bytes than qxmark batch --jobs %d" % (name, jobs[0]))
                    elif d != qxmark_digest:
                        where = compare_grades(reference, output)
                        if where:
                            sys.exit("%s graded otherwise than qxmark batch: %s" % (name, where))
                        equal[name] = "grades equal, other bytes"
                    else:
                        equal.setdefault(name, "equal, byte for byte")
            once = []
            if rows <= args.python_rows and args.library != "-":
                once.append(("python csv+ctypes", [sys.executable, "-c", PYTHON_GRADER, path,
                                                   args.library, output]))
            if rows <= args.python_rows and args.python:
                once.append(("python -m qx_mark", [args.python, "-m", "qx_mark", path, "-o", output]))
            for name, command in once:
                best[name] = run_once(command)
                if not filecmp.cmp(output, reference, shallow=False):
                    sys.exit("%s wrote other bytes than qxmark batch" % name)
                equal[name] = "equal, byte for byte"

            wc = best["wc -l"][0]
            one = best.get("qxmark batch --jobs 1", (None,))[0]
            results = []
            print("\n%d rows, %.1f MiB" % (rows, size / 2**20))
            print("  %-28s %9s %12s %12s %9s" % ("", "time", "rows/s", "peak memory", "vs wc -l"))
            for name, (seconds, kib) in best.items():
                line = "  %-28s %8.3fs %10.2f M %9.1f MiB %8.1fx" % (
                    name, seconds, rows / seconds / 1e6, kib / 1024, seconds / wc)
                if name.startswith("qxmark") and one:
                    line += "   %.2fx the one-job speed" % (one / seconds)
                if name in equal:
                    line += "   output: %s" % equal[name]
                print(line)
                results.append({"name": name, "seconds": seconds, "peak_kib": kib, "equal": equal.get(name)})
            print("  every --jobs wrote the same %d bytes" % os.path.getsize(reference))
            for peer, why in skipped.items():
                print("  %s: not run: %s" % (peer, why))
            report["sizes"].append({"rows": rows, "bytes": size, "output_bytes": os.path.getsize(reference),
                                    "results": results,
                                    "skipped": [{"name": p, "why": w} for p, w in skipped.items()]})

        page = None
        if args.page_rows > 0:
            print("\nthe page: %d rows, best of %d (web/bench/bench.mjs)" % (args.page_rows, args.repeat),
                  flush=True)
            page, why = run_page(web_bench, args.page_rows, args.repeat, tmp)
            if page is None:
                print("  not run: %s" % why)
                report["page_skipped"] = why
            for f in page or []:
                print("  %-10s %8.3fs %9.1f MiB (%.1f MiB before the file), output equal to qxmark's; "
                      "qxmark batch %.3fs, --jobs 1 %.3fs" % (
                          f["what"], f["page"]["seconds"], f["page"]["peakKiB"] / 1024,
                          f["page"]["idleKiB"] / 1024, f["command"], f["single"]))
        report["page"] = page
    report["load_after"] = os.getloadavg()[0]
    print("\nload average %.1f at the end" % report["load_after"])
    if args.json:
        with open(args.json, "w") as f:
            json.dump(report, f, indent=1)
    if args.markdown:
        print_markdown(report)


def print_markdown(report):
    """The README's tables: the largest size, then the page."""
    size = report["sizes"][-1]
    wc = next(r["seconds"] for r in size["results"] if r["name"] == "wc -l")
    print("\n| %s rows (%d MiB) | time | peak memory | against `wc -l` | output |"
          % (format(size["rows"], ","), round(size["bytes"] / 2**20)))
    print("| --- | --- | --- | --- | --- |")
    for r in size["results"]:
        name = r["name"]
        for peer, label in (("duckdb", "DuckDB"), ("polars", "Polars")):
            if name.startswith(peer + ","):
                name = label + name[len(peer):]
                break
        else:
            name = "`%s`" % name
        print("| %s | %.3f s | %.1f MiB | %.1f× | %s |" % (
            name, r["seconds"], r["peak_kib"] / 1024, r["seconds"] / wc,
            "equal to qxmark's" if r["equal"] else ""))
    if report.get("page"):
        print("\n| %s rows | the page in Chromium | its peak memory (before the file) | `qxmark batch` "
              "(every core) | `--jobs 1` | output |" % format(report["page"][0]["rows"], ","))
        print("| --- | --- | --- | --- | --- | --- |")
        for f in report["page"]:
            print("| %s, %.1f MB | %.3f s | %.0f MiB (%.0f MiB) | %.3f s | %.3f s | equal to qxmark's |" % (
                f["what"], f["bytes"] / 1e6, f["page"]["seconds"], f["page"]["peakKiB"] / 1024,
                f["page"]["idleKiB"] / 1024, f["command"], f["single"]))


if __name__ == "__main__":
    main()
