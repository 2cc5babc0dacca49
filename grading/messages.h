// Every text the batch engine and its command words for a person: header
// faults, row faults (the error column and the "line N: reason" on stderr),
// the faults that stop a run, and the words a graded sheet gains. Each is
// an entry of one catalogue (messages.cpp) in English and in Japanese, and
// a function here that fills it in; no door words a message of its own.
#ifndef QX_MARK_GRADING_MESSAGES_H
#define QX_MARK_GRADING_MESSAGES_H

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "csv/reader.h"
#include "grading/attempt.h"
#include "grading/columns.h"
#include "grading/detect.h"
#include "grading/lang.h"
#include "grading/workbook.h"

namespace qx_mark::grading::message {

// The catalogue's entries. Texts hold {1} to {9}, filled in by Say.
enum class Id : uint16_t {
  kNoHeader,
  kHeaderFault,
  kColumnTwice,
  kOutputColumnInHeader,
  kMissingRequired,
  kMissingOptional,
  kNamedByColumnOption,
  kMissingHint,
  kAndMore,
  kColumnForTwo,
  kColumnOptionWithoutName,
  kColumnOptionUnknown,
  kColumnOptionTwice,
  kTooManyColumns,
  kLineBreakInHeader,
  kRowTooLong,
  kQuoteBeyondLimit,
  kUnterminatedQuote,
  kTextAfterQuote,
  kTooFewFields,
  kTooManyFields,
  kNotUnicodeOrNoShiftJis,
  kNotEncoding,
  kWrittenAsQuestion,
  kWrittenAsReplacement,
  kHeaderNotConverted,
  kEmptyField,
  kEmptyErrorField,
  kNotInteger,
  kTooWide,
  kBadGrouping,
  kBadLadder,
  kDurationOutOfRange,
  kMissingValue,
  kRowReport,
  kRowReportNamed,
  kMoreRowWithErrors,
  kMoreRowsWithErrors,
  kLabelNotConverted,
  kWriteFailed,
  kAbsent,
  kWorkbookXlsx,
  kWorkbookXls,
  kWorkbookOds,
  kNoHeaderRow,
  kHeaderRowBeyond,
  kSummaryStudent,
  kSummaryStudents,
  kSummaryLadder,
  kBatchHelp,
  kAttemptHelp,
  kNeedsValue,
  kUnknownOption,
  kNotWholeNumber,
  kNeitherCsvNorJsonl,
  kNeedsFileName,
  kNoDelimiter,
  kNotEncodingName,
  kNotLanguage,
  kMoreThanOneFile,
  kEncodingForCsvOnly,
  kSeeHelp,
  kStandardInput,
  kCannotRead,
  kTooManyArguments,
  kMissingArgument,
  kCannotOpen,
  kAlsoOutput,
  kOutOfMemory,
  kMedianRange,
  kCloseDetection,
  kMarkOverruled,
  kCannotWrite,
  kFolderNotWritable,
  kLineNumbersForJsonlOnly,
  // The Python package's checks of the values it is given (Python quotes
  // each value as repr() writes it; {position} is kValuePosition or empty).
  kValuePosition,
  kValueMissing,
  kValueMissingMasked,
  kValueNotNumber,
  kValueNotWhole,
  kValueNotFinite,
  kValueOutside,
  kValueDurationOutside,
  kValuesNotIntegers,
  kValuesNotLadders,
  kValueNotLadder,
  kStartHelp,
  kGradedFileName,
  kGradedFileNameNumbered,
  kGradedInto,
  kCannotWriteBeside,
  kPressAnyKey,
  // The Dask recipe's account of its parts (python/examples/grade_on_dask.py).
  // The class statistics of --summary (grading/summary.cpp).
  kSummaryAverage,
  kSummaryGradeHeading,
  kSummaryCountHeading,
  kSummaryAtOrAboveHeading,
  // --column by position, and a long text quoted in a message.
  kColumnOptionBadPosition,
  kColumnPositionBeyond,
  kQuotedLength,
  // A row in another encoding than the file's, and the delimiter rows
  // were split at when no header was found.
  kRowReadsAsUtf8,
  kDelimiterUsed,
  kComma,
  kTab,
  kSemicolon,
  // The command's first contact: qxmark alone where files are given at a
  // terminal, a file among one attempt's counts, several files given.
  kStartHelpTerminal,
  kGradeFileHint,
  kGradingFile,
  kCount
};

struct Entry {
  Id id;
  const char* en;
  const char* ja;
};

// The catalogue, in the order of Id.
extern const Entry kCatalogue[static_cast<std::size_t>(Id::kCount)];

// The entry's text in lang with {1}, {2}, ... replaced by args.
std::string Say(Lang lang, Id id, std::initializer_list<std::string> args = {});

// Input quoted in a message (a cell, a header's name, a --column name):
// escaped as AppendVisible escapes it, in '...' in English and 「...」 in
// Japanese, and at most its first kQuotedCharacters characters, a longer
// one ended by … inside the quotes and its length in characters after them
// ('1234…' (5000 characters in all)), so that a message stays short however
// long the cell (a byte that is not UTF-8 is one character).
inline constexpr std::size_t kQuotedCharacters = 40;
std::string Quoted(Lang lang, const char* p, std::size_t n);

// A column's name as a message names it: its own (total) in English, its
// Japanese label with its own name in Japanese (総数（total）).
std::string ColumnName(Lang lang, int column);

// A column as a row's message names it: its own name in English, its label
// in Japanese (総数).
const char* ColumnWord(Lang lang, int column);

// Header faults.
std::string NoHeader(Lang lang);
std::string HeaderFault(Lang lang, const csv::Record& header, std::size_t limit);
// Two header fields taken for one column: first and second are their
// indexes and names as written.
std::string ColumnTwice(Lang lang, int column, std::size_t first, const std::string& firstName,
                        std::size_t second, const std::string& secondName);
std::string OutputColumnInHeader(Lang lang, const char* name);
// absent: the Columns missing; wanted: the names --column gave; header:
// the header's names, UTF-8.
std::string MissingColumns(Lang lang, const std::vector<int>& absent, const ColumnNames& wanted,
                           const std::vector<std::string>& header);
std::string ColumnForTwo(Lang lang, const std::string& name, int one, int other);
// No row among the first ones names every required column; first: the
// first row's names.
std::string NoHeaderRow(Lang lang, std::size_t rowsLooked, const std::vector<std::string>& first);
// Added to a header fault when the rows looked at may have been split at
// the wrong delimiter: the one used, and the option that names another.
std::string DelimiterUsed(Lang lang, char delimiter);
// --header-row N past the input's end.
std::string HeaderRowBeyond(Lang lang, uint64_t line);

// --column values.
std::string ColumnOptionWithoutName(Lang lang, const char* text, std::size_t n);
std::string ColumnOptionUnknown(Lang lang, const char* column, std::size_t n);
std::string ColumnOptionTwice(Lang lang, const char* column);
// A --column value whose NAME is #N with N no column number up to limit.
std::string ColumnOptionBadPosition(Lang lang, const char* text, std::size_t n, std::size_t limit);
// --column COLUMN=#position past the header's width.
std::string ColumnPositionBeyond(Lang lang, int column, std::size_t position, std::size_t width);
std::string LineBreakInHeader(Lang lang, std::size_t field);
std::string TooManyColumns(Lang lang, std::size_t count, std::size_t limit);

// A file that is a spreadsheet's own workbook, not text; name: how the
// input is named in messages.
std::string Workbook(Lang lang, WorkbookKind kind, const std::string& name);

// Row faults.
std::string RecordFault(Lang lang, const csv::Record& record, std::size_t limit);
std::string TooFewFields(Lang lang, std::size_t count, std::size_t width);
// A row with more fields than the header, the usual mark of a name with
// unquoted commas. The output row keeps the header's width, so that every
// row's score, grade and error stay in their columns; the fields past it go
// into the error text, all of them, so that nothing of the row is lost.
//
// ExtraFields: the fields joined by commas, each written as a CSV writer
// writes it (quoted only when it must be, see csv::NeedsQuotes; a lone
// empty field too), their bytes otherwise as they are, so that the text
// reads back with any CSV reader as exactly those fields and stays about as
// long as they were in the input (the row writer quotes or escapes the
// error field as a whole for its format).
std::string ExtraFields(const csv::Field* fields, std::size_t n);
// The error column's text: extras is ExtraFields of every extra field, UTF-8.
std::string TooManyFields(Lang lang, std::size_t count, std::size_t width,
                          const csv::Field& extras);
// The stderr line's text, read on a terminal: it stays one short line, with
// the first kExtraFieldsQuoted extra fields written as ExtraFields writes
// them, escaped as every message quotes input and each cut as Quoted cuts a
// text (… before the closing quote, if any, and the length after), and how
// many more there were.
inline constexpr std::size_t kExtraFieldsQuoted = 3;
// first: the first of the extra fields (at most kExtraFieldsQuoted), UTF-8.
std::string TooManyFieldsBrief(Lang lang, std::size_t count, std::size_t width,
                               const std::vector<csv::Field>& first);
// A field with bytes that could not be carried from one encoding to the
// other: in a row, which is written with replacements; in the header.
// from and to are the encodings of the input and output files.
std::string NotConvertible(Lang lang, std::size_t field, TextEncoding from, TextEncoding to);
std::string NotConverted(Lang lang, std::size_t field, TextEncoding from, TextEncoding to);
// A row of an input found to be Shift-JIS whose bytes read clearly as
// UTF-8, written in the output's encoding as UTF-8.
std::string RowReadsAsUtf8(Lang lang);
std::string HeaderNotConverted(Lang lang, std::size_t field, TextEncoding from, TextEncoding to);
std::string EmptyField(Lang lang, const char* column);
// An empty error cell beside a total: names the option that reads it as 0.
std::string EmptyErrorField(Lang lang, const char* column);
std::string BadInteger(Lang lang, const char* column, const csv::Field& field, IntFault fault);
std::string BadLadder(Lang lang, const char* column, const csv::Field& field);
std::string DurationOutOfRange(Lang lang, const char* column, const csv::Field& field);
// A value that is absent rather than empty: NaN, None or NA in a Python
// frame (a file has no such value; its empty field is EmptyField).
std::string MissingValue(Lang lang, const char* column);
// The error column of a student's row that holds none of the counts.
std::string Absent(Lang lang);

// The line stderr gets for an ungraded row: "line N: reason", or with who
// (the row's own first fields, as RowNames gives them) "line N (who): reason".
std::string RowReport(Lang lang, uint64_t line, const std::string& who, const std::string& reason);
// who for RowReport: the fields (UTF-8) without the spaces around them,
// escaped, each cut to kQuotedCharacters characters and … (long enough for
// a name, short enough to keep the line readable), joined by ", "; empty
// fields left out.
std::string RowNames(const std::vector<std::string>& fields);
// After the first reports: "… and N more rows with errors (see the error column)".
std::string MoreRowsWithErrors(Lang lang, uint64_t more);

// Faults that stop a run.
std::string LabelNotConverted(Lang lang);
std::string WriteFailed(Lang lang, int error);

// The summary's median when it is only known to a range, low to high (as
// MedianText writes them): more than budget distinct scores fell outside
// from..to, the range counted score by score.
// "between 4194304 and 4210687 (not exact: over 4096 distinct scores outside -4096..28671)"
std::string MedianRange(Lang lang, const std::string& low, const std::string& high, int32_t from,
                        int32_t to, std::size_t budget);

// How the input's encoding was decided, when a door should say so: one
// line without its line end, for stderr, the summary and the run's data.
// The encoding chosen by a close call between UTF-8 and Shift-JIS, the
// evidence, and how to name the other (Detection::close).
std::string CloseDetection(Lang lang, const Detection& detection);
// A byte-order mark that says other than --input-encoding (Detection::overruledMark).
std::string MarkOverruled(Lang lang, TextEncoding mark, TextEncoding named);

}  // namespace qx_mark::grading::message

#endif  // QX_MARK_GRADING_MESSAGES_H
