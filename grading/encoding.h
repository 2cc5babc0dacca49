// Text conversion between UTF-8 and Shift-JIS (code page 932, the form the
// library writes), with tables of the engine's own (tables/cp932_tables.h,
// generated from glibc's "CP932" converter and held equal to it by tests).
// Every conversion qxmark makes goes through here.
#ifndef QX_MARK_GRADING_ENCODING_H
#define QX_MARK_GRADING_ENCODING_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace qx_mark::grading {

enum class Encoding : uint8_t { kUtf8, kShiftJis };

// The name messages use.
const char* DisplayName(Encoding encoding);

// Length of the well-formed UTF-8 sequence at p (n bytes available), or 0.
std::size_t Utf8SequenceLength(const unsigned char* p, std::size_t n);

// Writes code point cp (a scalar value, at most U+10FFFF) as UTF-8 at d,
// which has room for 4 bytes; returns the end of what was written.
inline char* PutUtf8(char* d, uint32_t cp) {
  if (cp < 0x80) {
    *d++ = static_cast<char>(cp);
  } else if (cp < 0x800) {
    *d++ = static_cast<char>(0xC0 | cp >> 6);
    *d++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *d++ = static_cast<char>(0xE0 | cp >> 12);
    *d++ = static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    *d++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *d++ = static_cast<char>(0xF0 | cp >> 18);
    *d++ = static_cast<char>(0x80 | (cp >> 12 & 0x3F));
    *d++ = static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    *d++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
  return d;
}

// Converts text from one encoding to another; from and to may be the same,
// and then the text is checked. Nothing is dropped or replaced silently:
// Convert counts what it could not carry over. Holds no state between calls
// and may be used from several threads at once.
class Transcoder {
 public:
  Transcoder(Encoding from, Encoding to);

  // Replaces out with p[0..n) converted. A byte sequence that is not valid in
  // the source encoding, or a character the target cannot hold, becomes one
  // replacement (U+FFFD in UTF-8, '?' in Shift-JIS). Returns how many there
  // were. In Shift-JIS a byte that neither is a character nor starts a pair
  // with the byte after it is one invalid sequence, and the next byte is read
  // afresh (a lead byte followed by a byte that cannot end its pair loses
  // only the lead byte); in UTF-8 every byte that does not start a
  // well-formed sequence is one. Characters the target cannot hold include
  // the tag characters U+E0000..U+E007F.
  std::size_t Convert(const char* p, std::size_t n, std::string* out) const;

 private:
  Encoding from_;
  Encoding to_;
};

}  // namespace qx_mark::grading

#endif  // QX_MARK_GRADING_ENCODING_H
