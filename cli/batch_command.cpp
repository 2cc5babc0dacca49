// `qxmark batch`: the options, the input file, stdout and the terminal
// around the grader.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "cli/commands.h"
#include "cli/io.h"
#include "cli/os.h"
#include "grading/arguments.h"
#include "grading/batch.h"
#include "grading/messages.h"

namespace qx_mark::cli {
namespace {

volatile std::sig_atomic_t gSignal = 0;

extern "C" void OnSignal(int signal) { gSignal = signal; }

using grading::message::Id;

// "PROGRAM: MESSAGE" on stderr.
void Say(const char* program, grading::Lang lang, Id id, std::initializer_list<std::string> args) {
  const std::string text = grading::message::Say(lang, id, args);
  std::fprintf(stderr, "%s: %s\n", program, text.c_str());
}

}  // namespace

int RunBatch(int argc, char** argv, const char* program) {
  const grading::BatchCommand command = grading::ParseBatchCommand(argc, argv, os::UserLang());
  const grading::Lang lang = command.lang;
  switch (command.action) {
    case grading::BatchCommand::kHelp:
      return Print(program, grading::BatchUsage(program, lang));
    case grading::BatchCommand::kVersion:
      return Print(program, grading::VersionText());
    case grading::BatchCommand::kUsageError: {
      const std::string message = grading::UsageErrorMessage(program, command.error, lang);
      std::fputs(message.c_str(), stderr);
      return 2;
    }
    case grading::BatchCommand::kGrade:
      break;
  }
  grading::Options options = command.options;
  // Tests cut the input into small chunks to reach every place a chunk can
  // end; the output is the same whatever the size.
  if (const char* chunk = std::getenv("QX_MARK_CHUNK_BYTES")) {
    int32_t bytes = 0;
    if (grading::ParseIntArgument(chunk, &bytes) && bytes > 0) {
      options.chunkBytes = static_cast<std::size_t>(bytes);
    }
  }
  const char* const path = command.path.c_str();
  const bool fromStdin = command.fromStdin;
  const std::string name = grading::InputName(command);
  os::UseBinaryStandardStreams();
  int fd = kStdin;
  if (!fromStdin) {
    fd = os::OpenForReading(path);
    if (fd < 0) {
      // A folder opens where it can (and is found out below); where it
      // cannot, it is reported the same way.
      const int error = errno;
      Say(program, lang, error == EISDIR ? Id::kCannotRead : Id::kCannotOpen,
          {name, std::strerror(error)});
      return 2;
    }
  }
  const os::FileFacts facts = os::Describe(fd);
  if (facts.directory) {
    Say(program, lang, Id::kCannotRead, {name, std::strerror(EISDIR)});
    os::Close(fd);
    return 2;
  }

  // With -o, a stop signal (SIGHUP too) must come back here so that the
  // temporary file is removed.
  const bool toFile = !command.outputPath.empty() && command.outputPath != "-";
  os::CatchStopSignals(OnSignal, toFile);
  OutputFile file;
  int outFd = kStdout;
  bool sameFile = false;
  if (toFile) {
    // Checked before anything is created: the input is never overwritten.
    std::string why;
    if (!file.Open(command.outputPath, fd, &why, &sameFile) && !sameFile) {
      std::fprintf(stderr, "%s: %s\n", program, why.c_str());
      if (!fromStdin) os::Close(fd);
      return 2;
    }
    outFd = file.fd();
  } else {
    // Appending to the file being read would read the output back forever.
    sameFile = facts.regular && os::SameFile(fd, kStdout);
  }
  if (sameFile) {
    Say(program, lang, Id::kAlsoOutput, {name});
    if (!fromStdin) os::Close(fd);
    return 2;
  }

  // Rows on the same terminal would be mixed with the progress line.
  const bool showProgress = !fromStdin && facts.regular && os::IsTerminal(kStderr) &&
                            (toFile || !os::IsTerminal(kStdout));
  if (showProgress) os::UseTerminalEscapes(kStderr);
  Progress progress(program, showProgress, facts.size);
  options.stop = &gSignal;
  FdSource input(fd, &progress, &gSignal);
  // The temporary file is written at places, so that with --jobs each
  // chunk's rows go out as soon as the sizes before them are known;
  // standard output is written in order.
  FdSink output(outFd, nullptr, file.temporary());
  FdSink diagnostics(kStderr, &progress);
  grading::Result result;
  try {
    result = grading::Grade(&input, &output, &diagnostics, options);
  } catch (const std::bad_alloc&) {
    // The reader's buffer is --max-row-bytes large: a large limit under a
    // small memory allowance fails here, before any row.
    progress.Clear();
    file.Discard();
    if (!fromStdin) os::Close(fd);
    Say(program, lang, Id::kOutOfMemory, {std::to_string(options.maxRowBytes)});
    return 2;
  }
  progress.Clear();
  if (!fromStdin) os::Close(fd);

  if (result.status == grading::Status::kStopped) {
    // A file is not left half written; standard output has the rows done.
    // Then the command ends as the signal would have ended it.
    file.Discard();
    return os::EndAsStopped(gSignal);
  }
  std::fputs(grading::FailureMessage(program, name, result, lang).c_str(), stderr);
  const int status = grading::ExitStatus(result.status);
  std::string why;
  if (status == 2) {
    file.Discard();
  } else if (toFile && !file.Commit(&why)) {
    std::fprintf(stderr, "%s: %s\n", program, why.c_str());
    return 2;
  }
  return status;
}

}  // namespace qx_mark::cli
