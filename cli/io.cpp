#include "cli/io.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "cli/os.h"
#include "grading/arguments.h"
#include "grading/messages.h"

namespace qx_mark::cli {

bool WriteAll(int fd, const std::string& text, std::string* why) {
  FdSink sink(fd);
  if (sink.Write(text.data(), text.size())) return true;
  *why = grading::message::WriteFailed(os::UserLang(), errno);
  return false;
}

int Print(const char* prefix, const std::string& text) {
  if (os::WriteText(kStdout, text)) return 0;
  const std::string why = grading::message::WriteFailed(os::UserLang(), errno);
  os::WriteText(kStderr, std::string(prefix) + ": " + why + "\n");
  return 2;
}

void Progress::Update(uint64_t done) {
  if (!enabled_) return;
  const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::steady_clock::now().time_since_epoch())
                         .count();
  if (shown_ && ms - lastMs_ < 200) return;
  lastMs_ = ms;
  if (done > total_) total_ = done;  // the file grew while read
  const uint64_t mib = uint64_t{1} << 20;
  char line[96];
  std::snprintf(line, sizeof line, ": %3u%% (%llu of %llu MiB)",
                static_cast<unsigned>(done * 100 / total_),
                static_cast<unsigned long long>(done / mib),
                static_cast<unsigned long long>((total_ + mib - 1) / mib));
  os::WriteText(kStderr, "\r" + std::string(program_) + line);
  shown_ = true;
}

void Progress::Clear() {
  if (!shown_) return;
  os::WriteText(kStderr, "\r\x1b[K");
  shown_ = false;
}

std::ptrdiff_t FdSource::Read(char* buffer, std::size_t capacity) {
  const std::ptrdiff_t n = os::ReadSome(fd_, buffer, capacity, stop_);
  if (n > 0) {
    done_ += static_cast<uint64_t>(n);
    progress_->Update(done_);
  }
  return n;
}

bool FdSource::Ready() { return os::InputWaiting(fd_); }

bool FdSink::Write(const char* data, std::size_t size) {
  if (progress_ != nullptr) progress_->Clear();
  return os::WriteAll(fd_, data, size);
}

namespace {

// Where the last character that starts in p[0..n) would end past n: the
// length of the whole characters before it, or n when none is cut.
std::size_t WholeCharacters(const char* p, std::size_t n) {
  for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
    const auto byte = static_cast<unsigned char>(p[n - back]);
    if (byte < 0x80) return n;  // ASCII ends the text whole
    if (byte < 0xC0) continue;  // a continuation byte: look further back
    const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
    return length > back ? n - back : n;  // a lead byte: is its character all here?
  }
  return n;
}

}  // namespace

bool TextSink::Write(const char* data, std::size_t size) {
  if (progress_ != nullptr) progress_->Clear();
  // At most a MiB at a time: a console takes its characters in one piece.
  const std::size_t kPiece = std::size_t{1} << 20;
  while (size > 0) {
    std::string text;
    text.swap(held_);
    const std::size_t take = size < kPiece ? size : kPiece;
    text.append(data, take);
    data += take;
    size -= take;
    const std::size_t whole = WholeCharacters(text.data(), text.size());
    held_.assign(text, whole, std::string::npos);
    text.resize(whole);
    if (!text.empty() && !os::WriteText(fd_, text)) return false;
  }
  return true;
}

bool TextSink::Finish() {
  std::string text;
  text.swap(held_);
  return text.empty() || os::WriteText(fd_, text);
}

bool FdSink::WriteAt(const char* data, std::size_t size, uint64_t at) {
  return os::WriteAllAt(fd_, data, size, at);
}

namespace {

std::string CannotWrite(const std::string& path, int error) {
  return grading::message::Say(os::UserLang(), grading::message::Id::kCannotWrite,
                               {grading::Visible(path.c_str()), std::strerror(error)});
}

std::string FolderNotWritable(const std::string& path, const std::string& folder, int error) {
  return grading::message::Say(
      os::UserLang(), grading::message::Id::kFolderNotWritable,
      {grading::Visible(path.c_str()), grading::Visible(folder.c_str()), std::strerror(error)});
}

std::string FolderOf(const std::string& path) {
#ifdef _WIN32
  const std::size_t slash = path.find_last_of("/\\:");
#else
  const std::size_t slash = path.rfind('/');
#endif
  if (slash == std::string::npos) return ".";
  return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

}  // namespace

bool OutputFile::Open(const std::string& path, int input, std::string* why, bool* sameAsInput) {
  path_ = path;
  *sameAsInput = os::SameFileAsPath(input, path);
  if (*sameAsInput) return false;
  os::FileFacts facts;
  if (os::DescribePath(path, &facts) && !facts.regular && !facts.directory) {
    // A pipe, a terminal, a device: opened by the name as given, as >
    // opens it, the system following its links (/dev/stdout on a pipe
    // leads to a name no program could follow itself).
    fd_ = os::OpenForWriting(path);
    if (fd_ < 0) *why = CannotWrite(path, errno);
    return fd_ >= 0;
  }
  // Written where the shell's > would write: through a link, to the file
  // it leads to, which the temporary is made beside.
  if (!os::FollowLinks(path, &target_)) {
    *why = CannotWrite(path, errno);
    return false;
  }
  const bool exists = os::DescribePath(target_, &facts);
  if (exists && facts.directory) {
    *why = CannotWrite(path, EISDIR);
    return false;
  }
  if (exists && !facts.regular) {
    fd_ = os::OpenForWriting(target_);
    if (fd_ < 0) *why = CannotWrite(path, errno);
    return fd_ >= 0;
  }
  // A file the shell could not open for writing is refused, though the
  // rename could replace it.
  if (exists && !os::MayWrite(target_)) {
    *why = CannotWrite(path, errno);
    return false;
  }
  fd_ = os::CreateBeside(target_, &temporary_);
  if (fd_ < 0) {
    const int error = errno;
    // The file itself may be written; its folder is what refuses.
    *why = exists && (error == EACCES || error == EPERM || error == EROFS)
               ? FolderNotWritable(path, FolderOf(target_), error)
               : CannotWrite(path, error);
  }
  return fd_ >= 0;
}

bool OutputFile::Commit(std::string* why) {
  if (fd_ >= 0) os::Close(fd_);
  fd_ = -1;
  if (temporary_.empty()) return true;
  if (!os::ReplaceWith(temporary_, target_)) {
    *why = CannotWrite(path_, errno);
    Discard();
    return false;
  }
  temporary_.clear();
  return true;
}

void OutputFile::Discard() {
  if (fd_ >= 0) os::Close(fd_);
  fd_ = -1;
  if (!temporary_.empty()) os::Remove(temporary_);
  temporary_.clear();
}

}  // namespace qx_mark::cli
