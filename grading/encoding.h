// Text conversion between UTF-8 and Shift-JIS (code page 932, the form the
// library writes), through the C library's iconv. Every conversion qxmark
// makes goes through here.
#ifndef QX_MARK_GRADING_ENCODING_H
#define QX_MARK_GRADING_ENCODING_H

#include <iconv.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace qx_mark::grading {

enum class Encoding : uint8_t { kUtf8, kShiftJis };

// iconv's name of each encoding.
const char* IconvName(Encoding encoding);
// The name messages use.
const char* DisplayName(Encoding encoding);

// Length of the well-formed UTF-8 sequence at p (n bytes available), or 0.
std::size_t Utf8SequenceLength(const unsigned char* p, std::size_t n);

// Converts text from one encoding to another; from and to may be the same,
// and then the text is checked. Nothing is dropped or replaced silently:
// Convert counts the bytes it could not carry over.
class Transcoder {
 public:
  Transcoder(Encoding from, Encoding to);
  // By iconv's names, for conversions beyond the two encodings (tests).
  Transcoder(const char* fromName, const char* toName);
  ~Transcoder();
  Transcoder(const Transcoder&) = delete;
  Transcoder& operator=(const Transcoder&) = delete;

  // False when iconv has no such conversion.
  bool ready() const;

  // Replaces out with p[0..n) converted. A byte sequence that is not valid in
  // the source encoding, or a character the target cannot hold, becomes one
  // replacement (U+FFFD in UTF-8, '?' otherwise). Returns how many there were.
  std::size_t Convert(const char* p, std::size_t n, std::string* out);

 private:
  // Appends p[0..n) converted by iconv; returns the replacements made.
  std::size_t AppendConverted(const char* p, std::size_t n, const char* replacement,
                              std::string* out);

  bool fromUtf8_;
  bool toUtf8_;
  bool checkOnly_;  // same encoding: copy the input, use iconv only to check it
  iconv_t cd_ = reinterpret_cast<iconv_t>(-1);
};

}  // namespace qx_mark::grading

#endif  // QX_MARK_GRADING_ENCODING_H
