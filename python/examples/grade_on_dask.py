"""Grades CSV files of attempts on a Dask cluster with qx_mark.grade_frame.

    python grade_on_dask.py [--scheduler ADDRESS] [--workers N]
                            [--errors coerce|raise] [--column COLUMN=NAME]...
                            [--encoding NAME] [--lang en|ja] [--blocksize SIZE]
                            INPUT OUTPUT_DIR

INPUT is a file or a glob ('attempts/*.csv'). Each file is read as `qxmark
batch` reads it: its encoding found from its first bytes (UTF-8, Shift-JIS
or UTF-16) unless --encoding names one, its delimiter from its header line,
its columns by their English names or Japanese labels (総数, エラー1, ...)
or by --column. Each partition of it is graded by a worker (which needs
qx_mark installed) and written to OUTPUT_DIR/part-N.csv, in UTF-8, with
score, grade and error added as `qxmark batch` writes them (スコア, 段級,
採点メモ for a Japanese header): a row that cannot be graded keeps its place
and its fields, gets an empty score and grade, and the command's reason in
error, bytes that are not the file's encoding among them (written as U+FFFD).
Without --scheduler, a local cluster of worker processes on this machine
does the work. With --errors raise, the first such row stops the job
instead, named by its line.

Every rule here (encodings and their names, the header's columns, --column,
the reading of cells, every message) is the engine's, reached through
qx_mark's extension; the recipe only cuts the files into blocks and hands
them to pandas and to grade_frame.
"""
import argparse
import contextlib
import csv
import glob
import io
import logging
import math
import os
import re
import sys

import dask
import pandas as pd
from dask.utils import parse_bytes
from distributed import Client, LocalCluster, default_client

import qx_mark
from qx_mark import _core

#: Partitions for each thread of the cluster: a few more than one, so that
#: a thread that finishes early takes another rather than waiting.
PARTITIONS_PER_THREAD = 2
#: No block is made smaller than this (each costs a task and a file) or
#: larger than this (each is held in a worker's memory whole, several times).
BLOCK_BOUNDS = (64 << 10, 64 << 20)
#: A line end, as the command counts lines: LF, CRLF or a bare CR.
LINE_END = re.compile(r"\r\n|\r|\n")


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


def read_header(path, encoding, columns, lang, message_lang):
    """What the engine makes of a file's first bytes: a dict of its path,
    size, encoding, byte-order mark, delimiter, header names and their
    columns, the fields that name a row, and the sheet's language (lang,
    or the header's). Refusals (an encoding name, a header) raise ValueError
    with the command's words in message_lang."""
    size = os.path.getsize(path)
    with open(path, "rb") as f:
        head = f.read(_core.DETECT_BYTES)
        name, skip, note = _core.detect_encoding(head, len(head) == size, encoding, message_lang)
        # The header line, however long: read on until it ends.
        data = head[skip:]
        while True:
            text, bad = _core.decode(data, name)
            end = LINE_END.search(text)
            if end is not None or len(data) + skip >= size:
                break
            data += f.read(_core.DETECT_BYTES)
    line = text[:end.start()] if end is not None else text
    delimiter = _core.detect_delimiter(text)
    names = [] if not line.strip() else [str(n) for n in pd.read_csv(
        io.StringIO(line), sep=delimiter, header=None, dtype=str, keep_default_na=False,
        na_filter=False).iloc[0]]
    # A header refused is named by its file, as the command names it.
    if bad and bad[0] == 0:
        field = next(i for i, n in enumerate(names) if "\ufffd" in n)
        raise ValueError("%s: %s" % (_core.quoted(path),
                                     _core.not_converted(field, name, message_lang, True)))
    try:
        at, japanese, naming = _core.map_header(names, list(columns), message_lang)
    except ValueError as e:
        raise ValueError("%s: %s" % (_core.quoted(path), e)) from None
    return {"path": path, "size": size, "encoding": name, "skip": skip, "note": note,
            "delimiter": delimiter, "names": names, "at": at, "naming": naming,
            "lang": lang or ("ja" if japanese else "en")}


def choose_blocksize(total, threads):
    """Bytes a partition: enough partitions for every thread of the cluster
    (PARTITIONS_PER_THREAD each), within BLOCK_BOUNDS."""
    wanted = math.ceil(total / max(1, threads * PARTITIONS_PER_THREAD))
    return min(max(wanted, BLOCK_BOUNDS[0]), BLOCK_BOUNDS[1])


def blocks(source, blocksize):
    """(offset, length, line) of each block of the file after its header:
    where it starts, its bytes and the line it starts on. The engine cuts
    them at record boundaries, as `qxmark batch --jobs` cuts a file, so a
    quoted field's line ends stay in one block. UTF-16 is one block from
    the file's start (header included): its line ends are two bytes."""
    size = source["size"]
    if source["encoding"].startswith("utf-16"):
        return [(0, size, None)]
    cuts = _core.record_cuts(source["path"], source["skip"], source["delimiter"],
                                   blocksize)
    ends = [offset for offset, _ in cuts[1:]] + [size]
    return [(offset, end - offset, line) for (offset, line), end in zip(cuts, ends)]


def is_blank(record):
    """Whether a record of the csv module is a line pandas passes over: an
    empty line, or spaces and tabs alone."""
    return not record or (len(record) == 1 and not record[0].strip(" \t"))


def record_lines(text, delimiter, width, rows=None):
    """The line (from 0) each row of text starts on, read by the csv module,
    which counts lines as pandas cannot (pandas leaves blank lines out, and
    a quoted field may hold line ends), up to the row at position rows if
    given; and the first row with more fields than width, as (its position,
    its fields), or None."""
    starts, wide, before = [], None, 0
    # newline="": lines end as the command ends them, a bare CR included.
    reader = csv.reader(io.StringIO(text, newline=""), delimiter=delimiter)
    for record in reader:
        if not is_blank(record):
            if wide is None and len(record) > width:
                wide = (len(starts), record)
            starts.append(before)
            if rows is not None and len(starts) > rows:
                break
        before = reader.line_num
    return starts, wide


def read_block(source, offset, length, line):
    """The block's rows as text (bytes not in the file's encoding as
    U+FFFD), the line they start on, and the lines (from 0 in the text)
    that held bytes not in the encoding. line None: the block is the whole
    file, whose byte-order mark and header read_header has read."""
    with open(source["path"], "rb") as f:
        f.seek(offset)
        data = f.read(length)
    if line is not None:
        text, bad = _core.decode(data, source["encoding"])
        return text, line, bad
    text, bad = _core.decode(data[source["skip"]:], source["encoding"])
    end = LINE_END.search(text)
    return (text[end.end():] if end else ""), 2, [n - 1 for n in bad if n > 0]


def parse(source, text):
    """The rows of text as a frame of text cells, one column per header
    field (labelled by position, as names may repeat or be empty); missing
    trailing fields are empty cells. None when a row has more fields than
    the header, which no column can hold."""
    width = len(source["names"])
    try:
        frame = pd.read_csv(io.StringIO(text), sep=source["delimiter"], header=None,
                            names=range(width), dtype=str, keep_default_na=False,
                            na_filter=False, skip_blank_lines=True)
    except pd.errors.EmptyDataError:  # no rows
        return pd.DataFrame({i: pd.Series([], dtype=object) for i in range(width)})
    except pd.errors.ParserError:  # a row past the first wider than the names
        return None
    # pandas takes a first row wider than the names for one with an index
    # before them, rather than refusing it: the frame then has no RangeIndex.
    return frame if isinstance(frame.index, pd.RangeIndex) else None


class RowFault(ValueError):
    """A row that stops the job (with --errors raise, or one wider than its
    header): the command's stderr line for it."""


def grade_block(source, offset, length, line, errors, message_lang, out_path):
    """Reads, grades and writes one block of a file; returns (rows, rows
    with an error, the first such row's line, the command's stderr line for
    it), the last two None when every row was graded. A row holding bytes
    that are not the file's encoding is an error row with the command's
    error for them, whatever its cells. With errors="raise" the first error
    row raises RowFault instead, and nothing is written."""
    text, first_line, bad_lines = read_block(source, offset, length, line)
    names, lang, width = source["names"], source["lang"], len(source["names"])
    frame = parse(source, text)
    starts = wide = None
    if frame is None or bad_lines:
        starts, wide = record_lines(text, source["delimiter"], width)
    if frame is not None and starts is not None and len(starts) != len(frame):
        raise RuntimeError("%s: pandas read %d rows where the csv module read %d" % (
            source["path"], len(frame), len(starts)))

    def report(row, fields, reason):
        """The row's line in the file and the command's stderr line for it."""
        line = first_line + starts[row]
        who = [fields[i] for i in source["naming"] if i < len(fields)]
        return line, _core.row_report(line, who, reason, message_lang)

    if frame is None:
        row, fields = wide
        reason = _core.too_many_fields(len(fields), width, fields[width:], message_lang)
        raise RowFault(report(row, fields, reason)[1])
    # Each row holding a line with bytes not in the encoding, and the first
    # of its fields that held them.
    undecodable = {}
    row = 0
    for line in bad_lines:
        while row + 1 < len(starts) and starts[row + 1] <= line:
            row += 1
        if row < len(frame) and row not in undecodable:
            cells = frame.iloc[row]
            undecodable[row] = next((i for i in range(width) if "\ufffd" in cells[i]), 0)
    at = [c if c >= 0 else None for c in source["at"]]

    def grade(rows, lang, outputs):
        return qx_mark.grade_frame(
            rows, total=at[0], errors1=at[1], errors2=at[2], errors3=at[3], duration=at[4],
            ladder=at[5], score=outputs[0], grade=outputs[1], error=outputs[2],
            errors="coerce", lang=lang)

    def reason(row, lang):
        if row in undecodable:
            return _core.not_converted(undecodable[row], source["encoding"], lang)
        return grade(frame.iloc[[row]], lang, _core.OUTPUT_COLUMNS["en"])["error"].iloc[0]

    outputs = _core.OUTPUT_COLUMNS[lang]
    graded = grade(frame, lang, outputs)
    if undecodable:
        error = graded[outputs[2]].to_numpy(dtype=object)
        for row in undecodable:
            error[row] = reason(row, lang)
        faulty = pd.Series(error != "", index=graded.index)
        graded[outputs[0]] = graded[outputs[0]].mask(faulty)
        graded[outputs[1]] = graded[outputs[1]].mask(faulty)
        graded[outputs[2]] = error
    bad = (graded[outputs[2]] != "").to_numpy()
    summary = (len(graded), int(bad.sum()), None, None)
    if bad.any():
        first = int(bad.argmax())
        if starts is None:
            starts, _ = record_lines(text, source["delimiter"], width, first)
        line, said = report(first, list(frame.iloc[first]), reason(first, message_lang))
        if errors == "raise":
            raise RowFault(said)
        summary = (len(graded), int(bad.sum()), line, said)
    graded.columns = list(names) + list(outputs)
    graded.to_csv(out_path, index=False)
    return summary


def open_inputs(inputs, encoding="auto", columns=(), lang=None, message_lang="en"):
    """read_header of each file inputs (a path, a glob or a list) names."""
    return [read_header(p, encoding, columns, lang, message_lang) for p in input_paths(inputs)]


def grade_sources(sources, output, blocksize=None, errors="coerce", message_lang="en"):
    """Grades the files open_inputs read into output/part-N.csv, one file
    per partition, on the current Dask client; see grade_csv."""
    if blocksize is None:
        threads = sum(default_client().nthreads().values())
        blocksize = choose_blocksize(sum(s["size"] for s in sources), threads)
    os.makedirs(output, exist_ok=True)
    tasks, paths = [], []
    for source in sources:
        for offset, length, line in blocks(source, blocksize):
            paths.append(os.path.join(output, "part-%d.csv" % len(paths)))
            tasks.append(dask.delayed(grade_block, pure=False)(
                source, offset, length, line, errors, message_lang, paths[-1]))
    counts = list(dask.compute(*tasks))
    return paths, None if errors == "raise" else counts


def grade_csv(inputs, output, blocksize=None, errors="coerce", columns=(), encoding="auto",
              lang=None, message_lang="en"):
    """Grades inputs (a path, a glob or a list) into output/part-N.csv, one
    file per partition, on the current Dask client. blocksize: bytes a
    partition (None: chosen from the inputs' size and the cluster's
    threads). columns: --column values (COLUMN=NAME); encoding: the
    inputs' encoding name (auto: found as the command finds it); lang: the
    sheet's language (None: each file's header's); message_lang: the
    language of the reports. Returns the parts' paths in order and, for
    each, (rows, rows with an error, the first such row's line, the
    command's stderr line for it) (None for errors="raise", which raises
    RowFault for the first such row)."""
    sources = open_inputs(inputs, encoding, columns, lang, message_lang)
    return grade_sources(sources, output, blocksize, errors, message_lang)


def main(argv=None):
    message_lang = _core.user_lang()
    parser = argparse.ArgumentParser(
        description="Grades CSV files of attempts on a Dask cluster, one output file a partition.")
    parser.add_argument("input", help="a CSV file or a glob of them ('attempts/*.csv')")
    parser.add_argument("output", help="the folder for part-N.csv")
    parser.add_argument("--scheduler", metavar="ADDRESS",
                        help="a running Dask scheduler (default: a local cluster)")
    parser.add_argument("--workers", type=int, metavar="N",
                        help="worker processes of the local cluster (default: Dask's choice)")
    parser.add_argument("--errors", choices=("coerce", "raise"), default="coerce",
                        help="coerce: rows that cannot be graded get an error (default); "
                             "raise: the first one stops the job")
    parser.add_argument("--column", action="append", default=[], metavar="COLUMN=NAME",
                        help="the header's name for a column, as qxmark batch --column")
    parser.add_argument("--encoding", "--input-encoding", default="auto", metavar="NAME",
                        help="the inputs' encoding, as qxmark batch --input-encoding "
                             "(default: auto, found from each file's first bytes)")
    parser.add_argument("--lang", metavar="en|ja",
                        help="the language of messages and of the error column (default: "
                             "messages the environment's, the error column the header's)")
    parser.add_argument("--blocksize", type=parse_bytes, metavar="SIZE",
                        help="input bytes a partition (default: from the inputs' size and the "
                             "cluster's threads)")
    args = parser.parse_args(argv)
    lang = None
    if args.lang is not None:
        try:
            lang = message_lang = _core.lang_name(args.lang, message_lang)
        except ValueError as e:
            parser.error(str(e))
    try:
        # The inputs' headers first: a refused one stops the job before a
        # cluster is started.
        sources = open_inputs(args.input, args.encoding, args.column, lang, message_lang)
        for source in sources:
            if source["note"]:
                print("%s: %s" % (_core.quoted(source["path"]), source["note"]), file=sys.stderr)
        with contextlib.ExitStack() as stack:
            if args.scheduler:
                stack.enter_context(Client(args.scheduler))
            else:
                cluster = stack.enter_context(LocalCluster(
                    n_workers=args.workers, processes=True, dashboard_address=None,
                    silence_logs=logging.ERROR))
                stack.enter_context(Client(cluster))
            paths, counts = grade_sources(sources, args.output, args.blocksize, args.errors,
                                          message_lang)
    except (OSError, ValueError, TypeError, KeyError, RuntimeError) as e:
        # What failed, without a traceback: an unreadable input, a refused
        # encoding name, --column or header, a row wider than its header, or
        # (with --errors raise) a row that cannot be graded.
        print("%s: %s" % (parser.prog, e.args[0] if e.args and isinstance(e.args[0], str)
                          else e), file=sys.stderr)
        return 2
    rows = ungraded = 0
    for path, count in zip(paths, counts or [None] * len(paths)):
        print(path)
        if count:
            rows += count[0]
            ungraded += count[1]
            if count[1]:
                print(_core.say_in(message_lang, "part-ungraded", path, str(count[1]), count[3]),
                      file=sys.stderr)
    if counts is not None:
        print(_core.say_in(message_lang, "parts-graded", str(rows - ungraded), str(ungraded)),
              file=sys.stderr)
    # As qxmark batch: 1 when some rows could not be graded (all are written),
    # 2 when the job did not finish.
    return 1 if ungraded else 0


if __name__ == "__main__":
    sys.exit(main())
