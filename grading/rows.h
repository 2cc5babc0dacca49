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
  // A row that could not be graded, with the reason in its error column (or
  // an absent student's note).
  virtual void Ungraded(const csv::Record& record, const std::string& error) = 0;
  // A row of blank fields among the rows: CSV keeps it at the header's
  // width with the added columns empty; JSON Lines, one object a record,
  // has nothing to keep it for.
  virtual void Blank(const csv::Record& record) = 0;
  // A row above the header (a title) or a blank line between rows: CSV
  // writes it as it stands; JSON Lines leaves it out.
  virtual void Passed(const csv::Record& record) = 0;
  // The names the CSV header gives the added columns (kOutputColumns unless
  // set: the sheet's language); set before Header. JSON keys stay English.
  virtual void AddedColumns(const char* const names[3]) { (void)names; }
};

// JSON Lines keys for the header's names: each name as written, but that an
// empty name becomes "(N)" and a name met before becomes "NAME (N)", N the
// column's number from 1, so that every key differs and stays the same from
// run to run (a JSON reader keeps one value per key). With lineNumbers the
// key "line" is the row writer's, met before every name (a header's own
// "line" becomes "line (N)"); the added columns' names need no such care,
// as a header holding them is refused.
std::vector<std::string> JsonKeys(const std::vector<std::string>& names, bool lineNumbers = false);

// delimiter: between CSV fields (labels must end their CSV tails with it);
// lineNumbers: each JSON Lines row ends with "line", the line its record
// starts on in the input, as diagnostics and the problem rows count lines
// (CSV rows stay as they are: their place in the file is their line).
std::unique_ptr<RowWriter> MakeRowWriter(Format format, csv::Buffer* out, LabelTexts* labels,
                                         char delimiter = ',', bool lineNumbers = false);

// A JSON string. JSON text is UTF-8, so bytes that are not (a Shift-JIS name
// column, say) become U+FFFD.
void AppendJsonString(csv::Buffer* out, const char* text, std::size_t n);

}  // namespace qx_mark::grading

#endif  // QX_MARK_GRADING_ROWS_H
