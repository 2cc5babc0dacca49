// Grading a CSV file of attempts: `qxmark batch`.
//
// The grader reads through a csv::Source and writes through Sinks, so the
// command, the tests and the fuzzer drive the same code from files, pipes or
// memory.
#ifndef QXMARK_TOOLS_BATCH_H
#define QXMARK_TOOLS_BATCH_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "csv/reader.h"

namespace qxmark::batch {

class Sink {
 public:
  virtual ~Sink() = default;
  // Writes all of data; false after a write error (with errno set).
  virtual bool Write(const char* data, std::size_t size) = 0;
};

enum class Format : uint8_t { kCsv, kJsonl };
enum class Encoding : uint8_t { kUtf8, kShiftJis };

struct Options {
  Format format = Format::kCsv;
  Encoding encoding = Encoding::kUtf8;  // of the grade column in CSV output
  std::size_t readBuffer = std::size_t{1} << 20;  // also the longest row kept
  std::size_t writeBuffer = std::size_t{1} << 18;
};

enum class Status : uint8_t {
  kAllGraded,     // exit status 0
  kSomeUngraded,  // 1: each such row has its error column set and a stderr line
  kBadHeader,     // the rest are 2; message says why
  kReadError,
  kWriteError,
  kNoConverter,
};

struct Result {
  Status status = Status::kAllGraded;
  uint64_t rows = 0;      // data rows read; each one was written
  uint64_t ungraded = 0;  // rows written with an error
  std::string message;
};

// Reads the header and every row from input and writes one output row per
// input row, in order. Diagnostics ("line N: reason") go to diagnostics.
Result Grade(csv::Source* input, Sink* output, Sink* diagnostics, const Options& options);

// `qxmark batch ARGS...`, given the arguments after "batch"; returns the exit status.
int RunBatchCommand(int argc, char** argv);

}  // namespace qxmark::batch

#endif  // QXMARK_TOOLS_BATCH_H
