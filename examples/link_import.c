/* Links against the import library instead of loading by name: the loader
 * resolves GetScore from QX_Mark.dll when this program starts.
 * Build: i686-w64-mingw32-gcc -Iinclude link_import.c -L. -lQX_Mark
 *    or: cl /Iinclude link_import.c QX_Mark.lib */
#include <stdio.h>

#include "QX_Mark.h"

int main(void) {
  unsigned char grade[QX_MARK_GRADE_TEXT_SIZE];
  const int32_t score = GetScore(1000, 0, 4, 0, 0, 0, 300, 0, grade);
  printf("%ld %s\n", (long)score, (const char *)grade);
  return 0;
}
