// The grading page in Chromium, driven by playwright-core and served from
// 127.0.0.1, with the package installed from the tarball into an empty
// project: typed attempts show the native library's score and grades, and a
// dropped CSV, UTF-8 or Shift-JIS, comes back byte for byte as `qxmark batch`
// writes it with the options chosen; files of any size, several files and a
// stop are handled.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { closeSync, createReadStream, mkdirSync, mkdtempSync, openSync, readFileSync, rmSync, truncateSync, writeFileSync,
  writeSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { after, before, test } from 'node:test';

import { generateClassFile, generateFile, generateShiftJisFile } from './generate.mjs';
import { serve } from './server.mjs';
import { CHROMIUM_ARGS, encodeShiftJis, env, firstDifference, installTarball, nativeResults, random, runBatch, sameBytes }
  from './support.mjs';

// The page's texts as it is served, with the engine's tables beside it.
const { TEXTS } = await import(pathToFileURL(join(env.siteDir(), 'i18n.js')).href);
const nodeModules = process.env.QXMARK_NODE_MODULES;
const { chromium } = createRequire(join(nodeModules, 'package.json'))('playwright-core');

let project, server, browser, page, files;
const artifacts = env.artifacts();
const decoder = new TextDecoder('shift_jis');

before(async () => {
  project = installTarball('page-project');
  // The page's own files, with the package as installed from the tarball.
  server = await serve({ '/': env.siteDir(), '/qx-mark/': join(project, 'node_modules', 'qx-mark') });
  // launch() gives the browser a fresh profile directory of its own.
  browser = await chromium.launch({ executablePath: env.chromium(), args: CHROMIUM_ARGS, chromiumSandbox: false });
  page = await browser.newPage({ acceptDownloads: true });
  await page.addInitScript(keepDoneMessages);
  files = mkdtempSync(join(tmpdir(), 'qxmark-page-files-'));
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  page.on('response', (r) => r.status() >= 400 && errors.push(`${r.status()} for ${r.url()}`));
  page.errors = errors;
  await openPage(page);
  mkdirSync(artifacts, { recursive: true });
});

// The page, once its engine answers the one-attempt form.
async function openPage(p) {
  await p.goto(server.url);
  await p.waitForFunction(() => document.getElementById('score').textContent !== '–');
}

// A text of the page as i18n.js words it in lang.
function text(lang, key, params = {}) {
  return TEXTS[lang][key].replace(/\{(\w+)\}/g, (whole, name) => (name in params ? String(params[name]) : whole));
}

after(async () => {
  await browser?.close();
  await server?.close();
  if (project) rmSync(project, { recursive: true, force: true });
  if (files) rmSync(files, { recursive: true, force: true });
});

test('typed attempts show the native score and both ladders\' grades', async () => {
  const attempts = [[100, 1, 0, 0, 300], [3000, 0, 0, 0, 301], [3000, 0, 0, 0, 600], [1500, 0, 0, 0, 300],
    [50, 2, 0, 0, 300], [5000, 9, 0, 0, 300], [401, 1, 1, 1, 300], [-10, 0, 0, 0, 300], [2147483647, 0, 0, 0, 32767],
    [33, 0, 0, 0, -32768], [1000, 0, 4, 0, 300]];
  const expected = nativeResults(attempts.flatMap((a) => [[...a, 0], [...a, 1]]));
  for (const [i, [total, e1, e2, e3, duration]] of attempts.entries()) {
    await page.fill('#total', String(total));
    await page.fill('#errors1', String(e1));
    await page.fill('#errors2', String(e2));
    await page.fill('#errors3', String(e3));
    await page.fill('#duration', String(duration));
    const shown = await page.$$eval(['#score', '#grade-a', '#grade-b', '#attempt-error'].join(','),
      (nodes) => nodes.map((n) => n.textContent));
    const a = expected[2 * i], b = expected[2 * i + 1];
    assert.deepEqual(shown, [String(a.score), decoder.decode(a.bytes), decoder.decode(b.bytes), ''],
      `attempt ${attempts[i]}`);
  }
  await page.screenshot({ path: join(artifacts, 'page.png'), fullPage: true });

  // What a Japanese input method types: full-width digits and signs, the
  // ideographic space around them. Beside each grade, the points the next
  // grade needs (3000 at 301 scores 3600 and is graded on 3588: 五段 needs
  // 3600 * 301 / 300 = 3612 on ladder A; ladder B is at its top).
  const typed = [
    [['３０００', '０', '０', '０', '３０１'], [3000, 0, 0, 0, 301], '12 more points for 五段', 'The top grade'],
    [['　１００　', '１', '0', '０', ''], [100, 1, 0, 0, 300], '46 more points for １０級－Ｄ', '6 more points for １０級－Ｃ'],
    [['－１０', '0', '0', '0', '300'], [-10, 0, 0, 0, 300], '72 more points for １０級－Ｅ', '52 more points for １０級－Ｅ'],
    [['5000', '9', '0', '0', '300'], [5000, 9, 0, 0, 300], 'Nine or more errors: 失格 whatever the score',
      'Nine or more errors: 失格 whatever the score'],
  ];
  const typedExpected = nativeResults(typed.flatMap(([, a]) => [[...a, 0], [...a, 1]]));
  for (const [i, [texts, attempt, nextA, nextB]] of typed.entries()) {
    for (const [j, id] of ['#total', '#errors1', '#errors2', '#errors3', '#duration'].entries()) await page.fill(id, texts[j]);
    const shown = await page.$$eval(['#score', '#grade-a', '#next-a', '#grade-b', '#next-b', '#attempt-error'].join(','),
      (nodes) => nodes.map((n) => n.textContent));
    const a = typedExpected[2 * i], b = typedExpected[2 * i + 1];
    assert.deepEqual(shown, [String(a.score), decoder.decode(a.bytes), nextA, decoder.decode(b.bytes), nextB, ''],
      `typed ${texts.join(' ')} as ${attempt}`);
  }

  // Entries the engine refuses are named, not truncated, in the words the
  // command uses for the same cell in a file.
  for (const [field, entry, message] of [['#total', '1.5', "total: '1.5' is not an integer"],
    ['#duration', '40000', "duration: '40000' is outside -32768..32767"],
    ['#errors2', '2147483648', "errors2: '2147483648' does not fit in 32 bits"],
    ['#errors1', '　', 'errors1: empty field'], ['#total', '３千', "total: '３千' is not an integer"],
    ['#total', '1,20', "total: '1,20' is not an integer (digits grouped by commas need three digits in every " +
      'group after the first, as in 1,200)']]) {
    const before = await page.inputValue(field);
    await page.fill(field, entry);
    assert.equal(await page.textContent('#attempt-error'), message);
    assert.equal(await page.getAttribute(field, 'aria-invalid'), 'true');
    assert.equal(await page.textContent('#score'), '–');
    await page.fill(field, before);
  }
  // A count typed with a thousands separator is read.
  for (const field of ['#errors1', '#errors2', '#errors3']) await page.fill(field, '0');
  await page.fill('#duration', '300');
  await page.fill('#total', '１，２００');
  assert.equal(await page.textContent('#score'), '1440');
  await page.fill('#total', '100');
  console.log(`page: ${attempts.length} typed attempts showed the native score and both grades; screenshot ${join(artifacts, 'page.png')}`);
});

test('every control has an accessible name and the page fits a phone', async () => {
  const unnamed = await page.$$eval('input, select, button, a:not([hidden]), progress', (nodes) =>
    nodes.filter((n) => !(n.labels?.length > 0 || n.getAttribute('aria-label') || n.textContent.trim())).map((n) => n.id));
  assert.deepEqual(unnamed, []);
  const phone = await browser.newPage({ viewport: { width: 360, height: 740 } });
  await phone.goto(server.url);
  assert.ok(await phone.evaluate(() => document.documentElement.scrollWidth <= 360), 'no sideways scrolling at 360 px');
  await phone.screenshot({ path: join(artifacts, 'page-phone.png'), fullPage: true });
  await phone.close();
});

async function dropFile(bytes, name) {
  const transfer = await page.evaluateHandle(({ data, fileName }) => {
    const raw = atob(data);
    const content = Uint8Array.from(raw, (c) => c.charCodeAt(0));
    const t = new DataTransfer();
    t.items.add(new File([content], fileName, { type: 'text/csv' }));
    return t;
  }, { data: Buffer.from(bytes).toString('base64'), fileName: name });
  await page.dispatchEvent('#drop', 'drop', { dataTransfer: transfer });
}

test('a dropped CSV is graded in the worker and downloads as qxmark batch writes it', async () => {
  const bytes = generateFile(random(21), 5000);
  const native = runBatch(bytes);
  assert.equal(native.status, 1, 'the file has malformed rows');
  await dropFile(bytes, 'attempts.csv');
  await page.waitForSelector('#download:not([hidden])', { timeout: 60000 });
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#download')]);
  assert.equal(download.suggestedFilename(), 'attempts-graded.csv');
  const got = readFileSync(await download.path());
  writeFileSync(join(artifacts, 'attempts.csv'), bytes);
  writeFileSync(join(artifacts, 'attempts-graded.csv'), got);
  assert.ok(sameBytes(got, native.stdout), firstDifference(got, native.stdout));
  const rows = commandRows(bytes, []);
  const absent = rows.filter((r) => r.error === 'absent').length;
  const problems = rows.filter((r) => r.error !== null).length - absent;
  const count = (n) => n.toLocaleString('en-US');
  const params = { name: 'attempts.csv', students: count(rows.length), graded: count(rows.length - problems - absent),
    ungraded: count(problems), absent: count(absent) };
  assert.equal(await page.textContent('#file-status'), text('en', 'file.someUngraded', params) +
    (absent > 0 ? text('en', 'file.absent', params) : ''));
  assert.equal(await page.isVisible('#progress'), false);
  await page.screenshot({ path: join(artifacts, 'page-file.png'), fullPage: true });
  console.log(`page: dropped ${bytes.length} bytes, ${problems} malformed rows; download equals qxmark batch byte for byte`);
});

// Picks the page's options, drops a file and returns the download's bytes
// and the worker's 'done' message.
async function gradeOnPage({ bytes, path, name, options = {} }) {
  await page.$eval('details.options', (d) => { d.open = true; });
  await page.selectOption('#input-encoding', options.inputEncoding ?? 'auto');
  await page.selectOption('#format', options.format ?? 'csv');
  await page.selectOption('#encoding', options.encoding ?? 'auto');
  // A changed option grades the last file again at once: that run ends first.
  await settled(page);
  const before = await page.evaluate(() => window.doneMessages.length);
  if (path) await page.setInputFiles('#file', path);
  else await dropFile(bytes, name);
  await page.waitForFunction((n) => window.doneMessages.length > n, before, { timeout: 300000 });
  const done = await page.evaluate(() => {
    const { output, ...rest } = window.doneMessages.at(-1);
    return { ...rest, outputSize: output.size };
  });
  if (done.outputSize === 0) {
    assert.equal(await page.isVisible('#download'), false);
    return { done };
  }
  await page.waitForSelector('#download:not([hidden])');
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#download')]);
  return { done, download, path: await download.path() };
}

// Waits until no download's run is going on p.
async function settled(p) {
  await p.waitForFunction(() => document.getElementById('progress').hidden, null, { timeout: 300000 });
}

function hashFile(path) {
  return new Promise((resolve, reject) => {
    const hash = createHash('sha256');
    createReadStream(path).on('data', (d) => hash.update(d)).on('end', () => resolve(hash.digest('hex'))).on('error', reject);
  });
}

// qxmark batch FILE OPTIONS > out, as a user runs it; the output's hash.
async function commandOnFile(path, words) {
  const out = join(files, 'command-output');
  const fd = openSync(out, 'w');
  const p = spawnSync(env.qxmark(), ['batch', path, ...words], { stdio: ['ignore', fd, 'pipe'] });
  closeSync(fd);
  return { status: p.status, stderr: p.stderr.toString(), hash: await hashFile(out) };
}

test('a Shift-JIS spreadsheet export is graded as qxmark batch grades it, in every output mode', async () => {
  const bytes = generateShiftJisFile(random(22), 3000);
  const modes = [
    [{ inputEncoding: 'shift_jis' }, ['--input-encoding', 'shift_jis'], 'attempts-graded.csv'],
    [{ inputEncoding: 'shift_jis', encoding: 'shift_jis' }, ['--input-encoding', 'shift_jis', '--encoding', 'shift_jis'],
      'attempts-graded.csv'],
    [{ inputEncoding: 'shift_jis', format: 'jsonl' }, ['--input-encoding', 'shift_jis', '--format', 'jsonl'],
      'attempts-graded.jsonl'],
  ];
  for (const [options, words, filename] of modes) {
    const native = runBatch(bytes, ...words);
    const { done, download, path } = await gradeOnPage({ bytes, name: 'attempts.csv', options });
    assert.equal(download.suggestedFilename(), filename);
    const got = readFileSync(path);
    assert.ok(sameBytes(got, native.stdout), `${words.join(' ')}\n${firstDifference(got, native.stdout)}`);
    assert.equal(done.exitStatus, native.status);
    assert.equal(done.details.problems.length, Math.min(done.ungraded, 200));
    assert.ok(done.rows === 3000 && done.ungraded > 100 && done.ungraded < 1500, JSON.stringify(done));
  }
  // Read as UTF-8, the same file's header does not convert: the page says so as the command does.
  const native = runBatch(bytes, '--input-encoding', 'utf-8');
  const { done } = await gradeOnPage({ bytes, name: 'attempts.csv', options: { inputEncoding: 'utf-8' } });
  assert.equal(native.status, 2);
  assert.equal(done.exitStatus, 2);
  const reason = Buffer.from(native.stderr).toString().trim().replace(/^qxmark batch: standard input: /, '');
  assert.equal(await page.textContent('#file-status'), `attempts.csv was not graded: ${reason}`);
  await page.screenshot({ path: join(artifacts, 'page-shift-jis.png'), fullPage: true });
  assert.deepEqual(page.errors, []);
});

test('options the command refuses are explained, and several files are refused', async () => {
  await page.$eval('details.options', (d) => { d.open = true; });
  await page.selectOption('#format', 'jsonl');
  await page.selectOption('#encoding', 'shift_jis');
  await settled(page);
  await dropFile(Buffer.from('total,errors1,errors2,errors3\n1,0,0,0\n'), 'a.csv');
  await page.waitForFunction(() => document.getElementById('file-status').textContent.startsWith('a.csv was not graded'));
  assert.equal(await page.textContent('#file-status'),
    'a.csv was not graded: --encoding shift_jis applies to CSV output only; JSON text is UTF-8');
  await page.selectOption('#format', 'csv');
  await page.selectOption('#encoding', 'auto');
  await settled(page);

  const transfer = await page.evaluateHandle(() => {
    const t = new DataTransfer();
    for (const name of ['a.csv', 'b.csv']) t.items.add(new File(['total,errors1,errors2,errors3\n'], name));
    return t;
  });
  await page.dispatchEvent('#drop', 'drop', { dataTransfer: transfer });
  assert.equal(await page.textContent('#file-status'), '2 files were dropped; drop one file at a time.');
});

test('files past what a browser reads at once: 2.1 GB, a long run of blank lines, rows padded to a wide header', async () => {
  // A sparse file: rows, 2.1 GB of NUL bytes (one row far over the limit), rows.
  const big = join(files, 'big.csv');
  const fd = openSync(big, 'w');
  writeSync(fd, 'total,errors1,errors2,errors3\n100,1,0,0\n');
  writeSync(fd, '\n3000,0,0,0\nx,0,0,0\n', 2.1e9);
  closeSync(fd);
  const blank = join(files, 'blank.csv');
  writeFileSync(blank, Buffer.alloc(32 << 20, 0x0a).fill('total,errors1,errors2,errors3\n100,0,0,0\n', 0, 40));
  // Large enough to be graded on several cores, as the large one is.
  const blankSmall = join(files, 'blank-small.csv');
  writeFileSync(blankSmall, readFileSync(blank).subarray(0, 8 << 20));
  const header = ['total', 'errors1', 'errors2', 'errors3', ...Array.from({ length: 16380 }, (_, i) => `c${i}`)].join(',');
  const wide = join(files, 'wide.csv');
  writeFileSync(wide, header + '\n' + '1,0,0,0\n'.repeat(2000));
  const wideSmall = join(files, 'wide-small.csv');
  writeFileSync(wideSmall, header + '\n' + '1,0,0,0\n'.repeat(20));

  const memory = {};
  for (const [path, what] of [[big, 'a 2.1 GB file'], [blankSmall, 'blank'], [blank, 'blank'], [wideSmall, 'wide'], [wide, 'wide']]) {
    const native = await commandOnFile(path, []);
    const started = Date.now();
    const { done, path: downloaded } = await gradeOnPage({ path });
    assert.equal(done.exitStatus, native.status, what);
    assert.equal(await hashFile(downloaded), native.hash, what);
    console.log(`page: ${what} (${path}): ${done.rows} rows, ${done.outputSize} bytes out, engine memory ` +
      `${done.memoryBytes} bytes, ${Date.now() - started} ms; download equals qxmark batch`);
    (memory[what] ??= []).push(done.memoryBytes);
  }
  // A fresh worker grades each file: the large files took no more memory than the small.
  assert.equal(memory.blank[1], memory.blank[0]);
  assert.equal(memory.wide[1], memory.wide[0]);
  assert.deepEqual(page.errors, []);
});

test('a running grade can be stopped, and the page answers meanwhile', async () => {
  const path = join(files, 'slow.csv');
  const fd = openSync(path, 'w');
  writeSync(fd, 'total,errors1,errors2,errors3\n100,1,0,0\n');
  writeSync(fd, '\n', 4e9);
  closeSync(fd);
  await page.setInputFiles('#file', path);
  await page.waitForFunction(() => document.getElementById('progress').value > 0);
  // The one-attempt form still answers while the worker grades.
  for (const [field, value] of [['#total', '3000'], ['#errors1', '0'], ['#errors2', '0'], ['#errors3', '0'], ['#duration', '301']]) {
    await page.fill(field, value);
  }
  assert.equal(await page.textContent('#score'), '3600');
  assert.equal(await page.isVisible('#stop'), true);
  await page.click('#stop');
  assert.equal(await page.textContent('#file-status'), 'Stopped; nothing was kept.');
  assert.equal(await page.isVisible('#progress'), false);
  assert.equal(await page.isVisible('#download'), false);
  await page.fill('#duration', '300');
  // And the next file is graded as usual.
  const bytes = generateFile(random(23), 50);
  const native = runBatch(bytes);
  const { path: downloaded } = await gradeOnPage({ bytes, name: 'after.csv' });
  assert.ok(sameBytes(readFileSync(downloaded), native.stdout));
});

test('a file the browser can no longer read says so and what to do, keeping the rows before it', async () => {
  const path = join(files, 'changing.csv');
  const fd = openSync(path, 'w');
  writeSync(fd, 'total,errors1,errors2,errors3\n100,1,0,0\n3000,0,0,0\n');
  writeSync(fd, '\n', 4e9);
  closeSync(fd);
  const before = await page.evaluate(() => window.doneMessages.length);
  await page.setInputFiles('#file', path);
  await page.waitForFunction(() => document.getElementById('progress').value > 0);
  truncateSync(path, 100); // the file changes under the page, as when a download is still being written
  await page.waitForFunction((n) => window.doneMessages.length > n, before, { timeout: 300000 });
  const status = await page.textContent('#file-status');
  // Three rows: two graded, and the run of line ends too long for a row, in which the read failed.
  assert.equal(status, 'changing.csv was not graded: the browser could not read it (NotReadableError); it may have ' +
    'changed or moved since it was picked; the 3 rows read before that are in the download. The qxmark command ' +
    'grades files of any size: qxmark batch FILE -o graded.csv');
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#download')]);
  const lines = readFileSync(await download.path(), 'utf8').split('\n');
  const graded = Buffer.from(runBatch(Buffer.from('total,errors1,errors2,errors3\n100,1,0,0\n3000,0,0,0\n')).stdout).toString();
  assert.deepEqual(lines.slice(0, 3), graded.split('\n').slice(0, 3));
  assert.match(lines[3], /^,,,,,,.*longer than/);
  assert.equal(lines.length, 5);
  console.log(`page: ${status}`);
});

test('a picked file whose header is refused says why, as the command does', async () => {
  const headers = ['total,errors1,errors3\n1,2,3\n', 'total,errors1,errors2,"errors3\r\n1,0,0,0\r\n',
    'total,errors1,errors2,errors3,n\xe9\n1,0,0,0,a\n'];
  for (const [i, header] of headers.entries()) {
    const bytes = Buffer.from(header, 'latin1');
    const native = runBatch(bytes);
    assert.equal(native.status, 2);
    const name = `bad${i}.csv`;
    await page.setInputFiles('#file', { name, mimeType: 'text/csv', buffer: bytes });
    await page.waitForFunction((n) => document.getElementById('file-status').textContent.startsWith(`${n} was not graded`), name);
    const reason = Buffer.from(native.stderr).toString().trim().replace(/^qxmark batch: standard input: /, '');
    assert.equal(await page.textContent('#file-status'), `${name} was not graded: ${reason}`);
    assert.equal(await page.isVisible('#download'), false);
  }
  assert.deepEqual(page.errors, []);
});

// --- A class, as a teacher grades it ---

// The command's JSON Lines rows for bytes: objects by the header's names.
function commandRows(bytes, words) {
  const p = runBatch(bytes, '--format', 'jsonl', ...words);
  return Buffer.from(p.stdout).toString().split('\n').filter((l) => l !== '').map((l) => JSON.parse(l));
}

// The median as the summary words it: the middle score, or the mean of the two.
function median(scores) {
  const sorted = [...scores].sort((x, y) => x - y);
  const sum = sorted[(sorted.length - 1) >> 1] + sorted[sorted.length >> 1];
  return sum % 2 === 0 ? String(sum / 2) : `${Math.trunc(sum / 2)}.5`;
}

// The command's stderr lines for ungraded rows, read back: line, the row's
// first fields and the reason, in either language.
function reportedRows(stderr) {
  const rows = [];
  for (const line of Buffer.from(stderr).toString().split('\n')) {
    const m = /^line (\d+) \((.*)\): (.*)$/.exec(line) ?? /^(\d+)行目（(.*)）：(.*)$/.exec(line);
    if (m) rows.push({ line: Number(m[1]), names: m[2].split(', '), reason: m[3] });
  }
  return rows;
}

// Picks columns in the picker (after trying to grade with none picked) and
// waits for the results: the file is graded as soon as the last required
// column is picked, with no other click.
async function pickColumns(p, columns) {
  await p.waitForSelector('#columns:not([hidden])');
  await p.click('#column-form button[type=submit]');
  const incomplete = await p.textContent('#column-form .error');
  const before = await p.evaluate(() => window.doneMessages?.length ?? 0);
  for (const [column, header] of Object.entries(columns)) await p.selectOption(`#column-form select[name=${column}]`, header);
  await p.waitForSelector('#results:not([hidden])', { timeout: 60000 });
  await p.waitForSelector('#download:not([hidden])');
  const runs = await p.evaluate((n) => (window.doneMessages ? window.doneMessages.length - n : null), before);
  return { incomplete, runs };
}

// The graded rows as the table shows them, from the command's JSON Lines
// with --line-numbers: the row's fields, score, grade and rank on its
// ladder (1 + the rows of that ladder scoring higher), worked out here
// from the command's scores.
function tableRows(rows, width, ladderOf = () => 'a') {
  const graded = rows.filter((r) => r.error === null);
  const rank = (r) => 1 + graded.filter((o) => ladderOf(o) === ladderOf(r) && o.score > r.score).length;
  return graded.map((r) => [...Object.values(r).slice(0, width), String(r.score), r.grade, String(rank(r))]);
}

test('a class file as a teacher typed it grades by choosing the file alone: the chart, the table, the absent student, the rows not graded by name, and the download, in Japanese and in English', async () => {
  const cls = generateClassFile(random(16), 40);
  const bytes = encodeShiftJis(cls.text);
  writeFileSync(join(artifacts, 'class.csv'), bytes);
  const native = runBatch(bytes);
  assert.equal(native.status, 1);
  const rows = commandRows(bytes, ['--line-numbers']);
  const graded = rows.filter((r) => r.error === null);
  assert.deepEqual([rows.length, graded.length, rows.filter((r) => r.error === '未受験').length], [40, 38, 1]);
  // The distribution counted from the command's rows, and the average.
  const { GRADES } = await import(pathToFileURL(join(env.packageDir(), 'index.js')).href);
  const counts = new Array(GRADES.length).fill(0);
  for (const r of graded) ++counts[GRADES.indexOf(r.grade)];
  const atOrAbove = counts.map((_, g) => counts.slice(g).reduce((sum, n) => sum + n, 0));
  const scores = graded.map((r) => r.score);
  const sum = scores.reduce((a, b) => a + b, 0);
  // Tenths rounded half away from zero (every score here is positive).
  const average = (Math.floor((sum * 10 * 2 + scores.length) / (2 * scores.length)) / 10).toFixed(1);
  const status = { name: 'class.csv', students: 40, graded: 38, ungraded: 1, absent: 1 };
  const absentRow = rows.find((r) => r.error === '未受験');

  for (const [locale, lang] of [['ja-JP', 'ja'], ['en-US', 'en']]) {
    const context = await browser.newContext({ locale, acceptDownloads: true, viewport: { width: 1100, height: 900 } });
    const p = await context.newPage();
    const errors = [];
    p.on('pageerror', (e) => errors.push(e.message));
    await openPage(p);
    // The browser's language decides the page's.
    assert.equal(await p.getAttribute('html', 'lang'), lang);
    assert.equal(await p.textContent('h1'), text(lang, 'title'));

    await p.setInputFiles('#file', { name: 'class.csv', mimeType: 'text/csv', buffer: Buffer.from(bytes) });
    await p.waitForSelector('#results:not([hidden])', { timeout: 60000 });
    await p.waitForSelector('table.graded tbody tr');
    assert.equal(await p.isVisible('#columns'), false);
    assert.equal(await p.textContent('#file-status'), text(lang, 'file.someUngraded', status) +
      text(lang, 'file.absent', status) + text(lang, 'file.headerLine', { line: 2 }));

    // The chart: the count of every grade, the count at or above it, and
    // the figures beside it.
    const shown = await p.$$eval('figure[data-ladder=a] tr[data-grade]', (trs) => trs.map((tr) => [Number(tr.dataset.grade),
      tr.querySelector('th').textContent, Number(tr.querySelector('.count').textContent), Number(tr.querySelector('.at-or-above').textContent)]));
    assert.deepEqual(shown, GRADES.map((g, i) => [i, g, counts[i], atOrAbove[i]]).reverse());
    assert.deepEqual(await p.$$eval('figure[data-ladder=a] .ladder-stats dd', (dds) => dds.map((dd) => dd.textContent)),
      [text(lang, 'chart.people', { count: 38 }), average, String(Math.min(...scores)), median(scores), String(Math.max(...scores))]);
    // The average's rounding, in the engine's words as --summary writes them.
    const summaryLine = Buffer.from(runBatch(bytes, '--summary', '--lang', lang, '--max-errors', '0').stderr).toString()
      .split('\n').find((l) => l.includes(average));
    assert.equal(await p.textContent('figure[data-ladder=a] .average-note'), summaryLine.trim());
    // Students are counted as people (人), never as items (件).
    if (lang === 'ja') assert.doesNotMatch(await p.innerText('main'), /件/);

    // The table: every graded student with the file's own columns, then
    // score, grade and rank; no line numbers.
    const cells = () => p.$$eval('table.graded tbody tr', (trs) => trs.map((tr) => [...tr.children].map((td) => td.textContent)));
    assert.deepEqual(await p.$$eval('table.graded thead th', (ths) => ths.map((th) => th.textContent)),
      [...cls.header, text(lang, 'table.score'), text(lang, 'table.grade'), text(lang, 'table.rank')]);
    const expected = tableRows(rows, cls.header.length);
    assert.equal(expected.length, 38);
    // In the file's order at first.
    assert.deepEqual(await cells(), expected);
    // Any column sorts by its heading: numbers as numbers, text in the
    // language's collation, the grade by rank; a second click turns it round.
    const collator = new Intl.Collator(lang, { numeric: true });
    const width = cls.header.length;
    const byNumber = (x, y) => Number(x[0]) - Number(y[0]);
    const orders = [
      ['1', 1, 'ascending', (x, y) => collator.compare(x[1], y[1]) || byNumber(x, y)],
      ['score', width, 'descending', (x, y) => Number(y[width]) - Number(x[width]) || byNumber(x, y)],
      ['grade', width + 1, 'descending', (x, y) => GRADES.indexOf(y[width + 1]) - GRADES.indexOf(x[width + 1]) || byNumber(x, y)],
      ['rank', width + 2, 'ascending', (x, y) => Number(x[width + 2]) - Number(y[width + 2]) || byNumber(x, y)],
      ['0', 0, 'ascending', (x, y) => collator.compare(x[0], y[0]) || byNumber(x, y)],
    ];
    for (const [key, column, first, compare] of orders) {
      await p.click(`table.graded button[data-control="sort-${key}"]`);
      const sorted = [...expected].sort(compare);
      assert.deepEqual(await cells(), sorted, `sorted by ${key}`);
      assert.deepEqual(await p.$$eval('table.graded th[aria-sort]', (ths) => ths.map((th) => [th.dataset.key, th.getAttribute('aria-sort')])),
        [[key, first]]);
      await p.click(`table.graded button[data-control="sort-${key}"]`);
      const turned = (await cells()).map((c) => c[column]);
      assert.deepEqual(turned, sorted.map((c) => c[column]).reverse(), `sorted by ${key}, turned round`);
    }
    // The grade sorts by rank, which its text would not give.
    const gradeTexts = [...new Set(expected.map((r) => r[width + 1]))];
    assert.notDeepEqual([...gradeTexts].sort(collator.compare), [...gradeTexts].sort((x, y) => GRADES.indexOf(x) - GRADES.indexOf(y)));
    // Left sorted by score, highest first.
    await p.click('table.graded button[data-control="sort-score"]');
    await p.click('table.graded button[data-control="sort-score"]');
    await p.click('table.graded button[data-control="sort-score"]');
    const byScore = [...expected].sort((x, y) => Number(y[width]) - Number(x[width]) || byNumber(x, y));

    // The absent student, by number and name.
    assert.deepEqual(await p.$$eval('#absent-list li', (lis) => lis.map((li) => li.textContent)),
      [`${absentRow['番号']} ${absentRow['氏名']}`]);
    assert.equal(await p.isVisible('#absent-list'), true);

    // The rows not graded, by number and name, line and the reason in the page's language.
    const reported = reportedRows(runBatch(bytes, '--lang', lang).stderr);
    assert.equal(reported.length, 1);
    assert.deepEqual(await p.$$eval('.problem-list li', (lis) => lis.map((li) => li.textContent)),
      reported.map((r) => `${text(lang, 'problems.line', { line: r.line })} ${r.names.join(text(lang, 'problems.join'))}` +
        `${text(lang, 'problems.colon')}${r.reason}`));

    // The download: the command's bytes, Shift-JIS with commas as the file
    // came, the title kept and the added columns and reasons in Japanese,
    // named as the command names it for a Japanese sheet.
    const [download] = await Promise.all([p.waitForEvent('download'), p.click('#download')]);
    assert.equal(download.suggestedFilename(), 'class-採点.csv');
    const got = readFileSync(await download.path());
    assert.ok(sameBytes(got, native.stdout), firstDifference(got, native.stdout));
    const sheet = new TextDecoder('shift_jis').decode(got).split('\n');
    assert.equal(sheet[0], '1年B組 文書入力 第2回（6月）');
    assert.equal(sheet[1], [...cls.header, 'スコア', '段級', '採点メモ'].join(','));
    assert.ok(sheet.some((l) => l.endsWith(',未受験')), 'the absent student is marked');
    assert.equal(await p.textContent('#download-form'), text(lang, 'file.form',
      { encoding: 'Shift-JIS', delimiter: text(lang, 'delimiter.comma') }));
    if (lang === 'ja') writeFileSync(join(artifacts, 'class-graded.csv'), got);

    await p.screenshot({ path: join(artifacts, `page-${lang}.png`), fullPage: true });
    // On a phone the results fit the width; the table scrolls within its own
    // box, and the name, score and grade stay in view at either end of it.
    await p.setViewportSize({ width: 360, height: 740 });
    assert.ok(await p.evaluate(() => document.documentElement.scrollWidth <= 360), 'no sideways scrolling at 360 px');
    const inView = (left) => p.evaluate((left) => {
      const wrap = document.querySelector('.table-wrap');
      wrap.scrollLeft = left ? 0 : wrap.scrollWidth;
      const box = wrap.getBoundingClientRect();
      const row = document.querySelector('table.graded tbody tr');
      return { scrolls: wrap.scrollWidth > wrap.clientWidth, shown: ['.name', '.score', '.grade'].map((c) => {
        const r = row.querySelector(c).getBoundingClientRect();
        return r.left >= box.left - 0.5 && r.right <= box.right + 0.5;
      }) };
    }, left);
    for (const left of [true, false]) {
      assert.deepEqual(await inView(left), { scrolls: true, shown: [true, true, true] }, left ? 'scrolled left' : 'scrolled right');
    }
    if (lang === 'ja') await p.screenshot({ path: join(artifacts, 'page-ja-phone.png'), fullPage: true });
    await p.setViewportSize({ width: 1100, height: 900 });
    // Printed: the class report, then the slips, as the buttons build them
    // (the browser's print dialog itself is left out).
    await p.fill('#report-class', '1年B組');
    await p.fill('#report-test', '文書入力 第2回');
    await p.fill('#report-date', '2026-06-12');
    await p.evaluate(() => { window.print = () => {}; });
    await p.click('#print');
    await p.emulateMedia({ media: 'print' });
    assert.equal(await p.isVisible('main'), false);
    assert.equal(await p.textContent('.report h1'), '文書入力 第2回');
    assert.equal(await p.isVisible('.report figure[data-ladder=a]'), true);
    // Every graded row, in the order the table shows (by score), not the
    // page in view alone; numbered by the file's 番号, with no line column.
    const reportRows = await p.$$eval('.report table.graded tbody tr', (trs) => trs.map((tr) => [...tr.children].map((td) => td.textContent)));
    assert.deepEqual(reportRows, byScore);
    // The absent student named, not placed by line.
    assert.deepEqual(await p.$$eval('.report .absent-list li', (lis) => lis.map((li) => li.textContent)),
      [`${absentRow['番号']} ${absentRow['氏名']}`]);
    assert.equal(await p.locator('.report .problem-list li').count(), 1);
    // Figures and chart side by side: the chart's table to the right of the figures.
    assert.ok(await p.$eval('.report figure[data-ladder=a]', (f) =>
      f.querySelector('table.chart').getBoundingClientRect().left >= f.querySelector('.ladder-stats').getBoundingClientRect().right));
    // No heading, and no name, on more than one line.
    const brokenCells = await p.$$eval('.report table.graded :is(th, td.name)', (cells) => cells.filter((cell) => {
      const range = document.createRange();
      range.selectNodeContents(cell);
      return new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size > 1;
    }).map((cell) => cell.textContent));
    assert.deepEqual(brokenCells, []);
    for (const width of [1280, 360]) {
      await p.setViewportSize({ width, height: 900 });
      await p.screenshot({ path: join(artifacts, `report-${lang}-${width}.png`), fullPage: true });
    }
    // Printed to PDF on A4 as the page sets it: two pages at most.
    await p.setViewportSize({ width: 1100, height: 900 });
    const pdf = await p.pdf({ preferCSSPageSize: true, printBackground: true });
    writeFileSync(join(artifacts, `report-${lang}.pdf`), pdf);
    const pages = (pdf.toString('latin1').match(/\/Type\s*\/Page\b/g) ?? []).length;
    assert.ok(pages >= 1 && pages <= 2, `the report of 40 students takes ${pages} A4 pages`);

    // A slip per student, in the file's order though the table is sorted
    // by score: who, score, grade, ladder, rank, the counts and the next
    // grade as the engine works it out for the row's own counts, which the
    // typed attempt shows too; a duration other than 300 explained.
    await p.emulateMedia({ media: 'screen' });
    await p.click('#print-slips');
    await p.emulateMedia({ media: 'print' });
    const slips = await p.$$eval('.slip', (els) => els.map((el) => ({ who: el.querySelector('.slip-who').textContent,
      score: el.querySelector('.slip-score').textContent, grade: el.querySelector('.slip-grade').textContent,
      rank: el.querySelector('.slip-rank').textContent, next: el.querySelector('.slip-next').textContent,
      counts: [...el.querySelectorAll('.slip-counts td')].map((td) => td.textContent),
      duration: el.querySelector('.slip-duration')?.textContent ?? null })));
    assert.equal(slips.length, 38);
    const count = (cell, fallback) => (cell === '' ? fallback : Number(cell.replace(/[０-９]/g, (d) => String(d.charCodeAt(0) - 0xff10))
      .replace(/,/g, '')).toLocaleString('en-US'));
    for (const [i, r] of graded.entries()) {
      const duration = r['時間'] === '' ? '300' : r['時間'];
      assert.deepEqual({ ...slips[i], next: undefined }, {
        who: `${r['番号']} ${r['氏名']}`, score: String(r.score), grade: r.grade,
        rank: text(lang, 'slip.rank', { rank: expected[i][width + 2], count: 38 }), next: undefined,
        counts: [count(r['総数']), count(r['エラー1']), count(r['エラー2']), count(r['エラー3']), count(duration)],
        duration: duration === '300' ? null : text(lang, Number(duration) > 300 ? 'slip.durationOver' : 'slip.durationUnder',
          { duration, standard: 300 }),
      }, `slip ${i}`);
    }
    assert.ok(slips.some((s) => s.duration !== null), 'some durations are not 300');
    for (const width of [1280, 360]) {
      await p.setViewportSize({ width, height: 900 });
      await p.screenshot({ path: join(artifacts, `slips-${lang}-${width}.png`), fullPage: true });
    }
    await p.setViewportSize({ width: 1100, height: 900 });
    const slipsPdf = await p.pdf({ preferCSSPageSize: true, printBackground: true });
    writeFileSync(join(artifacts, `slips-${lang}.pdf`), slipsPdf);
    await p.emulateMedia({ media: 'screen' });

    const top = graded.reduce((best, r) => (r.score > best.score ? r : best));
    for (const [id, column] of [['total', '総数'], ['errors1', 'エラー1'], ['errors2', 'エラー2'], ['errors3', 'エラー3'], ['duration', '時間']]) {
      await p.fill(`#${id}`, top[column]);
    }
    assert.equal(await p.textContent('#score'), String(top.score));
    assert.equal(slips[graded.indexOf(top)].next, await p.textContent('#next-a'));
    for (const [id, value] of [['total', '100'], ['errors1', '0'], ['errors2', '0'], ['errors3', '0'], ['duration', '300']]) await p.fill(`#${id}`, value);

    // The other language redraws everything shown, the results included.
    const other = lang === 'ja' ? 'en' : 'ja';
    await p.click(`button[data-language=${other}]`);
    assert.equal(await p.getAttribute('html', 'lang'), other);
    assert.equal(await p.textContent('#file-status'), text(other, 'file.someUngraded', status) +
      text(other, 'file.absent', status) + text(other, 'file.headerLine', { line: 2 }));
    assert.equal(await p.textContent('table.graded button[data-control="sort-score"]'), text(other, 'table.score'));
    assert.equal(await p.getAttribute('table.graded th[aria-sort]', 'aria-sort'), 'descending', 'the order is kept');
    // 100 with no error scores 120; １０級－Ｄ needs 160.
    assert.equal(await p.textContent('#next-a'), text(other, 'next.points', { grade: '１０級－Ｄ', points: 40 }));
    // ... and is remembered.
    await openPage(p);
    assert.equal(await p.getAttribute('html', 'lang'), other);
    assert.deepEqual(errors, []);
    await context.close();
  }
  console.log(`page: a 40-student Shift-JIS class file graded in Japanese and English; screenshots ${join(artifacts, 'page-ja.png')}, ${join(artifacts, 'page-en.png')}`);
});

test('the page as one file opens from file:// with no server, grades the class file as the command does; a page whose modules are blocked, or the site opened as a file, says why', async () => {
  const cls = generateClassFile(random(16), 40);
  const bytes = encodeShiftJis(cls.text);
  const native = runBatch(bytes);
  const context = await browser.newContext({ locale: 'ja-JP', acceptDownloads: true });
  const p = await context.newPage();
  const errors = [], fetched = [];
  p.on('pageerror', (e) => errors.push(e.message));
  p.on('console', (m) => m.type() === 'error' && errors.push(m.text()));
  p.on('request', (r) => fetched.push(r.url()));
  const url = pathToFileURL(env.singlePage()).href;
  await p.goto(url);
  await p.waitForFunction(() => document.getElementById('score').textContent !== '–');
  await p.setInputFiles('#file', { name: 'class.csv', mimeType: 'text/csv', buffer: Buffer.from(bytes) });
  await p.waitForSelector('table.graded tbody tr', { timeout: 60000 });
  assert.equal(await p.locator('table.graded tbody tr').count(), 38);
  assert.equal(await p.isVisible('figure[data-ladder=a]'), true);
  const [download] = await Promise.all([p.waitForEvent('download'), p.click('#download')]);
  const got = readFileSync(await download.path());
  assert.ok(sameBytes(got, native.stdout), firstDifference(got, native.stdout));
  // Nothing but the file itself and the Blob URLs it makes.
  assert.deepEqual(fetched.filter((u) => u !== url && !u.startsWith('blob:') && !u.startsWith('data:')), []);
  assert.equal(await p.isVisible('#start-failed'), false);
  assert.deepEqual(errors, []);
  await p.screenshot({ path: join(artifacts, 'page-single-file.png'), fullPage: true });

  // The served page with its modules refused: the notice, in both languages, not an empty form.
  const blocked = await context.newPage();
  await blocked.route('**/*.js', (route) => route.abort());
  await blocked.goto(server.url);
  await blocked.waitForSelector('#start-failed:not([hidden])', { timeout: 15000 });
  assert.deepEqual(await blocked.$$eval('#start-failed p', (ps) => ps.map((p) => p.lang)), ['ja', 'en']);
  assert.equal(await blocked.isVisible('main'), false);

  // The site's index.html opened as a file (a double-click in the page's
  // zip): no form, but at once the notice naming the file to open, not
  // the one the 6-second wait gives.
  const site = await context.newPage();
  await site.goto(pathToFileURL(join(env.siteDir(), 'index.html')).href);
  await site.waitForSelector('#opened-as-file:not([hidden])');
  assert.deepEqual(await site.$$eval('#opened-as-file p', (ps) => ps.map((p) => p.lang)), ['ja', 'en']);
  assert.ok((await site.textContent('#opened-as-file')).includes('採点ページ.html'));
  assert.equal(await site.isVisible('#start-failed'), false);
  assert.equal(await site.isVisible('main'), false);
  await context.close();
});

// Counts, on p, the times #results is hidden from now on.
function watchResults(p) {
  return p.evaluate(() => {
    window.resultsHidden = 0;
    new MutationObserver(() => { if (document.getElementById('results').hidden) ++window.resultsHidden; })
      .observe(document.getElementById('results'), { attributes: true, attributeFilter: ['hidden'] });
  });
}

test('a header in names of its own: one form, the column picker, grading as soon as the columns are picked and again at each change, the choice kept for the next file and after a reload', async () => {
  const bytes = Buffer.from('出席番号,名前,得点,ミス1,ミス2,ミス3\n1,山田,3000,,0,0\n2,佐藤,1200,1,0,0\n');
  const columns = { total: '得点', errors1: 'ミス1', errors2: 'ミス2', errors3: 'ミス3' };
  const words = ['--ladder=b', '--blank-errors-are-zero', ...Object.entries(columns).map(([c, n]) => `--column=${c}=${n}`)];
  const native = runBatch(bytes, ...words);
  assert.equal(native.status, 0);
  const context = await browser.newContext({ locale: 'ja-JP', acceptDownloads: true });
  const p = await context.newPage();
  await p.addInitScript(keepDoneMessages);
  const errors = [];
  p.on('pageerror', (e) => errors.push(e.message));
  await openPage(p);
  await p.selectOption('#ladder', 'b');
  await p.check('#blank-errors');
  await p.setInputFiles('#file', { name: 'own.csv', mimeType: 'text/csv', buffer: bytes });
  await p.waitForSelector('#columns:not([hidden])');
  // The first row has a name in every column: it is the header, and the
  // rows are not offered.
  assert.equal(await p.isVisible('#header-rows'), false);
  const { incomplete, runs } = await pickColumns(p, columns);
  assert.equal(incomplete, text('ja', 'columns.incomplete'));
  assert.equal(runs, 1, 'graded once, when the last column was picked');
  const download = async () => {
    const [d] = await Promise.all([p.waitForEvent('download'), p.click('#download')]);
    return readFileSync(await d.path());
  };
  assert.ok(sameBytes(await download(), native.stdout));
  assert.equal((await p.$$eval('table.graded tbody tr', (trs) => trs.length)), 2);
  // A column picked otherwise, then a ladder, grade again at once, the
  // results in view all along.
  await watchResults(p);
  const changes = [
    [() => p.selectOption('#column-form select[name=errors1]', '出席番号'), ['--ladder=b', '--blank-errors-are-zero',
      '--column=total=得点', '--column=errors1=出席番号', '--column=errors2=ミス2', '--column=errors3=ミス3']],
    [() => p.selectOption('#ladder', 'a'), ['--blank-errors-are-zero', '--column=total=得点', '--column=errors1=出席番号',
      '--column=errors2=ミス2', '--column=errors3=ミス3']],
  ];
  for (const [change, changed] of changes) {
    const before = await p.evaluate(() => window.doneMessages.length);
    await change();
    await p.waitForFunction((n) => window.doneMessages.length > n, before, { timeout: 60000 });
    await p.waitForSelector('#download:not([hidden])');
    assert.ok(sameBytes(await download(), runBatch(bytes, ...changed).stdout), changed.join(' '));
  }
  assert.equal(await p.evaluate(() => window.resultsHidden), 0);
  await p.selectOption('#column-form select[name=errors1]', 'ミス1');
  await settled(p);
  await p.selectOption('#ladder', 'b');
  await settled(p);
  // After a reload, the same header grades at once with what was picked,
  // shown in the picker to change.
  await openPage(p);
  assert.equal(await p.inputValue('#ladder'), 'b');
  assert.equal(await p.isChecked('#blank-errors'), true);
  await p.setInputFiles('#file', { name: 'own2.csv', mimeType: 'text/csv', buffer: bytes });
  await p.waitForSelector('#results:not([hidden])', { timeout: 60000 });
  await p.waitForSelector('#download:not([hidden])');
  assert.ok(sameBytes(await download(), native.stdout));
  assert.equal(await p.inputValue('#column-form select[name=total]'), '得点');
  assert.deepEqual(errors, []);
  await context.close();
});

test('title rows above a header in names of its own: its columns offered at once, and kept for the next time; rows offered only when none could be the header', async () => {
  const bytes = Buffer.from('Class 1B\nTyping test 2\n\nName,Points,E1,E2,E3\nAmy,3000,0,0,0\nBob,1200,1,0,0\n');
  const columns = { total: 'Points', errors1: 'E1', errors2: 'E2', errors3: 'E3' };
  const native = runBatch(bytes, ...Object.entries(columns).map(([c, n]) => `--column=${c}=${n}`));
  assert.equal(native.status, 0);
  assert.ok(sameBytes(native.stdout, runBatch(bytes, '--header-row', '4', ...Object.entries(columns).map(([c, n]) => `--column=${c}=${n}`)).stdout));
  const context = await browser.newContext({ locale: 'en-US', acceptDownloads: true });
  const p = await context.newPage();
  await openPage(p);
  await p.setInputFiles('#file', { name: 'notes.csv', mimeType: 'text/csv', buffer: bytes });
  await p.waitForSelector('#columns:not([hidden])');
  assert.equal(await p.isVisible('#header-rows'), false);
  // The picker offers the names of the first row wide enough to be the header.
  assert.deepEqual(await p.$$eval('#column-form select[name=total] option', (os) => os.slice(1).map((o) => o.value)),
    ['Name', 'Points', 'E1', 'E2', 'E3']);
  await pickColumns(p, columns);
  const download = async () => {
    const [d] = await Promise.all([p.waitForEvent('download'), p.click('#download')]);
    return readFileSync(await d.path());
  };
  assert.ok(sameBytes(await download(), native.stdout));
  await openPage(p);
  await p.setInputFiles('#file', { name: 'notes.csv', mimeType: 'text/csv', buffer: bytes });
  await p.waitForSelector('#results:not([hidden])', { timeout: 60000 });
  await p.waitForSelector('#download:not([hidden])');
  assert.ok(sameBytes(await download(), native.stdout));

  // No row with a name for each column: the rows the engine looked at
  // (blank ones aside) are offered in the same form, the picker over the
  // row chosen.
  await p.setInputFiles('#file', { name: 'narrow.csv', mimeType: 'text/csv', buffer: Buffer.from('Class,1B\n\nA,B,C\n') });
  await p.waitForSelector('#header-rows:not([hidden])');
  assert.deepEqual(await p.$$eval('#header-row option', (os) => os.map((o) => o.value)), ['1', '3']);
  assert.deepEqual(await p.$$eval('#column-form select[name=total] option', (os) => os.slice(1).map((o) => o.value)), ['Class', '1B']);
  await p.selectOption('#header-row', '3');
  assert.deepEqual(await p.$$eval('#column-form select[name=total] option', (os) => os.slice(1).map((o) => o.value)), ['A', 'B', 'C']);
  assert.equal(await p.locator('#columns form').count(), 1, 'one form');
  await context.close();
});

test('a header row kept from an earlier file is offered again, chosen, and can be changed', async () => {
  // No row names the columns or is wide enough to: the rows are offered.
  const bytes = Buffer.from('Class,1B\n\nA,B,C\n');
  const context = await browser.newContext({ locale: 'en-US' });
  const p = await context.newPage();
  await openPage(p);
  await p.setInputFiles('#file', { name: 'narrow.csv', mimeType: 'text/csv', buffer: bytes });
  await p.waitForSelector('#header-rows:not([hidden])');
  await p.selectOption('#header-row', '3');
  // The next time, the same first row: the row kept is chosen, and the
  // rows stay offered to choose another.
  await openPage(p);
  await p.setInputFiles('#file', { name: 'narrow.csv', mimeType: 'text/csv', buffer: bytes });
  await p.waitForSelector('#header-rows:not([hidden])');
  assert.equal(await p.$eval('#header-row', (s) => s.value), '3');
  assert.deepEqual(await p.$$eval('#column-form select[name=total] option', (os) => os.slice(1).map((o) => o.value)), ['A', 'B', 'C']);
  await p.selectOption('#header-row', '1');
  assert.deepEqual(await p.$$eval('#column-form select[name=total] option', (os) => os.slice(1).map((o) => o.value)), ['Class', '1B']);
  await context.close();
});

test('the page at 1366×768: the class file first, its results brought into view and graded again at once when an option changes, the technical options closed', async () => {
  const cls = generateClassFile(random(16), 40);
  const bytes = encodeShiftJis(cls.text);
  const context = await browser.newContext({ locale: 'ja-JP', acceptDownloads: true, viewport: { width: 1366, height: 768 } });
  const p = await context.newPage();
  await p.addInitScript(keepDoneMessages);
  const errors = [];
  p.on('pageerror', (e) => errors.push(e.message));
  await openPage(p);
  // The file's button above the fold; the one-attempt form after the file's part.
  const box = await p.locator('label[for=file]').boundingBox();
  assert.ok(box.y + box.height <= 768, `the file button ends at ${box.y + box.height} px`);
  assert.ok(await p.evaluate(() => document.querySelector('.file-section').compareDocumentPosition(
    document.querySelector('.attempt-section')) & Node.DOCUMENT_POSITION_FOLLOWING));
  // JSON Lines and the engine's note in a closed section.
  assert.equal(await p.$eval('details.options', (d) => d.open), false);
  assert.equal(await p.$eval('details.options', (d) => d.querySelector('option[value=jsonl]') !== null &&
    d.querySelector('[data-i18n="about.engine"]') !== null), true);
  await p.screenshot({ path: join(artifacts, 'page-1366.png') });

  await p.setInputFiles('#file', { name: 'class.csv', mimeType: 'text/csv', buffer: Buffer.from(bytes) });
  await p.waitForSelector('table.graded tbody tr', { timeout: 60000 });
  // Scrolled to the results, the choices that change them above.
  await p.waitForFunction(() => {
    const r = document.getElementById('chart').getBoundingClientRect();
    return r.top >= 0 && r.top < window.innerHeight && window.scrollY > 0;
  });
  assert.ok(await p.evaluate(() => document.getElementById('ladder').getBoundingClientRect().top >= 0));
  await p.screenshot({ path: join(artifacts, 'page-1366-results.png') });

  // The ladder and the blank errors change the grades at once: the
  // download is the command's with the new words, the results stay.
  await watchResults(p);
  const download = async () => {
    const [d] = await Promise.all([p.waitForEvent('download'), p.click('#download')]);
    return readFileSync(await d.path());
  };
  for (const [change, words] of [[() => p.selectOption('#ladder', 'b'), ['--ladder=b']],
    [() => p.check('#blank-errors'), ['--ladder=b', '--blank-errors-are-zero']],
    [() => p.selectOption('#ladder', 'a'), ['--blank-errors-are-zero']]]) {
    const before = await p.evaluate(() => window.doneMessages.length);
    await change();
    await p.waitForFunction((n) => window.doneMessages.length > n, before, { timeout: 60000 });
    await p.waitForSelector('#download:not([hidden])');
    assert.ok(sameBytes(await download(), runBatch(bytes, ...words).stdout), words.join(' '));
    assert.ok(await p.evaluate(() => {
      const r = document.getElementById('chart').getBoundingClientRect();
      return r.top >= 0 && r.top < window.innerHeight;
    }), 'the results stay in view');
    const ladder = words.includes('--ladder=b') ? 'b' : 'a';
    await p.waitForSelector(`figure[data-ladder=${ladder}]`);
    assert.equal(await p.locator('figure[data-ladder]').count(), 1);
  }
  assert.equal(await p.evaluate(() => window.resultsHidden), 0);
  assert.deepEqual(errors, []);
  await context.close();
});

test('the page opens in Japanese when the browser puts Japanese first, in English otherwise', async () => {
  for (const [languages, lang] of [[['ja'], 'ja'], [['ja-JP', 'en-US'], 'ja'], [['en-GB', 'ja'], 'en'], [['fr-FR', 'de'], 'en'],
    [['fr-FR', 'ja'], 'ja']]) {
    const context = await browser.newContext({ locale: languages[0] });
    const p = await context.newPage();
    await p.addInitScript((l) => Object.defineProperty(navigator, 'languages', { get: () => l }), languages);
    await openPage(p);
    assert.equal(await p.getAttribute('html', 'lang'), lang, languages.join(','));
    assert.equal(await p.textContent('#file-heading'), text(lang, 'file.heading'));
    assert.equal(await p.getAttribute(`button[data-language=${lang}]`, 'aria-pressed'), 'true');
    await context.close();
  }
});

// Run in a page before its scripts: the worker's 'done' messages, as the
// page receives them, kept in window.doneMessages.
function keepDoneMessages() {
  window.doneMessages = [];
  const Original = window.Worker;
  window.Worker = class extends Original {
    constructor(...args) {
      super(...args);
      this.addEventListener('message', ({ data }) => data.type === 'done' && window.doneMessages.push(data));
    }
  };
}

// A page of its own whose address sets how the worker spreads a run over
// cores (?cores=N&pieceBytes=N), with the worker's 'done' messages kept.
async function tunedPage(query) {
  const context = await browser.newContext({ acceptDownloads: true });
  const p = await context.newPage();
  await p.addInitScript(keepDoneMessages);
  p.errors = [];
  p.on('pageerror', (e) => p.errors.push(e.message));
  await p.goto(`${server.url}?${query}`);
  await p.waitForFunction(() => document.getElementById('score').textContent !== '–');
  return { context, page: p };
}

// Grades bytes on p with the page's default options; the 'done' message
// with the output's SHA-256 in place of the output.
async function gradeTuned(p, bytes, name, words = {}) {
  await p.$eval('details.options', (d) => { d.open = true; });
  await p.selectOption('#format', words.format ?? 'csv');
  await p.selectOption('#encoding', words.encoding ?? 'auto');
  await settled(p);
  const before = await p.evaluate(() => window.doneMessages.length);
  await p.setInputFiles('#file', { name, mimeType: 'text/csv', buffer: Buffer.from(bytes) });
  await p.waitForFunction((n) => window.doneMessages.length > n, before, { timeout: 300000 });
  return p.evaluate(async () => {
    const { output, memoryBytes, timing, ...rest } = window.doneMessages.at(-1);
    const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', await output.arrayBuffer()));
    return { ...rest, hash: Array.from(digest, (b) => b.toString(16).padStart(2, '0')).join('') };
  });
}

test('on several cores the page writes and reports what it does on one, at every piece boundary: UTF-8, Shift-JIS and UTF-16', async () => {
  const cls = generateClassFile(random(17), 400);
  const utf16 = (text) => Buffer.concat([Buffer.from([0xff, 0xfe]), Buffer.from(text, 'utf16le')]);
  const inputs = [
    ['class-sjis.csv', encodeShiftJis(cls.text), {}],
    ['class-utf16.txt', utf16(cls.text.replace(/"[^"]*"|,/g, (m) => (m === ',' ? '\t' : m))), {}],
    ['class-utf8.csv', Buffer.concat([Buffer.from([0xef, 0xbb, 0xbf]), Buffer.from(cls.text)]), { format: 'jsonl' }],
    ['shift-jis.csv', generateShiftJisFile(random(18), 3000), { encoding: 'utf-8' }],
    ['large.csv', generateFile(random(19), 40000), {}],
    ['large-sjis-out.csv', generateFile(random(20), 20000), { encoding: 'shift_jis' }],
  ];
  const one = await tunedPage('cores=1');
  const several = [await tunedPage('cores=3&pieceBytes=97'), await tunedPage('cores=8&pieceBytes=4000')];
  for (const [name, bytes, words] of inputs) {
    const native = runBatch(bytes, ...(words.format ? ['--format', words.format] : []),
      ...(words.encoding ? ['--encoding', words.encoding] : []));
    const alone = await gradeTuned(one.page, bytes, name, words);
    assert.equal(alone.hash, createHash('sha256').update(native.stdout).digest('hex'), `${name}: one worker, as the command`);
    assert.equal(alone.exitStatus, native.status, name);
    for (const { page: p } of several) {
      const got = await gradeTuned(p, bytes, name, words);
      assert.deepEqual(got, alone, `${name} on ${p.url()}`);
    }
    console.log(`page: ${name}, ${bytes.length} bytes, ${alone.rows} rows (${alone.details.problems.length} problems listed): ` +
      'the same download and details on 1, 3 and 8 workers');
  }
  for (const { context, page: p } of [one, ...several]) {
    assert.deepEqual(p.errors, []);
    await context.close();
  }
});

test('a wide file\'s table keeps its cells bounded, and its note says the columns are why', async () => {
  const header = ['name', 'total', 'errors1', 'errors2', 'errors3', ...Array.from({ length: 16379 }, (_, i) => `c${i}`)];
  const row = (i) => `s${i},${100 + i},0,0,0` + ','.repeat(16379);
  const bytes = Buffer.from([header.join(','), ...Array.from({ length: 300 }, (_, i) => row(i))].join('\n') + '\n');
  await dropFile(bytes, 'wide.csv');
  await page.waitForSelector('#results:not([hidden])', { timeout: 120000 });
  // 50 rows of 16,384 cells take the browser a while to lay out.
  await page.waitForSelector('#table .note', { timeout: 120000 });
  // 2,000,000 cells over 16,384 columns and the grade.
  const shown = Math.floor(2000000 / (header.length + 1));
  assert.equal(await page.textContent('#table .note'),
    text('en', 'table.cappedCells', { columns: '16,384', shown, graded: 300 }));
  assert.equal(await page.textContent('#table .range'), text('en', 'table.range', { from: 1, to: 50, total: shown }));
  await page.click('.pager button[data-control=last]');
  const last = await page.$$eval('table.graded tbody tr', (trs) => trs.map((tr) => tr.children[0].textContent));
  assert.equal(last.at(-1), `s${shown - 1}`);
  assert.deepEqual(page.errors, []);
});

test('a file of 120,000 rows: the table holds the first 100,000, says so, sorts and turns pages', async () => {
  const rng = random(24);
  let csv = 'name,total,errors1,errors2,errors3\n';
  for (let i = 0; i < 120000; ++i) csv += `s${i},${rng.int(0, 5000)},${rng.int(0, 3)},${rng.int(0, 1)},0\n`;
  const bytes = Buffer.from(csv);
  const scores = commandRows(bytes, []).slice(0, 100000).map((r, i) => [i + 2, r.score]);
  await dropFile(bytes, 'large.csv');
  await page.waitForSelector('#results:not([hidden])', { timeout: 120000 });
  assert.equal(await page.textContent('#table .note'), text('en', 'table.capped', { shown: '100,000', graded: '120,000' }));
  assert.equal(await page.textContent('#table .range'), text('en', 'table.range', { from: 1, to: 50, total: '100,000' }));
  // Each row as its line (s0 is on line 2) and score.
  const firstColumns = () => page.$$eval('table.graded tbody tr', (trs) => trs.map((tr) => [Number(tr.children[0].textContent.slice(1)) + 2,
    Number(tr.querySelector('.score').textContent)]));
  await page.click('.pager button[data-control=last]');
  assert.deepEqual(await firstColumns(), scores.slice(99950));
  await page.click('table.graded button[data-control="sort-score"]');
  const top = [...scores].sort((x, y) => y[1] - x[1] || x[0] - y[0]);
  assert.deepEqual(await firstColumns(), top.slice(0, 50));
  await page.fill('.pager input', '3');
  await page.press('.pager input', 'Enter');
  assert.deepEqual(await firstColumns(), top.slice(100, 150));
  assert.deepEqual(page.errors, []);
});

test('the class file as the other spreadsheet formats save it (UTF-8 with a byte-order mark; Unicode text, UTF-16 with tabs) comes back in its own form', async () => {
  const cls = generateClassFile(random(16), 40);
  // A page of its own, with every option at its default.
  const context = await browser.newContext({ locale: 'ja-JP', acceptDownloads: true });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await openPage(page);
  const lang = 'ja';
  const formats = [
    ['class-utf8.csv', Buffer.concat([Buffer.from([0xef, 0xbb, 0xbf]), Buffer.from(cls.text)]), 'UTF-8', 'comma'],
    ['class-unicode.txt', Buffer.concat([Buffer.from([0xff, 0xfe]), Buffer.from(cls.text.replace(/"[^"]*"|,/g, (m) => (m === ',' ? '\t' : m)), 'utf16le')]), 'UTF-16', 'tab'],
  ];
  for (const [name, bytes, encoding, delimiter] of formats) {
    const native = runBatch(bytes);
    assert.equal(native.status, 1, name);
    await page.setInputFiles('#file', { name, mimeType: 'text/csv', buffer: bytes });
    await page.waitForSelector('#results:not([hidden])', { timeout: 60000 });
    await page.waitForSelector('table.graded tbody tr');
    const status = { name, students: 40, graded: 38, ungraded: 1, absent: 1 };
    assert.equal(await page.textContent('#file-status'), text(lang, 'file.someUngraded', status) +
      text(lang, 'file.absent', status) + text(lang, 'file.headerLine', { line: 2 }));
    assert.equal(await page.$$eval('table.graded tbody tr', (trs) => trs.length), 38, name);
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('#download')]);
    const got = readFileSync(await download.path());
    assert.ok(sameBytes(got, native.stdout), `${name}: ${firstDifference(got, native.stdout)}`);
    // Read back as the file was written: its byte-order mark, encoding and delimiter.
    const mark = bytes.subarray(0, encoding === 'UTF-8' ? 3 : 2);
    assert.ok(sameBytes(got.subarray(0, mark.length), mark), name);
    const lines = new TextDecoder(encoding === 'UTF-8' ? 'utf-8' : 'utf-16le').decode(got).split('\n');
    assert.deepEqual(lines[1].split(delimiter === 'tab' ? '\t' : ','), [...cls.header, 'スコア', '段級', '採点メモ'], name);
    assert.equal(await page.textContent('#download-form'), text(lang, 'file.form',
      { encoding: encoding + text(lang, 'bom'), delimiter: text(lang, `delimiter.${delimiter}`) }));
  }
  assert.deepEqual(errors, []);
  await context.close();
});

test('the page as one file grades a large file on several cores from file://', async () => {
  const bytes = generateFile(random(25), 120000);
  assert.ok(bytes.length >= 4 << 20, 'large enough to be graded on several cores by default');
  const native = runBatch(bytes);
  const context = await browser.newContext({ acceptDownloads: true });
  const p = await context.newPage();
  await p.addInitScript(keepDoneMessages);
  const errors = [];
  p.on('pageerror', (e) => errors.push(e.message));
  p.on('console', (m) => m.type() === 'error' && errors.push(m.text()));
  // Four workers grade the pieces, whatever the cores of the machine the test runs on.
  await p.goto(`${pathToFileURL(env.singlePage()).href}?cores=4`);
  await p.waitForFunction(() => document.getElementById('score').textContent !== '–');
  const path = join(files, 'large.csv');
  writeFileSync(path, bytes);
  const started = Date.now();
  await p.setInputFiles('#file', path);
  await p.waitForFunction(() => window.doneMessages.length > 0 || document.getElementById('file-status').textContent.includes('browser'),
    null, { timeout: 120000 });
  assert.equal(await p.evaluate(() => window.doneMessages.length), 1, await p.textContent('#file-status'));
  const [download] = await Promise.all([p.waitForEvent('download'), p.click('#download')]);
  const got = readFileSync(await download.path());
  assert.ok(sameBytes(got, native.stdout), firstDifference(got, native.stdout));
  assert.equal(await p.evaluate(() => window.doneMessages[0].exitStatus), native.status);
  console.log(`page as one file: ${bytes.length} bytes on 4 workers in ${Date.now() - started} ms; download equals qxmark batch`);
  assert.deepEqual(errors, []);
  await context.close();
});

// Run in a page before its scripts: the words of every file the page gives
// its worker to grade, in window.gradeWords.
function keepGradeWords() {
  window.gradeWords = [];
  const post = Worker.prototype.postMessage;
  Worker.prototype.postMessage = function postMessage(message, ...rest) {
    if (message?.type === 'grade') window.gradeWords.push(message.words);
    return post.call(this, message, ...rest);
  };
}

// A page of its own with the worker's messages kept (keepDoneMessages,
// keepGradeWords) and its errors gathered.
async function watchedPage(locale = 'en-US') {
  const context = await browser.newContext({ locale, acceptDownloads: true });
  const p = await context.newPage();
  await p.addInitScript(keepDoneMessages);
  await p.addInitScript(keepGradeWords);
  p.errors = [];
  p.on('pageerror', (e) => p.errors.push(e.message));
  await openPage(p);
  return { context, page: p };
}

// Picks a file on p and waits for the run it starts (and any the page
// starts after it at once) to be done; the words of those runs.
async function gradeWatched(p, bytes, name) {
  const before = await p.evaluate(() => window.gradeWords.length);
  await p.setInputFiles('#file', { name, mimeType: 'text/csv', buffer: Buffer.from(bytes) });
  // A run a kept choice starts begins as the last one's end is taken:
  // settled once no run is going.
  await p.waitForFunction((n) => window.gradeWords.length > n && document.getElementById('progress').hidden,
    before, { timeout: 60000 });
  return p.evaluate((n) => window.gradeWords.slice(n), before);
}

const pickerValues = (p) => p.$$eval('#column-form select', (ss) => ss.filter((s) => s.value !== '').map((s) => `--column=${s.name}=${s.value}`));

test('kept choices another local page could have planted are taken only as the page offers them: the engine gets what the page shows', async () => {
  const { context, page: p } = await watchedPage();
  const stored = (key) => p.evaluate((k) => localStorage.getItem(k), key);
  const plant = (entries) => p.evaluate((e) => { for (const [k, v] of e) localStorage.setItem(k, v); }, entries);

  // The ladder and blank-errors choices: a value the controls offer, or dropped.
  for (const [ladder, blank, shownLadder, shownBlank] of [['b', 'true', 'b', true], ['--delimiter=tab', 'yes', 'a', false],
    ['B', '1', 'a', false], ['b --ladder=a', 'true --blank-errors-are-zero', 'a', false], ['a', 'false', 'a', false]]) {
    await plant([['qx-mark-ladder', ladder], ['qx-mark-blank-errors', blank]]);
    await openPage(p);
    assert.equal(await p.inputValue('#ladder'), shownLadder, ladder);
    assert.equal(await p.isChecked('#blank-errors'), shownBlank, blank);
    assert.equal(await stored('qx-mark-ladder'), ladder === shownLadder ? ladder : null, ladder);
    assert.equal(await stored('qx-mark-blank-errors'), blank === String(shownBlank) ? blank : null, blank);
  }

  // Columns kept for a header: the picker's own words for it, or dropped.
  const bytes = Buffer.from('出席番号,名前,得点,ミス1,ミス2,ミス3\n1,山田,3000,,0,0\n2,佐藤,1200,1,0,0\n');
  const key = `qx-mark-columns:${JSON.stringify(['出席番号', '名前', '得点', 'ミス1', 'ミス2', 'ミス3'])}`;
  const byName = ['--column=total=得点', '--column=errors1=ミス1', '--column=errors2=ミス2', '--column=errors3=ミス3'];
  const byPosition = ['--column=total=#3', '--column=errors1=#4', '--column=errors2=#5', '--column=errors3=#6'];
  const cases = [
    ['an option among the columns', JSON.stringify([...byPosition, '--ladder=b']), null],
    ['an option alone', JSON.stringify(['--delimiter=tab']), null],
    ['a column the header lacks', JSON.stringify([...byName.slice(0, 3), '--column=errors3=E3']), null],
    ['a column the engine does not read', JSON.stringify([...byName, '--column=score=出席番号']), null],
    ['a column named twice', JSON.stringify([...byName, '--column=total=名前']), null],
    ['a position the picker does not offer', JSON.stringify(byPosition), null],
    ['a word with two values', JSON.stringify(['--column=total=得点 --ladder=b', ...byName.slice(1)]), null],
    ['an object', JSON.stringify({ total: '得点' }), null],
    ['not JSON', '--ladder=b', null],
    ['the picker\'s words', JSON.stringify(byName), byName],
  ];
  for (const [what, kept, words] of cases) {
    await plant([[key, kept]]);
    const runs = await gradeWatched(p, bytes, 'own.csv');
    if (words === null) {
      // Graded as the file came, then the picker, empty.
      assert.deepEqual(runs, [[]], what);
      assert.equal(await stored(key), null, what);
      assert.equal(await p.isVisible('#columns'), true, what);
      assert.deepEqual(await pickerValues(p), [], what);
      continue;
    }
    assert.deepEqual(runs, [[], words], what);
    assert.deepEqual(await pickerValues(p), words, what);
    const [d] = await Promise.all([p.waitForEvent('download'), p.click('#download')]);
    assert.ok(sameBytes(readFileSync(await d.path()), runBatch(bytes, ...words).stdout), what);
  }

  // A header row kept for the same title rows: one of the rows offered, or
  // dropped. (No row could be the header: the rows are offered.)
  const titled = Buffer.from('Class 1B\nTyping test 2\n\nName,Points,E1\nAmy,3000,0\nBob,1200,1\n');
  const rowKey = `qx-mark-header-row:${JSON.stringify(['Class 1B'])}`;
  for (const kept of [JSON.stringify(['--header-row=4', '--ladder=b']), JSON.stringify(['--header-row=3']),
    JSON.stringify(['--header-row=99']), JSON.stringify(['--header-row=4 --ladder=b']), '"--header-row=4"']) {
    await plant([[rowKey, kept]]);
    const runs = await gradeWatched(p, titled, 'notes.csv');
    assert.deepEqual(runs, [[]], kept);
    assert.equal(await stored(rowKey), null, kept);
    assert.equal(await p.isVisible('#header-rows'), true, kept);
  }
  assert.deepEqual(p.errors, []);
  await context.close();
});

test('the note on how the file\'s encoding was taken (a close call, a byte-order mark overruled) is shown as the command prints it', async () => {
  const { context, page: p } = await watchedPage('ja-JP');
  const header = 'name,total,errors1,errors2,errors3\n';
  const rows = (names) => Buffer.concat(names.map((n, i) => Buffer.concat([n, Buffer.from(`,${500 + i},1,0,0\n`)])));
  const cases = [
    // A UTF-8 file with its mark, read as Shift-JIS as asked.
    ['a byte-order mark overruled', Buffer.concat([Buffer.from([0xef, 0xbb, 0xbf]), Buffer.from(header), rows([Buffer.from('山田 花')])]),
      'shift_jis'],
    // UTF-8 names with a Latin-1 one among them: UTF-8 by a little.
    ['a close call', Buffer.concat([Buffer.from(header), rows([Buffer.from('山田 花'), Buffer.from('Ren\xe9e', 'latin1'),
      Buffer.from('Ren\xe9e', 'latin1')])]), 'auto'],
    ['a close call', Buffer.concat([Buffer.from(header), rows([...['Zoé', 'José', 'Chloé', 'Noé', 'André'].map((n) => Buffer.from(n)),
      Buffer.from('Ren\xe9e', 'latin1')])]), 'auto'],
    ['no note', Buffer.concat([Buffer.from(header), rows([Buffer.from('山田 花')])]), 'auto'],
  ];
  let closeCalls = 0;
  for (const lang of ['ja', 'en']) {
    if (lang === 'en') await p.click('button[data-language=en]');
    for (const [what, bytes, inputEncoding] of cases) {
      const words = inputEncoding === 'auto' ? [] : ['--input-encoding', inputEncoding];
      const notes = Buffer.from(runBatch(bytes, '--lang', lang, ...words).stderr).toString().split('\n')
        .filter((l) => /^(note|warning):|^(注意|警告)：/.test(l));
      // Which of the close calls is one is the detection's to say.
      if (what === 'a close call') closeCalls += notes.length;
      else assert.equal(notes.length, what === 'no note' ? 0 : 1, `${what}: the command's note`);
      await p.$eval('details.options', (d) => { d.open = true; });
      await p.selectOption('#input-encoding', inputEncoding);
      await settled(p);
      await gradeWatched(p, bytes, 'class.csv');
      assert.equal(await p.textContent('#detection-note'), notes[0] ?? '', `${what} in ${lang}`);
    }
  }
  assert.ok(closeCalls > 0, 'a close call has its note');
  assert.deepEqual(p.errors, []);
  await context.close();
});

test('two header cells that fold to one name are picked apart by position', async () => {
  const { context, page: p } = await watchedPage('ja-JP');
  // エラー1 and エラー１ are one name to the engine; 得点 names no column.
  const bytes = Buffer.from('番号,得点,エラー1,エラー１,エラー2,エラー3\n1,3000,0,5,0,0\n2,1200,1,0,0,0\n');
  assert.equal(runBatch(bytes, '--column', 'total=得点', '--column', 'errors1=エラー１').status, 2, 'by name the cells are one');
  await gradeWatched(p, bytes, 'fold.csv');
  const labels = await p.$$eval('#column-form select[name=errors1] option', (os) => os.slice(1).map((o) => [o.value, o.textContent]));
  assert.deepEqual(labels, [['番号', '番号'], ['得点', '得点'], ['#3', text('ja', 'columns.position', { name: 'エラー1', position: 3 })],
    ['#4', text('ja', 'columns.position', { name: 'エラー１', position: 4 })], ['エラー2', 'エラー2'], ['エラー3', 'エラー3']]);
  await pickColumns(p, { total: '得点', errors1: '#4', errors2: 'エラー2', errors3: 'エラー3' });
  const words = ['--column=total=得点', '--column=errors1=#4', '--column=errors2=エラー2', '--column=errors3=エラー3'];
  assert.deepEqual(await p.evaluate(() => window.gradeWords.at(-1)), words);
  const native = runBatch(bytes, ...words);
  assert.equal(native.status, 0);
  const [d] = await Promise.all([p.waitForEvent('download'), p.click('#download')]);
  assert.ok(sameBytes(readFileSync(await d.path()), native.stdout));
  // The fourth cell's 5 errors were read, not the third cell's 0.
  assert.notDeepEqual(native.stdout, runBatch(bytes, '--column=total=得点', '--column=errors1=#3', '--column=errors2=エラー2',
    '--column=errors3=エラー3').stdout);
  assert.deepEqual(p.errors, []);
  await context.close();
});
