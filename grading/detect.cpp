#include "grading/detect.h"

#include <cstring>
#include <iterator>
#include <string>

#include "grading/encoding.h"
#include "grading/text.h"

namespace qx_mark::grading {

const char* DisplayName(TextEncoding encoding) {
  switch (encoding) {
    case TextEncoding::kUtf8:
      return "UTF-8";
    case TextEncoding::kShiftJis:
      return "Shift-JIS";
    case TextEncoding::kUtf16Le:
    case TextEncoding::kUtf16Be:
      break;
  }
  return "UTF-16";
}

const char* const kEncodingNames =
    "auto, utf-8, utf-8-sig, shift_jis, utf-16, utf-16le or utf-16be (also utf8, sjis, "
    "shift-jis, cp932, ms932, windows-31j)";

const char* ChoiceName(EncodingChoice choice) {
  switch (choice) {
    case EncodingChoice::kAuto:
      return "auto";
    case EncodingChoice::kUtf8:
      return "utf-8";
    case EncodingChoice::kUtf8Sig:
      return "utf-8-sig";
    case EncodingChoice::kShiftJis:
      return "shift_jis";
    case EncodingChoice::kUtf16:
      return "utf-16";
    case EncodingChoice::kUtf16Le:
      return "utf-16le";
    case EncodingChoice::kUtf16Be:
      break;
  }
  return "utf-16be";
}

bool ParseEncodingName(const char* name, std::size_t n, EncodingChoice* out) {
  static const struct {
    const char* name;
    EncodingChoice choice;
  } kNames[] = {
      {"auto", EncodingChoice::kAuto},
      {"utf-8", EncodingChoice::kUtf8},
      {"utf8", EncodingChoice::kUtf8},
      {"utf-8-sig", EncodingChoice::kUtf8Sig},
      {"utf8-sig", EncodingChoice::kUtf8Sig},
      {"shift_jis", EncodingChoice::kShiftJis},
      {"shift-jis", EncodingChoice::kShiftJis},
      {"sjis", EncodingChoice::kShiftJis},
      {"cp932", EncodingChoice::kShiftJis},
      {"ms932", EncodingChoice::kShiftJis},
      {"windows-31j", EncodingChoice::kShiftJis},
      {"utf-16", EncodingChoice::kUtf16},
      {"utf16", EncodingChoice::kUtf16},
      {"utf-16le", EncodingChoice::kUtf16Le},
      {"utf16le", EncodingChoice::kUtf16Le},
      {"utf-16be", EncodingChoice::kUtf16Be},
      {"utf16be", EncodingChoice::kUtf16Be},
  };
  for (const auto& entry : kNames) {
    if (EqualsIgnoringCase(name, n, entry.name)) {
      *out = entry.choice;
      return true;
    }
  }
  return false;
}

namespace {

bool StartsWith(const char* p, std::size_t n, const char* mark, std::size_t size) {
  return n >= size && std::memcmp(p, mark, size) == 0;
}

}  // namespace

std::size_t MarkedForm(const char* p, std::size_t n, TextForm* form) {
  if (StartsWith(p, n, "\xEF\xBB\xBF", 3)) {
    *form = TextForm{TextEncoding::kUtf8, true};
    return 3;
  }
  if (StartsWith(p, n, "\xFF\xFE", 2)) {
    *form = TextForm{TextEncoding::kUtf16Le, true};
    return 2;
  }
  if (StartsWith(p, n, "\xFE\xFF", 2)) {
    *form = TextForm{TextEncoding::kUtf16Be, true};
    return 2;
  }
  return 0;
}

namespace {

// The UTF-16 rule of Detect. A cut last byte is left out.
bool UnmarkedUtf16(const unsigned char* p, std::size_t n, bool* bigEndian) {
  std::size_t zeros[2] = {0, 0};      // NULs at even and at odd offsets
  std::size_t structure[2] = {0, 0};  // little-endian, big-endian
  static constexpr unsigned char kStructure[] = {'\n', '\r', ',', '\t', ';'};
  for (std::size_t i = 0; i + 1 < n; i += 2) {
    zeros[0] += p[i] == 0;
    zeros[1] += p[i + 1] == 0;
    for (const unsigned char c : kStructure) {
      structure[0] += p[i] == c && p[i + 1] == 0;
      structure[1] += p[i] == 0 && p[i + 1] == c;
    }
  }
  const std::size_t units = n / 2;
  for (const int big : {0, 1}) {
    const std::size_t high = zeros[1 - big], low = zeros[big];
    if (structure[big] > 0 && high * kUtf16Share >= units && high > 2 * low) {
      *bigEndian = big == 1;
      return true;
    }
  }
  return false;
}

// The code point of the well-formed UTF-8 sequence of length bytes at p.
uint32_t CodePoint(const unsigned char* p, std::size_t length) {
  static constexpr unsigned kLeadBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  uint32_t cp = p[0] & kLeadBits[length];
  for (std::size_t k = 1; k < length; ++k) cp = cp << 6 | (p[k] & 0x3Fu);
  return cp;
}

// What a character beyond ASCII is to a class list (see Judge).
enum class Kind : uint8_t {
  kOther,      // unlikely: ends a word
  kSymbol,     // likely: ends a word (punctuation, spaces, full-width forms)
  kSyllable,   // likely alone: kana, kanji, Hangul, the Latin-1 letters
  kHalfWidth,  // half-width katakana, likely alone
  kMark,       // a combining accent: likely after a letter
  kLetter,     // a letter of an alphabet (script), likely beside its own
};

struct CharClass {
  Kind kind = Kind::kOther;
  uint8_t script = 0;  // kLetter's alphabet; the Latin-1 letters' too
};

constexpr uint8_t kLatin = 1;

// The alphabets of living scripts whose letters stand in words, by block.
// Scripts of several blocks (Latin, Greek, Cyrillic, Arabic, Georgian)
// share a number.
constexpr struct {
  uint32_t first, last;
  uint8_t script;
} kAlphabets[] = {
    {0x0100, 0x024F, kLatin}, {0x0370, 0x03FF, 2},  {0x0400, 0x052F, 3},      {0x0531, 0x058F, 4},
    {0x0591, 0x05F4, 5},      {0x0600, 0x06FF, 6},  {0x0700, 0x074F, 7},      {0x0750, 0x077F, 6},
    {0x0780, 0x07BF, 8},      {0x07C0, 0x07FF, 9},  {0x0900, 0x097F, 10},     {0x0980, 0x09FF, 11},
    {0x0A00, 0x0A7F, 12},     {0x0A80, 0x0AFF, 13}, {0x0B00, 0x0B7F, 14},     {0x0B80, 0x0BFF, 15},
    {0x0C00, 0x0C7F, 16},     {0x0C80, 0x0CFF, 17}, {0x0D00, 0x0D7F, 18},     {0x0D80, 0x0DFF, 19},
    {0x0E00, 0x0E7F, 20},     {0x0E80, 0x0EFF, 21}, {0x0F00, 0x0FFF, 22},     {0x1000, 0x109F, 23},
    {0x10A0, 0x10FF, 24},     {0x1200, 0x139F, 25}, {0x13A0, 0x13FF, 26},     {0x1780, 0x17FF, 27},
    {0x1800, 0x18AF, 28},     {0x1C90, 0x1CBF, 24}, {0x1E00, 0x1EFF, kLatin}, {0x1F00, 0x1FFF, 2},
};

CharClass Classify(uint32_t cp) {
  if (cp >= 0x00C0 && cp <= 0x00FF) {
    if (cp == 0xD7 || cp == 0xF7) return {};
    return {Kind::kSyllable, kLatin};
  }
  if (cp >= 0x0300 && cp <= 0x036F) return {Kind::kMark, 0};
  if ((cp >= 0x3041 && cp <= 0x30FA) || (cp >= 0x30FC && cp <= 0x30FF) ||
      (cp >= 0x3400 && cp <= 0x9FFF) || (cp >= 0xF900 && cp <= 0xFAFF) ||
      (cp >= 0x20000 && cp <= 0x3FFFF)) {
    return {Kind::kSyllable, 0};
  }
  if ((cp >= 0x1100 && cp <= 0x11FF) || (cp >= 0x3130 && cp <= 0x318F) ||
      (cp >= 0xAC00 && cp <= 0xD7AF)) {
    return {Kind::kSyllable, 0};
  }
  if (cp >= 0xFF66 && cp <= 0xFF9F) return {Kind::kHalfWidth, 0};
  for (const auto& a : kAlphabets) {
    if (cp >= a.first && cp <= a.last) return {Kind::kLetter, a.script};
  }
  if ((cp >= 0x2010 && cp <= 0x266F) || (cp >= 0x3000 && cp <= 0x33FF) || cp == 0xFEFF ||
      (cp >= 0xFF01 && cp <= 0xFFEF)) {
    return {Kind::kSymbol, 0};
  }
  return {};
}

bool IsAsciiLetter(unsigned char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }

// Kana and kanji, which half-width katakana do not stand beside in a word.
bool FullWidthJapanese(uint32_t cp) { return cp >= 0x3041 && cp < 0xAC00; }

// One step through a reading: the character at p[0..n) (n > 0), its class
// and its length; *invalid when the bytes are no character (U+FFFD, which
// the code page 932 reading gives for them, is none either).
struct Step {
  std::size_t length;
  bool ascii, letter, invalid;
  CharClass cls;
  uint32_t cp;
};

Step Next(const unsigned char* p, std::size_t n) {
  Step s{1, p[0] < 0x80, false, false, {}, p[0]};
  if (s.ascii) {
    s.letter = IsAsciiLetter(p[0]);
    if (s.letter) s.cls.script = kLatin;
    return s;
  }
  const std::size_t length = Utf8SequenceLength(p, n);
  if (length == 0) {
    s.invalid = true;
    return s;
  }
  s.length = length;
  s.cp = CodePoint(p, length);
  if (s.cp == 0xFFFD) {
    s.invalid = true;
    return s;
  }
  s.cls = Classify(s.cp);
  s.letter = s.cls.kind != Kind::kOther && s.cls.kind != Kind::kSymbol;
  return s;
}

// The rule for the characters of one reading, given as UTF-8 (see
// Reading); adds them to *r.
void Judge(const unsigned char* p, std::size_t n, Reading* r) {
  for (std::size_t i = 0; i < n;) {
    Step s = Next(p + i, n - i);
    if (!s.letter) {
      if (s.invalid) {
        ++r->invalid;
      } else if (!s.ascii) {
        s.cls.kind == Kind::kSymbol ? ++r->plausible : ++r->implausible;
        if (s.cls.kind == Kind::kSymbol && s.length > 2) ++r->wide;
      }
      i += s.length;
      continue;
    }
    // A word: what it holds decides how its characters count.
    std::size_t end = i;
    bool halfWidth = false, fullWidth = false, mixed = false;
    uint8_t script = 0;
    std::size_t ofScript = 0;
    for (; end < n; end += s.length) {
      s = Next(p + end, n - end);
      if (!s.letter) break;
      halfWidth |= s.cls.kind == Kind::kHalfWidth;
      fullWidth |= s.cls.kind == Kind::kSyllable && FullWidthJapanese(s.cp);
      if (s.cls.script != 0) {
        if (script == 0) script = s.cls.script;
        mixed |= script != s.cls.script;
        ofScript += script == s.cls.script;
      }
    }
    for (; i < end; i += s.length) {
      s = Next(p + i, n - i);
      if (s.ascii) continue;
      bool likely = false;
      switch (s.cls.kind) {
        case Kind::kSyllable:
          likely = !(halfWidth && FullWidthJapanese(s.cp)) && !(mixed && s.cls.script != 0);
          break;
        case Kind::kHalfWidth:
          likely = !fullWidth;
          break;
        case Kind::kMark:
          likely = script != 0 || fullWidth || halfWidth;
          break;
        case Kind::kLetter:
          likely = !mixed && ofScript >= 2;
          break;
        case Kind::kOther:
        case Kind::kSymbol:
          break;
      }
      if (likely) {
        ++r->plausible;
        r->wide += s.length > 2;
      } else {
        ++r->implausible;
      }
    }
  }
}

// How many bytes at the end of p[0..n) begin a UTF-8 sequence the end cut.
std::size_t CutUtf8(const unsigned char* p, std::size_t n) {
  for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
    const unsigned char c = p[n - back];
    if ((c & 0xC0) == 0x80) continue;
    const std::size_t expected = c >= 0xF5 ? 0 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
    return expected > back ? back : 0;
  }
  return 0;
}

bool ShiftJisLead(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

// The code page 932 reading of p[0..n), as the engine's converter reads it
// (an invalid sequence becomes one U+FFFD), added to *r. Unless whole, a
// lead byte cut by the end of p is not counted.
void ReadShiftJis(const char* p, std::size_t n, bool whole, Reading* r) {
  if (!whole) {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    std::size_t i = 0;
    while (i + 1 < n) i += ShiftJisLead(u[i]) ? 2u : 1u;
    if (i + 1 == n && ShiftJisLead(u[i])) --n;
  }
  std::string text;
  Transcoder(Encoding::kShiftJis, Encoding::kUtf8).Convert(p, n, &text);
  Judge(reinterpret_cast<const unsigned char*>(text.data()), text.size(), r);
}

}  // namespace

void WeighText(const char* p, std::size_t n, bool whole, Detection* d) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  bool ascii = true;
  for (std::size_t i = 0; i < n && ascii; ++i) ascii = u[i] < 0x80;
  if (ascii) return;
  // A sequence whose first bytes are right, cut by the end, is not counted.
  const std::size_t cut = whole ? 0 : CutUtf8(u, n);
  Judge(u, n - cut, &d->utf8);
  ReadShiftJis(p, n, whole, &d->shiftJis);
}

void Decide(Detection* d) {
  const std::size_t narrow = d->utf8.plausible - d->utf8.wide;
  d->forUtf8 = narrow + kFaultPoints * (d->utf8.wide + d->shiftJis.faults());
  d->againstUtf8 = kFaultPoints * d->utf8.faults();
  d->form.encoding = d->forUtf8 < d->againstUtf8 ? TextEncoding::kShiftJis : TextEncoding::kUtf8;
  const std::size_t larger = d->forUtf8 > d->againstUtf8 ? d->forUtf8 : d->againstUtf8;
  const std::size_t smaller = d->forUtf8 + d->againstUtf8 - larger;
  const Reading& other = d->form.encoding == TextEncoding::kUtf8 ? d->shiftJis : d->utf8;
  d->clear = (larger >= kFaultPoints && 2 * smaller <= larger) || other.plausible <= other.faults();
  d->close = !d->clear && larger > 0;
}

namespace {

// The form a named encoding gives, the byte order of a UTF-16 mark taken
// for utf-16.
TextEncoding NamedEncoding(EncodingChoice given, const TextForm& marked, std::size_t mark) {
  switch (given) {
    case EncodingChoice::kAuto:
    case EncodingChoice::kUtf8:
    case EncodingChoice::kUtf8Sig:
      break;
    case EncodingChoice::kShiftJis:
      return TextEncoding::kShiftJis;
    case EncodingChoice::kUtf16:
      return mark != 0 && IsUtf16(marked.encoding) ? marked.encoding : TextEncoding::kUtf16Le;
    case EncodingChoice::kUtf16Le:
      return TextEncoding::kUtf16Le;
    case EncodingChoice::kUtf16Be:
      return TextEncoding::kUtf16Be;
  }
  return TextEncoding::kUtf8;
}

}  // namespace

Detection Detect(EncodingChoice given, const char* p, std::size_t n, bool whole) {
  Detection d;
  TextForm marked;
  const std::size_t mark = MarkedForm(p, n, &marked);
  if (given != EncodingChoice::kAuto) {
    d.form.encoding = NamedEncoding(given, marked, mark);
    if (mark != 0 && marked.encoding == d.form.encoding) {
      d.form.byteOrderMark = true;
    } else if (mark != 0) {
      d.overruledMark = mark;
      d.markSaid = marked.encoding;
    }
    return d;
  }
  if (mark != 0) {
    d.form = marked;
    return d;
  }
  bool bigEndian = false;
  if (UnmarkedUtf16(reinterpret_cast<const unsigned char*>(p), n, &bigEndian)) {
    d.form.encoding = bigEndian ? TextEncoding::kUtf16Be : TextEncoding::kUtf16Le;
    return d;
  }
  WeighText(p, n, whole, &d);
  Decide(&d);
  return d;
}

TextForm DetectEncoding(const char* p, std::size_t n, bool whole) {
  return Detect(EncodingChoice::kAuto, p, n, whole).form;
}

TextForm InputForm(EncodingChoice given, const char* p, std::size_t n, bool whole) {
  return Detect(given, p, n, whole).form;
}

const char* InputEncodingName(TextEncoding encoding) {
  switch (encoding) {
    case TextEncoding::kUtf8:
      return "utf-8";
    case TextEncoding::kShiftJis:
      return "shift_jis";
    case TextEncoding::kUtf16Le:
      return "utf-16le";
    case TextEncoding::kUtf16Be:
      break;
  }
  return "utf-16be";
}

TextForm OutputForm(EncodingChoice choice, TextForm input) {
  switch (choice) {
    case EncodingChoice::kAuto:
      if (IsUtf16(input.encoding)) input.byteOrderMark = true;
      return input;
    case EncodingChoice::kUtf8:
      return TextForm{TextEncoding::kUtf8, false};
    case EncodingChoice::kUtf8Sig:
      return TextForm{TextEncoding::kUtf8, true};
    case EncodingChoice::kShiftJis:
      return TextForm{TextEncoding::kShiftJis, false};
    case EncodingChoice::kUtf16:
    case EncodingChoice::kUtf16Le:
      return TextForm{TextEncoding::kUtf16Le, true};
    case EncodingChoice::kUtf16Be:
      break;
  }
  return TextForm{TextEncoding::kUtf16Be, true};
}

namespace {

// How many times d delimits fields on the line at p[0..n): the reader's
// grammar with d as the delimiter, up to the first line end outside quotes.
std::size_t DelimitersOnLine(const char* p, std::size_t n, char d) {
  enum { kStart, kUnquoted, kQuoted, kQuoteInQuoted } state = kStart;
  std::size_t count = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const char c = p[i];
    if (state == kQuoted) {
      if (c == '"') state = kQuoteInQuoted;
      continue;
    }
    if (c == '"' && (state == kStart || state == kQuoteInQuoted)) {
      state = kQuoted;
      continue;
    }
    if (c == '\n' || c == '\r') break;
    if (c == d) {
      ++count;
      state = kStart;
    } else {
      state = kUnquoted;
    }
  }
  return count;
}

// The start of the line after the one at p (physical lines, as the
// reader numbers them: LF, CR or CRLF).
const char* NextLine(const char* p, const char* end) {
  while (p < end && *p != '\n' && *p != '\r') ++p;
  if (p < end) p += *p == '\r' && p + 1 < end && p[1] == '\n' ? 2 : 1;
  return p;
}

}  // namespace

char DetectDelimiter(const char* p, std::size_t n, uint64_t headerLine) {
  if (StartsWith(p, n, "\xEF\xBB\xBF", 3)) {
    p += 3;
    n -= 3;
  }
  const char* const end = p + n;
  for (uint64_t line = 1; line < headerLine && p < end; ++line) p = NextLine(p, end);
  // How often each delimiter stands on each line that holds any. A line
  // with none at all (a title, a blank line) says nothing.
  std::size_t counts[kDelimiterSearchLines][std::size(kDelimiters)];
  std::size_t lines = 0;
  for (; p < end && lines < kDelimiterSearchLines; p = NextLine(p, end)) {
    std::size_t any = 0;
    for (std::size_t d = 0; d < std::size(kDelimiters); ++d) {
      counts[lines][d] = DelimitersOnLine(p, static_cast<std::size_t>(end - p), kDelimiters[d]);
      any += counts[lines][d];
    }
    if (any > 0) ++lines;
  }
  // For each delimiter, the largest group of lines on which it stands
  // equally often (more often breaks a tie): the header and its rows agree.
  char best = kDelimiters[0];
  std::size_t bestLines = 0, bestCount = 0;
  for (std::size_t d = 0; d < std::size(kDelimiters); ++d) {
    for (std::size_t i = 0; i < lines; ++i) {
      const std::size_t count = counts[i][d];
      if (count == 0) continue;
      std::size_t same = 0;
      for (std::size_t j = 0; j < lines; ++j) same += counts[j][d] == count;
      if (same > bestLines || (same == bestLines && count > bestCount)) {
        best = kDelimiters[d];
        bestLines = same;
        bestCount = count;
      }
    }
  }
  return best;
}

bool ParseDelimiterName(const char* name, std::size_t n, char* out) {
  static const struct {
    const char* name;
    char delimiter;
  } kNames[] = {{",", ','},    {"comma", ','}, {"\t", '\t'},      {"\\t", '\t'},
                {"tab", '\t'}, {";", ';'},     {"semicolon", ';'}};
  for (const auto& entry : kNames) {
    if (EqualsIgnoringCase(name, n, entry.name)) {
      *out = entry.delimiter;
      return true;
    }
  }
  return false;
}

const char* DelimiterName(char delimiter) {
  return delimiter == '\t' ? "tab" : delimiter == ';' ? "semicolon" : "comma";
}

}  // namespace qx_mark::grading
