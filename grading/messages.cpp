/*
 * Builds the texts people read (messages, help and the sheet's words) from one catalogue of
 * English and Japanese entries indexed by Id. Say picks an entry's text for a language and fills
 * its numbered places {1} to {9} from string arguments. The functions below format numbers, quote
 * input through Quoted or Visible, and pass the results to Say. Quoted input is escaped by
 * AppendVisible and cut by Prefix to kQuotedCharacters characters, with the full length noted when
 * it is cut. Say looks entries up by position, so the catalogue must follow Id order, which a
 * compile-time check enforces.
 */
#include "grading/messages.h"

#include <cstring>
#include <iterator>

#include "csv/writer.h"
#include "grading/encoding.h"
#include "grading/text.h"

namespace qx_mark::grading::message {

// Input quoted in a message is escaped by AppendVisible and set in '...' in
// English and 「...」 in Japanese, so that a name with spaces or a lookalike
// character still shows where it begins and ends; a cell or a header's name
// is set so by Quoted, which also bounds its length (the place holds the
// quotes), other input by the text's own quotes.
constexpr Entry kCatalogue[static_cast<std::size_t>(Id::kCount)] = {
    {Id::kNoHeader, "no header row (the input is empty)", "見出し行がありません（入力が空です）"},
    {Id::kHeaderFault, "header: {1}", "見出し行：{1}"},
    {Id::kColumnTwice,
     "header names column {1} twice: {2} (column {3}) and {4} (column {5}); say which it is by its "
     "position, with --column {6}=#{3} or --column {6}=#{5}",
     "見出し行に{1}の列が2つあります：{2}（{3}列目）と{4}（{5}列目）。どちらの列かを "
     "--column {6}=#{3} か --column {6}=#{5} のように列の位置で指定してください"},
    {Id::kOutputColumnInHeader, "header has a '{1}' column, which qxmark batch writes",
     "見出し行に「{1}」の列があります。この列は採点結果として書き加える列です"},
    {Id::kMissingRequired, "header lacks required column(s) {1}",
     "見出し行に必要な列がありません：{1}"},
    {Id::kMissingOptional, "header lacks column(s) {1}", "見出し行に次の列がありません：{1}"},
    {Id::kNamedByColumnOption, "{1} (named {2} by --column)", "{1}（--column で{2}と指定）"},
    {Id::kMissingHint,
     " (it must name total, errors1, errors2 and errors3 (or 総数, エラー1, エラー2, エラー3), or "
     "say which of its columns hold them with --column, as in --column total=NAME; its columns: "
     "{1})",
     "（総数、エラー1、エラー2、エラー3（または total、errors1、errors2、errors3）の列が必要です。"
     "見出しが別の名前のときは --column total=列名 "
     "のように、どの列かを指定してください。見出しの列："
     "{1}）"},
    {Id::kAndMore, " and {1} more", " ほか{1}列"},
    {Id::kColumnForTwo, "header: column {1} is named for both {2} and {3}",
     "見出し行：{1}の列が{2}と{3}の両方に指定されています"},
    {Id::kColumnOptionWithoutName,
     "--column: '{1}' is not COLUMN=NAME (one of total, errors1, errors2, errors3, duration and "
     "ladder, and the header's name for it, or #N for its N-th column)",
     "--column：「{1}」は 列=名前 の形ではありません（列は total、errors1、errors2、errors3、"
     "duration、ladder のどれかで、名前はその列の見出しか、N 列目を表す #N です）"},
    {Id::kColumnOptionUnknown,
     "--column: '{1}' is none of total, errors1, errors2, errors3, duration and ladder",
     "--column：「{1}」は total、errors1、errors2、errors3、duration、ladder のどれでもありません"},
    {Id::kColumnOptionTwice, "--column: {1} is named twice", "--column：{1} が2回指定されています"},
    {Id::kTooManyColumns,
     "header has {1} columns, more than the limit of {2} (every row would be written that wide; is "
     "the header broken?)",
     "見出し行の列が{1}個あり、上限の{2}"
     "個を超えています（すべての行がこの幅で書かれるため。見出し行が"
     "壊れていませんか）"},
    {Id::kLineBreakInHeader,
     "header: field {1} holds a line break, so rows would be taken for names (a quote left open?)",
     "見出し行：{1}"
     "番目の項目に改行があり、データ行が見出しとして読まれてしまいます（引用符の閉じ忘れ"
     "ではありませんか）"},
    {Id::kRowTooLong, "row longer than the {1}-byte limit; its fields are not kept",
     "行が上限の{1}バイトを超えています。この行の項目は残りません"},
    {Id::kQuoteBeyondLimit,
     "field {1}: quoted field not closed within the {2}-byte row limit (a stray quote?); its "
     "fields are not kept",
     "{1}番目の項目：引用符が行の上限{2}"
     "バイト以内に閉じられていません（余分な引用符ではありませんか）。"
     "この行の項目は残りません"},
    {Id::kUnterminatedQuote, "field {1}: quoted field never closed",
     "{1}番目の項目：引用符が閉じられていません"},
    {Id::kTextAfterQuote, "field {1}: text after the closing quote",
     "{1}番目の項目：閉じた引用符のあとに文字があります"},
    {Id::kTooFewFields, "too few fields: {1} of {2}", "項目が足りません：{2}個のうち{1}個"},
    {Id::kTooManyFields, "too many fields: {1} of {2}; extra {3}",
     "項目が多すぎます：{2}個のところ{1}個。余分な項目 {3}"},
    {Id::kNotUnicodeOrNoShiftJis, "field {1}: text that is not {2} or has no Shift-JIS form",
     "{1}番目の項目：{2}でないか、Shift-JIS で表せない文字があります"},
    {Id::kNotEncoding, "field {1}: bytes that are not {2}",
     "{1}番目の項目：{2}でないバイトがあります"},
    {Id::kWrittenAsQuestion, "{1}, written as '?'", "{1}（「?」として書きました）"},
    {Id::kWrittenAsReplacement, "{1}, written as U+FFFD", "{1}（U+FFFD として書きました）"},
    {Id::kHeaderNotConverted, "header: {1}", "見出し行：{1}"},
    {Id::kEmptyField, "{1}: empty field", "{1}：空欄です"},
    {Id::kEmptyErrorField, "{1}: empty field (--blank-errors-are-zero reads it as 0)",
     "{1}：空欄です（--blank-errors-are-zero を指定すると0として読みます）"},
    {Id::kNotInteger, "{1}: {2} is not an integer", "{1}：{2}は整数ではありません"},
    {Id::kTooWide, "{1}: {2} does not fit in 32 bits", "{1}：{2}は32ビットに収まりません"},
    {Id::kBadGrouping,
     "{1}: {2} is not an integer (digits grouped by commas need three digits in every group "
     "after the first, as in 1,200)",
     "{1}：{2}は整数ではありません"
     "（カンマで区切るときは、最初の組のあとは3桁ずつにします。例：1,200）"},
    {Id::kBadLadder, "{1}: {2} is neither a nor b", "{1}：{2}は a でも b でもありません"},
    {Id::kDurationOutOfRange, "{1}: {2} is outside -32768..32767",
     "{1}：{2}は -32768〜32767 の範囲外です"},
    {Id::kMissingValue, "{1}: missing value", "{1}：値がありません"},
    {Id::kRowReport, "line {1}: {2}", "{1}行目：{2}"},
    {Id::kRowReportNamed, "line {1} ({2}): {3}", "{1}行目（{2}）：{3}"},
    {Id::kMoreRowWithErrors, "\xE2\x80\xA6 and {1} more row with errors (see the error column)",
     "\xE2\x80\xA6 ほかに採点できなかった行が{1}行あります（採点メモの列を見てください）"},
    {Id::kMoreRowsWithErrors, "\xE2\x80\xA6 and {1} more rows with errors (see the error column)",
     "\xE2\x80\xA6 ほかに採点できなかった行が{1}行あります（採点メモの列を見てください）"},
    {Id::kLabelNotConverted, "cannot convert a grade from CP932 to UTF-8",
     "段級を CP932 から UTF-8 に変換できません"},
    {Id::kWriteFailed, "cannot write the output: {1}", "出力を書き込めません：{1}"},
    {Id::kAbsent, "absent", "未受験"},
    {Id::kWorkbookXlsx,
     "{1} is an Excel workbook (.xlsx), not a CSV file: open it in Excel and save it with File > "
     "Save As > 'CSV UTF-8 (Comma delimited)' (or 'CSV (Comma delimited)'), then grade that file",
     "{1} は Excel のブック（.xlsx）で、CSV ファイルではありません。Excel で開き、「ファイル」→"
     "「名前を付けて保存」で「CSV "
     "UTF-8（コンマ区切り）」（または「CSV（コンマ区切り）」）を選んで保存"
     "し、そのファイルを採点してください"},
    {Id::kWorkbookXls,
     "{1} is an Excel 97-2003 workbook (.xls), not a CSV file: open it in Excel and save it with "
     "File > Save As > 'CSV UTF-8 (Comma delimited)' (or 'CSV (Comma delimited)'), then grade "
     "that file",
     "{1} は Excel 97-2003 のブック（.xls）で、CSV ファイルではありません。Excel "
     "で開き、「ファイル」→"
     "「名前を付けて保存」で「CSV "
     "UTF-8（コンマ区切り）」（または「CSV（コンマ区切り）」）を選んで保存"
     "し、そのファイルを採点してください"},
    {Id::kWorkbookOds,
     "{1} is an OpenDocument spreadsheet (.ods), not a CSV file: open it in LibreOffice Calc and "
     "save it with File > Save As > 'Text CSV (.csv)', then grade that file",
     "{1} は OpenDocument の表計算ファイル（.ods）で、CSV ファイルではありません。LibreOffice Calc "
     "で開き、「ファイル」→「名前を付けて保存」で「テキスト CSV "
     "(.csv)」を選んで保存し、そのファイルを"
     "採点してください"},
    {Id::kNoHeaderRow,
     "no header row: none of the first {1} rows names the columns total, errors1, errors2 and "
     "errors3 (or 総数, エラー1, エラー2, エラー3); name the header's line with --header-row N, or "
     "its columns with --column total=NAME; the first row's columns: {2}",
     "見出し行が見つかりません：最初の{1}行のどれにも総数、エラー1、エラー2、エラー3（または "
     "total、"
     "errors1、errors2、errors3）の列がありません。見出しの行を --header-row 行番号 で、列を "
     "--column total=列名 のように指定してください。1行目の列：{2}"},
    {Id::kHeaderRowBeyond, "--header-row {1}: the input ends before line {1}",
     "--header-row {1}：入力は{1}行目より前に終わっています"},
    {Id::kSummaryStudent, "summary: {1} student: {2} graded, {3} absent, {4} not graded\n",
     "集計：{1}人（採点 {2}人、未受験 {3}人、採点できず {4}人）\n"},
    {Id::kSummaryStudents, "summary: {1} students: {2} graded, {3} absent, {4} not graded\n",
     "集計：{1}人（採点 {2}人、未受験 {3}人、採点できず {4}人）\n"},
    {Id::kSummaryLadder, "ladder {1}: {2} graded; lowest {3}, median {4}, highest {5}\n",
     "基準{1}：{2}人を採点。最低 {3}、中央値 {4}、最高 {5}\n"},
    {Id::kBatchHelp,
     "\n"
     "Grades every row of a CSV file (standard input when FILE is - or absent).\n"
     "\n"
     "The header names the columns total, errors1, errors2 and errors3, and\n"
     "optionally duration (-32768 to 32767, default 300) and ladder (a or b,\n"
     "default a), in any order, in English or by their Japanese labels 総数,\n"
     "エラー1, エラー2, エラー3, 時間 and 基準 (full-width letters and digits,\n"
     "letter case and spaces do not count); other columns are carried along. A\n"
     "header that names them otherwise says which of its columns is which\n"
     "through --column. Rows above the header (a title) are kept as they are:\n"
     "when the first row names none of the columns, the header is the first of\n"
     "the next rows, ten in all, that names them all (or see --header-row). An\n"
     "empty duration or ladder cell takes the default. Counts may be typed in\n"
     "full-width digits and grouped by commas (1,200), and spaces around them\n"
     "do not count. Quoted fields and LF, CRLF and bare CR line ends are\n"
     "accepted. A header of more than 16384 columns is refused as broken, since\n"
     "every row is written as wide as the header.\n"
     "\n"
     "The file is read as a spreadsheet saved it: a byte-order mark says UTF-8\n"
     "or UTF-16; without one, the first 64 KiB (or the whole input) decide:\n"
     "UTF-16 if their NULs consistently say so, else UTF-8 or Shift-JIS (code\n"
     "page 932), weighed by what each reading gives: kana, kanji and accented\n"
     "letters in UTF-8 count for UTF-8, invalid bytes and letters of other\n"
     "scripts against a reading. A close call is reported on stderr with the\n"
     "--input-encoding that names the other. The delimiter is the comma, tab\n"
     "or semicolon the header line uses most (a title line without any is\n"
     "passed over). CSV output is written\n"
     "in the input's encoding, byte-order mark and delimiter, so that the\n"
     "spreadsheet that saved the file opens the result as it opened the file;\n"
     "rows shown on a terminal are in the terminal's encoding. JSON Lines are\n"
     "UTF-8. A workbook (.xlsx, .xls, .ods) is refused with how to save it as\n"
     "CSV.\n"
     "\n"
     "Every student's row gives one output row, in order, with the columns\n"
     "score, grade and error appended (スコア, 段級 and 採点メモ when the header\n"
     "is Japanese). A row that cannot be graded keeps its fields, has an empty\n"
     "score and grade, says why in error, and is reported on stderr as 'line N\n"
     "(its first fields): reason'. A row with more fields than the header keeps\n"
     "the header's columns, and error holds all the extra fields, quoted as CSV\n"
     "quotes them. A row with none of the four counts is a student who was\n"
     "absent: error says so, and it is no fault. Blank rows and lines are kept\n"
     "as they are (blank lines at the end are dropped); JSON Lines leave them\n"
     "and the rows above the header out.\n"
     "\n"
     "  -o, --output FILE        write the output to FILE instead of standard\n"
     "                           output, through a temporary file beside it that\n"
     "                           is renamed to FILE when the run ends: FILE is\n"
     "                           never half written, and the input cannot be it\n"
     "                           (a shell's '> FILE' empties FILE before the\n"
     "                           command starts); a pipe or a device is written\n"
     "                           in place, as '>' writes it\n"
     "  --format csv|jsonl       CSV (default), or one JSON object a row; keys\n"
     "                           are the header's names, an empty one as (N) and\n"
     "                           a repeated one as NAME (N), N its column\n"
     "  --encoding NAME          the encoding of CSV output, every field and the\n"
     "                           grade: auto (default: the input's, or on a\n"
     "                           terminal the terminal's), utf-8, utf-8-sig (with\n"
     "                           a byte-order mark), shift_jis, utf-16 or\n"
     "                           utf-16le, utf-16be (with a mark)\n"
     "  --input-encoding NAME    the input's encoding: auto (default, found as\n"
     "                           above), or a name as for --encoding, which wins\n"
     "                           over a byte-order mark that says otherwise (the\n"
     "                           mark is skipped, with a warning); sjis,\n"
     "                           shift-jis, cp932, ms932 and windows-31j are\n"
     "                           shift_jis, utf8 is utf-8. With auto, rows from\n"
     "                           a pipe wait for 64 KiB or the end unless there\n"
     "                           is nothing to weigh (a mark, or ASCII so far).\n"
     "                           A field that does not convert is written with\n"
     "                           U+FFFD (or '?') in place and makes its row an\n"
     "                           error row\n"
     "  --delimiter comma|tab|semicolon\n"
     "                           between fields, in the input and the output\n"
     "                           (default: the header line's)\n"
     "  --column COLUMN=NAME     the header's NAME for COLUMN (total, errors1,\n"
     "                           errors2, errors3, duration or ladder), in any\n"
     "                           language, or #N for the header's N-th column\n"
     "                           (from 1, as messages count columns), which\n"
     "                           tells apart two cells of one name; once for\n"
     "                           each column named\n"
     "  --header-row N           the header is on line N; the lines above it are\n"
     "                           kept as they are\n"
     "  --ladder a|b             the ladder of rows whose ladder cell is missing\n"
     "                           or empty (default a)\n"
     "  --blank-errors-are-zero  read an empty error cell as 0 where the total\n"
     "                           is given (without it such a row is not graded)\n"
     "  --line-numbers           with --format jsonl, end each row with \"line\",\n"
     "                           the input line the row starts on\n"
     "  --lang en|ja             the language of messages, help and the added\n"
     "                           columns (default: messages follow LC_ALL,\n"
     "                           LC_MESSAGES or LANG, and the sheet its header)\n"
     "  --summary                after the rows, write to stderr how many\n"
     "                           students were graded, absent and not graded,\n"
     "                           and for each ladder the count per grade, from\n"
     "                           十段 down to 失格, with the lowest, median and\n"
     "                           highest score\n"
     "  --max-errors N           report the first N ungraded rows on stderr\n"
     "                           (default 100; 0 for none) and then how many\n"
     "                           more there were\n"
     "  --max-row-bytes N        the longest row kept, in bytes without its line\n"
     "                           end (default 1048576; UTF-16 counted as UTF-8);\n"
     "                           a longer row is answered by an error row\n"
     "                           without its fields; the reader holds a buffer\n"
     "                           of N bytes\n"
     "  --jobs N                 threads grading rows (default: one for each core\n"
     "                           the command may run on); the output is the same\n"
     "                           for any N, and 1 grades each row as it is read\n"
     "  -h, --help               this text\n"
     "  --version                the version\n"
     "\n"
     "Exit status: 0 every row graded, 1 some rows not, 2 usage error,\n"
     "unreadable input or unwritable output; after SIGINT or SIGTERM (and\n"
     "SIGHUP with -o) the rows done are written, to standard output, or not at\n"
     "all with -o, and the signal ends the command.\n",

     "\n"
     "CSV ファイルのすべての行を採点します（FILE が - か省略のときは標準入力）。\n"
     "\n"
     "見出し行に 総数、エラー1、エラー2、エラー3 の列（英語では total、errors1、\n"
     "errors2、errors3）と、任意で 時間（duration、-32768〜32767、既定は300）と\n"
     "基準（ladder、a か b、既定は a）の列が、どの順でも必要です。全角と半角、\n"
     "大文字と小文字、空白の違いは問いません。ほかの列はそのまま残ります。列の\n"
     "名前が違うときは --column でどの列かを指定します。見出し行より上の行\n"
     "（表題など）はそのまま残ります。1行目にどの列の名前もないときは、続く行\n"
     "（合わせて10行まで）からすべての列の名前がある最初の行を見出しとします\n"
     "（--header-row も参照）。時間と基準の空欄は既定値になります。数は全角数字\n"
     "でもよく、カンマで3桁ずつ区切ってもかまいません（1,200）。前後の空白は\n"
     "無視します。引用符で囲んだ項目と、LF、CRLF、CR の改行を読めます。16384列\n"
     "を超える見出し行は壊れているものとして受け付けません。\n"
     "\n"
     "ファイルは表計算ソフトが保存したとおりに読みます。BOM があれば UTF-8 か\n"
     "UTF-16、なければ先頭の 64 KiB（または入力全体）で決めます。NUL の位置が\n"
     "そろっていれば UTF-16、そうでなければ UTF-8 と Shift-JIS（コードページ\n"
     "932）のどちらとして読むほうが名簿らしいか（かな、漢字、アクセント付きの\n"
     "文字か、不正なバイトやほかの文字体系か）で決めます。際どいときは、もう\n"
     "一方を指定する --input-encoding を標準エラー出力に示します。区切り文字は\n"
     "見出し行に最も多いカンマ、タブ、セミコロンです（どれもない表題の行は\n"
     "飛ばします）。CSV の出力は入力と同じ文字コード、BOM、区切り文字で書く\n"
     "ので、保存した表計算ソフトでそのまま開けます（端末に出す行は端末の文字\n"
     "コードで書きます）。JSON Lines は UTF-8 です。\n"
     "ブック（.xlsx、.xls、.ods）は受け付けず、CSV で保存する方法を示します。\n"
     "\n"
     "生徒の行ごとに1行を同じ順で出力し、スコア、段級、採点メモの列を加えます\n"
     "（見出しが英語なら score、grade、error）。採点できない行は項目を残し、\n"
     "スコアと段級を空にして、理由を採点メモに書き、標準エラー出力に「N行目\n"
     "（最初の項目）：理由」と示します。見出しより項目の多い行は見出しの列を\n"
     "残し、余分な項目をすべて採点メモに書きます。4つの数がどれもない行は\n"
     "未受験の生徒として採点メモにそう書き、誤りとはしません。空の行はそのまま\n"
     "残します（末尾の空行は除きます）。JSON Lines では空の行と見出しより上の\n"
     "行は出力しません。\n"
     "\n"
     "  -o, --output FILE        標準出力の代わりに FILE に書きます。隣に一時\n"
     "                           ファイルを作り、終わったときに FILE へ名前を\n"
     "                           変えるので、FILE が書きかけになることはなく、\n"
     "                           入力と同じファイルにもできません。パイプや\n"
     "                           デバイスには「>」と同じくそのまま書きます\n"
     "  --format csv|jsonl       CSV（既定）か、1行に1つの JSON オブジェクト。\n"
     "                           キーは見出しの名前で、空の名前は (N)、重複した\n"
     "                           名前は 名前 (N) です（N は列の番号）\n"
     "  --encoding NAME          CSV 出力の文字コード：auto（既定、入力と同じ。\n"
     "                           端末に出すときは端末の文字コード）、utf-8、\n"
     "                           utf-8-sig（BOM 付き）、shift_jis、\n"
     "                           utf-16 か utf-16le、utf-16be（BOM 付き）\n"
     "  --input-encoding NAME    入力の文字コード：auto（既定、上のとおりに\n"
     "                           判定）か --encoding と同じ名前。指定は BOM より\n"
     "                           優先します（BOM は警告を出して飛ばします）。sjis、\n"
     "                           shift-jis、cp932、ms932、windows-31j は\n"
     "                           shift_jis、utf8 は utf-8 です。変換できない\n"
     "                           項目は U+FFFD（か「?」）に置き換えて書き、その\n"
     "                           行は採点できない行になります\n"
     "  --delimiter comma|tab|semicolon\n"
     "                           入力と出力の区切り文字（既定は見出し行のもの）\n"
     "  --column COLUMN=NAME     COLUMN（total、errors1、errors2、errors3、\n"
     "                           duration、ladder）の見出しの名前 NAME。#N と\n"
     "                           書くと見出しの N 列目（1から数え、メッセージの\n"
     "                           列番号と同じ）で、同じ名前の列を区別できます。\n"
     "                           列ごとに1回指定します\n"
     "  --header-row N           見出しは N 行目にあります。それより上の行は\n"
     "                           そのまま残ります\n"
     "  --ladder a|b             基準の列がないか空欄の行の基準（既定は a）\n"
     "  --blank-errors-are-zero  総数があるときに、空欄のエラーを0として読み\n"
     "                           ます（指定しないとその行は採点しません）\n"
     "  --line-numbers           --format jsonl で、各行の最後に、その行が始まる\n"
     "                           入力の行番号を \"line\" として書きます\n"
     "  --lang en|ja             メッセージ、ヘルプ、加える列の言語（既定では\n"
     "                           メッセージは LC_ALL、LC_MESSAGES、LANG に、\n"
     "                           加える列は見出しの言語に従います）\n"
     "  --summary                すべての行のあとに、採点した人数、未受験、\n"
     "                           採点できなかった人数と、基準ごとに十段から\n"
     "                           失格までの段級別の人数、最低・中央値・最高の\n"
     "                           スコアを標準エラー出力に書きます\n"
     "  --max-errors N           採点できなかった行を最初の N 行まで標準エラー\n"
     "                           出力に示し（既定は100、0 で示さない）、残りは\n"
     "                           行数だけを示します\n"
     "  --max-row-bytes N        1行の上限のバイト数（改行を除く、既定は\n"
     "                           1048576、UTF-16 は UTF-8 に換算）。超えた行は\n"
     "                           項目なしの採点できない行になります\n"
     "  --jobs N                 採点するスレッドの数（既定はコアの数）。N に\n"
     "                           よらず出力は同じで、1 なら読んだ行から採点します\n"
     "  -h, --help               このヘルプ\n"
     "  --version                バージョン\n"
     "\n"
     "終了ステータス：0 はすべての行を採点、1 は採点できない行あり、2 は使い方\n"
     "の誤り、入力が読めない、出力が書けないときです。SIGINT か SIGTERM（-o の\n"
     "ときは SIGHUP も）を受けると、採点済みの行を標準出力に書き（-o のときは\n"
     "何も書かず）、そのシグナルで終わります。\n"},
    {Id::kAttemptHelp,
     "\n"
     "Grades one attempt and prints its score and grade, separated by a space.\n"
     "\n"
     "  TOTAL            the attempt's total count\n"
     "  ERRORS1          errors counted once\n"
     "  ERRORS2 ERRORS3  errors also deducted from TOTAL (they weigh twice)\n"
     "  --duration N     the attempt's duration, -32768 to 32767, in the unit the\n"
     "                   ladders are set for (default 300); above 300 the grade\n"
     "                   is normalised to 300, the score is not\n"
     "  --ladder a|b     the grade ladder (default a)\n"
     "  --lang en|ja     the language of messages and help (default: LC_ALL,\n"
     "                   LC_MESSAGES or LANG)\n"
     "  -h, --help       this text\n"
     "  --version        the version\n"
     "\n"
     "Options may come before, between or after the counts, as --name value or\n"
     "--name=value; after -- every argument is a count.\n"
     "\n"
     "The counts are 32-bit signed integers, in ASCII or full-width digits\n"
     "(３０００), grouped by commas or not (1,200), with spaces around them\n"
     "ignored.\n"
     "\n"
     "qxmark batch grades every row of a CSV file; see qxmark batch --help.\n",

     "\n"
     "1回分の結果を採点し、スコアと段級を空白で区切って表示します。\n"
     "\n"
     "  TOTAL            総数\n"
     "  ERRORS1          エラー1（1回数えるエラー）\n"
     "  ERRORS2 ERRORS3  エラー2、エラー3（総数からも引かれ、2倍の重み）\n"
     "  --duration N     時間、-32768〜32767、基準が前提とする単位で（既定は\n"
     "                   300）。300を超えると段級は300に換算して決まります\n"
     "                   （スコアは換算しません）\n"
     "  --ladder a|b     基準（既定は a）\n"
     "  --lang en|ja     メッセージとヘルプの言語（既定は LC_ALL、LC_MESSAGES、\n"
     "                   LANG に従います）\n"
     "  -h, --help       このヘルプ\n"
     "  --version        バージョン\n"
     "\n"
     "オプションは数の前、間、後のどこにも置けます（--name value か\n"
     "--name=value）。-- のあとはすべて数です。\n"
     "\n"
     "数は32ビットの符号付き整数で、半角でも全角（３０００）でもよく、カンマで\n"
     "3桁ずつ区切ってもかまいません（1,200）。前後の空白は無視します。\n"
     "\n"
     "qxmark batch は CSV ファイルのすべての行を採点します。qxmark batch --help\n"
     "を見てください。\n"},
    {Id::kNeedsValue, "{1} needs a value", "{1} には値が必要です"},
    {Id::kUnknownOption, "unknown option '{1}'", "「{1}」というオプションはありません"},
    {Id::kNotWholeNumber, "{1}: '{2}' is not a whole number from {3} to {4}",
     "{1}：「{2}」は {3}〜{4} の整数ではありません"},
    {Id::kNeitherCsvNorJsonl, "--format: '{1}' is neither csv nor jsonl",
     "--format：「{1}」は csv でも jsonl でもありません"},
    {Id::kNeedsFileName, "{1} needs a file name", "{1} にはファイル名が必要です"},
    {Id::kNoDelimiter, "--delimiter: '{1}' is none of comma, tab and semicolon (or , \\t ;)",
     "--delimiter：「{1}」は comma、tab、semicolon（または , \\t ;）のどれでもありません"},
    {Id::kNotEncodingName, "{1}: '{2}' is not an encoding; use {3}",
     "{1}：「{2}」は文字コードの名前ではありません。{3} のどれかを指定してください"},
    {Id::kNotLanguage, "--lang: '{1}' is neither en nor ja",
     "--lang：「{1}」は en でも ja でもありません"},
    {Id::kMoreThanOneFile, "more than one input file: '{1}'",
     "入力ファイルが2つ以上あります：「{1}」"},
    {Id::kEncodingForCsvOnly, "--encoding {1} applies to CSV output only; JSON text is UTF-8",
     "--encoding {1} は CSV の出力にだけ使えます。JSON は UTF-8 です"},
    {Id::kSeeHelp, "(see {1} --help)", "（{1} --help を見てください）"},
    {Id::kStandardInput, "standard input", "標準入力"},
    {Id::kCannotRead, "cannot read {1}: {2}", "{1} を読めません：{2}"},
    {Id::kTooManyArguments, "too many arguments: '{1}'", "引数が多すぎます：「{1}」"},
    {Id::kMissingArgument, "missing {1}", "{1} がありません"},
    {Id::kCannotOpen, "cannot open {1}: {2}", "{1} を開けません：{2}"},
    {Id::kAlsoOutput, "{1} is also the output; write the output elsewhere",
     "{1} は出力先でもあります。出力は別のファイルに書いてください"},
    {Id::kOutOfMemory, "out of memory (the row limit is {1} bytes; see --max-row-bytes)",
     "メモリが足りません（1行の上限は{1}バイトです。--max-row-bytes を見てください）"},
    {Id::kMedianRange, "between {1} and {2} (not exact: over {3} distinct scores outside {4}..{5})",
     "{1}〜{2}（概数：{4}〜{5} の外の得点が {3} 種類を超えたため）"},
    {Id::kCloseDetection,
     "note: read the input as {1}, a close call (beyond ASCII, the UTF-8 reading has {2} "
     "character(s) likely in a class list and {3} unlikely or invalid, the Shift-JIS reading {4} "
     "unlikely or invalid); if the file is {5}, use --input-encoding {6}",
     "注意：際どい判定で入力を {1} として読みました（ASCII 以外は、UTF-8 "
     "として読むと名簿にありそうな"
     "文字が{2}字、ありそうにない文字か不正なバイトが{3}個、Shift-JIS "
     "として読むとありそうにない文字か"
     "不正なバイトが{4}個）。{5} のファイルなら --input-encoding {6} を指定してください"},
    {Id::kMarkOverruled,
     "warning: the input starts with a {1} byte-order mark, but --input-encoding {2} names {3}: "
     "read as {3}, the mark skipped",
     "警告：入力の先頭に {1} のバイト順マークがありますが、--input-encoding {2} の指定どおり {3} "
     "として読みます（マークは読み飛ばします）"},
    {Id::kCannotWrite, "cannot write '{1}': {2}", "「{1}」に書けません：{2}"},
    {Id::kFolderNotWritable,
     "cannot write '{1}': the folder '{2}' must be writable, as the output is written to a "
     "temporary file there first: {3}",
     "「{1}」に書けません：出力はまずフォルダー「{2}"
     "」の一時ファイルに書くため、このフォルダーに書き込め"
     "なければなりません：{3}"},
    {Id::kLineNumbersForJsonlOnly,
     "--line-numbers applies to JSON Lines output only (--format jsonl); a CSV row's line is its "
     "place",
     "--line-numbers は JSON Lines の出力（--format jsonl）にだけ使えます。CSV "
     "の行はその位置が行番号です"},
    {Id::kValuePosition, " at position {1}", "（位置 {1}）"},
    {Id::kValueMissing, "{1}: missing value{2}", "{1}：値がありません{2}"},
    {Id::kValueMissingMasked, "{1}: missing value{2} (masked)",
     "{1}：値がありません{2}（マスクされています）"},
    {Id::kValueNotNumber, "{1}: {2}{3} is not a number", "{1}：{2}{3} は数ではありません"},
    {Id::kValueNotWhole, "{1}: {2}{3} is not a whole number", "{1}：{2}{3} は整数ではありません"},
    {Id::kValueNotFinite, "{1}: {2}{3} is not a finite number",
     "{1}：{2}{3} は有限の数ではありません"},
    {Id::kValueOutside, "{1}: {2}{3} is outside {4}..{5}", "{1}：{2}{3} は {4}..{5} の範囲外です"},
    {Id::kValueDurationOutside,
     "{1}: {2}{3} is outside {4}..{5} (GetScore reads a duration's low 16 bits as a signed number; "
     "grade_arrays_raw passes any 32-bit duration)",
     "{1}：{2}{3} は {4}..{5} の範囲外です（GetScore "
     "は時間の下位16ビットを符号付きの数として読みます。"
     "grade_arrays_raw はどの32ビットの時間も渡します）"},
    {Id::kValuesNotIntegers, "{1}: expected integers, got {2} values",
     "{1}：整数が必要ですが、{2} の値です"},
    {Id::kValuesNotLadders, "{1}: expected '{2}' or '{3}', got {4} values",
     "{1}：'{2}' か '{3}' が必要ですが、{4} の値です"},
    {Id::kValueNotLadder, "{1}: {2}{3} is neither '{4}' nor '{5}'",
     "{1}：{2}{3} は '{4}' でも '{5}' でもありません"},
    {Id::kStartHelp,
     "qxmark grades a class's skill test attempts.\n"
     "\n"
     "Drop the class's file (CSV or tab-separated text, one student a row, a\n"
     "header naming total, errors1, errors2, errors3, or 総数, エラー1, ...) on\n"
     "qxmark.exe, or several files at once, or give them as arguments (qxmark\n"
     "FILE...): the grades of each go to FILE-graded.csv beside it\n"
     "(FILE-graded (2).csv if that is taken), and the class summary is shown.\n"
     "\n"
     "At a command prompt:\n"
     "  qxmark TOTAL ERRORS1 ERRORS2 ERRORS3   grades one attempt\n"
     "  qxmark batch FILE -o GRADED.csv        grades a file (qxmark batch --help)\n"
     "  qxmark --help                          the rest\n",
     "qxmark は技能テストの結果をクラスごとに採点します。\n"
     "\n"
     "クラスのファイル（CSV かタブ区切りのテキスト。1行に1人、見出しに\n"
     "総数、エラー1、エラー2、エラー3 など）を qxmark.exe にドロップするか\n"
     "（いくつでも一度に）、引数にすると（qxmark ファイル...）、それぞれ同じ\n"
     "フォルダーの「ファイル名-採点.csv」（使われていれば「ファイル名-採点 (2).csv」）\n"
     "に採点結果を書き、クラスの集計を表示します。\n"
     "\n"
     "コマンドプロンプトでは：\n"
     "  qxmark 総数 エラー1 エラー2 エラー3     1回分を採点\n"
     "  qxmark batch ファイル -o 採点.csv        ファイルを採点（qxmark batch --help）\n"
     "  qxmark --help                           そのほかの使い方\n"},
    {Id::kGradedFileName, "{1}-graded{2}", "{1}-採点{2}"},
    {Id::kGradedFileNameNumbered, "{1}-graded ({3}){2}", "{1}-採点 ({3}){2}"},
    {Id::kGradedInto, "the grades are in {1}", "採点結果は {1} にあります"},
    {Id::kCannotWriteBeside, "cannot write the grades as {1}: {2}",
     "採点結果を {1} に書けません：{2}"},
    {Id::kPressAnyKey, "Press any key to close", "何かキーを押すと閉じます"},
    {Id::kSummaryAverage,
     "  average {1} (rounded to one decimal, halves away from zero; absent students and rows "
     "not graded are left out)\n",
     "  平均 {1}（小数第2位を四捨五入。未受験の人と採点できなかった行は含めません）\n"},
    {Id::kSummaryGradeHeading, "grade", "段級"},
    {Id::kSummaryCountHeading, "students", "人数"},
    {Id::kSummaryAtOrAboveHeading, "at or above", "この段級以上"},
    {Id::kColumnOptionBadPosition,
     "--column: '{1}': #N is the header's N-th column, N a whole number from 1 to {2}",
     "--column：「{1}」：#N は見出しの N 列目で、N は 1〜{2} の整数です"},
    {Id::kColumnPositionBeyond, "header has {3} columns, so --column {1}=#{2} names none of them",
     "見出し行の列は{3}列なので、--column {1}=#{2} に当たる列がありません"},
    {Id::kQuotedLength, " ({1} characters in all)", "（全{1}文字）"},
    {Id::kRowReadsAsUtf8,
     "the row is UTF-8 text in a file read as Shift-JIS, written as UTF-8 would read it; save the "
     "file in one encoding, or name its encoding with --input-encoding",
     "Shift-JIS として読んだファイルの中にある UTF-8 の行です（UTF-8 "
     "として読んだ内容を書きました）。ファイルを一つの文字コードで保存し直すか、--input-encoding "
     "で文字コードを指定してください"},
    {Id::kDelimiterUsed,
     "; the rows were split at each {1} (--delimiter {2} or --delimiter {3} "
     "splits them otherwise)",
     "。各行は{1}で区切って読みました（--delimiter {2} か --delimiter {3} "
     "で区切り文字を変えられます）"},
    {Id::kComma, "comma", "カンマ"},
    {Id::kTab, "tab", "タブ"},
    {Id::kSemicolon, "semicolon", "セミコロン"},
    {Id::kStartHelpTerminal,
     "qxmark grades a class's skill test attempts.\n"
     "\n"
     "Give it the class's files (CSV or tab-separated text, one student a row, a\n"
     "header naming total, errors1, errors2, errors3, or 総数, エラー1, ...):\n"
     "qxmark FILE... writes the grades of each to FILE-graded.csv beside it\n"
     "(FILE-graded (2).csv if that is taken) and shows the class summary.\n"
     "\n"
     "  qxmark FILE...                         grades each file\n"
     "  qxmark TOTAL ERRORS1 ERRORS2 ERRORS3   grades one attempt\n"
     "  qxmark batch FILE -o GRADED.csv        grades a file (qxmark batch --help)\n"
     "  qxmark --help                          the rest\n",
     "qxmark は技能テストの結果をクラスごとに採点します。\n"
     "\n"
     "クラスのファイル（CSV かタブ区切りのテキスト。1行に1人、見出しに\n"
     "総数、エラー1、エラー2、エラー3 など）を引数にすると（qxmark ファイル...）、\n"
     "それぞれ同じフォルダーの「ファイル名-採点.csv」（使われていれば\n"
     "「ファイル名-採点 (2).csv」）に採点結果を書き、クラスの集計を表示します。\n"
     "\n"
     "  qxmark ファイル...                      ファイルごとに採点\n"
     "  qxmark 総数 エラー1 エラー2 エラー3     1回分を採点\n"
     "  qxmark batch ファイル -o 採点.csv        ファイルを採点（qxmark batch --help）\n"
     "  qxmark --help                           そのほかの使い方\n"},
    {Id::kGradeFileHint, "{1} (to grade a file: qxmark batch FILE)",
     "{1}（ファイルを採点するには qxmark batch ファイル）"},
    {Id::kGradingFile, "grading {1}", "{1} を採点します"},
};

namespace {

// Say indexes kCatalogue by the Id's value, so entry i must carry Id i; an entry left out or moved
// would make Say print another message's text. Entries missing at the end would be
// value-initialised with Id value 0, so for any i above 0 the check fails.
constexpr bool InOrder() {
  for (std::size_t i = 0; i < static_cast<std::size_t>(Id::kCount); ++i) {
    if (static_cast<std::size_t>(kCatalogue[i].id) != i) return false;
  }
  return true;
}
static_assert(InOrder(), "the catalogue's entries follow Id");

// Escapes the whole text, with no quotes and no cut, for entries that set the quotes themselves
// around {1}, as the --column and option messages do.
std::string Visible(const char* p, std::size_t n) {
  std::string s;
  AppendVisible(&s, p, n);
  return s;
}

// Say inserts strings only, so every count passes through here or through std::to_string first.
std::string Number(uint64_t n) { return std::to_string(n); }

// The bytes of the first max characters of p[0..n) (a byte that is not
// UTF-8 is one character); *count: the characters of the whole text.
std::size_t Prefix(const char* p, std::size_t n, std::size_t max, std::size_t* count) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  std::size_t end = 0, characters = 0;
  // The loop goes on counting after max, so *count is the whole length that the "characters in
  // all" note reports. end is taken when the count reaches max, which is the byte where character
  // max+1 begins. Example: "abcdef" with max 4 gives end 4 and count 6.
  for (std::size_t i = 0; i < n; ++characters) {
    if (characters == max) end = i;
    const std::size_t length = Utf8SequenceLength(u + i, n - i);
    // A byte that Utf8SequenceLength rejects (length 0) counts as one character one byte long, so
    // the loop always advances.
    i += length == 0 ? 1 : length;
  }
  *count = characters;
  // With at most max characters, end may never have been set, and the whole n is returned.
  // Example: "abc" with max 4 gives count 3 and returns 3.
  return characters <= max ? n : end;
}

// Used for std::string texts such as header cells; the quotes and cut are those of Quoted.
std::string QuotedText(Lang lang, const std::string& text) {
  return Quoted(lang, text.data(), text.size());
}

// The header's own names, so that the columns can be named without
// opening the file.
std::string HeaderNames(Lang lang, const std::vector<std::string>& header) {
  // The list stops at 20 names. A header of 25 columns shows its first 20 and then " and 5 more"
  // from kAndMore.
  constexpr std::size_t kNamesShown = 20;
  std::string s;
  for (std::size_t i = 0; i < header.size() && i < kNamesShown; ++i) {
    if (i > 0) s += lang == Lang::kJa ? "\xE3\x80\x81" : ", ";  // 、
    s += QuotedText(lang, header[i]);
  }
  // The count of names left out is header.size() - kNamesShown, which is positive only inside this
  // branch.
  if (header.size() > kNamesShown)
    s += Say(lang, Id::kAndMore, {Number(header.size() - kNamesShown)});
  return s;
}

// A field in quotes, its quotes doubled, as CSV quotes it; its bytes as they
// are, or escaped as input quoted in a message is; cut: with … before the
// closing quote.
void AppendCsvQuoted(std::string* s, const csv::Field& field, bool escaped, bool cut = false) {
  // escaped picks AppendVisible, used for a message, or the raw bytes, used for the error cell.
  // Both the quote-doubling loop and the tail go through this one choice.
  const auto append = [s, escaped](const char* p, const char* end) {
    if (escaped) {
      AppendVisible(s, p, static_cast<std::size_t>(end - p));
    } else {
      s->append(p, end);
    }
  };
  *s += '"';
  const char* p = field.data;
  const char* const end = p + field.size;
  // Each memchr finds the next quote. The text up to and including it is appended and then one
  // more quote, doubling it. Example: the field a"b is written as "a""b".
  for (const char* q;
       (q = static_cast<const char*>(std::memchr(p, '"', static_cast<std::size_t>(end - p)))) !=
       nullptr;
       p = q + 1) {
    append(p, q + 1);
    *s += '"';
  }
  // The bytes after the last quote, or the whole field when it holds none.
  append(p, end);
  // The ellipsis goes inside the closing quote, to show that the field's bytes were cut.
  if (cut) *s += "\xE2\x80\xA6";  // …
  *s += '"';
}

// One kept extra field as a CSV writer writes it: quoted only when
// csv::NeedsQuotes says so, or when it is the only one and empty (the empty
// text would read back as no field at all). Its whole bytes as they are;
// or, brief, escaped and cut as Quoted cuts a text, in lang.
void AppendExtraField(std::string* s, const csv::Field& field, bool only, const Lang* brief) {
  // count is filled only when brief is given. Otherwise shown is field.size, so cut stays false
  // and the raw form keeps every byte.
  std::size_t count = 0;
  const std::size_t shown =
      brief == nullptr ? field.size : Prefix(field.data, field.size, kQuotedCharacters, &count);
  const bool cut = shown < field.size;
  // Whether to quote is decided on the whole field, not the shown prefix, so a field that needs
  // quotes stays quoted in the brief form even when the character that needs them was cut off.
  if (csv::NeedsQuotes(field.data, field.size) || (only && field.size == 0)) {
    // In the raw form, brief is null, so the full bytes are written with their quotes doubled and
    // no ellipsis.
    AppendCsvQuoted(s, {field.data, shown}, brief != nullptr, cut);
  } else if (brief != nullptr) {
    // Brief and no quotes needed: the prefix is escaped bare, with the ellipsis after it when cut.
    AppendVisible(s, field.data, shown);
    if (cut) *s += "\xE2\x80\xA6";  // …
  } else {
    s->append(field.data, field.size);
  }
  // cut can be true only in the Prefix branch, which runs only when brief is non-null, so *brief
  // is never read through null here.
  if (cut) *s += Say(*brief, Id::kQuotedLength, {Number(count)});
}

}  // namespace

// The Id's value is the entry's index, as InOrder checks at compile time; lang picks the entry's
// ja or en text.
std::string Say(Lang lang, Id id, std::initializer_list<std::string> args) {
  const Entry& entry = kCatalogue[static_cast<std::size_t>(id)];
  const char* text = lang == Lang::kJa ? entry.ja : entry.en;
  std::string s;
  // Only single-digit places are filled. k is computed before the check but used only after it.
  // p[2] is read only when p[1] is a digit, so the scan never reads past the text's terminator.
  for (const char* p = text; *p != '\0'; ++p) {
    const std::size_t k = static_cast<std::size_t>(p[1] - '1');
    if (p[0] == '{' && p[1] >= '1' && p[1] <= '9' && p[2] == '}' && k < args.size()) {
      s += args.begin()[k];
      // This moves p onto the closing brace, and the loop's ++p steps past it.
      p += 2;
    } else {
      s += *p;
    }
  }
  return s;
}

// The text is cut to kQuotedCharacters characters and escaped, inside the language's quotes. When
// it is cut, an ellipsis comes before the closing quote and the full character count after it, as
// in 'first…' followed by " (N characters in all)".
std::string Quoted(Lang lang, const char* p, std::size_t n) {
  std::size_t count = 0;
  const std::size_t shown = Prefix(p, n, kQuotedCharacters, &count);
  std::string s = lang == Lang::kJa ? "\xE3\x80\x8C" : "'";  // 「
  AppendVisible(&s, p, shown);
  if (shown < n) s += "\xE2\x80\xA6";             // …
  s += lang == Lang::kJa ? "\xE3\x80\x8D" : "'";  // 」
  if (shown < n) s += Say(lang, Id::kQuotedLength, {Number(count)});
  return s;
}

// column indexes kColumnNames and kColumnLabels directly, so it must be a valid column number.
// English gives the English name; Japanese gives the label, then the English name in full-width
// parentheses.
std::string ColumnName(Lang lang, int column) {
  if (lang == Lang::kEn) return kColumnNames[column];
  return std::string(kColumnLabels[column]) + "\xEF\xBC\x88" + kColumnNames[column] +
         "\xEF\xBC\x89";  // （ ）
}

// One word only, unlike ColumnName: the label in Japanese, the English name otherwise.
const char* ColumnWord(Lang lang, int column) {
  return lang == Lang::kJa ? kColumnLabels[column] : kColumnNames[column];
}

std::string NoHeader(Lang lang) { return Say(lang, Id::kNoHeader); }

// RecordFault's reason for the header record, behind the header prefix; limit is the row byte
// limit that some faults quote.
std::string HeaderFault(Lang lang, const csv::Record& header, std::size_t limit) {
  return Say(lang, Id::kHeaderFault, {RecordFault(lang, header, limit)});
}

std::string ColumnTwice(Lang lang, int column, std::size_t first, const std::string& firstName,
                        std::size_t second, const std::string& secondName) {
  // first and second are zero-based field indexes shown from 1, as messages count columns. {3} and
  // {5} appear both in the prose and in the suggested --column options. The sixth argument is
  // always the English name, since --column takes English column names.
  return Say(lang, Id::kColumnTwice,
             {ColumnName(lang, column), QuotedText(lang, firstName), Number(first + 1),
              QuotedText(lang, secondName), Number(second + 1), kColumnNames[column]});
}

// name is inserted as it is, unescaped, inside the entry's own quotes.
std::string OutputColumnInHeader(Lang lang, const char* name) {
  return Say(lang, Id::kOutputColumnInHeader, {name});
}

std::string MissingColumns(Lang lang, const std::vector<int>& absent, const ColumnNames& wanted,
                           const std::vector<std::string>& header) {
  // The message says "required" only when every absent column is below kRequiredColumns; a single
  // optional column in the list makes it the plain "lacks column(s)". An empty list leaves
  // required true.
  bool required = true;
  for (const int c : absent) required &= c < kRequiredColumns;
  std::string list;
  for (std::size_t i = 0; i < absent.size(); ++i) {
    if (i > 0) list += lang == Lang::kJa ? "\xE3\x80\x81" : ", ";
    // wanted.name holds a name given by --column for that column. When there is one, it is shown
    // beside the column, so the message names the missing header cell the user asked for.
    const std::string& name = wanted.name[absent[i]];
    list += name.empty() ? ColumnName(lang, absent[i])
                         : Say(lang, Id::kNamedByColumnOption,
                               {ColumnName(lang, absent[i]), QuotedText(lang, name)});
  }
  // The hint listing the header's own names is appended whichever wording is chosen, so a user can
  // retry with --column without opening the file.
  return Say(lang, required ? Id::kMissingRequired : Id::kMissingOptional, {list}) +
         Say(lang, Id::kMissingHint, {HeaderNames(lang, header)});
}

std::string ColumnForTwo(Lang lang, const std::string& name, int one, int other) {
  // name is one header cell that was given for two columns, one and other; all three appear in the
  // message.
  return Say(lang, Id::kColumnForTwo,
             {QuotedText(lang, name), ColumnName(lang, one), ColumnName(lang, other)});
}

std::string NoHeaderRow(Lang lang, std::size_t rowsLooked, const std::vector<std::string>& first) {
  // rowsLooked is the number of rows searched for a header; first is the first row's cells, listed
  // as HeaderNames lists a header.
  return Say(lang, Id::kNoHeaderRow, {Number(rowsLooked), HeaderNames(lang, first)});
}

std::string DelimiterUsed(Lang lang, char delimiter) {
  // names must follow kDelimiters' order, because names[used] is picked by the same index as the
  // delimiter.
  const Id names[] = {Id::kComma, Id::kTab, Id::kSemicolon};
  std::size_t used = 0;
  while (used + 1 < std::size(kDelimiters) && kDelimiters[used] != delimiter) ++used;
  std::string others[2];
  // Collects the option names of the other delimiters for the suggestion. others holds two, so
  // kDelimiters must have exactly three entries.
  for (std::size_t d = 0, k = 0; d < std::size(kDelimiters); ++d) {
    if (d != used) others[k++] = DelimiterName(kDelimiters[d]);
  }
  return Say(lang, Id::kDelimiterUsed, {Say(lang, names[used], {}), others[0], others[1]});
}

std::string HeaderRowBeyond(Lang lang, uint64_t line) {
  // The entry uses {1} twice, and both places are filled from this one line number.
  return Say(lang, Id::kHeaderRowBeyond, {Number(line)});
}

std::string ColumnOptionWithoutName(Lang lang, const char* text, std::size_t n) {
  // text is the whole argument of --column, escaped but not cut, as Visible gives it.
  return Say(lang, Id::kColumnOptionWithoutName, {Visible(text, n)});
}

std::string ColumnOptionUnknown(Lang lang, const char* column, std::size_t n) {
  // column is the part before '=', escaped by Visible.
  return Say(lang, Id::kColumnOptionUnknown, {Visible(column, n)});
}

std::string ColumnOptionTwice(Lang lang, const char* column) {
  return Say(lang, Id::kColumnOptionTwice, {column});
}

std::string ColumnOptionBadPosition(Lang lang, const char* text, std::size_t n, std::size_t limit) {
  // limit is the largest N that #N accepts, shown as the top of the range.
  return Say(lang, Id::kColumnOptionBadPosition, {Visible(text, n), Number(limit)});
}

std::string ColumnPositionBeyond(Lang lang, int column, std::size_t position, std::size_t width) {
  // position is the N given, counted from 1, and width is the header's column count; the column is
  // named in English, as --column takes it.
  return Say(lang, Id::kColumnPositionBeyond,
             {kColumnNames[column], Number(position), Number(width)});
}

std::string TooManyColumns(Lang lang, std::size_t count, std::size_t limit) {
  return Say(lang, Id::kTooManyColumns, {Number(count), Number(limit)});
}

std::string LineBreakInHeader(Lang lang, std::size_t field) {
  // field is zero-based and shown from 1.
  return Say(lang, Id::kLineBreakInHeader, {Number(field + 1)});
}

std::string Workbook(Lang lang, WorkbookKind kind, const std::string& name) {
  // Any kind other than kXls or kOds, kNone included, gets the .xlsx text.
  const Id id = kind == WorkbookKind::kXls   ? Id::kWorkbookXls
                : kind == WorkbookKind::kOds ? Id::kWorkbookOds
                                             : Id::kWorkbookXlsx;
  return Say(lang, id, {name});
}

std::string RecordFault(Lang lang, const csv::Record& record, std::size_t limit) {
  // A row that is too long quotes only the byte limit, since its fields are not kept.
  if (record.fault == csv::Fault::kTooLong) return Say(lang, Id::kRowTooLong, {Number(limit)});
  // faultField is zero-based and shown from 1.
  const std::string field = Number(record.faultField + 1);
  if (record.fault == csv::Fault::kQuoteBeyondLimit) {
    return Say(lang, Id::kQuoteBeyondLimit, {field, Number(limit)});
  }
  // Any fault other than the three above, not only text after the quote, gets the text-after-quote
  // message.
  return Say(
      lang,
      record.fault == csv::Fault::kUnterminatedQuote ? Id::kUnterminatedQuote : Id::kTextAfterQuote,
      {field});
}

std::string TooFewFields(Lang lang, std::size_t count, std::size_t width) {
  return Say(lang, Id::kTooFewFields, {Number(count), Number(width)});
}

// Builds the error cell's text for the extra fields. The fields are always joined by a comma,
// whatever the run's delimiter, and their bytes are raw. Each is quoted only where a CSV writer
// would quote it. Example: the extras x and a,b give x,"a,b". The rule for a single empty field
// applies only when n is 1.
std::string ExtraFields(const csv::Field* fields, std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) s += ',';
    AppendExtraField(&s, fields[i], n == 1, nullptr);
  }
  return s;
}

std::string TooManyFields(Lang lang, std::size_t count, std::size_t width,
                          const csv::Field& extras) {
  // extras is the text ExtraFields built, inserted whole and unescaped, as it stands in the error
  // cell.
  return Say(lang, Id::kTooManyFields,
             {Number(count), Number(width), std::string(extras.data, extras.size)});
}

std::string TooManyFieldsBrief(Lang lang, std::size_t count, std::size_t width,
                               const std::vector<csv::Field>& first) {
  std::string quoted;
  for (std::size_t i = 0; i < first.size(); ++i) {
    if (i > 0) quoted += ',';
    // count - width is the number of extra fields, so the "only" rule holds when there is exactly
    // one, matching ExtraFields; each field shown is cut and escaped for diagnostics.
    AppendExtraField(&quoted, first[i], count - width == 1, &lang);
  }
  // first holds only the extras the caller kept, so count must exceed width by at least
  // first.size(), because the difference is unsigned. Example: count 8, width 5, two fields kept
  // gives " and 1 more".
  const std::size_t more = count - width - first.size();
  if (more > 0) quoted += Say(lang, Id::kAndMore, {Number(more)});
  return Say(lang, Id::kTooManyFields, {Number(count), Number(width), quoted});
}

std::string NotConverted(Lang lang, std::size_t field, TextEncoding from, TextEncoding to) {
  // Shift-JIS output puts '?' in place of what did not convert, and every other output puts
  // U+FFFD, matching what the row was written with.
  return Say(lang,
             to == TextEncoding::kShiftJis ? Id::kWrittenAsQuestion : Id::kWrittenAsReplacement,
             {NotConvertible(lang, field, from, to)});
}

std::string RowReadsAsUtf8(Lang lang) { return Say(lang, Id::kRowReadsAsUtf8, {}); }

std::string HeaderNotConverted(Lang lang, std::size_t field, TextEncoding from, TextEncoding to) {
  // The same reason as for a row, behind the header prefix.
  return Say(lang, Id::kHeaderNotConverted, {NotConvertible(lang, field, from, to)});
}

std::string NotConvertible(Lang lang, std::size_t field, TextEncoding from, TextEncoding to) {
  // Unicode text on its way to Shift-JIS: the converter cannot tell a byte
  // that is not the input's from a character Shift-JIS lacks.
  const bool toShiftJis = from != TextEncoding::kShiftJis && to == TextEncoding::kShiftJis;
  // field is zero-based and shown from 1, and the message names the input encoding by its display
  // name.
  return Say(lang, toShiftJis ? Id::kNotUnicodeOrNoShiftJis : Id::kNotEncoding,
             {Number(field + 1), DisplayName(from)});
}

std::string EmptyField(Lang lang, const char* column) {
  // column is the column word, inserted unquoted.
  return Say(lang, Id::kEmptyField, {column});
}

std::string EmptyErrorField(Lang lang, const char* column) {
  return Say(lang, Id::kEmptyErrorField, {column});
}

std::string BadInteger(Lang lang, const char* column, const csv::Field& field, IntFault fault) {
  // Any fault other than too wide or bad grouping reads as "not an integer"; the cell itself is
  // shown through Quoted, escaped and cut.
  const Id id = fault == IntFault::kTooWide       ? Id::kTooWide
                : fault == IntFault::kBadGrouping ? Id::kBadGrouping
                                                  : Id::kNotInteger;
  return Say(lang, id, {column, Quoted(lang, field.data, field.size)});
}

std::string BadLadder(Lang lang, const char* column, const csv::Field& field) {
  return Say(lang, Id::kBadLadder, {column, Quoted(lang, field.data, field.size)});
}

std::string DurationOutOfRange(Lang lang, const char* column, const csv::Field& field) {
  return Say(lang, Id::kDurationOutOfRange, {column, Quoted(lang, field.data, field.size)});
}

std::string MissingValue(Lang lang, const char* column) {
  return Say(lang, Id::kMissingValue, {column});
}

std::string Absent(Lang lang) { return Say(lang, Id::kAbsent); }

std::string RowReport(Lang lang, uint64_t line, const std::string& who, const std::string& reason) {
  return (who.empty() ? Say(lang, Id::kRowReport, {Number(line), reason})
                      : Say(lang, Id::kRowReportNamed, {Number(line), who, reason})) +
         "\n";
}

std::string RowNames(const std::vector<std::string>& fields) {
  std::string s;
  // Joins the non-blank fields with ", ". Each field is trimmed, escaped and cut to
  // kQuotedCharacters characters with an ellipsis, but without the count note Quoted adds.
  for (const std::string& field : fields) {
    // Without the spaces around it, which would only blur the separator.
    const std::size_t first = field.find_first_not_of(' ');
    // A field of only spaces, or an empty one, adds nothing and no separator. Only ASCII spaces
    // are trimmed, not tabs or full-width spaces.
    if (first == std::string::npos) continue;
    // find_last_not_of finds a character here because find_first_not_of did, so the length is last
    // - first + 1. Example: "  ab " gives first 2 and last 3, so "ab".
    const std::string f = field.substr(first, field.find_last_not_of(' ') + 1 - first);
    if (!s.empty()) s += ", ";
    std::size_t count = 0;
    const std::size_t end = Prefix(f.data(), f.size(), kQuotedCharacters, &count);
    AppendVisible(&s, f.data(), end);
    if (end < f.size()) s += "\xE2\x80\xA6";  // …
  }
  return s;
}

std::string MoreRowsWithErrors(Lang lang, uint64_t more) {
  // Exactly one more row takes the singular English entry; the two Japanese entries read the same.
  return Say(lang, more == 1 ? Id::kMoreRowWithErrors : Id::kMoreRowsWithErrors, {Number(more)}) +
         "\n";
}

std::string LabelNotConverted(Lang lang) { return Say(lang, Id::kLabelNotConverted); }

std::string WriteFailed(Lang lang, int error) {
  // error is an errno value; std::strerror gives its text in the C library's own wording, whatever
  // lang is.
  return Say(lang, Id::kWriteFailed, {std::strerror(error)});
}

std::string MedianRange(Lang lang, const std::string& low, const std::string& high, int32_t from,
                        int32_t to, std::size_t budget) {
  // low and high come already formatted. budget is the number of distinct scores outside from..to
  // beyond which the median is a range. The Japanese entry puts {4} and {5} before {3}, which
  // numbered places allow.
  return Say(lang, Id::kMedianRange,
             {low, high, Number(budget), std::to_string(from), std::to_string(to)});
}

std::string CloseDetection(Lang lang, const Detection& detection) {
  const bool utf8 = detection.form.encoding == TextEncoding::kUtf8;
  // Only UTF-8 and Shift-JIS are weighed against each other: a UTF-8 reading suggests Shift-JIS,
  // and any other encoding suggests UTF-8.
  const TextEncoding other = utf8 ? TextEncoding::kShiftJis : TextEncoding::kUtf8;
  // The counts come from both readings' tallies, and the last argument is the --input-encoding
  // name that would choose the other encoding.
  return Say(lang, Id::kCloseDetection,
             {DisplayName(detection.form.encoding), Number(detection.utf8.plausible),
              Number(detection.utf8.faults()), Number(detection.shiftJis.faults()),
              DisplayName(other), InputEncodingName(other)});
}

std::string MarkOverruled(Lang lang, TextEncoding mark, TextEncoding named) {
  std::string said = DisplayName(mark);
  // UTF-16 names gain BE or LE, so a mark and a named encoding that differ only in byte order
  // still read as different.
  if (IsUtf16(mark)) said += mark == TextEncoding::kUtf16Be ? "BE" : "LE";
  std::string as = DisplayName(named);
  if (IsUtf16(named)) as += named == TextEncoding::kUtf16Be ? "BE" : "LE";
  return Say(lang, Id::kMarkOverruled, {said, InputEncodingName(named), as});
}

}  // namespace qx_mark::grading::message
