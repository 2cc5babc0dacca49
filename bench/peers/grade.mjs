// Grades an attempt file with DuckDB or Polars, as a person would who had
// only the README's rules and the library's ladders, writing what `qxmark
// batch FILE -o OUT` writes for the same file: its columns, then score,
// grade and an empty error column, in UTF-8.
//
//   node bench/peers/grade.mjs duckdb|polars INPUT OUTPUT LADDERS_JSON THREADS
//
// LADDERS_JSON is what ladders.mjs prints: the labels, both ladders, the
// error sums the rules treat apart and ladder A's names, from the built
// engine. bench/batch_bench.py times this as a whole process and
// compares its output with qxmark's byte for byte.
//
// The score and grade as GetScore computes them (README, "How an attempt is
// scored"):
//   net = total - errors2 - errors3, errorSum = errors1 + errors2 + errors3
//   errorSum <= 3: ceil(net * (1.2 - errorSum * 0.05)) - errorSum, the factor
//                  and the product in binary64 (DOUBLE, Float64), round to
//                  nearest even, as both engines compute them
//   otherwise:     net - errorSum
//   grading value: score * 300 / duration truncated toward zero when the
//                  duration is above 300, else the score
//   grade:         the fail label for errorSum >= 9 or a value below the
//                  bottom rung, else the highest rung at or below the value
// Integers are 64-bit here, so nothing wraps where GetScore's 32-bit
// arithmetic would. The expressions therefore equal GetScore only where
// nothing wraps in 32 bits: they are exact for counts from 0 to 300,000,000
// (net, error sum and score then lie well within 32 bits, score * 300 within
// 64) and durations from -32768 to 32767 (which `qxmark batch` requires, and
// where GetScore's 16-bit read of the duration is the value itself). The
// ladder column is taken as a name of ladder A (a, A) for A, anything else as B, and
// every field is taken to be well formed: the benchmark's generated file
// (bench/attempts.py) holds totals to 6,000, errors to 8 in sum and no
// malformed row.
import { readFileSync } from 'node:fs';

const [peer, input, output, laddersPath, threadsText] = process.argv.slice(2);
const threads = Number(threadsText);
if (!['duckdb', 'polars'].includes(peer) || !output || !laddersPath || !(threads >= 1)) {
  console.error('usage: node grade.mjs duckdb|polars INPUT OUTPUT LADDERS_JSON THREADS');
  process.exit(2);
}
const {
  grades, ladders, ladderA, bonusMaxErrorSum: BONUS_MAX_ERROR_SUM, disqualifyingErrorSum: DISQUALIFYING_ERROR_SUM,
} = JSON.parse(readFileSync(laddersPath, 'utf8'));
const FAIL = grades[0];
const sqlText = (text) => `'${text.replaceAll("'", "''")}'`;

async function duckdb() {
  const { DuckDBInstance } = await import('@duckdb/node-api');
  const instance = await DuckDBInstance.create(':memory:', { threads: String(threads) });
  const connection = await instance.connect();
  // The highest rung first, so the first that matches is the grade.
  const ladderCase = (rungs) => `CASE ${[...rungs].reverse().map((r) =>
    `WHEN value >= ${r.threshold} THEN ${sqlText(grades[r.grade])}`).join(' ')} ELSE ${sqlText(FAIL)} END`;
  const sql = `
    COPY (
      WITH counted AS (
        SELECT *, total::BIGINT - errors2 - errors3 AS net, errors1::BIGINT + errors2 + errors3 AS esum
        FROM read_csv(${sqlText(input)}, header = true, delim = ',', quote = '"', escape = '"',
          columns = {'total': 'INTEGER', 'errors1': 'INTEGER', 'errors2': 'INTEGER', 'errors3': 'INTEGER',
                     'duration': 'INTEGER', 'ladder': 'VARCHAR'})),
      scored AS (
        SELECT *, CASE WHEN esum <= ${BONUS_MAX_ERROR_SUM}
          THEN CAST(ceil(net::DOUBLE * (CAST('1.2' AS DOUBLE) - esum::DOUBLE * CAST('0.05' AS DOUBLE))) AS BIGINT) - esum
          ELSE net - esum END AS score
        FROM counted),
      valued AS (
        SELECT *, CASE WHEN duration > 300 THEN score * 300 // duration ELSE score END AS value FROM scored)
      SELECT total, errors1, errors2, errors3, duration, ladder, score,
        CASE WHEN esum >= ${DISQUALIFYING_ERROR_SUM} THEN ${sqlText(FAIL)}
             WHEN ladder IN (${ladderA.map(sqlText).join(', ')}) THEN ${ladderCase(ladders[0])}
             ELSE ${ladderCase(ladders[1])} END AS grade,
        NULL::VARCHAR AS error
      FROM valued
    ) TO ${sqlText(output)} (HEADER, DELIMITER ',')`;
  await connection.run(sql);
}

async function polars() {
  // Read when the module loads: the thread pool's size.
  process.env.POLARS_MAX_THREADS = String(threads);
  const { default: pl } = await import('nodejs-polars');
  const { col, lit, when } = pl;
  const net = col('total').cast(pl.Int64).minus(col('errors2')).minus(col('errors3'));
  const esum = col('errors1').cast(pl.Int64).plus(col('errors2')).plus(col('errors3'));
  const factor = lit(1.2).cast(pl.Float64).minus(col('esum').cast(pl.Float64).mul(lit(0.05).cast(pl.Float64)));
  const bonus = col('net').cast(pl.Float64).mul(factor).ceil().cast(pl.Int64).minus(col('esum'));
  const score = when(col('esum').lessThanEquals(BONUS_MAX_ERROR_SUM)).then(bonus)
    .otherwise(col('net').minus(col('esum')));
  // Integer div floors; truncation toward zero divides the magnitude (the
  // divisor is above 300 where this is used).
  const scaled = col('score').mul(300);
  const truncated = when(scaled.greaterThanEquals(0)).then(scaled.div(col('duration')))
    .otherwise(scaled.mul(-1).div(col('duration')).mul(-1));
  const value = when(col('duration').gt(300)).then(truncated).otherwise(col('score'));
  const ladderGrade = (rungs) => {
    const top = [...rungs].reverse();
    let chain = when(col('value').greaterThanEquals(top[0].threshold)).then(lit(grades[top[0].grade]));
    for (const r of top.slice(1)) chain = chain.when(col('value').greaterThanEquals(r.threshold)).then(lit(grades[r.grade]));
    return chain.otherwise(lit(FAIL));
  };
  const grade = when(col('esum').greaterThanEquals(DISQUALIFYING_ERROR_SUM)).then(lit(FAIL))
    .when(col('ladder').isIn(ladderA)).then(ladderGrade(ladders[0]))
    .otherwise(ladderGrade(ladders[1]));
  const columns = ['total', 'errors1', 'errors2', 'errors3', 'duration', 'ladder'];
  const frame = pl.scanCSV(input, {
    hasHeader: true, sep: ',', quoteChar: '"',
    schema: { total: pl.Int32, errors1: pl.Int32, errors2: pl.Int32, errors3: pl.Int32, duration: pl.Int32,
      ladder: pl.Utf8 },
  })
    .withColumns(net.alias('net'), esum.alias('esum'))
    .withColumns(score.alias('score'))
    .withColumns(value.alias('value'))
    .select(...columns.map((c) => col(c)), col('score'), grade.alias('grade'), lit(null).cast(pl.Utf8).alias('error'));
  // Streamed to the file, as Polars writes a large result best.
  await frame.sinkCSV(output, { includeHeader: true, sep: ',' }).collect();
}

await (peer === 'duckdb' ? duckdb() : polars());
