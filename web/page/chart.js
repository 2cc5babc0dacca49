// The grade distribution of a graded file, drawn from the engine's summary:
// for each ladder used, its figures (students, average, lowest, median,
// highest) beside the count per grade from 十段 down to 失格 as a bar
// beside the number, and the count at or above each grade when the engine
// gives it. It is a table underneath, so a screen reader reads grades and
// counts, and it prints: the bars keep their fill (print-color-adjust) and
// their outline if a printer drops fills anyway.
import { element } from './dom.js';
import { formatNumber, t } from './i18n.js';

const LADDER_LETTERS = { a: 'A', b: 'B' };

// A ladder's figures as a list of terms and values, and the average's
// line as the command's summary words it (how it is rounded).
function ladderStats(ladder, words) {
  const item = (key, value, extra = {}) => element('div', extra, element('dt', { text: t(key) }), element('dd', { text: value }));
  const median = ladder.median === ladder.medianHigh ? String(ladder.median)
    : t('chart.medianRange', { median: ladder.median, medianHigh: ladder.medianHigh });
  const items = [item('chart.graded', t('chart.people', { count: formatNumber(ladder.graded) }))];
  const average = ladder.average == null ? null : ladder.average.toFixed(1);
  if (average !== null) items.push(item('chart.average', average));
  items.push(item('chart.lowest', String(ladder.lowest)), item('chart.median', median), item('chart.highest', String(ladder.highest)));
  const list = element('dl', { class: 'ladder-stats' }, ...items);
  if (average === null || words === null) return [list];
  return [list, element('p', { class: 'note average-note', text: words.average.replace('{1}', average) })];
}

// One ladder's figure. ladder: { ladder: 'a' | 'b', graded, lowest, median,
// medianHigh, highest, average, counts, atOrAbove } with counts[g] and
// atOrAbove[g] for grade code g (0 失格 .. 26 十段), the median a range
// unless medianHigh equals it and the average rounded to one decimal;
// grades: the grade names by code; words: the catalogue's (attempt.js's
// summaryWords), or null before the engine is ready.
function ladderFigure(ladder, grades, words) {
  const most = Math.max(1, ...ladder.counts);
  const cumulative = Array.isArray(ladder.atOrAbove);
  const body = element('tbody');
  for (let g = grades.length - 1; g >= 0; --g) {
    const count = ladder.counts[g];
    const bar = element('span', { class: 'bar', 'aria-hidden': 'true' });
    // At least a sliver for any count, so a single student shows.
    bar.style.width = count === 0 ? '0' : `max(2px, ${(100 * count) / most}%)`;
    const row = element('tr', count === 0 ? { class: 'none' } : {},
      element('th', { scope: 'row', lang: 'ja', text: grades[g] }),
      element('td', {}, element('span', { class: 'track' }, bar), element('span', { class: 'count', text: formatNumber(count) })),
      ...(cumulative ? [element('td', { class: 'at-or-above', text: formatNumber(ladder.atOrAbove[g]) })] : []));
    row.dataset.grade = String(g);
    body.append(row);
  }
  const caption = element('figcaption', {}, element('strong', { text: t('chart.ladder', { ladder: LADDER_LETTERS[ladder.ladder] }) }));
  const table = element('table', { class: 'chart' },
    element('thead', cumulative ? {} : { class: 'visually-hidden' }, element('tr', {},
      element('th', { scope: 'col', text: words?.grade ?? '' }), element('th', { scope: 'col', text: words?.students ?? '' }),
      ...(cumulative ? [element('th', { scope: 'col', class: 'at-or-above', text: words?.atOrAbove ?? '' })] : []))),
    body);
  const figure = element('figure', { class: 'ladder-chart' }, caption,
    element('div', { class: 'ladder-body' }, element('div', { class: 'ladder-figures' }, ...ladderStats(ladder, words)), table));
  figure.dataset.ladder = ladder.ladder;
  return figure;
}

// Draws summary.ladders (those with a graded row) into container.
export function renderChart(container, summary, grades, words) {
  container.replaceChildren(...summary.ladders.filter((l) => l.graded > 0).map((l) => ladderFigure(l, grades, words)));
}
