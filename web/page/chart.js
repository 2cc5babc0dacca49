// The grade distribution of a graded file, drawn from the engine's summary:
// for each ladder used, the count per grade from 十段 down to 失格 as a
// bar beside the number, with the lowest, median and highest score. It is
// a table underneath, so a screen reader reads grades and counts, and it
// prints: the bars keep their fill (print-color-adjust) and their outline
// if a printer drops fills anyway.
import { element } from './dom.js';
import { formatNumber, t } from './i18n.js';

const LADDER_LETTERS = { a: 'A', b: 'B' };

// One ladder's figure. ladder: { ladder: 'a' | 'b', graded, lowest, median,
// medianHigh, highest, counts } with counts[g] for grade code g (0 失格 ..
// 26 十段) and the median a range unless medianHigh equals it; grades: the
// grade names by code.
function ladderFigure(ladder, grades) {
  const most = Math.max(1, ...ladder.counts);
  const body = element('tbody');
  for (let g = grades.length - 1; g >= 0; --g) {
    const count = ladder.counts[g];
    const bar = element('span', { class: 'bar', 'aria-hidden': 'true' });
    // At least a sliver for any count, so a single student shows.
    bar.style.width = count === 0 ? '0' : `max(2px, ${(100 * count) / most}%)`;
    const row = element('tr', count === 0 ? { class: 'none' } : {},
      element('th', { scope: 'row', lang: 'ja', text: grades[g] }),
      element('td', {}, element('span', { class: 'track' }, bar), element('span', { class: 'count', text: formatNumber(count) })));
    row.dataset.grade = String(g);
    body.append(row);
  }
  const caption = element('figcaption', {},
    element('strong', { text: t('chart.ladder', { ladder: LADDER_LETTERS[ladder.ladder], graded: formatNumber(ladder.graded) }) }),
    element('span', { text: t(ladder.median === ladder.medianHigh ? 'chart.stats' : 'chart.statsRange', ladder) }));
  const table = element('table', { class: 'chart' },
    element('thead', { class: 'visually-hidden' }, element('tr', {}, element('th', { scope: 'col', text: t('chart.grade') }),
      element('th', { scope: 'col', text: t('chart.count') }))),
    body);
  const figure = element('figure', { class: 'ladder-chart' }, caption, table);
  figure.dataset.ladder = ladder.ladder;
  return figure;
}

// Draws summary.ladders (those with a graded row) into container.
export function renderChart(container, summary, grades) {
  container.replaceChildren(...summary.ladders.filter((l) => l.graded > 0).map((l) => ladderFigure(l, grades)));
}
