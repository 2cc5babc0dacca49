// The exported entry point.
#include "QX_Mark.h"

#include "grades.h"
#include "score.h"

// The score is returned whether or not gradeText is given, and both reserved arguments are
// ignored.
extern "C" int32_t QX_MARK_CALL GetScore(int32_t total, int32_t errors1, int32_t errors2,
                                         int32_t errors3, int32_t /*reserved1*/,
                                         int32_t /*reserved2*/, int32_t duration,
                                         int32_t ladderSelect, unsigned char* gradeText) {
  const int32_t net = qx_mark::NetCount(total, errors2, errors3);
  const int32_t errorSum = qx_mark::ErrorSum(errors1, errors2, errors3);

  const int32_t score = qx_mark::ComputeScore(net, errorSum);
  if (gradeText != nullptr) {
    // Duration affects only the grade, through GradingValue; ComputeScore never sees it.
    const int32_t gradingValue = qx_mark::GradingValue(score, duration);
    // Only the low 16 bits choose the ladder, so 0x10000 selects ladder A, the same as 0.
    const auto selector = static_cast<uint16_t>(static_cast<uint32_t>(ladderSelect) & 0xFFFFu);
    qx_mark::CopyGradeLabel(qx_mark::LookupGrade(gradingValue, errorSum, selector), gradeText);
  }
  return score;
}
