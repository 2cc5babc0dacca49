#include "grading/text.h"

#include <cstring>

namespace qx_mark::grading {

void AppendVisible(std::string* out, const char* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>(p[i]);
    if (c >= 0x20 && c != 0x7F) {
      out->push_back(static_cast<char>(c));
    } else if (c == '\n') {
      out->append("\\n");
    } else if (c == '\r') {
      out->append("\\r");
    } else if (c == '\t') {
      out->append("\\t");
    } else {
      const char hex[] = "0123456789ABCDEF";
      const char escape[4] = {'\\', 'x', hex[c >> 4], hex[c & 15]};
      out->append(escape, 4);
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
