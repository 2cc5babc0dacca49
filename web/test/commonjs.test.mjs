// The package README's ESM and CommonJS examples, run as written in a
// project made as a user makes one (npm init -y, which is CommonJS), with
// the tarball installed: each `console.log(...); // value` line must print
// its value, and nothing may reach stderr (no warning either).
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, test } from 'node:test';

import { env } from './support.mjs';

function npm(args, cwd) {
  const p = spawnSync('npm', args, { cwd, encoding: 'utf8' });
  assert.equal(p.status, 0, `npm ${args.join(' ')}: ${p.stdout}${p.stderr}`);
}

const project = mkdtempSync(join(tmpdir(), 'qxmark-commonjs-'));
after(() => rmSync(project, { recursive: true, force: true }));
npm(['init', '-y'], project);
npm(['install', '--offline', '--no-audit', '--no-fund', env.tarball()], project);
const meta = JSON.parse(readFileSync(join(project, 'package.json'), 'utf8'));
assert.notEqual(meta.type, 'module', 'npm init -y makes a CommonJS project');

// The ```js blocks of a "## name" section of the installed README.
const readme = readFileSync(join(project, 'node_modules', 'qx-mark', 'README.md'), 'utf8');
function examples(section) {
  const body = readme.split(/^## /m).find((s) => s.startsWith(`${section}\n`));
  assert.ok(body, `the README has a "## ${section}" section`);
  const blocks = [...body.matchAll(/^```js\n([\s\S]*?)^```$/gm)].map((m) => m[1]);
  assert.ok(blocks.length > 0, `the "${section}" section shows code`);
  return blocks;
}

// Runs a block as the file name, checks what it prints; returns that.
function run(code, file) {
  const expected = [...code.matchAll(/console\.log\(.*\); \/\/ (.*)$/gm)].map((m) => m[1]);
  assert.ok(expected.length > 0, `the example says what it prints:\n${code}`);
  writeFileSync(join(project, file), code);
  const p = spawnSync(process.execPath, [file], { cwd: project, encoding: 'utf8' });
  assert.equal(p.status, 0, `node ${file}:\n${code}\n${p.stderr}`);
  assert.equal(p.stderr, '', `node ${file} wrote to stderr`);
  assert.deepEqual(p.stdout.split('\n').slice(0, -1), expected, `node ${file}:\n${code}`);
  return p.stdout;
}

test('the ESM examples run as an .mjs file', () => {
  for (const [i, code] of examples('ESM').entries()) run(code, `esm-${i}.mjs`);
});

test('the CommonJS examples run as .js files of a CommonJS project, and as .cjs files', () => {
  const blocks = examples('CommonJS');
  assert.ok(blocks.some((code) => /require\('qx-mark'\)/.test(code)), 'require is shown');
  for (const [i, code] of blocks.entries()) {
    const printed = run(code, `commonjs-${i}.js`);
    assert.equal(run(code, `commonjs-${i}.cjs`), printed);
  }
  console.log(`require and import() from CommonJS on Node ${process.version}`);
});
