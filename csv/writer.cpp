/*
 * Writes one field to a Buffer as-is, or quoted with its quotes doubled when it holds the
 * delimiter, a quote, CR or LF.
 */
#include "csv/writer.h"

namespace qx_mark::csv {

bool NeedsQuotes(const char* p, std::size_t n, char delimiter) {
  for (std::size_t i = 0; i < n; ++i) {
    if (p[i] == delimiter || p[i] == '"' || p[i] == '\n' || p[i] == '\r') return true;
  }
  return false;
}

void AppendField(Buffer* out, const char* p, std::size_t n, char delimiter) {
  if (!NeedsQuotes(p, n, delimiter)) {
    out->Append(p, n);
    return;
  }
  out->Put('"');
  std::size_t run = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (p[i] == '"') {
      out->Append(p + run, i + 1 - run);  // the quote, then its double
      // Leaving run on the quote makes the next append begin with it again, doubling it: a"b is
      // appended as a" then "b.
      run = i;
    }
  }
  out->Append(p + run, n - run);
  out->Put('"');
}

}  // namespace qx_mark::csv
