"""The doors (the npm package and the page in web/, the Python package in
python/, the benchmark's peers) read the engine's tables; none may state one
of its own. This looks through their code, comments and docstrings aside,
for what such a copy is made of:

  - a ladder map: a ladder letter keyed to its selector, {a: 0, b: 1};
  - a bound of the duration GetScore reads as given: 32767 or -32768 (or the
    first values past them);
  - a grade label as a literal of its own: '失格', '１０級－Ｅ', '準２級', '初段';
  - the Japanese label of a column the engine reads, alone in a string or
    opening one before a bracket: '総数', 'エラー1', '時間（duration）'.

    python3 doors_hold_no_tables.py SOURCE_DIR

It checks itself first: each kind of copy, written in each language, must be
found.
"""
import ast
import io
import os
import re
import sys
import tokenize

# The sources of the doors, by folder and file ending.
DOORS = [("web/package", (".js",)), ("web/page", (".js",)), ("web/engine", (".cpp", ".h")),
         ("python/qx_mark", (".py", ".cpp")), ("bench/peers", (".mjs",))]

DURATION_BOUND = re.compile(r"(?<![\w.])3276[789](?![\w.])")
# A grade label alone in a string: a kyu (with its sub-grade), a pre-kyu, a
# dan, or the fail label.
LABEL = re.compile(r"^(?:[０-９]+級(?:－[Ａ-Ｅ])?|準[１-９]級|[初二三四五六七八九十]段|失格)$")
# A column's Japanese label (grading/columns.cpp kColumnLabels) as a text of
# its own, or naming a column as "LABEL（name）" does.
COLUMN_LABEL = re.compile(r"^(?:総数|エラー[1-3１-３]|時間|基準)(?:$|[（(])")
QUOTED = re.compile(r"""(['"`])((?:\\.|(?!\1).)*)\1""")
LADDER_ENTRY = re.compile(r"""(?:^|[{,\s])(['"]?)[aAbB]\1\s*:\s*[01](?![\w.])""")


def js_code(text):
    """JavaScript or C++ with its comments blanked (strings kept)."""
    out, i, n = [], 0, len(text)
    while i < n:
        c = text[i]
        if c in "'\"`":
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            out.append(text[i:j + 1])
            i = j + 1
        elif text.startswith("//", i):
            j = text.find("\n", i)
            i = n if j < 0 else j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            i = n if j < 0 else j + 2
        elif c == "/" and re.search(r"[(,=:\[!&|?{};]\s*$", "".join(out[-1:]) or "("):
            # A regular expression literal: kept whole, so a quote in it
            # starts no string.
            j = i + 1
            while j < n and text[j] not in "/\n":
                j += 2 if text[j] == "\\" else 1
            out.append(text[i:j + 1])
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def js_findings(text):
    code = js_code(text)
    found = []
    for number, line in lines_matching(code, DURATION_BOUND):
        found.append((line, "duration bound %s" % number))
    for entry, line in lines_matching(code, LADDER_ENTRY):
        found.append((line, "ladder map entry %s" % entry.strip(" ,{")))
    for m in QUOTED.finditer(code):
        if LABEL.match(m.group(2)):
            found.append((code.count("\n", 0, m.start()) + 1, "grade label %s" % m.group(0)))
        elif COLUMN_LABEL.match(m.group(2)):
            found.append((code.count("\n", 0, m.start()) + 1, "column label %s" % m.group(0)))
    return found


def lines_matching(code, pattern):
    for m in pattern.finditer(code):
        yield m.group(0), code.count("\n", 0, m.start()) + 1


def python_findings(text):
    tree = ast.parse(text)
    docstrings = set()
    for node in ast.walk(tree):
        if isinstance(node, (ast.Module, ast.ClassDef, ast.FunctionDef, ast.AsyncFunctionDef)):
            body = node.body
            if body and isinstance(body[0], ast.Expr) and isinstance(body[0].value, ast.Constant):
                docstrings.add(id(body[0].value))
    found = []
    for node in ast.walk(tree):
        if isinstance(node, ast.Constant) and id(node) not in docstrings:
            value = node.value
            if isinstance(value, int) and not isinstance(value, bool) and abs(value) in range(32767, 32770):
                found.append((node.lineno, "duration bound %d" % value))
            elif isinstance(value, str) and LABEL.match(value):
                found.append((node.lineno, "grade label %r" % value))
            elif isinstance(value, str) and COLUMN_LABEL.match(value):
                found.append((node.lineno, "column label %r" % value))
        elif isinstance(node, ast.Dict):
            for key, value in zip(node.keys, node.values):
                if (isinstance(key, ast.Constant) and key.value in ("a", "A", "b", "B")
                        and isinstance(value, ast.Constant) and value.value in (0, 1)):
                    found.append((node.lineno, "ladder map entry %r: %r" % (key.value, value.value)))
    # Comments are no code; tokenize confirms the file reads as Python.
    list(tokenize.generate_tokens(io.StringIO(text).readline))
    return found


def findings(path, text):
    return python_findings(text) if path.endswith(".py") else js_findings(text)


SELF_TEST = [
    ("a.js", "const LADDERS = { a: 0, A: 0, b: 1, B: 1 };\n", "ladder map"),
    ("a.js", "const L = {'a': 0};\n", "ladder map"),
    ("a.js", "if (d < -32768 || d > 32767) throw x;\n", "duration bound"),
    ("a.js", "const names = ['失格', '１０級－Ｅ'];\n", "grade label"),
    ("a.cpp", 'const char* kTop = "十段";\n', "grade label"),
    ("a.cpp", "constexpr int kMax = 32767;\n", "duration bound"),
    ("a.py", "_SELECTS = {'a': 0, 'b': 1}\n", "ladder map"),
    ("a.py", "ok = -32768 <= d <= 32767\n", "duration bound"),
    ("a.py", "FAIL = '失格'\n", "grade label"),
    ("a.js", "const texts = { 'field.total': '総数', 'field.errors1': \"エラー1\" };\n", "column label"),
    ("a.js", "const picker = `時間（duration、任意）`;\n", "column label"),
    ("a.py", "LABELS = {'total': '総数'}\n", "column label"),
]
CLEAN = [
    ("a.js", "// GetScore reads { a: 0 } and -32768..32767; '失格'\nconst re = /'/; const s = \"'\";\n"),
    ("a.py", '"""-32768..32767, {\'a\': 0}, \'失格\'."""\n# 32767\nx = "1 of 失格 grades"\n'),
    ("a.cpp", "/* 32767 */ int x = 132767;  // '十段'\n"),
    ("a.js", "// '総数'\nconst t = `${C.total}（${N.total}）`; const u = '基準A'; const v = '総数があるとき';\n"),
]


def check_self():
    for path, text, kind in SELF_TEST:
        if not any(kind in what for _, what in findings(path, text)):
            sys.exit("self-check: a %s in %s went unseen: %s" % (kind, path, text))
    for path, text in CLEAN:
        if findings(path, text):
            sys.exit("self-check: %s holds no table, but: %s" % (text, findings(path, text)))


def main():
    root = sys.argv[1]
    check_self()
    bad, looked = [], 0
    for folder, endings in DOORS:
        for name in sorted(os.listdir(os.path.join(root, folder))):
            if not name.endswith(endings):
                continue
            path = os.path.join(folder, name)
            with open(os.path.join(root, path), encoding="utf-8") as f:
                text = f.read()
            looked += 1
            bad += ["%s:%d: %s" % (path, line, what) for line, what in findings(path, text)]
    if looked == 0:
        sys.exit("no door sources found under %s" % root)
    if bad:
        sys.exit("A door holds a copy of the engine's tables; read them from the engine "
                 "(grading/tables.h, qx_tables, the extension's constants):\n" + "\n".join(bad))
    print("%d door sources hold no ladder map, duration bound, grade label or column label" % looked)


if __name__ == "__main__":
    main()
