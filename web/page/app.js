// The grading page: one attempt graded as it is typed, and a file graded in
// a worker (worker.js) and offered for download.
import { getScore } from './qx-mark/index.js';

const $ = (id) => document.getElementById(id);
const COUNT_FIELDS = ['total', 'errors1', 'errors2', 'errors3'];
const LABELS = { total: 'Total', errors1: 'Errors 1', errors2: 'Errors 2', errors3: 'Errors 3', duration: 'Duration' };

// --- One attempt ---

// The text of a field as a number, or a message; the package then checks the range.
function readInteger(id, fallback) {
  const text = $(id).value.trim();
  if (text === '' && fallback !== undefined) return { value: fallback };
  if (!/^[+-]?\d+$/.test(text)) return { error: `${LABELS[id]}: '${text}' is not a whole number` };
  return { value: Number(text) };
}

function showAttempt() {
  const attempt = {};
  let error = '';
  for (const id of [...COUNT_FIELDS, 'duration']) {
    const { value, error: fieldError } = readInteger(id, id === 'duration' ? 300 : undefined);
    $(id).setAttribute('aria-invalid', String(fieldError !== undefined));
    if (fieldError !== undefined && error === '') error = fieldError;
    attempt[id] = value;
  }
  let a = null, b = null;
  if (error === '') {
    try {
      a = getScore({ ...attempt, ladder: 'a' });
      b = getScore({ ...attempt, ladder: 'b' });
    } catch (e) {
      if (!(e instanceof RangeError || e instanceof TypeError)) throw e;
      error = e.message.replace(/^qx-mark: /, '');
      const field = [...COUNT_FIELDS, 'duration'].find((id) => error.startsWith(id + ' '));
      if (field) $(field).setAttribute('aria-invalid', 'true');
    }
  }
  $('score').textContent = a ? String(a.score) : '–';
  $('grade-a').textContent = a ? a.grade : '–';
  $('grade-b').textContent = b ? b.grade : '–';
  $('attempt-error').textContent = error;
}

$('attempt').addEventListener('input', showAttempt);
$('attempt').addEventListener('submit', (e) => e.preventDefault());
showAttempt();

// --- A file ---

// A worker is started ahead of time, so the engine is compiled before a file
// arrives; each grade uses one and the next is started at once.
let spare = null;
let worker = null;
let downloadUrl = null;

function startWorker() {
  spare = new Worker(new URL('./worker.js', import.meta.url), { type: 'module' });
}

// The options a user of `qxmark batch` would type, from the page's choices.
function optionWords() {
  return [`--input-encoding=${$('input-encoding').value}`, `--format=${$('format').value}`,
    `--encoding=${$('encoding').value}`];
}

const COMMAND_HINT = 'The qxmark command grades files of any size: qxmark batch FILE > graded.csv';

function finish() {
  if (worker !== null) worker.terminate();
  worker = null;
  $('progress').hidden = true;
  $('stop').hidden = true;
}

// chosen: the options the file was graded with, whatever the page shows now.
function showDone(file, data, chosen) {
  const { format, encoding } = chosen;
  if (data.output.size > 0) {
    const name = file.name.replace(/\.[^.]*$/, '') + (format === 'jsonl' ? '-graded.jsonl' : '-graded.csv');
    // As the input, the engine chose; the bytes are the same whatever this says.
    const charset = { 'shift_jis': ';charset=shift_jis', 'utf-16': ';charset=utf-16', 'auto': '' }[encoding] ?? ';charset=utf-8';
    const type = format === 'jsonl' ? 'application/jsonl' : `text/csv${charset}`;
    downloadUrl = URL.createObjectURL(new Blob([data.output], { type }));
    const link = $('download');
    link.href = downloadUrl;
    link.download = name;
    link.textContent = `Download ${name}`;
    link.hidden = false;
  }
  if (data.exitStatus === 2) {
    let text = `${file.name} was not graded: ${data.message}`;
    if (data.rows > 0) {
      text += data.rows === 1 ? '; the row read before that is in the download' : `; the ${data.rows} rows read before that are in the download`;
    }
    if (data.status === 'read-error') text += `. ${COMMAND_HINT}`;
    $('file-status').textContent = text;
  } else {
    $('file-status').textContent = data.ungraded === 0
      ? `All ${data.rows} rows graded.`
      : `${data.rows - data.ungraded} of ${data.rows} rows graded; ${data.ungraded} could not be (their error column says why).`;
  }
  if (data.problems !== '') {
    const more = data.problemCount - data.problems.split('\n').length;
    $('problem-lines').textContent = data.problems + (more > 0 ? `\n… and ${more} more` : '');
    $('problems').hidden = false;
  }
}

function gradeFile(file) {
  finish();
  if (downloadUrl !== null) URL.revokeObjectURL(downloadUrl);
  downloadUrl = null;
  $('download').hidden = true;
  $('problems').hidden = true;
  $('progress').hidden = false;
  $('progress').value = 0;
  $('stop').hidden = false;
  $('file-status').textContent = `Grading ${file.name}…`;
  const chosen = { format: $('format').value, encoding: $('encoding').value };
  worker = spare;
  startWorker();
  worker.onmessage = ({ data }) => {
    if (data.type === 'ready') return;
    if (data.type === 'progress') {
      $('progress').value = data.total === 0 ? 1 : data.done / data.total;
      return;
    }
    finish();
    if (data.type === 'error') {
      $('file-status').textContent = `${file.name} could not be graded in this browser: ${data.message}. ${COMMAND_HINT}`;
      return;
    }
    showDone(file, data, chosen);
  };
  worker.onerror = (e) => {
    finish();
    $('file-status').textContent = `${file.name} could not be graded in this browser: ${e.message}. ${COMMAND_HINT}`;
  };
  worker.postMessage({ type: 'grade', file, words: optionWords() });
}

$('stop').addEventListener('click', () => {
  if (worker === null) return;
  finish();
  $('file-status').textContent = 'Stopped; nothing was kept.';
});

function gradeFiles(files) {
  if (files.length > 1) {
    $('file-status').textContent = `${files.length} files were dropped; drop one file at a time.`;
    return;
  }
  if (files.length === 1) gradeFile(files[0]);
}

$('file').addEventListener('change', () => gradeFiles($('file').files));
const drop = $('drop');
drop.addEventListener('dragover', (e) => {
  e.preventDefault();
  drop.classList.add('over');
});
drop.addEventListener('dragleave', () => drop.classList.remove('over'));
drop.addEventListener('drop', (e) => {
  e.preventDefault();
  drop.classList.remove('over');
  gradeFiles(e.dataTransfer.files);
});
startWorker();
