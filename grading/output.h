// How the batch grader writes a row: the output buffer, integers, CSV fields
// and JSON strings.
//
// The buffer and the integer formatting run for every row, so they are
// defined here, where the grader's compiler can inline them.
#ifndef QXMARK_TOOLS_BATCH_OUTPUT_H
#define QXMARK_TOOLS_BATCH_OUTPUT_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "grading/grader.h"

namespace qxmark::batch::detail {

// Rows up to this long take the fast path out.
inline constexpr std::size_t kShortRow = 192;

// Output goes through one buffer handed to the sink only when full, so a row
// costs a few memcpy calls and no system call. After a write error the
// buffer drops everything; the grader notices and stops.
class Buffer {
 public:
  Buffer(Sink* sink, std::size_t capacity)
      : sink_(sink), data_(capacity < kShortRow + 64 ? kShortRow + 64 : capacity) {}

  void Append(const char* p, std::size_t n) {
    if (n > data_.size() - size_) {
      Flush();
      if (n > data_.size()) {
        if (!failed_ && !sink_->Write(p, n)) failed_ = true;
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
  // Room for n more bytes (n at most kShortRow + 64); Commit says how many
  // were used.
  char* Reserve(std::size_t n) {
    if (n > data_.size() - size_) Flush();
    return data_.data() + size_;
  }
  void Commit(std::size_t n) { size_ += n; }

  void Flush() {
    if (size_ > 0 && !failed_ && !sink_->Write(data_.data(), size_)) failed_ = true;
    size_ = 0;
  }
  bool failed() const { return failed_; }

 private:
  Sink* sink_;
  std::vector<char> data_;
  std::size_t size_ = 0;
  bool failed_ = false;
};

// Scores below 10000 in magnitude, nearly all of them, are written without a
// branch per digit: four digits into a word, the leading zeros shifted out.
// Writes 5 bytes at out whatever the length.
inline char* FormatSmallInt(int32_t value, char* out) {
  const uint32_t v = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  *out = '-';
  out += value < 0 ? 1 : 0;
  const uint32_t word = (v / 1000) | ((v / 100 % 10) << 8) | ((v / 10 % 10) << 16) |
                        ((v % 10) << 24) | 0x30303030u;
  const unsigned digits = 1u + (v >= 10 ? 1u : 0u) + (v >= 100 ? 1u : 0u) + (v >= 1000 ? 1u : 0u);
  const uint32_t shifted = word >> ((4 - digits) * 8);
  std::memcpy(out, &shifted, 4);  // little-endian: first digit first
  return out + digits;
}

inline char* FormatInt(int64_t value, char* out) {
  uint64_t v = value < 0 ? 0u - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  char digits[20];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  if (value < 0) *out++ = '-';
  while (n > 0) *out++ = digits[--n];
  return out;
}

// A CSV field, quoted (its quotes doubled) only when it holds a comma, a
// quote or a line end.
void AppendCsvField(Buffer* out, const char* p, std::size_t n);

// A JSON string. JSON text is UTF-8, so bytes that are not (a Shift-JIS name
// column, say) become U+FFFD.
void AppendJsonString(Buffer* out, const char* text, std::size_t n);

}  // namespace qxmark::batch::detail

#endif  // QXMARK_TOOLS_BATCH_OUTPUT_H
