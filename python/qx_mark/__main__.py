"""python -m qx_mark [FILE|-] [--format csv|jsonl] [--encoding utf-8|shift_jis]
                   [--input-encoding utf-8|shift_jis] [--max-row-bytes N]"""
import signal
import sys

from .batch import main

if __name__ == "__main__":
    # Like the C command: a closed pipe downstream ends the run quietly.
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    sys.exit(main(sys.argv[1:]))
