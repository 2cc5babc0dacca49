// The npm package as a user gets it: the tarball installed into an empty
// project, then every call held against the native library (called through
// ctypes) on the edge-case values and on random attempts.
import assert from 'node:assert/strict';
import { readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, test } from 'node:test';
import { inspect } from 'node:util';

import { env, importPackage, installTarball, nativeResults, random, sameBytes } from './support.mjs';

const project = installTarball('empty-project');
after(() => rmSync(project, { recursive: true, force: true }));
const installed = join(project, 'node_modules', 'qx-mark');
// Imported by name, as a user's code imports it.
const probe = join(project, 'probe.mjs');
writeFileSync(probe, "export * from 'qx-mark';\n");
const qx = await import(probe);

const INT32_MIN = -2147483648, INT32_MAX = 2147483647;
const decoder = new TextDecoder('shift_jis');

test('the installed package is the module as built, and the module imports nothing', async () => {
  const shipped = readFileSync(join(installed, 'QX_Mark.wasm'));
  assert.equal(readFileSync(join(installed, 'qx_mark_engine_wasm.js'), 'utf8'),
    readFileSync(join(env.packageDir(), 'qx_mark_engine_wasm.js'), 'utf8'));
  const engineProbe = join(project, 'engine-probe.mjs');
  writeFileSync(engineProbe, "export * from 'qx-mark/engine';\n");
  const { gradeCsv } = await import(engineProbe);
  assert.equal(new TextDecoder().decode(gradeCsv('total,errors1,errors2,errors3\n100,1,0,0\n').output),
    'total,errors1,errors2,errors3,score,grade,error\n100,1,0,0,114,１０級－Ｅ,\n');
  assert.ok(sameBytes(shipped, readFileSync(join(env.packageDir(), 'QX_Mark.wasm'))));
  const module = new WebAssembly.Module(shipped);
  assert.deepEqual(WebAssembly.Module.imports(module), []);
  assert.deepEqual(WebAssembly.Module.exports(module).map((e) => `${e.kind} ${e.name}`).sort(),
    ['function GetScore', 'global __heap_base', 'memory memory']);
  const meta = JSON.parse(readFileSync(join(installed, 'package.json'), 'utf8'));
  assert.equal(meta.dependencies, undefined);
  assert.equal(meta.type, 'module');
  assert.equal((await importPackage(installed)).getScore, qx.getScore, 'one package, imported by name and by path');
  console.log(`QX_Mark.wasm: ${shipped.length} bytes, no imports; tarball ${readFileSync(env.tarball()).length} bytes`);
});

// Checks results of the package against the native ones for attempts
// [total, e1, e2, e3, duration, ladderSelect]; returns how many went through
// the checked call too.
function holdAgainstNative(attempts) {
  const expected = nativeResults(attempts);
  let checked = 0;
  const n = attempts.length;
  const columns = [0, 1, 2, 3, 4].map((k) => Int32Array.from(attempts, (a) => a[k]));
  const output = { score: new Int32Array(n), grade: new Uint8Array(n) };
  qx.gradeMany({ total: columns[0], errors1: columns[1], errors2: columns[2], errors3: columns[3],
    duration: columns[4], ladder: Uint8Array.from(attempts, (a) => ((a[5] & 0xffff) !== 0 ? 1 : 0)) },
  output, { raw: true });
  attempts.forEach((a, i) => {
    const want = expected[i];
    const raw = qx.getScoreRaw(...a);
    const what = `attempt ${JSON.stringify(a)}`;
    assert.equal(raw.score, want.score, what);
    assert.ok(sameBytes(raw.gradeBytes, want.bytes), what);
    assert.equal(raw.grade, decoder.decode(want.bytes), what);
    assert.equal(qx.GRADES[raw.gradeCode], raw.grade, what);
    assert.equal(output.score[i], want.score, what);
    assert.equal(output.grade[i], raw.gradeCode, what);
    const [total, errors1, errors2, errors3, duration, select] = a;
    const inRange = [total, errors1, errors2, errors3].every((v) => v >= INT32_MIN && v <= INT32_MAX) &&
      duration >= -32768 && duration <= 32767 && (select === 0 || select === 1);
    if (inRange) {
      const checkedResult = qx.getScore({ total, errors1, errors2, errors3, duration, ladder: select === 0 ? 'a' : 'b' });
      assert.deepEqual(checkedResult, raw, what);
      ++checked;
    }
  });
  return checked;
}

test('edge cases: every boundary value in every argument', () => {
  const values = [INT32_MIN, INT32_MIN + 1, -134217728, -20, -1, 0, 1, 2, 3, 4, 8, 9, 10, 20, 21, 50, 60,
    100, 1800, 4600, 134217727, 134217728, 178956970, 178956971, INT32_MAX - 1, INT32_MAX];
  const durations = [300, 301, 0, -1, 600, 32767, -32768, 65836, 0x8000, 0xffff, INT32_MIN, INT32_MAX];
  const attempts = [];
  for (const total of values) {
    for (const e of [0, 1, 2, 3, -1, -3, 4, 9, INT32_MIN, INT32_MAX]) {
      for (const where of [1, 2, 3]) {
        const a = [total, 0, 0, 0, durations[attempts.length % durations.length], attempts.length % 3 === 0 ? 1 : 0];
        a[where] = e;
        attempts.push(a);
      }
    }
  }
  // Beyond 32 bits and the 16-bit readings: only the raw call takes these.
  attempts.push([2 ** 32 + 100, 0, 0, 0, 300, 0], [100, -(2 ** 32) + 1, 0, 0, 300, 0], [3000, 0, 0, 0, 300 + 65536, 0],
    [1500, 0, 0, 0, 300, 0x10000], [1500, 0, 0, 0, 300, 0x10001], [1500, 0, 0, 0, 300, -1], [3000, 0, 0, 0, 2 ** 40 + 600, 1]);
  const checked = holdAgainstNative(attempts);
  assert.ok(checked > attempts.length / 2);
  console.log(`edge cases: ${attempts.length} attempts equal to the native library (${checked} also through getScore)`);
});

test('differential: 150,000 random attempts', () => {
  const rng = random(7);
  const count = () => {
    const pick = rng.next();
    if (pick < 0.5) return rng.int(-50, 6000);
    if (pick < 0.75) return rng.int(-3, 12);
    if (pick < 0.85) return rng.pick([INT32_MIN, INT32_MAX, 2 ** 27, -(2 ** 27), 178956970, 0]);
    return rng.int(INT32_MIN, INT32_MAX);
  };
  const attempts = [];
  for (let i = 0; i < 150000; ++i) {
    const duration = rng.chance(0.8) ? rng.pick([300, 301, 600, 60, 32767, -32768, 0]) : rng.int(-32768, 32767);
    attempts.push([count(), count(), count() % 5, count() % 4, rng.chance(0.05) ? rng.int(INT32_MIN, INT32_MAX) : duration,
      rng.chance(0.03) ? rng.int(0, 0x2ffff) : rng.int(0, 1)]);
  }
  const checked = holdAgainstNative(attempts);
  console.log(`differential: ${attempts.length} random attempts equal to the native library ` +
    `(getScoreRaw and gradeMany; ${checked} also through getScore)`);
});

test('arguments a JavaScript caller gets wrong are refused, never truncated', () => {
  const good = { total: 100, errors1: 0, errors2: 0, errors3: 0 };
  const cases = [
    [{ ...good, total: 1.5 }, RangeError, /total must be an integer, got 1.5/],
    [{ ...good, errors1: NaN }, RangeError, /errors1 must be an integer, got NaN/],
    [{ ...good, errors2: Infinity }, RangeError, /errors2 must be an integer/],
    [{ ...good, errors3: 2 ** 31 }, RangeError, /errors3 must be within -2147483648\.\.2147483647, got 2147483648/],
    [{ ...good, total: -(2 ** 31) - 1 }, RangeError, /total must be within/],
    [{ ...good, total: 2 ** 32 + 100 }, RangeError, /total must be within/],
    [{ ...good, total: '100' }, TypeError, /total must be a number, got '100'/],
    [{ ...good, total: 100n }, TypeError, /total must be a number, got 100n/],
    [{ ...good, errors1: undefined }, TypeError, /errors1 must be a number, got undefined/],
    [{ ...good, errors1: null }, TypeError, /errors1 must be a number, got null/],
    [{ ...good, duration: 32768 }, RangeError, /duration must be within -32768\.\.32767 \(the library reads it as 16 bits\), got 32768/],
    [{ ...good, duration: 300 + 65536 }, RangeError, /duration must be within/],
    [{ ...good, duration: -32769 }, RangeError, /duration must be within/],
    [{ ...good, duration: 300.5 }, RangeError, /duration must be an integer/],
    [{ ...good, ladder: 'c' }, RangeError, /ladder must be 'a' or 'b', got 'c'/],
    [{ ...good, ladder: 'toString' }, RangeError, /ladder must be 'a' or 'b'/],
    [{ ...good, ladder: '' }, RangeError, /ladder must be 'a' or 'b'/],
    [{ ...good, ladder: 1 }, TypeError, /ladder must be 'a' or 'b', got 1/],
    [null, TypeError, /getScore takes an attempt object, got null/],
    [100, TypeError, /getScore takes an attempt object, got 100/],
  ];
  for (const [attempt, type, message] of cases) {
    assert.throws(() => qx.getScore(attempt), (e) => e instanceof type && message.test(e.message), inspect(attempt));
  }
  // The defaults and the accepted spellings.
  assert.deepEqual(qx.getScore(good), qx.getScore({ ...good, duration: 300, ladder: 'a' }));
  assert.deepEqual(qx.getScore({ ...good, ladder: 'B' }), qx.getScore({ ...good, ladder: 'b' }));
  assert.deepEqual(qx.getScore({ ...good, total: -0 }), qx.getScore({ ...good, total: 0 }));
});

test('gradeMany checks its arrays and values before writing anything', () => {
  const n = 3;
  const input = () => ({ total: new Int32Array([100, 200, 3000]), errors1: new Int32Array(n), errors2: new Int32Array(n),
    errors3: new Int32Array(n), duration: new Int32Array([300, 301, 300]), ladder: new Uint8Array([0, 1, 0]) });
  const output = () => ({ score: new Int32Array(n).fill(-7), grade: new Uint8Array(n).fill(99) });
  const cases = [
    [(i) => { i.duration[2] = 40000; }, RangeError, /input\.duration\[2\] must be within -32768\.\.32767/],
    [(i) => { i.ladder[1] = 2; }, RangeError, /input\.ladder\[1\] must be 0 \(a\) or 1 \(b\), got 2/],
    [(i) => { i.errors2 = new Int32Array(2); }, RangeError, /input\.errors2 holds 2 values, fewer than the 3 of total/],
    [(i) => { i.errors1 = [0, 0, 0]; }, TypeError, /input\.errors1 must be a Int32Array/],
    [(i) => { i.ladder = ['a', 'c', 'b']; }, RangeError, /input\.ladder\[1\] must be 'a' or 'b', got 'c'/],
    [(i) => { i.ladder = ['a', 1, 'b']; }, TypeError, /input\.ladder\[1\] must be 'a' or 'b', got 1/],
    [(i) => { i.ladder = ['a', 'b']; }, RangeError, /input\.ladder has 2 letters for 3 attempts/],
    [(i) => { i.ladder = 'x'; }, RangeError, /input\.ladder must be 'a' or 'b', got 'x'/],
    [(i) => { i.ladder = new Int32Array(n); }, TypeError, /input\.ladder must be a Uint8Array/],
  ];
  for (const [spoil, type, message] of cases) {
    const i = input(), o = output();
    spoil(i);
    assert.throws(() => qx.gradeMany(i, o), (e) => e instanceof type && message.test(e.message), message.source);
    assert.deepEqual([...o.score, ...o.grade], [-7, -7, -7, 99, 99, 99], 'nothing written');
  }
  const o = output();
  assert.equal(qx.gradeMany(input(), o), n);
  const one = [0, 1, 2].map((k) => qx.getScore({ total: [100, 200, 3000][k], errors1: 0, errors2: 0, errors3: 0,
    duration: [300, 301, 300][k], ladder: 'ab'[[0, 1, 0][k]] }));
  assert.deepEqual([...o.score], one.map((r) => r.score));
  assert.deepEqual([...o.grade], one.map((r) => r.gradeCode));
  // Letters, as the other doors write ladders, grade as their selectors do.
  for (const [ladder, selectors] of [[['a', 'B', 'a'], [0, 1, 0]], ['b', [1, 1, 1]], ['A', [0, 0, 0]]]) {
    const byLetter = output(), bySelector = output();
    qx.gradeMany({ ...input(), ladder }, byLetter);
    qx.gradeMany({ ...input(), ladder: Uint8Array.from(selectors) }, bySelector);
    assert.deepEqual(byLetter, bySelector, String(ladder));
  }
  // Raw: the 16-bit readings, as the native interface reads them.
  const raw = input();
  raw.duration[2] = 300 + 65536;
  raw.ladder[0] = 2;
  qx.gradeMany(raw, o, { raw: true });
  assert.equal(o.grade[2], qx.getScoreRaw(3000, 0, 0, 0, 300 + 65536, 0).gradeCode);
  assert.equal(o.grade[0], qx.getScoreRaw(100, 0, 0, 0, 300, 2).gradeCode);
});

test('gradeMany: arrays that share memory, detached arrays and missing options', () => {
  const n = 1000;
  const rng = random(8);
  const fresh = () => ({
    total: Int32Array.from({ length: n }, () => rng.int(-10, 6000)), errors1: Int32Array.from({ length: n }, () => rng.int(0, 9)),
    errors2: Int32Array.from({ length: n }, () => rng.int(0, 3)), errors3: Int32Array.from({ length: n }, () => rng.int(0, 3)),
    duration: Int32Array.from({ length: n }, () => rng.pick([300, 301, 600])), ladder: Uint8Array.from({ length: n }, () => rng.int(0, 1)),
  });
  const expected = (input) => {
    const o = { score: new Int32Array(n), grade: new Uint8Array(n) };
    qx.gradeMany(structuredClone(input), o);
    return o;
  };
  // Outputs laid over inputs: in place, shifted either way, and the grades over the ladders.
  const layouts = [
    ['score over total', (i) => ({ score: i.total, grade: new Uint8Array(n) })],
    ['score over errors2, one value later', (i) => {
      const shared = new Int32Array(n + 1);
      shared.set(i.errors2, 0);
      i.errors2 = shared.subarray(0, n);
      return { score: shared.subarray(1), grade: new Uint8Array(n) };
    }],
    ['score over duration, one value earlier', (i) => {
      const shared = new Int32Array(n + 1);
      shared.set(i.duration, 1);
      i.duration = shared.subarray(1);
      return { score: shared.subarray(0, n), grade: new Uint8Array(n) };
    }],
    ['grade over ladder', (i) => ({ score: new Int32Array(n), grade: i.ladder })],
    ['grade inside the bytes of errors1', (i) => ({ score: new Int32Array(n), grade: new Uint8Array(i.errors1.buffer, 8, n) })],
  ];
  for (const [what, lay] of layouts) {
    const input = fresh();
    const want = expected(input);
    const output = lay(input);
    const before = structuredClone(input);
    assert.equal(qx.gradeMany(input, output), n, what);
    assert.deepEqual([...output.score], [...want.score], what);
    assert.deepEqual([...output.grade], [...want.grade], what);
    if (output.score !== input.total) assert.notDeepEqual(input, before, `${what}: the layout really overlaps`);
  }
  const both = new ArrayBuffer(n * 4);
  assert.throws(() => qx.gradeMany(fresh(), { score: new Int32Array(both), grade: new Uint8Array(both, 0, n) }),
    (e) => e instanceof RangeError && /output\.score and output\.grade share memory/.test(e.message));

  for (const [what, spoil, message] of [
    ['input.total', (i) => structuredClone(i.total.buffer, { transfer: [i.total.buffer] }), /input\.total is detached/],
    ['input.ladder', (i) => structuredClone(i.ladder.buffer, { transfer: [i.ladder.buffer] }), /input\.ladder is detached/],
    ['output.score', (i, o) => structuredClone(o.score.buffer, { transfer: [o.score.buffer] }), /output\.score is detached/],
  ]) {
    const input = fresh(), output = { score: new Int32Array(n), grade: new Uint8Array(n) };
    spoil(input, output);
    assert.throws(() => qx.gradeMany(input, output), (e) => e instanceof TypeError && message.test(e.message), what);
  }
  // The caller's own code (a getter, the iterator of an array of letters)
  // runs before any array is checked: an array it detaches is refused, not
  // graded as zeros.
  const detach = (array) => structuredClone(array.buffer, { transfer: [array.buffer] });
  const letters = (run) => Object.assign(new Array(n).fill('a'), {
    * [Symbol.iterator]() {
      run();
      for (let i = 0; i < n; ++i) yield 'a';
    },
  });
  for (const [what, spoil, message] of [
    ['input.total by the ladder\'s iterator', (i) => { i.ladder = letters(() => detach(i.total)); }, /input\.total is detached/],
    ['input.errors3 by the ladder\'s iterator', (i) => { i.ladder = letters(() => detach(i.errors3)); }, /input\.errors3 is detached/],
    ['output.score by the ladder\'s iterator', (i, o) => { i.ladder = letters(() => detach(o.score)); }, /output\.score is detached/],
    ['input.duration by a getter of output', (i, o) => {
      const score = o.score;
      Object.defineProperty(o, 'score', { get: () => (detach(i.duration), score) });
    }, /input\.duration is detached/],
    ['input.errors1 by a getter of options', (i, o, options) => {
      Object.defineProperty(options, 'raw', { get: () => (detach(i.errors1), false) });
    }, /input\.errors1 is detached/],
  ]) {
    const input = fresh(), output = { score: new Int32Array(n).fill(-7), grade: new Uint8Array(n).fill(99) }, options = {};
    spoil(input, output, options);
    assert.throws(() => qx.gradeMany(input, output, options), (e) => e instanceof TypeError && message.test(e.message), what);
    if (output.score.length === n) assert.deepEqual(new Set([...output.score, ...output.grade]), new Set([-7, 99]), `${what}: nothing written`);
  }
  const ok = { score: new Int32Array(n), grade: new Uint8Array(n) };
  for (const [args, message] of [
    [[fresh(), ok, null], /gradeMany's options must be an object such as \{ raw: true \}, got null/],
    [[fresh(), ok, 'raw'], /gradeMany's options must be an object .*, got 'raw'/],
    [[null, ok], /gradeMany's input must be an object of typed arrays, got null/],
    [[fresh(), undefined], /gradeMany's output must be an object of typed arrays, got undefined/],
  ]) {
    assert.throws(() => qx.gradeMany(...args), (e) => e instanceof TypeError && message.test(e.message), message.source);
  }
});

test('grade codes run from the fail label to the top grade, each label once', () => {
  assert.equal(qx.GRADES.length, 27);
  assert.equal(new Set(qx.GRADES).size, 27);
  assert.ok(Object.isFrozen(qx.GRADES));
  // Ordered as the ladders climb: a higher score never gets a lower code.
  // One attempt per code, whose label the native library then confirms.
  const samples = new Map([[0, [5000, 9, 0, 0, 300, 0]]]);
  for (const ladder of ['a', 'b']) {
    let last = 0;
    for (let total = 0; total < 6000; total += 7) {
      const { gradeCode } = qx.getScore({ total, errors1: 0, errors2: 0, errors3: 0, ladder });
      assert.ok(gradeCode >= last, `ladder ${ladder}, total ${total}`);
      if (!samples.has(gradeCode)) samples.set(gradeCode, [total, 0, 0, 0, 300, ladder === 'a' ? 0 : 1]);
      last = gradeCode;
    }
    assert.equal(last, 26);
  }
  assert.equal(samples.size, 27);
  const codes = [...samples.keys()];
  const expected = nativeResults([...samples.values()]);
  codes.forEach((code, i) => {
    assert.ok(sameBytes(qx.gradeBytes(code), expected[i].bytes), `code ${code}`);
    assert.equal(qx.getScoreRaw(...samples.get(code)).gradeCode, code);
  });
  assert.throws(() => qx.gradeBytes(27), RangeError);
});
