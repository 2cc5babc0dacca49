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
    "default a), in any order; other columns are carried along. A header in\n"
    "another language says which of its columns is which through --column. An\n"
    "empty duration or ladder cell takes the default. Counts may be typed in\n"
    "full-width digits, and spaces around them do not count. Quoted fields\n"
    "and LF, CRLF and bare CR line ends are accepted. A header of more than\n"
    "16384 columns is refused as broken, since every row is written as wide\n"
    "as the header.\n"
    "\n"
    "The file is read as a spreadsheet saved it: a byte-order mark says UTF-8\n"
    "or UTF-16; without one, the first 64 KiB (or the whole input) decide:\n"
    "UTF-16 if their NULs consistently say so, else UTF-8 or Shift-JIS (code\n"
    "page 932), weighed by what each reading gives: kana, kanji and accented\n"
    "letters in UTF-8 count for UTF-8, invalid bytes and letters of other\n"
    "scripts against a reading. A close call is reported on stderr with the\n"
    "--input-encoding that names the other. The delimiter is the\n"
    "comma, tab or semicolon the header line uses most. CSV output is written\n"
    "in the input's encoding, byte-order mark and delimiter, so that the\n"
    "spreadsheet that saved the file opens the result as it opened the file.\n"
    "JSON Lines are UTF-8.\n"
    "\n"
    "Every input row gives one output row, in order, with the columns score,\n"
    "grade and error appended. A row that cannot be graded keeps its fields,\n"
    "has an empty score and grade, says why in error, and is reported on\n"
    "stderr as 'line N (its first fields): reason'. A row with more fields\n"
    "than the header keeps the header's columns, and error holds all the extra\n"
    "fields, quoted as CSV quotes them. Blank lines at the end of the input get\n"
    "no rows; one between rows gets an error row.\n"
    "\n"
    "  -o, --output FILE        write the output to FILE instead of standard\n"
    "                           output, through a temporary file beside it that\n"
    "                           is renamed to FILE when the run ends: FILE is\n"
    "                           never half written, and the input cannot be it\n"
    "                           (a shell's '> FILE' empties FILE before the\n"
    "                           command starts)\n"
    "  --format csv|jsonl       CSV (default), or one JSON object a row\n"
    "  --encoding NAME          the encoding of CSV output, every field and the\n"
    "                           grade: auto (default, the input's), utf-8,\n"
    "                           utf-8-sig (with a byte-order mark), shift_jis,\n"
    "                           utf-16 or utf-16le, utf-16be (with a mark)\n"
    "  --input-encoding NAME    the input's encoding: auto (default, found as\n"
    "                           above), or a name as for --encoding, which wins\n"
    "                           over a byte-order mark that says otherwise (the\n"
    "                           mark is skipped, with a warning); sjis,\n"
    "                           shift-jis, cp932, ms932 and windows-31j are\n"
    "                           shift_jis, utf8 is utf-8. With auto, rows from\n"
    "                           a pipe wait for 64 KiB or the end unless there\n"
    "                           is nothing to weigh (a mark, or ASCII so far).\n"
    "                           A field that does not convert is written with\n"
    "                           U+FFFD (or '?') in place and makes its row an\n"
    "                           error row\n"
    "  --delimiter comma|tab|semicolon\n"
    "                           between fields, in the input and the output\n"
    "                           (default: the header line's)\n"
    "  --column COLUMN=NAME     the header's NAME for COLUMN (total, errors1,\n"
    "                           errors2, errors3, duration or ladder), in any\n"
    "                           language; once for each column named\n"
    "  --summary                after the rows, write to stderr how many rows\n"
    "                           were graded and not, and for each ladder the\n"
    "                           count per grade, from 十段 down to 失格, with the\n"
    "                           lowest, median and highest score\n"
    "  --max-errors N           report the first N ungraded rows on stderr\n"
    "                           (default 100; 0 for none) and then how many\n"
    "                           more there were\n"
    "  --max-row-bytes N        the longest row kept, in bytes without its line\n"
    "                           end (default 1048576; UTF-16 counted as UTF-8);\n"
    "                           a longer row is answered by an error row\n"
    "                           without its fields; the reader holds a buffer\n"
    "                           of N bytes\n"
    "  --jobs N                 threads grading rows (default: one for each core\n"
    "                           the command may run on); the output is the same\n"
    "                           for any N, and 1 grades each row as it is read\n"
    "  -h, --help               this text\n"
    "  --version                the version\n"
    "\n"
    "Exit status: 0 every row graded, 1 some rows not, 2 usage error,\n"
    "unreadable input or unwritable output; after SIGINT or SIGTERM (and\n"
    "SIGHUP with -o) the rows done are written, to standard output, or not at\n"
    "all with -o, and the signal ends the command.\n";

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
  Arguments arguments(
      argc, argv,
      {"--format", "--encoding", "--input-encoding", "--delimiter", "--column", "--max-row-bytes",
       "--max-errors", "--jobs", "-o", "--output"},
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
        // The one option without a value.
        if (a.name == "--summary") {
          options.summary = SummaryMode::kText;
          break;
        }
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
        } else if (a.name == "--max-errors") {
          int32_t count = 0;
          if (!ParseIntArgument(a.value, &count) || count < 0) {
            return UsageError("--max-errors: " + Quoted(a.value) + " is not a whole number from 0 to " +
                              std::to_string(INT32_MAX));
          }
          options.maxErrors = static_cast<uint64_t>(count);
        } else if (a.name == "-o" || a.name == "--output") {
          if (*a.value == '\0') return UsageError(a.name + " needs a file name");
          command.outputPath = a.value;
        } else if (a.name == "--column") {
          std::string why;
          if (!ParseColumnName(a.value, std::strlen(a.value), &options.columns, &why)) {
            return UsageError(why);
          }
        } else if (a.name == "--delimiter") {
          if (!ParseDelimiterName(a.value, std::strlen(a.value), &options.delimiter)) {
            return UsageError("--delimiter: " + Quoted(a.value) +
                              " is none of comma, tab and semicolon (or , \\t ;)");
          }
        } else {
          EncodingChoice* const target =
              a.name == "--encoding" ? &options.encoding : &options.inputEncoding;
          if (!ParseEncodingName(a.value, std::strlen(a.value), target)) {
            return UsageError(a.name + ": " + Quoted(a.value) + " is not an encoding; use " +
                              kEncodingNames);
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
  if (options.format == Format::kJsonl && options.encoding != EncodingChoice::kAuto &&
      options.encoding != EncodingChoice::kUtf8) {
    return UsageError(std::string("--encoding ") + ChoiceName(options.encoding) +
                      " applies to CSV output only; JSON text is UTF-8");
  }
  return command;
}

const char* VersionText() { return "qxmark " QX_MARK_VERSION "\n"; }

std::string BatchUsage(const std::string& program) {
  const std::string first = "usage: " + program + " ";
  const std::string indent(first.size(), ' ');
  return first + "[FILE|-] [-o FILE] [--format csv|jsonl] [--encoding NAME]\n" + indent +
         "[--input-encoding NAME] [--delimiter comma|tab|semicolon]\n" + indent +
         "[--column COLUMN=NAME]... [--summary] [--max-errors N]\n" + indent +
         "[--max-row-bytes N] [--jobs N]\n" + kUsageBody;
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
      // A refused header may be the encoding misjudged: the note says how it was decided.
      return program + ": " + inputName + ": " + result.message + "\n" +
             (result.detectionNote.empty() ? "" : result.detectionNote + "\n");
    case Status::kReadError:
      return program + ": cannot read " + inputName + ": " + result.message + "\n";
    case Status::kWriteError:
    case Status::kNoConverter:
      break;
  }
  return program + ": " + result.message + "\n";
}

}  // namespace qx_mark::grading
