// One attempt's inputs as text, read the same way by both modes of qxmark:
// the integer grammar, the ladder letter and the default duration are each
// written here once. Then GetScore grades the attempt.
//
// ParseInt32 runs for every field of every batch row, so it is defined here,
// where its callers' compiler can inline it.
#ifndef QX_MARK_GRADING_ATTEMPT_H
#define QX_MARK_GRADING_ATTEMPT_H

#include <QX_Mark.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace qx_mark::grading {

// The duration an attempt has when none is given.
inline constexpr int32_t kDefaultDuration = 300;

// The ladder an attempt is graded on when none is given: 0, ladder A.
inline constexpr int32_t kDefaultLadder = 0;

// The names a door takes for the ladders as they are written (ParseLadder
// also reads their full-width forms with spaces around), and the selector
// GetScore takes for each. The first name of each ladder is the one doors
// write.
struct LadderName {
  char name[2];
  int32_t select;
};
inline constexpr LadderName kLadderNames[4] = {{"a", 0}, {"b", 1}, {"A", 0}, {"B", 1}};

// The durations the library reads as given: it takes the low 16 bits as a
// signed number, so any other value would be graded as a different duration.
inline constexpr int32_t kMinDuration = -32768;
inline constexpr int32_t kMaxDuration = 32767;

inline bool DurationInRange(int32_t duration) {
  return duration >= kMinDuration && duration <= kMaxDuration;
}

// Text given to ParseInt32 must be readable this many bytes past its end
// (whatever the bytes there), so that short numbers load as one word. The
// CSV reader's padding provides it for fields.
inline constexpr std::size_t kIntPadding = 16;

// kBadGrouping: digits grouped by commas, but not in threes (1,20 or ,100).
enum class IntFault : uint8_t { kNone, kEmpty, kNotInteger, kTooWide, kBadGrouping };

namespace detail {

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
inline constexpr bool kLittleEndian = true;
#else
inline constexpr bool kLittleEndian = false;
#endif

// The common field, an optional sign and one to eight digits, checked and
// converted without a branch on its content: a single byte is taken at once
// (the one branch, on the length); otherwise the eight bytes from the first
// digit are read as one word, the n digits shifted to its top and the bytes
// below made '0', then pairs, quadruples and the eight combined, each step a
// multiply. False for anything else. Little-endian only.
inline bool QuickInt32(const char* p, std::size_t n, int32_t* out) {
  // An error count is nearly always one digit. In a row's loop, unrolled by
  // column, this branch goes the same way row after row in each column.
  if (n == 1) {
    const unsigned digit = static_cast<unsigned>(static_cast<unsigned char>(p[0])) - unsigned{'0'};
    *out = static_cast<int32_t>(digit);
    return digit <= 9;
  }
  const bool negative = p[0] == '-';
  const std::size_t sign = negative || p[0] == '+' ? 1 : 0;
  const std::size_t digits = n - sign;  // wraps for an empty text
  const bool fits = digits - 1 < 8;
  uint64_t x;
  std::memcpy(&x, p + sign, 8);
  const auto shift = static_cast<unsigned>(8 - (fits ? digits : 1)) * 8u;
  x = (x << shift) | (0x3030303030303030ull & ~(~0ull << shift));
  constexpr uint64_t kHigh = 0xF0F0F0F0F0F0F0F0ull, kZeros = 0x3030303030303030ull;
  const bool allDigits = (x & kHigh) == kZeros && ((x + 0x0606060606060606ull) & kHigh) == kZeros;
  x = ((x & 0x0F0F0F0F0F0F0F0Full) * 2561) >> 8;
  x = ((x & 0x00FF00FF00FF00FFull) * 6553601) >> 16;
  const auto magnitude =
      static_cast<uint32_t>(((x & 0x0000FFFF0000FFFFull) * 42949672960001ull) >> 32);
  *out = static_cast<int32_t>(negative ? 0u - magnitude : magnitude);
  return fits && allDigits;
}

// The grammar itself, byte by byte, with the reason for a refusal. Reads
// nothing past n.
IntFault PlainInt32(const char* p, std::size_t n, int32_t* out);

}  // namespace detail

// A whole decimal int32 in UTF-8, as people type it: an optional sign and
// digits, with spaces around it (U+0020 and U+3000, the ideographic space)
// ignored. Digits are ASCII or full-width (U+FF10..U+FF19, as a Japanese
// input method types them); a sign is + or - or their full-width forms
// (U+FF0B, U+FF0D), or U+2212 MINUS SIGN. The digits may be grouped in
// threes by commas, ASCII or full-width (U+FF0C), as a spreadsheet writes a
// number formatted with separators: 1,200, １，２００ and 12,345,678, but not
// 1,20, 1,,200, ,100 or 100, (kBadGrouping). Nothing else, not even a tab: a
// text of spaces alone is kEmpty. p must be readable for kIntPadding bytes
// past n. *out is set only when the result is kNone.
inline IntFault ParseInt32(const char* p, std::size_t n, int32_t* out) {
  if constexpr (detail::kLittleEndian) {
    int32_t v;
    if (detail::QuickInt32(p, n, &v)) {
      *out = v;
      return IntFault::kNone;
    }
  }
  return detail::PlainInt32(p, n, out);
}

// ParseInt32 for text with nothing readable past its end (an argument, a
// form's field): it reads a padded copy.
IntFault ParseInt32Unpadded(const char* p, std::size_t n, int32_t* out);

namespace detail {
// The two rules below, byte by byte.
bool PlainBlank(const char* p, std::size_t n);
bool PlainBlankShiftJis(const char* p, std::size_t n);
}  // namespace detail

// Whether p[0..n) holds nothing but the spaces ParseInt32 ignores (an empty
// text included): such a cell is empty.
//
// A batch row asks this of a field or two and of its optional cells, and
// nearly every such field starts with a digit or a letter: a first byte
// that begins no space (' ', or E3 of U+3000's E3 80 80) settles it here,
// inline, before the call that walks the text.
inline bool IsBlank(const char* p, std::size_t n) {
  if (n != 0 && p[0] != ' ' && static_cast<unsigned char>(p[0]) != 0xE3) return false;
  return detail::PlainBlank(p, n);
}

// IsBlank for a field still in Shift-JIS (CP932), where U+3000 is 81 40: a
// row is judged blank before it is converted, and most rows are not. The
// same first try: only ' ' and 81 begin a space.
inline bool IsBlankShiftJis(const char* p, std::size_t n) {
  if (n != 0 && p[0] != ' ' && static_cast<unsigned char>(p[0]) != 0x81) return false;
  return detail::PlainBlankShiftJis(p, n);
}

namespace detail {
bool PlainLadder(const char* p, std::size_t n, int32_t* out);
}  // namespace detail

// The ladder letter: a (ladder A, 0) or b (ladder B, 1), either case,
// half- or full-width (ａ, Ｂ), with the spaces ParseInt32 ignores around it.
inline bool ParseLadder(const char* p, std::size_t n, int32_t* out) {
  if (n == 1) {
    const char c = static_cast<char>(p[0] | 0x20);
    if (c != 'a' && c != 'b') return false;
    *out = c == 'b' ? 1 : 0;
    return true;
  }
  return detail::PlainLadder(p, n, out);
}

struct Attempt {
  int32_t total = 0;
  int32_t errors1 = 0;
  int32_t errors2 = 0;
  int32_t errors3 = 0;
  int32_t duration = kDefaultDuration;
  int32_t ladder = kDefaultLadder;
};

// The library's answer. label holds the grade text in code page 932 with its
// NUL, zero-filled after it, so its 16 bytes identify the label.
struct Graded {
  int32_t score;
  unsigned char label[16];
};

inline Graded Grade(const Attempt& a) {
  Graded g{};
  static_assert(sizeof g.label >= QX_MARK_GRADE_TEXT_SIZE);
  g.score = GetScore(a.total, a.errors1, a.errors2, a.errors3, 0, 0, a.duration, a.ladder, g.label);
  return g;
}

}  // namespace qx_mark::grading

#endif  // QX_MARK_GRADING_ATTEMPT_H
