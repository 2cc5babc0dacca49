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
  std::fprintf(stderr, "%s: %s\n", prefix,
               grading::message::WriteFailed(os::UserLang(), errno).c_str());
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
  std::fprintf(stderr, "\r%s: %3u%% (%llu of %llu MiB)", program_,
               static_cast<unsigned>(done * 100 / total_),
               static_cast<unsigned long long>(done / mib),
               static_cast<unsigned long long>((total_ + mib - 1) / mib));
  std::fflush(stderr);
  shown_ = true;
}

void Progress::Clear() {
  if (!shown_) return;
  std::fputs("\r\x1b[K", stderr);
  std::fflush(stderr);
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
  // Written where the shell's > would write: through a link, to the file
  // it leads to, which the temporary is made beside.
  if (!os::FollowLinks(path, &target_)) {
    *why = CannotWrite(path, errno);
    return false;
  }
  os::FileFacts facts;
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
