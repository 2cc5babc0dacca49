/* Loads QX_Mark.dll at run time, resolves GetScore by name and grades the
 * attempts in the file named on the command line, one a line as
 * "total errors1 errors2 errors3 duration ladder" (32-bit integers and the
 * ladder a or b, e.g. "100 1 0 0 300 a"), or a built-in few without one.
 * Each output line: the attempt, "->", the score and the grade label in its
 * Shift-JIS bytes, the console's own encoding on Windows set to code page 932
 * (chcp 932, the default of Japanese Windows).
 *
 * Build in a folder holding this file, QX_Mark.h and QX_Mark.dll (the
 * release archive's include/ and bin/ files), with MinGW-w64 for the DLL's
 * architecture, on Windows or cross from Linux:
 *   $ x86_64-w64-mingw32-gcc -Wall -Wextra -o load_by_name.exe load_by_name.c
 *   $ i686-w64-mingw32-gcc -Wall -Wextra -o load_by_name.exe load_by_name.c
 * or with Visual C++ from the x64 or x86 Native Tools prompt: cl load_by_name.c
 * Run next to QX_Mark.dll: load_by_name [attempts.txt]
 * On Linux, the 64-bit build runs under Wine: wine64 load_by_name.exe attempts.txt */
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include "QX_Mark.h"

/* An attempt: five counts and the ladder letter. */
struct attempt {
  long n[5]; /* total, errors1, errors2, errors3, duration */
  char ladder;
};

static void grade(QX_Mark_GetScoreFn get_score, const struct attempt* a) {
  unsigned char label[QX_MARK_GRADE_TEXT_SIZE];
  /* The library's ladder selector: 0 for ladder A, anything else for B. */
  const int32_t ladder = a->ladder == 'b' || a->ladder == 'B';
  const int32_t score = get_score((int32_t)a->n[0], (int32_t)a->n[1], (int32_t)a->n[2],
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

static int grade_file(QX_Mark_GetScoreFn get_score, const char* path) {
  FILE* in = fopen(path, "r");
  if (in == NULL) {
    perror(path);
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
              path, number);
      status = 1;
    } else {
      grade(get_score, &a);
    }
  }
  if (status == 0 && ferror(in)) {
    perror(path);
    status = 1;
  }
  fclose(in);
  return status;
}

int main(int argc, char** argv) {
  static const struct attempt samples[] = {
      /* total, errors1, errors2, errors3, duration; ladder */
      {{100, 0, 0, 0, 300}, 'a'},  {{100, 1, 0, 0, 300}, 'a'},        {{3008, 8, 0, 0, 300}, 'a'},
      {{5000, 0, 9, 0, 300}, 'a'}, {{3000, 0, 0, 0, 301}, 'a'},       {{3000, 0, 0, 0, 600}, 'a'},
      {{1500, 0, 0, 0, 300}, 'b'}, {{33, 0, 0, 0, 300}, 'b'},         {{-10, 2, 0, 0, 300}, 'a'},
      {{260, 0, 0, 0, 280}, 'a'},  {{2147483647, 0, 0, 0, 300}, 'a'},
  };
  HMODULE dll = LoadLibraryA("QX_Mark.dll");
  if (dll == NULL) {
    fprintf(stderr, "cannot load QX_Mark.dll (error %lu)\n", GetLastError());
    return 1;
  }
  /* GetProcAddress returns a generic function pointer; the cast through void
   * names the real signature, __stdcall included on 32-bit Windows. */
  QX_Mark_GetScoreFn get_score =
      (QX_Mark_GetScoreFn)(void (*)(void))GetProcAddress(dll, "GetScore");
  if (get_score == NULL) {
    fprintf(stderr, "QX_Mark.dll exports no GetScore\n");
    return 1;
  }
  int status = 0;
  if (argc > 1) {
    status = grade_file(get_score, argv[1]);
  } else {
    for (size_t i = 0; i < sizeof samples / sizeof samples[0]; ++i) grade(get_score, &samples[i]);
  }
  FreeLibrary(dll);
  return status;
}
