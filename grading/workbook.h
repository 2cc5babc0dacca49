// Files a teacher may hand over instead of the CSV text: a spreadsheet's own
// workbook. They are known by their first bytes, before anything is decoded,
// so that the answer is "save it as CSV" rather than a decoding fault.
#ifndef QX_MARK_GRADING_WORKBOOK_H
#define QX_MARK_GRADING_WORKBOOK_H

#include <cstddef>
#include <cstdint>

namespace qx_mark::grading {

enum class WorkbookKind : uint8_t {
  kNone,
  kXlsx,  // Office Open XML (.xlsx), a ZIP archive
  kXls,   // the older binary workbook (.xls), an OLE2 compound file
  kOds,   // OpenDocument spreadsheet (.ods), a ZIP archive naming its type first
};

// What the input's first n bytes say it is. A ZIP archive that is not an
// OpenDocument sheet is taken for a workbook of the common spreadsheet
// program: no CSV file starts with a ZIP signature.
WorkbookKind FindWorkbook(const char* p, std::size_t n);

}  // namespace qx_mark::grading

#endif  // QX_MARK_GRADING_WORKBOOK_H
