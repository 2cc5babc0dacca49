// What the web tests share: the built files CMake hands over, the native
// command and library, and a seeded random source.
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

function required(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set (the tests are run by ctest, which sets it)`);
  return value;
}

export const env = {
  qxmark: () => required('QXMARK'),
  library: () => required('QXMARK_LIBRARY'),
  python: () => required('QXMARK_PYTHON'),
  packageDir: () => required('QXMARK_PACKAGE_DIR'),
  tarball: () => required('QXMARK_TARBALL'),
  siteDir: () => required('QXMARK_SITE_DIR'),
  singlePage: () => required('QXMARK_SINGLE_PAGE'),
  artifacts: () => required('QXMARK_ARTIFACTS'),
  chromium: () => process.env.QXMARK_CHROMIUM || '/usr/bin/chromium',
};

// Headless Chromium as root, with nothing reaching out to the network.
export const CHROMIUM_ARGS = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync'];

// An empty project with the tarball installed, as a user installs it; the
// caller removes the directory.
export function installTarball(name) {
  const project = mkdtempSync(join(tmpdir(), `qxmark-${name}-`));
  writeFileSync(join(project, 'package.json'), `{"name": "${name}", "private": true}\n`);
  const p = spawnSync('npm', ['install', '--offline', '--no-audit', '--no-fund', env.tarball()], { cwd: project, encoding: 'utf8' });
  if (p.status !== 0) throw new Error(`npm install of the tarball failed: ${p.stderr}`);
  return project;
}

export async function importPackage(dir = env.packageDir(), file = 'index.js') {
  return import(pathToFileURL(join(dir, file)).href);
}

// `qxmark batch` on bytes given on standard input.
export function runBatch(bytes, ...args) {
  const p = spawnSync(env.qxmark(), ['batch', ...args], { input: bytes, maxBuffer: 1 << 30 });
  // A run refused before it reads (a usage error, a missing file) may exit
  // while its input is still being written: EPIPE then, with the exit status
  // and output complete.
  if (p.error && !(p.error.code === 'EPIPE' && p.status !== null)) throw p.error;
  return { status: p.status, stdout: new Uint8Array(p.stdout), stderr: new Uint8Array(p.stderr) };
}

// The native library's results for attempts [total, e1, e2, e3, duration,
// ladderSelect] (any 32-bit values), called through ctypes: { score, bytes }.
export function nativeResults(attempts) {
  const dir = mkdtempSync(join(tmpdir(), 'qxmark-oracle-'));
  const input = new Int32Array(attempts.length * 6);
  attempts.forEach((a, i) => input.set(a.map((v) => v | 0), i * 6));
  writeFileSync(join(dir, 'in'), input);
  const oracle = new URL('native_oracle.py', import.meta.url).pathname;
  const p = spawnSync(env.python(), [oracle, env.library(), join(dir, 'in'), join(dir, 'out')], { encoding: 'utf8' });
  if (p.status !== 0) throw new Error(`native oracle failed: ${p.stderr}`);
  const out = readFileSync(join(dir, 'out'));
  rmSync(dir, { recursive: true, force: true });
  const results = [];
  for (let i = 0; i < attempts.length; ++i) {
    const record = out.subarray(i * 16, i * 16 + 16);
    const label = record.subarray(4, 16);
    results.push({ score: record.readInt32LE(0), bytes: new Uint8Array(label.subarray(0, label.indexOf(0))) });
  }
  return results;
}

// Deterministic random numbers (mulberry32), so a failure can be replayed.
export function random(seed) {
  let a = seed >>> 0;
  const next = () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  return {
    next,
    int: (lo, hi) => lo + Math.floor(next() * (hi - lo + 1)),
    pick: (list) => list[Math.floor(next() * list.length)],
    chance: (p) => next() < p,
  };
}

export function sameBytes(a, b) {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; ++i) if (a[i] !== b[i]) return false;
  return true;
}

// Where two byte strings first differ, shown as text around that point.
export function firstDifference(a, b) {
  let i = 0;
  while (i < a.length && i < b.length && a[i] === b[i]) ++i;
  const show = (x) => JSON.stringify(Buffer.from(x.subarray(Math.max(0, i - 80), i + 80)).toString('latin1'));
  return `first difference at byte ${i} of ${a.length} / ${b.length}:\n  js:     ${show(a)}\n  native: ${show(b)}`;
}

// Text as Shift-JIS (code page 932) bytes, as a spreadsheet in Japan saves
// it; Python's cp932 codec encodes it (the text holds only characters it
// maps as the command does).
export function encodeShiftJis(text) {
  const p = spawnSync(env.python(), ['-c', 'import sys; sys.stdout.buffer.write(sys.stdin.read().encode("cp932"))'],
    { input: Buffer.from(text), env: { ...process.env, PYTHONIOENCODING: 'utf-8' } });
  if (p.status !== 0) throw new Error(`cp932 encoding failed: ${p.stderr}`);
  return new Uint8Array(p.stdout);
}
