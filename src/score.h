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

// The score: bonus branch for errorSum <= 3, else net - errorSum (wrapping).
int32_t ComputeScore(int32_t net, int32_t errorSum);

// The score normalised to a duration of 300 when the attempt took longer.
// Only the low 16 bits of durationSlot are read, as a signed number.
int32_t GradingValue(int32_t score, int32_t durationSlot);

}  // namespace qx_mark

#endif  // QX_MARK_SCORE_H
