// What the command needs of the operating system: its standard streams, the
// input file, the terminal and the stop signals. One implementation per
// system, os_posix.cpp and os_windows.cpp (each compiles to nothing on the
// other), so that the rest of cli/ is the same everywhere. Descriptors are
// the C runtime's file descriptors on both.
#ifndef QX_MARK_CLI_OS_H
#define QX_MARK_CLI_OS_H

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <string>

#include "grading/batch.h"
#include "grading/lang.h"

namespace qx_mark::cli::os {

// The language the user reads messages in: a locale environment variable
// beginning with "ja" (LC_ALL, LC_MESSAGES, LANG, as POSIX orders them);
// on Windows, where these are seldom set, the user's display language.
grading::Lang UserLang();

// Standard input and output carry bytes as they are: on Windows no CR is
// added before LF or taken away. Nothing to do elsewhere.
void UseBinaryStandardStreams();

#ifdef _WIN32
// A UTF-16 text (a command-line word) as UTF-8; unpaired surrogates become
// U+FFFD.
std::string Utf8(const wchar_t* text);
#endif

// Opens the file at path (UTF-8) for reading: the descriptor, never one of
// the standard streams' numbers and not inherited by child processes, or -1
// with errno set.
int OpenForReading(const char* path);
void Close(int fd);

struct FileFacts {
  bool regular = false;  // a file on a disk, whose size is known
  bool directory = false;
  uint64_t size = 0;  // of a regular file
};
// What fd is; all false if that cannot be found out.
FileFacts Describe(int fd);

// Whether a and b are the same regular file.
bool SameFile(int a, int b);

// Whether the file at path (UTF-8) is the same regular file as fd.
bool SameFileAsPath(int fd, const std::string& path);

// What path names; false if nothing (errno set).
bool DescribePath(const std::string& path, FileFacts* facts);

// Where a write to path lands, as the system's open takes it: path itself,
// or for a symbolic link (or a chain of them) the name it finally leads to,
// whether that exists or not, so that the link stays a link. False with
// errno set (ELOOP for a loop). Windows: path itself.
bool FollowLinks(const std::string& path, std::string* target);

// Whether this process may open the existing file at path for writing, by
// the check open itself makes (the effective user and groups; root may
// write any file on a writable disk): false with errno set if not.
bool MayWrite(const std::string& path);

// Creates a new file in path's folder for writing, named ".qxmark-" and a
// unique ending: a name of its own length, so that a target whose name is
// as long as the system allows still has one. It gets the mode of the file
// at path if there is one (and its owner and group, where the system lets
// this process give them), else what a new file gets: its descriptor and
// *name, or -1 with errno set. Until ReplaceWith or Remove takes it, any
// signal that ends the program and can be caught removes it first (one
// such file at a time; the stop signals CatchStopSignals handles are left
// to it).
int CreateBeside(const std::string& path, std::string* name);

// Opens what exists at path (a device, a pipe) for writing as it is: the
// descriptor, or -1 with errno set.
int OpenForWriting(const std::string& path);

// Renames from onto to, replacing what is there; false with errno set.
// From then on (even when it fails) from is not removed on a signal.
bool ReplaceWith(const std::string& from, const std::string& to);

// Removes the file at path; it is not removed on a signal any more.
void Remove(const std::string& path);

// Whether fd is a terminal (a console on Windows).
bool IsTerminal(int fd);

// What writes to fd reach: a terminal (IsTerminal), a file on a disk, or
// anything else (a pipe, a device), which grading::RowsDelivery and
// grading::MessagesDelivery decide the path of.
grading::Destination DestinationOf(int fd);

// Lets the progress line's escape sequences (carriage return, erase line)
// work on the terminal fd, where they need turning on (Windows consoles).
void UseTerminalEscapes(int fd);

// One read of up to capacity bytes: the count, 0 at the end, or -1 with
// errno set. A descriptor set non-blocking by whoever handed it over is
// waited on. A read a signal interrupts is retried unless *stop is set; when
// *stop is set (before or during the wait) it fails with EINTR.
std::ptrdiff_t ReadSome(int fd, char* buffer, std::size_t capacity,
                        const volatile std::sig_atomic_t* stop);

// Whether a read of fd would return at once (data, the end, or an error).
bool InputWaiting(int fd);

// Writes all of data; false with errno set if it cannot.
bool WriteAll(int fd, const char* data, std::size_t size);

// Writes all of data at byte offset at of the file fd, leaving the file's
// position alone; from several threads at once. False with errno set.
bool WriteAllAt(int fd, const char* data, std::size_t size, uint64_t at);

// Writes text (UTF-8) meant to be read by a person. On a terminal it is
// written as characters: on a Windows console through its wide-character
// path, whatever the console's code page (a byte that is not UTF-8 shown as
// U+FFFD); elsewhere in the terminal's encoding (Shift-JIS where the locale
// names it, see grading::LocaleReadsShiftJis, else UTF-8 as it is). A file
// or a pipe gets the UTF-8 bytes. False with errno set.
bool WriteText(int fd, const std::string& text);

// SIGINT and SIGTERM (on Windows Ctrl+C and Ctrl+Break), and SIGHUP when
// hangUp is set (where there is one), call onSignal instead of ending the
// program; a signal the caller set to be ignored stays ignored. Without
// SA_RESTART, so that a read that waits returns.
void CatchStopSignals(void (*onSignal)(int), bool hangUp = false);

// Creates an empty file at path (UTF-8), failing if anything is there
// already: the name is then this program's, whatever else runs. False with
// errno set (EEXIST when taken).
bool CreateNew(const std::string& path);

// Whether the console the program reads and writes closes when it ends, so
// that what it wrote would vanish unread: on Windows, a console made for
// this program alone (a double click, a file dropped on it), with standard
// input and output both on it. Never when either is a pipe or a file, nor
// where there is no console; never on other systems.
bool ConsoleClosesAtExit();

// Waits until a key is pressed on the console of ConsoleClosesAtExit.
void WaitForKey();

// Ends the program as the stop signal would have ended it, now that the
// work done is written. Returns the exit status to use if it comes back.
int EndAsStopped(int signal);

}  // namespace qx_mark::cli::os

#endif  // QX_MARK_CLI_OS_H
