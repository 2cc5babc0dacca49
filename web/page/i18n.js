// Every text of the page, in Japanese and in English, and the choice between
// them: Japanese when the browser puts Japanese before English, English
// otherwise, until the reader picks one with the switch (remembered in
// localStorage). <html lang> follows the choice.
//
// Static texts are marked in index.html: data-i18n="key" sets an element's
// text, data-i18n-aria-label="key" its aria-label. Texts with {name}
// placeholders are filled by t(key, { name }). Grade labels and the
// engine's messages (the error column, a refused header) are the library's
// own and are shown as it writes them; so are the columns' names and the
// Japanese labels a header may give them (総数 for total, say), and the
// labels of the columns grading adds to a Japanese sheet, which the texts
// take from the engine's tables (C for the label of column c, N for its
// name, as the engine reads and writes them).
import tables from './qx-mark/qx_mark_tables.js';

const C = Object.fromEntries([...tables.columns, ...tables.outputColumns].map(({ name, label }) => [name, label]));
const N = Object.fromEntries([...tables.columns, ...tables.outputColumns].map(({ name }) => [name, name]));
// The duration the ladders are set for, which an attempt given none has.
const D = tables.duration.default;

export const LANGUAGES = ['ja', 'en'];
const STORAGE_KEY = 'qx-mark-language';

export const TEXTS = {
  ja: {
    'title': 'QX_Mark 採点',
    'intro': `クラスの成績のファイル（番号、氏名、${C.total}、${C.errors1}… の表）を選ぶだけで、全員のスコアと段級を出し、段級の分布と一覧、生徒ごとの個人票を印刷できます。表計算ソフトで CSV として保存したファイルを選んでください。採点はすべてこのコンピューターの中で行い、ファイルも入力した数も外には送りません。1回分だけなら、下の欄に入力しても採点できます。`,
    'about.engine': 'しくみ：このページは qxmark コマンドと同じ採点エンジン（C++）を WebAssembly にしたもので採点します。ダウンロードする結果は、コマンドが書くものとバイト単位で同じです。',
    'language': '表示言語',
    'one.heading': '1回分を採点',
    'field.total': C.total,
    'field.errors1': C.errors1,
    'field.errors2': C.errors2,
    'field.errors3': C.errors3,
    'field.duration': C.duration,
    'note.weigh': `${C.errors2}と${C.errors3}は${C.total}からも引かれるので、2倍の重みになります。`,
    'note.duration': `${C.duration}：試験の時間を、その試験の単位のまま入れます。段級の基準は時間${D}に合わせてあり、${D}を超えると段級（スコアではなく）は${D}に換算して決まります。空欄は${D}です。`,
    'note.ladders': `段級の基準は2つあります。基準Aは{aLowest}〜{aHighest}、基準Bは{bLowest}〜{bHighest}（時間${D}でのスコア）の範囲で段級を決めます。どちらを使うかは試験の主催者が決めています。`,
    'note.typing': '全角の数字や符号（３０００、－５）もそのまま入力できます。',
    'result.score': 'スコア',
    'result.ladderA': '段級（基準A）',
    'result.ladderB': '段級（基準B）',
    'next.points': '次の{grade}まで、あと{points}点',
    'next.top': '最高位です',
    'next.disqualified': 'エラーの合計が9以上のため、スコアによらず失格です',
    'file.heading': 'クラスのファイルを採点',
    'file.about': `表計算ソフトで保存した CSV ファイル（Shift-JIS、UTF-8）か Unicode テキスト（UTF-16、タブ区切り）を読み込みます。見出し行に ${C.total}、${C.errors1}、${C.errors2}、${C.errors3} の列（任意で ${C.duration} と ${C.ladder}（a か b））が必要です（英語の ${N.total}、${N.errors1} なども使えます）。上に表題の行があってもかまいません。見出しがほかの名前のときは、どの列がどれかを選べます。結果は${C.score}、${C.grade}、${C.error}の列を加え、元のファイルと同じ文字コードと区切り文字でダウンロードできます。空の行はそのまま、数がすべて空欄の行は未受験として残ります。`,
    'file.choose': 'ファイルを選ぶ',
    'file.drop': 'または、ここにファイルをドロップしてください',
    'file.progress': '採点の進み具合',
    'file.grading': '{name} を採点しています…',
    'file.allGraded': '{name}：{graded}人を採点しました。',
    'file.someUngraded': `{name}：{students}人のうち{graded}人を採点しました。{ungraded}人は採点できませんでした（下の一覧とダウンロードしたファイルの${C.error}の列に理由があります）。`,
    'file.absent': '未受験は{absent}人です。',
    'file.headerLine': '（見出しは{line}行目です）',
    'file.notGraded': '{name} は採点できませんでした：{message}',
    'file.rowsBefore': '（それまでに読んだ{rows}行はダウンロードできます）',
    'file.rowBefore': '（それまでに読んだ1行はダウンロードできます）',
    'file.browserFailed': '{name} はこのブラウザーでは採点できませんでした：{message}',
    'file.commandHint': '。qxmark コマンドなら大きさによらず採点できます：qxmark batch ファイル -o 結果.csv',
    'file.stopped': '中止しました。何も残していません。',
    'file.several': '{count}個のファイルがドロップされました。1つずつドロップしてください。',
    'file.stop': '中止',
    'file.workerFailed': 'ブラウザーが採点用のワーカー（別スレッドのスクリプト）を始められませんでした',
    'options.heading': '技術的な設定（出力の形式と文字コード、しくみ）',
    'options.inputEncoding': '読み込む文字コード',
    'options.format': '出力の形式',
    'options.encoding': 'CSV出力の文字コード',
    'options.auto': '自動（ファイルのまま）',
    'options.autoInput': '自動判定',
    'options.ladder': '基準の列がない行の基準',
    'options.ladderA': '基準A',
    'options.ladderB': '基準B',
    'options.blankErrors': `エラーの空欄を0として読む（${C.total}があるとき）`,
    'file.download': '{name} をダウンロード',
    'file.form': '元のファイルと同じ{encoding}・{delimiter}区切りで書いています。',
    'delimiter.comma': 'カンマ',
    'delimiter.tab': 'タブ',
    'delimiter.semicolon': 'セミコロン',
    'bom': '（BOM付き）',
    'headerRows.about': 'どの行が見出しか分かりませんでした。見出しの行を選んでから、列を選んでください。',
    'headerRows.label': '見出しの行',
    'headerRows.row': '{line}行目：{names}',
    'columns.heading': 'どの列がどれかを選んでください',
    'columns.about': `見出し行に${C.total}、${C.errors1}などの名前の列がありません。それぞれに当たる列をファイルの見出しから選ぶと、すぐに採点します。選んだ対応は、同じ見出しの次のファイルにも使います。`,
    'columns.total': `${C.total}（${N.total}）`,
    'columns.errors1': `${C.errors1}（${N.errors1}）`,
    'columns.errors2': `${C.errors2}（${N.errors2}）`,
    'columns.errors3': `${C.errors3}（${N.errors3}）`,
    'columns.duration': `${C.duration}（${N.duration}、任意）`,
    'columns.ladder': `${C.ladder}（${N.ladder}、任意）`,
    'columns.choose': '選んでください',
    'columns.none': '（なし）',
    'columns.position': '{name}（{position}列目）',
    'columns.grade': 'この対応で採点する',
    'columns.incomplete': `${C.total}と${C.errors1}〜3の列を選んでください。`,
    'chart.heading': '段級の分布',
    'chart.ladder': '基準{ladder}',
    'chart.graded': '人数',
    'chart.people': '{count}人',
    'chart.average': '平均',
    'chart.lowest': '最低',
    'chart.median': '中央値',
    'chart.medianRange': '{median}〜{medianHigh}（概数）',
    'chart.highest': '最高',
    'table.heading': '採点した生徒',
    'table.score': 'スコア',
    'table.grade': '段級',
    'table.rank': '順位',
    'rank.exact': '{rank}',
    'rank.range': '{rank}〜{high}',
    'rank.onLadder': '{rank}（{ladder}）',
    'table.range': '{from}〜{to}人目（全{total}人）',
    'table.first': '最初',
    'table.previous': '前へ',
    'table.next': '次へ',
    'table.last': '最後',
    'table.pages': 'ページ',
    'table.capped': '表には最初の{shown}人を載せています（採点したのは全部で{graded}人）。全員の結果はダウンロードしたファイルにあります。',
    'table.failed': '表を作れませんでした：{message}',
    'problems.heading': '採点できなかった行',
    'problems.line': '{line}行目',
    'problems.join': '、',
    'problems.colon': '：',
    'problems.more': `ほかに{more}行あります（ダウンロードしたファイルの${C.error}の列を見てください）。`,
    'print': 'クラスの結果を印刷',
    'slips.print': '個人票を印刷',
    'slip.ladder': '段級（基準{ladder}）',
    'slip.rank': '{rank}位／{count}人',
    'slip.durationOver': `時間{duration}は${D}より長いため、段級はスコアを時間${D}に換算して決めています（スコアと次の段級までの点数は時間{duration}のものです）。`,
    'slip.durationUnder': `段級の基準は時間${D}に合わせてあります。時間{duration}は${D}以下なので、段級はスコアのまま決めています。`,
    'report.class': 'クラス',
    'report.test': '試験の名前',
    'report.date': '実施日',
    'report.separator': '・',
    'report.absent': '未受験',
    'table.cappedCells': 'このファイルには{columns}列あるため、表にはページのメモリーに収まる最初の{shown}人だけを載せています（採点したのは全部で{graded}人）。全員の結果はダウンロードしたファイルにあります。',
  },
  en: {
    'title': 'QX_Mark grading',
    'intro': 'Choose your class\'s results file (a table of number, name, total, errors 1…) and this page gives every student\'s score and grade, with the grade distribution, the list and a slip for each student to print. Choose the file your spreadsheet saved as CSV. Everything happens on this computer: the file and what you type are never sent anywhere. To grade a single attempt, type it in the form below.',
    'about.engine': 'How it works: the page grades with the same engine as the qxmark command (C++, compiled to WebAssembly); the file you download is byte for byte what the command writes.',
    'language': 'Language',
    'one.heading': 'Grade one attempt',
    'field.total': 'Total',
    'field.errors1': 'Errors 1',
    'field.errors2': 'Errors 2',
    'field.errors3': 'Errors 3',
    'field.duration': 'Duration',
    'note.weigh': 'Errors 2 and 3 are also taken off the total, so they weigh twice.',
    'note.duration': `Duration: the test's own time, in the test's own unit. The ladders are set for ${D}: above ${D} the grade (not the score) is scaled to ${D}. Empty means ${D}.`,
    'note.ladders': `There are two ladders of grades: ladder A spans {aLowest} to {aHighest}, ladder B {bLowest} to {bHighest} (scores at a duration of ${D}). The test's organiser says which one applies.`,
    'note.typing': 'Full-width digits and signs (３０００, －５), as a Japanese input method types them, are read too.',
    'result.score': 'Score',
    'result.ladderA': 'Grade, ladder A',
    'result.ladderB': 'Grade, ladder B',
    'next.points': '{points} more points for {grade}',
    'next.top': 'The top grade',
    'next.disqualified': 'Nine or more errors: 失格 whatever the score',
    'file.heading': 'Grade a class file',
    'file.about': `A CSV file as a spreadsheet saves it (Shift-JIS or UTF-8), or its Unicode text (UTF-16, tab-separated). Its header names the columns ${N.total}, ${N.errors1}, ${N.errors2}, ${N.errors3} and optionally ${N.duration} and ${N.ladder} (a or b), or by their Japanese labels ${C.total}, ${C.errors1} and so on; a title row may stand above it. When it names them otherwise, you pick which column is which. You get it back with ${N.score}, ${N.grade} and ${N.error} columns (${C.score}, ${C.grade} and ${C.error} for a Japanese header), in the file's own encoding and delimiter. Blank rows stay as they are, and a student with every count empty is marked absent.`,
    'file.choose': 'Choose a file',
    'file.drop': 'or drop one here',
    'file.progress': 'Grading progress',
    'file.grading': 'Grading {name}…',
    'file.allGraded': '{name}: {graded} students graded.',
    'file.someUngraded': '{name}: {graded} of {students} students graded; {ungraded} could not be (the list below and the error column of the download say why).',
    'file.absent': ' {absent} absent.',
    'file.headerLine': ' (The header is on line {line}.)',
    'file.notGraded': '{name} was not graded: {message}',
    'file.rowsBefore': '; the {rows} rows read before that are in the download',
    'file.rowBefore': '; the row read before that is in the download',
    'file.browserFailed': '{name} could not be graded in this browser: {message}',
    'file.commandHint': '. The qxmark command grades files of any size: qxmark batch FILE -o graded.csv',
    'file.stopped': 'Stopped; nothing was kept.',
    'file.several': '{count} files were dropped; drop one file at a time.',
    'file.stop': 'Stop',
    'file.workerFailed': 'the browser would not start the page\'s worker (the script that grades in the background)',
    'options.heading': 'Technical options (output format and encoding, how it works)',
    'options.inputEncoding': 'Input encoding',
    'options.format': 'Output',
    'options.encoding': 'CSV output encoding',
    'options.auto': 'Automatic (as the file came)',
    'options.autoInput': 'Automatic',
    'options.ladder': 'Ladder for rows without one',
    'options.ladderA': 'Ladder A',
    'options.ladderB': 'Ladder B',
    'options.blankErrors': 'Read an empty error cell as 0 (where the total is given)',
    'file.download': 'Download {name}',
    'file.form': 'Written as the file came: {encoding}, {delimiter}-separated.',
    'delimiter.comma': 'comma',
    'delimiter.tab': 'tab',
    'delimiter.semicolon': 'semicolon',
    'bom': ' with a byte-order mark',
    'headerRows.about': 'No row looks like the header. Pick the header\'s row, then its columns.',
    'headerRows.label': 'Header row',
    'headerRows.row': 'line {line}: {names}',
    'columns.heading': 'Which column is which?',
    'columns.about': `The header does not name the columns ${N.total}, ${N.errors1} and so on. Pick the file's column for each: the file is graded as soon as they are picked, and the choice is kept for the next file with this header.`,
    'columns.total': `Total (${N.total})`,
    'columns.errors1': `Errors 1 (${N.errors1})`,
    'columns.errors2': `Errors 2 (${N.errors2})`,
    'columns.errors3': `Errors 3 (${N.errors3})`,
    'columns.duration': `Duration (${N.duration}, optional)`,
    'columns.ladder': `Ladder (${N.ladder}, optional)`,
    'columns.choose': 'Choose a column',
    'columns.none': '(none)',
    'columns.position': '{name} (column {position})',
    'columns.grade': 'Grade with these columns',
    'columns.incomplete': 'Pick the columns for the total and errors 1 to 3.',
    'chart.heading': 'Grade distribution',
    'chart.ladder': 'Ladder {ladder}',
    'chart.graded': 'Students',
    'chart.people': '{count}',
    'chart.average': 'Average',
    'chart.lowest': 'Lowest',
    'chart.median': 'Median',
    'chart.medianRange': 'between {median} and {medianHigh} (not exact)',
    'chart.highest': 'Highest',
    'table.heading': 'Graded students',
    'table.score': 'Score',
    'table.grade': 'Grade',
    'table.rank': 'Rank',
    'rank.exact': '{rank}',
    'rank.range': '{rank}–{high}',
    'rank.onLadder': '{rank} ({ladder})',
    'table.range': 'Students {from}–{to} of {total}',
    'table.first': 'First',
    'table.previous': 'Previous',
    'table.next': 'Next',
    'table.last': 'Last',
    'table.pages': 'Pages',
    'table.capped': 'The table holds the first {shown} students ({graded} were graded); the download has them all.',
    'table.failed': 'The table could not be made: {message}',
    'problems.heading': 'Rows that could not be graded',
    'problems.line': 'line {line}',
    'problems.join': ', ',
    'problems.colon': ': ',
    'problems.more': '… and {more} more (see the error column of the download).',
    'print': 'Print the class report',
    'slips.print': 'Print slips',
    'slip.ladder': 'Grade (ladder {ladder})',
    'slip.rank': '{rank} of {count}',
    'slip.durationOver': `Duration {duration} is longer than ${D}: the grade is decided on the score scaled to a duration of ${D} (the score and the points to the next grade are at {duration}).`,
    'slip.durationUnder': `The ladders are set for a duration of ${D}; at {duration}, no longer than ${D}, the grade is decided on the score as it is.`,
    'report.class': 'Class',
    'report.test': 'Test',
    'report.date': 'Date',
    'report.separator': ' · ',
    'report.absent': 'Absent',
    'table.cappedCells': 'With {columns} columns, the table holds only the first {shown} students, as many as fit in the page\'s memory ({graded} were graded); the download has them all.',
  },
};

// The language to show: the stored choice if there is one, else Japanese
// when the browser lists Japanese before English, else English.
export function preferredLanguage(stored, languages) {
  if (LANGUAGES.includes(stored)) return stored;
  for (const tag of languages ?? []) {
    const primary = String(tag).toLowerCase().split('-')[0];
    if (primary === 'ja') return 'ja';
    if (primary === 'en') return 'en';
  }
  return 'en';
}

let language = 'en';
const listeners = [];

export function currentLanguage() {
  return language;
}

// The text for key in the current language, {name} replaced by params.name.
export function t(key, params = {}) {
  const text = TEXTS[language][key];
  if (text === undefined) throw new Error(`no text ${key}`);
  return text.replace(/\{(\w+)\}/g, (whole, name) => (name in params ? String(params[name]) : whole));
}

// A count with the language's digit grouping. The formats are made once:
// making one costs far more than formatting a number.
const numberFormats = {};
export function formatNumber(n) {
  numberFormats[language] ??= new Intl.NumberFormat(language === 'ja' ? 'ja-JP' : 'en-US');
  return numberFormats[language].format(n);
}

// The marked texts of the document in the current language.
export function applyTexts(root = document) {
  for (const node of root.querySelectorAll('[data-i18n]')) node.textContent = t(node.dataset.i18n);
  for (const node of root.querySelectorAll('[data-i18n-aria-label]')) {
    node.setAttribute('aria-label', t(node.dataset.i18nAriaLabel));
  }
  document.title = t('title');
}

function storage() {
  try {
    return window.localStorage;
  } catch {
    return null; // storage denied (a sandboxed frame, say): the choice lasts for the visit
  }
}

// Shows the page in lang; remember: keep the choice for the next visit.
export function setLanguage(lang, remember = true) {
  if (!LANGUAGES.includes(lang)) throw new Error(`no language ${lang}`);
  language = lang;
  document.documentElement.lang = lang;
  if (remember) storage()?.setItem(STORAGE_KEY, lang);
  applyTexts();
  for (const listener of listeners) listener(lang);
}

export function onLanguageChange(listener) {
  listeners.push(listener);
}

// The language the page opens in.
export function startLanguage() {
  let stored = null;
  try {
    stored = storage()?.getItem(STORAGE_KEY) ?? null;
  } catch {
    stored = null;
  }
  setLanguage(preferredLanguage(stored, navigator.languages), false);
}
