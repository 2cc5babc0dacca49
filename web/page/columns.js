// The column picker: a header without the names grading needs is shown
// column by column, and the teacher says which is which. The choice
// becomes the words `qxmark batch` takes for it (--column total=総数); the
// engine maps, checks and refuses them as the command does.
import { t } from './i18n.js';

// Fills form with a select per column the engine reads (details.columns)
// over the header's names (details.header) and calls grade(words) when it
// is sent with every required column picked. chosen: words of an earlier
// choice, shown picked.
export function renderPicker(form, { header, columns }, grade, chosen = []) {
  const wanted = [...columns.required, ...columns.optional];
  const required = columns.required.length;
  const names = [...new Set(header.filter((n) => n.trim() !== ''))];
  const picked = {};
  for (const word of chosen) {
    const [, column, name] = /^--column=([^=]*)=(.*)$/s.exec(word) ?? [];
    if (column !== undefined) picked[column] = name;
  }
  const fields = wanted.map((column, i) => {
    const select = document.createElement('select');
    select.name = column;
    select.required = i < required;
    const empty = document.createElement('option');
    empty.value = '';
    empty.textContent = t(i < required ? 'columns.choose' : 'columns.none');
    select.append(empty, ...names.map((name) => {
      const option = document.createElement('option');
      option.value = name;
      option.textContent = name;
      return option;
    }));
    if (names.includes(picked[column])) select.value = picked[column];
    const label = document.createElement('label');
    const text = document.createElement('span');
    text.textContent = t(`columns.${column}`);
    label.append(text, select);
    return label;
  });
  const button = document.createElement('button');
  button.type = 'submit';
  button.textContent = t('columns.grade');
  const message = document.createElement('p');
  message.className = 'error';
  message.setAttribute('role', 'alert');
  const grid = document.createElement('div');
  grid.className = 'fields';
  grid.append(...fields);
  form.replaceChildren(grid, button, message);
  form.noValidate = true;
  form.onsubmit = (e) => {
    e.preventDefault();
    const words = [];
    for (const column of wanted) {
      const value = form.elements[column].value;
      if (value !== '') words.push(`--column=${column}=${value}`);
    }
    const missing = wanted.slice(0, required).find((c) => form.elements[c].value === '');
    if (missing !== undefined) {
      message.textContent = t('columns.incomplete');
      form.elements[missing].focus();
      return;
    }
    message.textContent = '';
    grade(words);
  };
}
