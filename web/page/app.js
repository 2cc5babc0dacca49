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

let worker = null;
let downloadUrl = null;

function gradeFile(file) {
  if (worker !== null) worker.terminate();
  if (downloadUrl !== null) URL.revokeObjectURL(downloadUrl);
  downloadUrl = null;
  $('download').hidden = true;
  $('problems').hidden = true;
  $('progress').hidden = false;
  $('progress').value = 0;
  $('file-status').textContent = `Grading ${file.name}…`;
  worker = new Worker(new URL('./worker.js', import.meta.url), { type: 'module' });
  worker.onmessage = ({ data }) => {
    if (data.type === 'progress') {
      $('progress').value = data.total === 0 ? 1 : data.done / data.total;
      return;
    }
    worker.terminate();
    worker = null;
    $('progress').hidden = true;
    if (data.type === 'error') {
      $('file-status').textContent = `${file.name} could not be graded: ${data.message}`;
      return;
    }
    if (data.status === 2) {
      $('file-status').textContent = `${file.name} was not graded: ${data.message}`;
      return;
    }
    const name = file.name.replace(/\.[^.]*$/, '') + '-graded.csv';
    downloadUrl = URL.createObjectURL(new Blob([data.output], { type: 'text/csv;charset=utf-8' }));
    const link = $('download');
    link.href = downloadUrl;
    link.download = name;
    link.textContent = `Download ${name}`;
    link.hidden = false;
    $('file-status').textContent = data.ungraded === 0
      ? `All ${data.rows} rows graded.`
      : `${data.rows - data.ungraded} of ${data.rows} rows graded; ${data.ungraded} could not be (their error column says why).`;
    if (data.problems !== '') {
      $('problem-lines').textContent = data.problems;
      $('problems').hidden = false;
    }
  };
  worker.onerror = (e) => {
    $('progress').hidden = true;
    $('file-status').textContent = `${file.name} could not be graded: ${e.message}`;
  };
  worker.postMessage({ file });
}

$('file').addEventListener('change', () => {
  if ($('file').files.length > 0) gradeFile($('file').files[0]);
});
const drop = $('drop');
drop.addEventListener('dragover', (e) => {
  e.preventDefault();
  drop.classList.add('over');
});
drop.addEventListener('dragleave', () => drop.classList.remove('over'));
drop.addEventListener('drop', (e) => {
  e.preventDefault();
  drop.classList.remove('over');
  if (e.dataTransfer.files.length > 0) gradeFile(e.dataTransfer.files[0]);
});
