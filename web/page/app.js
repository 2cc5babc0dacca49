// The grading page: one attempt graded as it is typed, and a file graded in
// a worker (worker.js) with the class's grade distribution, its graded rows
// and the rows that could not be graded, and the download. Every grade,
// count and message comes from the engine; this file only shows them, in
// Japanese or English (i18n.js).
import { GRADES } from './qx-mark/index.js';
import { gradedFileName, gradeTexts, ladderSpans, loadEngine, summaryWords } from './attempt.js';
import { renderChart } from './chart.js';
import { pickedColumns, renderPicker } from './columns.js';
import { element } from './dom.js';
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
// The download's name waits for the engine too.
loadEngine().then(() => {
  showAttempt();
  if (current?.data == null) return;
  showDownload();
  showResults();
}, (e) => {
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
let current = null; // { file, columnWords, headerWords, format, data, table } of the file graded last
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

// Drops what the last file showed. again: the same file is graded again
// (an option changed), and what it showed stays in view until the new
// results replace it.
function clearResults(again) {
  if (downloadUrl !== null) URL.revokeObjectURL(downloadUrl);
  downloadUrl = null;
  $('download').hidden = true;
  $('download-form').textContent = '';
  detectionNote.textContent = '';
  if (again) {
    $('results').setAttribute('aria-busy', 'true');
  } else {
    $('columns').hidden = true;
    $('header-rows').hidden = true;
    $('results').hidden = true;
    $('problems').hidden = true;
    $('absent').hidden = true;
    table.clear();
    picker = null;
    offeredRows = null;
  }
  current = null;
}

// The download's name, as the command names its output beside the file:
// in the sheet's language (the engine's catalogue words it); null until
// the page's engine is ready.
function downloadName(file, format, lang) {
  const base = file.name.replace(/\.[^.]*$/, '');
  const extension = format === 'jsonl' ? '.jsonl' : /\.[^.]+$/.exec(file.name)?.[0] ?? '.csv';
  return gradedFileName(base, extension, lang);
}

const CHARSETS = { 'UTF-8': 'utf-8', 'Shift-JIS': 'shift_jis', 'UTF-16': 'utf-16' };

// The download link and the note on its encoding and delimiter.
function showDownload() {
  const { file, data, format } = current;
  if (data.output.size === 0) return;
  const { details } = data;
  const name = downloadName(file, format, details.sheetLang);
  if (name === null) return; // shown once the engine is ready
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
  $('results').removeAttribute('aria-busy');
  if (!graded) return;
  renderChart($('chart'), details.summary, GRADES, summaryWords(currentLanguage()));
  $('chart-heading').hidden = details.summary.graded === 0;
  showTable();
  $('problems').hidden = details.problems.length === 0;
  if (details.problems.length > 0) renderProblems($('problem-list'), details.problems, data.ungraded);
}

// The table and the absent students, once both the rows and the file's
// summary are in. Until then a file graded again keeps the last ones.
function showTable() {
  const rows = current?.table;
  const ready = rows != null && current.data != null && current.data.exitStatus !== 2;
  $('table-failed').textContent = ready && rows.failed ? t('table.failed', { message: rows.failed }) : '';
  if (!ready) {
    $('table-heading').hidden = table.data === null;
    return;
  }
  $('table-heading').hidden = false;
  if (table.data?.cells !== rows.cells) {
    const { summary } = current.data.details;
    table.show({ ...rows, graded: summary.graded, ranks: summary.ranks }, current.again);
  } else {
    table.render();
  }
  // Named by their own fields (number and name), as the table names them.
  const absent = rows.absent ?? [];
  $('absent').hidden = absent.length === 0;
  $('absent-list').replaceChildren(...absent.map(({ line, cells }) =>
    element('li', { text: table.who(cells) || t('problems.line', { line: formatNumber(line) }) })));
}

// The column picker over a header's names: one form, whose choice grades
// at once (the picker's button too) and is kept for the next file with the
// same header. headerWords: the --header-row the names are on, if any.
let picker = null; // { names, headerWords } of the picker shown
function showPicker(names, headerWords, picked = []) {
  const { file } = current;
  picker = { names, headerWords };
  $('columns').hidden = false;
  renderPicker($('column-form'), pickerHeader(names, current.data.details), (words) => {
    remember(columnsKey(names), JSON.stringify(words));
    gradeFile(file, [...headerWords, ...words], true);
  }, picked);
}

// Grades with the picker's columns once every required one is picked.
function submitIfComplete() {
  const selects = [...$('column-form').querySelectorAll('select')];
  if (selects.every((s) => !s.required || s.value !== '')) $('column-form').requestSubmit();
}
$('column-form').addEventListener('change', submitIfComplete);

// No row the engine looked at has the names the columns need: the rows,
// to choose the header from (as --header-row takes it), in the picker's
// form; the picker follows the row chosen.
let offeredRows = null; // the rows offered, while they are
function showHeaderRows(rows, line) {
  offeredRows = rows;
  const select = $('header-row');
  select.replaceChildren(...rows.map(({ line: at, names }) => element('option',
    { value: String(at), text: t('headerRows.row', { line: formatNumber(at), names: names.filter((n) => n !== '').join(' | ') }) })));
  select.value = String(line);
  $('header-rows').hidden = false;
  select.onchange = () => {
    const row = rows.find((r) => String(r.line) === select.value);
    remember(headerRowKey(rows[0].names), JSON.stringify([`--header-row=${row.line}`]));
    showPicker(row.names, [`--header-row=${row.line}`], keptColumns(row.names, current.data.details) ?? []);
    submitIfComplete();
  };
}

// A file the engine could not map: the columns kept for its header grade
// at once (once: a kept choice that fails is shown to change), else the
// picker.
function showUnmapped(details) {
  const { file, columnWords } = current;
  const picked = columnWords.filter((w) => w.startsWith('--column='));
  const given = columnWords.filter((w) => w.startsWith('--header-row='));
  let names = details.header;
  let headerWords = given;
  const rows = details.headerRows;
  // The engine offers the row the columns are picked from (headerLine);
  // only when no row could be the header are the rows offered, the one
  // kept for them, if any, chosen and offered to change.
  const offered = rows.find((r) => r.line === details.headerLine);
  if (rows.length > 1 && given.length === 0 && offered === undefined) {
    const keptRow = keptHeaderRow(rows);
    const row = rows.find((r) => keptRow?.[0] === `--header-row=${r.line}`) ?? rows[0];
    names = row.names;
    headerWords = row === rows[0] ? [] : [`--header-row=${row.line}`];
    showHeaderRows(rows, row.line);
  } else if (given.length > 0 && offeredRows !== null) {
    showHeaderRows(offeredRows, Number(given[0].slice('--header-row='.length)));
  }
  const kept = picked.length === 0 ? keptColumns(names, details) : null;
  if (kept !== null && kept.length > 0) {
    // The rows stay offered while the file is graded with one of them.
    const rowsOffered = offeredRows;
    gradeFile(file, [...headerWords, ...kept], current.again);
    offeredRows = rowsOffered;
    return;
  }
  showPicker(names, headerWords, picked);
}

// Brings the file's outcome into view, once per file chosen.
let scrollPending = false;
function scrollToOutcome() {
  if (!scrollPending) return;
  scrollPending = false;
  $('choices').scrollIntoView({ block: 'start', behavior: 'smooth' });
}

function showDone(data) {
  current.data = data;
  const { file, columnWords } = current;
  showDownload();
  const { details } = data;
  detectionNote.textContent = details.detection;
  if (data.exitStatus === 2) {
    showResults();
    const parts = [['file.notGraded', { name: file.name, message: data.message }]];
    if (data.rows > 0) parts.push(data.rows === 1 ? ['file.rowBefore', {}] : ['file.rowsBefore', { rows: formatNumber(data.rows) }]);
    if (data.status === 'read-error') parts.push(['file.commandHint', {}]);
    setStatus(...parts);
    // Columns to pick: the header lacked some, or two of its fields' names
    // fold to one, which only their positions tell apart.
    if (data.status === 'bad-header' && (details.missingColumns || details.sameNames.length > 0)) showUnmapped(details);
    if (current?.data === data) scrollToOutcome();
    return;
  }
  const { summary } = details;
  const params = { name: file.name, students: formatNumber(summary.graded + summary.ungraded + summary.absent),
    graded: formatNumber(summary.graded), ungraded: formatNumber(summary.ungraded), absent: formatNumber(summary.absent) };
  const parts = [[summary.ungraded === 0 ? 'file.allGraded' : 'file.someUngraded', params]];
  if (summary.absent > 0) parts.push(['file.absent', params]);
  if (details.headerLine > 1) parts.push(['file.headerLine', { line: formatNumber(details.headerLine) }]);
  setStatus(...parts);
  // Columns picked by hand (or kept from before) stay shown, to change.
  const picked = columnWords.filter((w) => w.startsWith('--column='));
  const headerWords = columnWords.filter((w) => w.startsWith('--header-row='));
  if (picked.length > 0) {
    if (offeredRows !== null) showHeaderRows(offeredRows, details.headerLine);
    showPicker(details.header, headerWords, picked);
  }
  showResults();
  scrollToOutcome();
}

// Grades file with the page's options and words (--column and
// --header-row). again: the file shown is graded again, its results kept
// in view meanwhile.
function gradeFile(file, columnWords = [], again = false) {
  finish();
  clearResults(again);
  $('progress').hidden = false;
  $('progress').value = 0;
  $('stop').hidden = false;
  setStatus(['file.grading', { name: file.name }]);
  const format = $('format').value;
  const words = [...optionWords(), ...columnWords];
  chosen = { file, columnWords, words: words.join('\n') };
  current = { file, columnWords, headerWords: columnWords.filter((w) => w.startsWith('--header-row=')), format, again,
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
  worker.postMessage({ type: 'grade', file, words, tableWords: tableWords(columnWords),
    lang: currentLanguage(), tuning: TUNING });
}

// The file chosen last, graded again at once when an option changes:
// { file, columnWords, words: the run's words }.
let chosen = null;
function gradeAgain() {
  if (chosen === null || [...optionWords(), ...chosen.columnWords].join('\n') === chosen.words) return;
  gradeFile(chosen.file, chosen.columnWords, true);
}
for (const id of ['ladder', 'blank-errors', 'input-encoding', 'format', 'encoding']) $(id).addEventListener('change', gradeAgain);

$('stop').addEventListener('click', () => {
  if (worker === null) return;
  finish();
  chosen = null;
  setStatus(['file.stopped', {}]);
});

function gradeFiles(files) {
  if (files.length > 1) {
    setStatus(['file.several', { count: files.length }]);
    return;
  }
  if (files.length === 1) {
    scrollPending = true;
    gradeFile(files[0]);
  }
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
      columnValues: current.columnWords.filter((w) => w.startsWith('--column=')).map((w) => w.slice('--column='.length)),
      summary: current.data.details.summary });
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
  if (!$('columns').hidden && picker !== null) {
    const form = $('column-form');
    showPicker(picker.names, picker.headerWords,
      [...form.querySelectorAll('select')].filter((s) => s.value !== '').map((s) => `--column=${s.name}=${s.value}`));
  }
  if (offeredRows !== null && !$('header-rows').hidden) showHeaderRows(offeredRows, Number($('header-row').value));
  if (!$('results').hidden) showResults();
});
