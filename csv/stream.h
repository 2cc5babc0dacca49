// The two byte-stream interfaces the CSV side reads and writes through, and
// the output buffer in front of a Sink. Files, pipes and memory all plug in
// here, so the command, the tests and the fuzzer drive the same code.
#ifndef QX_MARK_CSV_STREAM_H
#define QX_MARK_CSV_STREAM_H

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace qx_mark::csv {

// Leaves new elements uninitialized, so that a large buffer of bytes costs
// memory only where it is used, and nothing to fill.
template <class T>
struct Uninitialized : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = Uninitialized<U>;
  };
  Uninitialized() = default;
  template <class U>
  Uninitialized(const Uninitialized<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};
using Bytes = std::vector<char, Uninitialized<char>>;

class Source {
 public:
  virtual ~Source() = default;
  // Up to capacity bytes into buffer; returns the count, 0 at the end of the
  // input, or -1 after a read error (with errno set).
  virtual std::ptrdiff_t Read(char* buffer, std::size_t capacity) = 0;
  // False when a Read now would wait for bytes (a slow pipe, say).
  virtual bool Ready() { return true; }
};

class Sink {
 public:
  virtual ~Sink() = default;
  // Writes all of data; false after a write error (with errno set).
  virtual bool Write(const char* data, std::size_t size) = 0;
  // Whether WriteAt may be used instead of Write: a sink that owns the
  // whole of what it writes to (a new file, say) and can write anywhere in
  // it. A run then writes each piece of its output at its place as soon as
  // the sizes before it are known, and never calls Write.
  virtual bool Positional() const { return false; }
  // Writes all of data at byte offset `at`, 0 being the first byte of the
  // output. Called from several threads at once, for ranges that do not
  // overlap. False after a write error (with errno set).
  virtual bool WriteAt(const char*, std::size_t, uint64_t) {
    errno = ENOTSUP;
    return false;
  }
};

// Collects bytes in a string: text built once through a Buffer, and the
// tests' and fuzzers' view of what a run wrote.
struct StringSink : Sink {
  bool Write(const char* data, std::size_t size) override {
    text.append(data, size);
    return true;
  }
  std::string text;
};

// Output goes through one buffer handed to the sink only when full or
// flushed, so a row costs a few memcpy calls and no system call. After a
// write error the buffer drops everything and keeps the error's errno; the
// writer's owner notices and stops.
class Buffer {
 public:
  // The most Reserve may ask for; the buffer is never smaller.
  static constexpr std::size_t kMaxReserve = 256;

  Buffer(Sink* sink, std::size_t capacity)
      : sink_(sink), data_(capacity < kMaxReserve ? kMaxReserve : capacity) {}

  void Append(const char* p, std::size_t n) {
    if (n > data_.size() - size_) {
      Flush();
      if (n > data_.size()) {
        Pass(p, n);
        return;
      }
    }
    std::memcpy(data_.data() + size_, p, n);
    size_ += n;
  }
  void Append(const std::string& s) { Append(s.data(), s.size()); }
  void Put(char c) {
    if (size_ == data_.size()) Flush();
    data_[size_++] = c;
  }
  // Room for n more bytes (n <= kMaxReserve); Commit says how many were used.
  char* Reserve(std::size_t n) {
    if (n > data_.size() - size_) Flush();
    return data_.data() + size_;
  }
  void Commit(std::size_t n) { size_ += n; }

  void Flush() {
    if (size_ > 0) Pass(data_.data(), size_);
    size_ = 0;
  }
  bool failed() const { return error_ != 0; }
  // A write of this buffer's output made elsewhere (at its place) failed:
  // the buffer fails as if its own write had.
  void Fail(int error) {
    if (error_ == 0) error_ = error != 0 ? error : EIO;
  }
  int error() const { return error_; }  // errno of the failed write, or 0

 private:
  void Pass(const char* p, std::size_t n) {
    if (error_ == 0 && !sink_->Write(p, n)) error_ = errno != 0 ? errno : EIO;
  }

  Sink* sink_;
  Bytes data_;
  std::size_t size_ = 0;
  int error_ = 0;
};

}  // namespace qx_mark::csv

#endif  // QX_MARK_CSV_STREAM_H
