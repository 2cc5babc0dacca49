// The batch engine's face to its doors. `qxmark batch`, the page's
// WebAssembly module and `python -m qx_mark` each hand over the words their
// user typed and a Source and Sinks; the words are read here, once, so every
// door accepts, refuses, explains and reports in the same terms. Only the
// program's name in messages differs from door to door.
#ifndef QX_MARK_GRADING_BATCH_H
#define QX_MARK_GRADING_BATCH_H

#include <cstdint>
#include <string>

#include "grading/grader.h"

namespace qx_mark::grading {

// The largest --max-row-bytes: the reader's buffer is this large at most.
inline constexpr int32_t kMaxRowBytesLimit = int32_t{1} << 30;
// The largest --jobs.
inline constexpr int32_t kMaxJobs = 256;

struct BatchCommand {
  enum Action : uint8_t { kGrade, kHelp, kVersion, kUsageError };
  Action action = kGrade;
  Options options;
  bool fromStdin = true;  // no FILE operand, or "-"
  std::string path;       // the FILE operand otherwise, as given
  // -o FILE / --output FILE: the file to write (the door writes it; the
  // command through a temporary file renamed into place). Empty, or "-",
  // for standard output.
  std::string outputPath;
  std::string error;  // kUsageError: what was wrong, without the program's name
  // The language of messages and help: --lang, else the door's default.
  // Also in options.lang.
  Lang lang = Lang::kEn;
};

// Reads the arguments that follow `qxmark batch`: options as --name value or
// --name=value, "--" ending them, at most one FILE operand. lang: the
// language the door's user reads when --lang does not say (the command's
// environment, the page's own).
BatchCommand ParseBatchCommand(int argc, char** argv, Lang lang = Lang::kEn);

// What --version prints, in either mode and at every door.
const char* VersionText();

// The help text, naming the command as program (e.g. "qxmark batch").
std::string BatchUsage(const std::string& program, Lang lang = Lang::kEn);

// One-attempt mode's help text: its usage line, batch mode's usage lines,
// then its options.
std::string AttemptUsage(Lang lang = Lang::kEn);

// "PROGRAM: ERROR\n(see PROGRAM --help)\n", what a usage error prints.
std::string UsageErrorMessage(const std::string& program, const std::string& error,
                              Lang lang = Lang::kEn);

// How the input is named in messages: "standard input" or the path quoted.
std::string InputName(const BatchCommand& command);

// The exit status a finished run reports: 0 every row graded, 1 some rows
// not, 2 when the run failed. A stopped run is the door's to end (it ends
// as the signal would); this gives 2 for it.
int ExitStatus(Status status);

// The line a failed run ends with ("PROGRAM: ...\n"), or "" when the status
// needs none (every row graded, some rows not, stopped).
std::string FailureMessage(const std::string& program, const std::string& inputName,
                           const Result& result, Lang lang = Lang::kEn);

// Where a door writes: a file on a disk, a pipe or any other device that
// takes bytes as they come, or a terminal (on Windows, a console).
enum class Destination : uint8_t { kFile, kPipe, kTerminal };

// How a run's text reaches its destination. A file or a pipe gets bytes,
// exactly as the run makes them, for a program or a spreadsheet to read. A
// terminal is read by a person: it gets characters, UTF-8 text written
// through the terminal's own path (a console's wide-character one on
// Windows, whatever its code page; elsewhere the terminal's encoding).
struct Delivery {
  bool characters = false;
  // The rows' --encoding: what the options say, or for CSV rows shown on a
  // terminal with no --encoding given, UTF-8 (then written as characters),
  // since the input's own form (Shift-JIS, UTF-16) is garbage there.
  EncodingChoice encoding = EncodingChoice::kAuto;
};

// The delivery of the rows of a run with these options. Rows in an encoding
// --encoding names other than UTF-8 stay bytes, even on a terminal: they
// were asked for.
Delivery RowsDelivery(const Options& options, Destination destination);

// The delivery of messages (reports, the summary, failures, help): UTF-8
// text, as characters on a terminal.
Delivery MessagesDelivery(Destination destination);

// Whether a terminal whose locale is named name (LC_ALL, LC_CTYPE or LANG,
// e.g. "ja_JP.SJIS") reads Shift-JIS: its codeset, after the '.', names it
// as --encoding would. Every other terminal is taken to read UTF-8, as
// terminals do today (a locale without a codeset, "C", included).
bool LocaleReadsShiftJis(const char* name);

}  // namespace qx_mark::grading

#endif  // QX_MARK_GRADING_BATCH_H
