// The grading page: one attempt graded as it is typed, and a file graded in
// a worker (worker.js) with the class's grade distribution, its graded rows
// and the rows that could not be graded, and the download. Every grade,
// count and message comes from the engine; this file only shows them, in
// Japanese or English (i18n.js).
import { GRADES } from './qx-mark/index.js';
import { gradeTexts, ladderSpans, loadEngine } from './attempt.js';
import { renderChart } from './chart.js';
import { pickedColumns, renderPicker } from './columns.js';
import { applyTexts, currentLanguage, formatNumber, onLanguageChange, setLanguage, startLanguage, t } from './i18n.js';
import { buildReport, buildSlips } from './print.js';
import { renderProblems } from './problems.js';
import { GradedTable } from './table.js';

const $ = (id) => document.getElementById(id);
const FIELDS = ['total', 'errors1', 'errors2', 'errors3', 'duration'];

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
  const answer = gradeTexts(texts, currentLanguage());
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
  // Worded by the engine, as the command words the same cell in a file.
  $('attempt-error').textContent = faults[0]?.message ?? '';
  const spans = ladderSpans();
  $('ladder-note').textContent = spans === null ? '' : t('note.ladders', { aLowest: formatNumber(spans[0].lowest),
    aHighest: formatNumber(spans[0].highest), bLowest: formatNumber(spans[1].lowest), bHighest: formatNumber(spans[1].highest) });
}

$('attempt').addEventListener('input', showAttempt);
$('attempt').addEventListener('submit', (e) => e.preventDefault());
showAttempt();
loadEngine().then(showAttempt, (e) => {
  $('attempt-error').textContent = String(e && e.message ? e.message : e);
});

// --- A file ---

// A worker is started ahead of time, so the engine is compiled (and the
// workers a large file's pieces go to are started) before a file arrives:
// it grades the file for the download, then again as JSON Lines for the
// table. Each file uses a fresh one; the next file's is started once the
// download's run is over, so as not to take the cores it grades on.
let spare = null;
let worker = null;
let downloadUrl = null;
// What the file part shows, kept so that a change of language redraws it.
let status = []; // the texts of #file-status: [key, params] each
let current = null; // { file, columnWords, headerWords, headerRows, format, data, table } of the file graded last
const table = new GradedTable($('table'), GRADES);
// The engine's note on how it took the file's encoding (a close call, a
// byte-order mark overruled), as the command prints it: in the language
// the file was graded in, as the engine's other texts.
const detectionNote = document.createElement('p');
detectionNote.id = 'detection-note';
detectionNote.className = 'note';
$('file-status').after(detectionNote);

// How the worker spreads the download's run over cores, as the address
// asks (?cores=N&pieceBytes=N, for tests and benchmarks); else its own
// choice (cores.js).
const TUNING = Object.fromEntries([...new URLSearchParams(location.search)]
  .filter(([key, value]) => (key === 'cores' || key === 'pieceBytes') && /^[1-9]\d*$/.test(value))
  .map(([key, value]) => [key, Number(value)]));

function startWorker() {
  spare = new Worker(new URL('./worker.js', import.meta.url), { type: 'module' });
  // A worker the browser would not start fails before a file is given to
  // it: kept to say so then.
  const started = spare;
  started.addEventListener('error', (e) => {
    started.failure = e.message || t('file.workerFailed');
  });
}

// The choices a teacher makes once and keeps: the ladder for rows without
// one and whether an empty error cell is 0, remembered in localStorage;
// and, per header, the columns picked and the header's row. Every local
// page opened from file:// shares that storage, so a kept value is taken
// only when it is one the page itself offers (a ladder of the list, a
// header's own columns, a row among those offered) and dropped otherwise:
// what the page shows is what the engine is given.
const REMEMBERED = { ladder: 'qx-mark-ladder', blankErrors: 'qx-mark-blank-errors' };

function remembered(key) {
  try {
    return localStorage.getItem(key);
  } catch {
    return null; // storage refused (a private window, say): nothing is kept
  }
}

function remember(key, value) {
  try {
    if (value === null) localStorage.removeItem(key);
    else localStorage.setItem(key, value);
  } catch {
    // Kept for this page only.
  }
}

// The words chosen for a file, kept under its first row's names: the
// columns picked for a header, and the row picked as the header.
const columnsKey = (names) => `qx-mark-columns:${JSON.stringify(names)}`;
const headerRowKey = (names) => `qx-mark-header-row:${JSON.stringify(names)}`;

// The words kept under key if valid(words) says they are the page's own
// words for this file; else null, and what was kept is dropped.
function keptWords(key, valid) {
  const text = remembered(key);
  if (text === null) return null;
  let words = null;
  try {
    words = JSON.parse(text);
  } catch {
    // not the page's
  }
  if (Array.isArray(words) && words.length > 0 && words.every((w) => typeof w === 'string') && valid(words)) return words;
  remember(key, null);
  return null;
}

// What the picker is given for a row's names, of the run whose details
// these are: the names the engine found alike are its header's.
const pickerHeader = (names, details) => ({ header: names, columns: details.columns,
  sameNames: names === details.header ? details.sameNames : [] });

// The columns kept for a row's names, if the picker offers them.
const keptColumns = (names, details) => keptWords(columnsKey(names),
  (words) => pickedColumns(words, pickerHeader(names, details)) !== null);

// The header's row kept for these rows: one of them.
const keptHeaderRow = (rows) => keptWords(headerRowKey(rows[0].names), (words) => words.length === 1 &&
  rows.some(({ line }) => words[0] === `--header-row=${line}`));

const keptLadder = remembered(REMEMBERED.ladder);
if ([...$('ladder').options].some((o) => o.value === keptLadder)) $('ladder').value = keptLadder;
else if (keptLadder !== null) remember(REMEMBERED.ladder, null);
const keptBlankErrors = remembered(REMEMBERED.blankErrors);
$('blank-errors').checked = keptBlankErrors === 'true';
if (keptBlankErrors !== 'true' && keptBlankErrors !== 'false' && keptBlankErrors !== null) remember(REMEMBERED.blankErrors, null);
$('ladder').addEventListener('change', () => remember(REMEMBERED.ladder, $('ladder').value));
$('blank-errors').addEventListener('change', () => remember(REMEMBERED.blankErrors, String($('blank-errors').checked)));

// The options a user of `qxmark batch` would type for the page's choices;
// the defaults are left out, so that a file graded as it came is graded
// with no option at all, as `qxmark batch FILE`. The page's language goes
// to the engine as the command's environment does: for messages.
function optionWords() {
  const words = [];
  if ($('input-encoding').value !== 'auto') words.push(`--input-encoding=${$('input-encoding').value}`);
  if ($('format').value !== 'csv') words.push(`--format=${$('format').value}`);
  if ($('encoding').value !== 'auto') words.push(`--encoding=${$('encoding').value}`);
  return [...words, ...gradingWords()];
}

// The options that change what a row is read as, for both runs.
function gradingWords() {
  const words = [];
  if ($('ladder').value !== 'a') words.push(`--ladder=${$('ladder').value}`);
  if ($('blank-errors').checked) words.push('--blank-errors-are-zero');
  return words;
}

// The table's run: the same input and columns, as JSON Lines.
function tableWords(columnWords) {
  const words = ['--format=jsonl', '--line-numbers', '--max-errors=0', ...gradingWords(), ...columnWords];
  if ($('input-encoding').value !== 'auto') words.unshift(`--input-encoding=${$('input-encoding').value}`);
  return words;
}

// Shows texts, each [key, params], one after the other.
function setStatus(...parts) {
  status = parts;
  $('file-status').textContent = status.map(([key, params]) => t(key, params)).join('');
}

// Ends the file's worker, if any, and has the next file's ready.
function finish() {
  if (worker !== null) worker.terminate();
  worker = null;
  if (spare === null) startWorker();
  $('progress').hidden = true;
  $('stop').hidden = true;
}

function clearResults() {
  if (downloadUrl !== null) URL.revokeObjectURL(downloadUrl);
  downloadUrl = null;
  $('download').hidden = true;
  $('download-form').textContent = '';
  detectionNote.textContent = '';
  $('columns').hidden = true;
  $('header-rows').hidden = true;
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
  $('table-failed').textContent = ready && rows.failed ? t('table.failed', { message: rows.failed }) : '';
  if (!ready) return;
  if (table.data?.cells !== rows.cells) {
    table.show({ ...rows, graded: current.data.details.summary.graded });
  } else {
    table.render();
  }
}

// A header without the names grading needs: its columns to choose from.
// The choice is kept for the next file with the same header.
function showPicker(chosen = []) {
  const { file, data } = current;
  const { header } = data.details;
  $('columns').hidden = false;
  renderPicker($('column-form'), data.details, (words) => {
    remember(columnsKey(header), JSON.stringify(words));
    gradeFile(file, [...current.headerWords, ...words], current.headerRows);
  }, chosen);
}

// No row among the first ones names the columns: the rows to choose the
// header from, as --header-row takes it; they stay offered, the row
// graded with picked, while the file is graded again with one of them.
function showHeaderRows() {
  const { file, headerRows: rows, headerWords } = current;
  const select = $('header-row');
  select.replaceChildren(...rows.map(({ line, names }) => {
    const option = document.createElement('option');
    option.value = String(line);
    option.textContent = t('headerRows.row', { line: formatNumber(line), names: names.filter((n) => n !== '').join(' | ') });
    return option;
  }));
  if (headerWords.length > 0) select.value = headerWords[0].slice('--header-row='.length);
  $('header-rows').hidden = false;
  $('header-row-form').onsubmit = (e) => {
    e.preventDefault();
    const words = [`--header-row=${select.value}`];
    remember(headerRowKey(rows[0].names), JSON.stringify(words));
    gradeFile(file, words, rows);
  };
}

function showDone(data) {
  current.data = data;
  const { file, columnWords } = current;
  showDownload();
  const { details } = data;
  detectionNote.textContent = details.detection;
  if (data.exitStatus === 2) {
    const parts = [['file.notGraded', { name: file.name, message: data.message }]];
    if (data.rows > 0) parts.push(data.rows === 1 ? ['file.rowBefore', {}] : ['file.rowsBefore', { rows: formatNumber(data.rows) }]);
    if (data.status === 'read-error') parts.push(['file.commandHint', {}]);
    setStatus(...parts);
    if (data.status !== 'bad-header') return;
    // A choice kept for this header, or for these rows, grades at once
    // (once: a kept choice that fails is shown to change).
    const picked = columnWords.filter((w) => w.startsWith('--column='));
    if (details.headerRows.length > 1 && current.headerRows === null) current.headerRows = details.headerRows;
    // Columns to pick: the header lacked some, or two of its fields' names
    // fold to one, which only their positions tell apart.
    const pickable = details.missingColumns || details.sameNames.length > 0;
    const kept = pickable && picked.length === 0 ? keptColumns(details.header, details) : null;
    if (kept !== null) {
      gradeFile(file, [...columnWords, ...kept], current.headerRows);
      return;
    }
    const keptRow = details.headerRows.length > 1 && columnWords.length === 0 ? keptHeaderRow(details.headerRows) : null;
    if (keptRow !== null) {
      gradeFile(file, keptRow, details.headerRows);
      return;
    }
    // No row named the columns: the header may be another row, or the
    // first row in names of its own.
    if (current.headerRows !== null) showHeaderRows();
    if (pickable) showPicker(picked);
    return;
  }
  const { summary } = details;
  const params = { name: file.name, students: formatNumber(summary.graded + summary.ungraded + summary.absent),
    graded: formatNumber(summary.graded), ungraded: formatNumber(summary.ungraded), absent: formatNumber(summary.absent) };
  const parts = [[summary.ungraded === 0 ? 'file.allGraded' : 'file.someUngraded', params]];
  if (summary.absent > 0) parts.push(['file.absent', params]);
  if (details.headerLine > 1) parts.push(['file.headerLine', { line: formatNumber(details.headerLine) }]);
  setStatus(...parts);
  // Columns and a header row picked by hand (or kept from before) stay
  // shown, to change.
  if (current.headerRows !== null) showHeaderRows();
  const picked = columnWords.filter((w) => w.startsWith('--column='));
  if (picked.length > 0) showPicker(picked);
  showResults();
}

// Grades file with the page's options and columnWords (--column and
// --header-row); headerRows: the rows offered as the header, while they
// are.
function gradeFile(file, columnWords = [], headerRows = null) {
  finish();
  clearResults();
  $('progress').hidden = false;
  $('progress').value = 0;
  $('stop').hidden = false;
  setStatus(['file.grading', { name: file.name }]);
  const format = $('format').value;
  current = { file, columnWords, headerWords: columnWords.filter((w) => w.startsWith('--header-row=')), headerRows, format,
    data: null, table: null };
  const failed = (message) => {
    finish();
    // After the download's run, only the table is lost.
    if (current.data === null) setStatus(['file.browserFailed', { name: file.name, message }], ['file.commandHint', {}]);
  };
  worker = spare;
  spare = null;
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
      if (spare === null) startWorker();
    }
    if (data.type === 'table') {
      finish();
      current.table = data;
      showTable();
    }
  };
  worker.onerror = (e) => failed(e.message || worker.failure);
  if (worker.failure) {
    failed(worker.failure);
    return;
  }
  worker.postMessage({ type: 'grade', file, words: [...optionWords(), ...columnWords], tableWords: tableWords(columnWords),
    lang: currentLanguage(), tuning: TUNING });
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
// Printing: the class report, or the students' slips, built into
// #printout for the print and dropped after it. Printing from the
// browser's own menu prints the report too.
const REPORT_FIELDS = { 'report-class': 'qx-mark-report-class', 'report-test': 'qx-mark-report-test',
  'report-date': 'qx-mark-report-date' };
for (const [id, key] of Object.entries(REPORT_FIELDS)) {
  $(id).value = remembered(key) ?? '';
  $(id).addEventListener('input', () => remember(key, $(id).value.trim() === '' ? null : $(id).value));
}

function preparePrint(kind) {
  if (current?.data == null || current.table == null || table.data === null) return false;
  const info = { className: $('report-class').value.trim(), testName: $('report-test').value.trim(), date: $('report-date').value.trim() };
  if (kind === 'slips') {
    buildSlips($('printout'), info, table, GRADES, { ladder: $('ladder').value, blankErrorsAreZero: $('blank-errors').checked,
      columnValues: current.columnWords.filter((w) => w.startsWith('--column=')).map((w) => w.slice('--column='.length)) });
  } else {
    buildReport($('printout'), info, current, table, GRADES);
  }
  document.body.dataset.print = kind;
  return true;
}

function printOut(kind) {
  if (preparePrint(kind)) window.print();
}

$('print').addEventListener('click', () => printOut('report'));
$('print-slips').addEventListener('click', () => printOut('slips'));
window.addEventListener('beforeprint', () => {
  if (document.body.dataset.print === undefined) preparePrint('report');
});
window.addEventListener('afterprint', () => {
  delete document.body.dataset.print;
  $('printout').replaceChildren();
});
startWorker();
// Seen by index.html's check that the page started.
window.qxMarkStarted = true;
$('start-failed').hidden = true;
document.querySelector('main').hidden = false;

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
  if (!$('header-rows').hidden) showHeaderRows();
  if (!$('results').hidden) showResults();
});
