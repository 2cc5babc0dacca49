// Writing the output rows, one writer per format. Each output row is the
// input row's fields, cut or padded to the header's width, then score, grade
// and error.
#ifndef QX_MARK_GRADING_ROWS_H
#define QX_MARK_GRADING_ROWS_H

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "csv/reader.h"
#include "csv/stream.h"
#include "grading/attempt.h"
#include "grading/labels.h"

namespace qx_mark::grading {

enum class Format : uint8_t { kCsv, kJsonl };

class RowWriter {
 public:
  virtual ~RowWriter() = default;
  // The column names (written once for CSV, as keys of every row for JSONL).
  virtual void Header(const std::vector<std::string>& names) = 0;
  // The column names, for rows that continue output whose header another
  // writer wrote.
  virtual void Columns(const std::vector<std::string>& names) = 0;
  // A graded row; false, with nothing written, if the label does not convert.
  virtual bool Graded(const csv::Record& record, const grading::Graded& graded) = 0;
  // A row that could not be graded, with the reason in its error column.
  virtual void Ungraded(const csv::Record& record, const std::string& error) = 0;
};

// delimiter: between CSV fields (labels must end their CSV tails with it).
std::unique_ptr<RowWriter> MakeRowWriter(Format format, csv::Buffer* out, LabelTexts* labels,
                                         char delimiter = ',');

// A JSON string. JSON text is UTF-8, so bytes that are not (a Shift-JIS name
// column, say) become U+FFFD.
void AppendJsonString(csv::Buffer* out, const char* text, std::size_t n);

}  // namespace qx_mark::grading

#endif  // QX_MARK_GRADING_ROWS_H
