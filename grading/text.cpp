#include "grading/text.h"

#include <cstring>

#include "grading/encoding.h"

namespace qx_mark::grading {

namespace {

char32_t CodePointAt(const unsigned char* p, std::size_t length) {
  char32_t c = p[0] & (0xFFu >> (length + 1));
  for (std::size_t i = 1; i < length; ++i) c = (c << 6) | (p[i] & 0x3Fu);
  return c;
}

// No-break spaces, soft hyphens, zero-width and direction marks, word
// joiners and the byte-order mark.
bool Invisible(char32_t c) {
  return c == 0x00A0 || c == 0x00AD || c == 0x2007 || (c >= 0x200B && c <= 0x200F) ||
         (c >= 0x202A && c <= 0x202F) || (c >= 0x2060 && c <= 0x2064) || c == 0xFEFF;
}

}  // namespace

void AppendVisible(std::string* out, const char* p, std::size_t n) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  auto escape = [out](unsigned char c) {
    const char hex[] = "0123456789ABCDEF";
    const char text[4] = {'\\', 'x', hex[c >> 4], hex[c & 15]};
    out->append(text, 4);
  };
  for (std::size_t i = 0; i < n;) {
    const unsigned char c = u[i];
    if (c >= 0x20 && c < 0x7F) {
      out->push_back(static_cast<char>(c));
      ++i;
    } else if (c == '\n') {
      out->append("\\n");
      ++i;
    } else if (c == '\r') {
      out->append("\\r");
      ++i;
    } else if (c == '\t') {
      out->append("\\t");
      ++i;
    } else if (c < 0x80) {
      escape(c);  // the other C0 controls and DEL
      ++i;
    } else {
      // Well-formed UTF-8 passes but for the C1 controls (U+0080 to U+009F);
      // any other byte is escaped on its own.
      const std::size_t length = Utf8SequenceLength(u + i, n - i);
      const bool c1 = length == 2 && c == 0xC2 && u[i + 1] < 0xA0;
      if (length == 0 || c1) {
        escape(c);
        ++i;
        continue;
      }
      // Characters that look like nothing or like a space: a name holding
      // one would read as the name without it (\u{FEFF}total).
      const char32_t code = CodePointAt(u + i, length);
      if (Invisible(code)) {
        const char hex[] = "0123456789ABCDEF";
        out->append("\\u{");
        for (int shift = 12; shift >= 0; shift -= 4) out->push_back(hex[(code >> shift) & 15]);
        out->push_back('}');
        i += length;
        continue;
      }
      out->append(p + i, length);
      i += length;
    }
  }
}

bool EqualsIgnoringCase(const char* p, std::size_t n, const char* lower) {
  if (std::strlen(lower) != n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    const char c = p[i] >= 'A' && p[i] <= 'Z' ? static_cast<char>(p[i] - 'A' + 'a') : p[i];
    if (c != lower[i]) return false;
  }
  return true;
}

}  // namespace qx_mark::grading
