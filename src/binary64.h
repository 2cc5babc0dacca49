// Integer emulation of the few IEEE-754 binary64 operations the score needs.
//
// Each operation forms its exact result (or the exact result's top bits with
// every lower bit OR-ed into one "sticky" bit) and then rounds once to 53
// significant bits, ties to even. That is precisely what round-to-nearest-even
// hardware without wider intermediates returns, so the results do not depend
// on any floating-point control state, and no floating-point instruction is
// executed. Only the values this library meets are supported: positive,
// finite, normal, well below 2^64. Signs are carried by the callers.
#ifndef QX_MARK_BINARY64_H
#define QX_MARK_BINARY64_H

#include <cstdint>

namespace qx_mark::binary64 {

// The value m * 2^exp with 2^52 <= m < 2^53.
struct Positive {
  uint64_t m;
  int exp;
};

// From the bit pattern of a positive normal double.
constexpr Positive FromBits(uint64_t bits) {
  return {(bits & 0xFFFFFFFFFFFFFull) | (1ull << 52), static_cast<int>(bits >> 52) - 1075};
}

constexpr uint64_t ToBits(Positive v) {
  return (static_cast<uint64_t>(v.exp + 1075) << 52) | (v.m & 0xFFFFFFFFFFFFFull);
}

constexpr int LeadingZeros(uint64_t x) {  // x != 0
  return __builtin_clzll(x);
}

// Rounds x * 2^exp to 53 bits, ties to even. x != 0, and either x is exact or
// its top bit is at position 61 or higher with all bits of the exact value
// below bit 0 OR-ed into bit 0. In the second case normalising moves that
// sticky bit up by at most 2, still below the round bit (bit 10 once
// normalised), so it only breaks ties, as a sticky bit must.
constexpr Positive RoundJammed(uint64_t x, int exp) {
  const int lz = LeadingZeros(x);
  x <<= lz;
  exp -= lz;
  uint64_t m = x >> 11;
  const uint64_t rest = x & 0x7FF;
  if (rest > 0x400 || (rest == 0x400 && (m & 1))) ++m;
  exp += 11;
  if (m >> 53) {  // rounded up to the next power of two
    m >>= 1;
    ++exp;
  }
  return {m, exp};
}

// Rounded v * a for a != 0. The exact product has at most 85 bits; it is
// formed from two 32x32-bit limb products, so no 128-bit type is needed.
constexpr Positive MulU32(Positive v, uint32_t a) {
  const uint64_t lo = (v.m & 0xFFFFFFFFu) * a;
  const uint64_t hi = (v.m >> 32) * a + (lo >> 32);  // < 2^54
  const uint32_t lo32 = static_cast<uint32_t>(lo);
  if ((hi >> 32) == 0) return RoundJammed((hi << 32) | lo32, v.exp);  // exact in 64 bits
  const int lz = LeadingZeros(hi);                                    // 10..31
  const uint64_t top = (hi << lz) | (lo32 >> (32 - lz));
  const bool sticky = static_cast<uint32_t>(lo32 << lz) != 0;
  return RoundJammed(top | static_cast<uint64_t>(sticky), v.exp + 32 - lz);
}

// Right shift by d that ORs every bit shifted out into bit 0.
constexpr uint64_t ShiftRightJam(uint64_t x, int d) {
  if (d == 0) return x;
  if (d >= 64) return x != 0;
  return (x >> d) | static_cast<uint64_t>((x << (64 - d)) != 0);
}

// Rounded a + b, or a - b when subtract is set (then a > b is required).
// Both significands are placed at bits 52+10 downwards, so ten guard bits sit
// below them: a sum fits in 64 bits, and a difference either loses no bit
// when aligning (exponents within 1) or cancels at most two leading bits.
constexpr Positive AddOrSub(Positive a, Positive b, bool subtract) {
  if (!subtract && (b.exp > a.exp || (b.exp == a.exp && b.m > a.m))) {
    const Positive t = a;
    a = b;
    b = t;
  }
  const uint64_t x = a.m << 10;
  const uint64_t y = ShiftRightJam(b.m << 10, a.exp - b.exp);
  return RoundJammed(subtract ? x - y : x + y, a.exp - 10);
}

}  // namespace qx_mark::binary64

#endif  // QX_MARK_BINARY64_H
