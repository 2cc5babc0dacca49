#include "grading/messages.h"

#include <cstring>

#include "grading/text.h"

namespace qx_mark::grading::message {
namespace {

std::string Quoted(const char* column, const csv::Field& field, const char* what) {
  std::string s = column;
  s += ": '";
  AppendVisible(&s, field.data, field.size);
  s += "' ";
  s += what;
  return s;
}

// A field in quotes, its quotes doubled, as CSV quotes it; its bytes as they
// are, or escaped as input quoted in a message is.
void AppendCsvQuoted(std::string* s, const csv::Field& field, bool escaped) {
  const auto append = [s, escaped](const char* p, const char* end) {
    if (escaped) {
      AppendVisible(s, p, static_cast<std::size_t>(end - p));
    } else {
      s->append(p, end);
    }
  };
  *s += '"';
  const char* p = field.data;
  const char* const end = p + field.size;
  for (const char* q;
       (q = static_cast<const char*>(std::memchr(p, '"', static_cast<std::size_t>(end - p)))) !=
       nullptr;
       p = q + 1) {
    append(p, q + 1);
    *s += '"';
  }
  append(p, end);
  *s += '"';
}

std::string TooManyFieldsHead(std::size_t count, std::size_t width) {
  return "too many fields: " + std::to_string(count) + " of " + std::to_string(width) + "; extra ";
}

}  // namespace

std::string NoHeader() { return "no header row (the input is empty)"; }

std::string HeaderFault(const csv::Record& header, std::size_t limit) {
  return "header: " + RecordFault(header, limit);
}

std::string ColumnTwice(const char* name) {
  return std::string("header names column '") + name + "' twice";
}

std::string OutputColumnInHeader(const char* name) {
  return std::string("header has a '") + name + "' column, which qxmark batch writes";
}

std::string MissingColumns(const std::vector<const char*>& missing) {
  std::string s = "header lacks required column(s) ";
  for (std::size_t i = 0; i < missing.size(); ++i) {
    if (i > 0) s += ", ";
    s += missing[i];
  }
  return s + " (it must name total, errors1, errors2 and errors3)";
}

std::string DuplicateKey(const std::string& name) {
  std::string s = "header names '";
  AppendVisible(&s, name.data(), name.size());
  return s + "' twice; JSON Lines keys must differ (rename one, or use --format csv)";
}

std::string TooManyColumns(std::size_t count, std::size_t limit) {
  return "header has " + std::to_string(count) + " columns, more than the limit of " +
         std::to_string(limit) + " (every row would be written that wide; is the header broken?)";
}

std::string LineBreakInHeader(std::size_t field) {
  return "header: field " + std::to_string(field + 1) +
         " holds a line break, so rows would be taken for names (a quote left open?)";
}

std::string RecordFault(const csv::Record& record, std::size_t limit) {
  if (record.fault == csv::Fault::kTooLong) {
    return "row longer than the " + std::to_string(limit) + "-byte limit; its fields are not kept";
  }
  if (record.fault == csv::Fault::kQuoteBeyondLimit) {
    return "field " + std::to_string(record.faultField + 1) +
           ": quoted field not closed within the " + std::to_string(limit) +
           "-byte row limit (a stray quote?); its fields are not kept";
  }
  return "field " + std::to_string(record.faultField + 1) +
         (record.fault == csv::Fault::kUnterminatedQuote ? ": quoted field never closed"
                                                         : ": text after the closing quote");
}

std::string EmptyLine() { return "empty line"; }

std::string TooFewFields(std::size_t count, std::size_t width) {
  return "too few fields: " + std::to_string(count) + " of " + std::to_string(width);
}

std::string ExtraFields(const csv::Field* fields, std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) s += ',';
    AppendCsvQuoted(&s, fields[i], false);
  }
  return s;
}

std::string TooManyFields(std::size_t count, std::size_t width, const csv::Field& extras) {
  std::string s = TooManyFieldsHead(count, width);
  s.append(extras.data, extras.size);
  return s;
}

std::string TooManyFieldsBrief(std::size_t count, std::size_t width,
                               const std::vector<csv::Field>& first) {
  std::string s = TooManyFieldsHead(count, width);
  for (std::size_t i = 0; i < first.size(); ++i) {
    if (i > 0) s += ',';
    AppendCsvQuoted(&s, first[i], true);
  }
  const std::size_t more = count - width - first.size();
  if (more > 0) s += " and " + std::to_string(more) + " more";
  return s;
}

std::string NotConverted(std::size_t field, Encoding from, Encoding to) {
  return NotConvertible(field, from, to) +
         (to == Encoding::kUtf8 ? ", written as U+FFFD" : ", written as '?'");
}

std::string HeaderNotConverted(std::size_t field, Encoding from, Encoding to) {
  return "header: " + NotConvertible(field, from, to);
}

std::string NotConvertible(std::size_t field, Encoding from, Encoding to) {
  std::string s = "field " + std::to_string(field + 1) + ": ";
  if (from == Encoding::kUtf8 && to == Encoding::kShiftJis) {
    s += "text that is not UTF-8 or has no Shift-JIS form";
  } else {
    s += std::string("bytes that are not ") + DisplayName(from);
  }
  return s;
}

std::string EmptyField(const char* column) { return std::string(column) + ": empty field"; }

std::string BadInteger(const char* column, const csv::Field& field, IntFault fault) {
  return Quoted(column, field,
                fault == IntFault::kTooWide ? "does not fit in 32 bits" : "is not an integer");
}

std::string BadLadder(const char* column, const csv::Field& field) {
  return Quoted(column, field, "is neither a nor b");
}

std::string DurationOutOfRange(const char* column, const csv::Field& field) {
  return Quoted(column, field, "is outside -32768..32767");
}

std::string MissingValue(const char* column) { return std::string(column) + ": missing value"; }

std::string LabelNotConverted() { return "cannot convert a grade from CP932 to UTF-8"; }

std::string WriteFailed(int error) {
  return std::string("cannot write the output: ") + std::strerror(error);
}

}  // namespace qx_mark::grading::message
