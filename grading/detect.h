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

// Whether a Japanese class list plausibly holds code point cp beyond ASCII:
// kana and kanji (U+3000..U+9FFF, U+F900..U+FAFF, U+20000..U+3FFFF), the
// full-width and half-width forms (U+FF01..U+FFEF), the punctuation and
// symbols of JIS X 0208 and code page 932 (U+2010..U+266F: dashes, quotes,
// ※, ℃, Ⅰ, arrows, ①, ■, ★), the Latin-1 letters with accents
// (U+00C0..U+00FF but × and ÷) and U+FEFF (a mark where files were
// joined). Everything else, as Armenian, Arabic, Greek, Cyrillic, the
// Latin-1 symbols and the C1 controls, is implausible: it is what the
// other encoding's bytes look like when misread.
bool PlausibleCharacter(uint32_t cp);

// The characters beyond ASCII one 8-bit reading of some bytes gives.
struct Reading {
  std::size_t plausible = 0;    // PlausibleCharacter
  std::size_t implausible = 0;  // decoded, but not plausible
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
// Else UTF-8 and code page 932 are weighed, by points. Bytes all ASCII read
// alike either way: UTF-8. Otherwise each reading is decoded (Reading), and
//   for UTF-8:     each plausible UTF-8 character of two bytes (a Latin
//                  letter as é) 1 point, of three or four (kana, kanji)
//                  kFaultPoints, and each fault of the code page 932
//                  reading (an invalid or implausible character)
//                  kFaultPoints;
//   against UTF-8: each fault of the UTF-8 reading, kFaultPoints.
// UTF-8 when the points for it are at least those against it (a tie, as
// all ASCII, is UTF-8), else Shift-JIS. Plausible code page 932
// characters earn nothing: almost any bytes are valid code page 932 and
// read as some kanji and kana, while well-formed UTF-8 sequences that
// decode to kana and kanji rarely happen by chance. So hundreds of
// Japanese characters in UTF-8 outweigh a stray Latin-1 byte (its row
// becomes an error row), and half-width katakana in code page 932, whose
// byte pairs happen to be UTF-8 for Armenian and Arabic letters, are
// Shift-JIS. A two-byte UTF-8 letter is weaker evidence than a kanji: the
// pairs of half-width katakana that start with ﾃ read as accented Latin
// letters. The choice is close when the larger side has less than
// kFaultPoints or the smaller more than half the larger, and the reading
// not chosen has more plausible characters than faults (else naming it
// would not help); a door then says which encoding was chosen, why, and
// how to name the other.
//
// whole: p[0..n) is the entire input; otherwise a character cut by its end
// is not counted.
struct Detection {
  TextForm form;
  Reading utf8, shiftJis;                    // when UTF-8 and code page 932 were weighed
  std::size_t forUtf8 = 0, againstUtf8 = 0;  // the points
  bool close = false;
  // Bytes of a mark the named encoding overruled, to be skipped (0: none),
  // and the encoding the mark said.
  std::size_t overruledMark = 0;
  TextEncoding markSaid = TextEncoding::kUtf8;
};
inline constexpr std::size_t kFaultPoints = 4;
inline constexpr std::size_t kUtf16Share = 8;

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

// How many lines after the first DetectDelimiter asks when the first has
// no delimiter (a title, blank lines): as many as the header may stand
// below it when it is found.
inline constexpr std::size_t kDelimiterSearchLines = 16;

// The delimiter of the header line at the start of p (UTF-8 or Shift-JIS
// bytes, a UTF-8 mark skipped): of comma, tab and semicolon, the one found
// most often outside quotes in it; a tie goes to the first in kDelimiters.
// A line with none of them is passed over for the next (a title above the
// header), and when no line has one the delimiter is a comma.
char DetectDelimiter(const char* p, std::size_t n);

// --delimiter's value: one of the three characters, or the names comma, tab
// (also \t), semicolon. False for anything else.
bool ParseDelimiterName(const char* name, std::size_t n, char* out);

// A delimiter as messages name it: "comma", "tab", "semicolon".
const char* DelimiterName(char delimiter);

}  // namespace qx_mark::grading

#endif  // QX_MARK_GRADING_DETECT_H
