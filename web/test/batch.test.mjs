// The page's file grading (page/batch.js) against `qxmark batch` on
// generated files: the same output bytes, the same "line N: reason" lines,
// the same exit status, and for a refused header the same message.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { NAMES, enc, generateFile } from './generate.mjs';
import { engineOf, firstDifference, importPackage, pageModule, random, runBatch, sameBytes } from './support.mjs';

const batch = await import(pageModule('batch.js'));
const engine = engineOf(await importPackage());
const latin1 = (bytes) => Buffer.from(bytes).toString('latin1');

// Both graders on one file, with the row limit given (or the default);
// returns the command's result.
function compare(bytes, what, limit) {
  const js = batch.gradeCsv(bytes, engine, { limit });
  const native = limit === undefined ? runBatch(bytes) : runBatch(bytes, '--max-row-bytes', String(limit));
  assert.equal(js.status, native.status, `${what}: exit status`);
  assert.ok(sameBytes(js.output, native.stdout), `${what}: output\n${firstDifference(js.output, native.stdout)}`);
  if (native.status === batch.BAD_INPUT) {
    assert.equal(`qxmark batch: standard input: ${js.message}\n`, latin1(native.stderr), `${what}: message`);
  } else {
    assert.equal(latin1(js.diagnostics), latin1(native.stderr), `${what}: diagnostics`);
  }
  return native;
}

test('generated files with malformed rows grade as qxmark batch grades them', () => {
  const rng = random(11);
  let files = 0, rows = 0, ungraded = 0;
  const statuses = new Map();
  for (let f = 0; f < 300; ++f) {
    const bytes = generateFile(rng, rng.int(0, 60));
    const native = compare(bytes, `file ${f}`);
    const result = batch.gradeCsv(bytes, engine);
    statuses.set(native.status, (statuses.get(native.status) ?? 0) + 1);
    files += 1;
    rows += result.rows;
    ungraded += result.ungraded;
  }
  // The generator must reach both graded and ungraded rows, or the
  // comparison proves little.
  assert.ok(statuses.get(0) > 10 && statuses.get(1) > 100 && statuses.get(2) > 5 && ungraded * 2 < rows,
    JSON.stringify([...statuses, rows, ungraded]));
  console.log(`compared ${files} generated files, ${rows} rows (${ungraded} ungraded) byte for byte; ` +
    `exit statuses ${JSON.stringify(Object.fromEntries(statuses))}`);
});

test('a large file crosses the grading chunks as the command does', () => {
  const bytes = generateFile(random(12), 30000);
  const result = batch.gradeCsv(bytes, engine);
  compare(bytes, 'large file');
  assert.ok(result.rows > 25000 && result.ungraded > 1000 && result.ungraded * 2 < result.rows);
  console.log(`large file: ${result.rows} rows, ${result.ungraded} ungraded, ${bytes.length} bytes, same bytes`);
});

test('small row limits: rows at, just over and far over the limit, quotes open across it', () => {
  // With a limit of a few dozen bytes, generated rows fall on every side of
  // it; the limits below 4 take the command's smallest buffer.
  const rng = random(14);
  const faults = new Map();
  let files = 0;
  for (let f = 0; f < 300; ++f) {
    const limit = rng.chance(0.1) ? rng.int(1, 4) : rng.int(5, 90);
    const bytes = generateFile(rng, rng.int(0, 40));
    const native = compare(bytes, `file ${f} with limit ${limit}`, limit);
    for (const m of Buffer.from(native.stderr).toString('latin1').matchAll(/(longer than|not closed within)/g)) {
      faults.set(m[1], (faults.get(m[1]) ?? 0) + 1);
    }
    files += 1;
  }
  assert.ok(faults.get('longer than') > 100 && faults.get('not closed within') >= 5, JSON.stringify([...faults]));
  console.log(`compared ${files} generated files under limits of 1 to 90 bytes; row faults ${JSON.stringify(Object.fromEntries(faults))}`);
});

test('headers the command refuses, and ones it forgives', () => {
  const rng = random(13);
  const headers = ['', '\xef\xbb\xbf', '\n', '\r\n', 'total,errors1,errors3\n1,2,3\n', 'name\n',
    'total,errors1,errors2,errors3,TOTAL\n', 'total,errors1,errors2,errors3,score\n',
    'total,errors1,errors2,errors3, Error\n', 'grade,total,errors1,errors2,errors3\n',
    'total,errors1,errors2,"errors3\n', '"total"x,errors1,errors2,errors3\n1,1,1,1\n',
    ' Total ,ERRORS1,errors2,errors3\n100,0,0,0\n', 'total,errors1,errors2,errors3',
    '"tot""al",total,errors1,errors2,errors3,ladder,ladder\n', 'Ladder,errors3,errors2,errors1,total,duration\r\n',
    'total,errors1,errors2,errors3\r1,0,0,0\r', 'total,errors1,errors2,"errors3\r\n1,0,0,0\n',
    'total,errors1,"a\nb",errors2,errors3\n', 'total,"x\ry",total,errors1,errors2,errors3\n',
    'total,errors1,errors2,errors3,n\xe9\n', 'total,errors1,errors2,errors3,\xc3\xa9,\xed\xbf\xbf\n1,0,0,0,a,b\n',
    '\xef\xbb\xbftotal,errors1,errors2,errors3,\xc2\x85\n1,0,0,0,\xc2\x85\n', '\r\ntotal,errors1,errors2,errors3\n'];
  for (let i = 0; i < 40; ++i) {
    const names = [...NAMES, 'score', 'x'].filter(() => rng.chance(0.75));
    headers.push(names.join(',') + '\n' + names.map(() => rng.int(0, 9)).join(',') + '\n');
  }
  const statuses = new Set();
  for (const [i, h] of headers.entries()) statuses.add(compare(enc(h), `header ${i} ${JSON.stringify(h)}`).status);
  assert.ok(statuses.has(0) && statuses.has(2), [...statuses].join());
});

test('rows at and beyond the length limit', () => {
  const limit = batch.ROW_LIMIT;
  const header = 'total,errors1,errors2,errors3,name\n';
  const cases = [];
  for (const length of [limit - 1, limit, limit + 1]) {
    const pad = 'x'.repeat(length - '1,0,0,0,'.length);
    cases.push([`content of ${length} bytes`, header + `1,0,0,0,${pad}\n100,0,0,0,b\n`]);
    cases.push([`last row of ${length} bytes`, header + `100,0,0,0,a\n1,0,0,0,${pad}`]);
  }
  // A row that ends at a quote: its line end comes one byte later.
  for (const length of [limit - 1, limit, limit + 1]) {
    const pad = 'q'.repeat(length - '1,0,0,0,""'.length);
    cases.push([`quoted row of ${length} bytes`, header + `1,0,0,0,"${pad}"\r\n100,0,0,0,b\r\n`]);
  }
  const quoted = '"' + 'y\n'.repeat(limit / 2) + '"';
  cases.push(['quoted lines past the limit', header + `1,0,0,0,${quoted}\n100,0,0,0,b\nx\n`]);
  cases.push(['an open quote past the limit', header + `1,0,0,0,"${'z'.repeat(limit)}\n100,0,0,0,b\n`]);
  cases.push(['a quote opening as the limit is reached', header + `1,0,0,0,${'z'.repeat(limit - 9)},"a\rb"\r100,0,0,0,b\r`]);
  cases.push(['a quote closing as the limit is reached', header + `1,0,0,0,"${'z'.repeat(limit - 9)}"x\n100,0,0,0,b\n`]);
  cases.push(['header past the limit', 'total,errors1,errors2,errors3,' + 'h'.repeat(limit) + '\n']);
  for (const [what, text] of cases) compare(enc(text), what);
});
