// The header row: which columns hold the attempt's inputs.
#ifndef QX_MARK_GRADING_COLUMNS_H
#define QX_MARK_GRADING_COLUMNS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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

// Whether a header of this many fields is taken; false with *why set.
// Checked before its names are read (MapHeader checks it again).
bool HeaderWidthAllowed(std::size_t fields, std::string* why);

// The header name each column is found by: its own name (kColumnNames)
// unless another is given, in any language (--column total=総数). UTF-8.
struct ColumnNames {
  std::string name[kColumnCount];  // empty: the column's own name
};

// One --column value, COLUMN=NAME: COLUMN one of kColumnNames (any letter
// case), NAME the header's name for it (surrounding blanks do not count).
// False with *why set when it is not one, or names a column already named.
bool ParseColumnName(const char* text, std::size_t n, ColumnNames* names, std::string* why);

struct Columns {
  int at[kColumnCount];            // the field index of each column, or -1 if absent
  std::vector<std::string> names;  // every header field, as written
};

// Maps the header's names (UTF-8, a record the reader split without a
// fault, at most kMaxColumns of them) to the columns. A name matches ignoring surrounding blanks
// (spaces, tabs, U+3000) and ASCII letter case; a required column may not be
// missing, no column may be named twice, no name may stand for two columns,
// and none may take a name qxmark batch writes. False with *why set
// otherwise, and *missing set when required columns were missing (the
// header's names are then what a door offers to choose from).
bool MapHeader(const std::vector<std::string>& header, const ColumnNames& wanted, Columns* columns,
               std::string* why, bool* missing);

}  // namespace qx_mark::grading

#endif  // QX_MARK_GRADING_COLUMNS_H
