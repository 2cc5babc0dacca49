/*
 * Gives ReadCell's reading to text that has no readable bytes past its end by copying it into a
 * zero-padded buffer, and turns a CellFault into the row error the command writes. IntFaultOf maps
 * count faults back to the IntFault that message::BadInteger words its message by.
 */
#include "grading/cell.h"

#include <cstring>
#include <string>

#include "grading/messages.h"

namespace qx_mark::grading {

CellFault ReadCellUnpadded(Column c, const char* p, std::size_t n, const CellRules& rules,
                           int32_t* out) {
  // On the stack for any text short enough to be a number.
  char buffer[64 + kIntPadding] = {};
  // Text of up to 64 bytes is copied into the zero-filled stack buffer, which supplies the
  // kIntPadding bytes past n without a heap copy.
  if (n <= 64) {
    if (n != 0) std::memcpy(buffer, p, n);  // p may be null when n is 0
    return ReadCell(c, buffer, n, rules, out);
  }
  // Longer text is copied to a string with kIntPadding NUL bytes appended; n still excludes the
  // padding.
  std::string padded(p, n);
  padded.append(kIntPadding, '\0');
  return ReadCell(c, padded.data(), n, rules, out);
}

IntFault IntFaultOf(CellFault fault) {
  switch (fault) {
    case CellFault::kEmpty:
      return IntFault::kEmpty;
    case CellFault::kNotInteger:
      return IntFault::kNotInteger;
    case CellFault::kTooWide:
      return IntFault::kTooWide;
    case CellFault::kBadGrouping:
      return IntFault::kBadGrouping;
    case CellFault::kNone:
    // kDuration and kLadder are no integer's faults, so they give kNone like kNone itself.
    case CellFault::kDuration:
    case CellFault::kLadder:
      break;
  }
  return IntFault::kNone;
}

std::string CellError(Lang lang, Column c, CellFault fault, const csv::Field& shown) {
  const char* column = message::ColumnWord(lang, c);
  switch (fault) {
    case CellFault::kNone:
      break;
    case CellFault::kEmpty:
      // An empty count in errors1 to errors3 gets its own message; any other column's empty cell
      // gets the plain one.
      return c >= kErrors1 && c <= kErrors3 ? message::EmptyErrorField(lang, column)
                                            : message::EmptyField(lang, column);
    case CellFault::kNotInteger:
    case CellFault::kTooWide:
    case CellFault::kBadGrouping:
      return message::BadInteger(lang, column, shown, IntFaultOf(fault));
    case CellFault::kDuration:
      return message::DurationOutOfRange(lang, column, shown);
    case CellFault::kLadder:
      return message::BadLadder(lang, column, shown);
  }
  // Reached only for kNone, which has no error, so the result is "".
  return std::string();
}

}  // namespace qx_mark::grading
