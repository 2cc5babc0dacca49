// Grading on several threads. The input after the header is cut into pieces
// of whole records (csv::Splitter); a pool of workers, each with a row loop
// of its own, grades them into buffers of their own, and the buffers are
// written in input order, so that the output, the messages and the counts
// are those of one thread reading the input row by row.
#ifndef QX_MARK_GRADING_PARALLEL_H
#define QX_MARK_GRADING_PARALLEL_H

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "csv/splitter.h"
#include "csv/stream.h"
#include "grading/grader.h"
#include "grading/streams.h"

namespace qx_mark::grading {

// Whether this build can start threads: a WebAssembly build cannot, nor one
// whose C++ library has no threads (mingw-w64's win32 thread model).
#if defined(__wasi__) || defined(__EMSCRIPTEN__) || defined(_LIBCPP_HAS_NO_THREADS) || \
    (defined(__GLIBCXX__) && !defined(_GLIBCXX_HAS_GTHREADS))
#define QX_MARK_THREADS 0
#else
#define QX_MARK_THREADS 1
#endif
inline constexpr bool kThreads = QX_MARK_THREADS != 0;

// How many cores this process may run on; at least 1.
unsigned AvailableJobs();

// The pieces' results joined in input order, as one row loop reading them
// in turn would have counted them: the rows, the ungraded rows, the first
// keepProblems problems, and the piece, if any, that ended the run early.
// Used between the threads here and by a host whose workers grade pieces
// elsewhere (grader.h's PieceRun).
class PieceResults {
 public:
  explicit PieceResults(std::size_t keepProblems) : keepProblems_(keepProblems) {}
  // Counts the next piece's result (its problems are moved); false when its
  // status ends the run: the pieces after it are not to be written.
  bool Add(Result* piece);
  // Ends the run here with status (a failed write, which the caller words).
  void EndWith(Status status) { ended_ = true, status_ = status, message_.clear(); }
  bool ended() const { return ended_; }
  // Sets result's counts and problems, and how the run ended: as the piece
  // that ended it, else stopped, else reason and message (a read error
  // while cutting) unless reason is kAllGraded, else by its counts. The
  // other fields of result (its header) are left as they are.
  void Into(Result* result, bool stopped, Status reason, const std::string& message);

 private:
  std::size_t keepProblems_;
  uint64_t rows_ = 0;
  uint64_t ungraded_ = 0;
  uint64_t absent_ = 0;
  uint64_t passed_ = 0;
  std::vector<Result::Problem> problems_;
  bool ended_ = false;
  Status status_ = Status::kAllGraded;
  std::string message_;
};

// One worker's row loop.
class PieceGrader {
 public:
  virtual ~PieceGrader() = default;
  // Grades the records of piece into the sinks the grader was made with.
  // The status is kAllGraded or kSomeUngraded when the piece was read to its
  // end; otherwise it says what ended the piece early.
  virtual Result GradePiece(const csv::Piece& piece) = 0;
};

// Makes a worker's row loop writing to output and diagnostics, which stops
// after the row in hand once *cancel is set.
using PieceGraderMaker = std::function<std::unique_ptr<PieceGrader>(
    csv::Sink* output, csv::Sink* diagnostics, const std::atomic<bool>* cancel)>;

// Grades the pieces splitter cuts on options.jobs threads and writes their
// rows and diagnostics through output and diagnostics, in input order, as
// the row loop would: pieces after one that ended early (a stop, a label
// that does not convert, a failed write) are not written, both buffers are
// flushed after a piece the input paused behind, and options.stop is
// watched from the calling thread. here is the calling thread's row loop,
// writing to output and diagnostics themselves: it grades the first piece,
// and the second if it is the last, so that an input of a chunk or two costs
// no thread, and every piece when no thread can be started. Sets *result's
// counts and how the run ended (PieceResults::Into: its header fields are
// left as they are; the buffers are left for the caller to flush) and
// returns true; false when it could
// not start for lack of memory, before reading anything.
//
// placed, when given, is the output below output's buffer, whose sink is
// positional: each piece's rows are then written at their place as soon as
// every piece before it is graded (so its size known), by the thread that
// finds that, while the others grade (on Linux one write at a time, as the
// kernel takes them anyway); the pieces' reports, counts and
// statuses are still passed on in order, and the run ends at the same piece
// as in order (a failed write ends it when its turn comes).
bool GradeInParallel(csv::Splitter* splitter, csv::Buffer* output, OutputText* placed,
                     csv::Buffer* diagnostics, const Options& options, const PieceGraderMaker& make,
                     PieceGrader* here, Result* result);

}  // namespace qx_mark::grading

#endif  // QX_MARK_GRADING_PARALLEL_H
