#include "score.h"

#include "binary64.h"

namespace qx_mark {
namespace {

using binary64::Positive;

constexpr Positive kFiveHundredths = binary64::FromBits(0x3FA999999999999Aull);  // 0.05
constexpr Positive kSixFifths = binary64::FromBits(0x3FF3333333333333ull);       // 1.2

// Magnitude of an int32, exact for INT32_MIN too.
constexpr uint32_t Magnitude(int32_t v) {
  return v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
}

// factor = RN(1.2 - RN(errorSum * 0.05)). Positive for every errorSum <= 3:
// at least 1.05, and below 1.1e8 for errorSum = INT32_MIN.
constexpr Positive BonusFactor(int32_t errorSum) {
  if (errorSum == 0) return kSixFifths;
  const Positive t = binary64::MulU32(kFiveHundredths, Magnitude(errorSum));
  return binary64::AddOrSub(kSixFifths, t, errorSum > 0);
}

// The rounding of the factor is part of the contract: for error sums 2 and 3
// it lands one unit in the last place below the nearest double to 1.1 and
// 1.05, and that shifts some results by one.
static_assert(binary64::ToBits(BonusFactor(0)) == 0x3FF3333333333333ull);   // 1.2
static_assert(binary64::ToBits(BonusFactor(1)) == 0x3FF2666666666666ull);   // nearest 1.15
static_assert(binary64::ToBits(BonusFactor(2)) == 0x3FF1999999999999ull);   // 1.1 - 1 ulp
static_assert(binary64::ToBits(BonusFactor(3)) == 0x3FF0CCCCCCCCCCCCull);   // 1.05 - 1 ulp
static_assert(binary64::ToBits(BonusFactor(-1)) == 0x3FF4000000000000ull);  // 1.25

// Low 32 bits of ceil(+-p), for p = m * 2^exp below 2^63.
constexpr uint32_t CeilLow32(Positive p, bool negative) {
  uint32_t magnitude = 0;
  if (p.exp >= 0) {
    magnitude = static_cast<uint32_t>(p.m << p.exp);
  } else if (p.exp <= -64) {
    magnitude = negative ? 0u : 1u;  // 0 < p < 1
  } else {
    const int drop = -p.exp;
    const bool fraction = (p.m & ((1ull << drop) - 1)) != 0;
    magnitude = static_cast<uint32_t>(p.m >> drop) + ((fraction && !negative) ? 1u : 0u);
  }
  return negative ? 0u - magnitude : magnitude;
}

}  // namespace

uint64_t BonusFactorBits(int32_t errorSum) { return binary64::ToBits(BonusFactor(errorSum)); }

int32_t BonusScoreEmulated(int32_t net, int32_t errorSum) {
  uint32_t ceiling = 0;
  if (net != 0) {
    const Positive product = binary64::MulU32(BonusFactor(errorSum), Magnitude(net));
    ceiling = CeilLow32(product, net < 0);
  }
  return static_cast<int32_t>(ceiling - static_cast<uint32_t>(errorSum));
}

}  // namespace qx_mark
