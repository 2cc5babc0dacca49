// The TypeScript declarations, as a user's strict TypeScript project sees
// them once the tarball is installed.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { copyFileSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { installTarball } from './support.mjs';

test('the declarations type-check a user\'s calls and reject the wrong ones', () => {
  const project = installTarball('typescript-project');
  try {
    // An ES module project, as the package is one.
    const meta = JSON.parse(readFileSync(join(project, 'package.json'), 'utf8'));
    writeFileSync(join(project, 'package.json'), JSON.stringify({ ...meta, type: 'module' }));
    copyFileSync(new URL('types/consumer.ts', import.meta.url), join(project, 'consumer.ts'));
    writeFileSync(join(project, 'tsconfig.json'), JSON.stringify({
      compilerOptions: { strict: true, noEmit: true, module: 'node16', moduleResolution: 'node16', target: 'es2022',
        noUncheckedIndexedAccess: true, types: [] },
      files: ['consumer.ts'],
    }));
    const tsc = join(process.env.QXMARK_NODE_MODULES, 'typescript', 'bin', 'tsc');
    const p = spawnSync(process.execPath, [tsc, '-p', project], { encoding: 'utf8' });
    assert.equal(p.status, 0, `tsc: ${p.stdout}${p.stderr}`);
  } finally {
    rmSync(project, { recursive: true, force: true });
  }
});
