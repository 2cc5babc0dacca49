// The graded rows of a file as a table: the file's own columns (番号 and
// the name, say), then score and grade, a page of rows at a time, in the
// file's order at first (the line numbers stay in the problem list: a
// student is named by the file's own fields). Any column sorts by a click
// on its heading, up or down: the score as a number, the file's columns as
// text in the page language's collation (numbers as numbers), the grade by
// rank (grade code order, 失格 lowest), never by its text. Only the rows of
// the page in view are in the document, so a table of 100,000 rows sorts
// and turns pages at once; rowsInOrder gives them all, for print.
import { element } from './dom.js';
import { currentLanguage, formatNumber, t } from './i18n.js';

export const PAGE_ROWS = 50;

// Which way a column sorts on its first click: numbers of merit highest
// first, the rest as they would be listed.
const FIRST_DOWN = new Set(['score', 'grade']);

export class GradedTable {
  // container: an empty element the table and its pager go in; grades: the
  // grade names by code (the package's GRADES), for the grade's rank.
  constructor(container, grades) {
    this.container = container;
    this.grades = grades;
    this.data = null;
    this.sortKey = 'line'; // 'line', 'score', 'grade' or a column's index
    this.descending = false;
    this.page = 0;
    this.sorted = null; // row indexes in the order shown
    this.sortedLanguage = null; // the collation the text order was made in
  }

  // data: { columns: the file's column names, then the graded rows in file
  // order by column: cells (row i's fields and grade from i * (columns.length
  // + 1)), scores (an Int32Array) and lines (a Float64Array: the line each
  // row starts on), and graded: how many rows the file had graded (more
  // than the table holds when it holds only the first ones) }.
  show(data, keepOrder = false) {
    const sameColumns = this.data !== null && this.data.columns.join('\n') === data.columns.join('\n');
    this.data = data;
    const stride = data.columns.length + 1;
    const rank = new Map(this.grades.map((g, code) => [g, code]));
    this.ranks = Int8Array.from({ length: data.scores.length }, (_, i) => rank.get(data.cells[i * stride + data.columns.length]) ?? -1);
    this.nameColumn = nameColumn(data);
    // Each row's rank on its ladder, from the engine's ([line, ladder,
    // rank, and the worst it can be when not exact] by the line the row
    // starts on): [rank, rankHigh, ladder] from i * 3 here, rank 0 for a
    // row it did not rank.
    const ranked = new Map((data.ranks ?? []).map((r) => [r[0], r]));
    this.ranks3 = new Float64Array(data.scores.length * 3);
    for (let i = 0; i < data.scores.length; ++i) {
      const r = ranked.get(data.lines[i]);
      if (r === undefined) continue;
      this.ranks3.set([r[2], r[3] ?? r[2], r[1] === 'b' ? 1 : 0], i * 3);
    }
    this.hasRanks = ranked.size > 0;
    this.ladders = new Set((data.ranks ?? []).map((r) => r[1])).size;
    if (!keepOrder || !sameColumns) {
      this.sortKey = 'line';
      this.descending = false;
      this.page = 0;
    }
    this.sort();
    this.page = Math.min(this.page, this.pageCount() - 1);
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
    const { scores, lines, cells, columns } = this.data;
    const index = new Uint32Array(scores.length);
    for (let i = 0; i < index.length; ++i) index[i] = i;
    const sign = this.descending ? -1 : 1;
    const key = this.sortKey;
    let compare;
    if (key === 'line') {
      compare = (x, y) => sign * (lines[x] - lines[y]);
    } else if (key === 'rank') {
      // Unranked rows last, whichever way.
      const r = this.ranks3;
      const rank = (x) => r[x * 3] || Infinity;
      compare = (x, y) => (rank(x) === rank(y) ? 0 : rank(x) === Infinity ? 1 : rank(y) === Infinity ? -1 : sign * (rank(x) - rank(y)))
        || r[x * 3 + 2] - r[y * 3 + 2] || lines[x] - lines[y];
    } else if (key === 'score' || key === 'grade') {
      const values = key === 'score' ? scores : this.ranks;
      compare = (x, y) => sign * (values[x] - values[y]) || lines[x] - lines[y];
    } else {
      const stride = columns.length + 1;
      const { compare: collate } = new Intl.Collator(currentLanguage(), { numeric: true });
      compare = (x, y) => sign * collate(cells[x * stride + key], cells[y * stride + key]) || lines[x] - lines[y];
    }
    index.sort(compare);
    this.sorted = index;
    this.sortedLanguage = currentLanguage();
  }

  // Sorts by key ('line', 'score', 'grade' or a column's index): the same
  // key again turns the order round.
  sortBy(key) {
    if (key === this.sortKey) this.descending = !this.descending;
    else this.descending = FIRST_DOWN.has(key);
    this.sortKey = key;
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

  // The headings' texts, and each row in the order shown as its cells'
  // texts: the file's fields, score, grade.
  headings() {
    return [...this.data.columns, t('table.score'), t('table.grade'), ...(this.hasRanks ? [t('table.rank')] : [])];
  }

  rowCells(row) {
    const { columns, cells, scores } = this.data;
    const at = row * (columns.length + 1);
    return [...cells.slice(at, at + columns.length), String(scores[row]), cells[at + columns.length],
      ...(this.hasRanks ? [this.rankText(row)] : [])];
  }

  // A row's file fields up to the name column (番号 and 氏名, say), which
  // name the student on a slip or in the absent list; '' for none.
  who(fields) {
    const upTo = this.nameColumn >= 0 ? fields.slice(0, this.nameColumn + 1) : fields;
    return upTo.map((c) => c.trim()).filter((c) => c !== '').join(' ');
  }

  // A row's rank on its ladder, as the engine ranked it ('' when it did
  // not): a range when the engine could not tell it exactly; the ladder
  // named when the file grades on both, unless bare.
  rankText(row, bare = false) {
    const [rank, high, ladder] = this.ranks3.subarray(row * 3, row * 3 + 3);
    if (rank === 0) return '';
    const text = t(rank === high ? 'rank.exact' : 'rank.range', { rank: formatNumber(rank), high: formatNumber(high) });
    return this.ladders > 1 && !bare ? t('rank.onLadder', { rank: text, ladder: ladder === 1 ? 'B' : 'A' }) : text;
  }

  * rowsInOrder() {
    for (const row of this.sorted) yield this.rowCells(row);
  }

  // A <table> of the rows given (indexes), with sorting headings or plain
  // ones (print).
  tableOf(rows, sortable) {
    const { columns } = this.data;
    const width = columns.length;
    const classes = (j) => {
      if (j === width) return 'number score';
      if (j === width + 1) return 'grade';
      if (j === width + 2) return 'number rank';
      return j === this.nameColumn ? 'name' : '';
    };
    const keys = [...columns.map((_, j) => j), 'score', 'grade', 'rank'];
    const head = element('tr', {}, ...this.headings().map((text, j) => {
      const key = keys[j];
      const th = element('th', { scope: 'col', class: classes(j) });
      th.dataset.key = String(key);
      if (key === this.sortKey) th.setAttribute('aria-sort', this.descending ? 'descending' : 'ascending');
      if (!sortable) {
        th.textContent = text;
        return th;
      }
      const button = element('button', { type: 'button', class: 'sort', 'data-control': `sort-${key}`, text });
      button.addEventListener('click', () => this.sortBy(key));
      th.append(button);
      return th;
    }));
    const body = element('tbody');
    for (const row of rows) {
      body.append(element('tr', {}, ...this.rowCells(row).map((text, j) =>
        element('td', j === width + 1 ? { class: 'grade', lang: 'ja', text } : { class: classes(j), text }))));
    }
    return element('table', { class: this.hasRanks ? 'graded ranked' : 'graded' }, element('thead', {}, head), body);
  }

  render() {
    if (this.data === null) return;
    if (typeof this.sortKey === 'number' && this.sortedLanguage !== currentLanguage()) this.sort();
    const { graded, columns } = this.data;
    const rowCount = this.length;
    const focused = this.container.contains(document.activeElement) ? document.activeElement.dataset.control : null;

    const from = this.page * PAGE_ROWS;
    const to = Math.min(rowCount, from + PAGE_ROWS);
    const range = element('p', { class: 'range', role: 'status',
      text: t('table.range', { from: formatNumber(rowCount === 0 ? 0 : from + 1), to: formatNumber(to), total: formatNumber(rowCount) }) });
    const table = element('div', { class: 'table-wrap' }, this.tableOf(this.sorted.subarray(from, to), true));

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

    const parts = [range, table, pager];
    if (graded > rowCount) {
      // A wide file's rows are capped by the cells the table holds.
      const key = this.data.cause === 'cells' ? 'table.cappedCells' : 'table.capped';
      parts.push(element('p', { class: 'note', text: t(key, { shown: formatNumber(rowCount), graded: formatNumber(graded), columns: formatNumber(columns.length) }) }));
    }
    this.container.replaceChildren(...parts);
    if (focused) this.container.querySelector(`[data-control="${focused}"]:not([disabled])`)?.focus();
  }
}

// The column that names the students, kept in view when the table scrolls
// sideways: the first of the file's columns whose cells are not all whole
// numbers (a class list's 番号 comes before its 氏名), or none.
function nameColumn({ columns, cells, scores }) {
  const stride = columns.length + 1;
  const rows = Math.min(scores.length, 200);
  for (let j = 0; j < columns.length; ++j) {
    for (let i = 0; i < rows; ++i) {
      if (!/^\s*\d*\s*$/.test(cells[i * stride + j])) return j;
    }
  }
  return -1;
}
