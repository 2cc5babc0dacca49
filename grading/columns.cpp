#include "grading/columns.h"

#include <cstring>

#include "grading/messages.h"
#include "grading/text.h"

namespace qx_mark::grading {

const char* const kColumnNames[kColumnCount] = {"total",   "errors1",  "errors2",
                                                "errors3", "duration", "ladder"};
const char* const kOutputColumns[3] = {"score", "grade", "error"};

namespace {

bool NameIs(const csv::Field& f, const char* name) {
  std::size_t b = 0, e = f.size;
  while (b < e && (f.data[b] == ' ' || f.data[b] == '\t')) ++b;
  while (e > b && (f.data[e - 1] == ' ' || f.data[e - 1] == '\t')) --e;
  return EqualsIgnoringCase(f.data + b, e - b, name);
}

}  // namespace

bool MapHeader(const csv::Record& header, Columns* columns, std::string* why) {
  for (int& c : columns->at) c = -1;
  if (header.fields.size() > kMaxColumns) {
    *why = message::TooManyColumns(header.fields.size(), kMaxColumns);
    return false;
  }
  for (std::size_t i = 0; i < header.fields.size(); ++i) {
    const csv::Field& f = header.fields[i];
    if (std::memchr(f.data, '\n', f.size) != nullptr ||
        std::memchr(f.data, '\r', f.size) != nullptr) {
      // A quote left open in the header would take data rows in as names.
      *why = message::LineBreakInHeader(i);
      return false;
    }
    for (int c = 0; c < kColumnCount; ++c) {
      if (!NameIs(f, kColumnNames[c])) continue;
      if (columns->at[c] >= 0) {
        *why = message::ColumnTwice(kColumnNames[c]);
        return false;
      }
      columns->at[c] = static_cast<int>(i);
    }
    for (const char* reserved : kOutputColumns) {
      if (NameIs(f, reserved)) {
        *why = message::OutputColumnInHeader(reserved);
        return false;
      }
    }
  }
  std::vector<const char*> missing;
  for (int c = 0; c < kRequiredColumns; ++c) {
    if (columns->at[c] < 0) missing.push_back(kColumnNames[c]);
  }
  if (!missing.empty()) {
    *why = message::MissingColumns(missing);
    return false;
  }
  columns->names.clear();
  for (const csv::Field& f : header.fields) columns->names.emplace_back(f.data, f.size);
  return true;
}

}  // namespace qx_mark::grading
