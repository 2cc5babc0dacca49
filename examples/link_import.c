/* Links against the import library instead of loading by name: the loader
 * resolves GetScore from QX_Mark.dll when this program starts. Grades the
 * attempts in the file named on the command line, one a line as
 * "total errors1 errors2 errors3 duration ladder" (32-bit integers and the
 * ladder a or b, e.g. "100 1 0 0 300 a"), or one sample without it. Each
 * output line: the attempt, "->", the score and the grade label in its
 * Shift-JIS bytes, the console's own encoding on Windows set to code page 932
 * (chcp 932, the default of Japanese Windows).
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
#include <string.h>

#include "QX_Mark.h"

/* An attempt: five counts and the ladder letter. */
struct attempt {
  long n[5]; /* total, errors1, errors2, errors3, duration */
  char ladder;
};

static void grade(const struct attempt* a) {
  unsigned char label[QX_MARK_GRADE_TEXT_SIZE];
  /* The library's ladder selector: 0 for ladder A, anything else for B. */
  const int32_t ladder = a->ladder == 'b' || a->ladder == 'B';
  const int32_t score = GetScore((int32_t)a->n[0], (int32_t)a->n[1], (int32_t)a->n[2],
                                 (int32_t)a->n[3], 0, 0, (int32_t)a->n[4], ladder, label);
  printf("%ld %ld %ld %ld %ld %c -> %ld %s\n", a->n[0], a->n[1], a->n[2], a->n[3], a->n[4],
         a->ladder, (long)score, (const char*)label);
}

/* Reads "total errors1 errors2 errors3 duration ladder"; 0 if the line is
 * anything else. */
static int parse(const char* line, struct attempt* a) {
  char ladder[2], extra;
  if (sscanf(line, "%ld %ld %ld %ld %ld %1s %c", &a->n[0], &a->n[1], &a->n[2], &a->n[3], &a->n[4],
             ladder, &extra) != 6 ||
      strchr("aAbB", ladder[0]) == NULL) {
    return 0;
  }
  a->ladder = ladder[0];
  return 1;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    static const struct attempt sample = {{1000, 0, 4, 0, 300}, 'a'};
    grade(&sample);
    return 0;
  }
  FILE* in = fopen(argv[1], "r");
  if (in == NULL) {
    perror(argv[1]);
    return 1;
  }
  char line[256];
  unsigned long number = 0;
  int status = 0;
  while (status == 0 && fgets(line, sizeof line, in) != NULL) {
    struct attempt a;
    ++number;
    if (!parse(line, &a)) {
      fprintf(stderr, "%s:%lu: expected total errors1 errors2 errors3 duration ladder (a or b)\n",
              argv[1], number);
      status = 1;
    } else {
      grade(&a);
    }
  }
  if (status == 0 && ferror(in)) {
    perror(argv[1]);
    status = 1;
  }
  fclose(in);
  return status;
}
