// In-memory streams for the CSV side's tests: a Source handing out its bytes
// in pieces of a chosen size, and a Sink failing with a chosen errno.
#ifndef QX_MARK_TESTS_BATCH_READER_SOURCE_H
#define QX_MARK_TESTS_BATCH_READER_SOURCE_H

#include <cerrno>
#include <cstring>
#include <string>

#include "csv/stream.h"

namespace qx_mark::testing {

class MemorySource : public csv::Source {
 public:
  MemorySource(std::string data, std::size_t piece) : data_(std::move(data)), piece_(piece) {}
  std::ptrdiff_t Read(char* buffer, std::size_t capacity) override {
    std::size_t n = data_.size() - at_;
    if (n > piece_) n = piece_;
    if (n > capacity) n = capacity;
    std::memcpy(buffer, data_.data() + at_, n);
    at_ += n;
    return static_cast<std::ptrdiff_t>(n);
  }

 private:
  std::string data_;
  std::size_t piece_;
  std::size_t at_ = 0;
};

// Fails every write with the given errno.
struct FailingSink : csv::Sink {
  explicit FailingSink(int e) : error(e) {}
  bool Write(const char*, std::size_t) override {
    errno = error;
    return false;
  }
  int error;
};

}  // namespace qx_mark::testing

#endif  // QX_MARK_TESTS_BATCH_READER_SOURCE_H
