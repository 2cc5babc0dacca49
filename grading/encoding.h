// Text conversion between the library's code page 932 and UTF-8, through
// the C library's iconv. Every conversion qxmark makes goes through here.
#ifndef QX_MARK_GRADING_ENCODING_H
#define QX_MARK_GRADING_ENCODING_H

#include <iconv.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace qx_mark::grading {

enum class Encoding : uint8_t { kUtf8, kShiftJis };

// iconv's name of each encoding; Shift-JIS means code page 932, the
// Windows form the library writes.
const char* IconvName(Encoding encoding);

class Converter {
 public:
  Converter(Encoding from, Encoding to);
  // By iconv's names, for conversions beyond the two encodings.
  Converter(const char* fromName, const char* toName);
  ~Converter();
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  // False when iconv has no such conversion.
  bool ready() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // Replaces out with the converted text; false (out undefined) if some
  // byte sequence has no conversion.
  bool Convert(const char* p, std::size_t n, std::string* out);

 private:
  iconv_t cd_;
};

}  // namespace qx_mark::grading

#endif  // QX_MARK_GRADING_ENCODING_H
