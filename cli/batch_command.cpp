// `qxmark batch`: the options, the input file, stdout and the terminal
// around the grader.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "cli/arguments.h"
#include "cli/commands.h"
#include "cli/io.h"
#include "grading/grader.h"
#include "grading/text.h"

namespace qx_mark::cli {
namespace {

constexpr const char* kUsage =
    "usage: qxmark batch [FILE|-] [--format csv|jsonl] [--encoding utf-8|shift_jis]\n"
    "                    [--input-encoding utf-8|shift_jis] [--max-row-bytes N]\n"
    "\n"
    "Grades every row of a CSV file (standard input when FILE is - or absent).\n"
    "\n"
    "The header names the columns total, errors1, errors2 and errors3, and\n"
    "optionally duration (-32768 to 32767, default 300) and ladder (a or b,\n"
    "default a), in any\n"
    "order; other columns are carried along. An empty duration or ladder cell\n"
    "takes the default. Quoted fields, LF, CRLF and bare CR line ends and a\n"
    "UTF-8 byte-order mark are accepted.\n"
    "\n"
    "Every input row gives one output row, in order, with the columns score,\n"
    "grade and error appended. A row that cannot be graded keeps its fields,\n"
    "has an empty score and grade, says why in error, and is reported on\n"
    "stderr as 'line N: reason'. Blank lines at the end of the input get no\n"
    "rows; one between rows gets an error row.\n"
    "\n"
    "  --format csv|jsonl       CSV (default), or one JSON object a row\n"
    "  --encoding utf-8|shift_jis\n"
    "                           the encoding of CSV output, every field and the\n"
    "                           grade (default UTF-8); JSON Lines are UTF-8\n"
    "  --input-encoding utf-8|shift_jis\n"
    "                           the input's encoding (default UTF-8; an input\n"
    "                           starting with a UTF-8 byte-order mark is UTF-8);\n"
    "                           shift_jis is code page 932, as spreadsheets save\n"
    "                           it. A field that does not convert is written with\n"
    "                           U+FFFD (or '?') in place and makes its row an\n"
    "                           error row\n"
    "  --max-row-bytes N        the longest row kept, in bytes without its line\n"
    "                           end (default 1048576); a longer row is answered\n"
    "                           by an error row without its fields; the reader\n"
    "                           holds a buffer of N bytes\n"
    "  -h, --help               this text\n"
    "  --version                the version\n"
    "\n"
    "Exit status: 0 every row graded, 1 some rows not, 2 usage error,\n"
    "unreadable input or unwritable output; after SIGINT or SIGTERM the rows\n"
    "done are written and the signal ends the command.\n";

// The input buffer is this large at most.
constexpr int32_t kMaxRowBytesLimit = int32_t{1} << 30;

volatile std::sig_atomic_t gSignal = 0;

extern "C" void OnSignal(int signal) { gSignal = signal; }

// SIGINT and SIGTERM stop the run after the row in hand instead of at once,
// so that the rows done are written whole. Without SA_RESTART, a read that
// waits returns. Signals the caller set to be ignored stay ignored.
void CatchStopSignals() {
  for (const int signal : {SIGINT, SIGTERM}) {
    struct sigaction old {};
    if (::sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
  }
}

int UsageError(const std::string& message) {
  std::fprintf(stderr, "qxmark batch: %s\n(see qxmark batch --help)\n", message.c_str());
  return 2;
}

bool Is(const char* value, const char* name) {
  return grading::EqualsIgnoringCase(value, std::strlen(value), name);
}

}  // namespace

int RunBatch(int argc, char** argv) {
  grading::Options options;
  const char* path = nullptr;
  Arguments arguments(argc, argv, {"--format", "--encoding", "--input-encoding", "--max-row-bytes"},
                      false);
  Argument a;
  while (arguments.Next(&a)) {
    switch (a.kind) {
      case Argument::kHelp:
        return Print("qxmark batch", kUsage);
      case Argument::kVersion:
        return Print("qxmark batch", kVersion);
      case Argument::kMissingValue:
        return UsageError(a.name + " needs a value");
      case Argument::kUnknown:
        return UsageError("unknown option " + Quoted(a.name.c_str()));
      case Argument::kOption:
        if (a.name == "--max-row-bytes") {
          int32_t bytes = 0;
          if (!ParseIntArgument(a.value, &bytes) || bytes < 1 || bytes > kMaxRowBytesLimit) {
            return UsageError("--max-row-bytes: " + Quoted(a.value) +
                              " is not a whole number from 1 to " +
                              std::to_string(kMaxRowBytesLimit));
          }
          options.maxRowBytes = static_cast<std::size_t>(bytes);
        } else if (a.name == "--format") {
          if (Is(a.value, "csv")) {
            options.format = grading::Format::kCsv;
          } else if (Is(a.value, "jsonl")) {
            options.format = grading::Format::kJsonl;
          } else {
            return UsageError("--format: " + Quoted(a.value) + " is neither csv nor jsonl");
          }
        } else {
          grading::Encoding* const target =
              a.name == "--encoding" ? &options.encoding : &options.inputEncoding;
          if (Is(a.value, "utf-8") || Is(a.value, "utf8")) {
            *target = grading::Encoding::kUtf8;
          } else if (Is(a.value, "shift_jis") || Is(a.value, "shift-jis") || Is(a.value, "cp932")) {
            *target = grading::Encoding::kShiftJis;
          } else {
            return UsageError(a.name + ": " + Quoted(a.value) + " is neither utf-8 nor shift_jis");
          }
        }
        break;
      case Argument::kOperand:
        if (path != nullptr) return UsageError("more than one input file: " + Quoted(a.value));
        path = a.value;
        break;
    }
  }
  if (options.format == grading::Format::kJsonl &&
      options.encoding == grading::Encoding::kShiftJis) {
    return UsageError("--encoding shift_jis applies to CSV output only; JSON text is UTF-8");
  }

  const bool fromStdin = path == nullptr || std::strcmp(path, "-") == 0;
  const std::string name = fromStdin ? "standard input" : Quoted(path);
  int fd = STDIN_FILENO;
  if (!fromStdin) {
    fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      std::fprintf(stderr, "qxmark batch: cannot open %s: %s\n", name.c_str(),
                   std::strerror(errno));
      return 2;
    }
    if (fd <= STDERR_FILENO) {
      // A standard stream was closed and the file took its number; move it,
      // so that writes meant for that stream fail rather than land here.
      const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
      ::close(fd);
      fd = moved;
      if (fd < 0) {
        std::fprintf(stderr, "qxmark batch: cannot open %s: %s\n", name.c_str(),
                     std::strerror(errno));
        return 2;
      }
    }
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) info.st_mode = 0;
  const bool isFile = S_ISREG(info.st_mode);
  if (S_ISDIR(info.st_mode)) {
    std::fprintf(stderr, "qxmark batch: cannot read %s: %s\n", name.c_str(), std::strerror(EISDIR));
    ::close(fd);
    return 2;
  }

  struct stat out {};
  if (isFile && ::fstat(STDOUT_FILENO, &out) == 0 && S_ISREG(out.st_mode) &&
      out.st_dev == info.st_dev && out.st_ino == info.st_ino) {
    // Appending to the file being read would read the output back forever.
    std::fprintf(stderr, "qxmark batch: %s is also the output; write the output elsewhere\n",
                 name.c_str());
    if (!fromStdin) ::close(fd);
    return 2;
  }

  // Rows on the same terminal would be mixed with the progress line.
  Progress progress(
      !fromStdin && isFile && ::isatty(STDERR_FILENO) == 1 && ::isatty(STDOUT_FILENO) != 1,
      isFile ? static_cast<uint64_t>(info.st_size) : 0);
  CatchStopSignals();
  options.stop = &gSignal;
  FdSource input(fd, &progress, &gSignal);
  FdSink output(STDOUT_FILENO);
  FdSink diagnostics(STDERR_FILENO, &progress);
  const grading::Result result = grading::Grade(&input, &output, &diagnostics, options);
  progress.Clear();
  if (!fromStdin) ::close(fd);

  switch (result.status) {
    case grading::Status::kStopped:
      // Ends as the signal would have ended it, now that the rows are out.
      std::signal(gSignal, SIG_DFL);
      std::raise(gSignal);
      return 128 + gSignal;
    case grading::Status::kAllGraded:
      return 0;
    case grading::Status::kSomeUngraded:
      return 1;
    case grading::Status::kBadHeader:
      std::fprintf(stderr, "qxmark batch: %s: %s\n", name.c_str(), result.message.c_str());
      return 2;
    case grading::Status::kReadError:
      std::fprintf(stderr, "qxmark batch: cannot read %s: %s\n", name.c_str(),
                   result.message.c_str());
      return 2;
    case grading::Status::kWriteError:
    case grading::Status::kNoConverter:
      break;
  }
  std::fprintf(stderr, "qxmark batch: %s\n", result.message.c_str());
  return 2;
}

}  // namespace qx_mark::cli
