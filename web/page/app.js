// The grading page: one attempt graded as it is typed, and a file graded in
// a worker (worker.js) with the class's grade distribution, its graded rows
// and the rows that could not be graded, and the download. Every grade,
// count and message comes from the engine; this file only shows them, in
// Japanese or English (i18n.js).
import { GRADES } from './qx-mark/index.js';
import { gradeTexts, loadEngine } from './attempt.js';
import { renderChart } from './chart.js';
import { renderPicker } from './columns.js';
import { applyTexts, currentLanguage, formatNumber, onLanguageChange, setLanguage, startLanguage, t } from './i18n.js';
import { renderProblems } from './problems.js';
import { GradedTable } from './table.js';

const $ = (id) => document.getElementById(id);
const FIELDS = ['total', 'errors1', 'errors2', 'errors3', 'duration'];
const FAULT_TEXT = { 'empty': 'fault.empty', 'not-integer': 'fault.notInteger', 'too-wide': 'fault.tooWide',
  'out-of-range': 'fault.durationRange' };

startLanguage();
for (const button of document.querySelectorAll('button[data-language]')) {
  button.addEventListener('click', () => setLanguage(button.dataset.language));
}
function showLanguage() {
  for (const button of document.querySelectorAll('button[data-language]')) {
    button.setAttribute('aria-pressed', String(button.dataset.language === currentLanguage()));
  }
}
showLanguage();

// --- One attempt ---

function showAttempt() {
  const texts = FIELDS.map((id) => $(id).value);
  const answer = gradeTexts(texts);
  const faults = answer?.faults ?? [];
  for (const id of FIELDS) $(id).setAttribute('aria-invalid', String(faults.some((f) => f.field === id)));
  const graded = answer !== null && faults.length === 0;
  $('score').textContent = graded ? String(answer.score) : '–';
  for (const [i, letter] of ['a', 'b'].entries()) {
    const ladder = graded ? answer.ladders[i] : null;
    $(`grade-${letter}`).textContent = ladder ? GRADES[ladder.grade] : '–';
    let next = '';
    if (ladder?.next != null) next = t('next.points', { grade: GRADES[ladder.next], points: formatNumber(ladder.points) });
    else if (ladder) next = t(ladder.why === 'top' ? 'next.top' : 'next.disqualified');
    $(`next-${letter}`).textContent = next;
  }
  const first = faults[0];
  $('attempt-error').textContent = first === undefined ? ''
    : t(FAULT_TEXT[first.kind], { field: t(`field.${first.field}`), text: texts[FIELDS.indexOf(first.field)] });
}

$('attempt').addEventListener('input', showAttempt);
$('attempt').addEventListener('submit', (e) => e.preventDefault());
showAttempt();
loadEngine().then(showAttempt, (e) => {
  $('attempt-error').textContent = String(e && e.message ? e.message : e);
});

// --- A file ---

// A worker is started ahead of time, so the engine is compiled before a
// file arrives: it grades the file for the download, then again as JSON
// Lines for the table. Each file uses a fresh one and starts the next
// file's at once.
let spare = null;
let worker = null;
let downloadUrl = null;
// What the file part shows, kept so that a change of language redraws it.
let status = []; // the texts of #file-status: [key, params] each
let current = null; // { file, columnWords, format, data, table } of the file graded last
const table = new GradedTable($('table'));

function startWorker() {
  spare = new Worker(new URL('./worker.js', import.meta.url), { type: 'module' });
}

// The options a user of `qxmark batch` would type for the page's choices;
// the defaults are left out, so that a file graded as it came is graded
// with no option at all, as `qxmark batch FILE`.
function optionWords() {
  const words = [];
  if ($('input-encoding').value !== 'auto') words.push(`--input-encoding=${$('input-encoding').value}`);
  if ($('format').value !== 'csv') words.push(`--format=${$('format').value}`);
  if ($('encoding').value !== 'auto') words.push(`--encoding=${$('encoding').value}`);
  return words;
}

// The table's run: the same input and columns, as JSON Lines.
function tableWords(columnWords) {
  const words = ['--format=jsonl', '--max-errors=0', ...columnWords];
  if ($('input-encoding').value !== 'auto') words.unshift(`--input-encoding=${$('input-encoding').value}`);
  return words;
}

// Shows texts, each [key, params], one after the other.
function setStatus(...parts) {
  status = parts;
  $('file-status').textContent = status.map(([key, params]) => t(key, params)).join('');
}

function finish() {
  if (worker !== null) worker.terminate();
  worker = null;
  $('progress').hidden = true;
  $('stop').hidden = true;
}

function clearResults() {
  if (downloadUrl !== null) URL.revokeObjectURL(downloadUrl);
  downloadUrl = null;
  $('download').hidden = true;
  $('download-form').textContent = '';
  $('columns').hidden = true;
  $('results').hidden = true;
  $('problems').hidden = true;
  table.clear();
  current = null;
}

function downloadName(file, format) {
  const base = file.name.replace(/\.[^.]*$/, '');
  const extension = /\.[^.]+$/.exec(file.name)?.[0] ?? '.csv';
  return `${base}-graded${format === 'jsonl' ? '.jsonl' : extension}`;
}

const CHARSETS = { 'UTF-8': 'utf-8', 'Shift-JIS': 'shift_jis', 'UTF-16': 'utf-16' };

// The download link and the note on its encoding and delimiter.
function showDownload() {
  const { file, data, format } = current;
  if (data.output.size === 0) return;
  const name = downloadName(file, format);
  const { details } = data;
  if (downloadUrl === null) {
    const type = format === 'jsonl' ? 'application/jsonl'
      : `text/csv;charset=${CHARSETS[details.output.encoding] ?? 'utf-8'}`;
    downloadUrl = URL.createObjectURL(new Blob([data.output], { type }));
  }
  const link = $('download');
  link.href = downloadUrl;
  link.download = name;
  link.textContent = t('file.download', { name });
  link.hidden = false;
  $('download-form').textContent = format === 'jsonl' ? '' : t('file.form', {
    encoding: details.output.encoding + (details.output.byteOrderMark ? t('bom') : ''),
    delimiter: t(`delimiter.${details.delimiter}`),
  });
}

// The chart, the table and the problem rows of a graded file.
function showResults() {
  const { data } = current;
  const { details } = data;
  const graded = data.exitStatus !== 2;
  $('results').hidden = !graded;
  if (!graded) return;
  renderChart($('chart'), details.summary, GRADES);
  $('chart-heading').hidden = details.summary.graded === 0;
  showTable();
  $('problems').hidden = details.problems.length === 0;
  if (details.problems.length > 0) renderProblems($('problem-list'), details.problems, data.ungraded);
}

// The table, once both its rows and the file's summary are in.
function showTable() {
  const rows = current?.table;
  const ready = rows != null && current.data != null && current.data.exitStatus !== 2;
  $('table-heading').hidden = !ready;
  if (!ready) return;
  if (table.data?.cells !== rows.cells) {
    table.show({ ...rows, graded: current.data.details.summary.graded });
  } else {
    table.render();
  }
}

// A header without the names grading needs: its columns to choose from.
function showPicker(chosen = []) {
  const { file, data } = current;
  $('columns').hidden = false;
  renderPicker($('column-form'), data.details, (words) => gradeFile(file, words), chosen);
}

function showDone(data) {
  current.data = data;
  const { file, columnWords } = current;
  showDownload();
  const { details } = data;
  if (data.exitStatus === 2) {
    const parts = [['file.notGraded', { name: file.name, message: data.message }]];
    if (data.rows > 0) parts.push(data.rows === 1 ? ['file.rowBefore', {}] : ['file.rowsBefore', { rows: formatNumber(data.rows) }]);
    if (data.status === 'read-error') parts.push(['file.commandHint', {}]);
    setStatus(...parts);
    if (data.status === 'bad-header' && details.missingColumns) showPicker(columnWords);
    return;
  }
  const params = { name: file.name, rows: formatNumber(data.rows), graded: formatNumber(data.rows - data.ungraded),
    ungraded: formatNumber(data.ungraded) };
  setStatus([data.ungraded === 0 ? 'file.allGraded' : 'file.someUngraded', params]);
  showResults();
}

function gradeFile(file, columnWords = []) {
  finish();
  clearResults();
  $('progress').hidden = false;
  $('progress').value = 0;
  $('stop').hidden = false;
  setStatus(['file.grading', { name: file.name }]);
  const format = $('format').value;
  current = { file, columnWords, format, data: null, table: null };
  const failed = (message) => {
    finish();
    // After the download's run, only the table is lost.
    if (current.data === null) setStatus(['file.browserFailed', { name: file.name, message }], ['file.commandHint', {}]);
  };
  worker = spare;
  startWorker();
  worker.onmessage = ({ data }) => {
    if (data.type === 'progress') $('progress').value = data.total === 0 ? 1 : data.done / data.total;
    if (data.type === 'error') failed(data.message);
    if (data.type === 'done') {
      // The table's run goes on (a refused file gets none); the next file
      // ends it.
      $('progress').hidden = true;
      $('stop').hidden = true;
      if (data.exitStatus === 2) finish();
      showDone(data);
    }
    if (data.type === 'table') {
      finish();
      current.table = data;
      showTable();
    }
  };
  worker.onerror = (e) => failed(e.message);
  worker.postMessage({ type: 'grade', file, words: [...optionWords(), ...columnWords], tableWords: tableWords(columnWords) });
}

$('stop').addEventListener('click', () => {
  if (worker === null) return;
  finish();
  setStatus(['file.stopped', {}]);
});

function gradeFiles(files) {
  if (files.length > 1) {
    setStatus(['file.several', { count: files.length }]);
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
$('print').addEventListener('click', () => window.print());
startWorker();

// A change of language redraws what this file wrote; the marked texts are
// redrawn by i18n.js.
onLanguageChange(() => {
  showLanguage();
  applyTexts();
  showAttempt();
  setStatus(...status);
  if (current?.data == null) return;
  showDownload();
  if (!$('columns').hidden) {
    const form = $('column-form');
    showPicker([...form.querySelectorAll('select')].filter((s) => s.value !== '').map((s) => `--column=${s.name}=${s.value}`));
  }
  if (!$('results').hidden) showResults();
});
