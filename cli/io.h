// The command's files and terminal: file descriptors as the CSV side's byte
// streams, and the progress line on stderr.
#ifndef QX_MARK_CLI_IO_H
#define QX_MARK_CLI_IO_H

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <string>

#include "csv/stream.h"

namespace qx_mark::cli {

// The standard streams' descriptors.
inline constexpr int kStdin = 0, kStdout = 1, kStderr = 2;

// The progress line, shown only when enabled (stderr a terminal, stdout not
// one, the input a file of known size). A file that grows while read counts
// as large as what was read. The line names program, the door showing it.
class Progress {
 public:
  Progress(const char* program, bool enabled, uint64_t total)
      : program_(program), enabled_(enabled && total > 0), total_(total) {}
  void Update(uint64_t done);
  void Clear();

 private:
  const char* program_;
  bool enabled_;
  bool shown_ = false;
  uint64_t total_;
  int64_t lastMs_ = 0;
};

class FdSource : public csv::Source {
 public:
  // stop, if given, is set by a signal handler: a read it interrupts then
  // fails with EINTR instead of being retried (os::ReadSome).
  FdSource(int fd, Progress* progress, const volatile std::sig_atomic_t* stop = nullptr)
      : fd_(fd), progress_(progress), stop_(stop) {}
  std::ptrdiff_t Read(char* buffer, std::size_t capacity) override;
  bool Ready() override;

 private:
  int fd_;
  Progress* progress_;
  const volatile std::sig_atomic_t* stop_;
  uint64_t done_ = 0;
};

// Writes all of text to fd; false with the message why if it cannot.
bool WriteAll(int fd, const std::string& text, std::string* why);

// Writes text to standard output and returns the exit status: 0, or 2 after
// "prefix: why" on stderr.
int Print(const char* prefix, const std::string& text);

class FdSink : public csv::Sink {
 public:
  // progress, if given, is cleared before each write, so that what is
  // written starts on a line of its own. positional: fd is a new file of
  // the run's own (OutputFile's temporary), written at places (WriteAt).
  explicit FdSink(int fd, Progress* progress = nullptr, bool positional = false)
      : fd_(fd), progress_(progress), positional_(positional) {}
  bool Write(const char* data, std::size_t size) override;
  bool Positional() const override { return positional_; }
  bool WriteAt(const char* data, std::size_t size, uint64_t at) override;

 private:
  int fd_;
  Progress* progress_;
  bool positional_;
};

// UTF-8 text written to fd as characters, os::WriteText's way: rows shown
// on a terminal, messages on stderr. The text reaches the sink in pieces cut
// anywhere; a character cut between two pieces waits for its end, so that
// each write holds whole characters. progress, if given, is cleared before
// each write, as FdSink's.
class TextSink : public csv::Sink {
 public:
  explicit TextSink(int fd, Progress* progress = nullptr) : fd_(fd), progress_(progress) {}
  ~TextSink() override { Finish(); }
  bool Write(const char* data, std::size_t size) override;
  // Writes the bytes of a character the text ended in the middle of, as
  // they are (shown as U+FFFD); false with errno set if that fails.
  bool Finish();

 private:
  int fd_;
  Progress* progress_;
  std::string held_;  // the start of a character cut by the last piece
};

// The file -o names, written whole or not at all, where and when the
// shell's > would write it. A regular file (or a name not yet taken) is
// written through a hidden temporary file in its folder, ".qxmark-XXXXXX",
// renamed onto it by Commit: the file is never seen half written, and an
// existing one keeps its contents until then, and its mode, owner and group
// after (as far as the system lets this user give them). A symbolic link is
// followed, and the file it leads to is the one replaced. A file the user
// may not write is refused as > would refuse it, even where its folder
// would allow the rename. The temporary is removed by Discard, when the
// object goes without a Commit, and when a signal ends the program; only a
// death that runs no code (SIGKILL, a power cut) leaves it. Anything else
// that exists under the name (a FIFO, a terminal, /dev/null, /dev/stdout
// on a pipe) is written directly, as > writes it, and a directory is
// refused.
class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile() { Discard(); }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Opens path (UTF-8) for writing; false with *why set ("cannot write
  // 'x': ..."). Refuses a path that is the same file as the input (the
  // input's descriptor) before anything is created, with *sameAsInput set.
  bool Open(const std::string& path, int input, std::string* why, bool* sameAsInput);
  int fd() const { return fd_; }
  // Whether the file is one of the run's own, written from its start and
  // renamed into place by Commit (so any place in it may be written first).
  bool temporary() const { return !temporary_.empty(); }
  // Closes the file and renames the temporary onto the name; false with
  // *why set if either fails (the temporary is then removed).
  bool Commit(std::string* why);
  // Closes and removes the temporary, if any. Safe to call twice.
  void Discard();

 private:
  std::string path_;       // as given, for messages
  std::string target_;     // where the links lead
  std::string temporary_;  // empty when writing directly
  int fd_ = -1;
};

}  // namespace qx_mark::cli

#endif  // QX_MARK_CLI_IO_H
