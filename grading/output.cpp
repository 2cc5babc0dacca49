/*
 * Writes the grader's CSV fields and JSON strings into the shared output Buffer. CSV bytes pass
 * through unchanged, quoted only when needed. JSON keeps printable ASCII and well-formed UTF-8 as
 * they are, escapes quotes, backslashes and control bytes, and writes U+FFFD in place of each byte
 * that does not start a valid sequence.
 */
#include "grading/output.h"

#include <cstddef>

namespace qxmark::batch::detail {
namespace {

// Length of the well-formed UTF-8 sequence at p, or 0.
std::size_t Utf8SequenceLength(const unsigned char* p, std::size_t n) {
  const unsigned c = p[0];
  std::size_t length = 0;
  unsigned low = 0x80, high = 0xBF;  // bounds of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3;
    if (c == 0xE0) low = 0xA0;   // no overlong forms
    if (c == 0xED) high = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4;
    if (c == 0xF0) low = 0x90;
    if (c == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  // A sequence cut short by the end of the text fails here, so its lead byte gets a replacement
  // rather than being read past n.
  if (n < length || p[1] < low || p[1] > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (p[i] < 0x80 || p[i] > 0xBF) return 0;
  }
  return length;
}

}  // namespace

void AppendCsvField(Buffer* out, const char* p, std::size_t n) {
  bool quote = false;
  // The scan stops at the first byte that forces quoting.
  for (std::size_t i = 0; i < n && !quote; ++i) {
    quote = p[i] == ',' || p[i] == '"' || p[i] == '\n' || p[i] == '\r';
  }
  if (!quote) {
    out->Append(p, n);
    return;
  }
  out->Put('"');
  std::size_t run = 0;
  // Each quote ends one copied run and starts the next, so it is written twice: for a"b the runs
  // are a" then "b, giving a""b.
  for (std::size_t i = 0; i < n; ++i) {
    if (p[i] == '"') {
      out->Append(p + run, i + 1 - run);  // the quote, then its double
      run = i;
    }
  }
  out->Append(p + run, n - run);
  out->Put('"');
}

void AppendJsonString(Buffer* out, const char* text, std::size_t n) {
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  out->Put('"');
  std::size_t run = 0;  // start of bytes copied as they are
  std::size_t i = 0;
  while (i < n) {
    const unsigned c = p[i];
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    std::size_t length = 1;
    if (c >= 0x80) {
      length = Utf8SequenceLength(p + i, n - i);
      if (length != 0) {
        i += length;
        continue;
      }
      // Each bad byte is replaced on its own: Shift-JIS 0x82 0xA0 becomes two U+FFFD, since 0xA0
      // cannot lead a sequence either.
      length = 1;
    }
    out->Append(text + run, i - run);
    if (c >= 0x80) {
      out->Append("\xEF\xBF\xBD", 3);
    } else if (c == '"' || c == '\\') {
      const char escape[2] = {'\\', static_cast<char>(c)};
      out->Append(escape, 2);
    } else if (c == '\n') {
      out->Append("\\n", 2);
    } else if (c == '\r') {
      out->Append("\\r", 2);
    } else if (c == '\t') {
      out->Append("\\t", 2);
    } else {
      const char hex[] = "0123456789abcdef";
      const char escape[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
      out->Append(escape, 6);
    }
    i += length;
    run = i;
  }
  out->Append(text + run, n - run);
  out->Put('"');
}

}  // namespace qxmark::batch::detail
