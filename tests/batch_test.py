"""qxmark batch: malformed rows and headers, exit statuses, layouts, quoting,
and a round trip against the library called through ctypes.

usage: batch_test.py QXMARK LIBQX_MARK [unittest args]

LIBQX_MARK "-" skips the comparisons with the library: a sanitized build's
library cannot be loaded into an uninstrumented Python.
"""
import csv
import ctypes
import io
import json
import os
import random
import subprocess
import sys
import tempfile
import time
import unittest

QXMARK = sys.argv.pop(1) if len(sys.argv) > 1 else "qxmark"
LIBRARY = sys.argv.pop(1) if len(sys.argv) > 1 else "libQX_Mark.so"


def run(data, *args):
    """Runs qxmark batch on data (bytes) given on stdin."""
    p = subprocess.run([QXMARK, "batch", *args], input=data, capture_output=True)
    return p.returncode, p.stdout.decode("utf-8"), p.stderr.decode("utf-8")


class Library:
    def __init__(self):
        if LIBRARY == "-":
            raise unittest.SkipTest("no loadable library given")
        lib = ctypes.CDLL(LIBRARY)
        self.get_score = lib.GetScore
        self.get_score.restype = ctypes.c_int32
        self.get_score.argtypes = [ctypes.c_int32] * 8 + [ctypes.c_char_p]
        self.text = ctypes.create_string_buffer(16)

    def grade(self, total, e1, e2, e3, duration=300, ladder=0):
        score = self.get_score(total, e1, e2, e3, 0, 0, duration, ladder, self.text)
        return score, self.text.value.decode("cp932")


HEADER = b"name,total,errors1,errors2,errors3,ladder\n"


class MalformedRows(unittest.TestCase):
    # (row, the row as written back[, what stderr reports for line 2, when
    # it is not the error column]).
    CASES = [
        (b"a,x,0,0,0,a", "a,x,0,0,0,a,,,total: 'x' is not an integer"),
        (b"a,1.5,0,0,0,a", "a,1.5,0,0,0,a,,,total: '1.5' is not an integer"),
        (b"a, 7,0,0,0,a", "a, 7,0,0,0,a,,,total: ' 7' is not an integer"),
        (b"a,-,0,0,0,a", "a,-,0,0,0,a,,,total: '-' is not an integer"),
        (b"a,0x10,0,0,0,a", "a,0x10,0,0,0,a,,,total: '0x10' is not an integer"),
        (b"a,1,2147483648,0,0,a", "a,1,2147483648,0,0,a,,,errors1: '2147483648' does not fit in 32 bits"),
        (b"a,1,0,-2147483649,0,a", "a,1,0,-2147483649,0,a,,,errors2: '-2147483649' does not fit in 32 bits"),
        (b"a,1,0,0,99999999999999999999999,a",
         "a,1,0,0,99999999999999999999999,a,,,errors3: '99999999999999999999999' does not fit in 32 bits"),
        (b"a,1,0,,0,a", "a,1,0,,0,a,,,errors2: empty field"),
        (b"a,1,0,0,0,c", "a,1,0,0,0,c,,,ladder: 'c' is neither a nor b"),
        (b"a,1,0,0,0,ab", "a,1,0,0,0,ab,,,ladder: 'ab' is neither a nor b"),
        (b"a,1,0", "a,1,0,,,,,,too few fields: 3 of 6"),

        (b"a,1,0,0,0,a,x,\"y,z\"",
         'a,1,0,0,0,a,,,"too many fields: 8 of 6; extra ""x"",""y,z"""'),
                (b"a,1,0,0,0,a,", 'a,1,0,0,0,a,,,"too many fields: 7 of 6; extra """""'),
        (b"a,1,0,0,0,a,x,y,z", 'a,1,0,0,0,a,,,"too many fields: 9 of 6; extra ""x"",""y"",""z"""'),
        # Every extra field is kept in the error column, as it is; stderr
        # quotes three, escaped, and counts the rest.
        (b"a,1,0,0,0,a,w,x,y,z,", 'a,1,0,0,0,a,,,"too many fields: 11 of 6; extra ""w"",""x"",""y"",""z"","""""',
         'too many fields: 11 of 6; extra "w","x","y" and 2 more'),
        (b'a,1,0,0,0,a,\x01\\n,"\r\n""",\xc2\x85',
         'a,1,0,0,0,a,,,"too many fields: 9 of 6; extra ""\x01\\n"",""\r\n"""""",""\u0085"""',
         'too many fields: 9 of 6; extra "\\x01\\n","\\r\\n""","\\xC2\\x85"'),
        (b"a," + b"0" * 5000 + b"2147483648,0,0,0,a",
         "a," + "0" * 5000 + "2147483648,0,0,0,a,,,total: '" + "0" * 5000 + "2147483648' does not fit in 32 bits"),
        (b"a,-" + b"0" * 5000 + b"x,0,0,0,a",
         "a,-" + "0" * 5000 + "x,0,0,0,a,,,total: '-" + "0" * 5000 + "x' is not an integer"),
        (b'"a"b,1,0,0,0,a', '"""a""b",1,0,0,0,a,,,field 1: text after the closing quote'),
        (b'a,1,0,0,0,"a', 'a,1,0,0,0,"""a\n",,,field 6: quoted field never closed'),
        (b"a\x01,x,0,0,0,a", "a\x01,x,0,0,0,a,,,total: 'x' is not an integer"),
        (b"a,\tx\x01,0,0,0,a", "a,\tx\x01,0,0,0,a,,,total: '\\tx\\x01' is not an integer"),
        ("a,\u0085\u009b5,0,0,0,a".encode(), "a,\u0085\u009b5,0,0,0,a,,,total: '\\xC2\\x85\\xC2\\x9B5' is not an integer"),
    ]

    def test_table(self):
        for row, written, *reported in self.CASES:
            with self.subTest(row=row):
                rc, out, err = run(HEADER + row + b"\n")
                self.assertEqual(rc, 1)
                self.assertEqual(out[out.index("\n") + 1:], written + "\n")
                error = next(csv.reader(io.StringIO(written, newline="")))[-1]
                self.assertEqual(err, "line 2: %s\n" % (reported[0] if reported else error))

    def test_thousands_of_digits_grade(self):
        # Leading zeros are part of the grammar, however many.
        rc, out, err = run(HEADER + b"a," + b"0" * 5000 + b"100,0,0,-" + b"0" * 5000 + b",a\n")
        self.assertEqual((rc, err), (0, ""))
        self.assertTrue(out.endswith("0,a,120,１０級－Ｅ,\n"), out[-40:])

    def test_extra_fields_read_back(self):
        # A name with unquoted commas: the output row keeps the header's
        # width, and the text after "extra " reads back as the extra fields,
        # in each output form.
        header = "total,errors1,errors2,errors3,name,メモ\n"
        row = '100,1,0,0,Smith, John, Jr., PhD, MD, "x,"a ""q""\r\nb",山田,①\n'
        extras = [" Jr.", " PhD", " MD", ' "x', 'a "q"\r\nb', "山田", "①"]
        for args, encoding in [([], "utf-8"), (["--format", "jsonl"], "utf-8"),
                               (["--input-encoding", "shift_jis", "--encoding", "shift_jis"], "cp932")]:
            with self.subTest(args=args):
                rc, out, err = run_bytes((header + row).encode(encoding), *args)
                self.assertEqual(rc, 1)
                self.assertEqual(err, 'line 2: too many fields: 13 of 6; extra " Jr."," PhD"," MD" and 4 more\n')
                text = out.decode(encoding)
                if "jsonl" in args:
                    fields = json.loads(text)
                    self.assertEqual(len(fields), 9)
                    self.assertEqual(fields["メモ"], " John")
                    error = fields["error"]
                else:
                    rows = list(csv.reader(io.StringIO(text, newline="")))
                    self.assertEqual(len(rows), 2)
                    self.assertEqual(len(rows[1]), 9)
                    self.assertEqual(rows[1][:8], ["100", "1", "0", "0", "Smith", " John", "", ""])
                    error = rows[1][8]
                head = "too many fields: 13 of 6; extra "
                self.assertTrue(error.startswith(head), error)
                self.assertEqual(list(csv.reader(io.StringIO(error[len(head):], newline=""))), [extras])

    def test_durations_the_library_would_misread(self):
        # The library reads a duration's low 16 bits as a signed number, so
        # 40000 would grade as a short attempt: refused instead.
        header = b"total,errors1,errors2,errors3,duration\n"
        for duration in [b"32768", b"40000", b"65836", b"-32769", b"2147483647"]:
            with self.subTest(duration=duration):
                rc, out, err = run(header + b"3000,0,0,0," + duration + b"\n")
                self.assertEqual(rc, 1)
                message = "duration: '%s' is outside -32768..32767" % duration.decode()
                self.assertEqual(out.split("\n")[1], "3000,0,0,0,%s,,,%s" % (duration.decode(), message))
                self.assertEqual(err, "line 2: %s\n" % message)
        rc, out, err = run(header + b"3000,0,0,0,32767\n3000,0,0,0,-32768\n")
        self.assertEqual((rc, err), (0, ""))

    def test_bounds_still_grade(self):
        lib = Library()
        rc, out, err = run(HEADER + b"a,2147483647,-2147483648,+0,-0,B\n")
        self.assertEqual((rc, err), (0, ""))
        score, grade = lib.grade(2147483647, -2147483648, 0, 0, 300, 1)
        self.assertEqual(out.split("\n")[1], "a,2147483647,-2147483648,+0,-0,B,%d,%s," % (score, grade))

    def test_bad_rows_do_not_disturb_the_rest(self):
        # Good and bad rows interleaved; line numbers count physical lines,
        # including the one inside a quoted field.
        data = HEADER + b'a,100,0,0,0,a\n"two\nlines",x,0,0,0,a\nb,100,0,0,0,b\n\nc,1,1\n'
        rc, out, err = run(data)
        self.assertEqual(rc, 1)
        rows = list(csv.reader(io.StringIO(out)))
        self.assertEqual([r[0] for r in rows[1:]], ["a", "two\nlines", "b", "", "c"])
        self.assertEqual([r[7] for r in rows[1:]], ["１０級－Ｅ", "", "１０級－Ｃ", "", ""])
        self.assertEqual(err, "line 3: total: 'x' is not an integer\n"
                              "line 6: empty line\n"
                              "line 7: too few fields: 3 of 6\n")

    def test_blank_lines(self):
        # Blank lines at the end (as editors leave them) carry nothing and get
        # no rows; one between rows keeps its place with an error row.
        rc, out, err = run(HEADER + b"a,100,0,0,0,a\n\r\n\n\r")
        self.assertEqual((rc, err), (0, ""))
        self.assertEqual(out.count("\n"), 2)
        rc, out, err = run(HEADER + b"a,100,0,0,0,a\n\n\r\nb,100,0,0,0,a\n\n")
        self.assertEqual(rc, 1)
        self.assertEqual(out.split("\n")[2:4], [",,,,,,,,empty line"] * 2)
        self.assertEqual(err, "line 3: empty line\nline 4: empty line\n")

    def test_many_extra_fields_all_kept_stderr_short(self):
        # A row of 10,000 extra fields keeps them all in its error column, and
        # stderr gets one short line.
        rc, out, err = run(HEADER + b"a,1,0,0,0,a" + b",x" * 10000 + b"\n")
        self.assertEqual(rc, 1)
        self.assertEqual(err, 'line 2: too many fields: 10006 of 6; extra "x","x","x" and 9997 more\n')
        self.assertEqual(list(csv.reader(io.StringIO(out)))[1][-1],
                         "too many fields: 10006 of 6; extra " + ",".join(['"x"'] * 10000))

    def test_bare_cr_line_ends(self):
        # Old spreadsheet exports end lines with a lone CR; mixed with CRLF
        # and LF each is one line end.
        data = b"total,errors1,errors2,errors3,name\r100,1,0,0,bob\r\n3000,0,0,0,amy\n1500,0,0,0,cy\r"
        rc, out, err = run(data)
        self.assertEqual((rc, err), (0, ""))
        self.assertEqual(out, run(data.replace(b"\r\n", b"\n").replace(b"\r", b"\n"))[1])
        self.assertEqual(out.count("\n"), 4)
        rc, out, err = run(b"total,errors1,errors2,errors3\rx,0,0,0\r\r100,0,0,0\r")
        self.assertEqual(rc, 1)
        self.assertEqual(err, "line 2: total: 'x' is not an integer\nline 3: empty line\n")

    def test_row_limit(self):
        # A row of exactly the limit's bytes (line end not counted) is kept;
        # one byte more is not. The limit is an option.
        graded = ",%s,%s," % tuple(subprocess.run([QXMARK, "100", "0", "0", "0"], capture_output=True)
                                   .stdout.decode().split())
        for limit in [None, 64]:
            size = limit or 1 << 20
            args = [] if limit is None else ["--max-row-bytes", str(limit)]
            with self.subTest(limit=limit):
                row = b"100,0,0,0,"
                fits = row + b"x" * (size - len(row))
                data = b"total,errors1,errors2,errors3,note\n" + fits + b"\r\n" + fits + b"y\n" + fits
                rc, out, err = run(data, *args)
                self.assertEqual(rc, 1)
                lines = out.split("\n")
                self.assertEqual(lines[1], fits.decode() + graded)
                self.assertEqual(lines[2], ",,,,,,,row longer than the %d-byte limit; its fields are not kept" % size)
                self.assertEqual(lines[3], fits.decode() + graded)
                self.assertEqual(err, "line 3: row longer than the %d-byte limit; its fields are not kept\n" % size)

    def test_stray_quote_is_named(self):
        data = b'total,errors1,errors2,errors3,note\n100,0,0,0,"oops\n' + b"100,0,0,0,x\n" * 10
        rc, out, err = run(data, "--max-row-bytes", "50")
        self.assertEqual(rc, 1)
        self.assertEqual(err, "line 2: field 5: quoted field not closed within the 50-byte row limit "
                              "(a stray quote?); its fields are not kept\n")

    def test_row_beyond_the_buffer(self):
        # A row too long to hold is still answered by one row, and the
        # rows after it are graded.
        data = HEADER + b"a,1,0,0,0,a," + b"x" * (1 << 21) + b"\nb,100,0,0,0,a\n"
        rc, out, err = run(data)
        self.assertEqual(rc, 1)
        lines = out.split("\n")
        self.assertEqual(len(lines), 4)
        self.assertTrue(lines[1].startswith(",,,,,,,,row longer than"), lines[1][:80])
        self.assertEqual(lines[2], "b,100,0,0,0,a,120,１０級－Ｅ,")
        self.assertTrue(err.startswith("line 2: row longer than"))


class BadHeaders(unittest.TestCase):
    CASES = [
        (b"", "no header row (the input is empty)"),
        (b"\xef\xbb\xbf", "no header row (the input is empty)"),
        (b"total,errors1,errors3\n1,2,3\n",
         "header lacks required column(s) errors2 (it must name total, errors1, errors2 and errors3)"),
        (b"name\n", "header lacks required column(s) total, errors1, errors2, errors3"),
        (b"total,errors1,errors2,errors3,TOTAL\n", "header names column 'total' twice"),
        (b"total,errors1,errors2,errors3,score\n", "header has a 'score' column, which qxmark batch writes"),
        (b'total,errors1,errors2,"errors3\n', "header: field 4: quoted field never closed"),
        (b'total,errors1,errors2,errors3,"note\n100,1,0,0,x"\n200,0,0,0,y\n',
         "header: field 5 holds a line break, so rows would be taken for names (a quote left open?)"),
    ]

    def test_table(self):
        for data, message in self.CASES:
            with self.subTest(data=data):
                rc, out, err = run(data)
                self.assertEqual((rc, out), (2, ""))
                self.assertIn("standard input: " + message, err)

    def test_jsonl_keys_must_differ(self):
        for header, name in [(b"total,errors1,errors2,errors3,note,note", "note"),
                             (b"total,errors1,errors2,errors3,,", ""),
                             (b"total,errors1,errors2,errors3,\"a\tb\",\"a\tb\"", "a\\tb")]:
            with self.subTest(header=header):
                data = header + b"\n100,0,0,0,x,y\n"
                rc, out, err = run(data, "--format", "jsonl")
                self.assertEqual((rc, out), (2, ""))
                self.assertEqual(err, "qxmark batch: standard input: header names '%s' twice; JSON Lines "
                                      "keys must differ (rename one, or use --format csv)\n" % name)
                self.assertEqual(run(data)[0], 0)  # CSV output has no keys

    def test_names_forgive_case_and_blanks(self):
        rc, out, err = run(b" Total ,ERRORS1,errors2,errors3\n100,0,0,0\n")
        self.assertEqual((rc, err), (0, ""))
        self.assertEqual(out, " Total ,ERRORS1,errors2,errors3,score,grade,error\n100,0,0,0,120,１０級－Ｅ,\n")

    def test_header_width_limit(self):
        # Every row is written at the header's width, so a header wider than
        # 16,384 columns is taken for a broken one, before any row is written:
        # under a million columns, each short row would be written a
        # megabyte wide. (Few rows, so that a run that took such a header
        # would not fill this process with its output.)
        names = b"total,errors1,errors2,errors3" + b"".join(b",c%d" % i for i in range(4, 16384))
        rc, out, err = run(names + b"\n100,0,0,0\n")
        self.assertEqual((rc, out.count("\n"), err), (1, 2, "line 2: too few fields: 4 of 16384\n"))
        message = ("qxmark batch: standard input: header has %d columns, more than the limit of 16384 "
                   "(every row would be written that wide; is the header broken?)\n")
        for header, count, args in [(names + b",c", 16385, []),
                                    (names + b",c" * (1000000 - 16384), 1000000, ["--max-row-bytes", "4000000"])]:
            with self.subTest(count=count):
                for fmt in ["csv", "jsonl"]:
                    rc, out, err = run(header + b"\n" + b"1,0,0,0\n" * 10, "--format", fmt, *args)
                    self.assertEqual((rc, out, err), (2, "", message % count))

    def test_header_alone(self):
        self.assertEqual(run(b"total,errors1,errors2,errors3"),
                         (0, "total,errors1,errors2,errors3,score,grade,error\n", ""))


class Usage(unittest.TestCase):
    CASES = [
        (["--format", "xml"], "--format: 'xml' is neither csv nor jsonl"),
                (["--encoding", "latin1"], "--encoding: 'latin1' is neither utf-8 nor shift_jis"),
        (["--input-encoding", "ebcdic"], "--input-encoding: 'ebcdic' is neither utf-8 nor shift_jis"),
        (["--format"], "--format needs a value"),
        (["--max-row-bytes", "0"], "--max-row-bytes: '0' is not a whole number from 1 to 1073741824"),
        (["--max-row-bytes", "1073741825"], "--max-row-bytes: '1073741825' is not a whole number from 1 to 1073741824"),
        (["--frob"], "unknown option '--frob'"),
        (["--jobs", "0"], "--jobs: '0' is not a whole number from 1 to 256"),
        (["--jobs", "257"], "--jobs: '257' is not a whole number from 1 to 256"),
        (["--jobs=x"], "--jobs: 'x' is not a whole number from 1 to 256"),
        (["a.csv", "b.csv"], "more than one input file: 'b.csv'"),
        (["--format", "jsonl", "--encoding", "shift_jis"], "applies to CSV output only"),
    ]

    def test_table(self):
        for args, message in self.CASES:
            with self.subTest(args=args):
                rc, out, err = run(b"", *args)
                self.assertEqual((rc, out), (2, ""))
                self.assertIn(message, err)

    def test_unreadable_files_are_named(self):
        with tempfile.TemporaryDirectory() as d:
            missing = os.path.join(d, "missing.csv")
            for path, reason in [(missing, "No such file or directory"), (d, "Is a directory")]:
                with self.subTest(path=path):
                    rc, out, err = run(b"", path)
                    self.assertEqual((rc, out), (2, ""))
                    self.assertIn("'%s'" % path, err)
                    self.assertIn(reason, err)

    def test_directory_on_standard_input(self):
        with tempfile.TemporaryDirectory() as d:
            fd = os.open(d, os.O_RDONLY)
            try:
                p = subprocess.run([QXMARK, "batch"], stdin=fd, capture_output=True, timeout=20)
            finally:
                os.close(fd)
        self.assertEqual((p.returncode, p.stdout, p.stderr),
                         (2, b"", b"qxmark batch: cannot read standard input: Is a directory\n"))

    def test_broken_pipe_with_sigpipe_ignored(self):
        # A caller that ignores SIGPIPE (Python does) leaves it ignored: the
        # write fails instead, which is said, with exit status 2.
        import signal
        for rows in [0, 100000]:
            with self.subTest(rows=rows):
                read, write = os.pipe()
                os.close(read)
                try:
                    p = subprocess.run([QXMARK, "batch"], input=b"total,errors1,errors2,errors3\n" + b"100,0,0,0\n" * rows,
                                       stdout=write, stderr=subprocess.PIPE, restore_signals=False,
                                       preexec_fn=lambda: signal.signal(signal.SIGPIPE, signal.SIG_IGN), timeout=20)
                finally:
                    os.close(write)
                self.assertEqual((p.returncode, p.stderr), (2, b"qxmark batch: cannot write the output: Broken pipe\n"))

    def test_output_onto_the_input_is_refused(self):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "f.csv")
            data = b"total,errors1,errors2,errors3\n100,0,0,0\n"
            with open(path, "wb") as f:
                f.write(data)
            for args, stdin, name in [([path], subprocess.DEVNULL, "'%s'" % path),
                                      ([], "file", "standard input")]:
                with self.subTest(name=name):
                    with open(path, "ab") as out, open(path, "rb") as src:
                        p = subprocess.run([QXMARK, "batch", *args], stdout=out, stderr=subprocess.PIPE,
                                           stdin=src if stdin == "file" else stdin, timeout=20)
                    self.assertEqual(p.returncode, 2)
                    self.assertEqual(p.stderr.decode(), "qxmark batch: %s is also the output; "
                                     "write the output elsewhere\n" % name)
                    with open(path, "rb") as f:
                        self.assertEqual(f.read(), data)

    def test_progress_line_only_beside_redirected_output(self):
        # stderr a terminal: the progress line shows when stdout is a file,
        # and not when stdout is the same kind of terminal.
        import pty
        with tempfile.NamedTemporaryFile(suffix=".csv") as f:
            f.write(b"total,errors1,errors2,errors3\n" + b"100,0,0,0\n" * 20)  # fits a terminal's buffer
            f.flush()
            for stdout_tty in [False, True]:
                with self.subTest(stdout_tty=stdout_tty):
                    master, slave = pty.openpty()
                    out_master, out_slave = pty.openpty() if stdout_tty else (None, None)
                    p = subprocess.run([QXMARK, "batch", f.name], stderr=slave,
                                       stdout=out_slave if stdout_tty else subprocess.DEVNULL)
                    os.close(slave)
                    err = b""
                    while True:
                        try:
                            chunk = os.read(master, 4096)
                        except OSError:
                            break
                        if not chunk:
                            break
                        err += chunk
                    os.close(master)
                    if stdout_tty:
                        os.close(out_slave)
                        os.close(out_master)
                    self.assertEqual(p.returncode, 0)
                    self.assertEqual(b"qxmark batch: 100%" in err, not stdout_tty, err)

    def test_single_attempt_mode_still_answers(self):
        p = subprocess.run([QXMARK, "100", "0", "0", "0"], capture_output=True)
        self.assertEqual(p.stdout.decode("utf-8"), "120 １０級－Ｅ\n")


class SlowInput(unittest.TestCase):
    """Rows from a slow pipe come out while the input pauses; a signal stops
    the run with the rows done written whole."""

    @staticmethod
    def start(first, jobs):
        """qxmark batch reading a pipe that got first and stays open."""
        p = subprocess.Popen([QXMARK, "batch", "--jobs", jobs], stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        p.stdin.write(first)
        p.stdin.flush()
        return p

    def test_rows_come_out_while_input_pauses_and_a_signal_keeps_them_whole(self):
        import select
        import signal
        for sig, jobs in [(signal.SIGINT, "1"), (signal.SIGTERM, "1"), (signal.SIGINT, "3"),
                          (signal.SIGTERM, "8")]:
            with self.subTest(signal=sig, jobs=jobs):
                p = self.start(b"total,errors1,errors2,errors3\n100,0,0,0\n200,0,0,0\n", jobs)
                out = b""
                while out.count(b"\n") < 3:
                    ready, _, _ = select.select([p.stdout], [], [], 10)
                    self.assertTrue(ready, "no output while the input pauses: %r" % out)
                    out += os.read(p.stdout.fileno(), 65536)
                p.stdin.write(b"300,0,")  # half a row, then the signal
                p.stdin.flush()
                time.sleep(0.2)
                p.send_signal(sig)
                p.wait(timeout=10)  # with its input still open
                rest, err = p.communicate(timeout=10)
                self.assertEqual(p.returncode, -sig)
                self.assertEqual(err, b"")
                self.assertEqual((out + rest).count(b"\n"), 3)
                self.assertTrue((out + rest).endswith(b",\n"))

    def test_a_signal_before_the_header_is_whole_ends_the_run_by_that_signal(self):
        import signal
        for sig, jobs in [(signal.SIGINT, "1"), (signal.SIGTERM, "8")]:
            with self.subTest(signal=sig, jobs=jobs):
                p = self.start(b"total,errors1,", jobs)
                time.sleep(0.2)
                p.send_signal(sig)
                p.wait(timeout=10)  # with its input still open
                out, err = p.communicate(timeout=10)
                self.assertEqual((p.returncode, out, err), (-sig, b"", b""))


class ConstantMemory(unittest.TestCase):
    """Memory does not grow with the input or the output: runs that would
    need hundreds of megabytes if anything were kept per line or per row
    (24 million blank lines, rows padded to 16,384 columns: 500 MB out)
    finish under a 48 MB address-space limit, while a 64 MB row buffer does
    not fit in it."""
    LIMIT = 48 << 20

    def setUp(self):
        with open(QXMARK, "rb") as f:
            if b"__asan_init" in f.read():
                self.skipTest("a sanitized build reserves more address space than the limit")
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def run_limited(self, data, *args):
        import resource
        path = os.path.join(self.dir.name, "input.csv")
        with open(path, "wb") as f:
            f.write(data)

        def limit():
            resource.setrlimit(resource.RLIMIT_AS, (self.LIMIT, self.LIMIT))
        with open(path, "rb") as f:
            return subprocess.run([QXMARK, "batch", *args], stdin=f, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL, preexec_fn=limit, timeout=120).returncode

    def test_the_limit_bites(self):
        self.assertEqual(self.run_limited(b"total,errors1,errors2,errors3\n100,0,0,0\n"), 0)
        self.assertNotIn(self.run_limited(b"total,errors1,errors2,errors3\n100,0,0,0\n",
                                          "--max-row-bytes", str(64 << 20)), (0, 1))

    def test_a_row_limit_beyond_memory_is_reported(self):
        # The reader's buffer cannot be had: a message and status 2, not an abort.
        import resource

        def limit():
            resource.setrlimit(resource.RLIMIT_AS, (self.LIMIT, self.LIMIT))
        p = subprocess.run([QXMARK, "batch", "--max-row-bytes", str(64 << 20)],
                           input=b"total,errors1,errors2,errors3\n100,0,0,0\n",
                           capture_output=True, preexec_fn=limit, timeout=120)
        self.assertEqual((p.returncode, p.stdout), (2, b""))
        self.assertEqual(p.stderr, b"qxmark batch: out of memory (the row limit is 67108864 bytes;"
                                   b" see --max-row-bytes)\n")

    def test_blank_lines(self):
        start = b"total,errors1,errors2,errors3\n100,0,0,0\n"
        blank = b"\n" * 24000000
        self.assertEqual(self.run_limited(start + blank), 0)  # at the end: dropped
        self.assertEqual(self.run_limited(start + blank + b"100,0,0,0\n"), 1)  # between rows: error rows

    def test_rows_padded_to_a_wide_header(self):
        names = b"total,errors1,errors2,errors3" + b"".join(b",c%d" % i for i in range(4, 16384))
        self.assertEqual(self.run_limited(names + b"\n" + b"1,0,0,0\n" * 30000), 1)
        self.assertEqual(self.run_limited(names + b"\n" + b"1,0,0,0\n" * 3000, "--format", "jsonl"), 1)

    def test_many_jobs(self):
        # Threads reserve address space far beyond what they use (above,
        # under the limit, fewer start), so with eight jobs the resident
        # peak is what is held to the bound: the chunks in flight.
        if not os.path.exists("/usr/bin/time"):
            self.skipTest("GNU time measures the peak")
        names = b"total,errors1,errors2,errors3" + b"".join(b",c%d" % i for i in range(4, 16384))
        cases = [b"total,errors1,errors2,errors3\n100,0,0,0\n" + b"\n" * 24000000 + b"100,0,0,0\n",
                 names + b"\n" + b"1,0,0,0\n" * 30000,
                 b"total,errors1,errors2,errors3\n" + b"1,0,0,0\n" * 3000000]
        for data in cases:
            path = os.path.join(self.dir.name, "input.csv")
            with open(path, "wb") as f:
                f.write(data)
            with tempfile.NamedTemporaryFile("r") as peak:
                p = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", peak.name, QXMARK, "batch",
                                    "--jobs", "8", path], stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL, timeout=120)
                kib = int(peak.read().split()[-1])
            with self.subTest(data=data[:40], size=len(data)):
                self.assertIn(p.returncode, (0, 1))
                self.assertLess(kib, 64 << 10)


class Jobs(unittest.TestCase):
    """--jobs N writes the bytes, messages and exit status of --jobs 1 for
    every input here and in the batch fuzzer's corpus, with the input cut
    into chunks small enough that their edges fall everywhere: inside
    quoted fields, between a CR and its LF, in runs of blank lines and in
    rows over the limit."""

    @staticmethod
    def inputs():
        header = HEADER
        cases = [(header + case[0] + b"\n", []) for case in MalformedRows.CASES]
        cases += [(data, []) for data, _ in BadHeaders.CASES]
        cases += [
            (header + b'a,100,0,0,0,a\n"two\nlines",x,0,0,0,a\nb,100,0,0,0,b\n\nc,1,1\n', []),
            (header + b"a,100,0,0,0,a\n\r\n\n\r", []),
            (header + b"a,100,0,0,0,a\n\n\r\nb,100,0,0,0,a\n\n", []),
            (header + b"\n" * 3000 + b"a,100,0,0,0,a\r\n" + b"\r" * 3000, []),
            (b"total,errors1,errors2,errors3,name\r100,1,0,0,bob\r\n3000,0,0,0,amy\n1500,0,0,0,cy\r", []),
            (b"total,errors1,errors2,errors3\rx,0,0,0\r\r100,0,0,0\r", []),
            (b'total,errors1,errors2,errors3,note\n100,0,0,0,"oops\n' + b"100,0,0,0,x\n" * 10,
             ["--max-row-bytes", "50"]),
            (header + b"a,1,0,0,0,a," + b"x" * 3000 + b"\nb,100,0,0,0,a\n", ["--max-row-bytes", "100"]),
            (b"total,errors1,errors2,errors3,note\n" + b"100,0,0,0," + b"y" * 54 + b"\r\n" +
             b"100,0,0,0," + b"y" * 55 + b"\n", ["--max-row-bytes", "64"]),
            (Encodings.TEXT.encode("cp932"), ["--input-encoding", "shift_jis"]),
            (b"\xef\xbb\xbf" + Encodings.TEXT.encode(), ["--encoding", "shift_jis"]),
            (Encodings.TEXT.encode(), ["--format", "jsonl"]),
        ]
        cases += [(b"name,total,errors1,errors2,errors3\n" + row + b"\n", args)
                  for row, args, _, _ in Encodings.NOT_CONVERTED]
        # The fuzzer's seeds: the first byte picks the options as the fuzzer
        # reads it, the rest is the file.
        corpus = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fuzz", "corpus", "batch")
        for name in sorted(os.listdir(corpus)):
            with open(os.path.join(corpus, name), "rb") as f:
                seed = f.read()
            control = seed[0]
            args = ["--format", "jsonl" if control & 0x80 else "csv",
                    "--max-row-bytes", str(4096 if control & 0x20 else 16 + (control & 0x1F) * 3)]
            if control & 0x40 and not control & 0x80:
                args += ["--encoding", "shift_jis"]
            if control & 0x02:
                args += ["--input-encoding", "shift_jis"]
            cases.append((seed[1:], args))
        return cases

    @staticmethod
    def grade(data, args, jobs, chunk, from_file):
        env = dict(os.environ, QX_MARK_CHUNK_BYTES=str(chunk))
        command = [QXMARK, "batch", "--jobs", str(jobs), *args]
        if not from_file:
            p = subprocess.run(command, input=data, capture_output=True, env=env)
            return p.returncode, p.stdout, p.stderr
        with tempfile.NamedTemporaryFile(suffix=".csv") as f:
            f.write(data)
            f.flush()
            p = subprocess.run(command + [f.name], capture_output=True, env=env)
        return p.returncode, p.stdout, p.stderr.replace(f.name.encode(), b"FILE")

    def test_same_bytes_for_any_number_of_jobs(self):
        for data, args in self.inputs():
            for from_file in [False, True]:
                want = self.grade(data, args, 1, 1 << 20, from_file)
                for jobs, chunk in [(2, 1), (3, 7), (8, 2), (8, 64), (3, 1000)]:
                    with self.subTest(data=data[:60], args=args, jobs=jobs, chunk=chunk,
                                      from_file=from_file):
                        self.assertEqual(self.grade(data, args, jobs, chunk, from_file), want)

    def test_many_rows(self):
        # Enough rows that every thread has work, with bad and blank rows
        # among them, at the default chunk size and a small one.
        rng = random.Random(18)
        rows = []
        for i in range(60000):
            pick = rng.random()
            if pick < 0.01:
                rows.append(b"")
            elif pick < 0.02:
                rows.append(b'"n\r\n%d",x,0,0,0,a' % i)
            else:
                rows.append(b"n%d,%d,%d,0,0,%s" % (i, rng.randint(0, 6000), rng.randint(0, 5), rng.choice([b"a", b"b"])))
        data = HEADER + b"\n".join(rows) + b"\n"
        for args in [[], ["--format", "jsonl"]]:
            want = self.grade(data, args, 1, 1 << 20, True)
            self.assertEqual(want[0], 1)
            for jobs, chunk in [(2, 1 << 20), (8, 1 << 20), (8, 4096), (5, 333)]:
                with self.subTest(args=args, jobs=jobs, chunk=chunk):
                    self.assertEqual(self.grade(data, args, jobs, chunk, True), want)


class Layouts(unittest.TestCase):
    ROWS = [(100, 0, 0, 0, 300, "a"), (3000, 1, 0, 0, 600, "b"), (1500, 0, 0, 0, 301, "B"),
            (5000, 0, 9, 0, 300, "a"), (-10, 2, 0, 0, 300, "a")]

    @staticmethod
    def layout(order, newline, bom):
        names = ["total", "errors1", "errors2", "errors3", "duration", "ladder"]
        lines = [",".join(order)]
        for row in Layouts.ROWS:
            values = dict(zip(names, map(str, row)), note="n")
            lines.append(",".join(values[c] for c in order))
        return (b"\xef\xbb\xbf" if bom else b"") + newline.join(lines).encode() + newline.encode()

    def test_same_grades_in_every_layout(self):
        lib = Library()
        expected = ["%d,%s," % lib.grade(t, a, b, c, d, 0 if l in "aA" else 1)
                    for t, a, b, c, d, l in self.ROWS]
        orders = [["total", "errors1", "errors2", "errors3", "duration", "ladder"],
                  ["ladder", "note", "errors3", "duration", "total", "errors2", "errors1"]]
        for order in orders:
            for newline in ["\n", "\r\n", "\r"]:
                for bom in [False, True]:
                    with self.subTest(order=order, newline=newline, bom=bom):
                        rc, out, err = run(self.layout(order, newline, bom))
                        self.assertEqual((rc, err), (0, ""))
                        lines = out.split("\n")
                        self.assertEqual(lines[0], ",".join(order) + ",score,grade,error")
                        self.assertEqual(len(lines), len(self.ROWS) + 2)
                        for line, want, row in zip(lines[1:], expected, self.ROWS):
                            self.assertTrue(line.endswith("," + want), (line, want))
                            self.assertIn(str(row[0]), line.split(","))

    def test_quoted_fields(self):
        # Quoted numbers grade; quoted text with commas, quotes, CRLF and LF
        # comes back as the same field values.
        names = ['pl"ain', "comma, inside", "line\r\nbreak", "", "Ｓｈｉｆｔ"]
        buf = io.StringIO()
        w = csv.writer(buf, lineterminator="\r\n", quoting=csv.QUOTE_ALL)
        w.writerow(["name", "total", "errors1", "errors2", "errors3"])
        for name in names:
            w.writerow([name, "100", "0", "0", "0"])
        rc, out, err = run(buf.getvalue().encode())
        self.assertEqual((rc, err), (0, ""))
        rows = list(csv.reader(io.StringIO(out, newline="")))
        self.assertEqual([r[0] for r in rows[1:]], names)
        self.assertEqual({tuple(r[1:]) for r in rows[1:]}, {("100", "0", "0", "0", "120", "１０級－Ｅ", "")})

    def test_shift_jis_passes_the_library_bytes(self):
        p = subprocess.run([QXMARK, "batch", "--encoding", "shift_jis"],
                           input=b"total,errors1,errors2,errors3\n3000,0,0,0\n", capture_output=True)
        self.assertEqual(p.returncode, 0)
        self.assertEqual(p.stdout.split(b"\n")[1], b"3000,0,0,0,3600," + "五段".encode("cp932") + b",")


def run_bytes(data, *args):
    p = subprocess.run([QXMARK, "batch", *args], input=data, capture_output=True)
    return p.returncode, p.stdout, p.stderr.decode("utf-8")


class Encodings(unittest.TestCase):
    """Shift-JIS spreadsheets are read as they are; the output is one encoding
    throughout (JSON Lines UTF-8, CSV the --encoding asked for)."""
    TEXT = ("名前,total,errors1,errors2,errors3,メモ\n"
            "山田,3000,0,0,0,ｶﾅ・①\n"
            "\"鈴木, 一郎\",1500,1,0,0,\"引用\"\"符\"\"\"\n"
            "x,1,2,3\n")

    def test_shift_jis_input_reads_as_its_utf8_twin(self):
        utf8 = self.TEXT.encode("utf-8")
        sjis = self.TEXT.encode("cp932")
        for fmt in ["csv", "jsonl"]:
            rc, want, err = run_bytes(utf8, "--format", fmt)
            self.assertEqual(rc, 1)
            for data, args in [(sjis, ["--input-encoding", "shift_jis"]),
                               (b"\xef\xbb\xbf" + utf8, ["--input-encoding", "shift_jis"])]:
                with self.subTest(format=fmt, args=args, bom=data.startswith(b"\xef")):
                    self.assertEqual(run_bytes(data, "--format", fmt, *args), (rc, want, err))
        rc, want, err = run_bytes(utf8)
        for data, args in [(sjis, ["--input-encoding", "shift_jis"]), (utf8, [])]:
            with self.subTest(output="shift_jis", args=args):
                self.assertEqual(run_bytes(data, "--encoding", "shift_jis", *args),
                                 (rc, want.decode("utf-8").encode("cp932"), err))

    # (input, arguments, the first field as written, the row's error)
    NOT_CONVERTED = [
        (b"\x82,1,0,0,0", ["--input-encoding", "shift_jis"], "\ufffd",
         "field 1: bytes that are not Shift-JIS, written as U+FFFD"),
        (b"a\xff,1,0,0,0", [], "a\ufffd", "field 1: bytes that are not UTF-8, written as U+FFFD"),
        (b"\xed\xa0\x80,1,0,0,0", ["--format", "jsonl"], "\ufffd\ufffd\ufffd",
         "field 1: bytes that are not UTF-8, written as U+FFFD"),
        ("ok,1,0,0,\U0001F600".encode(), ["--encoding", "shift_jis"], "ok",
         "field 5: text that is not UTF-8 or has no Shift-JIS form, written as '?'"),
        # tag characters, which the C library's converter would drop unseen
        ("a\U000E0001b\U000E007Fc,1,0,0,0".encode(), ["--encoding", "shift_jis"], "a?b?c",
         "field 1: text that is not UTF-8 or has no Shift-JIS form, written as '?'"),
        (b"\x82\xa0\xfd,1,0,0,0", ["--input-encoding", "shift_jis", "--encoding", "shift_jis"], "あ?",
         "field 1: bytes that are not Shift-JIS, written as '?'"),
    ]

    def test_fields_that_do_not_convert_make_error_rows(self):
        for row, args, first, error in self.NOT_CONVERTED:
            with self.subTest(row=row, args=args):
                rc, out, err = run_bytes(b"name,total,errors1,errors2,errors3\n" + row + b"\n", *args)
                self.assertEqual((rc, err), (1, "line 2: %s\n" % error))
                encoding = "cp932" if "--encoding" in args else "utf-8"
                text = out.decode(encoding)
                if "jsonl" in args:
                    row = json.loads(text.splitlines()[0])
                    self.assertEqual((row["name"], row["score"], row["error"]), (first, None, error))
                else:
                    fields = list(csv.reader(io.StringIO(text)))[1]
                    self.assertEqual((fields[0], fields[-3:]), (first, ["", "", error]))

    def test_header_that_does_not_convert(self):
        rc, out, err = run_bytes(b"n\xff,total,errors1,errors2,errors3\n1,1,0,0,0\n")
        self.assertEqual((rc, out), (2, b""))
        self.assertEqual(err, "qxmark batch: standard input: header: field 1: bytes that are not UTF-8\n")


class RoundTrip(unittest.TestCase):
    """Generated files: every score and grade equals the library's."""

    @staticmethod
    def generate(rng, count):
        def value():
            pick = rng.random()
            if pick < 0.6:
                return rng.randint(-50, 6000)
            if pick < 0.8:
                return rng.randint(-3, 12)
            if pick < 0.9:
                return rng.choice([-2**31, 2**31 - 1, 2**27, -2**27, 178956970])
            return rng.randint(-2**31, 2**31 - 1)
        rows = []
        for _ in range(count):
            duration = rng.choice([300, 301, 600, 32767, -32768, -1, rng.randint(-2**15, 2**15 - 1)])
            rows.append((value(), value(), value() % 5, value() % 4, duration, rng.choice("ab")))
        return rows

    def test_generated_file(self):
        rng = random.Random(4)
        rows = self.generate(rng, 20000)
        lib = Library()
        data = "errors3,ladder,total,duration,errors1,errors2\r\n" + "".join(
            "%d,%s,%d,%d,%d,%d\r\n" % (e3, l, t, d, e1, e2) for t, e1, e2, e3, d, l in rows)
        expected = [lib.grade(t, e1, e2, e3, d, 0 if l == "a" else 1) for t, e1, e2, e3, d, l in rows]
        for fmt in ["csv", "jsonl"]:
            with self.subTest(format=fmt):
                with tempfile.NamedTemporaryFile(suffix=".csv") as f:
                    f.write(data.encode())
                    f.flush()
                    p = subprocess.run([QXMARK, "batch", f.name, "--format", fmt], capture_output=True)
                self.assertEqual((p.returncode, p.stderr), (0, b""))
                text = p.stdout.decode("utf-8")
                if fmt == "csv":
                    got = [(int(r[6]), r[7]) for r in list(csv.reader(io.StringIO(text)))[1:]]
                else:
                    objects = [json.loads(line) for line in text.splitlines()]
                    self.assertEqual([o["total"] for o in objects], [str(r[0]) for r in rows])
                    got = [(o["score"], o["grade"]) for o in objects]
                self.assertEqual(len(got), len(expected))
                for i, (g, e) in enumerate(zip(got, expected)):
                    self.assertEqual(g, e, "row %d: %r" % (i, rows[i]))


if __name__ == "__main__":
    unittest.main()
