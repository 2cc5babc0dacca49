// The engine's door for WebAssembly hosts (web/engine/engine.cpp, through
// the package's qx-mark/engine.js) passes bytes through unchanged: on a table
// of files and options, the module writes the output, diagnostics and exit
// status `qxmark batch` writes. The rules themselves are the command's and
// are tested there; this holds the door, its reads in any chunking, its
// writes and its failures.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdtempSync, openSync, closeSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Readable } from 'node:stream';
import { after, test } from 'node:test';

import { enc, generateClassFile, generateFile, generateShiftJisFile } from './generate.mjs';
import { encodeShiftJis, env, firstDifference, importPackage, random, runBatch as runCommand, sameBytes } from './support.mjs';

const engine = await importPackage(env.packageDir(), 'engine.js');
const pkg = await importPackage(env.packageDir());
const dir = mkdtempSync(join(tmpdir(), 'qxmark-engine-'));
after(() => rmSync(dir, { recursive: true, force: true }));
const latin1 = (bytes) => Buffer.from(bytes).toString('latin1');

// A host's read of bytes, in chunks of the sizes chunkSize() picks.
function bytesReader(bytes, chunkSize = () => bytes.length) {
  let at = 0;
  return (target) => {
    const n = Math.min(target.length, bytes.length - at, Math.max(1, chunkSize()));
    target.set(bytes.subarray(at, at + n));
    at += n;
    return n;
  };
}

// bytesReader's reads of 1000 bytes, failing once half the bytes are read,
// as a disk that goes away mid-file.
function failingHalfway(bytes) {
  const read = bytesReader(bytes, () => 1000);
  let at = 0;
  return (target) => {
    if (at >= bytes.length / 2) throw new Error('the disk went away');
    const n = read(target);
    at += n;
    return n;
  };
}

// The module on bytes given in chunks of the sizes chunkSize() picks.
function runModule(bytes, words, chunkSize = () => bytes.length) {
  const out = [], err = [];
  const result = engine.runBatch(words, {
    read: bytesReader(bytes, chunkSize),
    write: (stream, data) => (stream === 1 ? out : err).push(Buffer.from(data)),
  });
  return { ...result, stdout: Buffer.concat(out), stderr: Buffer.concat(err) };
}

function compare(what, bytes, words, chunkSize) {
  const native = runCommand(bytes, ...words);
  const got = runModule(bytes, words, chunkSize);
  assert.equal(got.exitStatus, native.status, `${what}: exit status\n${latin1(native.stderr)}`);
  assert.ok(sameBytes(got.stdout, native.stdout), `${what}: output\n${firstDifference(got.stdout, native.stdout)}`);
  assert.equal(latin1(got.stderr), latin1(native.stderr), `${what}: diagnostics`);
  return got;
}

test('files of every kind, in every output mode and chunking, come out as qxmark batch writes them', () => {
  const rng = random(31);
  // --jobs is taken on one thread: the bytes are those of the command on several.
  const modes = [[], ['--format', 'jsonl'], ['--encoding', 'shift_jis'], ['--format=csv', '--encoding=utf-8', '--jobs', '3']];
  const chunkings = [undefined, () => 1, () => rng.int(1, 64), () => rng.int(1, 70000)];
  const statuses = new Map();
  let files = 0;
  const count = (run) => {
    statuses.set(run.status, (statuses.get(run.status) ?? 0) + 1);
    ++files;
  };
  for (let f = 0; f < 120; ++f) {
    const bytes = generateFile(rng, rng.int(0, 60));
    count(compare(`file ${f}`, bytes, modes[f % modes.length], chunkings[f % chunkings.length]));
  }
  for (let f = 0; f < 60; ++f) {
    const limit = rng.int(1, 90);
    count(compare(`file ${f} under --max-row-bytes ${limit}`, generateFile(rng, rng.int(0, 40)),
      ['--max-row-bytes', String(limit)], chunkings[f % chunkings.length]));
  }
  const shiftJis = [['--input-encoding', 'shift_jis'], ['--input-encoding=cp932', '--encoding', 'shift_jis'],
    ['--input-encoding', 'shift_jis', '--format', 'jsonl'], []];
  for (let f = 0; f < 40; ++f) {
    count(compare(`Shift-JIS file ${f} with ${shiftJis[f % 4].join(' ')}`, generateShiftJisFile(rng, rng.int(1, 80)),
      shiftJis[f % 4], chunkings[f % chunkings.length]));
  }
  const large = generateFile(random(32), 30000);
  count(compare('a large file', large, [], () => rng.int(1, 1 << 20)));
  assert.ok(statuses.get('all-graded') >= 3 && statuses.get('some-ungraded') > 100 && statuses.get('bad-header') > 5,
    JSON.stringify([...statuses]));
  console.log(`${files} files through the module equal to qxmark batch; ${JSON.stringify(Object.fromEntries(statuses))}`);
});

test('refused headers, usage errors, help and version, and a number of thousands of digits', () => {
  const header = 'total,errors1,errors2,errors3\n';
  const cases = [
    ['no header', '', []], ['a header without errors2', 'total,errors1,errors3\n1,2,3\n', []],
    ['a header with a broken quote', 'total,errors1,errors2,"errors3\r\n1,0,0,0\r\n', []],
    ['a header past the row limit', `${header.trim()},${'h'.repeat(100)}\n`, ['--max-row-bytes', '50']],
    ['repeated and empty names as JSON Lines keys', 'total,errors1,errors2,errors3,x,x,\n1,0,0,0,a,b,c\n', ['--format', 'jsonl']],
    ['a header not in Shift-JIS', 'total,errors1,errors2,errors3,\x81\n', ['--input-encoding', 'shift_jis']],
    ['a count of 5000 digits', `${header}${'0'.repeat(4990)}123456789,0,0,0\n${'9'.repeat(5000)},0,0,0\n100,1,0,0\n`, []],
    ['an unknown option', header, ['--format', 'x']], ['JSON Lines in Shift-JIS', header, ['--format', 'jsonl', '--encoding', 'shift_jis']],
    ['a limit of 0', header, ['--max-row-bytes', '0']], ['a missing value', header, ['--encoding']],
    ['no jobs', header, ['--jobs', '0']],
    ['two operands', header, ['a.csv', 'b.csv']], ['help', header, ['--help']], ['version', header, ['--version']],
  ];
  const statuses = new Set();
  for (const [what, text, words] of cases) statuses.add(compare(what, enc(text), words).status);
  assert.deepEqual([...statuses].sort(), ['all-graded', 'bad-header', 'help', 'some-ungraded', 'usage-error', 'version']);

  // A FILE operand names the input in messages as the command names the file.
  const bad = enc('total,errors1\n1,2\n');
  writeFileSync(join(dir, 'bad.csv'), bad);
  const native = spawnSync(env.qxmark(), ['batch', 'bad.csv'], { cwd: dir });
  const got = runModule(bad, ['bad.csv']);
  assert.equal(native.status, 2);
  assert.equal(got.exitStatus, 2);
  assert.equal(latin1(got.stderr), latin1(native.stderr));
  assert.match(latin1(got.stderr), /^qxmark batch: 'bad\.csv': /);
});

test('a failed read ends the run as an unreadable input, with the host\'s reason and the rows before it', () => {
  // Large enough that half of it is past the first 64 KiB, which are read
  // before any row to find the encoding and the delimiter.
  const bytes = generateFile(random(33), 8000);
  assert.ok(bytes.length / 2 > 2 * 65536);
  const full = runModule(bytes, []);
  const out = [], err = [];
  const result = engine.runBatch([], {
    read: failingHalfway(bytes),
    write: (stream, data) => (stream === 1 ? out : err).push(Buffer.from(data)),
  });
  const stdout = Buffer.concat(out), stderr = Buffer.concat(err).toString();
  assert.equal(result.exitStatus, 2);
  assert.equal(result.status, 'read-error');
  assert.equal(result.reason, 'the disk went away');
  assert.ok(stderr.endsWith('qxmark batch: cannot read standard input: the disk went away\n'), stderr);
  // Every row read was written whole: a prefix of the full output, ending at a row.
  assert.ok(result.rows > 100 && stdout.length > 1000 && sameBytes(stdout, full.stdout.subarray(0, stdout.length)));
  assert.equal(stdout.at(-1), 0x0a);
});

test('an output the host cannot take ends the run as an unwritable output', () => {
  const bytes = generateFile(random(34), 20000);
  let taken = 0;
  const result = engine.runBatch([], {
    read: bytesReader(bytes),
    write(stream, data) {
      if (stream === 1 && taken > 0) throw new RangeError('Array buffer allocation failed');
      if (stream === 1) taken += data.length;
    },
  });
  assert.equal(result.exitStatus, 2);
  assert.equal(result.status, 'write-error');
  assert.match(result.reason, /^cannot write the output: /);
  // The command, writing to a full device, fails the same way.
  const full = openSync('/dev/full', 'w');
  const native = spawnSync(env.qxmark(), ['batch'], { input: bytes, stdio: ['pipe', full, 'pipe'] });
  closeSync(full);
  assert.equal(native.status, 2);
  assert.match(native.stderr.toString(), /^qxmark batch: cannot write the output: /m);
});

test('memory stays bounded: a long run of blank lines, rows above the header, short rows padded to a very wide header, distinct scores in the summary', () => {
  // Hashes the output as it comes, so nothing is held here either.
  const through = (bytes, words = []) => {
    const hash = createHash('sha256');
    let size = 0;
    const result = engine.runBatch(words, {
      read: bytesReader(bytes),
      write(stream, data) {
        if (stream === 1) {
          hash.update(data);
          size += data.length;
        }
      },
    });
    return { ...result, size, hash: hash.digest('hex') };
  };
  const commandHash = (bytes, words = []) => {
    const input = join(dir, 'input.csv');
    writeFileSync(input, bytes);
    const p = spawnSync(env.qxmark(), ['batch', input, ...words], { maxBuffer: 1 << 30 });
    return { status: p.status, size: p.stdout.length, hash: createHash('sha256').update(p.stdout).digest('hex') };
  };
  const blankLines = (megabytes) => {
    const bytes = Buffer.alloc(megabytes << 20, 0x0a);
    bytes.write('total,errors1,errors2,errors3\n100,0,0,0\n');
    return bytes;
  };
  // A student number mapped as the total: every score distinct and far
  // outside the range the summary counts score by score.
  const studentNumbers = (rows) =>
    enc('total,errors1,errors2,errors3\n' + Array.from({ length: rows }, (_, i) => `${20230000 + i},0,0,0\n`).join(''));
  // Rows above the header: an emptied sheet's rows of commas, blank lines.
  const above = (row, rows) => enc(row.repeat(rows) + 'total,errors1,errors2,errors3\n100,0,0,0\n');
  const wideHeader = ['total', 'errors1', 'errors2', 'errors3', ...Array.from({ length: 16380 }, (_, i) => `c${i}`)];
  const wide = (rows) => enc(wideHeader.join(',') + '\n' + '1,0,0,0\n'.repeat(rows));
  // The engine's memory only grows, so a large input that needs no more of
  // it than a small one of the same kind did has grown nothing by its size.
  for (const [what, small, large] of [['blank lines', blankLines(1), blankLines(24)],
    ['rows of commas above the header', above(',,,,,,,,,,,,,,,,,,,,\n', 10000), above(',,,,,,,,,,,,,,,,,,,,\n', 1048576)],
    ['blank lines above the header', above('\n', 1 << 20), above('\n', 24 << 20)],
    ['short rows padded to the widest header, 16,384 columns', wide(20), wide(2000)],
    // Both past the 100,000 graded rows the details rank, whose ranks have
    // as many digits in both (their text's length is the details' one
    // part that grows with the input, with the digits of the rows' count).
    ['a student number as the total, in the summary', studentNumbers(200000), studentNumbers(900000)]]) {
    const memory = [];
    for (const bytes of [small, large]) {
      const got = through(bytes);
      const native = commandHash(bytes);
      assert.deepEqual([got.exitStatus, got.size, got.hash], [native.status, native.size, native.hash], what);
      memory.push(got.memoryBytes);
      console.log(`${what}: ${bytes.length} bytes in, ${got.size} out, engine memory ${got.memoryBytes} bytes`);
    }
    assert.equal(memory[1], memory[0], `${what}: the engine's memory grew with the input`);
    assert.ok(memory[1] <= 16 << 20, `${what}: ${memory[1]} bytes`);
  }
});

test('gradeCsv: bytes, text and streams, options as words or by name', async () => {
  const bytes = generateShiftJisFile(random(35), 500);
  const words = ['--input-encoding', 'shift_jis', '--encoding', 'shift_jis'];
  const native = runCommand(bytes, ...words);
  const check = (what, got) => {
    assert.equal(got.exitStatus, native.status, what);
    assert.ok(sameBytes(got.output, native.stdout), `${what}\n${firstDifference(got.output, native.stdout)}`);
    assert.equal(got.diagnostics, Buffer.from(native.stderr).toString(), what);
  };
  check('words', engine.gradeCsv(bytes, words));
  check('by name', engine.gradeCsv(bytes, { inputEncoding: 'shift_jis', encoding: 'shift_jis' }));
  check('an ArrayBuffer', engine.gradeCsv(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.length), words));
  const chunks = [];
  for (let at = 0; at < bytes.length; at += 777) chunks.push(bytes.subarray(at, at + 777));
  check('a stream', await engine.gradeCsv(Readable.from(chunks), words));

  const text = 'total,errors1,errors2,errors3,名前\n100,1,0,0,山田\n３x,0,0,0,x\n';
  const fromText = engine.gradeCsv(text, { format: 'jsonl' });
  const nativeText = runCommand(Buffer.from(text), '--format', 'jsonl');
  assert.ok(sameBytes(fromText.output, nativeText.stdout));
  assert.deepEqual([fromText.rows, fromText.ungraded, fromText.status], [2, 1, 'some-ungraded']);
  assert.equal(engine.gradeCsv(text, { maxRowBytes: 0 }).status, 'usage-error');

  for (const [call, message] of [
    [() => engine.gradeCsv(42), /input must be a Uint8Array, an ArrayBuffer or a string, got 42/],
    [() => engine.gradeCsv(text, null), /options must be an object or an array of words, got null/],
    [() => engine.gradeCsv(text, { fromat: 'csv' }), /gradeCsv has no option fromat/],
    [() => engine.gradeCsv(text, ['--format', 1]), /must hold strings/],
    [() => engine.gradeCsv(text, { format: ['csv'] }), /option format must be a string or a number, got an array/],
    [() => engine.runBatch([], {}), /host must have read and write functions/],
    // The engine takes NUL-terminated words: a NUL would cut one in two.
    [() => engine.gradeCsv(text, ['--encoding=utf-8-sig\0--format=jsonl']), /word "--encoding=utf-8-sig\\u0000--format=jsonl" holds a NUL/],
    [() => engine.gradeCsv(text, ['--format', 'csv\0']), /word "csv\\u0000" holds a NUL/],
    [() => engine.gradeCsv(text, { encoding: 'utf-8-sig\0', format: 'csv' }), /holds a NUL character/],
    [() => engine.runBatch(['\0'], { read: () => 0, write() {} }), /holds a NUL character/],
    [() => engine.runBatch([], { read: () => 0, write() {}, program: 'qx\0mark' }), /holds a NUL character/],
  ]) {
    assert.throws(call, (e) => e instanceof TypeError && message.test(e.message), message.source);
  }
  // The word without its NUL: CSV with a byte-order mark, as asked.
  const marked = engine.gradeCsv(text, ['--encoding=utf-8-sig', '--format=csv']);
  assert.deepEqual([...marked.output.subarray(0, 3)], [0xef, 0xbb, 0xbf]);
});

// A string's lone surrogate has no UTF-8 form: its row is an error row, as
// the command makes a row of such bytes (the surrogate's code unit in
// UTF-8's three-byte pattern) one; the rest of the text is graded, in UTF-8.
test('gradeCsv: a lone surrogate in a string makes its row an error row', async () => {
  const head = 'total,errors1,errors2,errors3,名前\n';
  const good = '100,1,0,0,山田\n';
  const wtf8 = (unit) => [0xe0 | (unit >> 12), 0x80 | ((unit >> 6) & 0x3f), 0x80 | (unit & 0x3f)];
  const cases = [
    // [the field, its bytes for the command, whether the row is graded]
    ['a\uD800b', [0x61, ...wtf8(0xd800), 0x62], false],
    ['\uDFFF', wtf8(0xdfff), false],
    ['x\uDC00\uD83D', [0x78, ...wtf8(0xdc00), ...wtf8(0xd83d)], false],
    ['\uD83D\uDE00', [0xf0, 0x9f, 0x98, 0x80], true],
  ];
  for (const [field, bytes, graded] of cases) {
    const what = JSON.stringify(field);
    const text = `${head}${good}100,1,0,0,${field}\n${good}`;
    const native = runCommand(Buffer.concat([Buffer.from(`${head}${good}100,1,0,0,`), Buffer.from(bytes), Buffer.from(`\n${good}`)]),
      '--input-encoding', 'utf-8');
    const got = engine.gradeCsv(text);
    assert.ok(sameBytes(got.output, native.stdout), `${what}\n${firstDifference(got.output, native.stdout)}`);
    assert.equal(got.diagnostics, Buffer.from(native.stderr).toString(), what);
    assert.deepEqual([got.exitStatus, got.rows, got.ungraded], [graded ? 0 : 1, 3, graded ? 0 : 1], what);
    const rows = new TextDecoder().decode(got.output).split('\n');
    assert.equal(rows[1], '100,1,0,0,山田,114,１０級－Ｅ,', what);
    if (!graded) assert.match(rows[2], /,,,"field 5: bytes that are not UTF-8, written as U\+FFFD"$/, what);
    // In a stream of strings too, a pair cut between two chunks staying one character.
    const cut = text.indexOf(field) + 1;
    const streamed = await engine.gradeCsv(Readable.from([text.slice(0, cut), text.slice(cut)], { objectMode: true }));
    assert.ok(sameBytes(streamed.output, got.output), `${what} in two chunks`);
  }
});

// A CSV text's records as arrays of fields (quotes undone; CR LF, LF or CR
// ending a record).
function csvRecords(text, delimiter = ',') {
  const records = [];
  let fields = [], field = '', quoted = false;
  for (let i = 0; i < text.length; ++i) {
    const c = text[i];
    if (quoted) {
      if (c !== '"') field += c;
      else if (text[i + 1] === '"') field += text[++i];
      else quoted = false;
    } else if (c === '"') {
      quoted = true;
    } else if (c === delimiter) {
      fields.push(field);
      field = '';
    } else if (c === '\r' || c === '\n') {
      if (c === '\r' && text[i + 1] === '\n') ++i;
      records.push([...fields, field]);
      fields = [];
      field = '';
    } else {
      field += c;
    }
  }
  return records;
}

// gradeRows is the command's JSON Lines, parsed: every row object equal to
// the command's line, the run's results gradeCsv's, and each row's score,
// grade and error those of gradeCsv's CSV output for the same row.
test('gradeRows: the rows as objects, as the command\'s JSON Lines have them and as its CSV grades them', async () => {
  const REPEATED = ',total,errors1,errors2,errors3,(1),name,name,\n1,100,0,0,0,2,a,b,c\n,5,0,0\n';
  const cls = generateClassFile(random(41), 30);
  const classBytes = encodeShiftJis(cls.text);
  const big = generateShiftJisFile(random(42), 20000);
  const cases = [
    // [what, input, options as gradeRows takes them, the same as the command's words]
    ['an English header', 'total,errors1,errors2,errors3,name\n100,1,0,0,Smith\nx,0,0,0,"Jones, B"\n3000,0,0,0,\n', {}, []],
    // A title row, a blank row, an absent student, a row not graded, a
    // total typed as "1,200", two empty header names after 備考.
    ['a Japanese class file in Shift-JIS', classBytes, {}, []],
    ['the class file with Japanese messages and line numbers', classBytes, { lang: 'ja', lineNumbers: true },
      ['--lang=ja', '--line-numbers']],
    ['names repeated and empty', enc(REPEATED), {}, []],
    ['names mapped by --column', '\ufeff氏名;得点;ミス1;ミス2;ミス3\n山田 太郎;100;1;0;0\n鈴木 花子;;0;0;0\n',
      ['--column=total=得点', '--column=errors1=ミス1', '--column=errors2=ミス2', '--column=errors3=ミス3'],
      ['--column=total=得点', '--column=errors1=ミス1', '--column=errors2=ミス2', '--column=errors3=ミス3']],
    // Output written in several pieces, lines cut between them.
    ['20,000 rows', big, ['--input-encoding', 'shift_jis'], ['--input-encoding', 'shift_jis']],
    ['a refused header', 'name,points\nSmith,100\n', {}, []],
    ['a column named line, with line numbers', 'line,total,errors1,errors2,errors3\nA1,100,1,0,0\n', { lineNumbers: true },
      ['--line-numbers']],
  ];
  for (const [what, input, options, words] of cases) {
    const bytes = typeof input === 'string' ? Buffer.from(input) : input;
    const native = runCommand(bytes, '--format', 'jsonl', ...words);
    const nativeRows = Buffer.from(native.stdout).toString().split('\n').filter((l) => l !== '').map((l) => JSON.parse(l));
    const got = engine.gradeRows(input, options);
    assert.deepEqual(got.rows, nativeRows, what);
    assert.equal(got.diagnostics, Buffer.from(native.stderr).toString(), what);
    assert.equal(got.exitStatus, native.status, what);
    assert.equal(got.output, undefined, what);
    // The run as gradeCsv reports it; its count of rows is the rows' length.
    const csv = engine.gradeCsv(input, words.filter((w) => w !== '--line-numbers'));
    for (const key of ['exitStatus', 'status', 'ungraded', 'reason']) assert.equal(got[key], csv[key], `${what}: ${key}`);
    assert.deepEqual(got.details.summary, csv.details.summary, what);
    assert.equal(got.rows.length, csv.rows, what);
    // Each row's score and grade as the CSV output has them, and an error
    // where it has one (its text may differ: a field's bytes that are not
    // the input's encoding are written as U+FFFD in JSON, and as the
    // output's encoding writes them in CSV): the student rows under the
    // header, a row of blank fields left out.
    const encoding = csv.details.output.encoding === 'Shift-JIS' ? 'shift_jis' : 'utf-8';
    const text = new TextDecoder(encoding).decode(csv.output);
    const records = csvRecords(text, { comma: ',', semicolon: ';', tab: '\t' }[csv.details.delimiter]);
    const headerAt = csv.details.headerLine - 1;
    const written = records.slice(headerAt + 1).filter((r) => r.some((f) => f !== '')).map((r) => r.slice(-3));
    assert.equal(written.length, got.rows.length, what);
    got.rows.forEach((row, i) => {
      const [score, grade, error] = written[i];
      assert.deepEqual([row.score === null ? '' : String(row.score), row.grade ?? '', row.error === null],
        [score, grade, error === ''], `${what}: row ${i}`);
    });
  }

  // The class file's rows, by the header's names and the keys made for its empty ones.
  const { rows, details } = engine.gradeRows(classBytes);
  assert.deepEqual(Object.keys(rows[0]), [...cls.header.slice(0, 8), '(9)', '(10)', 'score', 'grade', 'error']);
  assert.equal(rows.length, 30);
  const absent = rows.filter((r) => r['備考'] === '欠席');
  assert.deepEqual(absent.map((r) => [r.score, r.grade, r.error]), [[null, null, details.absentNote]]);
  assert.equal(details.absentNote, '未受験');
  const notGraded = rows.filter((r) => r.score === null && r.error !== details.absentNote);
  assert.deepEqual(notGraded.map((r) => r.error), ['エラー1：「い」は整数ではありません']);
  assert.equal(rows.find((r) => r['総数'] === '1,200').score > 0, true);
  assert.deepEqual(engine.gradeRows(classBytes, { lineNumbers: true }).rows.slice(19, 21).map((r) => r.line), [22, 24]);
  // Each name a key of its own, the same from run to run.
  assert.deepEqual(Object.keys(engine.gradeRows(REPEATED).rows[0]),
    ['(1)', 'total', 'errors1', 'errors2', 'errors3', '(1) (6)', 'name', 'name (8)', '(9)', 'score', 'grade', 'error']);
  assert.deepEqual(engine.gradeRows('line,total,errors1,errors2,errors3\nA1,100,1,0,0\n', { lineNumbers: true }).rows,
    [{ 'line (1)': 'A1', total: '100', errors1: '1', errors2: '0', errors3: '0', score: 114, grade: '１０級－Ｅ', error: null, line: 2 }]);
  // An English sheet's keys are the same; its errors are in English.
  const english = engine.gradeRows('total,errors1,errors2,errors3\n,0,0,0\n').rows;
  assert.deepEqual(english, [{ total: '', errors1: '0', errors2: '0', errors3: '0', score: null, grade: null, error: 'total: empty field' }]);

  // A stream gives a Promise of the same rows.
  const chunks = [];
  for (let at = 0; at < big.length; at += 4099) chunks.push(big.subarray(at, at + 4099));
  const streamed = await engine.gradeRows(Readable.from(chunks), ['--input-encoding', 'shift_jis']);
  assert.deepEqual(streamed.rows, engine.gradeRows(big, ['--input-encoding', 'shift_jis']).rows);

  // A usage error grades nothing, as the command's does.
  const refused = engine.gradeRows('total,errors1,errors2,errors3\n', { maxRowBytes: 0 });
  assert.deepEqual([refused.status, refused.rows], ['usage-error', []]);
  // Words asking for output that is not JSON Lines are the caller's mistake.
  const text = 'total,errors1,errors2,errors3\n100,1,0,0\n';
  for (const [call, message] of [
    [() => engine.gradeRows(text, { format: 'csv' }), /option format can only be 'jsonl', got 'csv'/],
    [() => engine.gradeRows(text, ['--format', 'csv']), /output that is not JSON Lines \(its line "total,errors1/],
    [() => engine.gradeRows(text, ['--help']), /output that is not JSON Lines/],
    [() => engine.gradeRows(text, ['--version']), /output that is not JSON Lines \(its line "qxmark /],
    [() => engine.gradeRows(text, { fromat: 'csv' }), /gradeRows has no option fromat/],
    [() => engine.gradeRows(42), /gradeRows's input must be/],
  ]) {
    assert.throws(call, (e) => e instanceof TypeError && message.test(e.message), message.source);
  }
  assert.deepEqual(engine.gradeRows(text, { format: 'jsonl' }).rows.map((r) => r.score), [114]);
});

// The command's --summary text, read back: { graded, absent, ungraded, ladders }.
function parseSummary(text, grades) {
  const lines = text.split('\n');
  const start = lines.findIndex((l) => l.startsWith('summary: '));
  const [, graded, absent, ungraded] = /(\d+) graded, (\d+) absent, (\d+) not graded$/.exec(lines[start]);
  const ladders = [];
  for (let i = start + 1; i < lines.length; ++i) {
    // The median as one number, or a range when not exact.
    const head = /^ladder ([abAB]): (\d+) graded; lowest (-?\d+), median (?:(\S+)|between (\S+) and (\S+) \(not exact: [^)]*\)), highest (-?\d+)$/
      .exec(lines[i]);
    if (!head) continue;
    // Its average, then under a heading each grade's count and the count
    // at or above it.
    const average = /^ {2}average (-?\d+\.\d) \(/.exec(lines[++i]);
    assert.ok(average, lines[i]);
    assert.deepEqual(lines[++i].trim().split(/\s+/), ['grade', 'students', 'at', 'or', 'above']);
    const counts = new Array(grades.length).fill(0);
    const atOrAbove = new Array(grades.length).fill(0);
    for (let g = grades.length - 1; g >= 0; --g) {
      const [name, count, above] = lines[++i].trim().split(/\s+/);
      assert.equal(name, grades[g]);
      counts[g] = Number(count);
      atOrAbove[g] = Number(above);
    }
    ladders.push({ ladder: head[1].toLowerCase(), graded: Number(head[2]), lowest: Number(head[3]), median: Number(head[4] ?? head[5]),
      medianHigh: Number(head[4] ?? head[6]), highest: Number(head[7]), average: Number(average[1]), counts, atOrAbove });
  }
  return { graded: Number(graded), absent: Number(absent), ungraded: Number(ungraded), ladders };
}

test('details: the summary, the header and the problem rows a run reports, as the command reports them', () => {
  const { GRADES } = pkg;
  const rng = random(36);
  let checked = 0;
  for (let f = 0; f < 60; ++f) {
    const bytes = f % 3 === 2 ? generateShiftJisFile(rng, rng.int(1, 300)) : generateFile(rng, rng.int(0, 300));
    // As JSON Lines, so that the error texts can be read back from the output.
    const got = runModule(bytes, ['--format', 'jsonl']);
    const native = runCommand(bytes, '--format', 'jsonl', '--summary', '--max-errors', '300');
    const stderr = Buffer.from(native.stderr).toString();
    const { details } = got;
    if (got.status === 'bad-header') {
      assert.equal(native.status, 2);
      continue;
    }
    ++checked;
    // The summary as the command writes it; ladders it did not use are all zero.
    const summary = parseSummary(stderr, GRADES);
    assert.equal(details.summary.graded, summary.graded);
    assert.equal(details.summary.ungraded, summary.ungraded);
    assert.equal(details.summary.absent, summary.absent);
    assert.equal(details.summary.graded + details.summary.ungraded + details.summary.absent, got.rows);
    for (const ladder of details.summary.ladders) {
      const written = summary.ladders.find((l) => l.ladder === ladder.ladder);
      if (written) assert.deepEqual(ladder, written, `file ${f}, ladder ${ladder.ladder}`);
      else {
        assert.ok(ladder.graded === 0 && ladder.average === null && ladder.counts.every((c) => c === 0) &&
          ladder.atOrAbove.every((c) => c === 0), `file ${f}`);
      }
    }
    // The problem rows: the ungraded rows of the command's output, in order,
    // at the lines its "line N" reports give.
    const errors = Buffer.from(native.stdout).toString().split('\n')
      .filter((l) => l !== '').map((l) => JSON.parse(l).error).filter((e) => e !== null);
    const reports = stderr.split('\n').filter((l) => l.startsWith('line '));
    assert.equal(details.problems.length, Math.min(got.ungraded, 200));
    for (const [i, problem] of details.problems.entries()) {
      assert.equal(problem.error, errors[i], `file ${f}, problem ${i}`);
      const named = problem.names.some((n) => n !== '');
      if (i < reports.length) assert.ok(reports[i].startsWith(`line ${problem.line}${named ? ' (' : ':'}`), reports[i]);
    }
  }
  assert.ok(checked > 30, `${checked} files graded`);

  // A student number mapped as the total: the median is a range, in the data
  // as in the command's text.
  const numbers = enc('total,errors1,errors2,errors3\n' +
    Array.from({ length: 9000 }, (_, i) => `${20230000 + 7 * i},0,0,0\n`).join(''));
  const [ranged] = parseSummary(Buffer.from(runCommand(numbers, '--summary').stderr).toString(), GRADES).ladders;
  const { ladders, ranks } = runModule(numbers, []).details.summary;
  assert.deepEqual(ladders[0], ranged);
  assert.notEqual(ranged.median, ranged.medianHigh);
  // Their ranks: where a score shares its bucket with others, a range that
  // holds its own (9000 - i: every score is distinct and rises).
  assert.equal(ranks.length, 9000);
  for (const [i, row] of ranks.entries()) {
    const [line, ladder, rank, rankHigh = rank] = row;
    assert.ok(line === i + 2 && ladder === 'a' && rank <= 9000 - i && 9000 - i <= rankHigh, JSON.stringify(row));
  }
  assert.ok(ranks.some((row) => row.length === 4 && row[3] > row[2]));

  // A header by the page's Japanese labels grades as it is: the added
  // columns and the reasons in Japanese, the messages in the host's language.
  const japanese = '\ufeff氏名;総数;エラー1;エラー2;エラー3\n山田 太郎;100;1;0;0\n鈴木 花子;;0;0;0\n';
  const sheet = engine.gradeCsv(japanese);
  assert.ok(sameBytes(sheet.output, runCommand(Buffer.from(japanese)).stdout));
  assert.equal(new TextDecoder().decode(sheet.output).split('\n')[0], '氏名;総数;エラー1;エラー2;エラー3;スコア;段級;採点メモ');
  assert.deepEqual(sheet.details.problems, [{ line: 3, names: ['鈴木 花子'], error: '総数：空欄です', message: 'total: empty field' }]);
  assert.equal(sheet.details.sheetLang, 'ja');
  // The note an absent student's row carries, as the command writes it.
  const absent = '氏名,総数,エラー1,エラー2,エラー3\n山田,,,,\n';
  assert.equal(engine.gradeCsv(absent).details.absentNote,
    JSON.parse(Buffer.from(runCommand(Buffer.from(absent), '--format', 'jsonl').stdout).toString()).error);
  const inJapanese = engine.runBatch([], { read: bytesReader(Buffer.from(japanese)), write() {}, lang: 'ja' });
  assert.equal(inJapanese.details.problems[0].message, '総数：空欄です');

  // A header in names of its own gives its names to choose from, and the
  // choice, as --column words, grades as the command does.
  const text = '\ufeff氏名;得点;ミス1;ミス2;ミス3\n山田 太郎;100;1;0;0\n鈴木 花子;;0;0;0\n';
  const refused = engine.gradeCsv(text);
  assert.equal(refused.status, 'bad-header');
  assert.deepEqual([refused.details.header, refused.details.missingColumns], [['氏名', '得点', 'ミス1', 'ミス2', 'ミス3'], true]);
  assert.deepEqual([refused.details.input, refused.details.delimiter], [{ encoding: 'UTF-8', byteOrderMark: true }, 'semicolon']);
  const words = ['--column=total=得点', '--column=errors1=ミス1', '--column=errors2=ミス2', '--column=errors3=ミス3'];
  // The names a picker offers to map are the ones --column takes.
  assert.deepEqual(refused.details.columns.required.map((c, i) => `--column=${c}=${refused.details.header[i + 1]}`), words);
  assert.deepEqual(refused.details.columns.optional, ['duration', 'ladder']);
  const graded = engine.gradeCsv(text, words);
  const native = runCommand(Buffer.from(text), ...words);
  assert.ok(sameBytes(graded.output, native.stdout));
  assert.deepEqual(graded.details.output, { encoding: 'UTF-8', byteOrderMark: true });
  assert.equal(graded.details.missingColumns, false);
  assert.deepEqual(graded.details.problems, [{ line: 3, names: ['鈴木 花子'], error: '総数：空欄です', message: 'total: empty field' }]);
  assert.deepEqual(graded.details.summary.ladders[0].counts.flatMap((c, g) => (c > 0 ? [[GRADES[g], c]] : [])), [['１０級－Ｅ', 1]]);
  // The same choice as options: a --column word a column.
  const byName = engine.gradeCsv(text, { columns: { total: '得点', errors1: 'ミス1', errors2: 'ミス2', errors3: 'ミス3' } });
  assert.ok(sameBytes(byName.output, native.stdout));
  for (const columns of [null, ['得点'], { total: 3 }]) {
    assert.throws(() => engine.gradeCsv(text, { columns }), TypeError, JSON.stringify(columns));
  }
  // A column the engine does not know is the command's usage error.
  assert.equal(engine.gradeCsv(text, { columns: { points: '得点' } }).status, 'usage-error');

  // Two cells of one name: the column named by its position (#N, counted
  // from 1), as a word or an option, passed on as it is.
  const twice = '総数,エラー2,エラー3,エラー1,エラー１\n100,0,0,1,2\n';
  assert.equal(engine.gradeCsv(twice).status, 'bad-header');
  for (const [options, cell] of [[['--column=errors1=#5'], 5], [{ columns: { errors1: '#4' } }, 4]]) {
    const byPosition = engine.gradeCsv(twice, options);
    assert.equal(byPosition.status, 'all-graded', JSON.stringify(options));
    assert.ok(sameBytes(byPosition.output, runCommand(Buffer.from(twice), `--column=errors1=#${cell}`).stdout));
  }

});

// Each graded row's rank on its ladder, as a spreadsheet works it out from
// the graded rows (1 + the rows of its ladder scoring more, so that ties
// share a rank), by the line the row starts on, over a table of classes:
// absent students and rows not graded have none.
test('details: every graded row ranked on its own ladder, ties sharing a rank', () => {
  // errors1 4 and no other error: the score is the total - 4.
  const scored = (score, ladder = '') => `s,${score + 4},4,0,0,${ladder}`;
  const rng = random(46);
  const classes = [
    ['ties', [scored(100), scored(300), scored(100), scored(50)], [2, 1, 2, 4]],
    ['one student', [scored(1510)], [1]],
    ['all absent', ['x,,,,,', 'y,,,,,'], []],
    ['both ladders in one file, absent and ungraded rows between',
      [scored(900, 'b'), scored(100, 'a'), 'x,,,,,', scored(900, 'A'), 'y,z,0,0,0,b', scored(100, 'B'), scored(500),
        scored(2000, 'b')],
      [2, 3, 1, 3, 2, 1]],
    ['a class of 2,000', Array.from({ length: 2000 }, () => rng.pick(['x,,,,,', 'x,y,0,0,0,',
      scored(rng.int(-3, 40) * 100, rng.pick(['', 'a', 'b', 'B']))]))],
  ];
  for (const [what, rows, spelled] of classes) {
    const text = 'name,total,errors1,errors2,errors3,ladder\n' + rows.join('\n') + '\n';
    const { rows: written, details } = engine.gradeRows(text, { lineNumbers: true });
    const graded = written.filter((r) => r.score !== null)
      .map((r) => ({ line: r.line, ladder: r.ladder.toLowerCase() || 'a', score: r.score }));
    const model = graded.map((r) => [r.line, r.ladder,
      1 + graded.filter((o) => o.ladder === r.ladder && o.score > r.score).length]);
    assert.deepEqual(details.summary.ranks, model, what);
    if (spelled) assert.deepEqual(model.map((r) => r[2]), spelled, what);
  }
});

// The tables' columns are the engine's: --column's names in its order, and
// the labels a Japanese header gives them, each reading its own column (a
// row of distinct counts, a header in reverse order), with the labels of
// the added columns the sheet then gets.
test('the tables name the columns as the engine reads and writes them', () => {
  const { columns, outputColumns } = engine.engineTables();
  const { details } = engine.gradeCsv('x\n1\n');
  assert.deepEqual(columns.filter((c) => c.required).map((c) => c.name), details.columns.required);
  assert.deepEqual(columns.filter((c) => !c.required).map((c) => c.name), details.columns.optional);
  const values = ['3000', '1', '2', '3', '450', 'b'];
  const expected = engine.gradeRows(`${columns.map((c) => c.name).join(',')}\n${values.join(',')}\n`).rows[0].score;
  for (const [key, added] of [['name', outputColumns.map((c) => c.name)], ['label', outputColumns.map((c) => c.label)]]) {
    const names = columns.map((c) => c[key]).reverse();
    const text = `${names.join(',')}\n${[...values].reverse().join(',')}\n`;
    const graded = engine.gradeCsv(text);
    assert.equal(graded.status, 'all-graded', key);
    assert.equal(new TextDecoder().decode(graded.output).split('\n')[0], [...names, ...added].join(','), key);
    assert.equal(engine.gradeRows(text).rows[0].score, expected, key);
  }
  assert.deepEqual(outputColumns.map((c) => c.name), ['score', 'grade', 'error']);
});

// A run in pieces as the page's workers make it (splitBatch cutting,
// gradePieces engines grading, the outputs joined in input order), with
// the pieces graded out of order: a round of up to `engines` pieces is
// graded last first, as workers may finish.
function runInPieces(bytes, words, pieceBytes, engines, chunkSize = () => bytes.length) {
  const out = [], err = [];
  const split = engine.splitBatch(words, {
    read: bytesReader(bytes, chunkSize),
    write: (stream, data) => (stream === 1 ? out : err).push(Buffer.from(data)),
  }, pieceBytes);
  const graders = [];
  let pieces = 0;
  if (split.pieces) {
    for (let i = 0; i < engines; ++i) {
      let read = 0;
      graders.push(engine.gradePieces(words, {
        read(target) {
          const n = Math.min(target.length, split.headerBytes - read);
          target.set(bytes.subarray(read, read + n));
          read += n;
          return n;
        },
      }));
    }
    assert.ok(graders.every((g) => g !== null), 'every engine reads the header');
    for (let more = true; more;) {
      const round = [];
      for (let piece; round.length < engines && (piece = split.next()) !== null;) round.push(piece);
      if (round.length === 0) break;
      pieces += round.length;
      const graded = round.map((piece, i) => [piece, i]).reverse().map(([piece, i]) => graders[i].grade(piece)).reverse();
      for (const { output, report } of graded) {
        if (!split.add(report)) {
          more = false;
          break;
        }
        out.push(Buffer.from(output));
      }
    }
  }
  const result = split.finish();
  return { ...result, pieces, stdout: Buffer.concat(out), stderr: Buffer.concat(err) };
}

function compareInPieces(what, bytes, words, pieceBytes, engines, chunkSize) {
  const one = runModule(bytes, words);
  const got = runInPieces(bytes, words, pieceBytes, engines, chunkSize);
  assert.ok(sameBytes(got.stdout, one.stdout), `${what}: output\n${firstDifference(got.stdout, one.stdout)}`);
  assert.equal(latin1(got.stderr), latin1(one.stderr), `${what}: diagnostics`);
  for (const key of ['exitStatus', 'status', 'rows', 'ungraded', 'reason']) {
    assert.equal(got[key], one[key], `${what}: ${key}`);
  }
  assert.deepEqual(got.details, one.details, `${what}: details`);
  return got;
}

test('a run in pieces on several engines writes and reports what one run does, at every piece boundary', () => {
  const rng = random(41);
  const modes = [[], ['--format', 'jsonl'], ['--encoding', 'shift_jis'], ['--max-errors', '3'], ['--summary'],
    ['--lang', 'ja', '--blank-errors-are-zero']];
  const statuses = new Map();
  let pieces = 0;
  const count = (run) => {
    statuses.set(run.status, (statuses.get(run.status) ?? 0) + 1);
    pieces += run.pieces;
  };
  for (let f = 0; f < 120; ++f) {
    const words = modes[f % modes.length];
    count(compareInPieces(`file ${f} with ${words.join(' ')}`, generateFile(rng, rng.int(0, 80)), words,
      rng.int(1, 300), rng.int(1, 4), () => rng.int(1, 5000)));
  }
  for (let f = 0; f < 30; ++f) {
    const limit = rng.int(1, 90);
    count(compareInPieces(`file ${f} under --max-row-bytes ${limit}`, generateFile(rng, rng.int(0, 40)),
      ['--max-row-bytes', String(limit)], rng.int(1, 200), 3));
  }
  const shiftJis = [['--input-encoding', 'shift_jis'], ['--encoding', 'utf-8'], ['--format', 'jsonl'], []];
  for (let f = 0; f < 30; ++f) {
    count(compareInPieces(`Shift-JIS file ${f}`, generateShiftJisFile(rng, rng.int(1, 100)), shiftJis[f % 4],
      rng.int(1, 400), 3));
  }
  // The class file, with its title above the header, in its own encodings:
  // Shift-JIS, UTF-8 with a mark, and UTF-16 both ways (read and written
  // through UTF-8 inside the engine, so its pieces are cut in UTF-8).
  const cls = generateClassFile(random(42), 300);
  const utf16be = (text) => Buffer.from(text, 'utf16le').swap16();
  const forms = [
    ['Shift-JIS', encodeShiftJis(cls.text)],
    ['UTF-8 with a mark', Buffer.concat([Buffer.from([0xef, 0xbb, 0xbf]), Buffer.from(cls.text)])],
    ['UTF-16LE', Buffer.concat([Buffer.from([0xff, 0xfe]), Buffer.from(cls.text, 'utf16le')])],
    ['UTF-16BE', Buffer.concat([Buffer.from([0xfe, 0xff]), utf16be(cls.text)])],
  ];
  for (const [form, bytes] of forms) {
    for (const pieceBytes of [1, 37, 500, 0]) {
      for (const words of [[], ['--format', 'jsonl'], ['--summary', '--max-errors', '1']]) {
        count(compareInPieces(`the class file in ${form}, pieces of ${pieceBytes} with ${words.join(' ')}`, bytes, words,
          pieceBytes, 4, () => rng.int(1, 3000)));
      }
    }
  }
  // A large file, pieces small enough that thousands of boundaries fall
  // everywhere, and more problems than the details keep.
  const large = generateFile(random(43), 30000);
  const run = compareInPieces('a large file', large, [], 2000, 8);
  assert.ok(run.pieces > 500 && run.details.problems.length === 200, `${run.pieces} pieces`);
  count(run);
  assert.ok(statuses.get('some-ungraded') > 100 && statuses.get('bad-header') > 3 && statuses.get('all-graded') > 3,
    JSON.stringify([...statuses]));
  console.log(`runs in ${pieces} pieces equal to one run; ${JSON.stringify(Object.fromEntries(statuses))}`);
});

test('a run in pieces: a failed read keeps the pieces before it, bytes that are no piece or report are refused', () => {
  const bytes = generateFile(random(44), 8000);
  const one = { out: [], err: [] }, split = { out: [], err: [] };
  const failing = (sink) => ({
    read: failingHalfway(bytes),
    write: (stream, data) => (stream === 1 ? sink.out : sink.err).push(Buffer.from(data)),
  });
  const whole = engine.runBatch([], failing(one));
  const run = engine.splitBatch([], failing(split), 4096);
  const grader = engine.gradePieces([], { read: bytesReader(bytes.subarray(0, run.headerBytes)) });
  for (let piece; (piece = run.next()) !== null;) {
    const { output, report } = grader.grade(piece);
    assert.ok(run.add(report));
    split.out.push(Buffer.from(output));
  }
  assert.throws(() => grader.grade(new Uint8Array(3)), /no piece/);
  const result = run.finish();
  // How many rows come before the failure depends on how far the reads
  // got, as with --jobs; each of them is written whole, in order.
  assert.deepEqual([result.exitStatus, result.status, result.reason], [whole.exitStatus, whole.status, whole.reason]);
  const stdout = Buffer.concat(split.out), full = runModule(bytes, []).stdout;
  assert.ok(result.rows > 100 && sameBytes(stdout, full.subarray(0, stdout.length)) && stdout.at(-1) === 0x0a);
  assert.ok(Buffer.concat(split.err).toString().endsWith(Buffer.concat(one.err).toString().split('\n').at(-2) + '\n'));

  const other = engine.splitBatch([], { read: () => 0, write() {} });
  assert.equal(other.pieces, false);
  assert.equal(other.finish().status, 'bad-header');
  const refusing = engine.splitBatch([], { read: ((done) => (target) => {
    if (done) return 0;
    done = true;
    const text = enc('total,errors1,errors2,errors3\n1,0,0,0\n');
    target.set(text);
    return text.length;
  })(false), write() {} });
  assert.ok(refusing.next() !== null);
  assert.throws(() => refusing.add(new Uint8Array(5)), /no piece's report/);
});

test('the module imports only the host\'s three functions', () => {
  const source = readFileSync(join(env.packageDir(), 'qx_mark_engine_wasm.js'), 'utf8');
  const module = new WebAssembly.Module(Buffer.from(source.match(/'([A-Za-z0-9+/=]+)'/)[1], 'base64'));
  assert.deepEqual(WebAssembly.Module.imports(module).map((i) => `${i.module}.${i.name}`).sort(),
    ['qx_mark.failure', 'qx_mark.read', 'qx_mark.write']);
});
