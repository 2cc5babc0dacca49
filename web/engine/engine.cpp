// The batch engine's door for WebAssembly hosts (the page's worker and the
// npm package): a flat C layer over grading/batch.h. The module holds no
// file system; it reads the input and writes the output and diagnostics
// only through three functions the host imports into it (module "qx_mark"):
//
//   read(buffer, capacity) -> count   up to capacity bytes of the input into
//                                     memory at buffer; 0 at its end, -1 if
//                                     the read failed
//   write(stream, data, size) -> ok   all of data to stream 1 (the output,
//                                     the command's stdout) or 2 (the
//                                     diagnostics, its stderr); 1 written,
//                                     0 failed
//   failure(buffer, capacity) -> size the host's reason for its last failed
//                                     read, as UTF-8 text, at most capacity
//                                     bytes (0: none given)
//
// A run: qx_language(code) sets the language its user reads (else
// English), qx_words(size) gives room for the words, which the host fills as
// NUL-terminated strings (the program's name for messages, then the words a
// user would type after `qxmark batch`), then qx_run(count) grades and
// returns the exit status `qxmark batch` would return, and qx_result() the
// run's result fields (page.cpp's qx_run_details() what it found: the
// file's form, its header, the summary, the first problem rows). Given the
// same words and bytes, the streams get exactly the bytes the command
// writes; a FILE operand only names the input in messages, since the host
// supplies the bytes. Runs may follow one another in one instance; one at a
// time.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "csv/splitter.h"
#include "grading/batch.h"
#include "grading/grader.h"
#include "grading/messages.h"
#include "grading/pieces.h"
#include "web/engine/engine.h"

#define QX_MARK_IMPORT(name) __attribute__((import_module("qx_mark"), import_name(name)))
#define QX_MARK_EXPORT(name) extern "C" __attribute__((export_name(name)))

extern "C" {
QX_MARK_IMPORT("read") int32_t qx_host_read(char* buffer, uint32_t capacity);
QX_MARK_IMPORT("write") int32_t qx_host_write(int32_t stream, const char* data, uint32_t size);
QX_MARK_IMPORT("failure") uint32_t qx_host_failure(char* buffer, uint32_t capacity);
}

namespace qx_mark::web {
namespace {

using grading::Status;

class HostSource : public csv::Source {
 public:
  std::ptrdiff_t Read(char* buffer, std::size_t capacity) override {
    // The reader asks for at most its buffer, which is below 2^31 bytes.
    const int32_t n = qx_host_read(buffer, static_cast<uint32_t>(capacity));
    if (n >= 0) return n;
    failed_ = true;
    errno = EIO;
    return -1;
  }
  bool failed() const { return failed_; }

 private:
  bool failed_ = false;
};

class HostSink : public csv::Sink {
 public:
  explicit HostSink(int32_t stream) : stream_(stream) {}
  bool Write(const char* data, std::size_t size) override {
    if (qx_host_write(stream_, data, static_cast<uint32_t>(size)) != 0) return true;
    // The host holds what it is given; it fails only when it has no room.
    errno = ENOMEM;
    return false;
  }

 private:
  int32_t stream_;
};

// What the host reads back after a run (qx_result), little-endian, in this
// order; strings are (address, size) pairs of UTF-8 text.
struct RunResult {
  int32_t exitStatus = 0;
  uint32_t reserved = 0;
  uint64_t rows = 0;      // data rows read, each one written
  uint64_t ungraded = 0;  // of those, rows written with an error
  const char* status = "";
  uint32_t statusSize = 0;
  const char* reason = "";  // why the run failed, without the program or the input's name
  uint32_t reasonSize = 0;
};

// engine.js reads the struct at these offsets (run()); the wasm32 layout
// is pinned here so that a change to the struct fails the build, not the
// host.
static_assert(offsetof(RunResult, exitStatus) == 0);
static_assert(offsetof(RunResult, rows) == 8);
static_assert(offsetof(RunResult, ungraded) == 16);
static_assert(offsetof(RunResult, status) == 24 && sizeof(RunResult::status) == 4);
static_assert(offsetof(RunResult, statusSize) == 28);
static_assert(offsetof(RunResult, reason) == 32 && sizeof(RunResult::reason) == 4);
static_assert(offsetof(RunResult, reasonSize) == 36);
static_assert(sizeof(RunResult) == 40);

std::vector<char> gWords;
// The language the host's user reads, as the command takes it from the
// environment: messages and help, when --lang does not say.
grading::Lang gLanguage = grading::Lang::kEn;
RunResult gResult;
std::string gStatus;
std::string gReason;

const char* StatusName(Status status) {
  switch (status) {
    case Status::kAllGraded:
      return "all-graded";
    case Status::kSomeUngraded:
      return "some-ungraded";
    case Status::kBadHeader:
      return "bad-header";
    case Status::kReadError:
      return "read-error";
    case Status::kWriteError:
      return "write-error";
    case Status::kNoConverter:
      return "no-converter";
    case Status::kStopped:
      return "stopped";
    case Status::kWorkbook:
      return "workbook";
  }
  return "unknown";
}

void Write(int32_t stream, const std::string& text) {
  if (!text.empty()) qx_host_write(stream, text.data(), static_cast<uint32_t>(text.size()));
}

int Finish(int exitStatus, std::string status, std::string reason) {
  gStatus = std::move(status);
  gReason = std::move(reason);
  gResult.exitStatus = exitStatus;
  gResult.status = gStatus.c_str();
  gResult.statusSize = static_cast<uint32_t>(gStatus.size());
  gResult.reason = gReason.c_str();
  gResult.reasonSize = static_cast<uint32_t>(gReason.size());
  return exitStatus;
}

// The words of a run, parsed; a run that does not grade (help, version, a
// usage error) is answered here, and false returned.
bool Parse(int argc, char** argv, grading::BatchCommand* command, int* exitStatus) {
  gResult = RunResult{};
  ForgetDetails();
  const std::string program = argv[0];
  *command = grading::ParseBatchCommand(argc - 1, argv + 1, gLanguage);
  switch (command->action) {
    case grading::BatchCommand::kHelp:
      Write(1, grading::BatchUsage(program, command->lang));
      *exitStatus = Finish(0, "help", "");
      return false;
    case grading::BatchCommand::kVersion:
      Write(1, grading::VersionText());
      *exitStatus = Finish(0, "version", "");
      return false;
    case grading::BatchCommand::kUsageError:
      Write(2, grading::UsageErrorMessage(program, command->error, command->lang));
      *exitStatus = Finish(2, "usage-error", command->error);
      return false;
    case grading::BatchCommand::kGrade:
      break;
  }
  // The summary and the first problem rows are kept as data for
  // qx_run_details; neither changes a byte written.
  grading::Options& options = command->options;
  if (options.summary == grading::SummaryMode::kNone) options.summary = grading::SummaryMode::kData;
  options.keepProblems = kKeptProblems;
  options.keepRanks = kKeptRanks;
  return true;
}

// After a run that graded: its failure's words on the diagnostics, its
// result and findings kept for the host.
int Conclude(const std::string& program, const grading::BatchCommand& command,
             grading::Result result, const HostSource& input) {
  if (result.status == Status::kReadError && input.failed()) {
    std::string reason(256, '\0');
    reason.resize(qx_host_failure(reason.data(), static_cast<uint32_t>(reason.size())));
    if (!reason.empty()) result.message = reason;
  }
  gResult.rows = result.rows;
  gResult.ungraded = result.ungraded;
  KeepDetails(result);
  const std::string failure =
      grading::FailureMessage(program, grading::InputName(command), result, command.lang);
  Write(2, failure);
  // A workbook's reason is the whole of the failure's text: what the file
  // is and how to save it as CSV.
  std::string reason = result.message;
  if (result.status == Status::kWorkbook) {
    reason = grading::message::Workbook(command.lang, result.workbook, grading::InputName(command));
  }
  return Finish(grading::ExitStatus(result.status), StatusName(result.status), reason);
}

int Run(int argc, char** argv) {
  grading::BatchCommand command;
  int exitStatus = 0;
  if (!Parse(argc, argv, &command, &exitStatus)) return exitStatus;
  HostSource input;
  HostSink output(1);
  HostSink diagnostics(2);
  grading::Result result = grading::Grade(&input, &output, &diagnostics, command.options);
  return Conclude(argv[0], command, std::move(result), input);
}

// The words in gWords as argv (the program's name first), valid while
// gWords is unchanged.
std::vector<char*> Arguments(int32_t count) {
  std::vector<char>& words = gWords;
  words.push_back('\0');  // the last word ends even if the host left no NUL
  std::vector<char*> argv;
  std::size_t at = 0;
  for (int32_t i = 0; i < count && at < words.size(); ++i) {
    argv.push_back(words.data() + at);
    while (words[at] != '\0') ++at;
    ++at;
  }
  if (argv.empty()) argv.push_back(const_cast<char*>("qxmark batch"));
  argv.push_back(nullptr);
  return argv;
}

// A run graded in pieces by other instances of this module (the page's
// workers): this one cuts the pieces and joins their results in order
// (grading::PieceRun), each of those grades the pieces it is given
// (grading::PieceWorker). Between instances a piece and a piece's report
// travel as bytes that only the engine reads (grading/pieces.h): the host
// moves them.
struct Split {
  grading::BatchCommand command;
  std::string program;
  HostSource input;
  HostSink output{1};
  HostSink diagnostics{2};
  std::unique_ptr<grading::PieceRun> run;
};
std::unique_ptr<Split> gSplit;

struct PieceWork {
  HostSource header;
  std::unique_ptr<grading::PieceWorker> worker;
};
std::unique_ptr<PieceWork> gPieceWork;

std::string gMessage;     // the last piece cut, or the last piece's output
std::string gReport;      // the last piece's report
std::vector<char> gRoom;  // what the host hands in

// Where the host finds bytes the module gives it: an address and a size.
struct Bytes {
  const char* data = nullptr;
  uint32_t size = 0;
};
Bytes gBytes[2];

}  // namespace
}  // namespace qx_mark::web

// The language of the host's user for the runs that follow: 0 English, 1
// Japanese (what the command reads from LANG).
QX_MARK_EXPORT("qx_language") void QxLanguage(int32_t language) {
  qx_mark::web::gLanguage =
      language == 1 ? qx_mark::grading::Lang::kJa : qx_mark::grading::Lang::kEn;
}

// Room for size bytes of words; valid until the next call.
QX_MARK_EXPORT("qx_words") char* QxWords(uint32_t size) {
  qx_mark::web::gWords.assign(size, '\0');
  return qx_mark::web::gWords.data();
}

// Runs `count` words (the program's name first) from the qx_words room.
QX_MARK_EXPORT("qx_run") int32_t QxRun(int32_t count) {
  std::vector<char*> argv = qx_mark::web::Arguments(count);
  return qx_mark::web::Run(static_cast<int>(argv.size() - 1), argv.data());
}

// A run in pieces, on the instance that cuts them. qx_split_start(count,
// pieceBytes) reads the words as qx_run does, reads the header and writes
// what comes before the rows; it returns 1 when pieces follow, else 0 with
// the run over (qx_split_finish still ends it). qx_split_next() cuts the
// next piece and returns where its bytes are ({address, size}, valid until
// the next call), or null when none is left. Each piece goes to an instance
// that qx_piece_start made, whose report the host hands back here in input
// order (qx_split_room, then qx_split_add(size): 1 to go on, 0 when the run
// ended with it, whatever comes after; -1 not a report). The host writes
// each piece's output itself, in input order after what this instance
// wrote, up to the piece that ended the run. qx_split_finish() writes the
// closing lines and returns the exit status; qx_result and qx_run_details
// then report the run as after qx_run.
QX_MARK_EXPORT("qx_split_start") int32_t QxSplitStart(int32_t count, uint32_t pieceBytes) {
  using namespace qx_mark::web;
  gSplit = std::make_unique<Split>();
  std::vector<char*> argv = Arguments(count);
  gSplit->program = argv[0];
  int exitStatus = 0;
  if (!Parse(static_cast<int>(argv.size() - 1), argv.data(), &gSplit->command, &exitStatus)) {
    gSplit.reset();
    return 0;
  }
  qx_mark::grading::Options& options = gSplit->command.options;
  if (pieceBytes > 0) options.chunkBytes = pieceBytes;
  gSplit->run = std::make_unique<qx_mark::grading::PieceRun>(&gSplit->input, &gSplit->output,
                                                             &gSplit->diagnostics, options);
  return gSplit->run->Start() ? 1 : 0;
}

QX_MARK_EXPORT("qx_split_next") const qx_mark::web::Bytes* QxSplitNext() {
  using namespace qx_mark::web;
  qx_mark::csv::Piece piece;
  if (gSplit == nullptr || gSplit->run == nullptr || !gSplit->run->Next(&piece)) return nullptr;
  qx_mark::grading::EncodePiece(piece, &gMessage);
  gBytes[0] = Bytes{gMessage.data(), static_cast<uint32_t>(gMessage.size())};
  return &gBytes[0];
}

// Room for size bytes from the host; valid until the next call.
QX_MARK_EXPORT("qx_split_room") char* QxSplitRoom(uint32_t size) {
  qx_mark::web::gRoom.assign(size, '\0');
  return qx_mark::web::gRoom.data();
}

QX_MARK_EXPORT("qx_split_add") int32_t QxSplitAdd(uint32_t size) {
  using namespace qx_mark::web;
  if (gSplit == nullptr || gSplit->run == nullptr || size > gRoom.size()) return -1;
  qx_mark::grading::Result piece;
  bool paused = false;
  std::string diagnostics;
  qx_mark::grading::SummaryCounter counts;
  if (!qx_mark::grading::DecodeReport(gRoom.data(), size, &piece, &paused, &diagnostics, &counts)) {
    return -1;
  }
  return gSplit->run->Add(&piece, diagnostics, counts, paused) ? 1 : 0;
}

QX_MARK_EXPORT("qx_split_finish") int32_t QxSplitFinish() {
  using namespace qx_mark::web;
  if (gSplit == nullptr) return gResult.exitStatus;  // a run that did not grade
  std::unique_ptr<Split> split = std::move(gSplit);
  std::vector<char>().swap(gRoom);
  std::string().swap(gMessage);
  return Conclude(split->program, split->command, split->run->Finish(), split->input);
}

// On an instance that grades pieces: qx_piece_start(count) reads the words
// as qx_run does and the header from the host's reads, which give the
// input's first bytes, as many as the cutting instance had read when
// qx_split_start returned; 1 when ready, 0 if not. Then for each piece
// (qx_split_next's bytes, in qx_split_room's room here too),
// qx_piece_grade(size) grades it and returns where its output and its
// report are ({address, size} twice, valid until the next call), or null
// when the bytes are not a piece.
QX_MARK_EXPORT("qx_piece_start") int32_t QxPieceStart(int32_t count) {
  using namespace qx_mark::web;
  gPieceWork.reset();
  std::vector<char*> argv = Arguments(count);
  qx_mark::grading::BatchCommand command;
  int exitStatus = 0;
  if (!Parse(static_cast<int>(argv.size() - 1), argv.data(), &command, &exitStatus)) return 0;
  auto work = std::make_unique<PieceWork>();
  work->worker = std::make_unique<qx_mark::grading::PieceWorker>(&work->header, command.options);
  if (!work->worker->Start()) return 0;
  gPieceWork = std::move(work);
  return 1;
}

QX_MARK_EXPORT("qx_piece_grade") const qx_mark::web::Bytes* QxPieceGrade(uint32_t size) {
  using namespace qx_mark::web;
  qx_mark::csv::Piece piece;
  if (gPieceWork == nullptr || size > gRoom.size() ||
      !qx_mark::grading::DecodePiece(gRoom.data(), size, &piece)) {
    return nullptr;
  }
  std::string diagnostics;
  qx_mark::grading::SummaryCounter counts;
  const qx_mark::grading::Result result =
      gPieceWork->worker->Grade(piece, &gMessage, &diagnostics, &counts);
  qx_mark::grading::EncodeReport(result, piece.paused, diagnostics, counts, &gReport);
  gBytes[0] = Bytes{gMessage.data(), static_cast<uint32_t>(gMessage.size())};
  gBytes[1] = Bytes{gReport.data(), static_cast<uint32_t>(gReport.size())};
  return gBytes;
}

QX_MARK_EXPORT("qx_result") const qx_mark::web::RunResult* QxResult() {
  return &qx_mark::web::gResult;
}
