#include "grading/detect.h"

#include <cstring>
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

// The UTF-8 reading of p[0..n); *points gets the points of its plausible
// characters. Unless whole, a sequence cut by the end of p
// is not counted.
Reading ReadUtf8(const unsigned char* p, std::size_t n, bool whole, std::size_t* points) {
  Reading r;
  for (std::size_t i = 0; i < n;) {
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    const std::size_t length = Utf8SequenceLength(p + i, n - i);
    if (length != 0) {
      if (PlausibleCharacter(CodePoint(p + i, length))) {
        ++r.plausible;
        *points += length == 2 ? 1 : kFaultPoints;
      } else {
        ++r.implausible;
      }
      i += length;
      continue;
    }
    // A lead byte whose continuation bytes so far are right, cut by the end.
    if (!whole) {
      std::size_t expected = p[i] >= 0xF0 ? 4u : p[i] >= 0xE0 ? 3u : p[i] >= 0xC2 ? 2u : 0u;
      if (p[i] > 0xF4) expected = 0;
      if (expected != 0 && n - i < expected) {
        bool prefix = true;
        for (std::size_t k = i + 1; k < n; ++k) prefix &= (p[k] & 0xC0) == 0x80;
        if (prefix) break;
      }
    }
    ++r.invalid;
    ++i;
  }
  return r;
}

bool ShiftJisLead(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

// The code page 932 reading of p[0..n), as the engine's converter reads it
// (an invalid sequence becomes one U+FFFD, which no character of code page
// 932 is). Unless whole, a lead byte cut by the end of p is not counted.
Reading ReadShiftJis(const char* p, std::size_t n, bool whole) {
  if (!whole) {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    std::size_t i = 0;
    while (i + 1 < n) i += ShiftJisLead(u[i]) ? 2u : 1u;
    if (i + 1 == n && ShiftJisLead(u[i])) --n;
  }
  std::string text;
  Transcoder(Encoding::kShiftJis, Encoding::kUtf8).Convert(p, n, &text);
  const auto* u = reinterpret_cast<const unsigned char*>(text.data());
  Reading r;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = Utf8SequenceLength(u + i, text.size() - i);
    if (length > 1) {
      const uint32_t cp = CodePoint(u + i, length);
      if (cp == 0xFFFD) {
        ++r.invalid;
      } else if (PlausibleCharacter(cp)) {
        ++r.plausible;
      } else {
        ++r.implausible;
      }
    }
    i += length == 0 ? 1 : length;
  }
  return r;
}

// The rule for UTF-8 and code page 932, as the contract in detect.h states.
void Weigh(const char* p, std::size_t n, bool whole, Detection* d) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  bool ascii = true;
  for (std::size_t i = 0; i < n && ascii; ++i) ascii = u[i] < 0x80;
  if (ascii) return;
  std::size_t points = 0;
  d->utf8 = ReadUtf8(u, n, whole, &points);
  d->shiftJis = ReadShiftJis(p, n, whole);
  d->forUtf8 = points + kFaultPoints * d->shiftJis.faults();
  d->againstUtf8 = kFaultPoints * d->utf8.faults();
  if (d->forUtf8 < d->againstUtf8) d->form.encoding = TextEncoding::kShiftJis;
  const std::size_t larger = d->forUtf8 > d->againstUtf8 ? d->forUtf8 : d->againstUtf8;
  const std::size_t smaller = d->forUtf8 + d->againstUtf8 - larger;
  const Reading& other = d->form.encoding == TextEncoding::kUtf8 ? d->shiftJis : d->utf8;
  d->close = (larger < kFaultPoints || 2 * smaller > larger) && other.plausible > other.faults();
}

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

bool PlausibleCharacter(uint32_t cp) {
  if (cp >= 0x00C0 && cp <= 0x00FF) return cp != 0xD7 && cp != 0xF7;
  return (cp >= 0x2010 && cp <= 0x266F) || (cp >= 0x3000 && cp <= 0x9FFF) ||
         (cp >= 0xF900 && cp <= 0xFAFF) || cp == 0xFEFF || (cp >= 0xFF01 && cp <= 0xFFEF) ||
         (cp >= 0x20000 && cp <= 0x3FFFF);
}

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
  Weigh(p, n, whole, &d);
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

}  // namespace

char DetectDelimiter(const char* p, std::size_t n) {
  if (StartsWith(p, n, "\xEF\xBB\xBF", 3)) {
    p += 3;
    n -= 3;
  }
  // A line with no delimiter at all (a title above the header, a blank
  // line) says nothing: the next ones are asked, as far as the header may
  // stand below the first line.
  const char* const end = p + n;
  for (std::size_t line = 0; line <= kDelimiterSearchLines && p < end; ++line) {
    char best = kDelimiters[0];
    std::size_t most = 0;
    for (const char d : kDelimiters) {
      const std::size_t count = DelimitersOnLine(p, static_cast<std::size_t>(end - p), d);
      if (count > most) {
        most = count;
        best = d;
      }
    }
    if (most > 0) return best;
    while (p < end && *p != '\n' && *p != '\r') ++p;
    while (p < end && (*p == '\n' || *p == '\r')) ++p;
  }
  return kDelimiters[0];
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
