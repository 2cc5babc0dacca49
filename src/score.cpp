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
static_assert(binary64::ToBits(BonusFactor(0)) == 0x3FF3333333333333ull);  // 1.2
static_assert(binary64::ToBits(BonusFactor(1)) == 0x3FF2666666666666ull);  // nearest 1.15
static_assert(binary64::ToBits(BonusFactor(2)) == 0x3FF1999999999999ull);  // 1.1 - 1 ulp
static_assert(binary64::ToBits(BonusFactor(3)) == 0x3FF0CCCCCCCCCCCCull);  // 1.05 - 1 ulp
static_assert(binary64::ToBits(BonusFactor(-1)) == 0x3FF4000000000000ull); // 1.25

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

// Nets below this take the exact rational shortcut for error sums 0 to 3;
// it keeps net * 24 + 19 within 32 bits.
constexpr uint32_t kShortcutNetLimit = 1u << 27;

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

int32_t ComputeScore(int32_t net, int32_t errorSum) {
  const uint32_t e = static_cast<uint32_t>(errorSum);
  const uint32_t n = static_cast<uint32_t>(net);
  if (errorSum > kBonusMaxErrorSum) return static_cast<int32_t>(n - e);

  // Shortcut for 0 <= errorSum <= 3 and 0 <= net < 2^27: the double result is
  // ceil(net * (24 - errorSum) / 20), computed here exactly, once. Why they
  // agree: for these four error sums the factor f lies below (24 - e) / 20 by
  // less than 2^-52, and the product of a net below 2^27 rounds by at most
  // 2^-26, so RN(f * net) lies within 2^-24 of x = net * (24 - e) / 20. When x is not whole its fraction is a multiple of
  // 1/20, far from both integers, so the ceilings agree. When x is whole,
  // f * net <= x and rounding is monotonic, so RN(f * net) <= x (x is a
  // double) and the ceiling is x. The differential and exhaustive tests hold
  // this against hardware doubles.
  if (e <= static_cast<uint32_t>(kBonusMaxErrorSum) && n < kShortcutNetLimit) {
    return static_cast<int32_t>((n * (24u - e) + 19u) / 20u - e);
  }
  return BonusScoreEmulated(net, errorSum);
}

int32_t GradingValue(int32_t score, int32_t durationSlot) {
  const uint32_t low = static_cast<uint32_t>(durationSlot) & 0xFFFFu;
  const int32_t duration = static_cast<int32_t>(low) - static_cast<int32_t>((low & 0x8000u) << 1);
  if (duration <= 300) return score;
  // |score| * 300 fits in 32 bits for most scores; the 64-bit product (and,
  // on 32-bit targets, a library division) is only needed beyond that.
  constexpr int32_t kNarrow = 0x7FFFFFFF / 300;
  if (score >= -kNarrow && score <= kNarrow) return score * 300 / duration;
  return static_cast<int32_t>(static_cast<int64_t>(score) * 300 / duration);
}

}  // namespace qx_mark
