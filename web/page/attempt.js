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
  const all = [...texts, lang].map((t) => encoder.encode(t.replaceAll('\0', '') + '\0'));
  const size = all.reduce((sum, t) => sum + t.length, 0);
  let at = exports.qx_page_texts(size);
  for (const t of all) {
    new Uint8Array(exports.memory.buffer, at, t.length).set(t);
    at += t.length;
  }
  return JSON.parse(engineText(exports, exports.qx_page_attempt()));
}
