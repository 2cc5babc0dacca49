/* Loads QX_Mark.dll at run time, resolves GetScore by name and grades a few
 * attempts. Each line: the arguments, the score and the grade label in its
 * Shift-JIS bytes. Build: x86_64-w64-mingw32-gcc -Iinclude load_by_name.c */
#include <stdio.h>
#include <windows.h>

#include "QX_Mark.h"

int main(void) {
  static const int32_t attempts[][6] = {
      /* total, errors1, errors2, errors3, duration, ladder */
      {100, 0, 0, 0, 300, 0},   {100, 1, 0, 0, 300, 0},  {3008, 8, 0, 0, 300, 0},
      {5000, 0, 9, 0, 300, 0},  {3000, 0, 0, 0, 301, 0}, {3000, 0, 0, 0, 600, 0},
      {1500, 0, 0, 0, 300, 1},  {33, 0, 0, 0, 300, 1},   {-10, 2, 0, 0, 300, 0},
      {260, 0, 0, 0, 280, 0},   {2147483647, 0, 0, 0, 300, 0},
  };
  HMODULE dll = LoadLibraryA("QX_Mark.dll");
  if (dll == NULL) {
    fprintf(stderr, "cannot load QX_Mark.dll (error %lu)\n", GetLastError());
    return 1;
  }
  /* GetProcAddress returns a generic function pointer; the cast through void
   * names the real signature, __stdcall included on 32-bit Windows. */
  QX_Mark_GetScoreFn get_score = (QX_Mark_GetScoreFn)(void (*)(void))GetProcAddress(dll, "GetScore");
  if (get_score == NULL) {
    fprintf(stderr, "QX_Mark.dll exports no GetScore\n");
    return 1;
  }
  for (size_t i = 0; i < sizeof attempts / sizeof attempts[0]; ++i) {
    const int32_t *a = attempts[i];
    unsigned char grade[QX_MARK_GRADE_TEXT_SIZE];
    const int32_t score = get_score(a[0], a[1], a[2], a[3], 0, 0, a[4], a[5], grade);
    printf("%ld %ld %ld %ld %ld %ld -> %ld %s\n", (long)a[0], (long)a[1], (long)a[2], (long)a[3],
           (long)a[4], (long)a[5], (long)score, (const char *)grade);
  }
  FreeLibrary(dll);
  return 0;
}
