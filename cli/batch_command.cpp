// `qxmark batch`: the options, the input file, stdout and the terminal
// around the grader.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "cli/commands.h"
#include "cli/io.h"
#include "grading/batch.h"

namespace qx_mark::cli {
namespace {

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

}  // namespace

int RunBatch(int argc, char** argv, const char* program) {
  const grading::BatchCommand command = grading::ParseBatchCommand(argc, argv);
  switch (command.action) {
    case grading::BatchCommand::kHelp:
      return Print(program, grading::BatchUsage(program));
    case grading::BatchCommand::kVersion:
      return Print(program, kVersion);
    case grading::BatchCommand::kUsageError: {
      const std::string message = grading::UsageErrorMessage(program, command.error);
      std::fputs(message.c_str(), stderr);
      return 2;
    }
    case grading::BatchCommand::kGrade:
      break;
  }
  grading::Options options = command.options;
  const char* const path = command.path.c_str();
  const bool fromStdin = command.fromStdin;
  const std::string name = grading::InputName(command);
  int fd = STDIN_FILENO;
  if (!fromStdin) {
    fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      std::fprintf(stderr, "%s: cannot open %s: %s\n", program, name.c_str(), std::strerror(errno));
      return 2;
    }
    if (fd <= STDERR_FILENO) {
      // A standard stream was closed and the file took its number; move it,
      // so that writes meant for that stream fail rather than land here.
      const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
      ::close(fd);
      fd = moved;
      if (fd < 0) {
        std::fprintf(stderr, "%s: cannot open %s: %s\n", program, name.c_str(),
                     std::strerror(errno));
        return 2;
      }
    }
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) info.st_mode = 0;
  const bool isFile = S_ISREG(info.st_mode);
  if (S_ISDIR(info.st_mode)) {
    std::fprintf(stderr, "%s: cannot read %s: %s\n", program, name.c_str(), std::strerror(EISDIR));
    ::close(fd);
    return 2;
  }

  struct stat out {};
  if (isFile && ::fstat(STDOUT_FILENO, &out) == 0 && S_ISREG(out.st_mode) &&
      out.st_dev == info.st_dev && out.st_ino == info.st_ino) {
    // Appending to the file being read would read the output back forever.
    std::fprintf(stderr, "%s: %s is also the output; write the output elsewhere\n", program,
                 name.c_str());
    if (!fromStdin) ::close(fd);
    return 2;
  }

  // Rows on the same terminal would be mixed with the progress line.
  Progress progress(
      program, !fromStdin && isFile && ::isatty(STDERR_FILENO) == 1 && ::isatty(STDOUT_FILENO) != 1,
      isFile ? static_cast<uint64_t>(info.st_size) : 0);
  CatchStopSignals();
  options.stop = &gSignal;
  FdSource input(fd, &progress, &gSignal);
  FdSink output(STDOUT_FILENO);
  FdSink diagnostics(STDERR_FILENO, &progress);
  grading::Result result;
  try {
    result = grading::Grade(&input, &output, &diagnostics, options);
  } catch (const std::bad_alloc&) {
    // The reader's buffer is --max-row-bytes large: a large limit under a
    // small memory allowance fails here, before any row.
    progress.Clear();
    if (!fromStdin) ::close(fd);
    std::fprintf(stderr, "%s: out of memory (the row limit is %zu bytes; see --max-row-bytes)\n",
                 program, options.maxRowBytes);
    return 2;
  }
  progress.Clear();
  if (!fromStdin) ::close(fd);

  if (result.status == grading::Status::kStopped) {
    // Ends as the signal would have ended it, now that the rows are out.
    std::signal(gSignal, SIG_DFL);
    std::raise(gSignal);
    return 128 + gSignal;
  }
  std::fputs(grading::FailureMessage(program, name, result).c_str(), stderr);
  return grading::ExitStatus(result.status);
}

}  // namespace qx_mark::cli
