/*
 * Reads the command line for qxmark's modes. Quoted and Visible escape argument text for messages
 * through AppendVisible. FindLang scans ahead for the language, stopping at "--". Arguments::Next
 * classifies one argument per call, taking the following argument as a valued option's value, and
 * treats everything after "--" as an operand.
 */
#include "grading/arguments.h"

#include <cstring>

#include "grading/attempt.h"
#include "grading/text.h"

namespace qx_mark::grading {

std::string Quoted(const char* text) {
  std::string s = "'";
  AppendVisible(&s, text, std::strlen(text));
  return s + "'";
}

std::string Visible(const char* text) {
  std::string s;
  AppendVisible(&s, text, std::strlen(text));
  return s;
}

void FindLang(int argc, char** argv, Lang* lang) {
  for (int i = 0; i < argc; ++i) {
    const char* a = argv[i];
    if (std::strcmp(a, "--") == 0) return;
    const char* value = nullptr;
    if (std::strcmp(a, "--lang") == 0 && i + 1 < argc) {
      // A trailing "--lang" with nothing after it is passed over here.
      value = argv[++i];
    } else if (std::strncmp(a, "--lang=", 7) == 0) {
      value = a + 7;
    }
    if (value != nullptr) ParseLang(value, std::strlen(value), lang);
  }
}

bool ParseIntArgument(const char* text, int32_t* out) {
  return ParseInt32Unpadded(text, std::strlen(text), out) == IntFault::kNone;
}

Arguments::Arguments(int argc, char** argv, std::initializer_list<const char*> valued,
                     bool negativeOperands)
    : argc_(argc),
      argv_(argv),
      valued_(valued.begin(), valued.end()),
      negativeOperands_(negativeOperands) {}

bool Arguments::Next(Argument* a) {
  if (next_ >= argc_) return false;
  const char* const text = argv_[next_++];
  const std::string arg = text;
  a->name.clear();
  a->value = nullptr;
  if (!optionsDone_) {
    if (arg == "-h" || arg == "--help") {
      a->kind = Argument::kHelp;
      return true;
    }
    if (arg == "--version") {
      a->kind = Argument::kVersion;
      return true;
    }
    if (arg == "--") {
      optionsDone_ = true;
      // "--" itself yields nothing: the next argument comes back as an operand, or false if none
      // is left.
      return Next(a);
    }
    // --name value, or --name=value.
    const std::size_t equals = arg.rfind("--", 0) == 0 ? arg.find('=') : std::string::npos;
    const std::string name = arg.substr(0, equals);
    for (const std::string& valued : valued_) {
      if (name != valued) continue;
      a->name = name;
      if (equals != std::string::npos) {
        a->kind = Argument::kOption;
        a->value = text + equals + 1;
      } else if (next_ >= argc_) {
        a->kind = Argument::kMissingValue;
      } else {
        a->kind = Argument::kOption;
        // Taken as it stands, even when it begins with '-' or is "--".
        a->value = argv_[next_++];
      }
      return true;
    }
    // With negativeOperands, "-5" is an operand and "-x" unknown; a lone "-" is always an operand.
    const bool negative = negativeOperands_ && arg.size() > 1 && arg[1] >= '0' && arg[1] <= '9';
    if (arg.size() > 1 && arg[0] == '-' && !negative) {
      a->kind = Argument::kUnknown;
      a->name = arg;
      return true;
    }
  }
  a->kind = Argument::kOperand;
  a->value = text;
  return true;
}

}  // namespace qx_mark::grading
