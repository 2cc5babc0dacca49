// GetScore against the hardware-double model on arbitrary arguments: the
// score, the label's bytes and NUL, the bytes after it left alone, the
// reserved arguments ignored, and a null buffer refused.
#include <QX_Mark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "grades.h"
#include "reference_model.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  // Eight arguments and a guard byte; short inputs are padded with zeros.
  unsigned char bytes[33] = {};
  std::memcpy(bytes, data, size < sizeof bytes ? size : sizeof bytes);
  int32_t a[8];
  std::memcpy(a, bytes, sizeof a);
  const unsigned char guard = bytes[32];

  unsigned char text[QX_MARK_GRADE_TEXT_SIZE + 21];
  std::memset(text, guard, sizeof text);
  const int32_t score = GetScore(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], text);

  const reference::Attempt attempt = reference::Combine(a[0], a[1], a[2], a[3]);
  const int32_t expected = reference::Score(attempt.net, attempt.errorSum);
  if (score != expected) std::abort();

  const int grade =
      reference::Grade(reference::GradingValue(expected, a[6]), attempt.errorSum, a[7]);
  const qx_mark::GradeLabel& label = qx_mark::kGradeLabels[static_cast<std::size_t>(grade)];
  if (std::memcmp(text, label.text, label.length) != 0 || text[label.length] != '\0') std::abort();
  for (std::size_t i = label.length + 1u; i < sizeof text; ++i) {
    if (text[i] != guard) std::abort();
  }

  if (GetScore(a[0], a[1], a[2], a[3], 0, 0, a[6], a[7], nullptr) != score) std::abort();
  return 0;
}
