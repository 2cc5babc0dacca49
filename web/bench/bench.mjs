// Speed of the package and the page beside the native command (a
// measurement, not a test):
//   - getScore, getScoreRaw and gradeMany in Node, calls per second, and the
//     native GetScore from bench/qxmark_bench when it was built;
//   - a generated CSV of attempts graded by `qxmark batch`, by the page's
//     rules in Node, and by the page itself in headless Chromium (from the
//     drop to the download link), rows per second, with the outputs checked
//     equal.
// Run it as build/<preset>/web/bench.sh [--rows N] [--calls N], which sets the
// paths. Best of three runs each.
import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { parseArgs } from 'node:util';

import { serve } from '../test/server.mjs';
import { CHROMIUM_ARGS, engineOf, env, importPackage, pageModule, random, sameBytes } from '../test/support.mjs';

const { values: args } = parseArgs({ options: { rows: { type: 'string', default: '1000000' },
  calls: { type: 'string', default: '2000000' } } });
const ROWS = Number(args.rows), CALLS = Number(args.calls);
const REPEAT = 3;

const qx = await importPackage();
const batch = await import(pageModule('batch.js'));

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
const lines = [];
const report = (line) => {
  lines.push(line);
  console.log(line);
};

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
if (nativeBench) {
  const p = spawnSync(nativeBench, ['--benchmark_filter=^BM_GetScore$', '--benchmark_format=json'], { encoding: 'utf8' });
  if (p.status === 0) {
    const ns = JSON.parse(p.stdout).benchmarks[0].cpu_time;
    const native = 1e9 / ns;
    report(`native GetScore (qxmark_bench): ${(native / 1e6).toFixed(1)} M/s calls; ` +
      `native / gradeMany ${(native / (CALLS / manyRun.seconds)).toFixed(1)}, native / getScore ${(native / (CALLS / getScoreRun.seconds)).toFixed(1)}`);
  }
}

// --- Files --------------------------------------------------------------------

const dir = mkdtempSync(join(tmpdir(), 'qxmark-bench-'));
const file = join(dir, 'attempts.csv');
{
  const r = random(6);
  const parts = ['name,total,errors1,errors2,errors3,duration,ladder\n'];
  for (let i = 0; i < ROWS; ++i) {
    // Realistic rows, one in a thousand malformed.
    parts.push(i % 1000 === 999 ? `p${i},x,0,0,0,300,a\n`
      : `p${i},${r.int(0, 5000)},${r.int(0, 6)},${r.int(0, 3)},${r.int(0, 2)},${r.pick(['300', '301', '600', ''])},${r.pick('abAB')}\n`);
  }
  writeFileSync(file, parts.join(''));
}
const bytes = new Uint8Array(spawnSync('cat', [file], { maxBuffer: 1 << 30 }).stdout);
const megabytes = (statSync(file).size / 1e6).toFixed(1);

const nativeRun = best(() => spawnSync(env.qxmark(), ['batch', file], { maxBuffer: 1 << 30 }));
const expected = new Uint8Array(nativeRun.result.stdout);
const engine = engineOf(qx);
const nodeRun = best(() => batch.gradeCsv(bytes, engine));
if (!sameBytes(nodeRun.result.output, expected)) throw new Error('the page rules in Node differ from qxmark batch');

// The page in Chromium: the file is fetched into the page first, then the
// clock runs from the drop to the download link.
const { chromium } = createRequire(join(process.env.QXMARK_NODE_MODULES, 'package.json'))('playwright-core');
const server = await serve({ '/': env.siteDir(), '/bench/': dir });
const browser = await chromium.launch({ executablePath: env.chromium(), chromiumSandbox: false,
  args: CHROMIUM_ARGS });
const page = await browser.newPage({ acceptDownloads: true });
await page.goto(server.url);
let browserSeconds = Infinity;
for (let i = 0; i < REPEAT; ++i) {
  const seconds = await page.evaluate(async () => {
    const blob = await (await fetch('/bench/attempts.csv')).blob();
    const transfer = new DataTransfer();
    transfer.items.add(new File([blob], 'attempts.csv', { type: 'text/csv' }));
    const link = document.getElementById('download');
    link.hidden = true;
    const start = performance.now();
    document.getElementById('drop').dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
    await new Promise((resolve) => {
      const poll = () => (link.hidden ? setTimeout(poll, 5) : resolve());
      poll();
    });
    return (performance.now() - start) / 1000;
  });
  browserSeconds = Math.min(browserSeconds, seconds);
}
const [download] = await Promise.all([page.waitForEvent('download'), page.click('#download')]);
const got = new Uint8Array(spawnSync('cat', [await download.path()], { maxBuffer: 1 << 30 }).stdout);
await browser.close();
await server.close();
rmSync(dir, { recursive: true, force: true });
if (!sameBytes(got, expected)) throw new Error('the page in Chromium differs from qxmark batch');

const nativeRate = ROWS / nativeRun.seconds;
report(`file of ${ROWS} rows (${megabytes} MB), outputs equal: qxmark batch ${rate(ROWS, nativeRun.seconds)} rows, ` +
  `page rules in Node ${rate(ROWS, nodeRun.seconds)}, page in Chromium ${rate(ROWS, browserSeconds)} ` +
  `(drop to download link)`);
report(`ratios: qxmark batch / Node ${(nativeRate / (ROWS / nodeRun.seconds)).toFixed(1)}, ` +
  `qxmark batch / Chromium page ${(nativeRate / (ROWS / browserSeconds)).toFixed(1)}`);
if (sink === 0.5) console.log(sink);
