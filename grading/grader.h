// Grading a CSV file of attempts, the engine of `qxmark batch`: every input
// row gives one output row, in order, graded or with the reason it was not.
#ifndef QX_MARK_GRADING_GRADER_H
#define QX_MARK_GRADING_GRADER_H

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <string>

#include "csv/reader.h"
#include "csv/stream.h"
#include "grading/encoding.h"
#include "grading/labels.h"
#include "grading/rows.h"

namespace qx_mark::grading {

// The longest row kept, in bytes without its line end: the input buffer.
inline constexpr std::size_t kDefaultMaxRowBytes = std::size_t{1} << 20;
// How much of the input each thread takes at a time when there are several.
inline constexpr std::size_t kDefaultChunkBytes = std::size_t{1} << 18;

struct Options {
  Format format = Format::kCsv;
  Encoding inputEncoding = Encoding::kUtf8;       // unless the input starts with a UTF-8 mark
  Encoding encoding = Encoding::kUtf8;            // of CSV output; JSON Lines are UTF-8
  std::size_t maxRowBytes = kDefaultMaxRowBytes;  // a row's bytes, without its line end
  std::size_t writeBuffer = std::size_t{1} << 18;
  csv::Scan scan = csv::Scan::kVector;
  // Threads grading rows. With 1 the rows are graded as they are read, on
  // the calling thread; with more, the input is cut into chunks of whole
  // rows, about chunkBytes each (larger when a row is), graded side by side
  // and written in order. The output, messages and status are the same.
  unsigned jobs = 1;
  std::size_t chunkBytes = kDefaultChunkBytes;
  // When set, a non-zero value stops the run after the row in hand (a
  // signal handler sets it); the rows done are flushed.
  const volatile std::sig_atomic_t* stop = nullptr;
};

// The encoding of everything written: JSON text is UTF-8.
inline Encoding OutputEncoding(const Options& options) {
  return options.format == Format::kJsonl ? Encoding::kUtf8 : options.encoding;
}

enum class Status : uint8_t {
  kAllGraded,     // exit status 0
  kSomeUngraded,  // 1: each such row has its error column set and a stderr line
  kBadHeader,     // the rest are 2; message says why
  kReadError,
  kWriteError,
  kNoConverter,  // a grade label did not convert (label texts given by a test)
  kStopped,  // Options::stop was set
};

struct Result {
  Status status = Status::kAllGraded;
  uint64_t rows = 0;      // data rows read; each one was written
  uint64_t ungraded = 0;  // rows written with an error
  std::string message;
};

// Reads the header and every row from input and writes one output row per
// input row to output, and "line N: reason" for each ungraded row to
// diagnostics. Whatever the result, every row read has been written and
// both sinks flushed when it returns (unless a write failed).
Result Grade(csv::Source* input, csv::Sink* output, csv::Sink* diagnostics, const Options& options);

// The same with the given label texts in place of those options.encoding
// asks for.
Result Grade(csv::Source* input, csv::Sink* output, csv::Sink* diagnostics, const Options& options,
             LabelTexts* labels);

}  // namespace qx_mark::grading

#endif  // QX_MARK_GRADING_GRADER_H
