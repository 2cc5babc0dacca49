// One cell of an attempt's column read as `qxmark batch` reads a row's
// field: the rule every door that takes cells (the command's rows, the
// Python package's frames, the page's typed fields) reads them by, written
// once here.
#ifndef QX_MARK_GRADING_CELL_H
#define QX_MARK_GRADING_CELL_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "csv/reader.h"
#include "grading/attempt.h"
#include "grading/columns.h"

namespace qx_mark::grading {

// Why a cell was not read. kEmpty is a required count's empty (or blank)
// cell; the rest quote the cell.
enum class CellFault : uint8_t {
  kNone,
  kEmpty,
  kNotInteger,
  kTooWide,      // an integer beyond 32 bits
  kBadGrouping,  // digits grouped by commas, but not in threes
  kDuration,     // a duration outside DurationInRange
  kLadder,       // neither a nor b
};

// What a run says about cells it is not given: the ladder of an empty ladder
// cell, and whether an empty error count is 0 (Options::blankErrorsAreZero).
struct CellRules {
  int32_t ladder = kDefaultLadder;
  bool blankErrorsAreZero = false;
};

// The cell of column c, p[0..n) in UTF-8, readable for kIntPadding bytes past
// n, into *out. A duration or ladder cell that is empty or blank (spaces,
// U+3000) takes the default, as an absent column does: kDefaultDuration, or
// rules.ladder. A count is ParseInt32's, an empty error count 0 under
// rules.blankErrorsAreZero. *out is set only when the result is kNone.
inline CellFault ReadCell(Column c, const char* p, std::size_t n, const CellRules& rules,
                          int32_t* out) {
  if (c == kDuration || c == kLadder) {
    if (IsBlank(p, n)) {
      *out = c == kDuration ? kDefaultDuration : rules.ladder;
      return CellFault::kNone;
    }
    if (c == kLadder) return ParseLadder(p, n, out) ? CellFault::kNone : CellFault::kLadder;
  }
  int32_t value;
  switch (ParseInt32(p, n, &value)) {
    case IntFault::kNone:
      break;
    case IntFault::kEmpty:
      if (c >= kErrors1 && c <= kErrors3 && rules.blankErrorsAreZero) {
        *out = 0;
        return CellFault::kNone;
      }
      return CellFault::kEmpty;
    case IntFault::kNotInteger:
      return CellFault::kNotInteger;
    case IntFault::kTooWide:
      return CellFault::kTooWide;
    case IntFault::kBadGrouping:
      return CellFault::kBadGrouping;
  }
  if (c == kDuration && !DurationInRange(value)) return CellFault::kDuration;
  *out = value;
  return CellFault::kNone;
}

// ReadCell for text with nothing readable past its end (a frame's cell, a
// form's field): it reads a padded copy.
CellFault ReadCellUnpadded(Column c, const char* p, std::size_t n, const CellRules& rules,
                           int32_t* out);

// The IntFault a count's CellFault stands for, for its message
// (message::BadInteger); kNone for the faults that are no integer's.
IntFault IntFaultOf(CellFault fault);

// The row error the command writes for column c's cell with that fault (not
// kNone), in lang; shown is the cell as written, in UTF-8, for the faults
// that quote it. An empty error count's error names the option that reads
// it as 0.
std::string CellError(Lang lang, Column c, CellFault fault, const csv::Field& shown);

}  // namespace qx_mark::grading

#endif  // QX_MARK_GRADING_CELL_H
