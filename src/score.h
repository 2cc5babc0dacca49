// The score of one attempt and the value its grade is read from.
#ifndef QX_MARK_SCORE_H
#define QX_MARK_SCORE_H

#include <cstdint>

namespace qx_mark {

// Error sums up to this value (negative ones included) earn the bonus.
inline constexpr int32_t kBonusMaxErrorSum = 3;

// Bit pattern of the bonus factor 1.2 - errorSum * 0.05 as binary64 steps
// (errorSum <= 3).
uint64_t BonusFactorBits(int32_t errorSum);

// The bonus-branch score computed through the binary64 emulation for any
// net and errorSum <= 3: low 32 bits of ceil(factor * net), minus errorSum.
int32_t BonusScoreEmulated(int32_t net, int32_t errorSum);

// The attempt's net count and error sum: total - errors2 - errors3 and
// errors1 + errors2 + errors3, wrapping modulo 2^32 as every count does.
inline int32_t NetCount(int32_t total, int32_t errors2, int32_t errors3) {
  return static_cast<int32_t>(static_cast<uint32_t>(total) - static_cast<uint32_t>(errors2) -
                              static_cast<uint32_t>(errors3));
}
inline int32_t ErrorSum(int32_t errors1, int32_t errors2, int32_t errors3) {
  return static_cast<int32_t>(static_cast<uint32_t>(errors1) + static_cast<uint32_t>(errors2) +
                              static_cast<uint32_t>(errors3));
}

// The score: bonus branch for errorSum <= 3, else net - errorSum (wrapping).
inline int32_t ComputeScore(int32_t net, int32_t errorSum) {
  const auto e = static_cast<uint32_t>(errorSum);
  const auto n = static_cast<uint32_t>(net);
  // All ones when the bonus does not apply (errorSum > 3).
  const uint32_t plain = 0u - static_cast<uint32_t>(errorSum > kBonusMaxErrorSum);

  // One predictable branch keeps the common attempts, with or without the
  // bonus, on a path that selects between the two scores by mask, so an
  // error count that varies from attempt to attempt costs no misprediction.
  // The masked test reads: no bonus, or 0 <= errorSum <= 3 with 0 <= net < 2^27.
  //
  // Within those bounds the double result is ceil(net * (24 - errorSum) / 20),
  // computed here exactly, once. Why they agree: for these four error sums
  // the factor f lies below (24 - e) / 20 by less than 2^-52, and the product
  // of a net below 2^27 rounds by at most 2^-26, so RN(f * net) lies within
  // 2^-24 of x = net * (24 - e) / 20. When x is not whole its fraction is a
  // multiple of 1/20, far from both integers, so the ceilings agree. When x is
  // whole, f * net <= x and rounding is monotonic, so RN(f * net) <= x (x is a
  // double) and the ceiling is x. The differential and exhaustive tests hold
  // this against hardware doubles. The bound keeps net * 24 + 19 in 32 bits;
  // without the bonus the product is meaningless and masked away.
  const uint32_t netAbove = (n >> 27) << 2;  // zero, or at least 4, so it cannot pass for e
  if (((e | netAbove) & ~plain) <= static_cast<uint32_t>(kBonusMaxErrorSum)) {
    const uint32_t bonus = (n * (24u - e) + 19u) / 20u;
    return static_cast<int32_t>(((n & plain) | (bonus & ~plain)) - e);
  }
  return BonusScoreEmulated(net, errorSum);
}

// The score normalised to a duration of 300 when the attempt took longer,
// truncated toward zero. Only the low 16 bits of durationSlot are read, as a
// signed number; 300 or less (negative included) leaves the score as it is.
inline int32_t GradingValue(int32_t score, int32_t durationSlot) {
  const uint32_t low = static_cast<uint32_t>(durationSlot) & 0xFFFFu;
  const int32_t duration = static_cast<int32_t>(low) - static_cast<int32_t>((low & 0x8000u) << 1);
  // While score * 300 fits in 32 bits, a duration of 300 or less can divide
  // by 300 instead, exactly: one division costs less than the branch it
  // replaces, which mispredicts on hosts whose durations straddle 300. Larger
  // scores need the 64-bit product (a library division on 32-bit targets).
  constexpr int32_t kNarrow = 0x7FFFFFFF / 300;
  if (score >= -kNarrow && score <= kNarrow) {
    const int32_t divisor = duration > 300 ? duration : 300;
    return score * 300 / divisor;
  }
  if (duration <= 300) return score;
  return static_cast<int32_t>(static_cast<int64_t>(score) * 300 / duration);
}

}  // namespace qx_mark

#endif  // QX_MARK_SCORE_H
