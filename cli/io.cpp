#include "cli/io.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "grading/messages.h"

namespace qx_mark::cli {

bool WriteAll(int fd, const std::string& text, std::string* why) {
  FdSink sink(fd);
  if (sink.Write(text.data(), text.size())) return true;
  *why = grading::message::WriteFailed(errno);
  return false;
}

int Print(const char* prefix, const std::string& text) {
  std::string why;
  if (WriteAll(STDOUT_FILENO, text, &why)) return 0;
  std::fprintf(stderr, "%s: %s\n", prefix, why.c_str());
  return 2;
}

void Progress::Update(uint64_t done) {
  if (!enabled_) return;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const int64_t ms = static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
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

std::ptrdiff_t FdSource::Read(char* buffer, std::size_t capacity) {
  for (;;) {
    // A stop that came while the grader was busy must not leave the next
    // read waiting for input that may never come.
    if (stop_ != nullptr && *stop_ != 0) {
      errno = EINTR;
      return -1;
    }
    const ssize_t n = ::read(fd_, buffer, capacity);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && WouldBlock(errno)) {
      if (!WaitFor(fd_, POLLIN)) return -1;
      continue;
    }
    if (n > 0) {
      done_ += static_cast<uint64_t>(n);
      progress_->Update(done_);
    }
    return n;
  }
}

bool FdSource::Ready() {
  pollfd p{fd_, POLLIN, 0};
  return ::poll(&p, 1, 0) != 0;  // an error too: the read will tell
}

bool FdSink::Write(const char* data, std::size_t size) {
  if (progress_ != nullptr) progress_->Clear();
  while (size > 0) {
    const ssize_t n = ::write(fd_, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && WouldBlock(errno)) {
      if (!WaitFor(fd_, POLLOUT)) return false;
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

}  // namespace qx_mark::cli
