#include "grading/workbook.h"

#include <cstring>

namespace qx_mark::grading {

WorkbookKind FindWorkbook(const char* p, std::size_t n) {
  if (n >= 8 && std::memcmp(p, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) == 0)
    return WorkbookKind::kXls;
  if (n < 4 || std::memcmp(p, "PK\x03\x04", 4) != 0) return WorkbookKind::kNone;
  // An OpenDocument file stores its media type first and uncompressed, as
  // the file named "mimetype" right after the 30-byte local header.
  constexpr char kMimetype[] = "mimetypeapplication/vnd.oasis.opendocument.spreadsheet";
  constexpr std::size_t kSize = sizeof kMimetype - 1;
  if (n >= 30 + kSize && std::memcmp(p + 30, kMimetype, kSize) == 0) return WorkbookKind::kOds;
  return WorkbookKind::kXlsx;
}

}  // namespace qx_mark::grading
