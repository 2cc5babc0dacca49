// The rows a file had that could not be graded, each named by its own
// first fields (the student's name) and its line, with the engine's reason
// as the error column of the download words it.
import { formatNumber, t } from './i18n.js';

// problems: [{ line, names, error, message }] (the first ones the engine
// kept; message in the page's language, error as the sheet has it); count:
// how many rows were not graded in all.
export function renderProblems(container, problems, count) {
  const items = problems.map(({ line, names, error, message }) => {
    const who = names.filter((n) => n !== '');
    const item = document.createElement('li');
    const where = document.createElement('span');
    where.className = 'where';
    where.textContent = t('problems.line', { line: formatNumber(line) });
    item.append(where);
    if (who.length > 0) {
      const name = document.createElement('strong');
      name.className = 'who';
      name.textContent = who.join(t('problems.join'));
      item.append(' ', name);
    }
    const reason = document.createElement('span');
    reason.className = 'reason';
    reason.textContent = message ?? error;
    item.append(t('problems.colon'), reason);
    return item;
  });
  const list = document.createElement('ul');
  list.className = 'problem-list';
  list.append(...items);
  const parts = [list];
  if (count > problems.length) {
    const more = document.createElement('p');
    more.className = 'note';
    more.textContent = t('problems.more', { more: formatNumber(count - problems.length) });
    parts.push(more);
  }
  container.replaceChildren(...parts);
}
