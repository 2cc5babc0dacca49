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
#include "grading/messages.h"

namespace qx_mark::cli {
namespace {

using grading::Argument;
using grading::Arguments;
using grading::ParseIntArgument;

using grading::message::Id;
using grading::message::Say;

int UsageError(grading::Lang lang, const std::string& message) {
  std::fputs(grading::UsageErrorMessage("qxmark", message, lang).c_str(), stderr);
  return 2;
}

int GradeOne(int argc, char** argv) {
  grading::Lang lang = os::UserLang();
  grading::FindLang(argc, argv, &lang);
  const char* names[] = {"TOTAL", "ERRORS1", "ERRORS2", "ERRORS3"};
  grading::Attempt attempt;
  int32_t* const slots[4] = {&attempt.total, &attempt.errors1, &attempt.errors2, &attempt.errors3};
  int positional = 0;
  Arguments arguments(argc, argv, {"--duration", "--ladder", "--lang"}, true);
  // A count's fault, worded as batch mode words a field's.
  const auto badCount = [lang](const char* name, const char* text) {
    int32_t ignored = 0;
    const grading::IntFault fault = grading::ParseInt32Unpadded(text, std::strlen(text), &ignored);
    const csv::Field field{text, std::strlen(text)};
    return fault == grading::IntFault::kEmpty
               ? grading::message::EmptyField(lang, name)
               : grading::message::BadInteger(lang, name, field, fault);
  };
  Argument a;
  while (arguments.Next(&a)) {
    switch (a.kind) {
      case Argument::kHelp:
        return Print("qxmark", grading::AttemptUsage(lang));
      case Argument::kVersion:
        return Print("qxmark", grading::VersionText());
      case Argument::kMissingValue:
        return UsageError(lang, Say(lang, Id::kNeedsValue, {a.name}));
      case Argument::kUnknown:
        return UsageError(lang, Say(lang, Id::kUnknownOption, {grading::Visible(a.name.c_str())}));
      case Argument::kOption:
        if (a.name == "--duration") {
          if (!ParseIntArgument(a.value, &attempt.duration)) {
            return UsageError(lang, badCount("--duration", a.value));
          }
          if (!grading::DurationInRange(attempt.duration)) {
            const csv::Field field{a.value, std::strlen(a.value)};
            return UsageError(lang, grading::message::DurationOutOfRange(lang, "--duration", field));
          }
        } else if (a.name == "--lang") {
          grading::Lang ignored;
          if (!grading::ParseLang(a.value, std::strlen(a.value), &ignored)) {
            return UsageError(lang, Say(lang, Id::kNotLanguage, {grading::Visible(a.value)}));
          }
        } else if (!grading::ParseLadder(a.value, std::strlen(a.value), &attempt.ladder)) {
          const csv::Field field{a.value, std::strlen(a.value)};
          return UsageError(lang, grading::message::BadLadder(lang, "--ladder", field));
        }
        break;
      case Argument::kOperand:
        if (positional == 4) {
          return UsageError(lang, Say(lang, Id::kTooManyArguments, {grading::Visible(a.value)}));
        }
        if (!ParseIntArgument(a.value, slots[positional])) {
          return UsageError(lang, badCount(names[positional], a.value));
        }
        ++positional;
        break;
    }
  }
  if (positional < 4) return UsageError(lang, Say(lang, Id::kMissingArgument, {names[positional]}));

  const grading::Graded graded = grading::Grade(attempt);
  grading::LabelTexts labels(grading::Encoding::kUtf8);
  const grading::LabelText* label = labels.Of(graded.label);
  if (label == nullptr) {
    std::fprintf(stderr, "qxmark: %s\n", grading::message::LabelNotConverted(lang).c_str());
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
