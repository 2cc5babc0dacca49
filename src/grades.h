// Grade labels, the two threshold ladders, and the lookup between them.
#ifndef QX_MARK_GRADES_H
#define QX_MARK_GRADES_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace qx_mark {

// From the lowest grade to the highest; the order is relied on below.
enum class GradeKey : uint8_t {
  Fail,
  Kyu10E,
  Kyu10D,
  Kyu10C,
  Kyu10B,
  Kyu10,
  Kyu9,
  Kyu8,
  Kyu7,
  Kyu6,
  Kyu5,
  Kyu4,
  Kyu3,
  PreKyu2,
  Kyu2,
  PreKyu1,
  Kyu1,
  Dan1,
  Dan2,
  Dan3,
  Dan4,
  Dan5,
  Dan6,
  Dan7,
  Dan8,
  Dan9,
  Dan10,
};
inline constexpr int kGradeCount = 27;

// A label's Shift-JIS bytes, NUL-terminated, and their count without the NUL.
// The array is one byte longer than the longest label with its NUL and zero
// past the text, so the copy can use 4-byte moves that never read past it.
struct GradeLabel {
  template <std::size_t N>
  constexpr GradeLabel(GradeKey k, const char (&bytes)[N])
      : key(k), length(static_cast<uint8_t>(N - 1)), text{} {
    static_assert(N <= sizeof(text), "label too long");
    for (std::size_t i = 0; i < N; ++i) text[i] = bytes[i];
  }

  GradeKey key;
  uint8_t length;
  char text[12];
};

struct Rung {
  int32_t threshold;  // the lowest grading value that earns the rung
  GradeKey key;
};

inline constexpr int kRungCount = 26;
using Ladder = std::array<Rung, kRungCount>;  // from the top rung down

extern const std::array<GradeLabel, kGradeCount> kGradeLabels;

// The ladders themselves (ladder A, ladder B), for whoever needs a rung's
// threshold rather than a value's grade: rung i earns the grade with key
// kRungCount - i (the checks beside the tables hold this).
extern const Ladder kLadders[2];

// Error sums from this one up grade as Fail on either ladder.
inline constexpr int32_t kDisqualifyingErrorSum = 9;

// Every threshold of both ladders is a multiple of this step, so the grade of
// a value from 0 up to the top threshold depends only on value / step. A byte
// per step, derived from the ladder at compile time, turns the lookup into one
// load instead of a chain of dependent compares.
inline constexpr int32_t kThresholdStep = 5;

struct LadderIndex {
  const GradeKey* steps;  // grade of value v for 0 <= v <= top, at v / kThresholdStep
  uint32_t top;           // the top rung's threshold; values at or above it earn that rung
};
extern const LadderIndex kLadderIndexes[2];  // ladder A, ladder B

// The label key for a grading value: Fail for errorSum >= 9 or a value below
// the bottom rung; otherwise the highest rung whose threshold is <= the value.
// A zero ladderSelect picks ladder A, any other ladder B.
inline GradeKey LookupGrade(int32_t gradingValue, int32_t errorSum, uint16_t ladderSelect) {
  // Branch-free: values at or above the top (and negative ones, which wrap
  // above it as unsigned) read the index's last entry, the top rung; the
  // nine-error cut and negative values then select Fail by a flag.
  const LadderIndex& ladder = kLadderIndexes[ladderSelect != 0 ? 1 : 0];
  const auto value = static_cast<uint32_t>(gradingValue);
  const uint32_t clamped = value < ladder.top ? value : ladder.top;
  const GradeKey key = ladder.steps[clamped / kThresholdStep];
  const bool fail = (gradingValue < 0) | (errorSum >= kDisqualifyingErrorSum);
  return fail ? GradeKey::Fail : key;
}

// Writes the label and its NUL to out[0..length]; no other byte of out.
inline void CopyGradeLabel(GradeKey key, unsigned char* out) {
  const GradeLabel& label = kGradeLabels[static_cast<std::size_t>(key)];
  // Three 4-byte moves cover the 5, 7 or 11 bytes exactly: at the start, at
  // the end, and one overlapping both in the middle. The NUL comes from the
  // table's zero padding; nothing past it is touched.
  const std::size_t last = label.length + 1u - 4u;
  const std::size_t middle = last / 2;
  uint32_t a, b, c;
  std::memcpy(&a, label.text, 4);
  std::memcpy(&b, label.text + middle, 4);
  std::memcpy(&c, label.text + last, 4);
  std::memcpy(out, &a, 4);
  std::memcpy(out + middle, &b, 4);
  std::memcpy(out + last, &c, 4);
}

}  // namespace qx_mark

#endif  // QX_MARK_GRADES_H
