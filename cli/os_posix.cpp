// cli/os.h on Linux and other POSIX systems.
#ifndef _WIN32

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "cli/os.h"

namespace qx_mark::cli::os {
namespace {

// Waits until fd is ready for events, for descriptors set non-blocking by
// whoever handed them over; false (errno set) if poll fails.
bool WaitFor(int fd, short events) {
  pollfd p{fd, events, 0};
  for (;;) {
    if (::poll(&p, 1, -1) >= 0) return true;
    if (errno != EINTR) return false;
  }
}

bool WouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

}  // namespace

grading::Lang UserLang() { return grading::LangOfEnvironment(); }

void UseBinaryStandardStreams() {}

int OpenForReading(const char* path) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd >= 0 && fd <= STDERR_FILENO) {
    // A standard stream was closed and the file took its number; move it,
    // so that writes meant for that stream fail rather than land here.
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    const int error = errno;
    ::close(fd);
    fd = moved;
    errno = error;
  }
  return fd;
}

void Close(int fd) { ::close(fd); }

FileFacts Describe(int fd) {
  struct stat info {};
  FileFacts facts;
  if (::fstat(fd, &info) != 0) return facts;
  facts.regular = S_ISREG(info.st_mode);
  facts.directory = S_ISDIR(info.st_mode);
  if (facts.regular) facts.size = static_cast<uint64_t>(info.st_size);
  return facts;
}

bool SameFile(int a, int b) {
  struct stat first {}, second {};
  return ::fstat(a, &first) == 0 && ::fstat(b, &second) == 0 && S_ISREG(first.st_mode) &&
         S_ISREG(second.st_mode) && first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

bool SameFileAsPath(int fd, const std::string& path) {
  struct stat first {}, second {};
  return ::fstat(fd, &first) == 0 && ::stat(path.c_str(), &second) == 0 &&
         S_ISREG(first.st_mode) && S_ISREG(second.st_mode) && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

bool DescribePath(const std::string& path, FileFacts* facts) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return false;
  facts->regular = S_ISREG(info.st_mode);
  facts->directory = S_ISDIR(info.st_mode);
  facts->size = facts->regular ? static_cast<uint64_t>(info.st_size) : 0;
  return true;
}

int CreateBeside(const std::string& path, std::string* name) {
  const std::size_t slash = path.rfind('/');
  const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
  std::string temporary = path.substr(0, base) + "." + path.substr(base) + ".qxmark-XXXXXX";
  const int fd = ::mkostemp(&temporary[0], O_CLOEXEC);
  if (fd < 0) return -1;
  // mkostemp makes the file private; it gets the mode of the file it is to
  // replace, or what a new file would get.
  struct stat target {};
  mode_t mode;
  if (::stat(path.c_str(), &target) == 0) {
    mode = target.st_mode & 07777;
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  ::fchmod(fd, mode);
  *name = temporary;
  return fd;
}

int OpenForWriting(const std::string& path) { return ::open(path.c_str(), O_WRONLY | O_CLOEXEC); }

bool ReplaceWith(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0;
}

void Remove(const std::string& path) { ::unlink(path.c_str()); }

bool IsTerminal(int fd) { return ::isatty(fd) == 1; }

void UseTerminalEscapes(int) {}

std::ptrdiff_t ReadSome(int fd, char* buffer, std::size_t capacity,
                        const volatile std::sig_atomic_t* stop) {
  for (;;) {
    // A stop that came while the caller was busy must not leave this read
    // waiting for input that may never come.
    if (stop != nullptr && *stop != 0) {
      errno = EINTR;
      return -1;
    }
    const ssize_t n = ::read(fd, buffer, capacity);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && WouldBlock(errno)) {
      if (!WaitFor(fd, POLLIN)) return -1;
      continue;
    }
    return n;
  }
}

bool InputWaiting(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) != 0;  // an error too: the read will tell
}

bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && WouldBlock(errno)) {
      if (!WaitFor(fd, POLLOUT)) return false;
      continue;
    }
    if (n < 0) return false;
    if (n == 0) {
      errno = EIO;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool WriteText(int fd, const std::string& text) { return WriteAll(fd, text.data(), text.size()); }

void CatchStopSignals(void (*onSignal)(int), bool hangUp) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    if (signal == SIGHUP && !hangUp) continue;
    struct sigaction old {};
    if (::sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
  }
}

int EndAsStopped(int signal) {
  std::signal(signal, SIG_DFL);
  std::raise(signal);
  return 128 + signal;
}

}  // namespace qx_mark::cli::os

#endif  // _WIN32
