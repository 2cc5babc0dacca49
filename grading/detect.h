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

// The bytes detection reads before deciding (fewer when the input ends or
// pauses first, see InputText).
inline constexpr std::size_t kDetectBytes = std::size_t{64} << 10;

// The form the first bytes of an input say it has; whole is true when they
// are the entire input (otherwise the last character may be cut). A
// byte-order mark decides: EF BB BF is UTF-8, FF FE UTF-16LE, FE FF
// UTF-16BE. Without one, NUL bytes in the place of the high byte of line
// ends and delimiters say UTF-16 in that order (8-bit text holds no NULs);
// else text that is valid UTF-8 is UTF-8; else text
// valid in code page 932 is Shift-JIS; else the one of the two with fewer
// invalid sequences, UTF-8 on a tie (its rows that are not valid become
// error rows).
TextForm DetectEncoding(const char* p, std::size_t n, bool whole);

// As DetectEncoding, but the encoding given decides when there is no
// byte-order mark (a mark always decides: it cannot be meant as text).
TextForm InputForm(EncodingChoice given, const char* p, std::size_t n, bool whole);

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
