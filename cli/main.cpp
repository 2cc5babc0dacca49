// qxmark: grades one attempt given on the command line and prints the score
// and the grade in UTF-8; `qxmark batch` grades a CSV file (batch_command.cpp).
// Given files alone (files dropped on qxmark.exe), it grades each into a new
// one beside it; given nothing, it says how to use it.
#include <cerrno>
#include <cstdint>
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
  os::WriteText(kStderr, grading::UsageErrorMessage("qxmark", message, lang));
  return 2;
}

// Whether word, refused as a count, names something that exists: a file
// given where a count was wanted, which batch mode grades.
bool NamesFile(const char* word) {
  os::FileFacts facts;
  return word[0] != '-' && os::DescribePath(word, &facts);
}

// A refused operand's message, with how to grade a file when it names one.
std::string OperandFault(grading::Lang lang, const char* word, std::string fault) {
  return NamesFile(word) ? Say(lang, Id::kGradeFileHint, {fault}) : fault;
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
            return UsageError(lang,
                              grading::message::DurationOutOfRange(lang, "--duration", field));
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
          return UsageError(
              lang, OperandFault(lang, a.value,
                                 Say(lang, Id::kTooManyArguments, {grading::Visible(a.value)})));
        }
        if (!ParseIntArgument(a.value, slots[positional])) {
          return UsageError(lang,
                            OperandFault(lang, a.value, badCount(names[positional], a.value)));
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
    os::WriteText(kStderr, "qxmark: " + grading::message::LabelNotConverted(lang) + "\n");
    return 1;
  }
  return Print("qxmark", std::to_string(graded.score) + " " + label->text + "\n");
}

// Ends a run whose words are for a person who may have started it with a
// double click: where its console would close with it, they stay until a
// key is pressed.
int Finish(grading::Lang lang, int status) {
  if (os::ConsoleClosesAtExit()) {
    os::WriteText(kStdout, "\n" + Say(lang, Id::kPressAnyKey) + "\n");
    os::WaitForKey();
  }
  return status;
}

#ifdef _WIN32
constexpr const char* kSeparators = "/\\:";
#else
constexpr const char* kSeparators = "/";
#endif

// Claims the one-file mode's output name: in the input's folder, its name
// with "-graded" ("-採点" in Japanese) before its extension, else numbered
// " (2)", " (3)" and so on. The name is created, empty, so that no other run
// takes it before the grades replace it; nothing that exists is ever
// overwritten. False with *why set.
bool ClaimGradedName(const std::string& input, grading::Lang lang, std::string* output,
                     std::string* why) {
  const std::size_t separator = input.find_last_of(kSeparators);
  const std::size_t base = separator == std::string::npos ? 0 : separator + 1;
  std::size_t dot = input.rfind('.');
  if (dot == std::string::npos || dot <= base) dot = input.size();  // ".list" is a name
  const std::string stem = input.substr(0, dot);
  const std::string extension = input.substr(dot);
  for (uint32_t n = 1; n <= 1000; ++n) {
    *output = n == 1 ? Say(lang, Id::kGradedFileName, {stem, extension})
                     : Say(lang, Id::kGradedFileNameNumbered, {stem, extension, std::to_string(n)});
    if (os::CreateNew(*output)) return true;
    if (errno != EEXIST) break;
  }
  *why =
      Say(lang, Id::kCannotWriteBeside, {grading::Quoted(output->c_str()), std::strerror(errno)});
  return false;
}

// `qxmark FILE`: what `qxmark batch FILE -o NAME --summary` does, NAME
// claimed beside FILE, then where the grades are. Returns batch mode's exit
// status, or on Windows that of a stopped run.
int GradeFile(const char* input, grading::Lang lang) {
  std::string output;
  std::string why;
  if (!ClaimGradedName(input, lang, &output, &why)) {
    os::WriteText(kStderr, "qxmark: " + why + "\n");
    return 2;
  }
  std::string words[] = {"-o", output, "--summary", "--", input};
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(&word[0]);
  argv.push_back(nullptr);
  int status = RunBatch(static_cast<int>(argv.size()) - 1, argv.data(), "qxmark");
  if (status != 0 && status != 1) {
    // The run failed or was stopped (on Windows a stop returns here), and
    // the claimed name holds nothing of it. A stop elsewhere ends the
    // program as its signal would, leaving the name claimed, empty.
    os::Remove(output);
  } else {
    const std::string said = Say(lang, Id::kGradedInto, {grading::Quoted(output.c_str())}) + "\n";
    if (Print("qxmark", said) != 0) status = 2;
  }
  return status;
}

// `qxmark FILE...` (files dropped on qxmark.exe together): each graded in
// turn as GradeFile grades one, under its name when there are several. The
// exit status is the worst of theirs (2 over 1 over 0); a stop ends the run.
int GradeFiles(int count, char** files) {
  const grading::Lang lang = os::UserLang();
  int worst = 0;
  for (int i = 0; i < count; ++i) {
    if (count > 1) {
      const std::string heading = Say(lang, Id::kGradingFile, {grading::Quoted(files[i])});
      os::WriteText(kStderr, (i == 0 ? "" : "\n") + heading + "\n");
    }
    const int status = GradeFile(files[i], lang);
    if (status < 0 || status > 2) return Finish(lang, status);
    if (status > worst) worst = status;
  }
  return Finish(lang, worst);
}

// Whether a word names a file for GradeFiles: something that exists, not an
// option, not a count (a file named 100 is graded only by `qxmark batch
// 100`).
bool IsFileOperand(const char* word) {
  int32_t ignored = 0;
  os::FileFacts facts;
  return word[0] != '-' && !grading::ParseIntArgument(word, &ignored) &&
         os::DescribePath(word, &facts);
}

// What qxmark alone says: where files are dropped on qxmark.exe, that;
// elsewhere, that they are given at the terminal.
#ifdef _WIN32
constexpr Id kStartWords = Id::kStartHelp;
#else
constexpr Id kStartWords = Id::kStartHelpTerminal;
#endif

// argv: UTF-8 words, argv[argc] null.
int Main(int argc, char** argv) {
  os::UseBinaryStandardStreams();
  if (argc > 1 && std::strcmp(argv[1], "batch") == 0) return RunBatch(argc - 2, argv + 2);
  if (argc == 1) {
    // Started with nothing to do: most likely by a double click.
    const grading::Lang lang = os::UserLang();
    os::WriteText(kStderr, Say(lang, kStartWords));
    return Finish(lang, 2);
  }
  // Files only, as dropping them gives them: each is graded. Anything else
  // (a count among them) is one attempt's.
  bool files = true;
  for (int i = 1; i < argc && files; ++i) files = IsFileOperand(argv[i]);
  if (files) return GradeFiles(argc - 1, argv + 1);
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
