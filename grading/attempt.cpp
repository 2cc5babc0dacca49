#include "grading/attempt.h"

namespace qx_mark::grading::detail {

IntFault PlainInt32(const char* p, std::size_t n, int32_t* out) {
  if (n == 0) return IntFault::kEmpty;
  std::size_t i = 0;
  const bool negative = p[0] == '-';
  if (p[0] == '-' || p[0] == '+') i = 1;
  if (i == n) return IntFault::kNotInteger;
  // Unsigned, and held just above the limit once past it, so nothing wraps
  // however many digits follow; every byte is still checked to be a digit.
  uint64_t v = 0;
  for (; i < n; ++i) {
    const unsigned digit = static_cast<unsigned char>(p[i]) - unsigned{'0'};
    if (digit > 9) return IntFault::kNotInteger;
    v = v * 10 + digit;
    if (v > 0x80000000u) v = 0x80000001u;
  }
  if (v > (negative ? 0x80000000u : 0x7FFFFFFFu)) return IntFault::kTooWide;
  const auto magnitude = static_cast<uint32_t>(v);
  *out = static_cast<int32_t>(negative ? 0u - magnitude : magnitude);
  return IntFault::kNone;
}

}  // namespace qx_mark::grading::detail
