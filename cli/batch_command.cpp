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
  os::WriteText(kStderr, std::string(program) + ": " + text + "\n");
}

// The input being graded.
struct Input {
  int fd = kStdin;
  bool fromStdin = false;
  os::FileFacts facts;
  std::string name;  // as messages name it
};

// Opens the input (standard input, or the file named) and finds out what it
// is; false after saying why it cannot be read, with nothing left open.
bool OpenInput(const grading::BatchCommand& command, const char* program, Input* input) {
  if (!input->fromStdin) {
    input->fd = os::OpenForReading(command.path.c_str());
    if (input->fd < 0) {
      // A folder opens where it can (and is found out below); where it
      // cannot, it is reported the same way.
      const int error = errno;
      Say(program, command.lang, error == EISDIR ? Id::kCannotRead : Id::kCannotOpen,
          {input->name, std::strerror(error)});
      return false;
    }
  }
  input->facts = os::Describe(input->fd);
  if (input->facts.directory) {
    Say(program, command.lang, Id::kCannotRead, {input->name, std::strerror(EISDIR)});
    os::Close(input->fd);
    return false;
  }
  return true;
}

// Where the grades go.
struct Output {
  bool toFile = false;  // -o names a file (not "-")
  OutputFile file;      // the -o file, when toFile
  int fd = kStdout;
};

// Opens the output: the -o file when toFile, else standard output. False
// after saying why the grades cannot go there, one reason being that it is
// the input itself; the input is left open for the caller.
bool OpenOutput(const grading::BatchCommand& command, const char* program, const Input& input,
                Output* output) {
  OutputFile* const file = &output->file;
  bool sameFile = false;
  if (output->toFile) {
    // Checked before anything is created: the input is never overwritten.
    std::string why;
    if (!file->Open(command.outputPath, input.fd, &why, &sameFile) && !sameFile) {
      os::WriteText(kStderr, std::string(program) + ": " + why + "\n");
      return false;
    }
    output->fd = file->fd();
  } else {
    // Appending to the file being read would read the output back forever.
    sameFile = input.facts.regular && os::SameFile(input.fd, kStdout);
  }
  if (sameFile) {
    Say(program, command.lang, Id::kAlsoOutput, {input.name});
    return false;
  }
  return true;
}

// The options as given, with the rows' encoding their destination asks
// for, and the chunk size tests may set: they cut the input into small
// chunks to reach every place a chunk can end; the output is the same
// whatever the size.
grading::Options RunOptions(const grading::BatchCommand& command, const grading::Delivery& rows) {
  grading::Options options = command.options;
  options.encoding = rows.encoding;
  if (const char* chunk = std::getenv("QX_MARK_CHUNK_BYTES")) {
    int32_t bytes = 0;
    if (grading::ParseIntArgument(chunk, &bytes) && bytes > 0) {
      options.chunkBytes = static_cast<std::size_t>(bytes);
    }
  }
  options.stop = &gSignal;
  return options;
}

// Grades the input into the output, with the progress line where it helps,
// and closes the input. False when memory runs out, after saying so and
// discarding the -o file.
bool GradeInput(const grading::BatchCommand& command, const char* program, const Input& input,
                Output* output, grading::Result* result) {
  OutputFile* const file = &output->file;
  // Rows and messages on a terminal are characters for a person to read;
  // a file or a pipe gets bytes.
  const grading::Delivery rows =
      grading::RowsDelivery(command.options, os::DestinationOf(output->fd));
  const bool messagesAsText = grading::MessagesDelivery(os::DestinationOf(kStderr)).characters;
  const grading::Options options = RunOptions(command, rows);
  // Rows on the same terminal would be mixed with the progress line.
  const bool showProgress = !input.fromStdin && input.facts.regular && os::IsTerminal(kStderr) &&
                            (output->toFile || !os::IsTerminal(kStdout));
  if (showProgress) os::UseTerminalEscapes(kStderr);
  Progress progress(program, showProgress, input.facts.size);
  FdSource source(input.fd, &progress, &gSignal);
  // The temporary file is written at places, so that with --jobs each
  // chunk's rows go out as soon as the sizes before them are known;
  // standard output is written in order.
  FdSink rowBytes(output->fd, nullptr, file->temporary());
  TextSink rowText(output->fd);
  FdSink messageBytes(kStderr, &progress);
  TextSink messageText(kStderr, &progress);
  csv::Sink* const sink = rows.characters ? static_cast<csv::Sink*>(&rowText) : &rowBytes;
  csv::Sink* const diagnostics =
      messagesAsText ? static_cast<csv::Sink*>(&messageText) : &messageBytes;
  try {
    *result = grading::Grade(&source, sink, diagnostics, options);
    // A character the rows ended in the middle of is written as it is.
    const bool finished = rowText.Finish();
    if (!finished && grading::ExitStatus(result->status) < 2) {
      result->status = grading::Status::kWriteError;
      result->message = grading::message::WriteFailed(command.lang, errno);
    }
    messageText.Finish();
  } catch (const std::bad_alloc&) {
    // The reader's buffer is --max-row-bytes large: a large limit under a
    // small memory allowance fails here, before any row.
    progress.Clear();
    file->Discard();
    if (!input.fromStdin) os::Close(input.fd);
    Say(program, command.lang, Id::kOutOfMemory, {std::to_string(options.maxRowBytes)});
    return false;
  }
  progress.Clear();
  if (!input.fromStdin) os::Close(input.fd);
  return true;
}

// The exit status of a run the grader went through, after the message for
// its failure if any. The -o file is kept only when the rows are all in it
// (status 0 or 1).
int Conclude(const char* program, const std::string& name, grading::Lang lang,
             const grading::Result& result, Output* output) {
  OutputFile* const file = &output->file;
  if (result.status == grading::Status::kStopped) {
    // A file is not left half written; standard output has the rows done.
    // Then the command ends as the signal would have ended it.
    file->Discard();
    return os::EndAsStopped(gSignal);
  }
  os::WriteText(kStderr, grading::FailureMessage(program, name, result, lang));
  const int status = grading::ExitStatus(result.status);
  std::string why;
  if (status == 2) {
    file->Discard();
  } else if (output->toFile && !file->Commit(&why)) {
    os::WriteText(kStderr, std::string(program) + ": " + why + "\n");
    return 2;
  }
  return status;
}

}  // namespace

int RunBatch(int argc, char** argv, const char* program) {
  const grading::BatchCommand command = grading::ParseBatchCommand(argc, argv, os::UserLang());
  switch (command.action) {
    case grading::BatchCommand::kHelp:
      return Print(program, grading::BatchUsage(program, command.lang));
    case grading::BatchCommand::kVersion:
      return Print(program, grading::VersionText());
    case grading::BatchCommand::kUsageError: {
      os::WriteText(kStderr, grading::UsageErrorMessage(program, command.error, command.lang));
      return 2;
    }
    case grading::BatchCommand::kGrade:
      break;
  }
  Input input;
  input.fromStdin = command.fromStdin;
  input.name = grading::InputName(command);
  os::UseBinaryStandardStreams();
  if (!OpenInput(command, program, &input)) return 2;

  // With -o, a stop signal (SIGHUP too) must come back here so that the
  // temporary file is removed.
  Output output;
  output.toFile = !command.outputPath.empty() && command.outputPath != "-";
  os::CatchStopSignals(OnSignal, output.toFile);
  if (!OpenOutput(command, program, input, &output)) {
    if (!input.fromStdin) os::Close(input.fd);
    return 2;
  }
  grading::Result result;
  if (!GradeInput(command, program, input, &output, &result)) return 2;
  return Conclude(program, input.name, command.lang, result, &output);
}

}  // namespace qx_mark::cli
