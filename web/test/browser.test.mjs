// The grading page in Chromium, driven by playwright-core and served from
// 127.0.0.1, with the package installed from the tarball into an empty
// project: typed attempts show the native library's score and grades, and a
// dropped CSV comes back byte for byte as `qxmark batch` writes it.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { generateFile } from './generate.mjs';
import { serve } from './server.mjs';
import { CHROMIUM_ARGS, env, firstDifference, installTarball, nativeResults, random, runBatch, sameBytes } from './support.mjs';

const nodeModules = process.env.QXMARK_NODE_MODULES;
const { chromium } = createRequire(join(nodeModules, 'package.json'))('playwright-core');

let project, server, browser, page;
const artifacts = env.artifacts();
const decoder = new TextDecoder('shift_jis');

before(async () => {
  project = installTarball('page-project');
  // The page's own files, with the package as installed from the tarball.
  server = await serve({ '/': env.siteDir(), '/qx-mark/': join(project, 'node_modules', 'qx-mark') });
  // launch() gives the browser a fresh profile directory of its own.
  browser = await chromium.launch({ executablePath: env.chromium(), args: CHROMIUM_ARGS, chromiumSandbox: false });
  page = await browser.newPage({ acceptDownloads: true });
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  page.on('response', (r) => r.status() >= 400 && errors.push(`${r.status()} for ${r.url()}`));
  page.errors = errors;
  await page.goto(server.url);
  mkdirSync(artifacts, { recursive: true });
});

after(async () => {
  await browser?.close();
  await server?.close();
  if (project) rmSync(project, { recursive: true, force: true });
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

  // Entries the package refuses are named, not truncated.
  for (const [field, text, message] of [['#total', '1.5', "Total: '1.5' is not a whole number"],
    ['#duration', '40000', 'duration must be within -32768..32767'], ['#errors2', '2147483648', 'errors2 must be within']]) {
    const before = await page.inputValue(field);
    await page.fill(field, text);
    assert.match(await page.textContent('#attempt-error'), new RegExp(message.replace(/[.()]/g, '\\$&')));
    assert.equal(await page.getAttribute(field, 'aria-invalid'), 'true');
    assert.equal(await page.textContent('#score'), '–');
    await page.fill(field, before);
  }
  console.log(`page: ${attempts.length} typed attempts showed the native score and both grades; screenshot ${join(artifacts, 'page.png')}`);
});

test('every control has an accessible name and the page fits a phone', async () => {
  const unnamed = await page.$$eval('input, a:not([hidden]), progress', (nodes) =>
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
  const problems = native.stderr.filter((c) => c === 0x0a).length;
  const status = await page.textContent('#file-status');
  assert.match(status, new RegExp(`; ${problems} could not be`));
  assert.equal(await page.isVisible('#progress'), false);
  await page.screenshot({ path: join(artifacts, 'page-file.png'), fullPage: true });
  console.log(`page: dropped ${bytes.length} bytes, ${problems} malformed rows; download equals qxmark batch byte for byte`);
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
