/*
 * Hands out command-line words one at a time: help, a valued option with its value, an unknown
 * option, or an operand. After "--" (when endMarker allows it), every word is an operand.
 */
#include "cli/arguments.h"

#include <cstring>

#include "grading/attempt.h"
#include "grading/text.h"

namespace qx_mark::cli {

std::string Quoted(const char* text) {
  std::string s = "'";
  grading::AppendVisible(&s, text, std::strlen(text));
  return s + "'";
}

bool ParseIntArgument(const char* text, int32_t* out) {
  const std::size_t n = std::strlen(text);
  std::string padded(text, n);
  // The text reaches ParseInt32 with kIntPadding zero bytes after its n characters; only kNone
  // counts as success.
  padded.append(grading::kIntPadding, '\0');
  return grading::ParseInt32(padded.data(), n, out) == grading::IntFault::kNone;
}

Arguments::Arguments(int argc, char** argv, std::initializer_list<const char*> valued,
                     bool negativeOperands, bool endMarker)
    : argc_(argc),
      argv_(argv),
      valued_(valued.begin(), valued.end()),
      negativeOperands_(negativeOperands),
      endMarker_(endMarker) {}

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
    for (const std::string& name : valued_) {
      if (arg != name) continue;
      a->name = name;
      // A valued option that is the last word has no value to take.
      if (next_ >= argc_) {
        a->kind = Argument::kMissingValue;
      } else {
        a->kind = Argument::kOption;
        a->value = argv_[next_++];
      }
      return true;
    }
    if (endMarker_ && arg == "--") {
      optionsDone_ = true;
      // The marker is not returned itself; the next word, or the end, is.
      return Next(a);
    }
    // Only the second character is checked: with negativeOperands, "-5" and "-9x" are operands,
    // "-x" is unknown, and a lone "-" is an operand.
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

}  // namespace qx_mark::cli
