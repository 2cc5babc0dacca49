// Grades a dropped or picked file off the page's thread: the batch rules of
// batch.js with the qx-mark package's grading.
import { GRADES, gradeMany } from './qx-mark/index.js';
import { gradeCsv } from './batch.js';

const encoder = new TextEncoder();
const engine = { gradeMany, grades: GRADES.map((g) => encoder.encode(g)) };
// Shown on the page; the full list is in the file's error column.
const SHOWN_PROBLEMS = 200;

self.onmessage = async ({ data }) => {
  try {
    const input = new Uint8Array(await data.file.arrayBuffer());
    const result = gradeCsv(input, engine, {
      onProgress: (done, total) => self.postMessage({ type: 'progress', done, total }),
    });
    const lines = new TextDecoder().decode(result.diagnostics).split('\n');
    const problems = lines.slice(0, SHOWN_PROBLEMS).join('\n') +
      (lines.length - 1 > SHOWN_PROBLEMS ? `\n… and ${lines.length - 1 - SHOWN_PROBLEMS} more` : '');
    self.postMessage({
      type: 'done', status: result.status, rows: result.rows, ungraded: result.ungraded,
      message: new TextDecoder().decode(Uint8Array.from(result.message, (c) => c.charCodeAt(0))),
      output: result.output, problems,
    }, [result.output.buffer]);
  } catch (e) {
    self.postMessage({ type: 'error', message: String(e && e.message ? e.message : e) });
  }
};
