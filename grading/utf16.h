// UTF-16 as spreadsheets save "Unicode text": read by turning it into UTF-8
// before the CSV reader, written by turning the UTF-8 rows into UTF-16 after
// the row writer, so that the reader and the writers only ever see UTF-8.
#ifndef QX_MARK_GRADING_UTF16_H
#define QX_MARK_GRADING_UTF16_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace qx_mark::grading {

// The byte that stands for a UTF-16 code unit that is not part of a
// character (a lone surrogate, an odd last byte). It is never valid UTF-8,
// so the field holding it is reported as not converting, as any invalid
// input is, and written with U+FFFD.
inline constexpr char kNotUtf16 = '\xFF';

// UTF-16 to UTF-8, fed in pieces of any size.
class Utf16Decoder {
 public:
  explicit Utf16Decoder(bool bigEndian) : big_(bigEndian) {}
  // Appends p[0..n) converted; a character cut by the end of p is finished
  // by the next call.
  void Decode(const char* p, std::size_t n, std::string* out);
  // The input has ended: appends kNotUtf16 for what is left unfinished.
  void Finish(std::string* out);

 private:
  void Unit(uint32_t unit, std::string* out);

  bool big_;
  bool haveByte_ = false;  // one byte of a code unit is held in byte_
  unsigned char byte_ = 0;
  uint32_t high_ = 0;  // a high surrogate waiting for its low one, or 0
};

// UTF-8 to UTF-16, fed in pieces of any size. Bytes that are not UTF-8 (the
// grader writes none) become U+FFFD.
class Utf16Encoder {
 public:
  explicit Utf16Encoder(bool bigEndian) : big_(bigEndian) {}
  // Appends p[0..n) converted; a sequence cut by the end of p is finished by
  // the next call.
  void Encode(const char* p, std::size_t n, std::string* out);

 private:
  void Put(uint32_t unit, std::string* out) const;

  bool big_;
  unsigned char held_[4] = {};  // the start of a sequence cut by the last piece
  std::size_t heldSize_ = 0;
};

}  // namespace qx_mark::grading

#endif  // QX_MARK_GRADING_UTF16_H
