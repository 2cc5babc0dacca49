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

// The widest header accepted. Every row is written at the header's width, so
// a short row under a wide header turns a few input bytes into many output
// bytes: a header of a million columns (a broken export, a line of commas)
// would pad each row of "100,0,0,0" to a megabyte. 16,384 is the widest sheet
// of the common spreadsheet programs, where these files are made and read
// back; a wider header is taken for a broken one.
inline constexpr std::size_t kMaxColumns = 16384;

struct Columns {
  int at[kColumnCount];            // the field index of each column, or -1 if absent
  std::vector<std::string> names;  // every header field, as written
};

// Maps a header record that the reader split without a fault. It may have at most kMaxColumns
// fields; names match ignoring surrounding blanks and letter case; a required column may not be
// missing, no column may be named twice, and none may take a name qxmark batch writes. False with
// *why set otherwise.
bool MapHeader(const csv::Record& header, Columns* columns, std::string* why);

}  // namespace qx_mark::grading

#endif  // QX_MARK_GRADING_COLUMNS_H
