// qxmark: grades one attempt given on the command line and prints the score
// and the grade in UTF-8; `qxmark batch` grades a CSV file (batch_command.cpp).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/io.h"
#include "cli/os.h"
#include "grading/arguments.h"
#include "grading/attempt.h"
#include "grading/batch.h"
#include "grading/labels.h"

namespace qx_mark::cli {
namespace {

using grading::Argument;
using grading::Arguments;
using grading::ParseIntArgument;
using grading::Quoted;

constexpr const char* kUsageLine =
    "usage: qxmark TOTAL ERRORS1 ERRORS2 ERRORS3 [--duration N] [--ladder a|b]\n";
constexpr const char* kUsageBody =
    "\n"
    "Grades one attempt and prints its score and grade, separated by a space.\n"
    "\n"
    "  TOTAL            the attempt's total count\n"
    "  ERRORS1          errors counted once\n"
    "  ERRORS2 ERRORS3  errors also deducted from TOTAL (they weigh twice)\n"
    "  --duration N     the attempt's duration, -32768 to 32767, in the unit the\n"
    "                   ladders are set for (default 300); above 300 the grade\n"
    "                   is normalised to 300, the score is not\n"
    "  --ladder a|b     the grade ladder (default a)\n"
    "  -h, --help       this text\n"
    "  --version        the version\n"
    "\n"
    "Options may come before, between or after the counts, as --name value or\n"
    "--name=value; after -- every argument is a count.\n"
    "\n"
    "The counts are 32-bit signed integers, in ASCII or full-width digits\n"
    "(３０００), with spaces around them ignored.\n"
    "\n"
    "qxmark batch grades every row of a CSV file; see qxmark batch --help.\n";

// The help text: this mode's usage line, then batch mode's usage lines as
// batch mode gives them (every option it has), then this mode's options.
std::string Usage() {
  std::string batch = grading::BatchUsage("qxmark batch");
  batch.erase(batch.find("\n\n") + 1);
  const std::string prefix = "usage: ";
  batch.replace(0, prefix.size(), prefix.size(), ' ');
  return kUsageLine + batch + kUsageBody;
}

int UsageError(const std::string& message) {
  std::fprintf(stderr, "qxmark: %s\n(see qxmark --help)\n", message.c_str());
  return 2;
}

int GradeOne(int argc, char** argv) {
  const char* names[] = {"TOTAL", "ERRORS1", "ERRORS2", "ERRORS3"};
  grading::Attempt attempt;
  int32_t* const slots[4] = {&attempt.total, &attempt.errors1, &attempt.errors2, &attempt.errors3};
  int positional = 0;
  Arguments arguments(argc, argv, {"--duration", "--ladder"}, true);
  Argument a;
  while (arguments.Next(&a)) {
    switch (a.kind) {
      case Argument::kHelp:
        return Print("qxmark", Usage());
      case Argument::kVersion:
        return Print("qxmark", grading::VersionText());
      case Argument::kMissingValue:
        return UsageError(a.name + " needs a value");
      case Argument::kUnknown:
        return UsageError("unknown option " + Quoted(a.name.c_str()));
      case Argument::kOption:
        if (a.name == "--duration") {
          if (!ParseIntArgument(a.value, &attempt.duration)) {
            return UsageError("--duration: " + Quoted(a.value) + " is not a 32-bit integer");
          }
          if (!grading::DurationInRange(attempt.duration)) {
            return UsageError("--duration: " + Quoted(a.value) + " is outside -32768..32767");
          }
        } else if (!grading::ParseLadder(a.value, std::strlen(a.value), &attempt.ladder)) {
          return UsageError("--ladder: " + Quoted(a.value) + " is neither a nor b");
        }
        break;
      case Argument::kOperand:
        if (positional == 4) return UsageError("too many arguments: " + Quoted(a.value));
        if (!ParseIntArgument(a.value, slots[positional])) {
          return UsageError(std::string(names[positional]) + ": " + Quoted(a.value) +
                            " is not a 32-bit integer");
        }
        ++positional;
        break;
    }
  }
  if (positional < 4) return UsageError(std::string("missing ") + names[positional]);

  const grading::Graded graded = grading::Grade(attempt);
  grading::LabelTexts labels(grading::Encoding::kUtf8);
  const grading::LabelText* label = labels.Of(graded.label);
  if (label == nullptr) {
    std::fprintf(stderr, "qxmark: cannot convert the grade from CP932 to UTF-8\n");
    return 1;
  }
  return Print("qxmark", std::to_string(graded.score) + " " + label->text + "\n");
}

// argv: UTF-8 words, argv[argc] null.
int Main(int argc, char** argv) {
  os::UseBinaryStandardStreams();
  if (argc > 1 && std::strcmp(argv[1], "batch") == 0) return RunBatch(argc - 2, argv + 2);
  return GradeOne(argc - 1, argv + 1);
}

}  // namespace
}  // namespace qx_mark::cli

#ifdef _WIN32
// Windows hands the command line over as UTF-16 (main's argv would be in the
// ANSI code page, losing what it cannot hold); the words become UTF-8, as
// they are elsewhere.
int wmain(int argc, wchar_t** wargv) {
  std::vector<std::string> words;
  for (int i = 0; i < argc; ++i) words.push_back(qx_mark::cli::os::Utf8(wargv[i]));
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(&word[0]);
  argv.push_back(nullptr);
  return qx_mark::cli::Main(argc, argv.data());
}
#else
int main(int argc, char** argv) { return qx_mark::cli::Main(argc, argv); }
#endif
