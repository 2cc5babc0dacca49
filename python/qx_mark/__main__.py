"""python -m qx_mark [FILE|-] [OPTIONS]: `qxmark batch`, run by the engine
compiled into the extension (see `python -m qx_mark --help`).

The interpreter ignores SIGPIPE before any module runs, so a closed pipe
downstream ends the run as it ends `qxmark batch` run with SIGPIPE ignored:
the rows done are written, "Broken pipe" is reported, and the status is 2."""
import sys

from ._core import run_batch

if __name__ == "__main__":
    sys.exit(run_batch(sys.argv[1:]))
