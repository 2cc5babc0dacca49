// An independent model of GetScore, written the way a host developer would:
// hardware doubles, ceil, a walk down a ladder. On x86-64 the doubles are SSE2
// binary64 with round-to-nearest-even, so this is the oracle the integer
// emulation is held against. Build it with -ffp-contract=off: a fused
// multiply-add would change the factor.
#ifndef QX_MARK_TESTS_REFERENCE_MODEL_H
#define QX_MARK_TESTS_REFERENCE_MODEL_H

#include <cmath>
#include <cstdint>

namespace reference {

inline int32_t Wrap(uint32_t v) { return static_cast<int32_t>(v); }

struct Attempt {
  int32_t net;
  int32_t errorSum;
};

inline Attempt Combine(int32_t total, int32_t errors1, int32_t errors2, int32_t errors3) {
  const auto u = [](int32_t v) { return static_cast<uint32_t>(v); };
  return {Wrap(u(total) - u(errors2) - u(errors3)), Wrap(u(errors1) + u(errors2) + u(errors3))};
}

inline int32_t Score(int32_t net, int32_t errorSum) {
  if (errorSum > 3) return Wrap(static_cast<uint32_t>(net) - static_cast<uint32_t>(errorSum));
  const double t = static_cast<double>(errorSum) * 0.05;
  const double factor = 1.2 - t;
  const double product = factor * static_cast<double>(net);
  const auto c = static_cast<int64_t>(std::ceil(product));
  return Wrap(static_cast<uint32_t>(static_cast<uint64_t>(c)) - static_cast<uint32_t>(errorSum));
}

inline int32_t GradingValue(int32_t score, int32_t durationSlot) {
  const auto duration = static_cast<int16_t>(static_cast<uint16_t>(durationSlot));
  if (duration <= 300) return score;
  return static_cast<int32_t>(static_cast<int64_t>(score) * 300 / duration);
}

// Thresholds from the bottom rung (10th kyu E) to the top (10th dan).
inline constexpr int32_t kLadderA[26] = {60,   160,  220,  260,  300,  400,  440,  500,  560,
                                         600,  840,  1050, 1250, 1500, 2000, 2400, 2800, 3000,
                                         3200, 3400, 3600, 3800, 4000, 4200, 4400, 4600};
inline constexpr int32_t kLadderB[26] = {40,   100,  120,  140,  160,  200,  220,  250,  280,
                                         300,  420,  525,  650,  750,  1000, 1200, 1350, 1400,
                                         1450, 1500, 1550, 1600, 1650, 1700, 1750, 1800};

// 0 for a fail, else 1 (10th kyu E) to 26 (10th dan).
inline int Grade(int32_t gradingValue, int32_t errorSum, int32_t ladderSlot) {
  if (errorSum >= 9) return 0;
  const int32_t* ladder = (ladderSlot & 0xFFFF) == 0 ? kLadderA : kLadderB;
  for (int rung = 25; rung >= 0; --rung) {
    if (gradingValue >= ladder[rung]) return rung + 1;
  }
  return 0;
}

}  // namespace reference

#endif  // QX_MARK_TESTS_REFERENCE_MODEL_H
