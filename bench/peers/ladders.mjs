// Prints the library's grade ladders as JSON, read from the built npm
// package, so that the peers' expressions carry the library's table rather
// than a copy typed in here:
//
//   node bench/peers/ladders.mjs PACKAGE_DIR
//   {"grades":["失格","１０級－Ｅ",...,"十段"],
//    "ladders":[[{"threshold":60,"grade":1},...,{"threshold":4600,"grade":26}],[...]]}
//
// grades: the labels by grade code, as the package's GRADES holds them (read
// from the library by the package). ladders: ladder A then B, each rung from
// the bottom up, its threshold and the grade code it earns.
//
// TEMPORARY: the engine exports no table. Until it does, each ladder is
// read through the page's own question, qx_page_attempt (web/engine/
// page.cpp), which answers with the next rung above a score and the points
// it needs; at a duration of 300 those points added to the score are that
// rung's threshold as the library's table states it. Starting from a score of
// 0 and climbing one rung per answer reads every rung exactly once. Four
// errors are used (no bonus, not disqualified) so that the score is
// total - 4 and the grading value is the score.
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

const packageDir = process.argv[2];
if (!packageDir) {
  console.error('usage: node ladders.mjs PACKAGE_DIR (the built npm package, e.g. build/ci/web/package)');
  process.exit(2);
}
const { GRADES } = await import(pathToFileURL(join(packageDir, 'index.js')));
const { default: base64 } = await import(pathToFileURL(join(packageDir, 'qx_mark_engine_wasm.js')));

const module = new WebAssembly.Module(Buffer.from(base64, 'base64'));
// This instance grades no file: reads end at once, writes are refused.
const { exports } = new WebAssembly.Instance(module,
  { qx_mark: { read: () => 0, write: () => 0, failure: () => 0 } });
exports._initialize();

const encoder = new TextEncoder();
const decoder = new TextDecoder();
function ask(texts) {
  const all = texts.map((t) => encoder.encode(`${t}\0`));
  let at = exports.qx_page_texts(all.reduce((sum, t) => sum + t.length, 0));
  for (const t of all) {
    new Uint8Array(exports.memory.buffer, at, t.length).set(t);
    at += t.length;
  }
  const answer = exports.qx_page_attempt();
  const memory = new Uint8Array(exports.memory.buffer);
  return JSON.parse(decoder.decode(memory.subarray(answer, memory.indexOf(0, answer))));
}

const ERRORS = 4;
const ladders = [0, 1].map((ladder) => {
  const rungs = [];
  let score = 0;
  for (;;) {
    const answer = ask([String(score + ERRORS), String(ERRORS), '0', '0', '300']);
    if (answer.score !== score) throw new Error(`asked for a score of ${score}, got ${JSON.stringify(answer)}`);
    const { next, points, why } = answer.ladders[ladder];
    if (next === null) {
      if (why !== 'top' || rungs.length === 0) throw new Error(`ladder ${ladder}: stopped at ${score} (${why})`);
      break;
    }
    score += points;
    rungs.push({ threshold: score, grade: next });
  }
  return rungs;
});

// The peers rely on these: every grade but the fail label once, in order.
for (const rungs of ladders) {
  if (rungs.length !== GRADES.length - 1 || rungs.some((r, i) => r.grade !== i + 1)) {
    throw new Error(`a ladder does not hold every grade once in order: ${JSON.stringify(rungs)}`);
  }
}
process.stdout.write(`${JSON.stringify({ grades: GRADES, ladders })}\n`);
