#include "grading/text.h"

#include <cstring>

#include "grading/encoding.h"

namespace qx_mark::grading {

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
