// The graded rows of a file as a table: the file's own columns (the name,
// say), then score and grade, in file order or by score, a page of rows at
// a time. Only the rows of the page in view are in the document, so a
// table of 100,000 rows sorts and turns pages at once.
import { element } from './dom.js';
import { formatNumber, t } from './i18n.js';

export const PAGE_ROWS = 50;
const ORDERS = ['file', 'scoreDown', 'scoreUp'];
const ORDER_TEXT = { file: 'table.sortOrder', scoreDown: 'table.sortScoreDown', scoreUp: 'table.sortScoreUp' };

export class GradedTable {
  // container: an empty element the table's controls, table and pager go in.
  constructor(container) {
    this.container = container;
    this.data = null;
    this.order = 'file';
    this.page = 0;
    this.sorted = null; // row indexes in the order shown
  }

  // data: { columns: the file's column names, then the graded rows in file
  // order by column: cells (row i's fields and grade from i * (columns.length
  // + 1)), scores and orders (Int32Arrays: row i's score and its number in
  // the file), and graded: how many rows the file had graded (more than the
  // table holds when it holds only the first ones) }.
  show(data) {
    this.data = data;
    this.order = 'file';
    this.page = 0;
    this.sort();
    this.render();
  }

  clear() {
    this.data = null;
    this.container.replaceChildren();
  }

  get length() {
    return this.data.scores.length;
  }

  sort() {
    const { scores } = this.data;
    const index = new Uint32Array(scores.length);
    for (let i = 0; i < index.length; ++i) index[i] = i;
    if (this.order !== 'file') {
      const sign = this.order === 'scoreDown' ? -1 : 1;
      index.sort((x, y) => sign * (scores[x] - scores[y]) || x - y);
    }
    this.sorted = index;
  }

  setOrder(order) {
    if (!ORDERS.includes(order)) throw new Error(`no order ${order}`);
    this.order = order;
    this.page = 0;
    this.sort();
    this.render();
  }

  pageCount() {
    return Math.max(1, Math.ceil(this.length / PAGE_ROWS));
  }

  setPage(page) {
    this.page = Math.min(Math.max(0, page), this.pageCount() - 1);
    this.render();
  }

  render() {
    if (this.data === null) return;
    const { columns, cells, scores, orders, graded } = this.data;
    const rowCount = this.length;
    const focused = this.container.contains(document.activeElement) ? document.activeElement.dataset.control : null;

    const select = element('select', { 'data-control': 'order' },
      ...ORDERS.map((o) => element('option', { value: o, text: t(ORDER_TEXT[o]) })));
    select.value = this.order;
    select.addEventListener('change', () => this.setOrder(select.value));

    const from = this.page * PAGE_ROWS;
    const to = Math.min(rowCount, from + PAGE_ROWS);
    const range = element('span', { class: 'range', role: 'status',
      text: t('table.range', { from: formatNumber(rowCount === 0 ? 0 : from + 1), to: formatNumber(to), total: formatNumber(rowCount) }) });
    const controls = element('div', { class: 'table-controls' },
      element('label', {}, element('span', { text: t('table.sortBy') }), select), range);

    // The score heading turns the order: highest first, lowest first, file order.
    const next = { file: 'scoreDown', scoreDown: 'scoreUp', scoreUp: 'file' }[this.order];
    const scoreButton = element('button', { type: 'button', class: 'sort', 'data-control': 'score',
      title: t(ORDER_TEXT[next]), text: t('table.score') });
    scoreButton.addEventListener('click', () => this.setOrder(next));
    const scoreHeading = element('th', { scope: 'col', class: 'number',
      'aria-sort': { file: 'none', scoreDown: 'descending', scoreUp: 'ascending' }[this.order] }, scoreButton);
    const head = element('tr', {}, element('th', { scope: 'col', class: 'number', text: t('table.order') }),
      ...columns.map((c) => element('th', { scope: 'col', text: c })),
      scoreHeading, element('th', { scope: 'col', text: t('table.grade') }));

    const body = element('tbody');
    const stride = columns.length + 1;
    for (let i = from; i < to; ++i) {
      const row = this.sorted[i];
      const at = row * stride;
      const tr = element('tr', {}, element('td', { class: 'number', text: String(orders[row]) }),
        ...columns.map((c, j) => element('td', { text: cells[at + j] })),
        element('td', { class: 'number score', text: String(scores[row]) }),
        element('td', { lang: 'ja', class: 'grade', text: cells[at + columns.length] }));
      body.append(tr);
    }
    const table = element('div', { class: 'table-wrap' },
      element('table', { class: 'graded' }, element('thead', {}, head), body));

    const pages = this.pageCount();
    const button = (key, page, disabled) => {
      const b = element('button', { type: 'button', 'data-control': key, text: t(`table.${key}`) });
      b.disabled = disabled;
      b.addEventListener('click', () => this.setPage(page));
      return b;
    };
    const pageInput = element('input', { type: 'number', min: '1', max: String(pages), 'data-control': 'page',
      'aria-label': t('table.pages'), inputmode: 'numeric' });
    pageInput.value = String(this.page + 1);
    pageInput.addEventListener('change', () => {
      const wanted = Number(pageInput.value);
      if (Number.isInteger(wanted)) this.setPage(wanted - 1);
    });
    const pager = element('nav', { class: 'pager', 'aria-label': t('table.pages') },
      button('first', 0, this.page === 0), button('previous', this.page - 1, this.page === 0),
      element('span', {}, pageInput, ` / ${formatNumber(pages)}`),
      button('next', this.page + 1, this.page >= pages - 1), button('last', pages - 1, this.page >= pages - 1));
    pager.hidden = pages === 1;

    const parts = [controls, table, pager];
    if (graded > rowCount) {
      // A wide file's rows are capped by the cells the table holds.
      const key = this.data.cause === 'cells' ? 'table.cappedCells' : 'table.capped';
      parts.push(element('p', { class: 'note', text: t(key, { shown: formatNumber(rowCount), graded: formatNumber(graded), columns: formatNumber(columns.length) }) }));
    }
    this.container.replaceChildren(...parts);
    if (focused) this.container.querySelector(`[data-control="${focused}"]:not([disabled])`)?.focus();
  }
}
