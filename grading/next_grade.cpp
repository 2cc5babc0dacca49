#include "grading/next_grade.h"

#include "grades.h"
#include "score.h"

namespace qx_mark::grading {

NextGrade FindNextGrade(const Attempt& attempt, int32_t score, int ladder) {
  NextGrade result;
  const int32_t errorSum = ErrorSum(attempt.errors1, attempt.errors2, attempt.errors3);
  const int32_t value = GradingValue(score, attempt.duration);
  result.grade =
      static_cast<int>(LookupGrade(value, errorSum, static_cast<uint16_t>(ladder != 0 ? 1 : 0)));
  result.disqualified = errorSum >= kDisqualifyingErrorSum;
  if (result.disqualified) return result;
  // The lowest rung above the value; rungs run from the top down.
  const Ladder& rungs = kLadders[ladder != 0 ? 1 : 0];
  for (auto rung = rungs.rbegin(); rung != rungs.rend(); ++rung) {
    if (rung->threshold <= value) continue;
    result.reachable = true;
    result.next = static_cast<int>(rung->key);
    // GradingValue scales only above 300, truncating: trunc(s * 300 / d) >= t
    // holds for the positive threshold t exactly when s >= ceil(t * d / 300).
    const int64_t d = attempt.duration;
    const int64_t t = rung->threshold;
    result.score = d > 300 ? (t * d + 299) / 300 : t;
    break;
  }
  return result;
}

}  // namespace qx_mark::grading
