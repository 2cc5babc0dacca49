// Speed and size of the package and the page beside the native command (a
// measurement, not a test), each peer timed as its user runs it:
//   - getScore, getScoreRaw and gradeMany in Node, calls per second, beside
//     the native GetScore from bench/qx_mark_bench;
//   - a generated CSV of attempts, UTF-8 and again as Shift-JIS, graded by
//     `qxmark batch FILE > OUT` timed as a process (on every core, its
//     default, and with --jobs 1), by qx-mark/engine's gradeCsv in Node, and
//     by the page in headless Chromium from picking the file to the download
//     link, each pick on a page at rest (atRest); every output is checked
//     equal to the command's;
//   - the sizes of the modules and the package, plain and gzipped.
// Run it as build/<preset>/web/bench.sh [--rows N] [--calls N] [--repeat N]
// [--json FILE], which sets the paths and installs playwright-core when it is
// missing. The best of --repeat runs (default 3) counts. --json also writes
// the files' figures as data (bench/batch_bench.py reads them), with the
// page's peak memory, in a run of its own after the timed ones: the largest
// total of Chromium's processes' proportional set sizes (shared pages split
// between their sharers), sampled every 50 ms, and the largest peak resident
// set of one process, the renderer's that holds the page and its worker
// (reset before the run where the system allows).
import { spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { closeSync, existsSync, mkdtempSync, openSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync }
  from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { parseArgs } from 'node:util';
import { gzipSync } from 'node:zlib';

import { serve } from '../test/server.mjs';
import { CHROMIUM_ARGS, env, importPackage, random } from '../test/support.mjs';

const { values: args } = parseArgs({ options: { rows: { type: 'string', default: '1000000' },
  calls: { type: 'string', default: '2000000' }, repeat: { type: 'string', default: '3' },
  json: { type: 'string' } } });
const ROWS = Number(args.rows), CALLS = Number(args.calls), REPEAT = Number(args.repeat);

const qx = await importPackage();
const engine = await importPackage(env.packageDir(), 'engine.js');

function best(run) {
  let fastest = Infinity, result;
  for (let i = 0; i < REPEAT; ++i) {
    const start = process.hrtime.bigint();
    result = run();
    fastest = Math.min(fastest, Number(process.hrtime.bigint() - start) / 1e9);
  }
  return { seconds: fastest, result };
}

const rate = (count, seconds) => `${(count / seconds / 1e6).toFixed(2)} M/s`;
const report = (line) => console.log(line);

// --- Calls --------------------------------------------------------------------

const rng = random(5);
const n = 1 << 16;
const total = Int32Array.from({ length: n }, () => rng.int(0, 5000));
const errors1 = Int32Array.from({ length: n }, () => rng.int(0, 6));
const errors2 = Int32Array.from({ length: n }, () => rng.int(0, 3));
const errors3 = Int32Array.from({ length: n }, () => rng.int(0, 2));
const duration = Int32Array.from({ length: n }, () => rng.pick([300, 300, 301, 600]));
const ladder = Uint8Array.from({ length: n }, () => rng.int(0, 1));
const attempts = Array.from({ length: n }, (_, i) => ({ total: total[i], errors1: errors1[i], errors2: errors2[i],
  errors3: errors3[i], duration: duration[i], ladder: 'ab'[ladder[i]] }));

let sink = 0;
const getScoreRun = best(() => {
  for (let i = 0; i < CALLS; ++i) sink += qx.getScore(attempts[i & (n - 1)]).score;
});
const rawRun = best(() => {
  for (let i = 0; i < CALLS; ++i) {
    const j = i & (n - 1);
    sink += qx.getScoreRaw(total[j], errors1[j], errors2[j], errors3[j], duration[j], ladder[j]).score;
  }
});
const output = { score: new Int32Array(n), grade: new Uint8Array(n) };
const input = { total, errors1, errors2, errors3, duration, ladder };
const manyRun = best(() => {
  for (let done = 0; done < CALLS; done += n) qx.gradeMany(input, output);
});
report(`Node ${process.version}: getScore ${rate(CALLS, getScoreRun.seconds)} calls, ` +
  `getScoreRaw ${rate(CALLS, rawRun.seconds)}, gradeMany ${rate(CALLS, manyRun.seconds)} attempts`);

const nativeBench = process.env.QXMARK_NATIVE_BENCH;
if (!nativeBench) {
  report('native GetScore: not measured (the build has no benchmarks: QX_MARK_BUILD_BENCH is off)');
} else if (!existsSync(nativeBench)) {
  report(`native GetScore: not measured (${nativeBench} was not built: Google Benchmark is missing)`);
} else {
  const p = spawnSync(nativeBench, ['--benchmark_filter=^BM_GetScore$', '--benchmark_format=json'], { encoding: 'utf8' });
  if (p.status !== 0) throw new Error(`${nativeBench} failed: ${p.stderr}`);
  const native = 1e9 / JSON.parse(p.stdout).benchmarks[0].cpu_time;
  report(`native GetScore (qx_mark_bench): ${(native / 1e6).toFixed(1)} M/s calls; ` +
    `native / gradeMany ${(native / (CALLS / manyRun.seconds)).toFixed(1)}, ` +
    `native / getScore ${(native / (CALLS / getScoreRun.seconds)).toFixed(1)}`);
}

// --- Files --------------------------------------------------------------------

const dir = mkdtempSync(join(tmpdir(), 'qxmark-bench-'));
// Realistic rows, one in a thousand malformed; the Shift-JIS file has the
// same rows with Japanese names, as a spreadsheet in Japan saves them.
function writeAttempts(file, names) {
  const r = random(6);
  const sjisNames = ['\x8eR\x93c \x91\xbe\x98Y', '\x8d\xb2\x93\xa1 \x89\xd4\x8eq', '\x97\xe9\x96\xd8 \x88\xea\x98Y',
    '\xb6\xc0\xb6\xc5'];
  const eol = names ? '\r\n' : '\n';
  const chunks = [];
  let rows = [(names ? '\x96\xbc\x91\x4f' : 'name') + ',total,errors1,errors2,errors3,duration,ladder' + eol];
  for (let i = 0; i < ROWS; ++i) {
    const name = names ? r.pick(sjisNames) : `p${i}`;
    rows.push(i % 1000 === 999 ? `${name},x,0,0,0,300,a${eol}`
      : `${name},${r.int(0, 5000)},${r.int(0, 6)},${r.int(0, 3)},${r.int(0, 2)},${r.pick(['300', '301', '600', ''])},${r.pick('abAB')}${eol}`);
    if (rows.length === 65536) {
      chunks.push(Buffer.from(rows.join(''), 'latin1'));
      rows = [];
    }
  }
  chunks.push(Buffer.from(rows.join(''), 'latin1'));
  writeFileSync(file, Buffer.concat(chunks));
  return file;
}
const utf8File = writeAttempts(join(dir, 'attempts.csv'), false);
const sjisFile = writeAttempts(join(dir, 'attempts-sjis.csv'), true);
const hashOf = (path) => createHash('sha256').update(readFileSync(path)).digest('hex');

// qxmark batch FILE WORDS > OUT, as a user runs it, timed by bash around
// the command alone (as its `time` would) so that starting a shell from
// this large Node process is not counted.
const TIMED = 'for i in $(seq "$REPEAT"); do s=$EPOCHREALTIME; "$@" > "$OUT"; status=$?; e=$EPOCHREALTIME; ' +
  'echo "$s $e $status"; done';
function command(file, words) {
  const out = join(dir, 'command-output');
  const p = spawnSync('bash', ['-c', TIMED, 'timed', env.qxmark(), 'batch', file, ...words],
    { encoding: 'utf8', env: { ...process.env, REPEAT: String(REPEAT), OUT: out }, stdio: ['ignore', 'pipe', 'ignore'] });
  if (p.status !== 0) throw new Error(`bash failed timing qxmark batch: ${p.status}`);
  let seconds = Infinity;
  for (const line of p.stdout.trim().split('\n')) {
    const [start, end, status] = line.split(' ');
    if (status !== '0' && status !== '1') throw new Error(`qxmark batch ${file} failed: ${status}`);
    seconds = Math.min(seconds, Number(end) - Number(start));
  }
  return { seconds, result: hashOf(out) };
}

// gradeCsv in Node on the file's bytes, read once beforehand.
function inNode(file, words) {
  const bytes = readFileSync(file);
  return best(() => createHash('sha256').update(engine.gradeCsv(bytes, words).output).digest('hex'));
}

const { chromium } = createRequire(join(process.env.QXMARK_NODE_MODULES, 'package.json'))('playwright-core');
const server = await serve({ '/': env.siteDir() });
const browser = await chromium.launch({ executablePath: env.chromium(), chromiumSandbox: false, args: CHROMIUM_ARGS });
const page = await browser.newPage({ acceptDownloads: true });
// The worker's own account of a run: reading the file, handing the output
// to Blobs, in all.
await page.addInitScript(() => {
  const Original = window.Worker;
  window.Worker = class extends Original {
    constructor(...workerArgs) {
      super(...workerArgs);
      this.addEventListener('message', ({ data }) => {
        if (data.type === 'done') window.benchTiming = data.timing;
      });
    }
  };
});
await page.goto(server.url);
// The clock starts when the page sees the picked file and stops when the
// download link shows.
await page.evaluate(() => {
  document.getElementById('file').addEventListener('change', () => {
    window.benchStart = performance.now();
  }, { capture: true });
});

// This process's descendants: Chromium's browser, renderer and helper
// processes (the command's shells have ended by the time the page runs).
function chromiumProcesses() {
  const children = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^[0-9]+$/.test(name)) continue;
    let stat;
    try {
      stat = readFileSync(`/proc/${name}/stat`, 'utf8');
    } catch {
      continue; // ended meanwhile
    }
    const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
    if (!children.has(ppid)) children.set(ppid, []);
    children.get(ppid).push(Number(name));
  }
  const found = [];
  const visit = (pid) => (children.get(pid) ?? []).forEach((child) => { found.push(child); visit(child); });
  visit(process.pid);
  return found;
}

// Forgets each process's peak resident set (Linux: 5 to clear_refs), so that
// the peaks read after a run are that run's; false where it is not allowed.
function resetPeaks(pids) {
  let all = true;
  for (const pid of pids) {
    try {
      writeFileSync(`/proc/${pid}/clear_refs`, '5');
    } catch {
      all = false;
    }
  }
  return all;
}

// One field of /proc/PID/FILE in kB over the processes: added up, or as combine combines them.
function procKiB(pids, file, field, combine = (a, b) => a + b) {
  let total = 0;
  for (const pid of pids) {
    let text;
    try {
      text = readFileSync(`/proc/${pid}/${file}`, 'utf8');
    } catch {
      continue; // ended meanwhile
    }
    total = combine(total, Number(text.match(new RegExp(`^${field}:\\s+(\\d+) kB`, 'm'))?.[1] ?? 0));
  }
  return total;
}

// A teacher picks a file on a page at rest. As the page loads it starts
// its workers, and after a file's download link shows it goes on reading
// the file for the table; a pick made meanwhile would time that work too.
// So before each pick, untimed: the last file's table is in, then a second
// more.
const SETTLE_MS = 1000;
async function atRest() {
  await page.waitForFunction(() => !document.getElementById('table-heading').hidden ||
    document.getElementById('table-failed').textContent !== '' || !window.benchPicked);
  await new Promise((resolve) => setTimeout(resolve, SETTLE_MS));
}

// One pick of the file to the download link, in seconds.
async function pickToLink(file) {
  await atRest();
  await page.evaluate(() => {
    document.getElementById('download').hidden = true;
    window.benchPicked = true;
  });
  await page.setInputFiles('#file', file);
  return page.evaluate(() => new Promise((resolve) => {
    const link = document.getElementById('download');
    const poll = () => (link.hidden ? setTimeout(poll, 2) : resolve((performance.now() - window.benchStart) / 1000));
    poll();
  }));
}

// The timed runs, then one more for the memory alone: reading
// smaps_rollup walks a process's page tables under its memory map's lock,
// milliseconds for each of Chromium's processes, which would slow the page
// it measures.
async function inPage(file, inputEncoding) {
  await page.$eval('details.options', (d) => { d.open = true; });
  await page.selectOption('#input-encoding', inputEncoding);
  let fastest = Infinity, timing = null;
  for (let i = 0; i < REPEAT; ++i) {
    const seconds = await pickToLink(file);
    if (seconds < fastest) {
      fastest = seconds;
      timing = await page.evaluate(() => window.benchTiming);
    }
    await page.setInputFiles('#file', []);
  }
  const pids = chromiumProcesses();
  // idleKiB: what Chromium holds with the page open and no file.
  const memory = { pssKiB: 0, idleKiB: procKiB(pids, 'smaps_rollup', 'Pss'), largestKiB: 0,
    reset: resetPeaks(pids) };
  const sample = () => { memory.pssKiB = Math.max(memory.pssKiB, procKiB(pids, 'smaps_rollup', 'Pss')); };
  const sampler = setInterval(sample, 50);
  await pickToLink(file);
  clearInterval(sampler);
  sample();
  memory.largestKiB = procKiB(pids, 'status', 'VmHWM', Math.max);
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#download')]);
  return { seconds: fastest, timing, memory, result: hashOf(await download.path()) };
}

const megabytes = (path) => (statSync(path).size / 1e6).toFixed(1);
const files = [];
for (const [what, file, words, inputEncoding, target] of [
  ['UTF-8', utf8File, [], 'utf-8', 2], ['Shift-JIS', sjisFile, ['--input-encoding', 'shift_jis'], 'shift_jis', 2.5]]) {
  // The command as a user runs it (on every core, its default) and on one
  // thread, as the page and Node run the engine.
  const native = command(file, words);
  const single = command(file, [...words, '--jobs', '1']);
  const node = inNode(file, words);
  const chromiumRun = await inPage(file, inputEncoding);
  for (const [peer, run] of [['qxmark batch --jobs 1', single], ['gradeCsv in Node', node],
    ['the page in Chromium', chromiumRun]]) {
    if (run.result !== native.result) throw new Error(`${what}: ${peer}'s output differs from qxmark batch's`);
  }
  const time = (run) => `${run.seconds.toFixed(3)} s (${rate(ROWS, run.seconds)} rows)`;
  report(`${what} file of ${ROWS} rows (${megabytes(file)} MB), outputs equal: qxmark batch ${time(native)}, ` +
    `qxmark batch --jobs 1 ${time(single)}, gradeCsv in Node ${time(node)}, ` +
    `the page in Chromium ${time(chromiumRun)}, pick to download link`);
  report(`${what} ratios: the page to qxmark batch ${(chromiumRun.seconds / native.seconds).toFixed(2)} ` +
    `(target ${target}), to qxmark batch --jobs 1 ${(chromiumRun.seconds / single.seconds).toFixed(2)}; ` +
    `Node to --jobs 1 ${(node.seconds / single.seconds).toFixed(2)}`);
  const { reading, writing, total: inWorker } = chromiumRun.timing;
  report(`${what} in the page's worker: ${(inWorker / 1000).toFixed(3)} s, of which reading the file ` +
    `${(reading / 1000).toFixed(3)} s, handing the output to Blobs ${(writing / 1000).toFixed(3)} s, ` +
    `the engine and the rest ${((inWorker - reading - writing) / 1000).toFixed(3)} s`);
  const { pssKiB, idleKiB, largestKiB, reset } = chromiumRun.memory;
  report(`${what} the page's peak memory: ${(pssKiB / 1024).toFixed(1)} MiB over Chromium's processes ` +
    `(proportional; ${(idleKiB / 1024).toFixed(1)} MiB before the file), ` +
    `${(largestKiB / 1024).toFixed(1)} MiB resident in the largest` +
    `${reset ? '' : ' (peaks not reset before the run)'}`);
  files.push({ what, rows: ROWS, bytes: statSync(file).size, equal: true,
    command: native.seconds, single: single.seconds, node: node.seconds,
    page: { seconds: chromiumRun.seconds, peakKiB: pssKiB, idleKiB, largestPeakKiB: largestKiB, peaksReset: reset } });
}
if (args.json) writeFileSync(args.json, `${JSON.stringify({ files }, null, 1)}\n`);
await browser.close();
await server.close();
rmSync(dir, { recursive: true, force: true });

// --- Sizes --------------------------------------------------------------------

const size = (bytes) => `${bytes.length} bytes (${gzipSync(bytes, { level: 9 }).length} gzipped)`;
const packageDir = env.packageDir();
const unpacked = readdirSync(packageDir).reduce((sum, name) => sum + statSync(join(packageDir, name)).size, 0);
const engineText = readFileSync(join(packageDir, 'qx_mark_engine_wasm.js'), 'utf8');
const engineWasm = Buffer.from(engineText.match(/'([A-Za-z0-9+/=]+)'/)[1], 'base64');
report(`sizes: qx_mark_engine.wasm ${size(engineWasm)}, as embedded base64 ${size(Buffer.from(engineText))}; ` +
  `QX_Mark.wasm ${size(readFileSync(join(packageDir, 'QX_Mark.wasm')))}; package ${unpacked} bytes unpacked, ` +
  `tarball ${statSync(env.tarball()).size} bytes`);
if (sink === 0.5) console.log(sink);
