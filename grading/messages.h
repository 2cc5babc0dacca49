// Every message qxmark batch words about its input: header faults, row
// faults (the error column and the "line N: reason" on stderr) and the
// faults that stop a run. The texts are written here and nowhere else; the
// Python package's grade_frame takes its row errors from here too.
#ifndef QX_MARK_GRADING_MESSAGES_H
#define QX_MARK_GRADING_MESSAGES_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "csv/reader.h"
#include "grading/attempt.h"
#include "grading/columns.h"
#include "grading/detect.h"

namespace qx_mark::grading::message {

// Header faults.
std::string NoHeader();
std::string HeaderFault(const csv::Record& header, std::size_t limit);
std::string ColumnTwice(const char* name);
std::string OutputColumnInHeader(const char* name);
// absent: the Columns missing; wanted: the names --column gave; header:
// the header's names, UTF-8.
std::string MissingColumns(const std::vector<int>& absent, const ColumnNames& wanted,
                           const std::vector<std::string>& header);
std::string ColumnForTwo(const std::string& name, const char* one, const char* other);

// --column values.
std::string ColumnOptionWithoutName(const char* text, std::size_t n);
std::string ColumnOptionUnknown(const char* column, std::size_t n);
std::string ColumnOptionTwice(const char* column);
std::string LineBreakInHeader(std::size_t field);
std::string DuplicateKey(const std::string& name);
std::string TooManyColumns(std::size_t count, std::size_t limit);

// Row faults.
std::string RecordFault(const csv::Record& record, std::size_t limit);
std::string EmptyLine();
std::string TooFewFields(std::size_t count, std::size_t width);
// A row with more fields than the header, the usual mark of a name with
// unquoted commas. The output row keeps the header's width, so that every
// row's score, grade and error stay in their columns; the fields past it go
// into the error text, all of them, so that nothing of the row is lost.
//
// ExtraFields: the fields each quoted as CSV quotes them and joined by
// commas, their bytes otherwise as they are, so that the text reads back
// with any CSV reader as exactly those fields (the row writer quotes or
// escapes the error field as a whole for its format).
std::string ExtraFields(const csv::Field* fields, std::size_t n);
// The error column's text: extras is ExtraFields of every extra field, UTF-8.
std::string TooManyFields(std::size_t count, std::size_t width, const csv::Field& extras);
// The stderr line's text, read on a terminal: it stays one short line, with
// the first kExtraFieldsQuoted extra fields escaped as every message quotes
// input, and how many more there were.
inline constexpr std::size_t kExtraFieldsQuoted = 3;
// first: the first of the extra fields (at most kExtraFieldsQuoted), UTF-8.
std::string TooManyFieldsBrief(std::size_t count, std::size_t width,
                               const std::vector<csv::Field>& first);
// A field with bytes that could not be carried from one encoding to the
// other: in a row, which is written with replacements; in the header.
// from and to are the encodings of the input and output files.
std::string NotConvertible(std::size_t field, TextEncoding from, TextEncoding to);
std::string NotConverted(std::size_t field, TextEncoding from, TextEncoding to);
std::string HeaderNotConverted(std::size_t field, TextEncoding from, TextEncoding to);
std::string EmptyField(const char* column);
std::string BadInteger(const char* column, const csv::Field& field, IntFault fault);
std::string BadLadder(const char* column, const csv::Field& field);
std::string DurationOutOfRange(const char* column, const csv::Field& field);
// A value that is absent rather than empty: NaN, None or NA in a Python
// frame (a file has no such value; its empty field is EmptyField).
std::string MissingValue(const char* column);

// The line stderr gets for an ungraded row: "line N: reason", or with who
// (the row's own first fields, as RowNames gives them) "line N (who): reason".
std::string RowReport(uint64_t line, const std::string& who, const std::string& reason);
// who for RowReport: the fields (UTF-8) without the spaces around them,
// escaped, each cut to a readable length, joined by ", "; empty fields left
// out.
std::string RowNames(const std::vector<std::string>& fields);
// After the first reports: "… and N more rows with errors (see the error column)".
std::string MoreRowsWithErrors(uint64_t more);

// Faults that stop a run.
std::string LabelNotConverted();
std::string WriteFailed(int error);

// How the input's encoding was decided, when a door should say so: one
// line without its line end, for stderr, the summary and the run's data.
// The encoding chosen by a close call between UTF-8 and Shift-JIS, the
// evidence, and how to name the other (Detection::close).
std::string CloseDetection(const Detection& detection);
// A byte-order mark that says other than --input-encoding (Detection::overruledMark).
std::string MarkOverruled(TextEncoding mark, TextEncoding named);

}  // namespace qx_mark::grading::message

#endif  // QX_MARK_GRADING_MESSAGES_H
