/*
 * Makes field text fit in one-line messages and matches header names: AppendVisible copies bytes
 * and escapes control bytes and DEL, while NameIs trims blanks, folds ASCII capitals and compares
 * with a lower-case name.
 */
#include "grading/fields.h"

#include <cstddef>
#include <cstring>
#include <string>

namespace qxmark::batch::detail {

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
      // Each nibble indexes hex, so byte 0x1B becomes the four characters \x1B.
      const char escape[4] = {'\\', 'x', hex[c >> 4], hex[c & 15]};
      out->append(escape, 4);
    }
  }
}

bool NameIs(const csv::Field& f, const char* name) {
  // Surrounding blanks and letter case are forgiven in header names.
  std::size_t b = 0, e = f.size;
  while (b < e && (f.data[b] == ' ' || f.data[b] == '\t')) ++b;
  while (e > b && (f.data[e - 1] == ' ' || f.data[e - 1] == '\t')) --e;
  const std::size_t length = std::strlen(name);
  // Checking the trimmed length first means "totals" never matches "total".
  if (e - b != length) return false;
  for (std::size_t i = 0; i < length; ++i) {
    char c = f.data[b + i];
    // Only the field is folded, so a name given with a capital letter never matches.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != name[i]) return false;
  }
  return true;
}

}  // namespace qxmark::batch::detail
