// Compiled with tsc --strict against the installed package: the calls a user
// writes type-check, and the mistakes the declarations exist to catch do not.
import { GRADES, getScore, getScoreRaw, gradeBytes, gradeMany, type Attempt, type Result } from 'qx-mark';
import { gradeCsv, gradePieces, gradeRows, runBatch, splitBatch, type BatchProblem, type BatchRun, type GradeCsvResult,
  type GradedRow, type GradeRowsResult, type LadderSummary, type RowRank } from 'qx-mark/engine';

const attempt: Attempt = { total: 100, errors1: 1, errors2: 0, errors3: 0, duration: 301, ladder: 'b' };
const result: Result = getScore(attempt);
const score: number = result.score;
const grade: string = result.grade;
const bytes: Uint8Array = result.gradeBytes;
const code: number = getScoreRaw(100, 0, 0, 0, 300 + 65536, 0x10000).gradeCode;
const label: string | undefined = GRADES[code];
const labelBytes: Uint8Array = gradeBytes(code);
const count: number = gradeMany(
  { total: new Int32Array(1), errors1: new Int32Array(1), errors2: new Int32Array(1), errors3: new Int32Array(1) },
  { score: new Int32Array(1), grade: new Uint8Array(1) },
  { raw: true },
);
const graded: GradeCsvResult = gradeCsv('total,errors1,errors2,errors3\n1,0,0,0\n', { format: 'jsonl' });
const output: Uint8Array = graded.output;
const exitStatus: number = gradeCsv(new Uint8Array(0), ['--input-encoding', 'shift_jis']).exitStatus;
async function* chunks(): AsyncIterable<Uint8Array> {
  yield new Uint8Array(0);
}
const later: Promise<GradeCsvResult> = gradeCsv(chunks(), { inputEncoding: 'shift_jis', maxRowBytes: 4096 });
const run: BatchRun = runBatch(['--format', 'csv'], { read: () => 0, write: (stream, data) => void [stream, data] });
const ladderA: LadderSummary = graded.details.summary.ladders[0];
const perGrade: number | undefined = ladderA.counts[26];
const problem: BatchProblem | undefined = graded.details.problems[0];
const header: string[] = run.details.header;
const split = splitBatch([], { read: () => 0, write: () => undefined }, 1 << 20);
const grader = gradePieces([], { read: () => 0, lang: 'ja' });
const piece: Uint8Array | null = split.next();
const more: boolean = piece !== null && grader !== null && split.add(grader.grade(piece).report);
const finished: BatchRun = split.finish();
const rowsRun: GradeRowsResult = gradeRows('氏名,総数,エラー1,エラー2,エラー3\n山田,1,0,0,0\n', { lang: 'ja', lineNumbers: true });
const firstRow: GradedRow | undefined = rowsRun.rows[0];
const rowScore: number | null = firstRow?.score ?? null;
const rowGrade: string | null = firstRow?.grade ?? null;
const rowName: string | number | null | undefined = firstRow?.['氏名'];
const laterRows: Promise<GradeRowsResult> = gradeRows(chunks(), ['--column', 'total=得点']);
const median: number = ladderA.median;
const average: number | null = ladderA.average;
const atOrAbove: number | undefined = ladderA.atOrAbove[26];
const firstRank: RowRank | undefined = graded.details.summary.ranks[0];
const rankRange: [number, number] | null = firstRank ? [firstRank[2], firstRank[3] ?? firstRank[2]] : null;

// @ts-expect-error the ladder is 'a' or 'b'
getScore({ total: 1, errors1: 0, errors2: 0, errors3: 0, ladder: 'c' });
// @ts-expect-error errors3 is required
getScore({ total: 1, errors1: 0, errors2: 0 });
// @ts-expect-error counts are numbers
getScore({ total: '1', errors1: 0, errors2: 0, errors3: 0 });
// @ts-expect-error GRADES is read-only
GRADES[0] = 'x';
// @ts-expect-error gradeMany takes typed arrays
gradeMany({ total: [1], errors1: [0], errors2: [0], errors3: [0] }, { score: new Int32Array(1), grade: new Uint8Array(1) });

// @ts-expect-error gradeCsv has no such option
gradeCsv('', { fromat: 'csv' });
// @ts-expect-error the median is a number
const medianText: string = ladderA.median;
// @ts-expect-error a ladder that graded no row has no average
const averageNumber: number = ladderA.average;
// @ts-expect-error gradeRows writes JSON Lines alone
gradeRows('', { format: 'csv' });
// @ts-expect-error its rows are objects, not a count
const rowCount: number = rowsRun.rows;
// @ts-expect-error a row's score may be null: the row was not graded
const sure: number = rowsRun.rows[0]!.score;
// @ts-expect-error the host must write too
runBatch([], { read: () => 0 });
// @ts-expect-error a piece grader may be null: the header did not read as the run's
gradePieces([], { read: () => 0 }).grade(new Uint8Array(0));

export { score, grade, bytes, label, labelBytes, count, output, exitStatus, later, run, perGrade, problem, header, median, more, finished,
  rowScore, rowGrade, rowName, laterRows, medianText, rowCount, sure };
