/** How a run ended, as the engine names it. */
export type BatchStatus =
  | 'all-graded' | 'some-ungraded' | 'bad-header' | 'read-error' | 'write-error' | 'no-converter' | 'stopped'
  | 'usage-error' | 'help' | 'version';

export interface BatchRun {
  /** The exit status `qxmark batch` returns: 0 every row graded, 1 some rows not, 2 a failed run. */
  exitStatus: number;
  status: BatchStatus;
  /** Data rows read; each one was written. */
  rows: number;
  /** Rows written with an error. */
  ungraded: number;
  /** Why a failed run failed, without the program's or the input's name; '' otherwise. */
  reason: string;
  /** What the run found: the file's form, its header, the summary and the first problem rows. */
  details: BatchDetails;
  /** The size the engine's memory had grown to by the end of the run. */
  memoryBytes: number;
}

/** An encoding and whether the text starts with a byte-order mark. */
export interface TextForm {
  encoding: 'UTF-8' | 'Shift-JIS' | 'UTF-16';
  byteOrderMark: boolean;
}

/** One ladder's grades: as --summary writes them, as data. */
export interface LadderSummary {
  ladder: 'a' | 'b';
  /** Rows graded on this ladder; 0 when it was not used. */
  graded: number;
  lowest: number;
  /**
   * The median score, the number the summary writes (1510, or 1510.5 for the mean of two middle scores an odd
   * amount apart). When it is not exact (more than 4096 distinct scores outside -4096..28671, and the middle
   * ones among them), the lowest it can be.
   */
  median: number;
  /** The highest the median can be: equal to `median` when that is exact. */
  medianHigh: number;
  highest: number;
  /**
   * The average score to one decimal, as the summary writes it (1510.3): the exact sum of the scores divided by
   * `graded`, rounded half away from zero (as a spreadsheet's ROUND); null when the ladder graded no row. Absent
   * students and rows not graded are left out.
   */
  average: number | null;
  /** The count per grade, by grade code as GRADES numbers them (0 失格 .. 26 十段). */
  counts: number[];
  /** The rows at each grade or above it, by grade code as `counts`. */
  atOrAbove: number[];
}

/**
 * A graded row's rank on its ladder, as [line, ladder, rank]: the line the row starts on in the input (as
 * --line-numbers gives it), its ladder, and 1 + the rows of that ladder with a higher score, so that rows of one
 * score share a rank (1, 2, 2, 4). Absent students and rows not graded have none. A fourth number only when the
 * rank is not exact (the row's score is outside -4096..28671 after more than 4096 distinct scores there): the
 * worst it can be, `rank` then being the best. Arrays rather than objects, as a run gives up to 100,000.
 */
export type RowRank = [line: number, ladder: 'a' | 'b', rank: number, rankHigh?: number];

/** A row that could not be graded. */
export interface BatchProblem {
  /** Its line in the input. */
  line: number;
  /** Its own first fields (a name, say), as the command names it on stderr. */
  names: string[];
  /** As in its error column (the sheet's language). */
  error: string;
  /** As on stderr, in the language the run's messages are in. */
  message: string;
}

export interface BatchDetails {
  /** The input's form as found (or given), once its first bytes were read. */
  input: TextForm;
  /** The form the output was written in (JSON Lines are UTF-8). */
  output: TextForm;
  delimiter: 'comma' | 'tab' | 'semicolon';
  /** Empty, or the note on how the input's encoding was taken (a close call, a byte-order mark overruled), as stderr has it. */
  detection: string;
  /** The header's names, once it was read. */
  header: string[];
  /** True when the header lacked required columns: its names are the ones to map with --column. */
  missingColumns: boolean;
  /** The header's fields (from 0) whose name another's folds to as well (エラー1, エラー１): --column names them by position, #N. */
  sameNames: number[];
  /** The columns the engine reads, by the names --column takes: the required ones, then the optional ones. */
  columns: { required: string[]; optional: string[] };
  /** The line the header was found on (rows above it, a title say, are kept as they are). */
  headerLine: number;
  /** When no header was found: the rows looked at, each a choice for --header-row. */
  headerRows: { line: number; names: string[] }[];
  /** The language of the sheet's added columns and error texts. */
  sheetLang: 'en' | 'ja';
  /** The error column's text for a student who did not sit the test (未受験 on a Japanese sheet). */
  absentNote: string;
  /** Students: graded, absent (none of the counts) and not graded. */
  summary: {
    graded: number;
    ungraded: number;
    absent: number;
    ladders: [LadderSummary, LadderSummary];
    /** The first 100,000 graded rows, in input order, each ranked on its ladder. */
    ranks: RowRank[];
  };
  /** The first 200 rows that could not be graded. */
  problems: BatchProblem[];
}

export interface BatchHost {
  /** Fills target from its start with the next input bytes; returns how many, 0 at the end. */
  read(target: Uint8Array): number;
  /** stream 1 is the output (stdout), 2 the diagnostics (stderr); bytes are valid during the call only. */
  write(stream: 1 | 2, bytes: Uint8Array): void;
  /** How messages name the command; default 'qxmark batch'. */
  program?: string;
  /** The language the user reads messages in, as the command takes it from LANG; default 'en'. */
  lang?: 'en' | 'ja';
}

/** Runs `qxmark batch WORDS...` with the host's reads and writes. A FILE operand only names the input. */
export function runBatch(words: readonly string[], host: BatchHost): BatchRun;

/** The command's options by name; each becomes --name=value (a flag, when true, --name). */
export interface GradeCsvOptions {
  format?: 'csv' | 'jsonl' | string;
  encoding?: 'utf-8' | 'shift_jis' | string;
  inputEncoding?: 'utf-8' | 'shift_jis' | string;
  maxRowBytes?: number | string;
  /** Messages, help and the sheet's added words in this language (--lang). */
  lang?: 'en' | 'ja';
  /** The ladder of rows whose ladder cell is missing or empty (--ladder). */
  ladder?: 'a' | 'b';
  /** The header's line (--header-row). */
  headerRow?: number;
  /** Read an empty error cell as 0 where the total is given (--blank-errors-are-zero). */
  blankErrorsAreZero?: boolean;
  /** JSON Lines only: each row ends with "line", its line in the input (--line-numbers). */
  lineNumbers?: boolean;
  /** The header's names for columns (--column COLUMN=NAME each), e.g. { total: '得点' }, or their positions counted from 1, { errors1: '#4' }. */
  columns?: Partial<Record<'total' | 'errors1' | 'errors2' | 'errors3' | 'duration' | 'ladder', string>>;
}

export interface GradeCsvResult extends BatchRun {
  /** The bytes `qxmark batch` writes to stdout. */
  output: Uint8Array;
  /** What it writes to stderr. */
  diagnostics: string;
}

export type CsvInput = Uint8Array | ArrayBufferView | ArrayBuffer | string;

/**
 * Grades CSV as `qxmark batch` does with the same options (its words, or by
 * name). An async iterable of chunks (a Node stream) gives a Promise.
 */
export function gradeCsv(input: CsvInput, options?: readonly string[] | GradeCsvOptions): GradeCsvResult;
export function gradeCsv(input: AsyncIterable<CsvInput>,
                         options?: readonly string[] | GradeCsvOptions): Promise<GradeCsvResult>;

/**
 * A row of the file, graded or not, as `qxmark batch --format jsonl` writes it: the row's fields under the
 * header's names, then score, grade and error. The names are the header's as the engine makes them keys: an
 * empty name becomes "(N)" and a name met before "NAME (N)", N the column's number from 1 (a Japanese header's
 * two empty columns after 備考, say, are "(9)" and "(10)"). A field the row lacks is "". The three added keys
 * are these English words whatever the sheet's language (the engine refuses a header that has a column of
 * its own by one of the added columns' names or labels).
 */
export interface GradedRow {
  [name: string]: string | number | null;
  /** The score; null for a row not graded. */
  score: number | null;
  /** The grade's label (one of GRADES); null for a row not graded. */
  grade: string | null;
  /**
   * null for a graded row; otherwise its error column's text, in the sheet's language (a Japanese header's
   * sheet: '総数：空欄です', and 未受験 for a student who did not sit the test, as details.absentNote says).
   */
  error: string | null;
}

/** gradeCsv's options by name, the format being JSON Lines. */
export interface GradeRowsOptions extends Omit<GradeCsvOptions, 'format'> {
  format?: 'jsonl';
}

/** gradeRows' result: the run's, with the rows as objects in place of their count and the output's bytes. */
export interface GradeRowsResult extends Omit<BatchRun, 'rows'> {
  /** Every row of students in the file (blank rows and rows above the header are not rows), in order. */
  rows: GradedRow[];
  /** What the command writes to stderr. */
  diagnostics: string;
}

/**
 * Grades CSV as gradeCsv does and gives the rows as objects: the rows `qxmark batch --format jsonl` writes with
 * the same options, each line parsed as it is written. Options as gradeCsv's, the format JSON Lines; words
 * asking for another format (or for help or the version) throw a TypeError. With { lineNumbers: true } each
 * row also has "line", its line in the input (a column of the file named "line" is then keyed "line (N)").
 */
export function gradeRows(input: CsvInput, options?: readonly string[] | GradeRowsOptions): GradeRowsResult;
export function gradeRows(input: AsyncIterable<CsvInput>,
                          options?: readonly string[] | GradeRowsOptions): Promise<GradeRowsResult>;

/** Compiles the engine now instead of on the first run (a worker can do it before a file arrives). */
export function prepareEngine(): void;

/** The engine's exports, as an instance made by instantiateEngine has them. */
export type EngineExports = Record<string, any> & { memory: WebAssembly.Memory };

/**
 * A new, initialised instance of the engine with these host functions (none: one that grades no file), and its
 * exports; every instance is made here. Asynchronously, a Promise of them (a browser's main thread needs that).
 */
export function instantiateEngine(imports?: WebAssembly.Imports, options?: { asynchronously?: false }): EngineExports;
export function instantiateEngine(imports: WebAssembly.Imports | undefined,
                                  options: { asynchronously: true }): Promise<EngineExports>;

/** The NUL-terminated UTF-8 text at address in the exports' memory. */
export function engineText(exports: EngineExports, address: number): string;

/** The engine's tables: the labels with their codes, the ladders, the names and ranges doors read. */
export interface EngineTables {
  /** By grade code, 0 (失格) up to 26 (十段): the name and the code page 932 bytes GetScore writes. */
  labels: { code: number; name: string; bytes: number[] }[];
  /** Ladder A then B, each rung from the bottom up: the lowest grading value that earns it, and its grade code. */
  ladders: [{ threshold: number; grade: number }[], { threshold: number; grade: number }[]];
  /** Error sums from this one up fail on either ladder. */
  disqualifyingErrorSum: number;
  /** Error sums up to this one earn the bonus. */
  bonusMaxErrorSum: number;
  /** The names a ladder is given by, and the selector GetScore takes for each. */
  ladderNames: Record<string, number>;
  defaultLadder: string;
  /** The durations GetScore reads as given, and the duration of an attempt given none. */
  duration: { min: number; max: number; default: number };
  /**
   * The columns the engine reads, in the order --column names them: the name, the Japanese label a header may
   * give the column instead (総数 for total), and whether a header must have it.
   */
  columns: { name: 'total' | 'errors1' | 'errors2' | 'errors3' | 'duration' | 'ladder'; label: string; required: boolean }[];
  /** The columns grading adds: the name (the CSV header's and the JSON Lines key) and a Japanese sheet's label. */
  outputColumns: { name: 'score' | 'grade' | 'error'; label: string }[];
}
export function engineTables(): EngineTables;

/** The compiled engine, to post to a worker whose useEngine takes it instead of compiling its own. */
export function compiledEngine(): WebAssembly.Module;
/** Uses compiledEngine's module from another worker instead of compiling the engine here. */
export function useEngine(module: WebAssembly.Module): void;

/** A run whose pieces other engines grade (splitBatch), as `qxmark batch --jobs` grades them on threads. */
export interface SplitRun {
  /** Whether pieces follow; false when the run ended at its header or did not grade (finish says how). */
  readonly pieces: boolean;
  /** How many input bytes host.read had given when the header was read: what gradePieces reads first. */
  readonly headerBytes: number;
  /**
   * The next piece, as bytes for a gradePieces engine; null when none is left. In the start of `into`
   * when they fit there (an array to reuse), else in a new array.
   */
  next(into?: Uint8Array): Uint8Array | null;
  /**
   * The report of the next piece in input order. Write that piece's output after the pieces before it;
   * false: the run ended with it, and nothing of the pieces after it is written.
   */
  add(report: Uint8Array): boolean;
  /** Writes the closing lines and returns the run's result, as runBatch's. */
  finish(): BatchRun;
}

/**
 * Starts `qxmark batch WORDS...` in pieces: reads the header, writes what comes before the rows, and cuts
 * the rest at record boundaries, about pieceBytes each (0: the command's default).
 */
export function splitBatch(words: readonly string[], host: BatchHost, pieceBytes?: number): SplitRun;

export interface PieceGrader {
  /** Grades a piece from SplitRun.next: its output bytes, and its report for SplitRun.add. */
  grade(piece: Uint8Array): { output: Uint8Array; report: Uint8Array };
}

/**
 * An engine grading a SplitRun's pieces: host.read gives the input's first SplitRun.headerBytes bytes, from
 * which it reads the header as the run did; null when the header does not read so.
 */
export function gradePieces(words: readonly string[],
                            host: Pick<BatchHost, 'read' | 'program' | 'lang'>): PieceGrader | null;
