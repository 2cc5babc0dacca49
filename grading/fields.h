// Reading the batch grader's input fields: integers, header names, and
// field text quoted in a message.
//
// The integer parsers run for every field, so they are defined here, where
// the grader's compiler can inline them.
#ifndef QXMARK_TOOLS_BATCH_FIELDS_H
#define QXMARK_TOOLS_BATCH_FIELDS_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "csv/reader.h"

namespace qxmark::batch::detail {

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
inline constexpr bool kLittleEndian = true;
#else
inline constexpr bool kLittleEndian = false;
#endif

enum class IntParse : uint8_t { kOk, kEmpty, kNotInteger, kTooWide };

// The value of the n (1 to 8) decimal digits at p, all read as one word
// without a branch per digit; false if any of them is not a digit. Eight
// bytes at p must be readable, which the reader's padding guarantees.
inline bool ParseShortDigits(const char* p, std::size_t n, uint32_t* out) {
  uint64_t x;
  std::memcpy(&x, p, 8);
  // Little-endian: shifting left moves the n digits to the top bytes, and
  // the bytes below, made '0', are leading zeros.
  const auto shift = static_cast<unsigned>(8 - n) * 8u;
  x = (x << shift) | (0x3030303030303030ull & ~(~0ull << shift));
  constexpr uint64_t kHigh = 0xF0F0F0F0F0F0F0F0ull, kZeros = 0x3030303030303030ull;
  if ((x & kHigh) != kZeros || ((x + 0x0606060606060606ull) & kHigh) != kZeros) return false;
  // Pairs of digits, then quadruples, then the eight, each step a multiply.
  x = ((x & 0x0F0F0F0F0F0F0F0Full) * 2561) >> 8;
  x = ((x & 0x00FF00FF00FF00FFull) * 6553601) >> 16;
  *out = static_cast<uint32_t>(((x & 0x0000FFFF0000FFFFull) * 42949672960001ull) >> 32);
  return true;
}

// The common field, an optional sign and one to eight digits, checked and
// converted without a branch on its length or content. False for anything
// else, which ParseInt32 then looks at and explains. f is a reader field, so
// its padding may be read.
inline bool QuickInt32(const csv::Field& f, int32_t* out) {
  if (!kLittleEndian) return false;
  const char* const p = f.data;
  const bool negative = p[0] == '-';
  const std::size_t sign = negative || p[0] == '+' ? 1 : 0;
  const std::size_t n = f.size - sign;  // wraps for an empty field
  const bool fits = n - 1 < 8;
  uint32_t magnitude = 0;
  const bool digits = ParseShortDigits(p + sign, fits ? n : 1, &magnitude);
  *out = static_cast<int32_t>(negative ? 0u - magnitude : magnitude);
  return fits && digits;
}

// A whole decimal int32 with an optional sign, as the single-attempt mode
// takes it; nothing around it, not even spaces. p is a reader field, so it
// may be read up to its padding.
inline IntParse ParseInt32(const char* p, std::size_t n, int32_t* out) {
  if (n == 0) return IntParse::kEmpty;
  std::size_t i = 0;
  const bool negative = p[0] == '-';
  if (p[0] == '-' || p[0] == '+') i = 1;
  if (i == n) return IntParse::kNotInteger;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  static_assert(csv::Reader::kPadding >= 8);
  if (n - i <= 8) {
    uint32_t magnitude = 0;
    if (!ParseShortDigits(p + i, n - i, &magnitude)) return IntParse::kNotInteger;
    *out = static_cast<int32_t>(negative ? 0u - magnitude : magnitude);
    return IntParse::kOk;
  }
#endif
  uint64_t v = 0;
  bool wide = false;
  for (; i < n; ++i) {
    const unsigned digit = static_cast<unsigned char>(p[i]) - unsigned{'0'};
    if (digit > 9) return IntParse::kNotInteger;
    v = v * 10 + digit;
    if (v > 0x80000000u) {
      wide = true;
      v = 0x80000001u;  // stays above both limits without overflowing
    }
  }
  if (wide || v > (negative ? 0x80000000u : 0x7FFFFFFFu)) return IntParse::kTooWide;
  const auto magnitude = static_cast<uint32_t>(v);
  *out = static_cast<int32_t>(negative ? 0u - magnitude : magnitude);
  return IntParse::kOk;
}

// Field text inside a message: control bytes escaped so that a message stays
// one line on stderr.
void AppendVisible(std::string* out, const char* p, std::size_t n);

// Whether header field f is the column called name, which is given in lower
// case.
bool NameIs(const csv::Field& f, const char* name);

}  // namespace qxmark::batch::detail

#endif  // QXMARK_TOOLS_BATCH_FIELDS_H
