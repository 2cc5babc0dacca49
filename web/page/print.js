// What the page prints for a graded file, built into #printout when asked
// and dropped after printing: the class report (the class, the test and its
// date as typed, each ladder's figures beside its chart, every graded row
// in the table's order, the absent students by name and the rows not
// graded), two A4 pages for a class of 40; or a slip for each student (個人
// 票), in the file's order whatever the table's, several to an A4 page to
// cut apart: name and number, score, grade, the ladder, the rank, the
// points to the next grade, and the counts the engine read from the row
// (attempt.js's slipOf), with a line on the duration when it is not the
// one the ladders are set for.
import { headerColumns, slipOf, summaryWords } from './attempt.js';
import { renderChart } from './chart.js';
import { element } from './dom.js';
import { currentLanguage, formatNumber, t } from './i18n.js';
import { renderProblems } from './problems.js';

const LETTERS = { a: 'A', b: 'B' };
const COUNTS = ['total', 'errors1', 'errors2', 'errors3', 'duration'];

// The report's heading: the test's name (or the page's title), then the
// class and the date as typed.
function heading(info, tag) {
  const parts = [info.className, info.date].filter((s) => s !== '');
  return element('header', { class: 'print-head' },
    element(tag, { text: info.testName || t('title') }),
    ...(parts.length > 0 ? [element('p', { text: parts.join(t('report.separator')) })] : []));
}

// info: { className, testName, date }; file: what app.js keeps of the file
// graded last ({ data, table: the worker's table message }); table: the
// GradedTable shown; grades: the grade names by code.
export function buildReport(container, info, file, table, grades) {
  const { details } = file.data;
  const chart = element('div', { class: 'charts' });
  renderChart(chart, details.summary, grades, summaryWords(currentLanguage()));
  const parts = [heading(info, 'h1'), element('h2', { text: t('chart.heading') }), chart,
    element('h2', { text: t('table.heading') }), table.tableOf(table.sorted, false)];
  const absent = file.table.absent ?? [];
  if (absent.length > 0) {
    parts.push(element('h2', { text: t('report.absent') }), element('ul', { class: 'absent-list' },
      ...absent.map(({ line, cells }) => element('li', { text: table.who(cells) || t('problems.line', { line: formatNumber(line) }) }))));
  }
  if (details.problems.length > 0) {
    const list = element('div');
    renderProblems(list, details.problems, details.summary.ungraded);
    parts.push(element('h2', { text: t('problems.heading') }), list);
  }
  container.replaceChildren(element('article', { class: 'report' }, ...parts));
}

// The line a slip gives its duration when the ladders are set for another.
function durationNote(duration, standard) {
  if (duration === standard) return null;
  const params = { duration: formatNumber(duration), standard: formatNumber(standard) };
  return element('p', { class: 'slip-duration', text: t(duration > standard ? 'slip.durationOver' : 'slip.durationUnder', params) });
}

// One slip per graded row, in the file's order. choices: { ladder: the
// run's --ladder, blankErrorsAreZero, columnValues: its --column values,
// summary: its summary }.
export function buildSlips(container, info, table, grades, choices) {
  const { columns, cells } = table.data;
  const at = headerColumns(columns, choices.columnValues);
  const stride = columns.length + 1;
  const slips = [];
  for (let row = 0; row < table.length; ++row) {
    const fields = cells.slice(row * stride, row * stride + columns.length);
    const score = table.data.scores[row];
    const grade = cells[row * stride + columns.length];
    const slip = at === null ? null : slipOf(at.map((j) => (j >= 0 ? fields[j] ?? '' : '')), choices.ladder, choices.blankErrorsAreZero);
    // The engine reads the row again; a row it scores otherwise (which
    // cannot happen for a row it graded) gets no ladder line.
    const known = slip !== null && slip.score === score;
    let next = '';
    if (known && slip.next !== null) next = t('next.points', { grade: grades[slip.next], points: formatNumber(slip.points) });
    else if (known) next = t(slip.why === 'top' ? 'next.top' : 'next.disqualified');
    const rank = known ? table.rankText(row, true) : '';
    const boxes = [
      element('div', {}, element('dt', { text: t('result.score') }), element('dd', { class: 'slip-score', text: String(score) })),
      element('div', {}, element('dt', { text: known ? t('slip.ladder', { ladder: LETTERS[slip.ladder] }) : t('table.grade') }),
        element('dd', { class: 'slip-grade', lang: 'ja', text: grade })),
    ];
    if (rank !== '') {
      const count = formatNumber(choices.summary.ladders.find((l) => l.ladder === slip.ladder).graded);
      boxes.push(element('div', {}, element('dt', { text: t('table.rank') }),
        element('dd', { class: 'slip-rank', text: t('slip.rank', { rank, count }) })));
    }
    const parts = [
      element('p', { class: 'slip-test', text: [info.testName, info.className, info.date].filter((s) => s !== '').join(t('report.separator')) }),
      element('p', { class: 'slip-who', text: table.who(fields) || t('problems.line', { line: formatNumber(table.data.lines[row]) }) }),
      element('dl', { class: rank === '' ? '' : 'with-rank' }, ...boxes),
      element('p', { class: 'slip-next', text: next }),
    ];
    if (known) {
      parts.push(element('table', { class: 'slip-counts' },
        element('tr', {}, ...COUNTS.map((c) => element('th', { scope: 'col', text: t(`field.${c}`) }))),
        element('tr', {}, ...COUNTS.map((c) => element('td', { text: formatNumber(slip.counts[c]) })))));
      const note = durationNote(slip.counts.duration, slip.standardDuration);
      if (note !== null) parts.push(note);
    }
    slips.push(element('section', { class: 'slip' }, ...parts));
  }
  container.replaceChildren(element('div', { class: 'slips' }, ...slips));
}
