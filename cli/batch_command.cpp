// `qxmark batch`: the options, the input file, stdout and the terminal
// around the grader.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "grading/grader.h"

namespace qxmark::batch {
namespace {

constexpr const char* kUsage =
    "usage: qxmark batch [FILE|-] [--format csv|jsonl] [--encoding utf-8|shift_jis]\n"
    "\n"
    "Grades every row of a CSV file (standard input when FILE is - or absent).\n"
    "\n"
    "The header names the columns total, errors1, errors2 and errors3, and\n"
    "optionally duration (default 300) and ladder (a or b, default a), in any\n"
    "order; other columns are carried along. An empty duration or ladder cell\n"
    "takes the default. Quoted fields, CRLF line ends and a UTF-8 byte-order\n"
    "mark are accepted.\n"
    "\n"
    "Every input row gives one output row, in order, with the columns score,\n"
    "grade and error appended. A row that cannot be graded keeps its fields,\n"
    "has an empty score and grade, says why in error, and is reported on\n"
    "stderr as 'line N: reason'.\n"
    "\n"
    "  --format csv|jsonl       CSV (default), or one JSON object a row\n"
    "  --encoding utf-8|shift_jis\n"
    "                           the grade's encoding in CSV output (default\n"
    "                           UTF-8; shift_jis passes the library's bytes)\n"
    "  -h, --help               this text\n"
    "\n"
    "Exit status: 0 every row graded, 1 some rows not, 2 usage error or\n"
    "unreadable input.\n";

int UsageError(const std::string& message) {
  std::fprintf(stderr, "qxmark batch: %s\n(see qxmark batch --help)\n", message.c_str());
  return 2;
}

// The progress line, shown only while stderr is a terminal and the input a
// file of known size.
class Progress {
 public:
  Progress(bool enabled, uint64_t total) : enabled_(enabled && total > 0), total_(total) {}

  void Update(uint64_t done) {
    if (!enabled_) return;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const int64_t ms = static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
    if (shown_ && ms - lastMs_ < 200) return;
    lastMs_ = ms;
    const uint64_t mib = uint64_t{1} << 20;
    std::fprintf(stderr, "\rqxmark batch: %3u%% (%llu of %llu MiB)",
                 static_cast<unsigned>(done * 100 / total_),
                 static_cast<unsigned long long>(done / mib),
                 static_cast<unsigned long long>((total_ + mib - 1) / mib));
    std::fflush(stderr);
    shown_ = true;
  }

  void Clear() {
    if (!shown_) return;
    std::fputs("\r\x1b[K", stderr);
    std::fflush(stderr);
    shown_ = false;
  }

 private:
  bool enabled_;
  bool shown_ = false;
  uint64_t total_;
  int64_t lastMs_ = 0;
};

class FileSource : public csv::Source {
 public:
  FileSource(int fd, Progress* progress) : fd_(fd), progress_(progress) {}

  std::ptrdiff_t Read(char* buffer, std::size_t capacity) override {
    for (;;) {
      const ssize_t n = ::read(fd_, buffer, capacity);
      if (n < 0 && errno == EINTR) continue;
      if (n > 0) {
        done_ += static_cast<uint64_t>(n);
        progress_->Update(done_);
      }
      return n;
    }
  }

 private:
  int fd_;
  Progress* progress_;
  uint64_t done_ = 0;
};

class FileSink : public Sink {
 public:
  FileSink(int fd, Progress* progress) : fd_(fd), progress_(progress) {}

  bool Write(const char* data, std::size_t size) override {
    if (progress_ != nullptr) progress_->Clear();  // diagnostics get whole lines
    while (size > 0) {
      const ssize_t n = ::write(fd_, data, size);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      data += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }

 private:
  int fd_;
  Progress* progress_;
};

bool Lower(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    const char c = (*a >= 'A' && *a <= 'Z') ? static_cast<char>(*a - 'A' + 'a') : *a;
    if (c != *b) return false;
  }
  return *a == *b;
}

}  // namespace

int RunBatchCommand(int argc, char** argv) {
  Options options;
  const char* path = nullptr;
  bool optionsDone = false;
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    if (!optionsDone && (arg == "-h" || arg == "--help")) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (!optionsDone && (arg == "--format" || arg == "--encoding")) {
      if (i + 1 >= argc) return UsageError(arg + " needs a value");
      const char* value = argv[++i];
      if (arg == "--format" && Lower(value, "csv")) {
        options.format = Format::kCsv;
      } else if (arg == "--format" && Lower(value, "jsonl")) {
        options.format = Format::kJsonl;
      } else if (arg == "--format") {
        return UsageError("--format: '" + std::string(value) + "' is neither csv nor jsonl");
      } else if (Lower(value, "utf-8") || Lower(value, "utf8")) {
        options.encoding = Encoding::kUtf8;
      } else if (Lower(value, "shift_jis") || Lower(value, "shift-jis") || Lower(value, "cp932")) {
        options.encoding = Encoding::kShiftJis;
      } else {
        return UsageError("--encoding: '" + std::string(value) +
                          "' is neither utf-8 nor shift_jis");
      }
      continue;
    }
    if (!optionsDone && arg == "--") {
      optionsDone = true;
      continue;
    }
    if (!optionsDone && arg.size() > 1 && arg[0] == '-') {
      return UsageError("unknown option '" + arg + "'");
    }
    if (path != nullptr) return UsageError("more than one input file: '" + arg + "'");
    path = argv[i];
  }
  if (options.format == Format::kJsonl && options.encoding == Encoding::kShiftJis) {
    return UsageError("--encoding shift_jis applies to CSV output only; JSON text is UTF-8");
  }

  const bool fromStdin = path == nullptr || std::strcmp(path, "-") == 0;
  const std::string name = fromStdin ? "standard input" : "'" + std::string(path) + "'";
  int fd = STDIN_FILENO;
  if (!fromStdin) {
    fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      std::fprintf(stderr, "qxmark batch: cannot open %s: %s\n", name.c_str(),
                   std::strerror(errno));
      return 2;
    }
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) info.st_mode = 0;
  const bool isFile = S_ISREG(info.st_mode);
  if (S_ISDIR(info.st_mode)) {
    std::fprintf(stderr, "qxmark batch: cannot read %s: %s\n", name.c_str(), std::strerror(EISDIR));
    ::close(fd);
    return 2;
  }

  Progress progress(!fromStdin && isFile && ::isatty(STDERR_FILENO) == 1,
                    isFile ? static_cast<uint64_t>(info.st_size) : 0);
  FileSource input(fd, &progress);
  FileSink output(STDOUT_FILENO, nullptr);
  FileSink diagnostics(STDERR_FILENO, &progress);
  const Result result = Grade(&input, &output, &diagnostics, options);
  progress.Clear();
  if (!fromStdin) ::close(fd);

  switch (result.status) {
    case Status::kAllGraded:
      return 0;
    case Status::kSomeUngraded:
      return 1;
    case Status::kBadHeader:
      std::fprintf(stderr, "qxmark batch: %s: %s\n", name.c_str(), result.message.c_str());
      return 2;
    case Status::kReadError:
      std::fprintf(stderr, "qxmark batch: cannot read %s: %s\n", name.c_str(),
                   result.message.c_str());
      return 2;
    case Status::kWriteError:
    case Status::kNoConverter:
      break;
  }
  std::fprintf(stderr, "qxmark batch: %s\n", result.message.c_str());
  return 2;
}

}  // namespace qxmark::batch
