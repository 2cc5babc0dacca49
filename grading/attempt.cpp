#include "grading/attempt.h"

#include <string>

namespace qx_mark::grading {
namespace {

// The UTF-8 forms of the characters beyond ASCII that the grammar reads.
// Each is three bytes; the full-width digits are EF BC 90 to EF BC 99.
bool Wide(const unsigned char* p, std::size_t left, unsigned char b0, unsigned char b1,
          unsigned char b2) {
  return left >= 3 && p[0] == b0 && p[1] == b1 && p[2] == b2;
}

std::size_t SpaceAt(const unsigned char* p, std::size_t left) {
  if (left >= 1 && p[0] == ' ') return 1;
  return Wide(p, left, 0xE3, 0x80, 0x80) ? 3 : 0;  // U+3000
}

// The length of the space that ends p[0..n), or 0.
std::size_t SpaceBefore(const unsigned char* p, std::size_t n) {
  if (n >= 1 && p[n - 1] == ' ') return 1;
  return n >= 3 && Wide(p + n - 3, 3, 0xE3, 0x80, 0x80) ? 3 : 0;
}

}  // namespace

IntFault ParseInt32Unpadded(const char* p, std::size_t n, int32_t* out) {
  // On the stack for any text short enough to be a number.
  char buffer[64 + kIntPadding] = {};
  if (n <= 64) {
    if (n != 0) std::memcpy(buffer, p, n);  // p may be null when n is 0
    return ParseInt32(buffer, n, out);
  }
  std::string padded(p, n);
  padded.append(kIntPadding, '\0');
  return ParseInt32(padded.data(), n, out);
}

namespace detail {

bool PlainBlank(const char* text, std::size_t n) {
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  for (std::size_t i = 0, space; i < n; i += space) {
    space = SpaceAt(p + i, n - i);
    if (space == 0) return false;
  }
  return true;
}

bool PlainBlankShiftJis(const char* text, std::size_t n) {
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  for (std::size_t i = 0; i < n;) {
    if (p[i] == ' ') {
      i += 1;
    } else if (n - i >= 2 && p[i] == 0x81 && p[i + 1] == 0x40) {
      i += 2;
    } else {
      return false;
    }
  }
  return true;
}

IntFault PlainInt32(const char* text, std::size_t n, int32_t* out) {
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  std::size_t i = 0;
  for (std::size_t space; (space = SpaceAt(p + i, n - i)) != 0;) i += space;
  if (i == n) return IntFault::kEmpty;
  for (std::size_t space; (space = SpaceBefore(p + i, n - i)) != 0;) n -= space;
  bool negative = false;
  if (p[i] == '-' || p[i] == '+') {
    negative = p[i] == '-';
    i += 1;
  } else if (Wide(p + i, n - i, 0xEF, 0xBC, 0x8D) || Wide(p + i, n - i, 0xE2, 0x88, 0x92)) {
    negative = true;  // U+FF0D, U+2212
    i += 3;
  } else if (Wide(p + i, n - i, 0xEF, 0xBC, 0x8B)) {
    i += 3;  // U+FF0B
  }
  if (i == n) return IntFault::kNotInteger;
  // Unsigned, and held just above the limit once past it, so nothing wraps
  // however many digits follow; every byte is still checked to be a digit.
  uint64_t v = 0;
  // Digits since the last comma, and whether there was one: a group after
  // a comma holds three digits, the first group one to three.
  std::size_t group = 0;
  bool grouped = false, badGroup = false;
  while (i < n) {
    unsigned digit = static_cast<unsigned>(p[i]) - unsigned{'0'};
    if (digit <= 9) {
      i += 1;
    } else if (n - i >= 3 && p[i] == 0xEF && p[i + 1] == 0xBC && p[i + 2] >= 0x90 &&
               p[i + 2] <= 0x99) {
      digit = static_cast<unsigned>(p[i + 2]) - 0x90u;
      i += 3;
    } else if (p[i] == ',' || Wide(p + i, n - i, 0xEF, 0xBC, 0x8C)) {  // U+FF0C
      badGroup |= group == 0 || group > 3 || (grouped && group != 3);
      grouped = true;
      group = 0;
      i += p[i] == ',' ? 1 : 3;
      continue;
    } else {
      return IntFault::kNotInteger;
    }
    ++group;
    v = v * 10 + digit;
    if (v > 0x80000000u) v = 0x80000001u;
  }
  if (grouped && (badGroup || group != 3)) return IntFault::kBadGrouping;
  if (v > (negative ? 0x80000000u : 0x7FFFFFFFu)) return IntFault::kTooWide;
  const auto magnitude = static_cast<uint32_t>(v);
  *out = static_cast<int32_t>(negative ? 0u - magnitude : magnitude);
  return IntFault::kNone;
}

bool PlainLadder(const char* text, std::size_t n, int32_t* out) {
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  std::size_t i = 0;
  for (std::size_t space; (space = SpaceAt(p + i, n - i)) != 0;) i += space;
  for (std::size_t space; n > i && (space = SpaceBefore(p + i, n - i)) != 0;) n -= space;
  unsigned char c;
  if (n - i == 1) {
    c = p[i];
  } else if (n - i == 3 && p[i] == 0xEF &&
             ((p[i + 1] == 0xBD && (p[i + 2] == 0x81 || p[i + 2] == 0x82)) ||
              (p[i + 1] == 0xBC && (p[i + 2] == 0xA1 || p[i + 2] == 0xA2)))) {
    c = p[i + 2] == 0x81 || p[i + 2] == 0xA1 ? 'a' : 'b';  // ａ ｂ Ａ Ｂ
  } else {
    return false;
  }
  c |= 0x20;
  if (c != 'a' && c != 'b') return false;
  *out = c == 'b' ? 1 : 0;
  return true;
}

}  // namespace detail
}  // namespace qx_mark::grading
