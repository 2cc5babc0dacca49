// Generated CSV files of attempts for the web tests and the benchmark: every
// layout the command accepts, and malformed rows of every kind it reports.
// rng is support.mjs's random().

export const enc = (s) => Buffer.from(s, 'latin1');
export const NAMES = ['total', 'errors1', 'errors2', 'errors3', 'duration', 'ladder'];

// A field value for a column: mostly well-formed, often not.
function value(rng, column) {
  if (column === 'ladder') {
    return rng.chance(0.95) ? rng.pick(['a', 'b', 'A', 'B', '', '"b"'])
      : rng.pick(['c', 'ab', ' a', '\x01', 'é', '\xc2\x85', '\xe1', 'a\xff']);
  }
  const pick = rng.next();
  if (pick < 0.65) return String(rng.int(-50, 6000));
  if (pick < 0.8) return String(rng.int(-3, 12));
  if (pick < 0.87) {
    return rng.pick(['2147483647', '-2147483648', '+0', '-0', '00000000000042', '+2147483647',
      '134217728', '65836', '32768', '-32769', '32767', '-32768', '+32767', '-032768', '65536', '40000',
      '301', '600']);
  }
  // Durations stay near the 16-bit range, most of them inside it.
  if (pick < 0.97) return String(column === 'duration' ? rng.int(-34000, 34000) : rng.int(-2147483648, 2147483647));
  return rng.pick(['x', '1.5', ' 7', '7 ', '-', '+', '', '0x10', '2147483648', '-2147483649',
    '99999999999999999999999', '１２', '1e3', '\t3', '"12"', '"1""2"', '--1', '12345678', '123456789',
    '\xff\xfe', 'NaN', '1\xc2\x9f', '\xc2\x80', '7\xed\xa0\x80', '\xe3\x81']);
}

// A CSV field as text: quoted now and then, and when it must be.
function quote(rng, text) {
  if (/[",\r\n]/.test(text) || rng.chance(0.05)) return '"' + text.replaceAll('"', '""') + '"';
  return text;
}

// Line ends: one kind for a whole file, or each line its own.
const LINE_ENDS = ['\n', '\r\n', '\r', 'mixed'];

export function generateFile(rng, rows) {
  const extras = ['name', 'note', 'Ｓｈｉｆｔ', 'x,y'].slice(0, rng.int(0, 3));
  const present = NAMES.filter((n, i) => i < 4 || rng.chance(0.7));
  const header = [...present, ...extras];
  for (let i = header.length - 1; i > 0; --i) {
    const j = rng.int(0, i);
    [header[i], header[j]] = [header[j], header[i]];
  }
  const lineEnd = rng.pick(LINE_ENDS);
  const eol = () => (lineEnd === 'mixed' ? rng.pick(['\n', '\r\n', '\r']) : lineEnd);
  const spelled = header.map((h) => (rng.chance(0.1) ? ` ${h.toUpperCase()} ` : h));
  if (rng.chance(0.03)) spelled[rng.int(0, spelled.length - 1)] += rng.pick(['\n', '\r', '\r\n']); // a name with a line break
  if (rng.chance(0.02)) spelled[rng.int(0, spelled.length - 1)] += rng.pick(['\xff', '\xc3']); // not UTF-8
  let text = (rng.chance(0.15) ? '\xef\xbb\xbf' : '') + spelled.map((h) => quote(rng, h)).join(',') + eol();
  for (let r = 0; r < rows; ++r) {
    const kind = rng.next();
    if (kind < 0.03) {
      text += eol(); // an empty line
      continue;
    }
    if (kind < 0.04) {
      text += rng.pick(['\r\n', '""\n', ' \n', '\r\r\n', '\n\r', '\r\r']);
      continue;
    }
    let fields = header.map((h) => {
      if (NAMES.includes(h)) return quote(rng, value(rng, h));
      return quote(rng, rng.chance(0.985)
        ? rng.pick(['bob', 'a,b', 'say "hi"', 'two\nlines', 'cr\r\nlf', 'cr\ronly', '', 'ｎａｍｅ',
          '\x00\x07\x7f', 'tab\there', 'c1\xc2\x85\xc2\x9f', '\xc2\xa0nbsp'])
        : rng.pick(['\x80\x81\xfe', 'cut\xe3\x81', '\xc0\xaf', '\xed\xa0\x80', '\xf4\x90\x80\x80', 'end\xf0']));
    });
    if (kind < 0.07) fields = fields.slice(0, rng.int(1, fields.length - 1)); // too few
    else if (kind < 0.10) {
      // too many: a few, or many more than the message quotes
      const extra = ['x', '"y,z"', '"q""q"', '', '\x01', 'é\xc2\x85', '"a\nb"', '9', 'w', 'v'];
      fields.push(...extra.slice(0, rng.int(1, rng.chance(0.5) ? 3 : extra.length)));
    }
    else if (kind < 0.12) fields[rng.int(0, fields.length - 1)] = '"ab"cd'; // text after the quote
    else if (kind < 0.13) fields[rng.int(0, fields.length - 1)] = 'a"b'; // a quote inside is plain text
    else if (kind < 0.14) fields[rng.int(0, fields.length - 1)] += '\r'; // a stray carriage return
    text += fields.join(',') + eol();
  }
  const ending = rng.next();
  if (ending < 0.1) text = text.replace(/(\r\n|\r|\n)$/, ''); // no final line end
  else if (ending < 0.15) text += '"never closed,1,2\n3\n'; // an open quote runs to the end
  else if (ending < 0.25) text += rng.pick(['\n', '\r', '\r\n', '\n\n', '\r\r\n', '\r\n\r\n\n']); // blank lines at the end
  return enc(text);
}

// Shift-JIS (code page 932) pieces of a field: characters of each kind the
// tables hold, and byte sequences that are not characters.
const SJIS_TEXT = [
  '\x96\xbc\x91\x4f', // 名前
  '\x95\x5c\x8e\xa6', // 表示: a trail byte 0x5C
  '\xb1\xb2\xb3\xdf', // half-width katakana
  '\x82\xa0\x82\xf1', // hiragana
  '\x81\x5c\x81\x60\x81\x7c\x81\x91\x81\x92\x81\xca', // the one-way and look-alike characters
  '\x87\x40\x87\x90', // NEC special characters
  '\xed\x40\xee\xfc', // NEC-selected IBM extensions
  '\xfa\x40\xfa\x55\xfc\x4b', // IBM extensions
  '\xf0\x40\xf9\xfc', // the user-defined area
  'Smith \x5c\x7e', 'a,b', 'say "hi"', '',
];
const SJIS_BROKEN = ['\x81', '\x81\x20', '\x80', '\xa0', '\xfd', '\xfe\xff', '\x85\x40', '\x82\x7f', 'ok\x9f'];

// A file as a spreadsheet in Japan saves it, with rows that do not grade.
export function generateShiftJisFile(rng, rows) {
  const header = [...NAMES.filter((n, i) => i < 4 || rng.chance(0.6)), '\x96\xbc\x91\x4f'];
  for (let i = header.length - 1; i > 0; --i) {
    const j = rng.int(0, i);
    [header[i], header[j]] = [header[j], header[i]];
  }
  const eol = rng.pick(['\r\n', '\n']);
  let text = header.join(',') + eol;
  for (let r = 0; r < rows; ++r) {
    const fields = header.map((h) => {
      if (h === 'ladder') return rng.chance(0.97) ? rng.pick(['a', 'b', '']) : '\x82\x60'; // full-width A
      if (NAMES.includes(h)) {
        return rng.chance(0.98) ? String(rng.int(0, 5000)) : rng.pick(['\x82\x50\x82\x4f', '1\x81', '\x83\x41']);
      }
      let name = '';
      for (let k = rng.int(1, 3); k > 0; --k) name += rng.chance(0.96) ? rng.pick(SJIS_TEXT) : rng.pick(SJIS_BROKEN);
      return quote(rng, name);
    });
    if (rng.chance(0.03)) fields.push('\x97\x5d\x95\xaa'); // one field too many
    text += fields.join(',') + eol;
  }
  return enc(text);
}

// A class as a teacher's spreadsheet holds it: a Japanese header, one row
// per student with a Japanese name, a few on ladder B, two rows that cannot
// be graded (an absent student's empty total, a count typed as a kana) and
// one count typed in full-width digits. Returns the text (saved as
// Shift-JIS by the caller), the header and the --column words that map it.
// A class as a teacher types it into a spreadsheet and saves it: a title
// row, the header by the page's own labels with a note column and the two
// empty columns a spreadsheet writes after it, a blank row between no. 20
// and no. 21, an absent student (counts empty, 備考 欠席), a total typed with
// a thousands separator ("1,200"), one in full-width digits, and one count
// that is no number (the row not graded).
export const CLASS_TITLE = '1年B組 文書入力 第2回（6月）';
export const CLASS_HEADER = ['番号', '氏名', '総数', 'エラー1', 'エラー2', 'エラー3', '時間', '備考', '', ''];
export function generateClassFile(rng, students) {
  const family = ['佐藤', '鈴木', '高橋', '田中', '伊藤', '渡辺', '山本', '中村', '小林', '加藤', '吉田', '山田', '佐々木',
    '山口', '松本', '井上', '木村', '林', '斎藤', '清水'];
  const given = ['翔太', 'さくら', '大翔', '陽菜', '蓮', '結衣', '悠真', '美咲', '湊', '葵', '陸', '凛', '健太', '花子',
    '一郎', '美月', '颯太', '愛', '拓海', '七海'];
  const header = CLASS_HEADER;
  const lines = [CLASS_TITLE, header.join(',')];
  for (let i = 0; i < students; ++i) {
    if (i === 20) lines.push(''); // a blank row left between two students
    const row = [String(i + 1), `${family[i % family.length]}　${given[(i * 7) % given.length]}`,
      String(rng.int(150, 4200)), rng.pick(['0', '0', '0', '1', '1', '2', '3']), rng.pick(['0', '0', '1']),
      rng.pick(['0', '0', '0', '1']), rng.pick(['', '300', '300', '310', '360', '450']), '', '', ''];
    if (i === 6) { // absent
      row.fill('', 2, 7);
      row[7] = '欠席';
    }
    if (i === 11) row[2] = '"1,200"'; // a cell formatted with a thousands separator
    if (i === 17) row[3] = 'い'; // a kana where a count belongs
    if (i === 23) row[2] = String(rng.int(1000, 3000)).replace(/\d/g, (d) => String.fromCharCode(0xff10 + Number(d)));
    lines.push(row.join(','));
  }
  return { text: lines.join('\r\n') + '\r\n', header };
}
