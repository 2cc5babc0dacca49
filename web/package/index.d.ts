/** One attempt. Counts are integers in the signed 32-bit range. */
export interface Attempt {
  total: number;
  errors1: number;
  /** Also deducted from total, so it weighs twice. */
  errors2: number;
  /** Also deducted from total, so it weighs twice. */
  errors3: number;
  /** -32768..32767, default 300; above 300 the grade (not the score) is normalised to 300. */
  duration?: number;
  /** Default 'a'. */
  ladder?: Ladder;
}

/** A grade ladder, as every door of QX_Mark names it. */
export type Ladder = 'a' | 'b' | 'A' | 'B';

export interface Result {
  score: number;
  /** The grade label, e.g. '１０級－Ｅ', '十段' or '失格'. */
  grade: string;
  /** The label's exact Shift-JIS (code page 932) bytes, without a NUL. */
  gradeBytes: Uint8Array;
  /** The label's index in GRADES. */
  gradeCode: number;
}

/** Grades one attempt. Throws TypeError for a wrong type, RangeError for a value out of range. */
export function getScore(attempt: Attempt): Result;

/**
 * The native interface unchecked: each argument is converted to 32 bits as
 * WebAssembly converts it (modulo 2^32); duration is read in its low 16 bits
 * as a signed number, ladderSelect in its low 16 bits (0 = ladder A).
 */
export function getScoreRaw(total: number, errors1: number, errors2: number, errors3: number,
                            duration: number, ladderSelect: number): Result;

export interface BatchInput {
  total: Int32Array;
  errors1: Int32Array;
  errors2: Int32Array;
  errors3: Int32Array;
  /** Default 300 for every attempt. */
  duration?: Int32Array;
  /** 'a' or 'b' for every attempt, an array of such letters, or a
   *  Uint8Array of selectors (0 = ladder A, 1 = ladder B); default 'a'. */
  ladder?: Ladder | readonly Ladder[] | Uint8Array;
}

export interface BatchOutput {
  score: Int32Array;
  /** Grade codes, indices into GRADES. */
  grade: Uint8Array;
}

/**
 * Grades input.total.length attempts into the preallocated output arrays and
 * returns the count. Durations and ladders are checked as in getScore (before
 * anything is written) unless options.raw, which reads them as getScoreRaw does.
 */
export function gradeMany(input: BatchInput, output: BatchOutput, options?: { raw?: boolean }): number;

/** The 27 grade labels by grade code: '失格' (0), '１０級－Ｅ' (1) ... '十段' (26). */
export const GRADES: readonly string[];

/** The Shift-JIS bytes of the label with this grade code (a fresh copy). */
export function gradeBytes(code: number): Uint8Array;
