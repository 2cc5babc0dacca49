"""Grades CSV files of attempts on a Dask cluster with qx_mark.grade_frame.

    python grade_on_dask.py [--scheduler ADDRESS] [--workers N]
                            [--errors coerce|raise] INPUT OUTPUT_DIR

INPUT is a file or a glob ('attempts/*.csv'). Each partition of it is graded
by a worker (which needs qx_mark installed) and written to
OUTPUT_DIR/part-N.csv with score, grade and error added as `qxmark batch`
writes them: a row that cannot be graded keeps its place and its fields, gets
an empty score and grade, and the command's reason in error. Without
--scheduler, a local cluster of worker processes on this machine does the
work. With --errors raise, the first such row stops the job instead, named by
its partition, row and column.
"""
import argparse
import contextlib
import logging
import os
import sys

import dask
import dask.dataframe as dd
from distributed import Client, LocalCluster

import qx_mark


def read_attempts(inputs, blocksize="64MB"):
    """inputs as a Dask frame of text cells exactly as the files hold them:
    grade_frame reads the attempt's cells with the command's own grammar, so
    an empty or malformed cell becomes that row's error rather than failing
    the parse of the whole partition, and the other columns are written back
    unchanged (leading zeros and all)."""
    return dd.read_csv(inputs, dtype=str, keep_default_na=False, na_filter=False,
                       blocksize=blocksize)


def grade_partition(part, errors, partition_info=None):
    """grade_frame on one partition; a refusal names the partition, since
    the row labels start again from 0 in each."""
    try:
        return qx_mark.grade_frame(part, errors=errors)
    except (ValueError, TypeError, KeyError) as e:
        number = partition_info["number"] if partition_info else "?"
        raise type(e)("partition %s: %s" % (number, e.args[0] if e.args else e)) from None


def first_error(part):
    """(rows, rows with an error, the first such row's position and error)."""
    bad = part["error"] != ""
    if not bad.any():
        return len(part), 0, None, None
    at = int(bad.to_numpy().argmax())
    return len(part), int(bad.sum()), at, part["error"].iloc[at]


def grade_csv(inputs, output, blocksize="64MB", errors="coerce"):
    """Grades inputs (a path, a glob or a list) into output/part-N.csv, one
    file per partition. Returns their paths in order and, for each, the
    (rows, rows with an error, first error's row, its error) of that part
    (None for errors="raise", which raises on the first such row)."""
    frame = read_attempts(inputs, blocksize)
    # grade_frame on the empty meta frame gives the result's columns and types.
    meta = qx_mark.grade_frame(frame._meta, errors=errors)
    graded = frame.map_partitions(grade_partition, errors, meta=meta)
    paths = [os.path.join(output, "part-%d.csv" % i) for i in range(graded.npartitions)]
    writes = graded.to_csv(paths, index=False, compute=False)
    if errors == "raise":
        dask.compute(writes)
        return paths, None
    # Computed with the writes, so each partition is read and graded once.
    counts = [dask.delayed(first_error)(part) for part in graded.to_delayed()]
    _, counts = dask.compute(writes, counts)
    return paths, counts


def main(argv=None):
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
    parser.add_argument("--blocksize", default="64MB", help="input bytes a partition")
    args = parser.parse_args(argv)
    try:
        with contextlib.ExitStack() as stack:
            if args.scheduler:
                stack.enter_context(Client(args.scheduler))
            else:
                cluster = stack.enter_context(LocalCluster(
                    n_workers=args.workers, processes=True, dashboard_address=None,
                    silence_logs=logging.ERROR))
                stack.enter_context(Client(cluster))
            paths, counts = grade_csv(args.input, args.output, args.blocksize, args.errors)
    except (OSError, ValueError, TypeError, KeyError) as e:
        # What failed, without a traceback: an unreadable input, a row that
        # pandas cannot split, or (with --errors raise) a row that cannot be
        # graded.
        print("%s: %s" % (parser.prog, e.args[0] if e.args else e), file=sys.stderr)
        return 2
    rows = ungraded = 0
    for path, count in zip(paths, counts or [None] * len(paths)):
        print(path)
        if count:
            rows += count[0]
            ungraded += count[1]
            if count[1]:
                print("%s: %d rows could not be graded; the first, row %d: %s" % (
                    path, count[1], count[2] + 1, count[3]), file=sys.stderr)
    if counts is not None:
        print("%d rows graded, %d could not be" % (rows - ungraded, ungraded), file=sys.stderr)
    # As qxmark batch: 1 when some rows could not be graded (all are written),
    # 2 when the job did not finish.
    return 1 if ungraded else 0


if __name__ == "__main__":
    sys.exit(main())
