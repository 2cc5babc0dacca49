// Prints the library's grade ladders as JSON, read from the built npm
// package's engine (its qx_tables export), so that the peers' expressions
// carry the library's table rather than a copy typed in here:
//
//   node bench/peers/ladders.mjs PACKAGE_DIR
//   {"grades":["失格","１０級－Ｅ",...,"十段"],
//    "ladders":[[{"threshold":60,"grade":1},...,{"threshold":4600,"grade":26}],[...]],
//    "disqualifyingErrorSum":9,"bonusMaxErrorSum":3,"ladderA":["a","A"]}
//
// grades: the labels by grade code. ladders: ladder A then B, each rung from
// the bottom up, its threshold and the grade code it earns. An error sum of
// disqualifyingErrorSum or more fails on either ladder; one up to
// bonusMaxErrorSum earns the bonus. ladderA: the names of ladder A (any other
// name is taken as B by the peers).
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

const packageDir = process.argv[2];
if (!packageDir) {
  console.error('usage: node ladders.mjs PACKAGE_DIR (the built npm package, e.g. build/ci/web/package)');
  process.exit(2);
}
const { engineTables } = await import(pathToFileURL(join(packageDir, 'engine.js')));
const tables = engineTables();
const grades = tables.labels.map((label) => label.name);

// The peers rely on these: every grade but the fail label once, in order.
for (const rungs of tables.ladders) {
  if (rungs.length !== grades.length - 1 || rungs.some((r, i) => r.grade !== i + 1)) {
    throw new Error(`a ladder does not hold every grade once in order: ${JSON.stringify(rungs)}`);
  }
}
const ladderA = Object.keys(tables.ladderNames).filter((name) => tables.ladderNames[name] === 0);
process.stdout.write(`${JSON.stringify({
  grades,
  ladders: tables.ladders,
  disqualifyingErrorSum: tables.disqualifyingErrorSum,
  bonusMaxErrorSum: tables.bonusMaxErrorSum,
  ladderA,
})}\n`);
