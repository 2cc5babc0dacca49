// cli/os.h on Linux and other POSIX systems.
#ifndef _WIN32

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "cli/os.h"
#include "grading/encoding.h"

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

grading::Lang UserLang() {
  // The first of them set and not empty decides, as POSIX orders them.
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = getenv(variable);
    if (value != nullptr && *value != '\0') return grading::LangOfLocaleName(value);
  }
  return grading::Lang::kEn;
}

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
  struct stat first {
  }, second{};
  return ::fstat(a, &first) == 0 && ::fstat(b, &second) == 0 && S_ISREG(first.st_mode) &&
         S_ISREG(second.st_mode) && first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

bool SameFileAsPath(int fd, const std::string& path) {
  struct stat first {
  }, second{};
  return ::fstat(fd, &first) == 0 && ::stat(path.c_str(), &second) == 0 && S_ISREG(first.st_mode) &&
         S_ISREG(second.st_mode) && first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

bool DescribePath(const std::string& path, FileFacts* facts) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return false;
  facts->regular = S_ISREG(info.st_mode);
  facts->directory = S_ISDIR(info.st_mode);
  facts->size = facts->regular ? static_cast<uint64_t>(info.st_size) : 0;
  return true;
}

namespace {

// The temporary file a signal removes before the program ends, and the
// actions the signals had before; changed only with every signal blocked.
std::string gTemporaryName;
const char* volatile gTemporary = nullptr;
struct sigaction gPrevious[NSIG];

// Removes the temporary, then lets the signal do what it did before: a
// fault the processor raised comes again when the handler returns, any
// other signal is sent again (held until then, being blocked here).
extern "C" void RemoveTemporary(int signal, siginfo_t* info, void*) {
  const int saved = errno;
  const char* name = gTemporary;
  gTemporary = nullptr;
  if (name != nullptr) ::unlink(name);
  ::sigaction(signal, &gPrevious[signal], nullptr);
  const bool fault =
      info != nullptr && info->si_code > 0 &&
      (signal == SIGSEGV || signal == SIGBUS || signal == SIGFPE || signal == SIGILL);
  if (!fault) ::raise(signal);
  errno = saved;
}

// Every signal whose default action ends the program, but those the stop
// handler takes (SIGINT, SIGTERM, SIGHUP) and SIGKILL, which runs no code.
std::vector<int> EndingSignals() {
  std::vector<int> signals = {SIGQUIT, SIGILL,    SIGTRAP, SIGABRT, SIGBUS,  SIGFPE,
                              SIGUSR1, SIGSEGV,   SIGUSR2, SIGPIPE, SIGALRM, SIGXCPU,
                              SIGXFSZ, SIGVTALRM, SIGPROF, SIGSYS};
#ifdef SIGSTKFLT
  signals.push_back(SIGSTKFLT);
#endif
#ifdef SIGIO
  signals.push_back(SIGIO);
#endif
#ifdef SIGPWR
  signals.push_back(SIGPWR);
#endif
#ifdef SIGRTMIN
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) signals.push_back(s);
#endif
  return signals;
}

// Called with every signal held: while there is a temporary, those signals
// remove it; after, they do what they did before (a door that lives on
// after the run, the Python extension's, gets its own handlers back).
void CatchEndingSignals(bool catchThem) {
  static std::vector<int> caught;
  if (!catchThem) {
    for (const int signal : caught) ::sigaction(signal, &gPrevious[signal], nullptr);
    caught.clear();
    return;
  }
  if (!caught.empty()) return;
  for (const int signal : EndingSignals()) {
    if (signal <= 0 || signal >= NSIG) continue;
    if (::sigaction(signal, nullptr, &gPrevious[signal]) != 0) continue;
    // One the caller set to be ignored stays ignored.
    if ((gPrevious[signal].sa_flags & SA_SIGINFO) == 0 && gPrevious[signal].sa_handler == SIG_IGN) {
      continue;
    }
    struct sigaction action {};
    action.sa_sigaction = RemoveTemporary;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
    sigemptyset(&action.sa_mask);
    if (::sigaction(signal, &action, nullptr) == 0) caught.push_back(signal);
  }
}

// Holds every signal on this thread while the temporary's name changes.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t all;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, &old_);
  }
  ~SignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t old_;
};

// Called with every signal held: path is no longer removed on a signal.
void Forget(const std::string& path) {
  if (gTemporary == nullptr || path != gTemporary) return;
  gTemporary = nullptr;
  CatchEndingSignals(false);
}

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

bool FollowLinks(const std::string& path, std::string* target) {
  std::string name = path;
  // As many links as the system itself follows before it says ELOOP.
  for (int hop = 0; hop < 40; ++hop) {
    struct stat info {};
    if (::lstat(name.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
      // Nothing there (a name to create) or not a link: the end of the chain.
      *target = name;
      return true;
    }
    std::string link(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 256) + 1, '\0');
    for (;;) {
      const ssize_t n = ::readlink(name.c_str(), &link[0], link.size());
      if (n < 0) return false;
      if (static_cast<std::size_t>(n) < link.size()) {
        link.resize(static_cast<std::size_t>(n));
        break;
      }
      link.resize(link.size() * 2);  // the link changed since lstat
    }
    name = !link.empty() && link[0] == '/' ? link : FolderOf(name) + link;
  }
  errno = ELOOP;
  return false;
}

bool MayWrite(const std::string& path) {
  return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
}

int CreateBeside(const std::string& path, std::string* name) {
  std::string temporary = FolderOf(path) + ".qxmark-XXXXXX";
  int fd;
  {
    const SignalsHeld held;
    fd = ::mkostemp(&temporary[0], O_CLOEXEC);
    if (fd < 0) return -1;
    gTemporaryName = temporary;
    gTemporary = gTemporaryName.c_str();
    CatchEndingSignals(true);
  }
  // mkostemp makes the file private; it gets the owner, group and mode of
  // the file it is to replace, or the mode a new file would get. The mode
  // comes last: a change of owner clears the set-user-ID bits.
  struct stat target {};
  mode_t mode;
  if (::stat(path.c_str(), &target) == 0) {
    if (::fchown(fd, target.st_uid, target.st_gid) != 0 &&
        ::fchown(fd, static_cast<uid_t>(-1), target.st_gid) != 0) {
      // Neither the owner nor the group may be given away: the file stays
      // this user's, as one the shell's > creates would be.
    }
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
  const SignalsHeld held;
  const bool renamed = ::rename(from.c_str(), to.c_str()) == 0;
  const int error = errno;
  Forget(from);
  errno = error;
  return renamed;
}

void Remove(const std::string& path) {
  const SignalsHeld held;
  ::unlink(path.c_str());
  Forget(path);
}

bool IsTerminal(int fd) { return ::isatty(fd) == 1; }

grading::Destination DestinationOf(int fd) {
  if (IsTerminal(fd)) return grading::Destination::kTerminal;
  struct stat info {};
  return ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) ? grading::Destination::kFile
                                                          : grading::Destination::kPipe;
}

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

bool WriteAllAt(int fd, const char* data, std::size_t size, uint64_t at) {
  while (size > 0) {
    const ssize_t n = ::pwrite(fd, data, size, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      errno = EIO;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
    at += static_cast<uint64_t>(n);
  }
  return true;
}

namespace {

// Whether the terminals of this process read Shift-JIS, by the locale that
// sets the character type (LC_ALL, LC_CTYPE, LANG, as POSIX orders them).
bool TerminalReadsShiftJis() {
  for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = getenv(variable);
    if (value != nullptr && *value != '\0') return grading::LocaleReadsShiftJis(value);
  }
  return false;
}

}  // namespace

bool WriteText(int fd, const std::string& text) {
  static const bool shiftJis = TerminalReadsShiftJis();
  if (!shiftJis || !IsTerminal(fd)) return WriteAll(fd, text.data(), text.size());
  std::string converted;
  grading::Transcoder(grading::Encoding::kUtf8, grading::Encoding::kShiftJis)
      .Convert(text.data(), text.size(), &converted);
  return WriteAll(fd, converted.data(), converted.size());
}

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

bool CreateNew(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// A terminal here belongs to a shell or a window that outlives the program.
bool ConsoleClosesAtExit() { return false; }

void WaitForKey() {}

int EndAsStopped(int signal) {
  std::signal(signal, SIG_DFL);
  std::raise(signal);
  return 128 + signal;
}

}  // namespace qx_mark::cli::os

#endif  // _WIN32
