// How far an attempt is from a better grade: on a ladder, the rung above the
// grade its score earns and the lowest score that earns that rung at the
// attempt's duration. The page shows it beside the grade. It reads the
// library's own ladders and grading value, so it moves with them.
#ifndef QX_MARK_GRADING_NEXT_GRADE_H
#define QX_MARK_GRADING_NEXT_GRADE_H

#include <cstdint>

#include "grading/attempt.h"

namespace qx_mark::grading {

// Grades are numbered in the library's order (its GradeKey): 0 is 失格,
// 1 １０級－Ｅ, up to 26, 十段.
struct NextGrade {
  int grade = 0;  // what the score earns (GetScore's label)
  // False at the top rung, and when the error sum fails the attempt
  // whatever its score (disqualified); next and score are then 0.
  bool reachable = false;
  bool disqualified = false;  // an error sum of kDisqualifyingErrorSum or more
  int next = 0;               // the grade of the rung above
  // The lowest score that earns next at the attempt's duration: its rung's
  // threshold, scaled up when the duration is above 300 as the grading
  // value is scaled down. Always above the attempt's score.
  int64_t score = 0;
};

// For the attempt (its counts and duration, which DurationInRange holds; its
// own ladder is not read), whose score GetScore gave, on ladder 0 (A) or 1 (B).
NextGrade FindNextGrade(const Attempt& attempt, int32_t score, int ladder);

}  // namespace qx_mark::grading

#endif  // QX_MARK_GRADING_NEXT_GRADE_H
