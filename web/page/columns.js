// The column picker: a header without the names grading needs is shown
// column by column, and the teacher says which is which. The choice
// becomes the words `qxmark batch` takes for it: --column total=総数, or
// --column errors1=#4 for a field whose name another field's folds to as
// well (エラー1 and エラー１), which only its position tells apart; the
// engine maps, checks and refuses them as the command does.
import { t } from './i18n.js';

// What the picker offers for a header (header, its names; sameNames, the
// engine's list of the fields whose name another's folds to as well): each
// field with a name, as { value, label }, value as --column takes it.
export function columnChoices({ header, sameNames = [] }) {
  const same = new Set(sameNames);
  const choices = [];
  header.forEach((name, i) => {
    if (name.trim() === '' || (!same.has(i) && header.indexOf(name) !== i)) return;
    if (same.has(i)) choices.push({ value: `#${i + 1}`, label: t('columns.position', { name, position: i + 1 }) });
    else choices.push({ value: name, label: name });
  });
  return choices;
}

// The columns words name, { column: value }, if they are words the picker
// would make for this header (details: header, sameNames and columns, the
// engine's): a --column word each, for a column the engine reads, named
// once, with a value the picker offers. Else null: words kept from before
// that do not fit this header, or that the page would not have made.
export function pickedColumns(words, details) {
  const { columns } = details;
  const wanted = [...columns.required, ...columns.optional];
  const offered = new Set(columnChoices(details).map((c) => c.value));
  const picked = {};
  for (const word of words) {
    const [, column, value] = /^--column=([^=]*)=(.*)$/s.exec(word) ?? [];
    if (!wanted.includes(column) || Object.hasOwn(picked, column) || !offered.has(value)) return null;
    picked[column] = value;
  }
  return picked;
}

// Fills form with a select per column the engine reads (details.columns)
// over the header's fields (columnChoices) and calls grade(words) when it
// is sent with every required column picked. chosen: words of an earlier
// choice, shown picked.
export function renderPicker(form, details, grade, chosen = []) {
  const { columns } = details;
  const wanted = [...columns.required, ...columns.optional];
  const required = columns.required.length;
  const choices = columnChoices(details);
  const picked = pickedColumns(chosen, details) ?? {};
  const fields = wanted.map((column, i) => {
    const select = document.createElement('select');
    select.name = column;
    select.required = i < required;
    const empty = document.createElement('option');
    empty.value = '';
    empty.textContent = t(i < required ? 'columns.choose' : 'columns.none');
    select.append(empty, ...choices.map(({ value, label }) => {
      const option = document.createElement('option');
      option.value = value;
      option.textContent = label;
      return option;
    }));
    if (Object.hasOwn(picked, column)) select.value = picked[column];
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
