// The header row: which columns hold the attempt's inputs.
#ifndef QX_MARK_GRADING_COLUMNS_H
#define QX_MARK_GRADING_COLUMNS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "grading/lang.h"

namespace qx_mark::grading {

enum Column : uint8_t { kTotal, kErrors1, kErrors2, kErrors3, kDuration, kLadder, kColumnCount };
inline constexpr int kRequiredColumns = 4;  // the first four; the others are optional

// The name of each Column as the header spells it, in lower case.
extern const char* const kColumnNames[kColumnCount];
// Each Column's Japanese label, as the page labels its fields and a
// teacher's sheet heads its columns (総数, エラー1, ..., 基準). A header
// names a column by either.
extern const char* const kColumnLabels[kColumnCount];
// The columns qxmark batch appends to every row: English, and Japanese for
// a Japanese sheet (スコア, 段級, and a third that names no input column).
extern const char* const kOutputColumns[3];
extern const char* const kOutputColumnLabels[3];

// How many of the header's last names (UTF-8) are the columns qxmark batch
// added to it, in a graded file graded again: 3 when the last three are
// kOutputColumns or kOutputColumnLabels, in their order, compared as
// FoldName folds them; else 0. A run replaces those columns, and the cells
// under them, with its own; a name of theirs anywhere else is refused
// (MapHeader).
std::size_t GradedColumns(const std::vector<std::string>& header);

// A header name as it is compared: full-width ASCII (U+FF01..U+FF5E) made
// ASCII, half-width katakana made full-width (ｴﾗｰ1 is エラー1, and a kana
// with ﾞ or ﾟ is the one voiced kana: ｶﾞ is ガ), ASCII letters made lower
// case, a hyphen, minus or dash after a katakana made ー (エラ－1 and エラ-1
// are エラー1), and every space (ASCII, U+3000) and Invisible character (the
// no-break spaces and every format character: U+FEFF, U+200B, the
// direction isolates, ...) dropped, so that エラー１, ＴＯＴＡＬ,
// "errors 1", ｴﾗｰ1 and a name behind a stray byte-order mark all match.
// Bytes that are not UTF-8 stay as they are.
std::string FoldName(const char* p, std::size_t n);

// The widest header accepted. Every row is written at the header's width, so
// a short row under a wide header turns a few input bytes into many output
// bytes: a header of a million columns (a broken export, a line of commas)
// would pad each row of "100,0,0,0" to a megabyte. 16,384 is the widest sheet
// of the common spreadsheet programs, where these files are made and read
// back; a wider header is taken for a broken one.
inline constexpr std::size_t kMaxColumns = 16384;

// Whether a header of this many fields is taken; false with *why set.
// Checked before its names are read (MapHeader checks it again).
bool HeaderWidthAllowed(std::size_t fields, std::string* why, Lang lang = Lang::kEn);

// The header name each column is found by: its own name (kColumnNames)
// unless another is given, in any language (--column total=総数), or its
// position (--column errors1=#4), which tells apart cells that fold to one
// name. UTF-8.
struct ColumnNames {
  std::string name[kColumnCount];           // empty: the column's own name (or by position)
  std::size_t position[kColumnCount] = {};  // 1-based, as messages count columns; 0: by name
};

// One --column value, COLUMN=NAME: COLUMN one of kColumnNames (any letter
// case), NAME the header's name for it (surrounding blanks do not count),
// or #N for the header's N-th column (counted from 1, as messages count
// them; a NAME that folds to # and a digit or a sign is always a position).
// False with *why set (in lang) when it is not one, N is no whole number
// from 1 to kMaxColumns, or it names a column already named.
bool ParseColumnName(const char* text, std::size_t n, ColumnNames* names, std::string* why,
                     Lang lang = Lang::kEn);

struct Columns {
  int at[kColumnCount];            // the field index of each column, or -1 if absent
  std::vector<std::string> names;  // every header field, as written
  // Whether the required columns are named in Japanese (any of their names
  // holds a character beyond ASCII): the sheet then gains Japanese words.
  bool japanese = false;
};

// How many of the required columns the names (UTF-8) name, as MapHeader
// would find them: a row naming none is no header. A position counts for a
// row wide enough that names another required column, or when every
// required column is given by position (a title row would otherwise pass
// for the header when it has enough fields).
int RequiredNamed(const std::vector<std::string>& names, const ColumnNames& wanted);

// Maps the header's names (UTF-8, a record the reader split without a
// fault, at most kMaxColumns of them) to the columns. A column given a
// position by --column is that field; one given a name, found by that name
// alone; any other by its own name or its Japanese label, compared as
// FoldName folds them, in header fields no --column word took. A required
// column may not be missing, a position may not be past the header's last
// field, no column may be named twice, no name may stand for two columns,
// and none may take a name qxmark batch writes. False with *why set (in
// lang) otherwise, and *missing set when required columns were missing or
// a position was past the end (the header's names are then what a door
// offers to choose from).
bool MapHeader(const std::vector<std::string>& header, const ColumnNames& wanted, Columns* columns,
               std::string* why, bool* missing, Lang lang = Lang::kEn);

// The fields that name a row in messages (message::RowNames): the first
// kNamingFields of a header of width fields that are not the attempt's.
inline constexpr std::size_t kNamingFields = 2;
std::vector<std::size_t> NamingFields(const Columns& columns, std::size_t width);

}  // namespace qx_mark::grading

#endif  // QX_MARK_GRADING_COLUMNS_H
