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
      {"auto", EncodingChoice::kAuto},          {"utf-8", EncodingChoice::kUtf8},
      {"utf8", EncodingChoice::kUtf8},          {"utf-8-sig", EncodingChoice::kUtf8Sig},
      {"utf8-sig", EncodingChoice::kUtf8Sig},   {"shift_jis", EncodingChoice::kShiftJis},
      {"shift-jis", EncodingChoice::kShiftJis}, {"sjis", EncodingChoice::kShiftJis},
      {"cp932", EncodingChoice::kShiftJis},     {"ms932", EncodingChoice::kShiftJis},
      {"windows-31j", EncodingChoice::kShiftJis}, {"utf-16", EncodingChoice::kUtf16},
      {"utf16", EncodingChoice::kUtf16},        {"utf-16le", EncodingChoice::kUtf16Le},
      {"utf16le", EncodingChoice::kUtf16Le},    {"utf-16be", EncodingChoice::kUtf16Be},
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

bool MarkedForm(const char* p, std::size_t n, TextForm* form) {
  if (StartsWith(p, n, "\xEF\xBB\xBF", 3)) {
    *form = TextForm{TextEncoding::kUtf8, true};
  } else if (StartsWith(p, n, "\xFF\xFE", 2)) {
    *form = TextForm{TextEncoding::kUtf16Le, true};
  } else if (StartsWith(p, n, "\xFE\xFF", 2)) {
    *form = TextForm{TextEncoding::kUtf16Be, true};
  } else {
    return false;
  }
  return true;
}

// Without a mark, UTF-16 shows itself by its NUL bytes: text in UTF-8 or
// code page 932 holds none, while UTF-16 has one in every ASCII character,
// the delimiters and line ends among them. The byte order is the one that
// puts a line end or a delimiter at a character's place and most NULs in
// the high bytes; a stray NUL in 8-bit text gives neither. A cut last byte
// is left out.
bool UnmarkedUtf16(const unsigned char* p, std::size_t n, bool* bigEndian) {
  std::size_t zeros[2] = {0, 0};  // NULs at even and at odd offsets
  bool structure[2] = {false, false};  // little-endian, big-endian
  static constexpr unsigned char kStructure[] = {'\n', '\r', ',', '\t', ';'};
  for (std::size_t i = 0; i + 1 < n; i += 2) {
    zeros[0] += p[i] == 0;
    zeros[1] += p[i + 1] == 0;
    for (const unsigned char c : kStructure) {
      structure[0] |= p[i] == c && p[i + 1] == 0;
      structure[1] |= p[i] == 0 && p[i + 1] == c;
    }
  }
  if (structure[0] && zeros[1] > 2 * zeros[0]) {
    *bigEndian = false;
    return true;
  }
  if (structure[1] && zeros[0] > 2 * zeros[1]) {
    *bigEndian = true;
    return true;
  }
  return false;
}

// Sequences that are not UTF-8, one per byte that cannot start or continue
// one. Unless whole, a sequence cut by the end of p is not counted.
std::size_t InvalidUtf8(const unsigned char* p, std::size_t n, bool whole) {
  std::size_t invalid = 0;
  for (std::size_t i = 0; i < n;) {
    const std::size_t length = Utf8SequenceLength(p + i, n - i);
    if (length != 0) {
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
    ++invalid;
    ++i;
  }
  return invalid;
}

bool ShiftJisLead(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

// Sequences that are not code page 932, as the engine's converter finds
// them. Unless whole, a lead byte cut by the end of p is not counted.
std::size_t InvalidShiftJis(const char* p, std::size_t n, bool whole) {
  if (!whole) {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    std::size_t i = 0;
    while (i + 1 < n) i += ShiftJisLead(u[i]) ? 2u : 1u;
    if (i + 1 == n && ShiftJisLead(u[i])) --n;
  }
  Transcoder check(Encoding::kShiftJis, Encoding::kUtf8);
  std::string scratch;
  return check.Convert(p, n, &scratch);
}

}  // namespace

TextForm DetectEncoding(const char* p, std::size_t n, bool whole) {
  TextForm form;
  if (MarkedForm(p, n, &form)) return form;
  bool bigEndian = false;
  if (UnmarkedUtf16(reinterpret_cast<const unsigned char*>(p), n, &bigEndian)) {
    form.encoding = bigEndian ? TextEncoding::kUtf16Be : TextEncoding::kUtf16Le;
    return form;
  }
  const std::size_t notUtf8 = InvalidUtf8(reinterpret_cast<const unsigned char*>(p), n, whole);
  if (notUtf8 == 0) return form;
  if (InvalidShiftJis(p, n, whole) < notUtf8) form.encoding = TextEncoding::kShiftJis;
  return form;
}

TextForm InputForm(EncodingChoice given, const char* p, std::size_t n, bool whole) {
  TextForm form;
  if (MarkedForm(p, n, &form)) return form;
  switch (given) {
    case EncodingChoice::kAuto:
      return DetectEncoding(p, n, whole);
    case EncodingChoice::kUtf8:
    case EncodingChoice::kUtf8Sig:
      break;
    case EncodingChoice::kShiftJis:
      form.encoding = TextEncoding::kShiftJis;
      break;
    case EncodingChoice::kUtf16:
    case EncodingChoice::kUtf16Le:
      form.encoding = TextEncoding::kUtf16Le;
      break;
    case EncodingChoice::kUtf16Be:
      form.encoding = TextEncoding::kUtf16Be;
      break;
  }
  return form;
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
  } kNames[] = {{",", ','},     {"comma", ','},    {"\t", '\t'},     {"\\t", '\t'},
                {"tab", '\t'},  {";", ';'},        {"semicolon", ';'}};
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
