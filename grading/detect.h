// The forms a file of attempts comes in, as spreadsheets save it: the
// encodings qxmark reads and writes and their names, what the first bytes
// of an input say about its encoding, and the delimiter its header uses.
// The command and every other door take these rules from here.
#ifndef QX_MARK_GRADING_DETECT_H
#define QX_MARK_GRADING_DETECT_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace qx_mark::grading {

// The encoding of a whole file, as it is on disk.
enum class TextEncoding : uint8_t { kUtf8, kShiftJis, kUtf16Le, kUtf16Be };

// The name messages use ("UTF-8", "Shift-JIS", "UTF-16").
const char* DisplayName(TextEncoding encoding);

inline bool IsUtf16(TextEncoding encoding) {
  return encoding == TextEncoding::kUtf16Le || encoding == TextEncoding::kUtf16Be;
}

// An encoding and whether the text starts with a byte-order mark.
struct TextForm {
  TextEncoding encoding = TextEncoding::kUtf8;
  bool byteOrderMark = false;
  bool operator==(const TextForm& o) const {
    return encoding == o.encoding && byteOrderMark == o.byteOrderMark;
  }
};

// What --input-encoding and --encoding accept.
enum class EncodingChoice : uint8_t {
  kAuto,      // input: found from the input; output: the input's form
  kUtf8,      // output without a byte-order mark
  kUtf8Sig,   // output with one
  kShiftJis,  // code page 932
  kUtf16,     // little-endian unless a byte-order mark says otherwise
  kUtf16Le,
  kUtf16Be,
};

// An encoding's name, compared without regard to ASCII letter case: auto,
// utf-8 (utf8), utf-8-sig (utf8-sig), shift_jis (shift-jis, sjis, cp932,
// ms932, windows-31j), utf-16 (utf16), utf-16le (utf16le), utf-16be
// (utf16be). False for anything else.
bool ParseEncodingName(const char* name, std::size_t n, EncodingChoice* out);

// The names ParseEncodingName takes, for help and messages.
extern const char* const kEncodingNames;
// The usual name of a choice ("shift_jis", "utf-8-sig", ...).
const char* ChoiceName(EncodingChoice choice);

// The bytes detection reads before deciding (fewer when the input ends, or
// when it pauses with nothing left to weigh, see InputText).
inline constexpr std::size_t kDetectBytes = std::size_t{64} << 10;

// The form a byte-order mark at the start of p[0..n) says, and the mark's
// length; 0 when there is none.
std::size_t MarkedForm(const char* p, std::size_t n, TextForm* form);

// The characters beyond ASCII one 8-bit reading of some bytes gives, each
// judged by whether a class list in Japan is likely to hold it where it
// stands. Students' names come in every living script, so likely are:
//   - kana, kanji and Hangul (U+3041..U+30FF but the middle dot,
//     U+3130..U+318F, U+3400..U+9FFF, U+AC00..U+D7AF, U+F900..U+FAFF,
//     U+20000..U+3FFFF, Hangul jamo), half-width katakana (U+FF66..U+FF9F)
//     and the Latin-1 letters (U+00C0..U+00FF but × and ÷), each even alone;
//   - the letters of an alphabet (Latin beyond Latin-1, Greek, Cyrillic,
//     Armenian, Hebrew, Arabic, Syriac, Thaana, NKo, the scripts of India,
//     Sinhala, Thai, Lao, Tibetan, Myanmar, Georgian, Ethiopic, Cherokee,
//     Khmer, Mongolian; a table in detect.cpp), in a word that holds at
//     least two letters of that alphabet (ASCII letters count as Latin);
//   - combining accents (U+0300..U+036F) in a word with a letter;
//   - punctuation and symbols of JIS X 0208 and code page 932
//     (U+2010..U+266F, U+3000..U+33FF, the rest of U+FF01..U+FFEF) and
//     U+FEFF (a mark where files were joined).
// A word is a run of letters (ASCII letters and the characters above but
// the punctuation and symbols). In a word that mixes alphabets (Cyrillic
// beside Arabic, Latin beside Greek) no alphabet's letter is likely, and
// in a word that mixes half-width katakana with kana or kanji neither is:
// names are written in one script, while the other encoding's bytes, read
// wrongly, jump between blocks. The UTF-8 bytes of Cyrillic, Thai, Devanagari
// and Vietnamese read as code page 932 give half-width katakana beside
// rare kanji, and half-width katakana read as UTF-8 give lone Armenian,
// Arabic or Cyrillic letters. Everything else (the Latin-1 symbols, the C1
// controls, IPA, private use) is unlikely.
struct Reading {
  std::size_t plausible = 0;    // likely characters
  std::size_t wide = 0;         // of them, those of three or four bytes in UTF-8
  std::size_t implausible = 0;  // decoded, but unlikely
  std::size_t invalid = 0;      // byte sequences that are not the encoding
  std::size_t faults() const { return implausible + invalid; }
};

// The form an input was found to have, and the evidence it was found by.
//
// A byte-order mark is never text. Unless an encoding is named it decides:
// EF BB BF is UTF-8, FF FE UTF-16LE, FE FF UTF-16BE. A named encoding
// always wins; a mark that says otherwise is skipped and reported
// (overruledMark). utf-16 takes the byte order of a UTF-16 mark.
//
// Without a mark or a name: UTF-16 needs consistent evidence, its NULs:
// text in UTF-8 or code page 932 holds none, while UTF-16 has one in the
// high byte of every ASCII character. A byte order is taken when a line end
// or delimiter stands at a character's place with a NUL high byte, at
// least one character in kUtf16Share has a NUL high byte, and NULs there
// are more than twice as many as at the other place. A stray NUL or two in
// 8-bit text is none of this.
//
// Else UTF-8 and code page 932 are weighed (WeighText, Decide), by points.
// Bytes all ASCII read alike either way: UTF-8. Otherwise each reading is
// decoded and judged (Reading), and
//   for UTF-8:     each likely UTF-8 character of two bytes (a Latin,
//                  Cyrillic or Arabic letter) 1 point, of three or four
//                  (kana, kanji, Thai, Devanagari, Vietnamese letters)
//                  kFaultPoints, and each fault of the code page 932
//                  reading (an invalid or unlikely character) kFaultPoints;
//   against UTF-8: each fault of the UTF-8 reading, kFaultPoints.
// UTF-8 when the points for it are at least those against it (a tie, as
// all ASCII, is UTF-8), else Shift-JIS. Likely code page 932 characters
// earn nothing: almost any bytes are valid code page 932 and read as some
// kanji and kana, while well-formed UTF-8 sequences that decode to likely
// characters rarely happen by chance. So hundreds of Japanese characters
// in UTF-8 outweigh a stray Latin-1 byte (its row becomes an error row),
// and half-width katakana in code page 932, whose byte pairs happen to be
// UTF-8 for lone Armenian and Arabic letters, are Shift-JIS. A two-byte
// UTF-8 letter is weaker evidence than a kanji: the pairs of half-width
// katakana that start with ﾃ read as accented Latin letters.
//
// The choice is clear when the larger side has kFaultPoints or more and
// the smaller at most half of it, or when the reading not chosen has no
// more likely characters than faults (it is no text either). Else, unless
// nothing was weighed, it is close, and every door says which encoding
// was chosen, why, and how to name the other.
//
// whole: p[0..n) is the entire input; otherwise a character cut by its end
// is not counted.
struct Detection {
  TextForm form;
  Reading utf8, shiftJis;                    // when UTF-8 and code page 932 were weighed
  std::size_t forUtf8 = 0, againstUtf8 = 0;  // the points
  bool clear = false;
  bool close = false;
  // Bytes of a mark the named encoding overruled, to be skipped (0: none),
  // and the encoding the mark said.
  std::size_t overruledMark = 0;
  TextEncoding markSaid = TextEncoding::kUtf8;
};
inline constexpr std::size_t kFaultPoints = 4;
inline constexpr std::size_t kUtf16Share = 8;

// Adds the two readings of p[0..n) to d->utf8 and d->shiftJis (nothing
// for ASCII). Called once for a whole text, or once for each of its
// pieces (a record's fields) to weigh them together.
void WeighText(const char* p, std::size_t n, bool whole, Detection* d);
// Sets d's points, encoding, clear and close from its readings.
void Decide(Detection* d);

Detection Detect(EncodingChoice given, const char* p, std::size_t n, bool whole);

// Detect's form, for an input no encoding is named for.
TextForm DetectEncoding(const char* p, std::size_t n, bool whole);
// Detect's form.
TextForm InputForm(EncodingChoice given, const char* p, std::size_t n, bool whole);

// The encoding name --input-encoding takes for an encoding ("utf-8",
// "shift_jis", "utf-16le", "utf-16be").
const char* InputEncodingName(TextEncoding encoding);

// The form of CSV output for the choice of --encoding and the input's form:
// by default the input's own (a UTF-8 mark kept), since a spreadsheet
// opens what it saved. UTF-16 output always starts with a mark.
TextForm OutputForm(EncodingChoice choice, TextForm input);

// The delimiters a header may use, in the order that breaks a tie.
inline constexpr char kDelimiters[] = {',', '\t', ';'};

// How many lines holding a delimiter DetectDelimiter weighs: more than the
// header search looks at (kHeaderSearchRows), so that the header's rows
// outnumber a title's.
inline constexpr std::size_t kDelimiterSearchLines = 16;

// The delimiter of the header in p[0..n) (UTF-8 or Shift-JIS bytes, a UTF-8
// mark skipped), decided on the lines the header search looks at: from
// line headerLine (--header-row; 0 or 1 from the first), the first
// kDelimiterSearchLines lines holding a comma, tab or semicolon outside
// quotes (a title or blank line with none is passed over). For each of the
// three, the lines on which it stands equally often form a group; the
// largest group wins, since a header and its rows agree while a title's
// commas do not. A tie goes to the group whose lines hold the delimiter
// more often (a header has at least four columns), then to the first in
// kDelimiters. When no line holds one, a comma.
char DetectDelimiter(const char* p, std::size_t n, uint64_t headerLine = 0);

// --delimiter's value: one of the three characters, or the names comma, tab
// (also \t), semicolon. False for anything else.
bool ParseDelimiterName(const char* name, std::size_t n, char* out);

// A delimiter as messages name it: "comma", "tab", "semicolon".
const char* DelimiterName(char delimiter);

}  // namespace qx_mark::grading

#endif  // QX_MARK_GRADING_DETECT_H
