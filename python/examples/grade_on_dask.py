"""Grades CSV files of attempts on a Dask cluster with qx_mark.grade_frame.

    python grade_on_dask.py SCHEDULER_ADDRESS 'attempts/*.csv' graded/

Each partition of the input is graded by a worker (which needs qx_mark
installed) and written to graded/part-N.csv with score and grade added.
"""
import os
import sys

import dask.dataframe as dd
from distributed import Client

import qx_mark

# The counts as integers; duration and ladder as nullable columns, so an
# empty cell stays missing (grade_frame reads it as 300 or 'a'), and every
# other column as read. Only empty cells are missing: "NA" is a name.
DTYPES = {"total": "int64", "errors1": "int64", "errors2": "int64", "errors3": "int64",
          "duration": "Int64", "ladder": "string"}


def grade_csv(inputs, output, blocksize="64MB"):
    """Grades inputs (a path, a glob or a list) into output/part-N.csv, one
    file per partition; returns their paths in order."""
    frame = dd.read_csv(inputs, dtype=DTYPES, blocksize=blocksize, keep_default_na=False,
                        na_values=[""])
    # grade_frame on the empty meta frame gives the result's columns and types.
    graded = frame.map_partitions(qx_mark.grade_frame, meta=qx_mark.grade_frame(frame._meta))
    return graded.to_csv(os.path.join(output, "part-*.csv"), index=False)


if __name__ == "__main__":
    address, inputs, output = sys.argv[1:4]
    with Client(address):
        for path in grade_csv(inputs, output):
            print(path)
