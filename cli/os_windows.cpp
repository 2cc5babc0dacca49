// cli/os.h on Windows, through the C runtime's descriptors and the handles
// beneath them. Text is UTF-8 inside the command, as on other systems: file
// names are converted to UTF-16 for the system, and text for a person is
// written to a console as characters.
#ifdef _WIN32

#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include "cli/os.h"

#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif

namespace qx_mark::cli::os {
namespace {

HANDLE HandleOf(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

// UTF-8 to UTF-16; false if text is not UTF-8.
bool Widen(const char* text, int size, std::wstring* out) {
  out->clear();
  if (size == 0) return true;
  const int n = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, size, nullptr, 0);
  if (n <= 0) return false;
  out->resize(static_cast<std::size_t>(n));
  return ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, size, &(*out)[0], n) == n;
}

bool IsConsole(HANDLE handle) {
  DWORD mode = 0;
  return handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode) != 0;
}

}  // namespace

std::string Utf8(const wchar_t* text) {
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return std::string();
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], n, nullptr, nullptr);
  out.resize(static_cast<std::size_t>(n - 1));  // the NUL
  return out;
}

grading::Lang UserLang() {
  // A locale variable set by hand (a Unix-like shell) says it; else the
  // language Windows shows its own texts in.
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') return grading::LangOfLocaleName(value);
  }
  return PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_JAPANESE ? grading::Lang::kJa
                                                                    : grading::Lang::kEn;
}

void UseBinaryStandardStreams() {
  ::_setmode(0, _O_BINARY);
  ::_setmode(1, _O_BINARY);
}

int OpenForReading(const char* path) {
  std::wstring name;
  if (!Widen(path, static_cast<int>(std::char_traits<char>::length(path)), &name)) {
    errno = EINVAL;
    return -1;
  }
  // The C runtime cannot open a folder; say what it is rather than that
  // access was denied.
  const DWORD attributes = ::GetFileAttributesW(name.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    errno = EISDIR;
    return -1;
  }
  return ::_wopen(name.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}

void Close(int fd) { ::_close(fd); }

FileFacts Describe(int fd) {
  struct _stat64 info {};
  FileFacts facts;
  if (::_fstat64(fd, &info) != 0) return facts;
  facts.regular = (info.st_mode & _S_IFMT) == _S_IFREG;
  facts.directory = (info.st_mode & _S_IFMT) == _S_IFDIR;
  if (facts.regular) facts.size = static_cast<uint64_t>(info.st_size);
  return facts;
}

bool SameFile(int a, int b) {
  if (!Describe(a).regular || !Describe(b).regular) return false;
  // The C runtime's st_ino is always 0: a file's identity is its volume and
  // its index there.
  BY_HANDLE_FILE_INFORMATION first{}, second{};
  if (::GetFileInformationByHandle(HandleOf(a), &first) != 0 &&
      ::GetFileInformationByHandle(HandleOf(b), &second) != 0) {
    return first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
           first.nFileIndexHigh == second.nFileIndexHigh &&
           first.nFileIndexLow == second.nFileIndexLow;
  }
  // A handle opened for writing alone may not be asked for that; its path
  // can always be.
  wchar_t firstPath[MAX_PATH * 4], secondPath[MAX_PATH * 4];
  const DWORD n = ::GetFinalPathNameByHandleW(HandleOf(a), firstPath, MAX_PATH * 4, 0);
  const DWORD m = ::GetFinalPathNameByHandleW(HandleOf(b), secondPath, MAX_PATH * 4, 0);
  return n > 0 && n < MAX_PATH * 4 && m > 0 && m < MAX_PATH * 4 &&
         ::CompareStringOrdinal(firstPath, static_cast<int>(n), secondPath, static_cast<int>(m),
                                TRUE) == CSTR_EQUAL;
}

bool SameFileAsPath(int fd, const std::string& path) {
  std::wstring name;
  if (!Describe(fd).regular || !Widen(path.data(), static_cast<int>(path.size()), &name)) {
    return false;
  }
  // Opened for nothing but its identity, whoever else has it open.
  const HANDLE other =
      ::CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (other == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION first{}, second{};
  const bool same = ::GetFileInformationByHandle(HandleOf(fd), &first) != 0 &&
                    ::GetFileInformationByHandle(other, &second) != 0 &&
                    (second.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
                    first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
                    first.nFileIndexHigh == second.nFileIndexHigh &&
                    first.nFileIndexLow == second.nFileIndexLow;
  ::CloseHandle(other);
  return same;
}

bool DescribePath(const std::string& path, FileFacts* facts) {
  std::wstring name;
  struct _stat64 info {};
  if (!Widen(path.data(), static_cast<int>(path.size()), &name)) {
    errno = EINVAL;
    return false;
  }
  if (::_wstat64(name.c_str(), &info) != 0) return false;
  facts->regular = (info.st_mode & _S_IFMT) == _S_IFREG;
  facts->directory = (info.st_mode & _S_IFMT) == _S_IFDIR;
  facts->size = facts->regular ? static_cast<uint64_t>(info.st_size) : 0;
  return true;
}

// Links are left to the system: a rename onto a symbolic link replaces the
// link, as on Windows a program's own replace does.
bool FollowLinks(const std::string& path, std::string* target) {
  *target = path;
  return true;
}

// The read-only attribute, which is what refuses an open for writing here.
bool MayWrite(const std::string& path) {
  std::wstring name;
  if (!Widen(path.data(), static_cast<int>(path.size()), &name)) {
    errno = EINVAL;
    return false;
  }
  return ::_waccess(name.c_str(), 2) == 0;
}

// Owner and signals are left as they are: the file is this user's, and
// Ctrl+C and Ctrl+Break stop the run through CatchStopSignals, whose caller
// removes the file.
int CreateBeside(const std::string& path, std::string* name) {
  const std::size_t slash = path.find_last_of("/\\:");
  const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
  const std::string stem = path.substr(0, base) + ".qxmark-";
  // A unique ending by trying: the time and the process make a clash rare,
  // and _O_EXCL refuses one.
  unsigned long long seed =
      ::GetTickCount64() ^ (static_cast<unsigned long long>(::GetCurrentProcessId()) << 32);
  for (int attempt = 0; attempt < 100; ++attempt) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string ending;
    for (unsigned long long v = seed >> 16; ending.size() < 6; v /= 36) ending += digits[v % 36];
    std::wstring wide;
    if (!Widen((stem + ending).data(), static_cast<int>(stem.size() + ending.size()), &wide)) {
      errno = EINVAL;
      return -1;
    }
    int fd = -1;
    const errno_t error =
        ::_wsopen_s(&fd, wide.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY | _O_NOINHERIT,
                    _SH_DENYNO, _S_IREAD | _S_IWRITE);
    if (error == 0) {
      *name = stem + ending;
      return fd;
    }
    if (error != EEXIST) {
      errno = error;
      return -1;
    }
  }
  errno = EEXIST;
  return -1;
}

int OpenForWriting(const std::string& path) {
  std::wstring name;
  if (!Widen(path.data(), static_cast<int>(path.size()), &name)) {
    errno = EINVAL;
    return -1;
  }
  return ::_wopen(name.c_str(), _O_WRONLY | _O_BINARY | _O_NOINHERIT);
}

bool ReplaceWith(const std::string& from, const std::string& to) {
  std::wstring source, target;
  if (!Widen(from.data(), static_cast<int>(from.size()), &source) ||
      !Widen(to.data(), static_cast<int>(to.size()), &target)) {
    errno = EINVAL;
    return false;
  }
  if (::MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING) != 0) return true;
  errno = ::GetLastError() == ERROR_ACCESS_DENIED ? EACCES : EIO;
  return false;
}

void Remove(const std::string& path) {
  std::wstring name;
  if (Widen(path.data(), static_cast<int>(path.size()), &name)) ::_wunlink(name.c_str());
}

// _isatty is true for any character device, the NUL device too.
bool IsTerminal(int fd) { return IsConsole(HandleOf(fd)); }

grading::Destination DestinationOf(int fd) {
  const HANDLE handle = HandleOf(fd);
  if (IsConsole(handle)) return grading::Destination::kTerminal;
  return ::GetFileType(handle) == FILE_TYPE_DISK ? grading::Destination::kFile
                                                 : grading::Destination::kPipe;
}

void UseTerminalEscapes(int fd) {
  const HANDLE handle = HandleOf(fd);
  DWORD mode = 0;
  if (IsConsole(handle) && ::GetConsoleMode(handle, &mode) != 0) {
    ::SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
  }
}

std::ptrdiff_t ReadSome(int fd, char* buffer, std::size_t capacity,
                        const volatile std::sig_atomic_t* stop) {
  if (stop != nullptr && *stop != 0) {
    errno = EINTR;
    return -1;
  }
  // Descriptors here block; a Ctrl+C ends a console read, and the caller
  // sees the stop after it.
  const unsigned size = capacity > INT_MAX ? INT_MAX : static_cast<unsigned>(capacity);
  return ::_read(fd, buffer, size);
}

bool InputWaiting(int fd) {
  const HANDLE handle = HandleOf(fd);
  switch (::GetFileType(handle)) {
    case FILE_TYPE_DISK:
      return true;
    case FILE_TYPE_PIPE: {
      DWORD available = 0;
      if (::PeekNamedPipe(handle, nullptr, 0, nullptr, &available, nullptr) == 0) {
        return true;  // closed or failing: the read will tell
      }
      return available > 0;
    }
    default:  // a console waits for a whole line; pass on what is done
      return false;
  }
}

bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const unsigned chunk = size > INT_MAX ? INT_MAX : static_cast<unsigned>(size);
    const int n = ::_write(fd, data, chunk);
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

// WriteFile at the offset an OVERLAPPED gives, which a handle opened
// without FILE_FLAG_OVERLAPPED takes as the place of that one write.
bool WriteAllAt(int fd, const char* data, std::size_t size, uint64_t at) {
  const HANDLE handle = HandleOf(fd);
  while (size > 0) {
    const DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
    OVERLAPPED place{};
    place.Offset = static_cast<DWORD>(at & 0xFFFFFFFFu);
    place.OffsetHigh = static_cast<DWORD>(at >> 32);
    DWORD written = 0;
    if (::WriteFile(handle, data, chunk, &written, &place) == 0) {
      errno = ::GetLastError() == ERROR_DISK_FULL ? ENOSPC : EIO;
      return false;
    }
    if (written == 0) {
      errno = EIO;
      return false;
    }
    data += written;
    size -= written;
    at += written;
  }
  return true;
}

bool WriteText(int fd, const std::string& text) {
  const HANDLE handle = HandleOf(fd);
  if (!IsConsole(handle)) return WriteAll(fd, text.data(), text.size());
  // Bytes that are not UTF-8 become U+FFFD rather than reach the console
  // as its code page's characters.
  std::wstring wide;
  if (!text.empty()) {
    const int size = static_cast<int>(text.size());
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    if (n <= 0) {
      errno = EINVAL;
      return false;
    }
    wide.resize(static_cast<std::size_t>(n));
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, &wide[0], n);
  }
  const wchar_t* p = wide.data();
  std::size_t left = wide.size();
  while (left > 0) {
    DWORD written = 0;
    const DWORD chunk = left > 8192 ? 8192 : static_cast<DWORD>(left);
    if (::WriteConsoleW(handle, p, chunk, &written, nullptr) == 0 || written == 0) {
      errno = EIO;
      return false;
    }
    p += written;
    left -= written;
  }
  return true;
}

void CatchStopSignals(void (*onSignal)(int), bool) {
  // The C runtime calls the handler on a thread of its own when Ctrl+C or
  // Ctrl+Break is pressed; SIGTERM is only ever raised by the program itself.
  for (const int signal : {SIGINT, SIGBREAK, SIGTERM}) {
    const auto old = std::signal(signal, onSignal);
    if (old == SIG_IGN) std::signal(signal, SIG_IGN);
  }
}

bool CreateNew(const std::string& path) {
  std::wstring wide;
  if (!Widen(path.data(), static_cast<int>(path.size()), &wide)) {
    errno = EINVAL;
    return false;
  }
  int fd = -1;
  const errno_t error =
      ::_wsopen_s(&fd, wide.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY | _O_NOINHERIT,
                  _SH_DENYNO, _S_IREAD | _S_IWRITE);
  if (error != 0) {
    errno = error;
    return false;
  }
  ::_close(fd);
  return true;
}

bool ConsoleClosesAtExit() {
  if (!IsConsole(HandleOf(0)) || !IsConsole(HandleOf(1))) return false;
  // A console opened from cmd or PowerShell lists the shell too.
  DWORD processes[2];
  return ::GetConsoleProcessList(processes, 2) == 1;
}

void WaitForKey() {
  const HANDLE input = HandleOf(0);
  // Keys pressed while the program ran do not count.
  ::FlushConsoleInputBuffer(input);
  INPUT_RECORD record;
  DWORD read = 0;
  while (::ReadConsoleInputW(input, &record, 1, &read) != 0 && read == 1) {
    if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown) return;
  }
}

int EndAsStopped(int) {
  // What a console program that Ctrl+C ends reports.
  return static_cast<int>(STATUS_CONTROL_C_EXIT);
}

}  // namespace qx_mark::cli::os

#endif  // _WIN32
