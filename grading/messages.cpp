#include "grading/messages.h"

#include <cstring>

#include "grading/encoding.h"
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

std::string MissingColumns(const std::vector<int>& absent, const ColumnNames& wanted,
                           const std::vector<std::string>& header) {
  bool required = true;
  for (const int c : absent) required &= c < kRequiredColumns;
  std::string s = required ? "header lacks required column(s) " : "header lacks column(s) ";
  for (std::size_t i = 0; i < absent.size(); ++i) {
    if (i > 0) s += ", ";
    s += kColumnNames[absent[i]];
    const std::string& name = wanted.name[absent[i]];
    if (!name.empty()) {
      s += " (named '";
      AppendVisible(&s, name.data(), name.size());
      s += "' by --column)";
    }
  }
  // The header's own names, so that the columns can be named without
  // opening the file.
  constexpr std::size_t kNamesShown = 20;
  s += " (it must name total, errors1, errors2 and errors3, or say which of its columns hold "
       "them with --column, as in --column total=NAME; its columns: ";
  for (std::size_t i = 0; i < header.size() && i < kNamesShown; ++i) {
    if (i > 0) s += ", ";
    s += '\'';
    AppendVisible(&s, header[i].data(), header[i].size());
    s += '\'';
  }
  if (header.size() > kNamesShown) s += " and " + std::to_string(header.size() - kNamesShown) + " more";
  return s + ")";
}

std::string ColumnForTwo(const std::string& name, const char* one, const char* other) {
  std::string s = "header: column '";
  AppendVisible(&s, name.data(), name.size());
  return s + "' is named for both " + one + " and " + other;
}

std::string ColumnOptionWithoutName(const char* text, std::size_t n) {
  std::string s = "--column: '";
  AppendVisible(&s, text, n);
  return s + "' is not COLUMN=NAME (one of total, errors1, errors2, errors3, duration and "
             "ladder, and the header's name for it)";
}

std::string ColumnOptionUnknown(const char* column, std::size_t n) {
  std::string s = "--column: '";
  AppendVisible(&s, column, n);
  return s + "' is none of total, errors1, errors2, errors3, duration and ladder";
}

std::string ColumnOptionTwice(const char* column) {
  return std::string("--column: ") + column + " is named twice";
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

std::string NotConverted(std::size_t field, TextEncoding from, TextEncoding to) {
  return NotConvertible(field, from, to) +
         (to == TextEncoding::kShiftJis ? ", written as '?'" : ", written as U+FFFD");
}

std::string HeaderNotConverted(std::size_t field, TextEncoding from, TextEncoding to) {
  return "header: " + NotConvertible(field, from, to);
}

std::string NotConvertible(std::size_t field, TextEncoding from, TextEncoding to) {
  std::string s = "field " + std::to_string(field + 1) + ": ";
  if (from != TextEncoding::kShiftJis && to == TextEncoding::kShiftJis) {
    // Unicode text on its way to Shift-JIS: the converter cannot tell a
    // byte that is not the input's from a character Shift-JIS lacks.
    s += std::string("text that is not ") + DisplayName(from) + " or has no Shift-JIS form";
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

std::string RowReport(uint64_t line, const std::string& who, const std::string& reason) {
  std::string s = "line " + std::to_string(line);
  if (!who.empty()) s += " (" + who + ")";
  return s + ": " + reason + "\n";
}

std::string RowNames(const std::vector<std::string>& fields) {
  // Long enough for a name, short enough to keep the line readable.
  constexpr std::size_t kShown = 40;  // characters of each field
  std::string s;
  for (const std::string& field : fields) {
    // Without the spaces around it, which would only blur the separator.
    const std::size_t first = field.find_first_not_of(' ');
    if (first == std::string::npos) continue;
    const std::string f = field.substr(first, field.find_last_not_of(' ') + 1 - first);
    if (!s.empty()) s += ", ";
    std::size_t end = 0, characters = 0;
    while (end < f.size() && characters < kShown) {
      const std::size_t length =
          Utf8SequenceLength(reinterpret_cast<const unsigned char*>(f.data()) + end, f.size() - end);
      end += length == 0 ? 1 : length;
      ++characters;
    }
    AppendVisible(&s, f.data(), end);
    if (end < f.size()) s += "\xE2\x80\xA6";  // …
  }
  return s;
}

std::string MoreRowsWithErrors(uint64_t more) {
  return "\xE2\x80\xA6 and " + std::to_string(more) +
         (more == 1 ? " more row with errors" : " more rows with errors") +
         " (see the error column)\n";
}

std::string LabelNotConverted() { return "cannot convert a grade from CP932 to UTF-8"; }

std::string WriteFailed(int error) {
  return std::string("cannot write the output: ") + std::strerror(error);
}

// ja: 注意: 際どい判定で入力を {UTF-8|Shift-JIS} として読みました（ASCII 以外は、UTF-8 として読むと名簿にありそうな文字が N 字、ありそうにない文字か不正なバイトが N 個、Shift-JIS として読むとありそうにない文字か不正なバイトが N 個）。{Shift-JIS|UTF-8} のファイルなら --input-encoding {shift_jis|utf-8} を指定してください
std::string CloseDetection(const Detection& detection) {
  const bool utf8 = detection.form.encoding == TextEncoding::kUtf8;
  const TextEncoding other = utf8 ? TextEncoding::kShiftJis : TextEncoding::kUtf8;
  return std::string("note: read the input as ") + DisplayName(detection.form.encoding) +
         ", a close call (beyond ASCII, the UTF-8 reading has " +
         std::to_string(detection.utf8.plausible) +
         (detection.utf8.plausible == 1 ? " character" : " characters") +
         " likely in a class list and " +
         std::to_string(detection.utf8.faults()) + " unlikely or invalid, the Shift-JIS reading " +
         std::to_string(detection.shiftJis.faults()) + " unlikely or invalid); if the file is " +
         DisplayName(other) + ", use --input-encoding " + InputEncodingName(other);
}

// ja: 警告: 入力の先頭に {UTF-8|UTF-16} のバイト順マークがありますが、--input-encoding の指定どおり {名前} として読みます（マークは読み飛ばします）
std::string MarkOverruled(TextEncoding mark, TextEncoding named) {
  std::string said = DisplayName(mark);
  if (IsUtf16(mark)) said += mark == TextEncoding::kUtf16Be ? "BE" : "LE";
  std::string as = DisplayName(named);
  if (IsUtf16(named)) as += named == TextEncoding::kUtf16Be ? "BE" : "LE";
  return "warning: the input starts with a " + said + " byte-order mark, but --input-encoding " +
         InputEncodingName(named) + " names " + as + ": read as " + as + ", the mark skipped";
}

}  // namespace qx_mark::grading::message
