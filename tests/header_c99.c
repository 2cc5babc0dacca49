/* The public header as a C99 host sees it: compiled with -std=c99 -pedantic,
 * calling through both the declaration and the function-pointer type. */
#include <QX_Mark.h>

int32_t GradeThroughPointer(QX_Mark_GetScoreFn fn, unsigned char grade[QX_MARK_GRADE_TEXT_SIZE]);

int32_t GradeThroughPointer(QX_Mark_GetScoreFn fn, unsigned char grade[QX_MARK_GRADE_TEXT_SIZE]) {
  QX_Mark_GetScoreFn direct = GetScore;
  return fn == direct ? GetScore(100, 0, 0, 0, 0, 0, 300, 0, grade)
                      : fn(100, 0, 0, 0, 0, 0, 300, 0, grade);
}
