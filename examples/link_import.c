/* Links against the import library instead of loading by name: the loader
 * resolves GetScore from QX_Mark.dll when this program starts. Grades the
 * attempts in the file named on the command line, one a line as
 * "total errors1 errors2 errors3 duration ladder" (32-bit integers), or one
 * sample without it. Each output line: the attempt, "->", the score and the
 * grade label in its Shift-JIS bytes.
 *
 * Build in a folder holding this file, QX_Mark.h and the import library for
 * the DLL's architecture (the release archive's include/ and lib/ files),
 * with MinGW-w64 on Windows or cross from Linux:
 *   $ x86_64-w64-mingw32-gcc -Wall -Wextra -o link_import.exe link_import.c -L. -lQX_Mark
 *   $ i686-w64-mingw32-gcc -Wall -Wextra -o link_import.exe link_import.c -L. -lQX_Mark
 * or with Visual C++ from the x64 or x86 Native Tools prompt: cl link_import.c QX_Mark.lib
 * Run with QX_Mark.dll beside it: link_import [attempts.txt]
 * On Linux, the 64-bit build runs under Wine: wine64 link_import.exe attempts.txt */
#include <stdio.h>

#include "QX_Mark.h"

static void grade(const long a[6]) {
  unsigned char label[QX_MARK_GRADE_TEXT_SIZE];
  const int32_t score = GetScore((int32_t)a[0], (int32_t)a[1], (int32_t)a[2], (int32_t)a[3], 0, 0,
                                 (int32_t)a[4], (int32_t)a[5], label);
  printf("%ld %ld %ld %ld %ld %ld -> %ld %s\n", a[0], a[1], a[2], a[3], a[4], a[5], (long)score,
         (const char *)label);
}

int main(int argc, char **argv) {
  if (argc < 2) {
    static const long sample[6] = {1000, 0, 4, 0, 300, 0};
    grade(sample);
    return 0;
  }
  FILE *in = fopen(argv[1], "r");
  if (in == NULL) {
    perror(argv[1]);
    return 1;
  }
  char line[256];
  unsigned long number = 0;
  int status = 0;
  while (status == 0 && fgets(line, sizeof line, in) != NULL) {
    long a[6];
    char extra;
    ++number;
    if (sscanf(line, "%ld %ld %ld %ld %ld %ld %c", &a[0], &a[1], &a[2], &a[3], &a[4], &a[5],
               &extra) != 6) {
      fprintf(stderr, "%s:%lu: expected total errors1 errors2 errors3 duration ladder\n", argv[1],
              number);
      status = 1;
    } else {
      grade(a);
    }
  }
  if (status == 0 && ferror(in)) {
    perror(argv[1]);
    status = 1;
  }
  fclose(in);
  return status;
}
