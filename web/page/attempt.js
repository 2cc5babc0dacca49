// One attempt as it is typed, read and graded by the engine (web/engine/
// page.cpp's qx_page_attempt): the grammar file fields follow, so full-width
// digits and signs as a Japanese input method types them are read, and the
// next grade on each ladder from the library's own ladders.
//
// The page's thread has the engine made asynchronously (a browser compiles
// and instantiates only small modules synchronously there); until it is
// ready, grade returns null.
import { engineText, instantiateEngine } from './qx-mark/engine.js';

let exports = null;
const encoder = new TextEncoder();

export async function loadEngine() {
  // This instance grades no file.
  exports = await instantiateEngine(undefined, { asynchronously: true });
}

// texts: the five fields' texts (total, errors1, errors2, errors3,
// duration); lang: 'ja' or 'en', the language of the faults' messages.
// Returns the engine's answer (see page.cpp), or null before the engine is
// ready.
export function gradeTexts(texts, lang) {
  if (exports === null) return null;
  return ask(exports.qx_page_attempt, [...texts, lang]);
}

// Writes texts into the engine's buffer, each ended by a NUL, and returns
// what fn (an export answering JSON) answers, read.
function ask(fn, texts, ...args) {
  const all = texts.map((t) => encoder.encode(t.replaceAll('\0', '') + '\0'));
  const size = all.reduce((sum, t) => sum + t.length, 0);
  let at = exports.qx_page_texts(size);
  for (const t of all) {
    new Uint8Array(exports.memory.buffer, at, t.length).set(t);
    at += t.length;
  }
  return JSON.parse(engineText(exports, fn(...args)));
}

// The field index of total, errors1, errors2, errors3, duration and ladder
// (-1 for none) in a header of these names, with the run's --column values
// (COLUMN=NAME); null for a header the run refuses. The engine must be ready.
export function headerColumns(names, columnValues) {
  return ask(exports.qx_page_columns, [...names, ...columnValues], names.length, columnValues.length).at;
}

// A graded row's score, next grade and counts as the engine read them (see
// page.cpp's qx_page_slip): cells, its total, errors1..3, duration and
// ladder cells ('' for a column the file lacks); ladder: the run's
// --ladder; blankErrorsAreZero: the run's.
export function slipOf(cells, ladder, blankErrorsAreZero) {
  return ask(exports.qx_page_slip, [...cells, ladder, blankErrorsAreZero ? '1' : '']);
}

// The name the command gives its output beside a file named stem +
// extension, in lang ('ja' or 'en'); null before the engine is ready.
export function gradedFileName(stem, extension, lang) {
  return exports === null ? null : ask(exports.qx_page_graded_name, [stem, extension, lang]).name;
}

// The catalogue's words for a summary in lang (see page.cpp's
// qx_page_words); null before the engine is ready.
export function summaryWords(lang) {
  return exports === null ? null : ask(exports.qx_page_words, [lang]);
}

// Each ladder's span, { lowest, highest }, from the library's table; null
// before the engine is ready.
export function ladderSpans() {
  return exports === null ? null : ask(exports.qx_page_ladders, []).ladders;
}
