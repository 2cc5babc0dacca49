// GetScore against the hardware-double model: every combination of boundary
// values, then millions of random attempts, realistic and arbitrary.
#include "QX_Mark.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "grades.h"
#include "reference_model.h"
#include "score.h"

namespace {

struct Mismatch {
  int32_t total, e1, e2, e3, duration, ladder;
};

// Returns true when score, label bytes, NUL and the untouched tail all match.
bool Agrees(int32_t total, int32_t e1, int32_t e2, int32_t e3, int32_t duration, int32_t ladder) {
  // Each byte is preset to 0xA5, so the check below can tell whether GetScore wrote anything past
  // the label's terminating NUL.
  unsigned char text[16];
  std::memset(text, 0xA5, sizeof text);
  const int32_t score = GetScore(total, e1, e2, e3, 0, 0, duration, ladder, text);
  // The expected score comes from the reference model alone: Combine reduces the total and the
  // three error counts to a net and an error sum, and Score turns those into the score.
  const auto a = reference::Combine(total, e1, e2, e3);
  const int32_t expected = reference::Score(a.net, a.errorSum);
  if (score != expected) return false;
  // The expected grade is derived from the expected score, not from GetScore's result, so a wrong
  // score and a wrong grade are caught separately.
  const int grade =
      reference::Grade(reference::GradingValue(expected, duration), a.errorSum, ladder);
  const auto& label = qx_mark::kGradeLabels[static_cast<size_t>(grade)];
  // Comparing length + 1 bytes covers the label text and its NUL in one step.
  if (std::memcmp(text, label.text, label.length + 1u) != 0) return false;
  for (size_t i = label.length + 1u; i < sizeof text; ++i) {
    if (text[i] != 0xA5) return false;
  }
  return true;
}

// Fixed totals at both int32 extremes and on either side of several magnitudes, followed by totals
// derived from the two ladders.
std::vector<int32_t> BoundaryTotals() {
  std::vector<int32_t> v = {INT32_MIN,
                            INT32_MIN + 1,
                            -(1 << 27) - 1,
                            -(1 << 27),
                            -100000,
                            -21,
                            -20,
                            -11,
                            -10,
                            -1,
                            0,
                            1,
                            2,
                            19,
                            20,
                            21,
                            32,
                            33,
                            49,
                            50,
                            51,
                            (1 << 27) - 2,
                            (1 << 27) - 1,
                            1 << 27,
                            (1 << 27) + 1,
                            178956969,
                            178956970,
                            INT32_MAX - 1,
                            INT32_MAX};
  // With integer division, a rung of 3600 gives 3000, and d then adds 2998 through 3002.
  for (const int32_t t : reference::kLadderA) {
    // Totals whose bonus score sits on or next to a rung.
    for (const int32_t d : {-2, -1, 0, 1, 2}) v.push_back(t * 5 / 6 + d);
  }
  // For the second ladder only the exact derived total is added, with no neighbours.
  for (const int32_t t : reference::kLadderB) v.push_back(t * 5 / 6);
  return v;
}

TEST(Differential, BoundaryCrossProduct) {
  // For each total the nested loops run 11 × 11 × 11 × 10 × 4 = 53240 calls.
  const int32_t errors[] = {INT32_MIN, -3, -1, 0, 1, 2, 3, 4, 8, 9, INT32_MAX};
  const int32_t durations[] = {INT16_MIN, -1, 0, 300, 301, 600, 32767, 0x8000, 0xFFFF, 0x1012C};
  const int32_t ladders[] = {0, 1, 0x10000, 0x8000};
  long checked = 0;
  for (const int32_t total : BoundaryTotals()) {
    for (const int32_t e1 : errors) {
      for (const int32_t e2 : errors) {
        for (const int32_t e3 : errors) {
          for (const int32_t d : durations) {
            for (const int32_t l : ladders) {
              // ASSERT_TRUE ends the test at the first disagreement, and the message prints every
              // input.
              ASSERT_TRUE(Agrees(total, e1, e2, e3, d, l))
                  << total << " " << e1 << " " << e2 << " " << e3 << " d " << d << " l " << l;
              ++checked;
            }
          }
        }
      }
    }
  }
  // The count of calls is attached to the test's recorded properties.
  RecordProperty("checked", std::to_string(checked));
}

TEST(Differential, RandomAttempts) {
  // The seed is fixed, so a failure is repeated on every run.
  std::mt19937_64 rng(20261214);
  constexpr int kRealistic = 2000000;
  constexpr int kArbitrary = 2000000;
  std::uniform_int_distribution<int32_t> total(0, 6000), small(0, 4), duration(200, 700);
  for (int i = 0; i < kRealistic; ++i) {
    // This gives e1 in 0..4, e2 in 0..2 and e3 in 0..1, with a ladder of 0 or 1 below.
    const int32_t t = total(rng), e1 = small(rng), e2 = small(rng) / 2, e3 = small(rng) / 3;
    const int32_t d = duration(rng);
    const auto l = static_cast<int32_t>(rng() & 1);
    ASSERT_TRUE(Agrees(t, e1, e2, e3, d, l))
        << t << " " << e1 << " " << e2 << " " << e3 << " " << d;
  }
  for (int i = 0; i < kArbitrary; ++i) {
    const uint64_t a = rng(), b = rng(), c = rng();
    const auto t = static_cast<int32_t>(a);
    // Small error counts, so the bonus branch and negative sums get their share.
    const auto e1 =
        static_cast<int32_t>((b & 1) ? static_cast<uint32_t>(b >> 32) : (b >> 32) % 9 - 4);
    const auto e2 =
        static_cast<int32_t>((c & 1) ? static_cast<uint32_t>(c >> 32) : (c >> 32) % 5 - 2);
    // e3 is either the full high half of a or a value in 0..2.
    const auto e3 = static_cast<int32_t>((c & 2) ? static_cast<uint32_t>(a >> 32) : (a >> 40) % 3);
    // Both d and l keep only the low 32 bits of a shifted random word, so any int32 can occur.
    const auto d = static_cast<int32_t>(b >> 1);
    const auto l = static_cast<int32_t>(c >> 16);
    ASSERT_TRUE(Agrees(t, e1, e2, e3, d, l))
        << t << " " << e1 << " " << e2 << " " << e3 << " " << d;
  }
}

// The emulation itself, without the exact shortcut, over the nets the
// shortcut usually takes.
TEST(Differential, EmulationMatchesHardwareOnShortcutNets) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int32_t> net(0, (1 << 27) - 1);
  for (int32_t e = -3; e <= 3; ++e) {
    // Small nets are checked exhaustively for each sum from -3 to 3, and larger ones by random
    // sampling up to 2^27 - 1 with both signs.
    for (int32_t n = 0; n < 20000; ++n) {
      ASSERT_EQ(qx_mark::BonusScoreEmulated(n, e), reference::Score(n, e)) << n << " " << e;
    }
    for (int i = 0; i < 200000; ++i) {
      const int32_t n = net(rng);
      ASSERT_EQ(qx_mark::BonusScoreEmulated(n, e), reference::Score(n, e)) << n << " " << e;
      ASSERT_EQ(qx_mark::BonusScoreEmulated(-n, e), reference::Score(-n, e)) << -n << " " << e;
    }
  }
}

TEST(Differential, BonusFactorBitsMatchHardware) {
  std::mt19937 rng(11);
  std::vector<int32_t> sums = {INT32_MIN, INT32_MIN + 1, -1000000, -21, -20, -3, -2, -1, 0, 1, 2,
                               3};
  for (int i = 0; i < 100000; ++i)
    sums.push_back(static_cast<int32_t>(rng() | 0x80000000u) >> (rng() % 31));
  for (const int32_t e : sums) {
    if (e > 3) continue;
    // The expected bits come from the hardware evaluating the same factor expression in double.
    const double factor = 1.2 - static_cast<double>(e) * 0.05;
    uint64_t bits;
    std::memcpy(&bits, &factor, sizeof bits);
    ASSERT_EQ(qx_mark::BonusFactorBits(e), bits) << e;
  }
}

}  // namespace
