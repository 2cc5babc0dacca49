// qxmark: grades one attempt from the command line and prints the score and
// the grade in UTF-8; `qxmark batch` grades a CSV file (batch.h).
#include <QX_Mark.h>
#include <iconv.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "grading/grader.h"

namespace {

constexpr const char* kUsage =
    "usage: qxmark TOTAL ERRORS1 ERRORS2 ERRORS3 [--duration N] [--ladder a|b]\n"
    "       qxmark batch [FILE|-] [--format csv|jsonl] [--encoding utf-8|shift_jis]\n"
    "\n"
    "Grades one attempt and prints its score and grade, separated by a space.\n"
    "\n"
    "  TOTAL            the attempt's total count\n"
    "  ERRORS1          errors counted once\n"
    "  ERRORS2 ERRORS3  errors also deducted from TOTAL (they weigh twice)\n"
    "  --duration N     the attempt's duration (default 300); above 300 the\n"
    "                   grade is normalised to 300, the score is not\n"
    "  --ladder a|b     the grade ladder (default a)\n"
    "  -h, --help       this text\n"
    "\n"
    "All numbers are 32-bit signed integers.\n"
    "\n"
    "qxmark batch grades every row of a CSV file; see qxmark batch --help.\n";

int UsageError(const std::string& message) {
  std::fprintf(stderr, "qxmark: %s\n(see qxmark --help)\n", message.c_str());
  return 2;
}

// A whole decimal int32, optionally signed; nothing else accepted.
bool ParseInt32(const char* text, int32_t* out) {
  if (*text == '\0' || std::strchr(" \t\n", *text) != nullptr) return false;
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(text, &end, 10);
  if (errno != 0 || *end != '\0' || v < INT32_MIN || v > INT32_MAX) return false;
  *out = static_cast<int32_t>(v);
  return true;
}

// The library writes code page 932; the terminal wants UTF-8.
bool ToUtf8(const unsigned char* cp932, std::string* out) {
  iconv_t cd = iconv_open("UTF-8", "CP932");
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  std::string in(reinterpret_cast<const char*>(cp932));
  out->assign(in.size() * 3 + 1, '\0');
  char* src = in.data();
  char* dst = out->data();
  size_t src_left = in.size();
  size_t dst_left = out->size();
  const bool ok = iconv(cd, &src, &src_left, &dst, &dst_left) != static_cast<size_t>(-1);
  iconv_close(cd);
  out->resize(out->size() - dst_left);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "batch") == 0) {
    return qxmark::batch::RunBatchCommand(argc - 2, argv + 2);
  }
  const char* names[] = {"TOTAL", "ERRORS1", "ERRORS2", "ERRORS3"};
  int32_t counts[4];
  int positional = 0;
  int32_t duration = 300;
  int32_t ladder = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg == "--duration" || arg == "--ladder") {
      if (i + 1 >= argc) return UsageError(arg + " needs a value");
      const char* value = argv[++i];
      if (arg == "--duration") {
        if (!ParseInt32(value, &duration)) {
          return UsageError("--duration: '" + std::string(value) + "' is not a 32-bit integer");
        }
      } else if (std::strcmp(value, "a") == 0 || std::strcmp(value, "A") == 0) {
        ladder = 0;
      } else if (std::strcmp(value, "b") == 0 || std::strcmp(value, "B") == 0) {
        ladder = 1;
      } else {
        return UsageError("--ladder: '" + std::string(value) + "' is neither a nor b");
      }
      continue;
    }
    if (arg.size() > 1 && arg[0] == '-' && (arg[1] < '0' || arg[1] > '9')) {
      return UsageError("unknown option '" + arg + "'");
    }
    if (positional == 4) return UsageError("too many arguments: '" + arg + "'");
    if (!ParseInt32(argv[i], &counts[positional])) {
      return UsageError(std::string(names[positional]) + ": '" + arg +
                        "' is not a 32-bit integer");
    }
    ++positional;
  }
  if (positional < 4) return UsageError(std::string("missing ") + names[positional]);

  unsigned char grade[QX_MARK_GRADE_TEXT_SIZE];
  const int32_t score =
      GetScore(counts[0], counts[1], counts[2], counts[3], 0, 0, duration, ladder, grade);
  std::string text;
  if (!ToUtf8(grade, &text)) {
    std::fprintf(stderr, "qxmark: cannot convert the grade from CP932 to UTF-8\n");
    return 1;
  }
  std::printf("%d %s\n", score, text.c_str());
  return 0;
}
