/*
 * Grades one attempt through the reference model: the counts are combined, scored, graded with the
 * duration and ladder, and the grade's label is copied into gradeText.
 */
#include "straightforward.h"

#include <cmath>
#include <cstring>

#include "grades.h"
#include "reference_model.h"

int32_t StraightforwardGetScore(int32_t total, int32_t errors1, int32_t errors2, int32_t errors3,
                                int32_t duration, int32_t ladderSelect, char* gradeText) {
  const auto a = reference::Combine(total, errors1, errors2, errors3);
  const int32_t score = reference::Score(a.net, a.errorSum);
  const int grade =
      reference::Grade(reference::GradingValue(score, duration), a.errorSum, ladderSelect);
  // gradeText must hold the label and its terminator; the benchmark gives QX_MARK_GRADE_TEXT_SIZE
  // bytes.
  std::strcpy(gradeText, qx_mark::kGradeLabels[static_cast<std::size_t>(grade)].text);
  return score;
}
