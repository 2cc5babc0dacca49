// Grades attempts with QX_Mark from Node.js, through the koffi FFI package.
//
// usage: node grade.js [attempts.txt]
//
// Grades the attempts in the file named on the command line, one a line as
// "total errors1 errors2 errors3 duration ladder" (32-bit integers and the
// ladder a or b, e.g. "100 1 0 0 300 a"), or one sample without it. Each
// output line: the attempt, "->", the score and the grade label.
//
// Setup, in this folder: npm ci (installs the koffi pinned in
// package-lock.json, with its prebuilt native part for the platform).
// The library is the file the QX_MARK_LIBRARY environment variable names,
// else the one beside this script, else found by name by the system.
//   Windows: QX_Mark.dll of node.exe's architecture (32-bit Node needs the
//   32-bit DLL)
//     node grade.js attempts.txt
//   Linux: libQX_Mark.so.1
//     $ npm ci
//     $ node grade.js attempts.txt
//     $ QX_MARK_LIBRARY=/path/to/libQX_Mark.so.1 node grade.js attempts.txt
'use strict';

const fs = require('fs');
const path = require('path');
const koffi = require('koffi');

function libraryPath() {
  if (process.env.QX_MARK_LIBRARY) return process.env.QX_MARK_LIBRARY;
  const name = process.platform === 'win32' ? 'QX_Mark.dll' : 'libQX_Mark.so.1';
  const beside = path.join(__dirname, name);
  return fs.existsSync(beside) ? beside : name;
}

// Loads the library and returns grade(total, errors1, errors2, errors3,
// duration = 300, ladder = 'a'), which returns [score, grade label as text].
// ladder is 'a' or 'b'; the library's selector is 0 for ladder A, else B.
function bind(file) {
  let library;
  try {
    library = koffi.load(file);
  } catch (e) {
    throw new Error(`cannot load QX_Mark from ${file}: ${e.message}`);
  }
  // __stdcall is the convention of 32-bit QX_Mark.dll; koffi applies it
  // there only, every other platform having a single convention.
  const GetScore = library.func(
    'int32_t __stdcall GetScore(int32_t total, int32_t errors1, int32_t errors2, ' +
    'int32_t errors3, int32_t reserved1, int32_t reserved2, int32_t duration, ' +
    'int32_t ladderSelect, _Out_ uint8_t *gradeText)');
  // The label is Shift-JIS (code page 932) bytes; Node's ICU decodes them.
  const shiftJis = new TextDecoder('shift_jis');
  return (total, errors1, errors2, errors3, duration = 300, ladder = 'a') => {
    const label = new Uint8Array(11); // the longest label and its NUL
    const select = ladder.toLowerCase() === 'b' ? 1 : 0;
    const score = GetScore(total, errors1, errors2, errors3, 0, 0, duration, select, label);
    return [score, shiftJis.decode(label.subarray(0, label.indexOf(0)))];
  };
}

function readAttempts(file) {
  const lines = fs.readFileSync(file, 'ascii').split('\n');
  if (lines[lines.length - 1] === '') lines.pop();
  return lines.map((line, index) => {
    const fields = line.trim().split(/\s+/);
    const counts = fields.slice(0, 5).map(Number);
    if (fields.length !== 6 ||
        !fields.slice(0, 5).every((f) => /^[+-]?\d+$/.test(f)) ||
        !counts.every((v) => v >= -(2 ** 31) && v < 2 ** 31) ||
        !/^[abAB]$/.test(fields[5])) {
      throw new Error(`${file}:${index + 1}: expected total errors1 errors2 errors3 duration ladder ` +
                      '(32-bit integers, ladder a or b)');
    }
    return [...counts, fields[5]];
  });
}

function main() {
  let grade;
  let attempts;
  try {
    grade = bind(libraryPath());
    attempts = process.argv.length > 2 ? readAttempts(process.argv[2]) : [[100, 1, 0, 0, 300, 'a']];
  } catch (e) {
    console.error(e.message);
    process.exit(1);
  }
  for (const attempt of attempts) {
    const [score, label] = grade(...attempt);
    console.log(`${attempt.join(' ')} -> ${score} ${label}`);
  }
}

main();
