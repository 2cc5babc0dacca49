// GetScore as a host developer would first write it: hardware doubles and
// ceil, a walk down the ladder from the top, and a string copy. The baseline
// the library is measured against.
#ifndef QX_MARK_BENCH_STRAIGHTFORWARD_H
#define QX_MARK_BENCH_STRAIGHTFORWARD_H

#include <cstdint>

int32_t StraightforwardGetScore(int32_t total, int32_t errors1, int32_t errors2, int32_t errors3,
                                int32_t duration, int32_t ladderSelect, char* gradeText);

#endif  // QX_MARK_BENCH_STRAIGHTFORWARD_H
