/*
 * Turns the words after `qxmark batch` into a BatchCommand, and supplies the texts and choices
 * every door reports with: help, usage errors, failure lines, exit statuses and how rows and
 * messages are delivered. ParseBatchCommand first lets FindLang settle the message language, so
 * every refusal below is in it. It then walks Arguments one word at a time: flags go to SetFlag,
 * options with values go to SetOption and its SetCount helper, and the operand becomes the path.
 * The first refusal returns at once as a kUsageError command. CheckCombination runs only after the
 * whole line is read, because the options it relates may come in any order.
 */
#include "grading/batch.h"

#include <cstring>

#include "grading/arguments.h"
#include "grading/messages.h"
#include "grading/parallel.h"
#include "grading/text.h"

namespace qx_mark::grading {
namespace {

// value must be NUL-terminated, because its length is taken with strlen.
bool Is(const char* value, const char* name) {
  return EqualsIgnoringCase(value, std::strlen(value), name);
}

// Options keep their defaults; lang is kept so the door can print the error and its help hint in
// the chosen language.
BatchCommand UsageError(Lang lang, std::string message) {
  BatchCommand command;
  command.action = BatchCommand::kUsageError;
  command.error = std::move(message);
  command.lang = lang;
  return command;
}

using message::Id;
using message::Say;

// The options without a value; false for a name that is none of them.
bool SetFlag(const std::string& name, Options* options) {
  if (name == "--summary") {
    options->summary = SummaryMode::kText;
  } else if (name == "--blank-errors-are-zero") {
    options->blankErrorsAreZero = true;
  } else if (name == "--line-numbers") {
    options->lineNumbers = true;
  } else {
    return false;
  }
  return true;
}

// A count option's value, a whole number from low to high; false with *why
// set, *out untouched.
template <typename T>
bool SetCount(const Argument& a, int32_t low, int32_t high, T* out, Lang lang, std::string* why) {
  int32_t value = 0;
  // The range is inclusive: for --jobs (1 to kMaxJobs) "0" is refused and "256" accepted. A value
  // ParseIntArgument cannot read is refused the same way, and *out keeps whatever it held before.
  if (ParseIntArgument(a.value, &value) && value >= low && value <= high) {
    *out = static_cast<T>(value);
    return true;
  }
  *why = Say(lang, Id::kNotWholeNumber,
             {a.name, Visible(a.value), std::to_string(low), std::to_string(high)});
  return false;
}

// Sets what an option with a value (one ParseBatchCommand names to
// Arguments) says; false with *why set when the value is refused.
bool SetOption(const Argument& a, BatchCommand* command, Lang lang, std::string* why) {
  Options& options = command->options;
  // Measured once for the parsers below that take a length; a.value is a NUL-terminated string.
  const std::size_t size = std::strlen(a.value);
  if (a.name == "--max-row-bytes") {
    return SetCount(a, 1, kMaxRowBytesLimit, &options.maxRowBytes, lang, why);
  }
  if (a.name == "--jobs") {
    return SetCount(a, 1, kMaxJobs, &options.jobs, lang, why);
  }
  if (a.name == "--max-errors") {
    // --max-errors alone accepts 0; the other counts start at 1.
    return SetCount(a, 0, INT32_MAX, &options.maxErrors, lang, why);
  }
  if (a.name == "--header-row") {
    return SetCount(a, 1, INT32_MAX, &options.headerRow, lang, why);
  }
  if (a.name == "--format") {
    if (Is(a.value, "csv")) {
      options.format = Format::kCsv;
    } else if (Is(a.value, "jsonl")) {
      options.format = Format::kJsonl;
    } else {
      *why = Say(lang, Id::kNeitherCsvNorJsonl, {Visible(a.value)});
      return false;
    }
  } else if (a.name == "--ladder") {
    if (!ParseLadder(a.value, size, &options.ladder)) {
      *why = message::BadLadder(lang, "--ladder", csv::Field{a.value, size});
      return false;
    }
  } else if (a.name == "--lang") {
    if (!ParseLang(a.value, size, &options.lang)) {
      *why = Say(lang, Id::kNotLanguage, {Visible(a.value)});
      return false;
    }
    options.langGiven = true;
  } else if (a.name == "-o" || a.name == "--output") {
    // An empty name, as in "--output=", is refused rather than meaning standard output.
    if (*a.value == '\0') {
      *why = Say(lang, Id::kNeedsFileName, {a.name});
      return false;
    }
    // A repeated -o or --output replaces the earlier path.
    command->outputPath = a.value;
  } else if (a.name == "--column") {
    // ParseColumnName sets *why itself, and refuses a column given twice, so --column may repeat
    // only for different columns.
    return ParseColumnName(a.value, size, &options.columns, why, lang);
  } else if (a.name == "--delimiter") {
    if (!ParseDelimiterName(a.value, size, &options.delimiter)) {
      *why = Say(lang, Id::kNoDelimiter, {Visible(a.value)});
      return false;
    }
  } else {
    // Every other name in ParseBatchCommand's value list has its own branch above, so reaching
    // here means --encoding or --input-encoding. A name added to that list without a branch would
    // land here too.
    EncodingChoice* const target =
        a.name == "--encoding" ? &options.encoding : &options.inputEncoding;
    if (!ParseEncodingName(a.value, size, target)) {
      *why = Say(lang, Id::kNotEncodingName, {a.name, Visible(a.value), kEncodingNames});
      return false;
    }
  }
  return true;
}

// The options that each hold only beside another; false with *why set
// when the command line gives one without its partner.
bool CheckCombination(const Options& options, Lang lang, std::string* why) {
  // JSON Lines are written as UTF-8, so with JSONL any --encoding other than auto or UTF-8 is
  // refused.
  if (options.format == Format::kJsonl && options.encoding != EncodingChoice::kAuto &&
      options.encoding != EncodingChoice::kUtf8) {
    *why = Say(lang, Id::kEncodingForCsvOnly, {ChoiceName(options.encoding)});
    return false;
  }
  // --line-numbers is refused unless the format is JSONL.
  if (options.lineNumbers && options.format != Format::kJsonl) {
    *why = Say(lang, Id::kLineNumbersForJsonlOnly, {});
    return false;
  }
  return true;
}

}  // namespace

BatchCommand ParseBatchCommand(int argc, char** argv, Lang lang) {
  // FindLang may change lang before any message is made, so the command and every refusal below
  // use the result.
  FindLang(argc, argv, &lang);
  BatchCommand command;
  command.lang = lang;
  // Overridden by a valid --jobs; the default comes from AvailableJobs.
  command.options.jobs = AvailableJobs();
  command.options.lang = lang;
  bool havePath = false;
  // Only these names take a value; any other option-looking word comes back as kUnknown and is
  // then tried as a flag.
  Arguments arguments(
      argc, argv,
      {"--format", "--encoding", "--input-encoding", "--delimiter", "--column", "--max-row-bytes",
       "--max-errors", "--jobs", "-o", "--output", "--header-row", "--ladder", "--lang"},
      false);
  Argument a;
  std::string why;
  while (arguments.Next(&a)) {
    switch (a.kind) {
      // Help and version end parsing at once, so words after them are not checked, even invalid
      // ones.
      case Argument::kHelp:
        command.action = BatchCommand::kHelp;
        return command;
      case Argument::kVersion:
        command.action = BatchCommand::kVersion;
        return command;
      case Argument::kMissingValue:
        return UsageError(lang, Say(lang, Id::kNeedsValue, {a.name}));
      case Argument::kUnknown:
        // Flags take no value, so Arguments does not know them. SetFlag accepts its three names,
        // and anything else is an unknown option.
        if (!SetFlag(a.name, &command.options)) {
          return UsageError(lang, Say(lang, Id::kUnknownOption, {Visible(a.name.c_str())}));
        }
        break;
      case Argument::kOption:
        if (!SetOption(a, &command, lang, &why)) return UsageError(lang, why);
        break;
      case Argument::kOperand:
        // A second operand is refused, quoting it.
        if (havePath) return UsageError(lang, Say(lang, Id::kMoreThanOneFile, {Visible(a.value)}));
        havePath = true;
        command.path = a.value;
        // "-" names standard input. With no operand, fromStdin keeps its default of true and path
        // stays empty.
        command.fromStdin = command.path == "-";
        break;
    }
  }
  if (!CheckCombination(command.options, lang, &why)) return UsageError(lang, why);
  return command;
}

const char* VersionText() { return "qxmark " QX_MARK_VERSION "\n"; }

namespace {

// The usage lines, which name the program and its options and are the same
// in every language.
std::string UsageLines(const std::string& program) {
  // indent is as wide as "usage: PROGRAM ", so the continuation lines line up under the first
  // option.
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
  // Blanks the leading "usage: " so the batch form sits aligned under the attempt line: "usage:
  // qxmark batch [FILE|-]..." becomes "       qxmark batch [FILE|-]...".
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

// Every status other than the two graded ones, kStopped included, maps to 2.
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

Delivery RowsDelivery(const Options& options, Destination destination) {
  Delivery delivery;
  delivery.encoding = options.encoding;
  // A file or a pipe gets bytes in the chosen encoding unchanged, with characters false.
  if (destination != Destination::kTerminal) return delivery;
  // CSV shown on a terminal with no --encoding is written as UTF-8.
  if (options.format == Format::kCsv && options.encoding == EncodingChoice::kAuto) {
    delivery.encoding = EncodingChoice::kUtf8;
  }
  // JSON Lines are UTF-8 whatever --encoding says (auto or utf-8).
  delivery.characters = options.format == Format::kJsonl ||
                        delivery.encoding == EncodingChoice::kUtf8 ||
                        delivery.encoding == EncodingChoice::kUtf8Sig;
  return delivery;
}

Delivery MessagesDelivery(Destination destination) {
  Delivery delivery;
  delivery.characters = destination == Destination::kTerminal;
  return delivery;
}

bool LocaleReadsShiftJis(const char* name) {
  if (name == nullptr) return false;
  const char* dot = std::strchr(name, '.');
  if (dot == nullptr) return false;
  // The search starts at the dot so that it finds a modifier after the codeset. For
  // "ja_JP.SJIS@euro", dot + 1 is "SJIS@euro" and size is end - dot - 1 = 4.
  const char* end = std::strchr(dot, '@');  // a modifier: ja_JP.SJIS@euro
  const std::size_t size = end == nullptr ? std::strlen(dot + 1) : std::size_t(end - dot - 1);
  EncodingChoice choice = EncodingChoice::kAuto;
  // Only a codeset that ParseEncodingName reads as kShiftJis counts; an unreadable one means
  // UTF-8.
  return ParseEncodingName(dot + 1, size, &choice) && choice == EncodingChoice::kShiftJis;
}

std::string FailureMessage(const std::string& program, const std::string& inputName,
                           const Result& result, Lang lang) {
  switch (result.status) {
    // These statuses need no line: the rows were graded, or a stopped run is the door's to end.
    case Status::kAllGraded:
    case Status::kSomeUngraded:
    case Status::kStopped:
      return "";
    case Status::kBadHeader:
      // A header failure's message is prefixed with the input's name.
      return program + ": " + inputName + ": " + result.message + "\n";
    case Status::kWorkbook:
      return program + ": " + message::Workbook(lang, result.workbook, inputName) + "\n";
    case Status::kReadError:
      return program + ": " + Say(lang, Id::kCannotRead, {inputName, result.message}) + "\n";
    case Status::kWriteError:
    // Write and converter failures fall through to the end and print result.message without the
    // input's name.
    case Status::kNoConverter:
      break;
  }
  return program + ": " + result.message + "\n";
}

}  // namespace qx_mark::grading
