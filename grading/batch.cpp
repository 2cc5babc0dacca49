#include "grading/batch.h"

#include <cstring>

#include "grading/arguments.h"
#include "grading/messages.h"
#include "grading/parallel.h"
#include "grading/text.h"

namespace qx_mark::grading {
namespace {

bool Is(const char* value, const char* name) {
  return EqualsIgnoringCase(value, std::strlen(value), name);
}

BatchCommand UsageError(Lang lang, std::string message) {
  BatchCommand command;
  command.action = BatchCommand::kUsageError;
  command.error = std::move(message);
  command.lang = lang;
  return command;
}

using message::Id;
using message::Say;

}  // namespace

BatchCommand ParseBatchCommand(int argc, char** argv, Lang lang) {
  FindLang(argc, argv, &lang);
  BatchCommand command;
  command.lang = lang;
  Options& options = command.options;
  options.jobs = AvailableJobs();
  options.lang = lang;
  bool havePath = false;
  Arguments arguments(
      argc, argv,
      {"--format", "--encoding", "--input-encoding", "--delimiter", "--column", "--max-row-bytes",
       "--max-errors", "--jobs", "-o", "--output", "--header-row", "--ladder", "--lang"},
      false);
  // A whole-number option's value, from low to high; false with *error set.
  const auto wholeNumber = [lang](const Argument& a, int32_t low, int32_t high, int32_t* out,
                                  BatchCommand* error) {
    if (ParseIntArgument(a.value, out) && *out >= low && *out <= high) return true;
    *error = UsageError(lang,
                        Say(lang, Id::kNotWholeNumber,
                            {a.name, Visible(a.value), std::to_string(low), std::to_string(high)}));
    return false;
  };
  Argument a;
  BatchCommand error;
  while (arguments.Next(&a)) {
    switch (a.kind) {
      case Argument::kHelp:
        command.action = BatchCommand::kHelp;
        return command;
      case Argument::kVersion:
        command.action = BatchCommand::kVersion;
        return command;
      case Argument::kMissingValue:
        return UsageError(lang, Say(lang, Id::kNeedsValue, {a.name}));
      case Argument::kUnknown:
        // The options without a value.
        if (a.name == "--summary") {
          options.summary = SummaryMode::kText;
          break;
        }
        if (a.name == "--blank-errors-are-zero") {
          options.blankErrorsAreZero = true;
          break;
        }
        if (a.name == "--line-numbers") {
          options.lineNumbers = true;
          break;
        }
        return UsageError(lang, Say(lang, Id::kUnknownOption, {Visible(a.name.c_str())}));
      case Argument::kOption:
        if (a.name == "--max-row-bytes") {
          int32_t bytes = 0;
          if (!wholeNumber(a, 1, kMaxRowBytesLimit, &bytes, &error)) return error;
          options.maxRowBytes = static_cast<std::size_t>(bytes);
        } else if (a.name == "--jobs") {
          int32_t jobs = 0;
          if (!wholeNumber(a, 1, kMaxJobs, &jobs, &error)) return error;
          options.jobs = static_cast<unsigned>(jobs);
        } else if (a.name == "--max-errors") {
          int32_t count = 0;
          if (!wholeNumber(a, 0, INT32_MAX, &count, &error)) return error;
          options.maxErrors = static_cast<uint64_t>(count);
        } else if (a.name == "--header-row") {
          int32_t line = 0;
          if (!wholeNumber(a, 1, INT32_MAX, &line, &error)) return error;
          options.headerRow = static_cast<uint64_t>(line);
        } else if (a.name == "--format") {
          if (Is(a.value, "csv")) {
            options.format = Format::kCsv;
          } else if (Is(a.value, "jsonl")) {
            options.format = Format::kJsonl;
          } else {
            return UsageError(lang, Say(lang, Id::kNeitherCsvNorJsonl, {Visible(a.value)}));
          }
        } else if (a.name == "--ladder") {
          if (!ParseLadder(a.value, std::strlen(a.value), &options.ladder)) {
            const csv::Field value{a.value, std::strlen(a.value)};
            return UsageError(lang, message::BadLadder(lang, "--ladder", value));
          }
        } else if (a.name == "--lang") {
          if (!ParseLang(a.value, std::strlen(a.value), &options.lang)) {
            return UsageError(lang, Say(lang, Id::kNotLanguage, {Visible(a.value)}));
          }
          options.langGiven = true;
        } else if (a.name == "-o" || a.name == "--output") {
          if (*a.value == '\0') return UsageError(lang, Say(lang, Id::kNeedsFileName, {a.name}));
          command.outputPath = a.value;
        } else if (a.name == "--column") {
          std::string why;
          if (!ParseColumnName(a.value, std::strlen(a.value), &options.columns, &why, lang)) {
            return UsageError(lang, why);
          }
        } else if (a.name == "--delimiter") {
          if (!ParseDelimiterName(a.value, std::strlen(a.value), &options.delimiter)) {
            return UsageError(lang, Say(lang, Id::kNoDelimiter, {Visible(a.value)}));
          }
        } else {
          EncodingChoice* const target =
              a.name == "--encoding" ? &options.encoding : &options.inputEncoding;
          if (!ParseEncodingName(a.value, std::strlen(a.value), target)) {
            return UsageError(
                lang, Say(lang, Id::kNotEncodingName, {a.name, Visible(a.value), kEncodingNames}));
          }
        }
        break;
      case Argument::kOperand:
        if (havePath) return UsageError(lang, Say(lang, Id::kMoreThanOneFile, {Visible(a.value)}));
        havePath = true;
        command.path = a.value;
        command.fromStdin = command.path == "-";
        break;
    }
  }
  if (options.format == Format::kJsonl && options.encoding != EncodingChoice::kAuto &&
      options.encoding != EncodingChoice::kUtf8) {
    return UsageError(lang, Say(lang, Id::kEncodingForCsvOnly, {ChoiceName(options.encoding)}));
  }
  if (options.lineNumbers && options.format != Format::kJsonl) {
    return UsageError(lang, Say(lang, Id::kLineNumbersForJsonlOnly, {}));
  }
  return command;
}

const char* VersionText() { return "qxmark " QX_MARK_VERSION "\n"; }

namespace {

// The usage lines, which name the program and its options and are the same
// in every language.
std::string UsageLines(const std::string& program) {
  const std::string first = "usage: " + program + " ";
  const std::string indent(first.size(), ' ');
  return first + "[FILE|-] [-o FILE] [--format csv|jsonl] [--encoding NAME]\n" + indent +
         "[--input-encoding NAME] [--delimiter comma|tab|semicolon]\n" + indent +
         "[--column COLUMN=NAME]... [--header-row N] [--ladder a|b]\n" + indent +
         "[--blank-errors-are-zero] [--lang en|ja] [--summary]\n" + indent +
         "[--line-numbers] [--max-errors N] [--max-row-bytes N]\n" + indent + "[--jobs N]\n";
}

}  // namespace

std::string BatchUsage(const std::string& program, Lang lang) {
  return UsageLines(program) + Say(lang, Id::kBatchHelp);
}

std::string AttemptUsage(Lang lang) {
  std::string batch = UsageLines("qxmark batch");
  const std::string prefix = "usage: ";
  batch.replace(0, prefix.size(), prefix.size(), ' ');
  return "usage: qxmark TOTAL ERRORS1 ERRORS2 ERRORS3 [--duration N] [--ladder a|b] [--lang "
         "en|ja]\n" +
         batch + Say(lang, Id::kAttemptHelp);
}

std::string UsageErrorMessage(const std::string& program, const std::string& error, Lang lang) {
  return program + ": " + error + "\n" + Say(lang, Id::kSeeHelp, {program}) + "\n";
}

std::string InputName(const BatchCommand& command) {
  return command.fromStdin ? Say(command.lang, Id::kStandardInput) : Quoted(command.path.c_str());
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
                           const Result& result, Lang lang) {
  switch (result.status) {
    case Status::kAllGraded:
    case Status::kSomeUngraded:
    case Status::kStopped:
      return "";
    case Status::kBadHeader:
      return program + ": " + inputName + ": " + result.message + "\n";
    case Status::kWorkbook:
      return program + ": " + message::Workbook(lang, result.workbook, inputName) + "\n";
    case Status::kReadError:
      return program + ": " + Say(lang, Id::kCannotRead, {inputName, result.message}) + "\n";
    case Status::kWriteError:
    case Status::kNoConverter:
      break;
  }
  return program + ": " + result.message + "\n";
}

}  // namespace qx_mark::grading
