// The page's texts, without a browser: both languages have every text with
// the same placeholders, every text index.html marks exists, and the
// language chosen from the browser's list.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { pathToFileURL } from 'node:url';

import { env } from './support.mjs';

// As the page is served: its texts take the engine's tables from the package beside it.
const { LANGUAGES, TEXTS, preferredLanguage } = await import(pathToFileURL(join(env.siteDir(), 'i18n.js')).href);

const placeholders = (text) => [...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();

test('both languages have every text, with the same placeholders', () => {
  assert.deepEqual(Object.keys(TEXTS).sort(), [...LANGUAGES].sort());
  assert.deepEqual(Object.keys(TEXTS.ja).sort(), Object.keys(TEXTS.en).sort());
  for (const [key, text] of Object.entries(TEXTS.ja)) {
    assert.ok(text.trim() !== '' && TEXTS.en[key].trim() !== '', key);
    assert.deepEqual(placeholders(text), placeholders(TEXTS.en[key]), key);
  }
});

test('every text the page marks exists', () => {
  const html = readFileSync(new URL('../page/index.html', import.meta.url), 'utf8');
  const keys = [...html.matchAll(/data-i18n(?:-aria-label)?="([^"]+)"/g)].map((m) => m[1]);
  assert.ok(keys.length > 20);
  for (const key of keys) assert.ok(key in TEXTS.ja, key);
});

test('the language: a choice made on the page, else Japanese when the browser lists it before English', () => {
  const cases = [
    [null, ['ja-JP', 'en-US'], 'ja'], [null, ['ja'], 'ja'], [null, ['en-US', 'ja'], 'en'], [null, ['fr', 'ja-jp'], 'ja'],
    [null, ['fr', 'de'], 'en'], [null, [], 'en'], [null, undefined, 'en'], [null, ['JA'], 'ja'],
    ['en', ['ja'], 'en'], ['ja', ['en-US'], 'ja'], ['xx', ['ja'], 'ja'],
  ];
  for (const [stored, languages, expected] of cases) {
    assert.equal(preferredLanguage(stored, languages), expected, `${stored} ${languages}`);
  }
});
