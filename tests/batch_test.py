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
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

QXMARK = sys.argv.pop(1) if len(sys.argv) > 1 else "qxmark"
LIBRARY = sys.argv.pop(1) if len(sys.argv) > 1 else "libQX_Mark.so"


# Messages follow the locale; the tests read them in English unless they
# ask for Japanese with --lang.
os.environ.pop("LC_ALL", None)
os.environ.pop("LC_MESSAGES", None)
os.environ["LANG"] = "C.UTF-8"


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
        (b"a,7 x,0,0,0,a", "a,7 x,0,0,0,a,,,total: '7 x' is not an integer"),
        ("a,７,０,\u3000,0,a".encode(),
         "a,７,０,\u3000,0,a,,,errors2: empty field (--blank-errors-are-zero reads it as 0)"),
        (b"a,-,0,0,0,a", "a,-,0,0,0,a,,,total: '-' is not an integer"),
        (b"a,0x10,0,0,0,a", "a,0x10,0,0,0,a,,,total: '0x10' is not an integer"),
        (b"a,1,2147483648,0,0,a", "a,1,2147483648,0,0,a,,,errors1: '2147483648' does not fit in 32 bits"),
        (b"a,1,0,-2147483649,0,a", "a,1,0,-2147483649,0,a,,,errors2: '-2147483649' does not fit in 32 bits"),
        (b"a,1,0,0,99999999999999999999999,a",
         "a,1,0,0,99999999999999999999999,a,,,errors3: '99999999999999999999999' does not fit in 32 bits"),
        (b"a,1,0,,0,a", "a,1,0,,0,a,,,errors2: empty field (--blank-errors-are-zero reads it as 0)"),
        (b"a,1,0,0,0,c", "a,1,0,0,0,c,,,ladder: 'c' is neither a nor b"),
        (b"a,1,0,0,0,ab", "a,1,0,0,0,ab,,,ladder: 'ab' is neither a nor b"),
        (b"a,1,0", "a,1,0,,,,,,too few fields: 3 of 6"),

        (b"a,1,0,0,0,a,x,\"y,z\"",
         'a,1,0,0,0,a,,,"too many fields: 8 of 6; extra x,""y,z"""'),
        (b"a,1,0,0,0,a,", 'a,1,0,0,0,a,,,"too many fields: 7 of 6; extra """""'),
        (b"a,1,0,0,0,a,x,y,z", 'a,1,0,0,0,a,,,"too many fields: 9 of 6; extra x,y,z"'),
        # Every extra field is kept in the error column, as it is, quoted
        # only where CSV must quote it; stderr writes three so, escaped, and
        # counts the rest.
        (b"a,1,0,0,0,a,w,x,y,z,", 'a,1,0,0,0,a,,,"too many fields: 11 of 6; extra w,x,y,z,"',
         'too many fields: 11 of 6; extra w,x,y and 2 more'),
        (b'a,1,0,0,0,a,\x01\\n,"\r\n""",\xc2\x85',
         'a,1,0,0,0,a,,,"too many fields: 9 of 6; extra \x01\\n,""\r\n"""""",\u0085"',
         'too many fields: 9 of 6; extra \\x01\\n,"\\r\\n""",\\xC2\\x85'),
        # A long cell is quoted in part: its first 40 characters and its length.
        (b"a," + b"0" * 5000 + b"2147483648,0,0,0,a",
         "a," + "0" * 5000 + "2147483648,0,0,0,a,,,total: '" + "0" * 40 +
         "…' (5010 characters in all) does not fit in 32 bits"),
        (b"a,-" + b"0" * 5000 + b"x,0,0,0,a",
         "a,-" + "0" * 5000 + "x,0,0,0,a,,,total: '-" + "0" * 39 + "…' (5002 characters in all) is not an integer"),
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
                fields = next(csv.reader(io.StringIO(written, newline="")))
                # stderr names the row by its first field, escaped as messages are.
                who = fields[0].replace("\x01", "\\x01")
                self.assertEqual(err, "line 2 (%s): %s\n" % (who, reported[0] if reported else fields[-1]))

    def test_long_cells_are_quoted_in_part(self):
        # Cells of control characters, escaped four bytes for one, make
        # neither the output nor stderr much longer than the input.
        cell = b"\x01" * 20000
        data = HEADER + b"".join(b"s%d,%s,0,0,0,a\n" % (i, cell) for i in range(50))
        for lang, reason in [("en", "total: '%s…' (20000 characters in all) is not an integer"),
                             ("ja", "総数：「%s…」（全20000文字）は整数ではありません")]:
            with self.subTest(lang=lang):
                rc, out, err = run(data, "--lang", lang, "--max-errors", "100")
                self.assertEqual(rc, 1)
                reason %= "\\x01" * 40
                rows = list(csv.reader(io.StringIO(out, newline="")))
                self.assertEqual([r[-1] for r in rows[1:]], [reason] * 50)
                self.assertLess(len(out.encode()), len(data) + 50 * 300)
                self.assertEqual(err.count("\n"), 50)
                self.assertTrue(all(len(line) < 300 for line in err.splitlines()), err[:400])
                self.assertTrue(err.endswith(reason + "\n"), err[-300:])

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
                self.assertEqual(err, 'line 2 (Smith, John): too many fields: 13 of 6; extra  Jr., PhD, MD and 4 more\n')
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
        self.assertEqual([r[0] for r in rows[1:] if r], ["a", "two\nlines", "b", "c"])
        self.assertEqual([r[7] for r in rows[1:] if r], ["１０級－Ｅ", "", "１０級－Ｃ", ""])
        self.assertEqual(err, "line 3 (two\\nlines): total: 'x' is not an integer\n"
                              "line 7 (c): too few fields: 3 of 6\n")

    def test_blank_lines(self):
        # Blank lines at the end (as editors leave them) carry nothing and get
        # no rows; one between rows keeps its place as a blank line, and a row
        # of blank fields keeps its place at the header's width: no student,
        # no fault.
        rc, out, err = run(HEADER + b"a,100,0,0,0,a\n\r\n\n\r")
        self.assertEqual((rc, err), (0, ""))
        self.assertEqual(out.count("\n"), 2)
        rc, out, err = run(HEADER + b"a,100,0,0,0,a\n\n\r\n, ,,\xe3\x80\x80,,\nb,100,0,0,0,a\n\n",
                           "--summary")
        self.assertEqual(rc, 0)
        self.assertEqual(out.split("\n")[2:5], ["", "", ", ,,\u3000,,,,,"])
        self.assertTrue(err.startswith("summary: 2 students: 2 graded, 0 absent, 0 not graded\n"), err)
        rc, out, err = run(HEADER + b"a,100,0,0,0,a\n\n,,,,,\nb,100,0,0,0,a\n", "--format", "jsonl")
        self.assertEqual([json.loads(line)["name"] for line in out.splitlines()], ["a", "b"])

    def test_many_extra_fields_all_kept_stderr_short(self):
        # A row of 10,000 extra fields keeps them all in its error column, and
        # stderr gets one short line.
        rc, out, err = run(HEADER + b"a,1,0,0,0,a" + b",x" * 10000 + b"\n")
        self.assertEqual(rc, 1)
        self.assertEqual(err, 'line 2 (a): too many fields: 10006 of 6; extra x,x,x and 9997 more\n')
        self.assertEqual(list(csv.reader(io.StringIO(out)))[1][-1],
                         "too many fields: 10006 of 6; extra " + ",".join(["x"] * 10000))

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
        self.assertEqual(err, "line 2: total: 'x' is not an integer\n")
        self.assertEqual(out.split("\n")[2:4], ["", "100,0,0,0,120,１０級－Ｅ,"])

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
         "header lacks required column(s) errors2 (it must name total, errors1, errors2 and errors3 "
         "(or 総数, エラー1, エラー2, エラー3), or say which of its columns hold them with --column, as "
         "in --column total=NAME; its columns: 'total', 'errors1', 'errors3')"),
        (b"name\n", "header lacks required column(s) total, errors1, errors2, errors3"),
        (b"total,errors1,errors2,errors3,TOTAL\n",
         "header names column total twice: 'total' (column 1) and 'TOTAL' (column 5)"),
        (b"\xe7\xb7\x8f\xe6\x95\xb0,errors1,errors2,errors3,\xef\xbc\xb4\xef\xbd\x8f\xef\xbd\x94\xef\xbd\x81\xef\xbd\x8c\n",
         "header names column total twice: '総数' (column 1) and 'Ｔｏｔａｌ' (column 5)"),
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

    def test_jsonl_keys_empty_or_repeated_names(self):
        # A header's empty or repeated names are no fault: JSON Lines keys are
        # made unique and stable by the column's number, CSV keeps the header.
        for header, keys in [(b"total,errors1,errors2,errors3,note,note", ["note", "note (6)"]),
                             (b"total,errors1,errors2,errors3,,", ["(5)", "(6)"]),
                             (b"total,errors1,errors2,errors3,\"a\tb\",\"a\tb\"", ["a\tb", "a\tb (6)"]),
                             (b"total,errors1,errors2,errors3,(6),", ["(6)", "(6) (6)"])]:
            with self.subTest(header=header):
                data = header + b"\n100,0,0,0,x,y\n"
                rc, out, err = run(data, "--format", "jsonl")
                self.assertEqual((rc, err), (0, ""))
                row = json.loads(out)
                self.assertEqual(list(row)[4:6], keys)
                self.assertEqual([row[k] for k in keys], ["x", "y"])
                rc, out, err = run(data)
                self.assertEqual(rc, 0)
                self.assertEqual(next(csv.reader(io.StringIO(out))),
                                 next(csv.reader(io.StringIO(header.decode()))) + ["score", "grade", "error"])
        # --line-numbers writes "line" last: a header's own "line" keeps its
        # field under a key of its own, and without the option its name.
        data = b"total,errors1,errors2,errors3,line,line (5)\n100,0,0,0,x,y\n"
        for args, keys in [([], ["line", "line (5)"]), (["--line-numbers"], ["line (5)", "line (5) (6)"])]:
            with self.subTest(args=args):
                rc, out, err = run(data, "--format", "jsonl", *args)
                self.assertEqual((rc, err), (0, ""))
                row = json.loads(out)
                self.assertEqual(list(row)[4:6], keys)
                self.assertEqual([row[k] for k in keys], ["x", "y"])
                if args:
                    self.assertEqual((list(row)[-1], row["line"]), ("line", 2))
                    self.assertEqual(out.count('"line":'), 1)

    def test_names_typed_otherwise(self):
        # Half-width katakana, a dash for ー, and characters that cannot be
        # seen (a direction isolate, a byte-order mark inside) do not count.
        for header in ["総数,ｴﾗｰ1,エラ－2,エラ-3", "total\u2066,errors1,\u2067errors2\u2069,err\ufeffors3"]:
            with self.subTest(header=header):
                rc, out, err = run((header + "\n100,0,0,0\n").encode())
                self.assertEqual((rc, err), (0, ""))
                self.assertTrue(out.endswith("\n100,0,0,0,120,１０級－Ｅ,\n"), out)
        # Listed, a name shows what cannot be seen in it.
        rc, out, err = run("name\u2066,total\n".encode())
        self.assertEqual(rc, 2)
        self.assertIn("its columns: 'name\\u{2066}', 'total')", err)

    def test_two_cells_of_one_name_told_apart_by_position(self):
        data = "番号,総数,エラー2,エラー3,エラー1,エラー１\n1,100,0,0,1,2\n".encode()
        rc, out, err = run(data)
        self.assertEqual((rc, out), (2, ""))
        self.assertEqual(err, "qxmark batch: standard input: header names column errors1 twice: 'エラー1' (column 5) "
                              "and 'エラー１' (column 6); say which it is by its position, with --column errors1=#5 "
                              "or --column errors1=#6\n")
        rc, out, err = run(data, "--lang", "ja")
        self.assertIn("--column errors1=#5 か --column errors1=#6 のように列の位置で指定してください", err)
        # Either cell, named by its position, is errors1; the other is carried along.
        for word, errors1 in [("errors1=#5", 1), ("errors1=#6", 2), ("--column=errors1=＃６", 2)]:
            with self.subTest(word=word):
                args = [word] if word.startswith("--") else ["--column", word]
                rc, out, err = run(data, *args)
                self.assertEqual((rc, err), (0, ""))
                score = subprocess.run([QXMARK, "100", str(errors1), "0", "0"], capture_output=True).stdout.decode()
                self.assertEqual(out.splitlines()[1], "1,100,0,0,1,2," + score.split()[0] + "," + score.split()[1] + ",")
        # A position past the header, or none at all, is refused in the user's language.
        for args, message in [
                (["--column", "errors1=#7"],
                 "qxmark batch: standard input: header has 6 columns, so --column errors1=#7 names none of them\n"),
                (["--column", "errors1=#0", "--lang", "ja"],
                 "qxmark batch: --column：「errors1=#0」：#N は見出しの N 列目で、N は 1〜16384 の整数です\n"),
                (["--column", "errors1=#5x"],
                 "qxmark batch: --column: 'errors1=#5x': #N is the header's N-th column, N a whole number from 1 "
                 "to 16384\n")]:
            with self.subTest(args=args):
                rc, out, err = run(data, *args)
                self.assertEqual((rc, out), (2, ""))
                self.assertTrue(err.startswith(message), err)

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
        (["--encoding", "latin1"], "--encoding: 'latin1' is not an encoding; use auto, utf-8, "),
        (["--input-encoding", "ebcdic"], "--input-encoding: 'ebcdic' is not an encoding; use auto, "),
        (["--format"], "--format needs a value"),
        (["--max-row-bytes", "0"], "--max-row-bytes: '0' is not a whole number from 1 to 1073741824"),
        (["--max-row-bytes", "1073741825"], "--max-row-bytes: '1073741825' is not a whole number from 1 to 1073741824"),
        (["--frob"], "unknown option '--frob'"),
        (["--jobs", "0"], "--jobs: '0' is not a whole number from 1 to 256"),
        (["--jobs", "257"], "--jobs: '257' is not a whole number from 1 to 256"),
        (["--jobs=x"], "--jobs: 'x' is not a whole number from 1 to 256"),
        (["a.csv", "b.csv"], "more than one input file: 'b.csv'"),
        (["--format", "jsonl", "--encoding", "shift_jis"], "applies to CSV output only"),
        (["--format", "jsonl", "--encoding", "UTF-16"], "--encoding utf-16 applies to CSV output only"),
        (["--line-numbers"], "--line-numbers applies to JSON Lines output only"),
        (["--delimiter", "|"], "--delimiter: '|' is none of comma, tab and semicolon"),
        (["--column", "total"], "--column: 'total' is not COLUMN=NAME"),
        (["--column", "total="], "--column: 'total=' is not COLUMN=NAME"),
        (["--column", "score=x"], "--column: 'score' is none of total, errors1, errors2, errors3, duration and ladder"),
        (["--column", "total=a", "--column", "TOTAL=b"], "--column: total is named twice"),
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
        self.assertEqual(self.run_limited(start + blank + b"100,0,0,0\n"), 0)  # between rows: kept

    def test_rows_above_the_header(self):
        # Counted or written as they come, never held: an emptied sheet's
        # million rows of commas, 50 MB of blank lines, blank rows that
        # differ, a million titles above --header-row; before a header or
        # with none after them (status 2 for that, not for memory).
        import resource
        header = b"total,errors1,errors2,errors3\n100,0,0,0\n"
        commas = b",,,,,,,,,,,,,,,,,,,,\n" * 1048576
        cases = [(commas + header, [], 0, b""),
                 (commas, [], 2, b"no header row"),
                 (b"\n" * 50000000 + header, [], 0, b""),
                 (b"\n" * 50000000, [], 2, b"no header row"),
                 (b",\n,,\n\n" * 400000 + header, [], 0, b""),
                 (b"title\n" * 1000000 + header, ["--header-row", "1000001"], 0, b"")]
        path = os.path.join(self.dir.name, "input.csv")

        def limit():
            resource.setrlimit(resource.RLIMIT_AS, (self.LIMIT, self.LIMIT))
        for data, args, status, message in cases:
            with open(path, "wb") as f:
                f.write(data)
            with self.subTest(data=data[:20], size=len(data), args=args):
                p = subprocess.run([QXMARK, "batch", path, *args], stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, preexec_fn=limit, timeout=120)
                self.assertEqual(p.returncode, status, p.stderr)
                self.assertIn(message, p.stderr)
                if status == 0:
                    # The rows above the header as they stand.
                    above = data[:-len(header)]
                    self.assertEqual(p.stdout, above + b"total,errors1,errors2,errors3,score,grade,error\n"
                                     + "100,0,0,0,120,１０級－Ｅ,\n".encode())
                else:
                    self.assertEqual(p.stdout, b"")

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


class ParallelWrites(unittest.TestCase):
    """With --jobs, -o writes each chunk at its place as soon as the sizes
    before it are known, and standard output is written in order: the
    bytes, messages and exit status are those of one job, whether the
    output is a file, a pipe or a redirection, and a full disk ends every
    run the same way, leaving the old file as it was."""

    @staticmethod
    def data(rows, bad):
        rng = random.Random(rows)
        lines = []
        for i in range(rows):
            if bad and i % 97 == 5:
                lines.append(b"n%d,x,0,0,0,a" % i)
            else:
                lines.append(b"n%d,%d,%d,0,0,%s" % (i, rng.randint(0, 6000), rng.randint(0, 5),
                                                   rng.choice([b"a", b"b"])))
        return HEADER + b"\n".join(lines) + b"\n"

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.d = self.dir.name
        self.input = os.path.join(self.d, "class.csv")

    def tearDown(self):
        self.dir.cleanup()

    def outputs(self, args, jobs, env):
        """(status, stdout, stderr) through -o, a pipe and a redirection."""
        command = [QXMARK, "batch", self.input, "--jobs", str(jobs), *args]
        target = os.path.join(self.d, "graded.out")
        p = subprocess.run(command + ["-o", target], capture_output=True, env=env)
        with open(target, "rb") as f:
            yield "-o", (p.returncode, f.read(), p.stderr)
        p = subprocess.run(command, capture_output=True, env=env)
        yield "pipe", (p.returncode, p.stdout, p.stderr)
        with open(os.path.join(self.d, "redirected"), "w+b") as out:
            p = subprocess.run(command, stdout=out, stderr=subprocess.PIPE, env=env)
            out.seek(0)
            yield "redirected", (p.returncode, out.read(), p.stderr)
        self.assertEqual(sorted(os.listdir(self.d)), ["class.csv", "graded.out", "redirected"])

    def test_same_bytes_at_every_number_of_jobs(self):
        data = self.data(40000, True)
        with open(self.input, "wb") as f:
            f.write(data)
        for args in [[], ["--encoding", "utf-16be"], ["--format", "jsonl"]]:
            want = run_bytes(data, *args)
            want = (want[0], want[1], want[2].replace("standard input", "'%s'" % self.input).encode())
            self.assertEqual(want[0], 1)
            for jobs in range(1, 9):
                for chunk in [1 << 18, 3000]:
                    env = dict(os.environ, QX_MARK_CHUNK_BYTES=str(chunk))
                    for way, got in self.outputs(args, jobs, env):
                        with self.subTest(args=args, jobs=jobs, chunk=chunk, way=way):
                            self.assertEqual(got[0], want[0])
                            self.assertEqual(got[2], want[2])
                            self.assertTrue(got[1] == want[1], "%d bytes, %d wanted" % (len(got[1]), len(want[1])))

    def test_full_disk(self):
        data = self.data(40000, False)
        with open(self.input, "wb") as f:
            f.write(data)
        message = b"qxmark batch: cannot write the output: No space left on device\n"
        # Standard output: what reached it is the output's start.
        for jobs in range(1, 9):
            with self.subTest(output="/dev/full", jobs=jobs):
                with open("/dev/full", "wb") as full:
                    p = subprocess.run([QXMARK, "batch", self.input, "--jobs", str(jobs)],
                                       stdout=full, stderr=subprocess.PIPE)
                self.assertEqual((p.returncode, p.stderr), (2, message))
        # -o on a disk that fills up: a small tmpfs, which only root may mount.
        disk = os.path.join(self.d, "disk")
        os.mkdir(disk)
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=256k", "tmpfs", disk],
                                 capture_output=True)
        if mounted.returncode != 0:
            self.skipTest("cannot mount a small tmpfs here: %s" % mounted.stderr.decode().strip())
        try:
            target = os.path.join(disk, "graded.csv")
            with open(target, "wb") as f:
                f.write(b"yesterday's grades\n")
            for jobs in range(1, 9):
                for chunk in [1 << 18, 3000]:
                    with self.subTest(output="-o", jobs=jobs, chunk=chunk):
                        env = dict(os.environ, QX_MARK_CHUNK_BYTES=str(chunk))
                        p = subprocess.run([QXMARK, "batch", self.input, "--jobs", str(jobs), "-o", target],
                                           capture_output=True, env=env)
                        self.assertEqual((p.returncode, p.stdout, p.stderr), (2, b"", message))
                        self.assertEqual(os.listdir(disk), ["graded.csv"])
                        with open(target, "rb") as f:
                            self.assertEqual(f.read(), b"yesterday's grades\n")
        finally:
            subprocess.run(["umount", disk], check=True)


class OutputFile(unittest.TestCase):
    """-o FILE: written whole through a hidden temporary file beside it, or
    not at all; the input is never the output."""
    DATA = b"total,errors1,errors2,errors3\n100,0,0,0\n"

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.d = self.dir.name
        self.input = os.path.join(self.d, "class.csv")
        with open(self.input, "wb") as f:
            f.write(self.DATA)

    def tearDown(self):
        os.chmod(self.d, 0o700)
        self.dir.cleanup()

    def listing(self):
        return sorted(os.listdir(self.d))

    def test_written_whole_and_equal_to_standard_output(self):
        target = os.path.join(self.d, "graded.csv")
        for args in [["-o", target], ["--output", target], ["--output=" + target]]:
            with self.subTest(args=args):
                p = subprocess.run([QXMARK, "batch", self.input, *args], capture_output=True)
                self.assertEqual((p.returncode, p.stdout, p.stderr), (0, b"", b""))
                with open(target, "rb") as f:
                    self.assertEqual(f.read(), run_bytes(self.DATA)[1])
                self.assertEqual(self.listing(), ["class.csv", "graded.csv"])
        # Rows that cannot be graded still make a whole file (exit 1), and an
        # existing file is replaced, keeping its mode.
        os.chmod(target, 0o640)
        p = subprocess.run([QXMARK, "batch", "-o", target], input=self.DATA + b"x,0,0,0\n",
                           capture_output=True)
        self.assertEqual((p.returncode, p.stderr), (1, b"line 3: total: 'x' is not an integer\n"))
        with open(target, "rb") as f:
            self.assertEqual(f.read().count(b"\n"), 3)
        self.assertEqual(os.stat(target).st_mode & 0o777, 0o640)
        # "-" is standard output.
        p = subprocess.run([QXMARK, "batch", self.input, "-o", "-"], capture_output=True)
        self.assertEqual((p.returncode, p.stdout), (0, run_bytes(self.DATA)[1]))

    def test_the_input_named_as_the_output_is_refused_before_anything_is_written(self):
        link = os.path.join(self.d, "link.csv")
        os.symlink(self.input, link)
        hard = os.path.join(self.d, "hard.csv")
        os.link(self.input, hard)
        for args, stdin, name in [([self.input, "-o", self.input], None, "'%s'" % self.input),
                                  ([self.input, "-o", link], None, "'%s'" % self.input),
                                  ([link, "-o", hard], None, "'%s'" % link),
                                  (["-o", self.input], "file", "standard input")]:
            with self.subTest(args=args):
                with open(self.input, "rb") as src:
                    p = subprocess.run([QXMARK, "batch", *args], capture_output=True,
                                       stdin=src if stdin else subprocess.DEVNULL)
                self.assertEqual((p.returncode, p.stdout), (2, b""))
                self.assertEqual(p.stderr.decode(), "qxmark batch: %s is also the output; "
                                 "write the output elsewhere\n" % name)
                with open(self.input, "rb") as f:
                    self.assertEqual(f.read(), self.DATA)
                self.assertEqual(self.listing(), ["class.csv", "hard.csv", "link.csv"])

    def test_unwritable_places_are_named(self):
        cases = [(os.path.join(self.d, "missing", "out.csv"), "No such file or directory"),
                 (os.path.join(self.input, "out.csv"), "Not a directory"),
                 (self.d, "Is a directory")]
        if os.geteuid() != 0:  # root writes into any folder
            locked = os.path.join(self.d, "locked")
            os.mkdir(locked, 0o500)
            cases.append((os.path.join(locked, "out.csv"), "Permission denied"))
        for target, reason in cases:
            with self.subTest(target=target):
                p = subprocess.run([QXMARK, "batch", self.input, "-o", target], capture_output=True)
                self.assertEqual((p.returncode, p.stdout), (2, b""))
                self.assertEqual(p.stderr.decode(), "qxmark batch: cannot write '%s': %s\n" % (target, reason))

    def test_a_failed_run_leaves_no_file_and_an_existing_one_as_it_was(self):
        target = os.path.join(self.d, "graded.csv")
        for existing in [None, b"yesterday's grades\n"]:
            if existing is not None:
                with open(target, "wb") as f:
                    f.write(existing)
            for data in [b"name\nbob\n", b""]:  # a refused header, an empty input
                with self.subTest(existing=existing, data=data):
                    p = subprocess.run([QXMARK, "batch", "-o", target], input=data, capture_output=True)
                    self.assertEqual(p.returncode, 2)
                    if existing is None:
                        self.assertEqual(self.listing(), ["class.csv"])
                    else:
                        self.assertEqual(self.listing(), ["class.csv", "graded.csv"])
                        with open(target, "rb") as f:
                            self.assertEqual(f.read(), existing)
        # A device is written as it is: a write that fails is reported.
        if os.path.exists("/dev/full"):
            p = subprocess.run([QXMARK, "batch", self.input, "-o", "/dev/full"], capture_output=True)
            self.assertEqual((p.returncode, p.stderr),
                             (2, b"qxmark batch: cannot write the output: No space left on device\n"))

    def test_killed_mid_run(self):
        import signal
        target = os.path.join(self.d, "graded.csv")
        for existing, jobs in [(None, "1"), (b"yesterday's grades\n", "1"), (b"old\n", "8")]:
            # Every signal that ends the program removes the temporary: the
            # stop signals after the run stops, the others from their handler.
            for sig in [signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT, signal.SIGALRM,
                        signal.SIGUSR1, signal.SIGUSR2, signal.SIGPIPE, signal.SIGVTALRM,
                        signal.SIGRTMIN + 3, signal.SIGKILL]:
                with self.subTest(existing=existing, signal=sig, jobs=jobs):
                    if existing is not None:
                        with open(target, "wb") as f:
                            f.write(existing)
                    elif os.path.exists(target):
                        os.unlink(target)
                    p = subprocess.Popen([QXMARK, "batch", "-o", target, "--max-row-bytes", "100",
                                          "--jobs", jobs],
                                         stdin=subprocess.PIPE, stderr=subprocess.PIPE,
                                         preexec_fn=no_core_files)
                    # Rows well past the output buffer, then the input pauses.
                    p.stdin.write(self.DATA + b"100,0,0,0\n" * 100000)
                    p.stdin.flush()
                    deadline = time.time() + 10
                    hidden = []
                    while not hidden and time.time() < deadline:
                        hidden = [n for n in self.listing() if n.startswith(".qxmark-")]
                        time.sleep(0.02)
                    self.assertEqual(len(hidden), 1, self.listing())
                    while os.path.getsize(os.path.join(self.d, hidden[0])) == 0 and time.time() < deadline:
                        time.sleep(0.02)
                    self.assertGreater(os.path.getsize(os.path.join(self.d, hidden[0])), 0)
                    p.send_signal(sig)
                    p.wait(timeout=10)
                    p.stdin.close()
                    self.assertEqual(p.returncode, -sig)
                    self.assertEqual(p.stderr.read(), b"")
                    p.stderr.close()
                    names = self.listing()
                    if existing is None:
                        self.assertNotIn("graded.csv", names)
                    else:
                        with open(target, "rb") as f:
                            self.assertEqual(f.read(), existing)
                    # SIGKILL runs no code: only the hidden temporary is left.
                    self.assertEqual([n for n in names if n.startswith(".")],
                                     hidden if sig == signal.SIGKILL else [])
                    for n in hidden:
                        if os.path.exists(os.path.join(self.d, n)):
                            os.unlink(os.path.join(self.d, n))


class OutputInPlace(unittest.TestCase):
    """-o naming what is not a file on a disk (a pipe, a terminal, a device,
    /dev/stdout whatever it leads to) writes to it in place, as the shell's
    > would: the bytes standard output would get, and no temporary file."""
    DATA = b"total,errors1,errors2,errors3\n" + b"".join(b"%d,1,0,0\n" % i for i in range(30000))

    def setUp(self):
        OutputFile.setUp(self)
        self.graded = run_bytes(self.DATA)[1]

    def tearDown(self):
        self.dir.cleanup()

    def test_table(self):
        import threading
        fifo = os.path.join(self.d, "fifo")
        os.mkfifo(fifo)
        file = os.path.join(self.d, "out")

        def read_fifo(got):
            with open(fifo, "rb") as f:
                got.append(f.read())

        def through_fifo(command, env):
            got = []
            reader = threading.Thread(target=read_fifo, args=(got,))
            reader.start()
            p = subprocess.run(command, capture_output=True, env=env)
            reader.join(60)
            return p.returncode, got[0] if got else None, p.stderr

        def to_file(command, env):
            with open(file, "wb") as out:
                p = subprocess.run(command, stdout=out, stderr=subprocess.PIPE, env=env)
            with open(file, "rb") as f:
                return p.returncode, f.read(), p.stderr

        def piped(command, env):
            p = subprocess.run(command, capture_output=True, env=env)
            return p.returncode, p.stdout, p.stderr

        def stderr_piped(command, env):
            p = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env)
            return p.returncode, p.stderr, b""

        # (-o, how the run is made and the output read)
        cases = [("/dev/stdout", piped), ("/dev/fd/1", piped), ("/proc/self/fd/1", piped),
                 ("/dev/stdout", to_file), ("/dev/stderr", stderr_piped), (fifo, through_fifo)]
        for target, how in cases:
            for jobs in ["1", "4"]:
                with self.subTest(target=target, how=how.__name__, jobs=jobs):
                    command = [QXMARK, "batch", self.input, "--jobs", jobs, "-o", target]
                    env = dict(os.environ, QX_MARK_CHUNK_BYTES="4096")
                    status, out, err = how(command, env)
                    self.assertEqual((status, err), (0, b""))
                    self.assertEqual(out, self.graded)
                    left = sorted(n for n in os.listdir(self.d) if n != "out")
                    self.assertEqual(left, ["class.csv", "fifo"])
                    self.assertEqual([n for n in os.listdir(".") if n.startswith(".qxmark-")], [])


class TerminalRows(unittest.TestCase):
    """Rows shown on a terminal are in the terminal's encoding (UTF-8, or
    Shift-JIS where the locale says so), whatever the input's form; a pipe
    or a file gets the input's own form. --encoding naming bytes is obeyed
    everywhere."""
    CLASS = "番号,名前,総数,エラー1,エラー2,エラー3\r\n1,山田 太郎,3000,0,0,0\r\n2,鈴木,x,0,0,0\r\n"
    FORMS = {"Shift-JIS": CLASS.encode("cp932"),
             "UTF-16": CLASS.replace(",", "\t").encode("utf-16"),
             "UTF-8 with a mark": b"\xef\xbb\xbf" + CLASS.encode()}
    OWN = {"Shift-JIS": "shift_jis", "UTF-16": "utf-16le", "UTF-8 with a mark": "utf-8-sig"}

    def on_terminal(self, args, data, locale):
        """Runs qxmark batch with the input a file and stdout a terminal in
        raw mode (no line ends changed): status and what the terminal got."""
        import pty
        import tty
        with tempfile.NamedTemporaryFile(suffix=".csv") as f:
            f.write(data)
            f.flush()
            master, slave = pty.openpty()
            tty.setraw(slave)
            env = dict(os.environ, LANG=locale)
            p = subprocess.Popen([QXMARK, "batch", f.name, *args], stdout=slave,
                                 stderr=subprocess.DEVNULL, env=env)
            os.close(slave)
            out = b""
            while True:
                try:
                    chunk = os.read(master, 65536)
                except OSError:
                    break
                if not chunk:
                    break
                out += chunk
            os.close(master)
            return p.wait(timeout=60), out

    def test_table(self):
        utf8 = run_bytes(self.FORMS["Shift-JIS"], "--encoding", "utf-8")
        sjis = run_bytes(self.FORMS["Shift-JIS"], "--encoding", "shift_jis")
        self.assertEqual(utf8[1].decode("utf-8"), sjis[1].decode("cp932"))
        # (locale, options, what the terminal gets for every input form: the
        # rows as this encoding writes them, None for the input's own form)
        cases = [("C.UTF-8", [], "utf-8"), ("ja_JP.UTF-8", [], "utf-8"), ("C", [], "utf-8"),
                 ("ja_JP.SJIS", [], "shift_jis"), ("C.UTF-8", ["--encoding", "shift_jis"],
                                                   "shift_jis"),
                 ("C.UTF-8", ["--encoding", "utf-16le"], "utf-16le")]
        for name, data in self.FORMS.items():
            for locale, args, encoding in cases:
                with self.subTest(form=name, locale=locale, args=args):
                    # The tab-separated form keeps its tabs.
                    want = run_bytes(data, *args, "--encoding", encoding)
                    status, out = self.on_terminal(args, data, locale)
                    self.assertEqual(status, want[0])
                    self.assertEqual(out, want[1])
                    self.assertIn("山田 太郎".encode(encoding), out)
            with self.subTest(form=name, destination="pipe"):
                piped = run_bytes(data)[1]
                self.assertEqual(piped, run_bytes(data, "--encoding", self.OWN[name])[1])
                self.assertNotEqual(piped, self.on_terminal([], data, "C.UTF-8")[1])

    def test_json_lines_on_a_terminal(self):
        status, out = self.on_terminal(["--format", "jsonl"], self.FORMS["Shift-JIS"], "C.UTF-8")
        self.assertEqual((status, out), run_bytes(self.FORMS["Shift-JIS"], "--format", "jsonl")[:2])


class OutputLikeRedirection(unittest.TestCase):
    """-o FILE writes where, and only where, the shell's > FILE would: the
    file a link leads to, a file the user may write; it keeps the file's
    owner, takes any name the system takes, and explains a folder that
    refuses the temporary file."""
    DATA = OutputFile.DATA
    NOBODY = 65534

    def setUp(self):
        OutputFile.setUp(self)  # the folder and its input file
        self.graded = run_bytes(self.DATA)[1]

    def tearDown(self):
        for root, dirs, _ in os.walk(self.d):
            for name in dirs:
                os.chmod(os.path.join(root, name), 0o700)
        self.dir.cleanup()

    def as_ordinary_user(self, command):
        """command as a user the permission bits bind: this one, or when
        root, nobody through setpriv (with the files handed over)."""
        if os.geteuid() != 0:
            return command
        if shutil.which("setpriv") is None:
            self.skipTest("root bypasses permission bits and setpriv is not here to drop them")
        prefix = ["setpriv", "--reuid=%d" % self.NOBODY, "--regid=%d" % self.NOBODY, "--clear-groups"]
        os.chmod(self.d, 0o777)
        if subprocess.run(prefix + [QXMARK, "--version"], capture_output=True).returncode != 0:
            self.skipTest("the user nobody cannot run %s here" % QXMARK)
        return prefix + command

    def give(self, path):
        if os.geteuid() == 0:
            os.chown(path, self.NOBODY, self.NOBODY)

    def write(self, path, data, mode=0o644):
        with open(path, "wb") as f:
            f.write(data)
        os.chmod(path, mode)
        self.give(path)

    def shell_can_write(self, command, target):
        """Whether sh's > opens target as the same user."""
        prefix = command[:command.index(QXMARK)]
        return subprocess.run(prefix + ["sh", "-c", ': >> "$0"', target],
                              capture_output=True).returncode == 0

    def test_corners(self):
        old = b"yesterday's grades\n"
        long_kanji = "\u6f22" * 80 + ".csv"  # 244 bytes in UTF-8
        long_ascii = "a" * 251 + ".csv"      # 255 bytes, the most a name may have

        def symlink():
            self.write(os.path.join(self.d, "real.csv"), old)
            os.mkdir(os.path.join(self.d, "links"))
            os.symlink("../real.csv", os.path.join(self.d, "links", "graded.csv"))
            return os.path.join(self.d, "links", "graded.csv")

        def dangling_symlink():
            os.symlink("new.csv", os.path.join(self.d, "graded.csv"))
            return os.path.join(self.d, "graded.csv")

        def read_only():
            self.write(os.path.join(self.d, "graded.csv"), old, 0o444)
            return os.path.join(self.d, "graded.csv")

        def owned_by_another():
            self.write(os.path.join(self.d, "graded.csv"), old, 0o640)
            os.chown(os.path.join(self.d, "graded.csv"), 4321, 8765)
            return os.path.join(self.d, "graded.csv")

        def locked_folder():
            folder = os.path.join(self.d, "locked")
            os.mkdir(folder)
            self.write(os.path.join(folder, "graded.csv"), old, 0o666)
            os.chmod(folder, 0o555)
            return os.path.join(folder, "graded.csv")

        def long_name(name):
            return lambda: os.path.join(self.d, name)

        folder_refusal = ("qxmark batch: cannot write '{target}': the folder '{d}/locked' must be "
                          "writable, as the output is written to a temporary file there first: "
                          "Permission denied\n")
        root = os.geteuid() == 0
        # (name, make the target, as an ordinary user, needs root, stderr,
        #  where the output lands (None: nowhere)). The shell's > writes
        #  wherever the output lands, and also in the locked folder, where
        #  the temporary file cannot be made.
        cases = [
            ("symlink", symlink, False, False, "", "real.csv"),
            ("dangling symlink", dangling_symlink, False, False, "", "new.csv"),
            ("read-only file", read_only, True, False,
             "qxmark batch: cannot write '{target}': Permission denied\n", None),
            ("read-only file, root", read_only, False, True, "", "graded.csv"),
            ("another user's file", owned_by_another, False, True, "", "graded.csv"),
            ("unwritable folder", locked_folder, True, False, folder_refusal, None),
            ("80 kanji", long_name(long_kanji), False, False, "", long_kanji),
            ("255 bytes", long_name(long_ascii), False, False, "", long_ascii),
        ]
        for name, make, ordinary, needs_root, stderr, lands in cases:
            with self.subTest(name):
                if needs_root and not root:
                    self.skipTest("only root may give a file away or write a 0444 file")
                self.tearDown()
                self.setUp()
                target = make()
                before = {n: os.lstat(os.path.join(self.d, n)) for n in os.listdir(self.d)}
                command = [QXMARK, "batch", self.input, "-o", target]
                if ordinary:
                    command = self.as_ordinary_user(command)
                    self.give(self.input)
                self.assertEqual(self.shell_can_write(command, target),
                                 lands is not None or name == "unwritable folder")
                p = subprocess.run(command, capture_output=True)
                self.assertEqual(p.stderr.decode(), stderr.format(target=target, d=self.d))
                self.assertEqual(p.returncode, 2 if lands is None else 0)
                after = sorted(os.listdir(self.d))
                self.assertFalse([n for n in after if n.startswith(".")], after)
                if lands is None:
                    with open(target, "rb") as f:
                        self.assertEqual(f.read(), old)
                    continue
                with open(os.path.join(self.d, lands), "rb") as f:
                    self.assertEqual(f.read(), self.graded)
                if "symlink" in name:
                    self.assertTrue(os.path.islink(target))
                if lands in before:
                    was, now = before[lands], os.stat(os.path.join(self.d, lands))
                    self.assertEqual((now.st_uid, now.st_gid, now.st_mode),
                                     (was.st_uid, was.st_gid, was.st_mode))

    def test_file_size_limit(self):
        # A write past `ulimit -f` ends the run by SIGXFSZ, as it would end
        # any program, and the old file stays as it was.
        import resource
        import signal
        target = os.path.join(self.d, "graded.csv")
        with open(target, "wb") as f:
            f.write(b"yesterday's grades\n")

        def limit():
            no_core_files()
            resource.setrlimit(resource.RLIMIT_FSIZE, (1 << 16, 1 << 16))

        for jobs in ["1", "4"]:
            with self.subTest(jobs=jobs):
                p = subprocess.run([QXMARK, "batch", "--jobs", jobs, "-o", target],
                                   input=self.DATA + b"100,0,0,0\n" * 100000, capture_output=True,
                                   preexec_fn=limit)
                self.assertEqual((p.returncode, p.stderr), (-signal.SIGXFSZ, b""))
                self.assertEqual(sorted(os.listdir(self.d)), ["class.csv", "graded.csv"])
                with open(target, "rb") as f:
                    self.assertEqual(f.read(), b"yesterday's grades\n")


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
                        # The output keeps the input's byte-order mark.
                        self.assertEqual(lines[0], "\ufeff" * bom + ",".join(order) + ",score,grade,error")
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


def no_core_files():
    """For a child ended by SIGQUIT and the like: no core file left behind."""
    import resource
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


def run_bytes(data, *args):
    p = subprocess.run([QXMARK, "batch", *args], input=data, capture_output=True)
    return p.returncode, p.stdout, p.stderr.decode("utf-8")


class Encodings(unittest.TestCase):
    """Shift-JIS spreadsheets are read as they are; the output is one encoding
    throughout (JSON Lines UTF-8, CSV the --encoding asked for, by default the
    input's)."""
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
            # CSV comes out in the input's form unless --encoding says; JSON
            # Lines are UTF-8 without a mark.
            as_input = want.decode("utf-8").encode("cp932") if fmt == "csv" else want
            marked = b"\xef\xbb\xbf" + want if fmt == "csv" else want
            overruled = ("warning: the input starts with a UTF-8 byte-order mark, but --input-encoding "
                         "shift_jis names Shift-JIS: read as Shift-JIS, the mark skipped\n")
            for data, args, expected, warned in [
                    (sjis, [], as_input, ""),
                    (sjis, ["--input-encoding", "shift_jis"], as_input, ""),
                    (sjis, ["--input-encoding", "sjis", "--encoding", "utf-8"], want, ""),
                    # a mark decides unless --input-encoding names an encoding
                    (b"\xef\xbb\xbf" + utf8, [], marked, ""),
                    (b"\xef\xbb\xbf" + utf8, ["--input-encoding", "utf-8"], marked, ""),
                    # the named encoding wins over a mark that says otherwise
                    (b"\xef\xbb\xbf" + sjis, ["--input-encoding", "shift_jis"], as_input, overruled)]:
                with self.subTest(format=fmt, args=args, bom=data.startswith(b"\xef")):
                    self.assertEqual(run_bytes(data, "--format", fmt, *args), (rc, expected, warned + err))
        rc, want, err = run_bytes(utf8)
        for data, args in [(sjis, ["--input-encoding", "shift_jis"]), (utf8, [])]:
            with self.subTest(output="shift_jis", args=args):
                self.assertEqual(run_bytes(data, "--encoding", "shift_jis", *args),
                                 (rc, want.decode("utf-8").encode("cp932"), err))

    # (input, arguments, the first field as written, the row's error)
    NOT_CONVERTED = [
        (b"\x82,1,0,0,0", ["--input-encoding", "shift_jis", "--encoding", "utf-8"], "\ufffd",
         "field 1: bytes that are not Shift-JIS, written as U+FFFD"),
        (b"a\xff,1,0,0,0", [], "a\ufffd", "field 1: bytes that are not UTF-8, written as U+FFFD"),
        (b"\xed\xa0\x80,1,0,0,0", ["--format", "jsonl", "--input-encoding", "utf-8"], "\ufffd\ufffd\ufffd",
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
                self.assertEqual((rc, err), (1, "line 2 (%s): %s\n" % (first, error)))
                written = args[args.index("--encoding") + 1] if "--encoding" in args else "utf-8"
                encoding = "cp932" if written == "shift_jis" else "utf-8"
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


class HostileEncodings(unittest.TestCase):
    """Files built to mislead detection: each is read in the encoding its
    evidence supports, its output is in that one encoding throughout (names
    and grades), and a close call says on stderr which encoding was chosen
    and how to name the other."""
    HEADER = "name,total,errors1,errors2,errors3\n"
    # Half-width katakana whose code page 932 bytes are well-formed UTF-8
    # (ﾕｷ is D5 B7, Armenian; ﾘｶ D8 B6, Arabic).
    KATAKANA = ["ﾕｷ ﾘｶ", "ﾐｻ ﾅｵ", "ﾏｲ ﾕｳ"] * 4
    # Japanese names whose UTF-8 bytes are valid code page 932 too.
    JAPANESE = ["山田 花", "中本 由恵", "松岡 みなと"] * 10

    @classmethod
    def rows(cls, names, encoding):
        """A row for each name, as text in encoding or as the bytes given."""
        return b"".join((n if isinstance(n, bytes) else n.encode(encoding)) + b",%d,1,0,0\n" % (500 + i)
                        for i, n in enumerate(names))

    def graded(self, out, encoding, names):
        """The output's rows, read strictly in encoding; graded rows keep their
        names and get the grades rows with ASCII names get."""
        text = out.decode(encoding)
        rows = list(csv.reader(io.StringIO(text, newline="")))[1:]
        ascii_rows = self.rows(["x"] * len(names), "ascii")
        _, reference, _ = run_bytes(self.HEADER.encode() + ascii_rows)
        expected = list(csv.reader(io.StringIO(reference.decode("utf-8"), newline="")))[1:]
        for row, want, name in zip(rows, expected, names):
            if isinstance(name, bytes):
                self.assertNotEqual(row[-1], "")
            else:
                self.assertEqual((row[0], row[-3:]), (name, want[-3:]))
        return rows

    def note(self, chosen, other, option):
        return "note: read the input as %s, a close call" % chosen, \
            "; if the file is %s, use --input-encoding %s\n" % (other, option)

    def test_table(self):
        renee = b"Ren\xe9e"  # Latin-1
        latin = ["ﾃｨ ﾃｱ", "ﾃｨ ﾃｱ", "ﾃｨ", "ﾕｷ ﾘｶ"]  # è ñ in UTF-8, then Armenian and Arabic
        cases = [
            # (what, names of the rows, encoding written and chosen, status, stderr's note)
            ("code page 932 katakana that is valid UTF-8", self.KATAKANA, "cp932", 0, None),
            ("UTF-8 Japanese with one Latin-1 byte", self.JAPANESE + [renee], "utf-8", 1, None),
            ("a close call for UTF-8", ["Zoé", "José", "Chloé", "Noé", "André", renee], "utf-8", 1,
             self.note("UTF-8", "Shift-JIS", "shift_jis")),
            ("a close call for Shift-JIS", latin, "cp932", 0, self.note("Shift-JIS", "UTF-8", "utf-8")),
            # Names of students from abroad, as a school system exports them.
            ("Vietnamese in UTF-8", ["Trần Văn An", "Phạm Đức Anh", "Nguyễn Thị Hoa"], "utf-8", 0, None),
            ("Russian in UTF-8", ["Иван Петров", "Анна Смирнова"], "utf-8", 0, None),
            ("Russian in Shift-JIS", ["Иван Петров", "Анна Смирнова"], "cp932", 0, None),
            ("Thai and Nepali in UTF-8", ["สมชาย ใจดี", "राम बहादुर थापा"], "utf-8", 0, None),
            # The NUL stands where UTF-16LE has a line end's high byte.
            ("a NUL after a line end", ["a", "\0", "b"], "utf-8", 0, None),
        ]
        for what, names, encoding, status, note in cases:
            with self.subTest(what):
                data = self.rows(names, encoding)
                rc, out, err = run_bytes(self.HEADER.encode() + data, "--summary")
                self.assertEqual(rc, status, err)
                rows = self.graded(out, encoding, names)
                self.assertEqual(len(rows), len(names))
                notes = [line for line in err.splitlines(True) if line.startswith("note:")]
                if note is None:
                    self.assertEqual(notes, [])
                else:
                    # Before the rows and after the summary, the same line.
                    self.assertEqual(len(notes), 2, err)
                    self.assertTrue(err.startswith(notes[0]) and err.endswith(notes[1]), err)
                    self.assertTrue(notes[0].startswith(note[0]) and notes[0].endswith(note[1]), notes[0])
                    # Naming the other encoding reads it so, and quietly.
                    option = note[1].split()[-1]
                    rc, out, err = run_bytes(self.HEADER.encode() + data, "--input-encoding", option)
                    out.decode("cp932" if option == "shift_jis" else "utf-8")
                    self.assertNotIn("note:", err)

    def test_utf8_rows_in_a_shift_jis_file_are_error_rows_in_shift_jis(self):
        # Rows a program appended in UTF-8 to a Shift-JIS list: read as
        # Shift-JIS they would put UTF-8 bytes into a Shift-JIS output.
        data = (self.HEADER.encode() + self.rows(self.JAPANESE, "cp932")
                + self.rows(["Phạm Đức Anh", "Иван Петров"], "utf-8"))
        rc, out, err = run_bytes(data)
        self.assertEqual(rc, 1)
        rows = self.graded(out, "cp932", self.JAPANESE + [b"", b""])
        why = "the row is UTF-8 text in a file read as Shift-JIS"
        self.assertEqual([r[0] for r in rows[-2:]], ["Ph?m ??c Anh", "Иван Петров"])
        self.assertTrue(all(r[-1].startswith(why) for r in rows[-2:]), rows[-2:])
        self.assertEqual(err.count(why), 2)

    def test_a_pipe_that_pauses_is_read_to_its_end_before_deciding(self):
        # ﾃｨ alone reads as UTF-8 è; the kanji after the pause say Shift-JIS.
        names = ["ﾃｨ", "大石", "鈴木"]
        data = self.HEADER.encode() + self.rows(names, "cp932")
        first = data.index(b"\n", len(self.HEADER)) + 1
        p = subprocess.Popen([QXMARK, "batch", "--jobs", "1"], stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        p.stdin.write(data[:first])
        p.stdin.flush()
        time.sleep(0.3)
        out, err = p.communicate(data[first:], timeout=30)
        self.assertEqual((p.returncode, err), (0, b""))
        self.graded(out, "cp932", names)


class ClassFiles(unittest.TestCase):
    """A class list as Japanese spreadsheets save it, graded with no option
    but the column names, and the result in the file's own form."""
    HEADER = ["出席番号", "氏名", "総数", "エラー1", "エラー2", "エラー3", "時間", "表"]
    COLUMNS = ["--column", "total=総数", "--column", "errors1=エラー1", "--column", "errors2=エラー2",
               "--column", "errors3=エラー3", "--column", "duration=時間", "--column", "ladder=表"]

    @classmethod
    def rows(cls, count, seed):
        rng = random.Random(seed)
        family = ["山田", "佐藤", "鈴木", "高橋", "田中", "渡辺", "伊藤", "中村"]
        given = ["太郎", "花子", "一郎", "さくら", "翔", "美咲", "ｹﾝ", "①子"]
        rows = []
        for i in range(count):
            total = str(rng.randint(50, 4200))
            pick = rng.random()
            if pick < 0.15:  # typed with a Japanese input method
                total = "\u3000" + total.translate({ord(c): 0xFF10 + int(c) for c in "0123456789"})
            elif pick < 0.2:
                total = rng.choice(["", "abc", "1.5", "−"])
            rows.append([str(i + 1), "%s %s" % (rng.choice(family), rng.choice(given)), total,
                         str(rng.randint(0, 4)), str(rng.randint(0, 2)), str(rng.randint(0, 1)),
                         rng.choice(["", "300", "301", "600"]), rng.choice(["", "a", "b", "Ｂ"])])
        return rows

    @staticmethod
    def text(rows, delimiter):
        buf = io.StringIO()
        csv.writer(buf, delimiter=delimiter, lineterminator="\r\n").writerows(rows)
        return buf.getvalue()

    # (what, encoding written and read back, delimiter, output starts with)
    FORMATS = [("CSV (Shift-JIS)", "cp932", ",", b""),
               ("CSV UTF-8", "utf-8-sig", ",", b"\xef\xbb\xbf"),
               ("Unicode text", "utf-16", "\t", b"\xff\xfe"),
               # Some programs write UTF-16 without a mark; the result gets
               # one, so that a spreadsheet knows it.
               ("UTF-16LE text without a mark", "utf-16-le", "\t", b"\xff\xfe"),
               ("UTF-16BE text without a mark", "utf-16-be", ",", b"\xfe\xff")]

    def test_each_spreadsheet_format_comes_back_in_its_own(self):
        rows = self.rows(40, 16)
        plain = self.text([self.HEADER] + rows, ",").encode("utf-8")
        rc, want, err = run_bytes(plain, *self.COLUMNS, "--input-encoding", "utf-8")
        self.assertEqual(rc, 1)
        expected = list(csv.reader(io.StringIO(want.decode("utf-8"), newline="")))
        self.assertEqual(len(expected), 41)
        self.assertTrue(all(len(r) == len(self.HEADER) + 3 for r in expected))
        graded = [r for r in expected[1:] if r[-1] == ""]
        self.assertGreater(len(graded), 25)
        with tempfile.TemporaryDirectory() as d:
            for what, encoding, delimiter, mark in self.FORMATS:
                with self.subTest(format=what):
                    path = os.path.join(d, "class.csv")
                    target = os.path.join(d, "graded.csv")
                    with open(path, "wb") as f:
                        f.write(self.text([self.HEADER] + rows, delimiter).encode(encoding))
                    p = subprocess.run([QXMARK, "batch", path, "-o", target, *self.COLUMNS],
                                       capture_output=True)
                    self.assertEqual((p.returncode, p.stdout, p.stderr.decode()), (rc, b"", err))
                    with open(target, "rb") as f:
                        out = f.read()
                    self.assertTrue(out.startswith(mark) and not out[len(mark):].startswith(b"\xef\xbb\xbf"))
                    if encoding == "cp932":  # Shift-JIS indeed, not UTF-8
                        self.assertRaises(UnicodeDecodeError, out.decode, "utf-8")
                    text = out.decode(encoding)
                    if encoding.startswith("utf-16-"):
                        self.assertEqual(text[0], "\ufeff")
                        text = text[1:]
                    got = list(csv.reader(io.StringIO(text, newline=""), delimiter=delimiter))
                    self.assertEqual(got, expected)
                    # --encoding still chooses.
                    p = subprocess.run([QXMARK, "batch", path, *self.COLUMNS, "--encoding", "utf-8"],
                                       capture_output=True)
                    self.assertEqual(list(csv.reader(io.StringIO(p.stdout.decode("utf-8"), newline=""),
                                                     delimiter=delimiter)), expected)
        if LIBRARY != "-":
            lib = Library()
            for r in graded:
                total = r[2].replace("\u3000", "").translate({0xFF10 + k: str(k) for k in range(10)})
                score, grade = lib.grade(int(total), int(r[3]), int(r[4]), int(r[5]), int(r[6] or 300),
                                         1 if r[7] in ("b", "Ｂ") else 0)
                self.assertEqual((r[-3], r[-2]), (str(score), grade), r)

    def test_a_shift_jis_row_after_the_detected_part_is_an_error_row(self):
        # The first 64 KiB are ASCII, so the file is read as UTF-8; a later
        # Shift-JIS row is answered with its error, the rest are graded.
        head = b"name,total,errors1,errors2,errors3\n" + b"student,100,0,0,0\n" * 4000
        self.assertGreater(len(head), 64 << 10)
        late = "山田,100,0,0,0\n".encode("cp932")
        rc, out, err = run_bytes(head + late + b"after,100,0,0,0\n")
        self.assertEqual(rc, 1)
        self.assertEqual(err, "line 4002 (\ufffdR\ufffdc): field 1: bytes that are not "
                              "UTF-8, written as U+FFFD\n")
        lines = out.decode("utf-8").split("\n")
        self.assertEqual(len(lines), 4004)
        self.assertEqual(lines[4001], "\ufffdR\ufffdc,100,0,0,0,,,\"field 1: bytes that are not UTF-8, "
                                      "written as U+FFFD\"")
        self.assertTrue(lines[4002].startswith("after,100,0,0,0,120,"))
        # Within the first 64 KiB the same row decides: Shift-JIS.
        rc, out, err = run_bytes(head[:head.index(b"\n", 1000) + 1] + late)
        self.assertEqual((rc, err), (0, ""))
        self.assertTrue(out.endswith(late.rstrip(b"\n") + ",120,".encode() + "１０級－Ｅ".encode("cp932") + b",\n"))

    def test_delimiters_found_or_given(self):
        for delimiter, name in [(",", "comma"), ("\t", "tab"), (";", "semicolon")]:
            buf = io.StringIO()
            csv.writer(buf, delimiter=delimiter, lineterminator="\n").writerows(
                [["name", "total", "errors1", "errors2", "errors3"], ["a,b;c\td", "100", "0", "0", "0"]])
            data = buf.getvalue()
            with self.subTest(delimiter=name):
                rc, out, err = run_bytes(data.encode())
                self.assertEqual((rc, err), (0, ""))
                rows = list(csv.reader(io.StringIO(out.decode(), newline=""), delimiter=delimiter))
                self.assertEqual(rows, [["name", "total", "errors1", "errors2", "errors3", "score", "grade", "error"],
                                        ["a,b;c\td", "100", "0", "0", "0", "120", "１０級－Ｅ", ""]])
                self.assertEqual(run_bytes(data.encode(), "--delimiter", name), (rc, out, err))
        # Named, the delimiter wins over the header's.
        rc, out, err = run_bytes(b"total;x,errors1,errors2,errors3\n", "--delimiter", ";")
        self.assertEqual(rc, 2)
        self.assertIn("header lacks required column(s) errors1, errors2, errors3", err)


    def test_a_tab_separated_file_under_a_title_with_commas(self):
        tsv = b"name\ttotal\terrors1\terrors2\terrors3\nx\t100\t0\t0\t0\n"
        # More commas than tabs in the title, bare or padded as a spreadsheet pads it.
        for title in [b"Class 3, Mathematics, Tuesday, 2024, Room 5, Sato\n",
                      b"Class 3, Mathematics, Tuesday, 2024, Room 5, Sato\t\t\t\t\n"]:
            for options in [[], ["--header-row", "2"]]:
                with self.subTest(title=title, options=options):
                    rc, out, err = run_bytes(title + tsv, *options)
                    self.assertEqual((rc, err), (0, ""))
                    self.assertEqual(out.split(b"\n")[-2].decode(), "x\t100\t0\t0\t0\t120\t１０級－Ｅ\t")
        # No row names the columns: the message names the delimiter that
        # split them and the option that names another, in both languages.
        notes = b"".join(b"note %d, see below, then below that\n" % i for i in range(12)) + tsv
        rc, out, err = run_bytes(notes)
        self.assertEqual(rc, 2)
        self.assertIn("none of the first 10 rows names the columns", err)
        self.assertIn("; the rows were split at each comma (--delimiter tab or --delimiter semicolon "
                      "splits them otherwise)", err)
        rc, out, err = run_bytes(notes, "--lang", "ja")
        self.assertIn("。各行はカンマで区切って読みました（--delimiter tab か --delimiter semicolon "
                      "で区切り文字を変えられます）", err)
        rc, out, err = run_bytes(notes, "--delimiter", "tab", "--header-row", "13")
        self.assertEqual((rc, err), (0, ""))


class Summary(unittest.TestCase):
    """--summary against counts taken from the output by this test, and the
    per-row messages that stop after --max-errors."""

    @staticmethod
    def generate(rng, count):
        lines = ["name,total,errors1,errors2,errors3,duration,ladder"]
        for i in range(count):
            total = rng.choice([str(rng.randint(-20, 5200)), str(rng.randint(40, 2000)), "x", ""])
            lines.append("s%d,%s,%d,%d,%d,%s,%s" % (i, total, rng.randint(0, 10), rng.randint(0, 2),
                                                   rng.randint(0, 2), rng.choice(["", "300", "450", "100"]),
                                                   rng.choice(["", "a", "b", "B", "c"])))
        return ("\n".join(lines) + "\n").encode()

    def test_summary_equals_the_outputs_counts(self):
        import statistics
        from collections import Counter
        rng = random.Random(18)
        order = [label for label in self.grades()]
        for count in [1, 2, 7, 500]:
            with self.subTest(rows=count):
                data = self.generate(rng, count)
                rc, out, err = run(data, "--summary", "--max-errors", "0")
                rows = list(csv.reader(io.StringIO(out, newline="")))[1:]
                ungraded = [r for r in rows if r[-1]]
                lines = err.split("\n")
                more = ["\u2026 and %d more row%s with errors (see the error column)" %
                        (len(ungraded), "" if len(ungraded) == 1 else "s")] if ungraded else []
                self.assertEqual(lines[:len(more)], more)
                summary = lines[len(more):]
                self.assertEqual(summary[0], "summary: %d student%s: %d graded, 0 absent, %d not graded" % (
                    len(rows), "" if len(rows) == 1 else "s", len(rows) - len(ungraded), len(ungraded)))
                at = 1
                for ladder in "ab":
                    on = [r for r in rows if not r[-1] and (r[6].lower() or "a") == ladder]
                    if not on:
                        continue
                    scores = [int(r[7]) for r in on]
                    median = statistics.median(scores)
                    median = str(int(median)) if median == int(median) else "%.1f" % median
                    self.assertEqual(summary[at], "ladder %s: %d graded; lowest %d, median %s, highest %d" % (
                        ladder.upper(), len(on), min(scores), median, max(scores)))
                    counts = Counter(r[8] for r in on)
                    # After the ladder's line, its average and the heading.
                    got = [line.split() for line in summary[at + 3:at + 30]]
                    self.assertEqual([g[0] for g in got], order)
                    self.assertEqual([int(g[1]) for g in got], [counts[label] for label in order])
                    at += 30
                self.assertEqual(summary[at:], [""])

    @staticmethod
    def grades():
        """Every label from the top down, as the command prints them."""
        return ["十段", "九段", "八段", "七段", "六段", "五段", "四段", "三段", "二段", "初段", "１級", "準１級",
                "２級", "準２級", "３級", "４級", "５級", "６級", "７級", "８級", "９級", "１０級", "１０級－Ｂ",
                "１０級－Ｃ", "１０級－Ｄ", "１０級－Ｅ", "失格"]

    def test_class_statistics_as_a_spreadsheet_works_them_out(self):
        """Each ladder's average and the students at or above each grade,
        against a model worked out from the graded file as a teacher's
        spreadsheet would (=ROUND(AVERAGE(...), 1), COUNTIF): the exact mean
        of the graded rows' scores, halves away from zero, absent students
        and rows not graded left out; the same with --jobs and in Japanese."""
        from collections import Counter
        from fractions import Fraction

        def scored(score, ladder=""):
            # errors1 4 and no other error: the score is total - 4.
            return "s,%d,4,0,0,%s" % (score + 4, ladder)

        rng = random.Random(33)
        many = [rng.choice(["x,,,,,", "x,y,0,0,0,", scored(rng.randrange(-300, 3700, 50),
                                                           rng.choice(["", "a", "b"]))])
                for _ in range(40000)]  # pieces of 256 KiB with --jobs
        cases = [
            ("ties", [scored(100), scored(300), scored(100), scored(50)]),
            ("one student", [scored(1510)]),
            ("all absent", ["x,,,,,", "y,,,,,"]),
            ("absent and ungraded rows between", ["x,,,,,", scored(10), "y,z,0,0,0,", scored(11)]),
            ("both ladders in one file", [scored(900, "b"), scored(100, "a"), scored(900, "A"),
                                          scored(100, "B"), scored(500), scored(2000, "b")]),
            ("halves away from zero", [scored(1), scored(0), scored(0), scored(0),
                                       scored(-1, "b"), scored(0, "b"), scored(0, "b"),
                                       scored(0, "b")]),
            ("negative, below a half", [scored(-1), scored(0), scored(0)]),
            ("the extremes of int32", [scored(2**31 - 5), scored(2**31 - 5), scored(-2**31, "b"),
                                       scored(-2**31 + 1, "b")]),
            ("a class of 40,000", many),
        ]
        order = self.grades()
        for name, rows in cases:
            with self.subTest(name):
                data = ("name,total,errors1,errors2,errors3,ladder\n" + "\n".join(rows) + "\n").encode()
                rc, out, err = run(data, "--summary", "--max-errors", "0")
                graded = [r for r in list(csv.reader(io.StringIO(out, newline="")))[1:] if r[6]]
                summary = err.split("\n")
                summary = summary[next(i for i, line in enumerate(summary)
                                       if line.startswith("summary: ")):]
                at = 1
                for ladder in "ab":
                    on = [r for r in graded if (r[5].lower() or "a") == ladder]
                    if not on:
                        self.assertFalse(summary[at].lower().startswith("ladder %s:" % ladder))
                        continue
                    self.assertTrue(summary[at].lower().startswith("ladder %s: %d graded;" % (
                        ladder, len(on))), summary[at])
                    mean = Fraction(sum(int(r[6]) for r in on), len(on))
                    tenths = int(abs(mean) * 10 + Fraction(1, 2))
                    average = "%s%d.%d" % ("-" if mean < 0 and tenths else "", tenths // 10, tenths % 10)
                    self.assertEqual(summary[at + 1], "  average %s (rounded to one decimal, halves away "
                                     "from zero; absent students and rows not graded are left out)" % average)
                    self.assertEqual(summary[at + 2].split(), ["grade", "students", "at", "or", "above"])
                    got = [line.split() for line in summary[at + 3:at + 30]]
                    self.assertEqual([g[0] for g in got], order)
                    rungs = Counter(order.index(r[7]) for r in on)
                    self.assertEqual([int(g[2]) for g in got],
                                     [sum(n for rung, n in rungs.items() if rung <= order.index(label))
                                      for label in order])
                    at += 30
                self.assertEqual(summary[at:], [""])
                # The same figures on threads, and in Japanese.
                self.assertEqual(run(data, "--summary", "--max-errors", "0", "--jobs", "4")[2], err)
                ja = run(data, "--summary", "--max-errors", "0", "--lang", "ja")[2].split("\n")
                for line in summary:
                    if line.startswith("  average "):
                        said = "  平均 %s（小数第2位を四捨五入。" % line.split()[1]
                        self.assertTrue(any(j.startswith(said) for j in ja), said)
                self.assertEqual(sum(1 for line in ja if line.split()[:3] == ["段級", "人数", "この段級以上"]),
                                 sum(1 for line in summary if line.startswith("ladder ")))
                # The ladders named 基準A and 基準B (ladder A and B), as every door names them.
                named = [line[len("ladder "):len("ladder A")] for line in summary if line.startswith("ladder ")]
                self.assertTrue(set(named) <= {"A", "B"}, named)
                self.assertEqual([j.split("：")[0] for j in ja if j.startswith("基準")], ["基準" + n for n in named])

    def test_messages_stop_after_max_errors(self):
        data = b"name,total,errors1,errors2,errors3\n" + b"".join(
            b"n%d,%s,0,0,0\n" % (i, b"x" if i % 2 else b"100") for i in range(300))
        for args, shown in [([], 100), (["--max-errors", "0"], 0), (["--max-errors", "7"], 7),
                            (["--max-errors", "150"], 150), (["--max-errors=1000"], 150)]:
            with self.subTest(args=args):
                rc, out, err = run(data, *args)
                self.assertEqual(rc, 1)
                lines = err.splitlines()
                self.assertEqual(lines[:shown], ["line %d (n%d): total: 'x' is not an integer" % (i + 3, i + 1)
                                                 for i in range(0, 2 * shown, 2)])
                self.assertEqual(lines[shown:], ["\u2026 and %d more rows with errors (see the error column)"
                                                 % (150 - shown)] if shown < 150 else [])
                # Every row keeps its error in the output.
                self.assertEqual(out.count("is not an integer"), 150)
        rc, out, err = run(data, "--max-errors", "-1")
        self.assertEqual(rc, 2)
        self.assertIn("--max-errors: '-1' is not a whole number from 0 to 2147483647", err)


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


class TeacherFiles(unittest.TestCase):
    """A class as a teacher types it into a spreadsheet, in the three text
    forms the spreadsheet saves: graded by `qxmark batch FILE -o OUT` with no
    option, the sheet back in its own form with Japanese words."""

    TITLE = "1年B組 文書入力 第2回（6月）"
    HEADER = "番号,氏名,総数,エラー1,エラー2,エラー3,時間,備考,,"
    ROWS = ["1,山田 太郎,3000,1,0,0,300,,,",
            '2,佐藤 花子,"1,200",0,0,0,,,,',  # a thousands separator
            "3,鈴木 一郎,,,,,,欠席,,",         # absent
            "4,田中 愛,３０００,０,０,１,,,,",  # full-width digits
            "",                                 # a blank row left between students
            ",,,,,,,,,",                        # and one the spreadsheet wrote as commas
            "5,高橋 翔,100,い,0,0,,,,"]         # a count that is no number

    FORMS = [("Shift-JIS CSV", "cp932", b"", ","), ("UTF-8 CSV", "utf-8", b"\xef\xbb\xbf", ","),
             ("Unicode text", "utf-16-le", b"\xff\xfe", "\t")]

    def text(self, delimiter, header=None):
        lines = [self.TITLE, header or self.HEADER] + self.ROWS
        # The delimiter outside quotes only: "1,200" keeps its comma.
        return "\r\n".join(self.retab(line, delimiter) for line in lines) + "\r\n"

    @staticmethod
    def retab(line, delimiter):
        out, quoted = [], False
        for c in line:
            quoted ^= c == '"'
            out.append(delimiter if c == "," and not quoted else c)
        return "".join(out)

    def test_each_form_grades_with_no_option(self):
        with tempfile.TemporaryDirectory() as folder:
            for name, codec, mark, delimiter in self.FORMS:
                with self.subTest(form=name):
                    source, target = os.path.join(folder, "class.csv"), os.path.join(folder, "out.csv")
                    with open(source, "wb") as f:
                        f.write(mark + self.text(delimiter).encode(codec))
                    p = subprocess.run([QXMARK, "batch", source, "-o", target, "--summary"],
                                       capture_output=True)
                    err = p.stderr.decode()
                    self.assertEqual(p.returncode, 1, err)  # the row with い
                    with open(target, "rb") as f:
                        got = f.read()
                    self.assertTrue(got.startswith(mark))
                    lines = got[len(mark):].decode(codec).split("\n")  # strict: one encoding
                    rows = list(csv.reader(lines, delimiter=delimiter))
                    self.assertEqual(rows[0], [self.TITLE])
                    self.assertEqual(rows[1], self.HEADER.split(",") + ["スコア", "段級", "採点メモ"])
                    by_number = {r[0]: r for r in rows[2:] if r and r[0]}
                    self.assertEqual(by_number["1"][-3:], ["3449", "四段", ""])
                    self.assertEqual(by_number["2"][-3:], ["1440", "準２級", ""])
                    self.assertEqual(by_number["3"][-3:], ["", "", "未受験"])
                    self.assertEqual(by_number["4"][-2], "四段")
                    self.assertEqual(by_number["5"][-1], "エラー1：「い」は整数ではありません")
                    # The blank rows keep their places, with nothing added.
                    self.assertEqual(rows[6], [])
                    self.assertEqual(rows[7], [""] * 13)
                    self.assertIn("summary: 5 students: 3 graded, 1 absent, 1 not graded", err)
                    self.assertIn("line 9 (5, 高橋 翔): errors1: 'い' is not an integer", err)

    def test_an_english_header_keeps_english_words(self):
        header = "no,name,total,errors1,errors2,errors3,duration,note,,"
        rc, out, err = run(self.text(",", header).encode())
        self.assertEqual(rc, 1)
        rows = list(csv.reader(io.StringIO(out)))
        self.assertEqual(rows[1][-3:], ["score", "grade", "error"])
        self.assertEqual([r[-1] for r in rows if r and r[0] in ("3", "5")],
                         ["absent", "errors1: 'い' is not an integer"])
        # --lang decides both the messages and the sheet's words.
        rc, out, err = run(self.text(",", header).encode(), "--lang", "ja")
        self.assertEqual(list(csv.reader(io.StringIO(out)))[1][-3:], ["スコア", "段級", "採点メモ"])
        self.assertIn("9行目（5, 高橋 翔）：エラー1：「い」は整数ではありません", err)

    def test_header_rows(self):
        cases = [
            # (input, options, exit status, the header's line, a piece of stderr)
            (b"title\n\nnote\ntotal,errors1,errors2,errors3\n100,0,0,0\n", [], 0, None, ""),
            (b"a,b\ntotal,errors1,errors2,errors3\n100,0,0,0\n", ["--header-row", "2"], 0, None, ""),
            # A row naming some of the columns is the header, with what it lacks.
            (b"total,errors1\n1,2\n", [], 2, None, "lacks required column(s) errors2, errors3"),
            # Ten rows are looked at, then the first row's names are shown.
            (b"".join(b"note %d\n" % i for i in range(10)) + b"total,errors1,errors2,errors3\n", [], 2, None,
             "none of the first 10 rows names the columns"),
            (b"title\ntotal,errors1,errors2,errors3\n", ["--header-row", "5"], 2, None,
             "--header-row 5: the input ends before line 5"),
        ]
        for data, options, status, _, piece in cases:
            with self.subTest(data=data[:30], options=options):
                rc, out, err = run(data, *options)
                self.assertEqual(rc, status, err)
                self.assertIn(piece, err)
                if status == 0:
                    self.assertEqual(out.split("\n")[-2], "100,0,0,0,120,１０級－Ｅ,")
                    # The rows above the header as they stand.
                    self.assertTrue(data.decode().startswith(out[:out.index("total")]))

    def test_options_for_a_file(self):
        data = "総数,エラー1,エラー2,エラー3,基準\n1200,,0,0,\n1200,0,0,0,a\n".encode()
        rc, out, err = run(data)
        self.assertEqual(rc, 1)
        self.assertIn("--blank-errors-are-zero", err)
        rc, out, err = run(data, "--blank-errors-are-zero", "--ladder", "b")
        self.assertEqual(rc, 0, err)
        graded = [r[-2] for r in list(csv.reader(io.StringIO(out)))[1:]]
        # Ladder B for the row without a ladder, A where the cell says so.
        self.assertEqual(graded, [subprocess.run([QXMARK, "1200", "0", "0", "0", "--ladder", l], capture_output=True)
                                  .stdout.decode().split()[1] for l in "ba"])

    def test_workbooks_are_named_and_refused(self):
        ods = b"PK\x03\x04" + b"\0" * 26 + b"mimetypeapplication/vnd.oasis.opendocument.spreadsheet"
        for data, what, lang, words in [
                (b"PK\x03\x04\x14\x00\x06\x00" + b"\0" * 40, "an Excel workbook (.xlsx)", "en", "CSV UTF-8"),
                (b"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1" + b"\0" * 40, "Excel 97-2003 のブック（.xls）", "ja",
                 "名前を付けて保存"),
                (ods, "an OpenDocument spreadsheet (.ods)", "en", "Text CSV")]:
            with self.subTest(what=what):
                rc, out, err = run(data, "--lang", lang)
                self.assertEqual((rc, out), (2, ""))
                self.assertIn(what, err)
                self.assertIn(words, err)
                self.assertEqual(err.count("\n"), 1)


class Regrading(unittest.TestCase):
    """A graded file graded again (a typo fixed in the graded file) gives
    the bytes the first file gave: the header's last three columns, when
    they are the ones qxmark batch wrote, in English or Japanese, and the
    cells under them are replaced, in every form and language and with any
    number of jobs. Those names anywhere else are refused as before."""

    # (what, the first file's bytes, options)
    @staticmethod
    def firsts():
        teacher = TeacherFiles()
        english = "no,name,total,errors1,errors2,errors3,duration,note,,"
        cases = []
        for name, codec, mark, delimiter in TeacherFiles.FORMS:
            cases.append((name, mark + teacher.text(delimiter).encode(codec), []))
        return cases + [
            ("English words", teacher.text(",", english).encode(), []),
            ("English header, Japanese words", teacher.text(",", english).encode(), ["--lang", "ja"]),
            ("UTF-8 in, Shift-JIS out", b"\xef\xbb\xbf" + teacher.text(",").encode(), ["--encoding", "shift-jis"]),
            ("semicolons, LF", teacher.text(";", english).replace("\r\n", "\n").encode(), []),
            ("header alone", b"total,errors1,errors2,errors3\n", []),
        ]

    def test_graded_again_gives_the_same_bytes(self):
        for what, data, options in self.firsts():
            with self.subTest(what=what):
                first = run_bytes(data, *options)
                self.assertIn(first[0], (0, 1), first[2])
                self.assertEqual(run_bytes(first[1], *options), first)
                for jobs in ("2", "4"):
                    p = subprocess.run([QXMARK, "batch", "--jobs", jobs, *options], input=first[1],
                                       capture_output=True, env=dict(os.environ, QX_MARK_CHUNK_BYTES="64"))
                    self.assertEqual((p.returncode, p.stdout, p.stderr.decode()), first)
                # As JSON Lines, the graded file gives the first's rows.
                jsonl = run_bytes(data, *options, "--format", "jsonl")
                self.assertEqual(run_bytes(first[1], *options, "--format", "jsonl"), jsonl)

    def test_a_fixed_typo_grades(self):
        rc, graded, err = run_bytes(TeacherFiles().text(",").encode())
        self.assertEqual(rc, 1)
        fixed = graded.replace("5,高橋 翔,100,い".encode(), "5,高橋 翔,100,1".encode())
        self.assertNotEqual(fixed, graded)
        rc, again, err = run_bytes(fixed)
        self.assertEqual((rc, err), (0, ""))
        rows = list(csv.reader(io.StringIO(again.decode())))
        self.assertEqual(rows[1][-3:], ["スコア", "段級", "採点メモ"])
        self.assertEqual(len(rows[1]), len(TeacherFiles.HEADER.split(",")) + 3)
        one = subprocess.run([QXMARK, "100", "1", "0", "0"], capture_output=True).stdout.decode().split()
        self.assertEqual([r for r in rows if r and r[0] == "5"][0][-3:], one + [""])

    def test_other_columns_of_those_names_are_refused(self):
        start = "total,errors1,errors2,errors3"
        for header, name in [(start + ",score", "score"),
                             (start + ",score,grade", "score"),
                             (start + ",grade,score,error", "grade"),
                             ("score," + start + ",score,grade,error", "score"),
                             (start + ",error,score,grade,error", "error"),
                             (start + ",score,段級,採点メモ", "score"),
                             (start + ",スコア,段級,採点メモ,スコア,段級,採点メモ", "スコア"),
                             (start + ",score,grade,error,note", "score")]:
            with self.subTest(header=header):
                rc, out, err = run_bytes((header + "\n100,0,0,0\n").encode())
                self.assertEqual((rc, out), (2, b""))
                self.assertIn("header has a '%s' column, which qxmark batch writes" % name, err)


if __name__ == "__main__":
    unittest.main()
