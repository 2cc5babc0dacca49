"""The qxmark command: output, exit statuses and messages for a table of argument lists."""
import csv
import io
import os
import re
import shlex
import subprocess
import tempfile
import time
import sys
import unittest

QXMARK = sys.argv.pop(1) if len(sys.argv) > 1 else "qxmark"


def run(*args):
    p = subprocess.run([QXMARK, *args], capture_output=True, text=True, encoding="utf-8")
    return p.returncode, p.stdout, p.stderr


class Grades(unittest.TestCase):
    CASES = [
        (["100", "0", "0", "0"], "120 １０級－Ｅ\n"),
        (["100", "1", "0", "0"], "114 １０級－Ｅ\n"),
        (["3000", "0", "0", "0", "--duration", "301"], "3600 四段\n"),
        (["--duration", "600", "3000", "0", "0", "0"], "3600 ２級\n"),
        (["1500", "0", "0", "0", "--ladder", "b"], "1800 十段\n"),
        (["1500", "0", "0", "0", "--ladder", "a"], "1800 ２級\n"),
        (["-10", "2", "0", "0"], "-12 失格\n"),
        (["5000", "0", "9", "0"], "4982 失格\n"),
        (["2147483647", "0", "0", "0"], "-1717986919 失格\n"),
    ]

    def test_table(self):
        for args, out in self.CASES:
            with self.subTest(args=args):
                self.assertEqual(run(*args), (0, out, ""))

    def test_spellings(self):
        # --version in both modes, "--" before the operands, --name=value.
        version = run("--version")
        self.assertEqual(version[0], 0)
        self.assertRegex(version[1], r"^qxmark \d+\.\d+\.\d+\n$")
        self.assertEqual(run("batch", "--version"), version)
        plain = run("3000", "-1", "0", "0", "--duration", "301", "--ladder", "b")
        self.assertEqual(plain[0], 0)
        for args in [["--", "3000", "-1", "0", "0", "--duration", "301", "--ladder", "b"],
                     ["--duration=301", "--ladder=b", "--", "3000", "-1", "0", "0"]]:
            with self.subTest(args=args):
                if "--" in args and args.index("--") == 0:
                    # After "--" options are operands too.
                    self.assertEqual(run(*args)[0], 2)
                    self.assertEqual(run("--duration=301", "--ladder=b", *args[:5]), plain)
                else:
                    self.assertEqual(run(*args), plain)

    def test_help(self):
        rc, out, err = run("--help")
        self.assertEqual(rc, 0)
        self.assertIn("usage: qxmark TOTAL", out)
        # The usage lines (up to the first blank line) name every option
        # either mode's help describes.
        usage = out.split("\n\n")[0]
        batch_rc, batch_help, _ = run("batch", "--help")
        self.assertEqual(batch_rc, 0)
        described = set(re.findall(r"(?m)^ +(?:-h, )?(--[a-z][a-z-]*)", out + batch_help))
        self.assertIn("--input-encoding", described)
        for option in sorted(described - {"--help", "--version"}):
            with self.subTest(option=option):
                self.assertRegex(usage, rf"\[{option}[ =\]]")


class Malformed(unittest.TestCase):
    CASES = [
        (["--ladder", "a"], "missing TOTAL"),
        (["1", "2", "3"], "missing ERRORS3"),
        (["1", "2", "x", "3"], "ERRORS2: 'x' is not an integer"),
        (["1", "2", "3", "2147483648"], "ERRORS3: '2147483648' does not fit in 32 bits"),
        (["-2147483649", "0", "0", "0"], "TOTAL: '-2147483649' does not fit in 32 bits"),
        (["1.5", "0", "0", "0"], "TOTAL: '1.5' is not an integer"),
        (["", "0", "0", "0"], "TOTAL: empty field"),
        (["1,20", "0", "0", "0"], "TOTAL: '1,20' is not an integer (digits grouped by commas need "
                                  "three digits in every group after the first, as in 1,200)"),
        (["1", "0", "0", "0", "5"], "too many arguments: '5'"),
        (["1", "0", "0", "0", "--duration"], "--duration needs a value"),
        (["1", "0", "0", "0", "--duration", "5m"], "--duration: '5m' is not an integer"),
        (["1", "0", "0", "0", "--ladder", "c"], "--ladder: 'c' is neither a nor b"),
        (["3000", "0", "0", "0", "--duration", "40000"], "--duration: '40000' is outside -32768..32767"),
        (["3000", "0", "0", "0", "--duration", "-32769"], "--duration: '-32769' is outside -32768..32767"),
        (["1", "0", "0", "0", "--frobnicate"], "unknown option '--frobnicate'"),
    ]

    def test_table(self):
        for args, message in self.CASES:
            with self.subTest(args=args):
                rc, out, err = run(*args)
                self.assertEqual(rc, 2)
                self.assertEqual(out, "")
                self.assertIn(message, err)


class SameWordsAsBatch(unittest.TestCase):
    """A count one-attempt mode refuses is worded as batch mode words the
    same cell, in either language; a grouped count is read by both."""

    def test_table(self):
        for lang in ["en", "ja"]:
            for total in ["1,20", "1,,200", ",100", "x", "2147483648", "1.5"]:
                with self.subTest(lang=lang, total=total):
                    rc, _, err = run(total, "0", "0", "0", "--lang", lang)
                    self.assertEqual(rc, 2)
                    p = subprocess.run([QXMARK, "batch", "--lang", lang],
                                       input=('total,errors1,errors2,errors3\n"%s",0,0,0\n' % total).encode(),
                                       capture_output=True)
                    cell = list(csv.reader(io.StringIO(p.stdout.decode())))[1][-1]
                    word = "総数" if lang == "ja" else "total"
                    self.assertTrue(cell.startswith(word), cell)
                    self.assertIn(cell.replace(word, "TOTAL", 1), err)
        for total in ["1,200", "１，２００", " 1,200 "]:
            with self.subTest(total=total):
                self.assertEqual(run(total, "0", "0", "0")[1], run("1200", "0", "0", "0")[1])

    def test_language_from_the_environment(self):
        # Read as text: the locale need not be installed. --lang wins.
        for env, lang, expected in [({"LANG": "ja_JP.UTF-8"}, None, "TOTAL がありません"),
                                    ({"LC_ALL": "ja", "LANG": "en_US"}, None, "TOTAL がありません"),
                                    ({"LC_ALL": "", "LC_MESSAGES": "ja_JP.eucJP"}, None, "TOTAL がありません"),
                                    ({"LANG": "C"}, None, "missing TOTAL"),
                                    ({"LANG": "ja_JP.UTF-8"}, "en", "missing TOTAL"),
                                    ({"LANG": "C"}, "ja", "TOTAL がありません")]:
            with self.subTest(env=env, lang=lang):
                environment = {k: v for k, v in os.environ.items()
                               if k not in ("LANG", "LC_ALL", "LC_MESSAGES")}
                environment.update(env)
                args = [QXMARK, "--ladder", "a"] + (["--lang", lang] if lang else [])
                p = subprocess.run(args, capture_output=True, env=environment)
                self.assertEqual(p.returncode, 2)
                self.assertIn(expected, p.stderr.decode())


def in_language(lang):
    """The environment with the user's language lang ("en" or "ja")."""
    environment = {k: v for k, v in os.environ.items() if k not in ("LANG", "LC_ALL", "LC_MESSAGES")}
    environment["LANG"] = "ja_JP.UTF-8" if lang == "ja" else "C"
    return environment


class OneFile(unittest.TestCase):
    """qxmark FILE, as a file dropped on the command: what `qxmark batch
    FILE` writes, in a new file beside FILE named in the user's language,
    numbered when taken, nothing existing overwritten; the class summary and
    where the grades went are shown."""

    CLASS = ("名前,総数,エラー1,エラー2,エラー3\r\n山田,100,1,0,0\r\n佐藤,3000,0,0,0\r\n"
             "鈴木,x,0,0,0\r\n").encode("cp932")

    def grade(self, path, lang="en", cwd=None):
        p = subprocess.run([QXMARK, path], capture_output=True, env=in_language(lang), cwd=cwd,
                           stdin=subprocess.DEVNULL)
        return p.returncode, p.stdout.decode(), p.stderr.decode()

    def test_names(self):
        # (input, language, the output's name)
        cases = [("class.csv", "en", "class-graded.csv"),
                 ("class.csv", "ja", "class-採点.csv"),
                 ("名簿.txt", "ja", "名簿-採点.txt"),
                 ("two.dots.tsv", "en", "two.dots-graded.tsv"),
                 ("list", "en", "list-graded"),
                 (".list", "ja", ".list-採点"),
                 ("a.b/roll", "en", "a.b/roll-graded")]
        for name, lang, graded in cases:
            with self.subTest(name=name, lang=lang), tempfile.TemporaryDirectory() as d:
                os.makedirs(os.path.dirname(os.path.join(d, name)), exist_ok=True)
                with open(os.path.join(d, name), "wb") as f:
                    f.write(self.CLASS)
                want = subprocess.run([QXMARK, "batch", name], capture_output=True, cwd=d)
                self.assertEqual(want.returncode, 1)
                rc, out, err = self.grade(name, lang, cwd=d)
                self.assertEqual(rc, 1)
                with open(os.path.join(d, graded), "rb") as f:
                    self.assertEqual(f.read(), want.stdout)
                self.assertEqual(sorted(os.listdir(os.path.dirname(os.path.join(d, name)))),
                                 sorted([os.path.basename(name), os.path.basename(graded)]))
                self.assertIn(graded, out)
                self.assertIn("鈴木", err)  # the ungraded row's report
                self.assertIn("3 students" if lang == "en" else "3人", err)

    def test_numbered_when_taken(self):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "class.csv")
            with open(path, "wb") as f:
                f.write(self.CLASS)
            taken = os.path.join(d, "class-採点.csv")
            with open(taken, "wb") as f:
                f.write(b"yesterday's grades\n")
            want = subprocess.run([QXMARK, "batch", path], capture_output=True).stdout
            for n in (2, 3):
                rc, out, _ = self.grade(path, "ja")
                self.assertEqual(rc, 1)
                numbered = os.path.join(d, f"class-採点 ({n}).csv")
                self.assertIn(numbered, out)
                with open(numbered, "rb") as f:
                    self.assertEqual(f.read(), want)
            with open(taken, "rb") as f:
                self.assertEqual(f.read(), b"yesterday's grades\n")

    def test_failures_leave_no_file(self):
        # A refused header, a folder: exit 2, the batch mode's message, and
        # the claimed name gone again.
        with tempfile.TemporaryDirectory() as d:
            with open(os.path.join(d, "notes.txt"), "wb") as f:
                f.write(b"just,some,notes\n1,2,3\n")
            os.mkdir(os.path.join(d, "folder"))
            for name, message in [("notes.txt", "total"), ("folder", "cannot read 'folder'")]:
                with self.subTest(name=name):
                    rc, out, err = self.grade(name, cwd=d)
                    self.assertEqual((rc, out), (2, ""))
                    self.assertIn(message, err)
                    self.assertEqual(sorted(os.listdir(d)), ["folder", "notes.txt"])

    def test_other_single_words_keep_their_modes(self):
        # A count, an option or a name that is not there is one-attempt
        # mode's, even when a file has that name.
        with tempfile.TemporaryDirectory() as d:
            for name in ("100", "-7"):
                with open(os.path.join(d, name), "wb") as f:
                    f.write(self.CLASS)
            for word, rc, stream, message in [("100", 2, 2, "missing ERRORS1"),
                                              ("-7", 2, 2, "missing ERRORS1"),
                                              ("missing.csv", 2, 2, "TOTAL: 'missing.csv' is not"),
                                              ("--version", 0, 1, "qxmark ")]:
                with self.subTest(word=word):
                    got = self.grade(word, cwd=d)
                    self.assertEqual(got[0], rc)
                    self.assertIn(message, got[stream])
            self.assertEqual(sorted(os.listdir(d)), ["-7", "100"])

    def test_no_argument_says_how(self):
        # In the words of this system: files given at the terminal; no
        # qxmark.exe to drop them on, no command prompt.
        for lang, words in [("en", "qxmark FILE..."), ("ja", "qxmark ファイル...")]:
            with self.subTest(lang=lang):
                p = subprocess.run([QXMARK], capture_output=True, env=in_language(lang),
                                   stdin=subprocess.DEVNULL, timeout=60)
                self.assertEqual((p.returncode, p.stdout), (2, b""))
                said = p.stderr.decode()
                self.assertIn(words, said)
                self.assertIn("qxmark batch", said)
                for other in ["qxmark.exe", "Drop", "ドロップ", "command prompt", "コマンドプロンプト",
                              "Press any key"]:
                    self.assertNotIn(other, said)

    def test_several_files(self):
        # Each file graded as one given alone is, under its name, with a
        # summary of its own; the status is the worst of theirs, and a file
        # that fails takes nothing from the others.
        good = "名前,総数,エラー1,エラー2,エラー3\r\n山田,100,1,0,0\r\n".encode("cp932")
        refused = b"just,some,notes\n1,2,3\n"
        files = {"a.csv": good, "b.csv": self.CLASS, "notes.txt": refused, "c.csv": good}
        # (the files in order, the status, the graded files made)
        cases = [(["a.csv", "c.csv"], 0, ["a-graded.csv", "c-graded.csv"]),
                 (["a.csv", "b.csv"], 1, ["a-graded.csv", "b-graded.csv"]),
                 (["b.csv", "a.csv"], 1, ["b-graded.csv", "a-graded.csv"]),
                 (["notes.txt", "a.csv"], 2, ["a-graded.csv"]),
                 (["a.csv", "notes.txt", "b.csv"], 2, ["a-graded.csv", "b-graded.csv"]),
                 (["a.csv", "a.csv"], 0, ["a-graded.csv", "a-graded (2).csv"])]
        for names, status, made in cases:
            with self.subTest(names=names), tempfile.TemporaryDirectory() as d:
                for name, data in files.items():
                    with open(os.path.join(d, name), "wb") as f:
                        f.write(data)
                p = subprocess.run([QXMARK, *names], capture_output=True, env=in_language("en"),
                                   cwd=d, stdin=subprocess.DEVNULL, timeout=60)
                self.assertEqual(p.returncode, status, p.stderr)
                err, out = p.stderr.decode(), p.stdout.decode()
                self.assertEqual(sorted(os.listdir(d)), sorted([*files, *made]))
                self.assertEqual(out, "".join("the grades are in '%s'\n" % m for m in made))
                for graded in made:
                    source = re.sub(r"-graded( \(\d\))?", "", graded)
                    want = subprocess.run([QXMARK, "batch", source], capture_output=True, cwd=d)
                    with open(os.path.join(d, graded), "rb") as f:
                        self.assertEqual(f.read(), want.stdout)
                # One heading per file, in order, each followed by its own
                # summary or its own failure.
                parts = re.split(r"(?m)^grading '([^']*)'\n", err)
                self.assertEqual(parts[0], "")
                self.assertEqual(parts[1::2], names)
                for name, said in zip(parts[1::2], parts[2::2]):
                    if name == "notes.txt":
                        self.assertIn("qxmark: 'notes.txt': ", said)
                        self.assertNotIn("summary:", said)
                    else:
                        self.assertEqual(said.count("summary:"), 1, said)

    def test_a_file_among_counts_says_how_to_grade_it(self):
        # Counts and a file cannot be graded either way: the word that
        # names a file says how a file is graded, in the user's language.
        hint = {"en": " (to grade a file: qxmark batch FILE)",
                "ja": "（ファイルを採点するには qxmark batch ファイル）"}
        cases = [(["class.csv", "0", "0", "0"], "en", "TOTAL: 'class.csv' is not an integer", True),
                 (["class.csv", "0", "0", "0"], "ja", "TOTAL：「class.csv」は整数ではありません", True),
                 (["100", "class.csv", "0", "0"], "en", "ERRORS1: 'class.csv' is not an integer", True),
                 (["100", "0", "0", "0", "class.csv"], "en", "too many arguments: 'class.csv'", True),
                 (["class.csv", "missing.csv"], "en", "TOTAL: 'class.csv' is not an integer", True),
                 (["missing.csv", "0", "0", "0"], "en", "TOTAL: 'missing.csv' is not an integer",
                  False),
                 (["x", "0", "0", "0"], "en", "TOTAL: 'x' is not an integer", False)]
        with tempfile.TemporaryDirectory() as d:
            with open(os.path.join(d, "class.csv"), "wb") as f:
                f.write(self.CLASS)
            for args, lang, fault, names_file in cases:
                with self.subTest(args=args, lang=lang):
                    p = subprocess.run([QXMARK, *args], capture_output=True, cwd=d,
                                       env=in_language(lang), stdin=subprocess.DEVNULL)
                    self.assertEqual((p.returncode, p.stdout), (2, b""))
                    first = p.stderr.decode().split("\n")[0]
                    self.assertEqual(first, "qxmark: " + fault + (hint[lang] if names_file else ""))
            self.assertEqual(os.listdir(d), ["class.csv"])


class Escaping(unittest.TestCase):
    """Arguments quoted in messages cannot reach the terminal as controls."""
    CASES = [
        (["\x1b]0;x\x07", "0", "0", "0"], "qxmark: TOTAL: '\\x1B]0;x\\x07' is not an integer"),
        (["1", "0", "0", "0", "--ladder", "\u009b"], "qxmark: --ladder: '\\xC2\\x9B' is neither a nor b"),
        (["1", "0", "0", "0", "--\x1b[2J"], "qxmark: unknown option '--\\x1B[2J'"),
        (["batch", "--format", "\tx\n"], "qxmark batch: --format: '\\tx\\n' is neither csv nor jsonl"),
        (["batch", "no\x1bsuch"], "qxmark batch: cannot open 'no\\x1Bsuch': No such file or directory"),
    ]

    def test_table(self):
        for args, message in self.CASES:
            with self.subTest(args=args):
                p = subprocess.run([QXMARK, *args], capture_output=True, stdin=subprocess.DEVNULL)
                self.assertEqual(p.returncode, 2)
                self.assertEqual(p.stderr.decode("utf-8").split("\n")[0], message)

    def test_bytes_that_are_not_utf8(self):
        p = subprocess.run([QXMARK.encode(), b"\xff\x82\xa0", b"0", b"0", b"0"], capture_output=True)
        self.assertEqual(p.stderr.split(b"\n")[0], b"qxmark: TOTAL: '\\xFF\\x82\\xA0' is not an integer")


class WriteFailures(unittest.TestCase):
    """Output that cannot be written is an error, with the reason, in both modes."""
    BATCH_INPUT = "total,errors1,errors2,errors3\n100,0,0,0\n"
    CASES = [
        (["100", "1", "0", "0"], ">/dev/full", "qxmark: cannot write the output: No space left on device"),
        (["100", "1", "0", "0"], ">&-", "qxmark: cannot write the output: Bad file descriptor"),
        (["--help"], ">/dev/full", "qxmark: cannot write the output: No space left on device"),
        (["batch", "--help"], ">/dev/full", "qxmark batch: cannot write the output: No space left on device"),
        (["batch"], ">/dev/full", "qxmark batch: cannot write the output: No space left on device"),
        (["batch"], ">&-", "qxmark batch: cannot write the output: Bad file descriptor"),
        (["batch", "--jobs", "1"], ">/dev/full", "qxmark batch: cannot write the output: No space left on device"),
        (["batch", "--jobs", "8"], ">/dev/full", "qxmark batch: cannot write the output: No space left on device"),
    ]

    def test_table(self):
        for args, redirect, message in self.CASES:
            with self.subTest(args=args, redirect=redirect):
                command = " ".join(shlex.quote(a) for a in [QXMARK, *args]) + " " + redirect
                p = subprocess.run(["sh", "-c", command], input=self.BATCH_INPUT, capture_output=True,
                                   text=True)
                self.assertEqual((p.returncode, p.stderr), (2, message + "\n"))

    def test_non_blocking_output_waits(self):
        # A non-blocking pipe fills at 64 KiB; the command waits for room
        # instead of failing.
        rows = "".join("%d,0,0,0\n" % i for i in range(20000))
        for jobs in ["1", "8"]:
            with self.subTest(jobs=jobs):
                self.check_non_blocking_output(rows, jobs)

    def check_non_blocking_output(self, rows, jobs):
        with tempfile.TemporaryFile() as source:
            source.write(("total,errors1,errors2,errors3\n" + rows).encode())
            source.seek(0)
            read_end, write_end = os.pipe()
            os.set_blocking(write_end, False)
            p = subprocess.Popen([QXMARK, "batch", "--jobs", jobs], stdin=source, stdout=write_end,
                                 stderr=subprocess.PIPE)
            os.close(write_end)
            time.sleep(0.3)
            with os.fdopen(read_end, "rb") as r:
                out = r.read()
            self.assertEqual((p.wait(timeout=60), p.stderr.read()), (0, b""))
        self.assertEqual(out.count(b"\n"), 20001)


class OneIntegerGrammar(unittest.TestCase):
    """Both modes take the same integers, as people type them: an optional
    sign and digits, ASCII or full-width, with spaces around them ignored."""
    CASES = [("5", 5), ("+5", 5), ("-5", -5), ("007", 7), ("-0", 0), ("2147483647", 2147483647),
             ("-2147483648", -2147483648), ("2147483648", None), ("-2147483649", None),
             ("\r5", None), ("\v5", None), ("\f5", None), ("\t5", None), (" 5", 5),
             ("5 ", 5), ("\n5", None), ("5\n", None), ("1.5", None), ("0x1", None),
             ("\u0665", None), ("+", None), ("", None),
             ("３０００", 3000), ("\uff0d５", -5), ("\u2212５", -5), ("\uff0b５", 5), ("\u3000５\u3000 ", 5),
             ("１2３", 123), ("５ ５", None), ("\u3000", None), ("１．５", None), ("－", None),
             ("２１４７４８３６４８", None), ("\uff0d２１４７４８３６４８", -2147483648)]

    def test_table(self):
        for text, value in self.CASES:
            with self.subTest(text=text):
                rc, out, err = run(text, "0", "0", "0")
                self.assertEqual(rc, 0 if value is not None else 2, err)
                if value is not None:
                    self.assertEqual(out, run(str(value), "0", "0", "0")[1])
                row = '"%s",0,0,0\n' % text.replace('"', '""')
                data = "total,errors1,errors2,errors3\n" + row
                # Through a file in UTF-8, and in Shift-JIS where it has a form
                # (the output is then Shift-JIS too).
                inputs = [("utf-8", data.encode())]
                try:
                    inputs.append(("cp932", data.encode("cp932")))
                except UnicodeEncodeError:
                    pass
                for encoding, bytes_in in inputs:
                    p = subprocess.run([QXMARK, "batch", "--input-encoding", encoding], input=bytes_in,
                                       capture_output=True)
                    self.assertEqual(p.returncode, 0 if value is not None else 1, (encoding, p.stderr))
                    if value is not None:
                        score, grade = out.split()
                        self.assertTrue(p.stdout.decode(encoding).endswith(",%s,%s,\n" % (score, grade)))


if __name__ == "__main__":
    unittest.main()
