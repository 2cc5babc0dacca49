// What the page prints for a graded file, built into #printout when asked
// and dropped after printing: the class report (the class, the test and its
// date as typed, the chart, every graded row in the table's order, the
// absent students and the rows not graded), or a slip for each student (個人
// 票), several to an A4 page to cut apart: name and number, score, grade,
// the ladder and the points to the next grade, which the engine works out
// (attempt.js's slipOf) from the row's own cells.
import { headerColumns, slipOf } from './attempt.js';
import { renderChart } from './chart.js';
import { element } from './dom.js';
import { formatNumber, t } from './i18n.js';
import { renderProblems } from './problems.js';

const LETTERS = { a: 'A', b: 'B' };

// The report's heading: the test's name (or the page's title), then the
// class and the date as typed.
function heading(info, tag) {
  const parts = [info.className, info.date].filter((s) => s !== '');
  return element('header', { class: 'print-head' },
    element(tag, { text: info.testName || t('title') }),
    ...(parts.length > 0 ? [element('p', { text: parts.join(t('report.separator')) })] : []));
}

// A row's leading fields up to the name column (番号 and 氏名, say), which
// name the student on a slip or in the absent list.
function who(cells, nameColumn) {
  const upTo = nameColumn >= 0 ? cells.slice(0, nameColumn + 1) : cells;
  const named = upTo.map((c) => c.trim()).filter((c) => c !== '');
  return named.length > 0 ? named.join(' ') : '';
}

// info: { className, testName, date }; file: what app.js keeps of the file
// graded last ({ data, table: the worker's table message }); table: the
// GradedTable shown; grades: the grade names by code.
export function buildReport(container, info, file, table, grades) {
  const { details } = file.data;
  const chart = element('div', { class: 'charts' });
  renderChart(chart, details.summary, grades);
  const parts = [heading(info, 'h1'), element('h2', { text: t('chart.heading') }), chart,
    element('h2', { text: t('table.heading') }), table.tableOf(table.sorted, false)];
  const absent = file.table.absent ?? [];
  if (absent.length > 0) {
    parts.push(element('h2', { text: t('report.absent') }), element('ul', { class: 'absent-list' },
      ...absent.map(({ line, cells }) => element('li', {}, element('span', { class: 'where', text: t('problems.line', { line: formatNumber(line) }) }),
        ' ', element('strong', { text: who(cells, table.nameColumn) })))));
  }
  if (details.problems.length > 0) {
    const list = element('div');
    renderProblems(list, details.problems, details.summary.ungraded);
    parts.push(element('h2', { text: t('problems.heading') }), list);
  }
  container.replaceChildren(element('article', { class: 'report' }, ...parts));
}

// One slip per graded row, in the table's order. choices: { ladder: the
// run's --ladder, blankErrorsAreZero, columnValues: its --column values }.
export function buildSlips(container, info, table, grades, choices) {
  const { columns, cells } = table.data;
  const at = headerColumns(columns, choices.columnValues);
  const stride = columns.length + 1;
  const slips = [];
  for (const row of table.sorted) {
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
    slips.push(element('section', { class: 'slip' },
      element('p', { class: 'slip-test', text: [info.testName, info.className, info.date].filter((s) => s !== '').join(t('report.separator')) }),
      element('p', { class: 'slip-who', text: who(fields, table.nameColumn) || t('problems.line', { line: formatNumber(table.data.lines[row]) }) }),
      element('dl', {},
        element('div', {}, element('dt', { text: t('result.score') }), element('dd', { class: 'slip-score', text: String(score) })),
        element('div', {}, element('dt', { text: known ? t('slip.ladder', { ladder: LETTERS[slip.ladder] }) : t('table.grade') }),
          element('dd', { class: 'slip-grade', lang: 'ja', text: grade }))),
      element('p', { class: 'slip-next', text: next })));
  }
  container.replaceChildren(element('div', { class: 'slips' }, ...slips));
}
