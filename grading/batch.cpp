#include "grading/batch.h"

#include <cstring>

#include "grading/arguments.h"
#include "grading/parallel.h"
#include "grading/text.h"

namespace qx_mark::grading {
namespace {

// Everything after the usage lines, which name the program.
constexpr const char* kUsageBody =
    "\n"
    "Grades every row of a CSV file (standard input when FILE is - or absent).\n"
    "\n"
    "The header names the columns total, errors1, errors2 and errors3, and\n"
    "optionally duration (-32768 to 32767, default 300) and ladder (a or b,\n"
    "default a), in any\n"
    "order; other columns are carried along. An empty duration or ladder cell\n"
    "takes the default. Quoted fields, LF, CRLF and bare CR line ends and a\n"
    "UTF-8 byte-order mark are accepted. A header of more than 16384 columns\n"
    "is refused as broken, since every row is written as wide as the header.\n"
    "\n"
    "Every input row gives one output row, in order, with the columns score,\n"
    "grade and error appended. A row that cannot be graded keeps its fields,\n"
    "has an empty score and grade, says why in error, and is reported on\n"
    "stderr as 'line N: reason'. A row with more fields than the header keeps\n"
    "the header's columns, and error holds all the extra fields, quoted as CSV\n"
    "quotes them. Blank lines at the end of the input get no rows; one between\n"
    "rows gets an error row.\n"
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
    "  --jobs N                 threads grading rows (default: one for each core\n"
    "                           the command may run on); the output is the same\n"
    "                           for any N, and 1 grades each row as it is read\n"
    "  -h, --help               this text\n"
    "  --version                the version\n"
    "\n"
    "Exit status: 0 every row graded, 1 some rows not, 2 usage error,\n"
    "unreadable input or unwritable output; after SIGINT or SIGTERM the rows\n"
    "done are written and the signal ends the command.\n";

bool Is(const char* value, const char* name) {
  return EqualsIgnoringCase(value, std::strlen(value), name);
}

BatchCommand UsageError(std::string message) {
  BatchCommand command;
  command.action = BatchCommand::kUsageError;
  command.error = std::move(message);
  return command;
}

}  // namespace

BatchCommand ParseBatchCommand(int argc, char** argv) {
  BatchCommand command;
  Options& options = command.options;
  options.jobs = AvailableJobs();
  bool havePath = false;
  Arguments arguments(argc, argv,
                      {"--format", "--encoding", "--input-encoding", "--max-row-bytes", "--jobs"},
                      false);
  Argument a;
  while (arguments.Next(&a)) {
    switch (a.kind) {
      case Argument::kHelp:
        command.action = BatchCommand::kHelp;
        return command;
      case Argument::kVersion:
        command.action = BatchCommand::kVersion;
        return command;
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
        } else if (a.name == "--jobs") {
          int32_t jobs = 0;
          if (!ParseIntArgument(a.value, &jobs) || jobs < 1 || jobs > kMaxJobs) {
            return UsageError("--jobs: " + Quoted(a.value) + " is not a whole number from 1 to " +
                              std::to_string(kMaxJobs));
          }
          options.jobs = static_cast<unsigned>(jobs);
        } else if (a.name == "--format") {
          if (Is(a.value, "csv")) {
            options.format = Format::kCsv;
          } else if (Is(a.value, "jsonl")) {
            options.format = Format::kJsonl;
          } else {
            return UsageError("--format: " + Quoted(a.value) + " is neither csv nor jsonl");
          }
        } else {
          Encoding* const target =
              a.name == "--encoding" ? &options.encoding : &options.inputEncoding;
          if (Is(a.value, "utf-8") || Is(a.value, "utf8")) {
            *target = Encoding::kUtf8;
          } else if (Is(a.value, "shift_jis") || Is(a.value, "shift-jis") || Is(a.value, "cp932")) {
            *target = Encoding::kShiftJis;
          } else {
            return UsageError(a.name + ": " + Quoted(a.value) + " is neither utf-8 nor shift_jis");
          }
        }
        break;
      case Argument::kOperand:
        if (havePath) return UsageError("more than one input file: " + Quoted(a.value));
        havePath = true;
        command.path = a.value;
        command.fromStdin = command.path == "-";
        break;
    }
  }
  if (options.format == Format::kJsonl && options.encoding == Encoding::kShiftJis) {
    return UsageError("--encoding shift_jis applies to CSV output only; JSON text is UTF-8");
  }
  return command;
}

const char* VersionText() { return "qxmark " QX_MARK_VERSION "\n"; }

std::string BatchUsage(const std::string& program) {
  const std::string first = "usage: " + program + " ";
  return first + "[FILE|-] [--format csv|jsonl] [--encoding utf-8|shift_jis]\n" +
         std::string(first.size(), ' ') + "[--input-encoding utf-8|shift_jis] [--max-row-bytes N]\n" +
         std::string(first.size(), ' ') + "[--jobs N]\n" + kUsageBody;
}

std::string UsageErrorMessage(const std::string& program, const std::string& error) {
  return program + ": " + error + "\n(see " + program + " --help)\n";
}

std::string InputName(const BatchCommand& command) {
  return command.fromStdin ? "standard input" : Quoted(command.path.c_str());
}

int ExitStatus(Status status) {
  switch (status) {
    case Status::kAllGraded:
      return 0;
    case Status::kSomeUngraded:
      return 1;
    default:
      return 2;
  }
}

std::string FailureMessage(const std::string& program, const std::string& inputName,
                           const Result& result) {
  switch (result.status) {
    case Status::kAllGraded:
    case Status::kSomeUngraded:
    case Status::kStopped:
      return "";
    case Status::kBadHeader:
      return program + ": " + inputName + ": " + result.message + "\n";
    case Status::kReadError:
      return program + ": cannot read " + inputName + ": " + result.message + "\n";
    case Status::kWriteError:
    case Status::kNoConverter:
      break;
  }
  return program + ": " + result.message + "\n";
}

}  // namespace qx_mark::grading
