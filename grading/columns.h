// The header row: which columns hold the attempt's inputs.
#ifndef QX_MARK_GRADING_COLUMNS_H
#define QX_MARK_GRADING_COLUMNS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "csv/reader.h"

namespace qx_mark::grading {

enum Column : uint8_t { kTotal, kErrors1, kErrors2, kErrors3, kDuration, kLadder, kColumnCount };
inline constexpr int kRequiredColumns = 4;  // the first four; the others are optional

// The name of each Column as the header spells it, in lower case.
extern const char* const kColumnNames[kColumnCount];
// The columns qxmark batch appends to every row.
extern const char* const kOutputColumns[3];

struct Columns {
  int at[kColumnCount];            // the field index of each column, or -1 if absent
  std::vector<std::string> names;  // every header field, as written
};

// Maps a header record that the reader split without a fault. Names match ignoring surrounding
// blanks and letter case; a required column may not be missing, no column may be named twice, and
// none may take a name qxmark batch writes. False with *why set otherwise.
bool MapHeader(const csv::Record& header, Columns* columns, std::string* why);

}  // namespace qx_mark::grading

#endif  // QX_MARK_GRADING_COLUMNS_H
