"""Grades class files on a Dask cluster: `qxmark batch`, with the rows graded
by the cluster's workers.

    python grade_on_dask.py [--scheduler ADDRESS] [--workers N]
                            [--blocksize SIZE] INPUT OUTPUT_DIR
                            [qxmark batch options...]

INPUT is a file or a glob ('classes/*.csv'). Each file is graded as
`qxmark batch [options] FILE` grades it, with the same options: this
process reads its header and cuts the rest into pieces of whole records
with the engine's splitter (the one --jobs uses); each piece is graded on a
worker by the engine's piece grading (the loop --jobs and the page's
workers run) and written as OUTPUT_DIR/part-NNNNN; the reports come back in
input order. The parts, joined in order (`cat OUTPUT_DIR/part-*`), are the
command's output byte for byte: the title rows and header, blank rows,
absent students, the input's encoding and delimiter; stderr gets the
command's lines (the rows that could not be graded, --summary) and the exit
status is the command's. Several files each get a folder of their own in
OUTPUT_DIR, named by the file, and the exit status is the worst of theirs.

Without --scheduler, a local cluster of worker processes on this machine
does the work. The workers need qx_mark installed and OUTPUT_DIR on a
file system they share with this process.
"""
import argparse
import collections
import contextlib
import glob
import logging
import math
import os
import sys

from dask.utils import parse_bytes
from distributed import Client, LocalCluster, default_client

from qx_mark import _core

#: The program's name in the engine's messages.
PROGRAM = os.path.basename(__file__)
#: Pieces in flight for each thread of the cluster: enough that a thread
#: never waits for the next, few enough that this process holds only
#: these pieces' bytes at a time.
PIECES_PER_THREAD = 2
#: No piece is made smaller than this (each costs a task and a file) or
#: larger than this: the engine cuts and grades pieces of a MiB or less
#: in one pass over bytes in cache, and larger ones measured several times
#: slower (python/bench/dask_bench.py).
PIECE_BOUNDS = (256 << 10, 1 << 20)


def input_paths(inputs):
    """The files a path, a glob or a list of them names, in order; a name
    that matches nothing is an error, as a missing file is."""
    paths = []
    for name in [inputs] if isinstance(inputs, str) else inputs:
        found = sorted(glob.glob(name)) if glob.has_magic(name) else [name]
        if not found:
            raise FileNotFoundError(2, "No such file or directory", name)
        paths += found
    for path in paths:
        if not os.path.isfile(path):
            raise FileNotFoundError(2, "No such file or directory", path)
    return paths


def choose_blocksize(total, threads):
    """Bytes a piece: two pieces for every thread of the cluster, within
    PIECE_BOUNDS."""
    wanted = math.ceil(total / max(1, threads * PIECES_PER_THREAD))
    return min(max(wanted, PIECE_BOUNDS[0]), PIECE_BOUNDS[1])


def part_path(folder, number, suffix):
    return os.path.join(folder, "part-%05d%s" % (number, suffix))


def grade_piece(words, header, piece, lang, path):
    """On a worker: grades a piece as the run's engine would, writes its
    rows to path, and returns the piece's report for the run."""
    output, report = _core.grade_piece(PROGRAM, words, header, piece, lang)
    with open(path, "wb") as f:
        f.write(output)
    return report


Graded = collections.namedtuple("Graded", "status parts diagnostics")


def grade_file(path, folder, words=(), blocksize=None, lang=None, stderr=None):
    """Grades one file as `qxmark batch WORDS path` would, on the current
    Dask client, into folder/part-NNNNN (its suffix the file's). blocksize:
    bytes a piece (None: chosen from the file's size and the cluster's
    threads); lang: the language of messages (None: the environment's);
    stderr: a binary stream that gets the command's stderr as it comes
    (None: it is only returned). Returns (exit status, the parts' paths in
    order, the stderr bytes). ValueError with the command's words for words
    it refuses; OSError for a file that cannot be read."""
    client = default_client()
    lang = lang or _core.user_lang()
    if blocksize is None:
        threads = sum(client.nthreads().values())
        blocksize = choose_blocksize(os.path.getsize(path), threads)
    words = list(words)
    said = []

    def say(text):
        if text:
            said.append(text)
            if stderr is not None:
                stderr.write(text)
                stderr.flush()

    os.makedirs(folder, exist_ok=True)
    suffix = os.path.splitext(path)[1]
    parts = [part_path(folder, 0, suffix)]
    run, pieces, header, output, diagnostics = _core.split_start(
        PROGRAM, words, path, blocksize, lang)
    with open(parts[0], "wb") as f:
        f.write(output)
    say(diagnostics)
    if pieces:
        header = client.scatter(header, broadcast=True)
        in_flight = collections.deque()
        limit = max(1, sum(client.nthreads().values()) * PIECES_PER_THREAD)
        ended = False
        while True:
            batch = []
            while not ended and len(in_flight) + len(batch) < limit:
                piece = _core.split_next(run)
                if piece is None:
                    ended = True
                else:
                    batch.append(piece)
            # The pieces go to the workers directly, all in one exchange,
            # rather than through the scheduler inside each task.
            for piece in client.scatter(batch, hash=False) if batch else []:
                parts.append(part_path(folder, len(parts), suffix))
                in_flight.append(client.submit(grade_piece, words, header, piece, lang,
                                               parts[-1], pure=False))
            if not in_flight:
                break
            more, output, diagnostics = _core.split_add(run, in_flight.popleft().result())
            say(diagnostics)
            if not more:
                # The run ended with this piece: the pieces after it are not
                # written, as the command writes no row after it.
                for future in in_flight:
                    future.cancel()
                kept = len(parts) - len(in_flight)
                for gone in parts[kept:]:
                    with contextlib.suppress(FileNotFoundError):
                        os.remove(gone)
                del parts[kept:]
                break
    status, output, diagnostics = _core.split_finish(run)
    if output:
        parts.append(part_path(folder, len(parts), suffix))
        with open(parts[-1], "wb") as f:
            f.write(output)
    say(diagnostics)
    return Graded(status, parts, b"".join(said))


def grade_files(inputs, output, words=(), blocksize=None, lang=None, stderr=None):
    """grade_file for each file inputs (a path, a glob or a list) names:
    one file's parts in output, several files' each in output/NAME."""
    paths = input_paths(inputs)
    return [grade_file(p, output if len(paths) == 1 else os.path.join(output, os.path.basename(p)),
                       words, blocksize, lang, stderr) for p in paths]


def main(argv=None):
    parser = argparse.ArgumentParser(
        description="Grades class files as qxmark batch does, the rows graded on a Dask "
                    "cluster; the options after OUTPUT_DIR are qxmark batch's.")
    parser.add_argument("input", help="a class file or a glob of them ('classes/*.csv')")
    parser.add_argument("output", help="the folder for part-NNNNN")
    parser.add_argument("--scheduler", metavar="ADDRESS",
                        help="a running Dask scheduler (default: a local cluster)")
    parser.add_argument("--workers", type=int, metavar="N",
                        help="worker processes of the local cluster (default: Dask's choice)")
    parser.add_argument("--blocksize", type=parse_bytes, metavar="SIZE",
                        help="input bytes a piece (default: from the file's size and the "
                             "cluster's threads)")
    args, words = parser.parse_known_args(argv)
    stderr = sys.stderr.buffer
    try:
        paths = input_paths(args.input)
        with contextlib.ExitStack() as stack:
            if args.scheduler:
                stack.enter_context(Client(args.scheduler))
            else:
                cluster = stack.enter_context(LocalCluster(
                    n_workers=args.workers, processes=True, dashboard_address=None,
                    silence_logs=logging.ERROR))
                stack.enter_context(Client(cluster))
            graded = grade_files(paths, args.output, words, args.blocksize, stderr=stderr)
    except (OSError, ValueError) as e:
        # What failed, without a traceback: an input that cannot be read, or
        # words the engine refuses (its own text, which names the program).
        text = e.args[0] if isinstance(e, ValueError) and e.args else "%s: %s" % (PROGRAM, e)
        stderr.write((text if text.endswith("\n") else text + "\n").encode("utf-8"))
        return 2
    for g in graded:
        print("\n".join(g.parts))
    return max(g.status for g in graded)


if __name__ == "__main__":
    sys.exit(main())
