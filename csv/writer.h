// Writing CSV: one field, quoted only when it must be.
#ifndef QX_MARK_CSV_WRITER_H
#define QX_MARK_CSV_WRITER_H

#include <cstddef>

#include "csv/stream.h"

namespace qx_mark::csv {

// Whether a field must be quoted for the reader to read it back as it is:
// it holds the delimiter, a quote or a line end. Spaces need no quotes (the
// reader keeps them).
bool NeedsQuotes(const char* p, std::size_t n, char delimiter = ',');

// A field as the reader reads it back: quoted, its quotes doubled, only when
// NeedsQuotes, so plain fields pass unchanged.
void AppendField(Buffer* out, const char* p, std::size_t n, char delimiter = ',');

}  // namespace qx_mark::csv

#endif  // QX_MARK_CSV_WRITER_H
