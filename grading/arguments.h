// The command line, read one argument at a time, the same way by both modes
// of qxmark: options, their values, help, and what is left over.
#ifndef QX_MARK_GRADING_ARGUMENTS_H
#define QX_MARK_GRADING_ARGUMENTS_H

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "grading/lang.h"

namespace qx_mark::grading {

struct Argument {
  enum Kind {
    kOperand,       // value: the argument
    kOption,        // name and value
    kHelp,          // -h or --help
    kVersion,       // --version
    kMissingValue,  // name: an option that needs a value was last
    kUnknown,       // name: something that looks like an option but is not one
  };
  Kind kind;
  std::string name;
  const char* value = nullptr;
};

// An integer argument, read by the grammar batch fields follow
// (grading/attempt.h); false if it is not one.
bool ParseIntArgument(const char* text, int32_t* out);

// text in single quotes, escaped as grading::AppendVisible escapes input in
// messages.
std::string Quoted(const char* text);
// The same without the quotes, for a message that sets its own.
std::string Visible(const char* text);

// Finds --lang VALUE or --lang=VALUE among the arguments before a "--", so
// that every message, the earliest usage error included, is in the
// language asked for. Keeps *lang when there is none or its value is not a
// language (the usage error then comes in *lang).
void FindLang(int argc, char** argv, Lang* lang);

class Arguments {
 public:
  // valued: the options that take a value, as --name value or --name=value.
  // negativeOperands: an argument such as -5 (a dash and a digit) is an
  // operand, not an option. "--" ends the options.
  Arguments(int argc, char** argv, std::initializer_list<const char*> valued,
            bool negativeOperands);

  // The next argument; false when there are none left.
  bool Next(Argument* argument);

 private:
  int argc_;
  char** argv_;
  int next_ = 0;
  std::vector<std::string> valued_;
  bool negativeOperands_;
  bool optionsDone_ = false;
};

}  // namespace qx_mark::grading

#endif  // QX_MARK_GRADING_ARGUMENTS_H
