// qx-mark: the QX_Mark library compiled to WebAssembly, with argument checks
// a JavaScript caller expects around the native interface.
//
// The module exports GetScore, its memory and __heap_base, the first byte it
// never uses: the label buffer lives there. GetScore writes exactly the label
// and its NUL (at most 11 bytes), so a buffer cleared before each call holds
// the label followed by zeros, and its three 32-bit words identify it.
//
// The labels with their codes, the ladders' names, the duration's range and
// the defaults are the engine's (qx_tables, written into the package by the
// build): nothing of them is stated here.
import wasmBase64 from './qx_mark_wasm.js';
import tables from './qx_mark_tables.js';

const INT32_MIN = -2147483648;
const INT32_MAX = 2147483647;
// The library reads the duration as a signed 16-bit number; a wider value
// would be graded as another duration.
const { min: DURATION_MIN, max: DURATION_MAX, default: DEFAULT_DURATION } = tables.duration;
const LADDERS = tables.ladderNames;
const DEFAULT_LADDER = tables.defaultLadder;
const DEFAULT_SELECT = LADDERS[DEFAULT_LADDER];

let getScoreExport = null;
let words = null; // Uint32Array over the module's memory
let slot = 0; // the label buffer, as an index into words
let buffer = 0; // its byte address

// Grade codes by label: an open-addressed table on the buffer's three words,
// filled from the engine's label table.
const TABLE_SIZE = 64;
const tableWords = new Uint32Array(TABLE_SIZE * 3);
const tableCodes = new Int8Array(TABLE_SIZE).fill(-1);
const labels = tables.labels.map((label) => Uint8Array.from(label.bytes)); // Shift-JIS bytes by code
const names = Object.freeze(tables.labels.map((label) => label.name)); // strings by code

function wasmBytes() {
  const text = atob(wasmBase64);
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; ++i) bytes[i] = text.charCodeAt(i);
  return bytes;
}

function tableIndex(w0, w1, w2) {
  const key = w0 ^ Math.imul(w1, 0x9e3779b1) ^ Math.imul(w2, 0x85ebca77);
  return Math.imul(key, 0x2545f491) >>> 26;
}

function findCode(w0, w1, w2) {
  for (let i = tableIndex(w0, w1, w2); ; i = (i + 1) & (TABLE_SIZE - 1)) {
    const code = tableCodes[i];
    if (code < 0) return -1;
    if (tableWords[i * 3] === w0 && tableWords[i * 3 + 1] === w1 && tableWords[i * 3 + 2] === w2) {
      return code;
    }
  }
}

// The score of one call; the label's code is left in lastCode.
let lastCode = 0;
function call(total, errors1, errors2, errors3, duration, ladderSelect) {
  words[slot] = 0;
  words[slot + 1] = 0;
  words[slot + 2] = 0;
  const score = getScoreExport(total, errors1, errors2, errors3, 0, 0, duration, ladderSelect, buffer);
  lastCode = findCode(words[slot], words[slot + 1], words[slot + 2]);
  if (lastCode < 0) throw new Error('qx-mark: the module wrote a label that is not in the engine\'s label table');
  return score;
}

function setup(instance) {
  const { GetScore, memory, __heap_base: heapBase } = instance.exports;
  const base = heapBase.value;
  if (base % 4 !== 0 || base + 16 > memory.buffer.byteLength) {
    throw new Error('qx-mark: the module leaves no aligned room for the label');
  }
  // The memory has a fixed size (initial = maximum), so this view stays valid.
  words = new Uint32Array(memory.buffer);
  slot = base / 4;
  buffer = base;
  getScoreExport = GetScore;

  // Each label as GetScore leaves it in the cleared buffer: its bytes, then
  // zeros up to the three words.
  for (const { code, bytes } of tables.labels) {
    const padded = new Uint8Array(12);
    padded.set(bytes);
    const [w0, w1, w2] = new Uint32Array(padded.buffer);
    let i = tableIndex(w0, w1, w2);
    while (tableCodes[i] >= 0) i = (i + 1) & (TABLE_SIZE - 1);
    tableWords.set([w0, w1, w2], i * 3);
    tableCodes[i] = code;
  }
}

// Compiled and instantiated synchronously on import, in Node and in browsers
// alike: engines allow that on any thread for a module this small.
setup(new WebAssembly.Instance(new WebAssembly.Module(wasmBytes()), {}));

function describe(value) {
  if (typeof value === 'string') return `'${value}'`;
  if (typeof value === 'bigint') return `${value}n`;
  if (value === null || typeof value !== 'object') return String(value);
  return Array.isArray(value) ? 'an array' : 'an object';
}

function checkInteger(name, value, min, max, why = '') {
  if (typeof value !== 'number') {
    throw new TypeError(`qx-mark: ${name} must be a number, got ${describe(value)}`);
  }
  if (!Number.isInteger(value)) {
    throw new RangeError(`qx-mark: ${name} must be an integer, got ${value}`);
  }
  if (value < min || value > max) {
    throw new RangeError(`qx-mark: ${name} must be within ${min}..${max}${why}, got ${value}`);
  }
  return value;
}

const DURATION_WHY = ' (the library reads it as 16 bits)';

function ladderSelect(ladder, name = 'ladder') {
  if (typeof ladder !== 'string') {
    throw new TypeError(`qx-mark: ${name} must be 'a' or 'b', got ${describe(ladder)}`);
  }
  const select = LADDERS[ladder];
  if (select === undefined || !Object.hasOwn(LADDERS, ladder)) {
    throw new RangeError(`qx-mark: ${name} must be 'a' or 'b', got '${ladder}'`);
  }
  return select;
}

// gradeMany's ladders as an array of letters, as every other door writes
// them, read into the 0/1 selectors the typed-array form holds.
function ladderSelectors(letters) {
  return Uint8Array.from(letters, (letter, i) => ladderSelect(letter, `input.ladder[${i}]`));
}

function result(score) {
  return { score, grade: names[lastCode], gradeBytes: labels[lastCode].slice(), gradeCode: lastCode };
}

/** Grades one attempt; every argument is checked, nothing is truncated. */
export function getScore(attempt) {
  if (attempt === null || typeof attempt !== 'object') {
    throw new TypeError(`qx-mark: getScore takes an attempt object, got ${describe(attempt)}`);
  }
  const { total, errors1, errors2, errors3, duration = DEFAULT_DURATION, ladder = DEFAULT_LADDER } = attempt;
  checkInteger('total', total, INT32_MIN, INT32_MAX);
  checkInteger('errors1', errors1, INT32_MIN, INT32_MAX);
  checkInteger('errors2', errors2, INT32_MIN, INT32_MAX);
  checkInteger('errors3', errors3, INT32_MIN, INT32_MAX);
  checkInteger('duration', duration, DURATION_MIN, DURATION_MAX, DURATION_WHY);
  const select = ladderSelect(ladder);
  return result(call(total, errors1, errors2, errors3, duration, select));
}

/** The native interface unchecked: 32-bit wrapping, 16-bit duration and selector. */
export function getScoreRaw(total, errors1, errors2, errors3, duration, ladderSelect) {
  return result(call(total | 0, errors1 | 0, errors2 | 0, errors3 | 0, duration | 0, ladderSelect | 0));
}

// A view over a detached buffer (transferred to a worker, say) reads as
// empty; it would grade nothing without a word.
function isDetached(array) {
  const buffer = array.buffer;
  if (typeof buffer.detached === 'boolean') return buffer.detached;
  try {
    new Uint8Array(buffer, 0, 0);
    return false;
  } catch {
    return true;
  }
}

function checkArray(name, array, type, length) {
  if (!(array instanceof type)) {
    throw new TypeError(`qx-mark: ${name} must be a ${type.name}, got ${describe(array)}`);
  }
  if (isDetached(array)) {
    throw new TypeError(`qx-mark: ${name} is detached (its buffer was transferred) and holds nothing to grade`);
  }
  if (array.length < length) {
    throw new RangeError(`qx-mark: ${name} holds ${array.length} values, fewer than the ${length} of total`);
  }
}

// Whether the first n values of a and b share memory.
function overlaps(a, b, n) {
  if (a.buffer !== b.buffer || n === 0) return false;
  const aEnd = a.byteOffset + n * a.BYTES_PER_ELEMENT, bEnd = b.byteOffset + n * b.BYTES_PER_ELEMENT;
  return a.byteOffset < bEnd && b.byteOffset < aEnd;
}

/**
 * Grades input.total.length attempts from typed arrays into output.score and
 * output.grade (grade codes); returns the count. Checked like getScore unless
 * options.raw, which reads duration and ladder as getScoreRaw does. An input
 * array that shares memory with an output array is read from a copy, so
 * writing the output never changes what is graded (grading in place works).
 */
export function gradeMany(input, output, options = {}) {
  if (input === null || typeof input !== 'object') {
    throw new TypeError(`qx-mark: gradeMany's input must be an object of typed arrays, got ${describe(input)}`);
  }
  if (output === null || typeof output !== 'object') {
    throw new TypeError(`qx-mark: gradeMany's output must be an object of typed arrays, got ${describe(output)}`);
  }
  if (options === null || typeof options !== 'object') {
    throw new TypeError(`qx-mark: gradeMany's options must be an object such as { raw: true }, got ${describe(options)}`);
  }
  // Everything the caller's own code gives (getters, the iterator of an
  // array of letters) is read before any array is checked: code run after
  // the checks could detach an array already checked, which then reads as
  // zeros.
  const raw = options.raw === true;
  let { total, errors1, errors2, errors3, duration = null, ladder = null } = input;
  const scores = output.score, grades = output.grade;
  const letters = Array.isArray(ladder);
  if (letters) ladder = ladderSelectors(ladder);
  checkArray('input.total', total, Int32Array, 0);
  const n = total.length;
  checkArray('input.errors1', errors1, Int32Array, n);
  checkArray('input.errors2', errors2, Int32Array, n);
  checkArray('input.errors3', errors3, Int32Array, n);
  if (duration !== null) checkArray('input.duration', duration, Int32Array, n);
  if (letters && ladder.length !== n) {
    throw new RangeError(`qx-mark: input.ladder has ${ladder.length} letters for ${n} attempts`);
  }
  if (typeof ladder === 'string') ladder = new Uint8Array(n).fill(ladderSelect(ladder, 'input.ladder'));
  if (ladder !== null) checkArray('input.ladder', ladder, Uint8Array, n);
  checkArray('output.score', scores, Int32Array, n);
  checkArray('output.grade', grades, Uint8Array, n);
  if (overlaps(scores, grades, n)) {
    throw new RangeError('qx-mark: output.score and output.grade share memory; each needs its own');
  }
  const apart = (array) => (array !== null && (overlaps(array, scores, n) || overlaps(array, grades, n))
    ? array.slice(0, n) : array);
  [total, errors1, errors2, errors3, duration, ladder] = [total, errors1, errors2, errors3, duration, ladder].map(apart);
  if (!raw) {
    // Checked before anything is written, so a bad row leaves the output as it was.
    for (let i = 0; i < n; ++i) {
      if (duration !== null && (duration[i] < DURATION_MIN || duration[i] > DURATION_MAX)) {
        checkInteger(`input.duration[${i}]`, duration[i], DURATION_MIN, DURATION_MAX, DURATION_WHY);
      }
      if (ladder !== null && ladder[i] > 1) {
        throw new RangeError(`qx-mark: input.ladder[${i}] must be 0 (a) or 1 (b), got ${ladder[i]}`);
      }
    }
  }
  for (let i = 0; i < n; ++i) {
    scores[i] = call(total[i], errors1[i], errors2[i], errors3[i],
      duration === null ? DEFAULT_DURATION : duration[i], ladder === null ? DEFAULT_SELECT : ladder[i]);
    grades[i] = lastCode;
  }
  return n;
}

/** The Shift-JIS bytes of the label with this grade code. */
export function gradeBytes(code) {
  checkInteger('grade code', code, 0, labels.length - 1);
  return labels[code].slice();
}

/** The 27 grade labels by grade code, '失格' (0) up to '十段' (26). */
export const GRADES = names;
