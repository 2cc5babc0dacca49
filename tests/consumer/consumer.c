/* Grades one attempt through the installed header and library. */
#include <QX_Mark.h>
#include <stdio.h>

int main(void) {
  unsigned char grade[QX_MARK_GRADE_TEXT_SIZE];
  const int32_t score = GetScore(3000, 0, 0, 0, 0, 0, 301, 0, grade);
  /* 四段 in code page 932 */
  const unsigned char want[] = {0x8E, 0x6C, 0x92, 0x69, 0x00};
  for (unsigned i = 0; i < sizeof want; ++i) {
    if (grade[i] != want[i]) {
      printf("wrong grade byte %u\n", i);
      return 1;
    }
  }
  printf("%d\n", score);
  return score == 3600 ? 0 : 1;
}
