// Grading a CSV file of attempts, the engine of `qxmark batch`: every input
// row gives one output row, in order, graded or with the reason it was not.
#ifndef QX_MARK_GRADING_GRADER_H
#define QX_MARK_GRADING_GRADER_H

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "csv/reader.h"
#include "csv/splitter.h"
#include "csv/stream.h"
#include "grading/columns.h"
#include "grading/detect.h"
#include "grading/encoding.h"
#include "grading/labels.h"
#include "grading/lang.h"
#include "grading/rows.h"
#include "grading/summary.h"
#include "grading/workbook.h"

namespace qx_mark::grading {

// The longest row kept, in bytes without its line end: the input buffer.
inline constexpr std::size_t kDefaultMaxRowBytes = std::size_t{1} << 20;
// How much of the input each thread takes at a time when there are several.
inline constexpr std::size_t kDefaultChunkBytes = std::size_t{1} << 18;
// Ungraded rows reported one by one on diagnostics.
inline constexpr uint64_t kDefaultMaxErrors = 100;

enum class SummaryMode : uint8_t { kNone, kData, kText };

struct Options {
  Format format = Format::kCsv;
  // A byte-order mark at the start decides whatever this says; kAuto finds
  // the encoding from the first bytes (DetectEncoding).
  EncodingChoice inputEncoding = EncodingChoice::kAuto;
  // Of CSV output; kAuto writes the input's form (OutputForm). JSON Lines
  // are UTF-8.
  EncodingChoice encoding = EncodingChoice::kAuto;
  // Between fields, in the input and the CSV output: ',', '\t' or ';', or 0
  // to take the one the header line uses (DetectDelimiter).
  char delimiter = 0;
  // The header's names for the columns, where they are not their own.
  ColumnNames columns;
  // The line the header is on (the first record starting there or after);
  // 0 to find it: the first row that is not blank, unless it names none of
  // the required columns and one of the next (kHeaderSearchRows in all)
  // names them all. The rows above the header are written as they stand,
  // as they are read (a run refused at its header may have written some).
  uint64_t headerRow = 0;
  // The ladder of rows whose ladder cell is missing or empty: 0 (a) or 1 (b).
  int32_t ladder = 0;
  // JSON Lines rows end with "line", the line the row starts on (as
  // diagnostics count lines); JSON Lines only, which ParseBatchCommand holds.
  bool lineNumbers = false;
  // An empty error cell beside a total is read as 0; without it such a row
  // is not graded (a teacher may leave no errors as an empty cell, or an
  // attempt may be half typed in).
  bool blankErrorsAreZero = false;
  // The language of messages on diagnostics. The sheet's words (the added
  // columns' names, the error column) are in lang when langGiven, else in
  // Japanese for a header whose required columns are named in Japanese.
  Lang lang = Lang::kEn;
  bool langGiven = false;
  // Each ungraded row gets "line N (who): reason" on diagnostics, the first
  // maxErrors of them; after the rest one line says how many more there
  // were. Every row keeps its error in the output whatever this says.
  uint64_t maxErrors = kDefaultMaxErrors;
  // kData fills Result::summary; kText also writes SummaryText to
  // diagnostics after the rows, when the run reads the input to its end.
  SummaryMode summary = SummaryMode::kNone;
  // The first this many ungraded rows are kept in Result::problems.
  std::size_t keepProblems = 0;
  // With a summary, the first this many graded rows are ranked in
  // Summary::ranks (the counts that rank them are the summary's).
  std::size_t keepRanks = 0;
  std::size_t maxRowBytes = kDefaultMaxRowBytes;  // a row's bytes, without its line end
  std::size_t writeBuffer = std::size_t{1} << 18;
  csv::Scan scan = csv::Scan::kVector;
  // Threads grading rows. With 1 the rows are graded as they are read, on
  // the calling thread; with more, the input is cut into chunks of whole
  // rows, about chunkBytes each (larger when a row is), graded side by side
  // and written in order. The output, messages and status are the same.
  unsigned jobs = 1;
  // The cores the run may use; 0, those the process may run on. With jobs
  // at least this many, the thread that cuts the input into chunks grades
  // too, instead of a worker, rather than taking a worker's core in turns.
  unsigned cores = 0;
  std::size_t chunkBytes = kDefaultChunkBytes;
  // When set, a non-zero value stops the run after the row in hand (a
  // signal handler sets it); the rows done are flushed.
  const volatile std::sig_atomic_t* stop = nullptr;
};

// The form of everything written, for an input of the given form: JSON
// text is UTF-8.
inline TextForm OutputForm(const Options& options, TextForm input) {
  return options.format == Format::kJsonl ? TextForm{} : OutputForm(options.encoding, input);
}

enum class Status : uint8_t {
  kAllGraded,     // exit status 0
  kSomeUngraded,  // 1: each such row has its error column set and a stderr line
  kBadHeader,     // the rest are 2; message says why
  kReadError,
  kWriteError,
  kNoConverter,  // a grade label did not convert (label texts given by a test)
  kStopped,      // Options::stop was set
  kWorkbook,     // the input is a spreadsheet's workbook, not text (Result::workbook)
};

// How many rows, blank ones aside, may stand above the header when it is
// found rather than named: a title, a date, a teacher's note.
inline constexpr std::size_t kHeaderSearchRows = 10;

struct Result {
  Status status = Status::kAllGraded;
  uint64_t rows = 0;  // students' rows read (graded, absent or not); each one was written
  // Rows written with an error, and rows above the header written with
  // characters the output's encoding lacks replaced (reported alike).
  uint64_t ungraded = 0;
  uint64_t absent = 0;  // rows with a student but none of the counts, written as absent
  // Records written as they stand, no student's: rows above the header and
  // blank rows and lines among the rows (not those at the end, dropped).
  uint64_t passed = 0;
  std::string message;
  // What the input was found to be and how the output was written (known
  // once the first bytes are read: not after a read error before them).
  TextForm input;
  TextForm output;
  char delimiter = ',';
  // Empty, or one line on how the input's encoding was decided: a close
  // call between UTF-8 and Shift-JIS, or a byte-order mark the named
  // encoding overruled (InputText::note). Written to diagnostics before
  // the rows and again after the summary text.
  std::string detectionNote;
  // The header's names in UTF-8, once it is read; when required columns
  // are missing (missingColumns), a door can offer them to choose from.
  std::vector<std::string> header;
  bool missingColumns = false;
  // The line the header was on, once found; when none was (headerRows),
  // the line of the row offered as the header, 0 when no row is.
  uint64_t headerLine = 0;
  // When no header was found: the rows looked at (blank ones aside), each
  // with its line and names, for a door to offer as the header.
  struct Row {
    uint64_t line;
    std::vector<std::string> names;
  };
  std::vector<Row> headerRows;
  // The language the sheet's words were written in.
  Lang sheetLang = Lang::kEn;
  WorkbookKind workbook = WorkbookKind::kNone;
  // With Options::summary: the rows counted as they were written.
  Summary summary;
  // The first Options::keepProblems ungraded rows (a title row among them
  // with no names).
  struct Problem {
    uint64_t line;
    std::vector<std::string> names;  // the row's own first fields (RowNames), UTF-8
    std::string error;               // as in the error column (the sheet's language), UTF-8
    std::string message;             // as on diagnostics (Options::lang)
  };
  std::vector<Problem> problems;
};

// Reads the header and every row from input and writes one output row per
// input row to output, and "line N (who): reason" for the ungraded rows to
// diagnostics (Options::maxErrors). Whatever the result, every row read has been written and
// both sinks flushed when it returns (unless a write failed).
Result Grade(csv::Source* input, csv::Sink* output, csv::Sink* diagnostics, const Options& options);

// The same with the given label texts in place of those the output's
// encoding asks for.
Result Grade(csv::Source* input, csv::Sink* output, csv::Sink* diagnostics, const Options& options,
             LabelTexts* labels);

// A run whose pieces are graded elsewhere, one step at a time: what Grade
// does with Options::jobs threads, for a host whose workers are not this
// process's threads (the page's, each with an engine of its own). The host
// cuts the pieces here (Next), has each graded by a PieceWorker, writes the
// rows each gives to the output itself, in input order, after what Start
// wrote, and passes each piece's result here in the same order (Add). The
// output, diagnostics and result are then those of Grade.
class PieceRun {
 public:
  // Pieces are cut at about options.chunkBytes.
  PieceRun(csv::Source* input, csv::Sink* output, csv::Sink* diagnostics, const Options& options);
  ~PieceRun();
  PieceRun(const PieceRun&) = delete;
  PieceRun& operator=(const PieceRun&) = delete;

  // Reads the header and writes and flushes what comes before the rows.
  // False when the run ended there (Finish says how): there are no pieces.
  bool Start();
  // Cuts the next piece, valid until the call after next (two buffers are
  // used in turn); false when none is left, the input failed or the run
  // ended.
  bool Next(csv::Piece* piece);
  // The next piece's result in input order, as PieceWorker::Grade gave it,
  // with its diagnostics and counts, and whether the input paused after it.
  // False when the run ends with it: the rows of the pieces after it are
  // not to be written.
  bool Add(Result* piece, const std::string& diagnostics, const SummaryCounter& counts,
           bool paused);
  // Writes the closing lines and returns the run's result, as Grade would.
  Result Finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// A PieceRun's row loop in another place. header gives the input's first
// bytes, as many as the run had read when Start returned: the worker reads
// the header from them as the run did, so that it grades with the same
// columns, encodings and sheet language; options are the run's.
class PieceWorker {
 public:
  PieceWorker(csv::Source* header, const Options& options);
  ~PieceWorker();
  PieceWorker(const PieceWorker&) = delete;
  PieceWorker& operator=(const PieceWorker&) = delete;

  // Reads the header; false when it does not read as a run's that gave
  // pieces.
  bool Start();
  // Grades a piece: output gets its rows as the run's output writes them
  // (in its encoding), diagnostics its reports (all of them: the run's
  // limit applies in Add), counts its rows' summary counts.
  Result Grade(const csv::Piece& piece, std::string* output, std::string* diagnostics,
               SummaryCounter* counts);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace qx_mark::grading

#endif  // QX_MARK_GRADING_GRADER_H
