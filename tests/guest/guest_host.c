/* A 32-bit Windows host for QX_Mark.dll, run by a real loader (Wine in the
 * i386 guest). It loads the DLL by name from its own folder, resolves
 * GetScore and calls it for every attempt in cases.bin, comparing with the
 * results the native library gave for the same attempts:
 *   - the score;
 *   - the label area: 8 guard bytes, then the buffer handed to GetScore
 *     (label, NUL and the bytes after it, all of which must keep their value),
 *     then 8 more guard bytes;
 *   - ESP after the return (the callee pops exactly its 36 argument bytes);
 *   - EBX, ESI, EDI and EBP, loaded with fresh values before each call;
 *   - the x87 control word and MXCSR, which must come back as they were.
 * Every attempt runs twice: under the floating-point state the process starts
 * with, and with the x87 unit at 24-bit precision rounding up and SSE rounding
 * up with every exception unmasked. Calls start at four stack alignments.
 *
 * cases.bin: "QXGUEST1", uint32 count, then per attempt 72 bytes, all little
 * endian: int32 arguments[8], int32 with_buffer, int32 score, uint8 buffer[32].
 *
 * Prints one summary line per floating-point state and up to 20 failures;
 * exits 0 when every call matched, 1 when some did not, 2 when it could not
 * run. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "QX_Mark.h"

enum { BUFFER_SIZE = 32, GUARD = 8, CANARY = 0xA5, RECORD_SIZE = 72, MAX_REPORTED = 20 };

struct attempt {
  int32_t args[8];
  int32_t with_buffer;
  int32_t score;
  uint8_t buffer[BUFFER_SIZE];
};

struct callee_saved {
  uint32_t ebx, esi, edi, ebp;
};

/* Shared with the thunk below, which addresses them absolutely. */
struct callee_saved qx_in, qx_out;
uint32_t qx_esp_before, qx_esp_after, qx_thunk_esp;

int32_t qx_checked_call(void* fn, const int32_t args[9], uint32_t pad_words);

/* Calls fn(args[0..8]) as a stdcall caller would, 4 * pad_words bytes deeper
 * than the thunk's own frame. Before the call EBX, ESI, EDI and EBP are loaded
 * from qx_in and ESP is recorded; after it ESP and the four registers are
 * recorded as the callee left them. The thunk's frame is then restored from
 * its own copy of ESP, so a callee that pops the wrong amount is reported
 * rather than crashing the host. */
__asm__(
    ".text\n"
    ".globl _qx_checked_call\n"
    "_qx_checked_call:\n"
    "  pushl %ebp\n"
    "  pushl %ebx\n"
    "  pushl %esi\n"
    "  pushl %edi\n"
    "  movl 20(%esp), %eax\n"
    "  movl 24(%esp), %ecx\n"
    "  movl 28(%esp), %edx\n"
    "  movl %esp, _qx_thunk_esp\n"
    "  shll $2, %edx\n"
    "  subl %edx, %esp\n"
    "  pushl 32(%ecx)\n"
    "  pushl 28(%ecx)\n"
    "  pushl 24(%ecx)\n"
    "  pushl 20(%ecx)\n"
    "  pushl 16(%ecx)\n"
    "  pushl 12(%ecx)\n"
    "  pushl 8(%ecx)\n"
    "  pushl 4(%ecx)\n"
    "  pushl 0(%ecx)\n"
    "  movl %esp, _qx_esp_before\n"
    "  movl _qx_in, %ebx\n"
    "  movl _qx_in+4, %esi\n"
    "  movl _qx_in+8, %edi\n"
    "  movl _qx_in+12, %ebp\n"
    "  call *%eax\n"
    "  movl %esp, _qx_esp_after\n"
    "  movl %ebx, _qx_out\n"
    "  movl %esi, _qx_out+4\n"
    "  movl %edi, _qx_out+8\n"
    "  movl %ebp, _qx_out+12\n"
    "  movl _qx_thunk_esp, %esp\n"
    "  popl %edi\n"
    "  popl %esi\n"
    "  popl %ebx\n"
    "  popl %ebp\n"
    "  ret\n");

struct fp_state {
  uint16_t x87;
  uint32_t mxcsr;
};

static struct fp_state get_fp(void) {
  struct fp_state s;
  __asm__ volatile("fnstcw %0" : "=m"(s.x87));
  __asm__ volatile("stmxcsr %0" : "=m"(s.mxcsr));
  return s;
}

static void set_fp(struct fp_state s) {
  __asm__ volatile("fnclex; fldcw %0" : : "m"(s.x87));
  __asm__ volatile("ldmxcsr %0" : : "m"(s.mxcsr));
}

static int32_t read_i32(const uint8_t* p) {
  return (int32_t)((uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 |
                   (uint32_t)p[3] << 24);
}

/* Reads cases.bin from the host's folder; exits with status 2 on failure. */
static struct attempt* read_cases(const char* path, uint32_t* count) {
  FILE* f = fopen(path, "rb");
  if (f == NULL) {
    fprintf(stderr, "cannot open %s\n", path);
    exit(2);
  }
  uint8_t header[12];
  if (fread(header, 1, sizeof header, f) != sizeof header || memcmp(header, "QXGUEST1", 8) != 0) {
    fprintf(stderr, "%s: not a case file\n", path);
    exit(2);
  }
  *count = (uint32_t)read_i32(header + 8);
  struct attempt* cases = calloc(*count ? *count : 1, sizeof *cases);
  if (cases == NULL) {
    fprintf(stderr, "out of memory for %lu attempts\n", (unsigned long)*count);
    exit(2);
  }
  for (uint32_t i = 0; i < *count; ++i) {
    uint8_t r[RECORD_SIZE];
    if (fread(r, 1, sizeof r, f) != sizeof r) {
      fprintf(stderr, "%s: truncated at attempt %lu of %lu\n", path, (unsigned long)i,
              (unsigned long)*count);
      exit(2);
    }
    for (int a = 0; a < 8; ++a) cases[i].args[a] = read_i32(r + 4 * a);
    cases[i].with_buffer = read_i32(r + 32);
    cases[i].score = read_i32(r + 36);
    memcpy(cases[i].buffer, r + 40, BUFFER_SIZE);
  }
  fclose(f);
  return cases;
}

/* The folder of this executable, with its trailing backslash. */
static void own_folder(char* out, DWORD size) {
  DWORD n = GetModuleFileNameA(NULL, out, size);
  if (n == 0 || n >= size) {
    fprintf(stderr, "cannot read the host's own path (error %lu)\n", GetLastError());
    exit(2);
  }
  char* slash = strrchr(out, '\\');
  if (slash != NULL) slash[1] = '\0';
}

struct failure {
  uint32_t index;
  char what[160];
};

/* Runs every attempt under the floating-point state 'fp'; returns the number
 * of calls that differ in anything. Failures are kept and printed by the
 * caller once the default state is back: nothing here may touch floating
 * point while exceptions are unmasked. */
static uint32_t run_pass(void* get_score, const struct attempt* cases, uint32_t count,
                         struct fp_state fp, uint32_t seed, struct failure* reported,
                         uint32_t* n_reported) {
  uint32_t failed = 0;
  uint32_t x = seed;
  set_fp(fp);
  for (uint32_t i = 0; i < count; ++i) {
    const struct attempt* c = &cases[i];
    uint8_t area[GUARD + BUFFER_SIZE + GUARD];
    memset(area, CANARY, sizeof area);
    int32_t args[9];
    memcpy(args, c->args, sizeof c->args);
    args[8] = c->with_buffer ? (int32_t)(uintptr_t)(area + GUARD) : 0;
    /* Fresh callee-saved values for every call (xorshift). */
    uint32_t* regs = &qx_in.ebx;
    for (int r = 0; r < 4; ++r) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      regs[r] = x;
    }
    const int32_t score = qx_checked_call(get_score, args, i % 4);
    const struct fp_state after = get_fp();

    char what[160] = "";
    int n = 0;
    if (score != c->score)
      n += snprintf(what + n, sizeof what - n, "score %ld, native %ld; ", (long)score,
                    (long)c->score);
    uint8_t expected[sizeof area];
    memset(expected, CANARY, sizeof expected);
    if (c->with_buffer) memcpy(expected + GUARD, c->buffer, BUFFER_SIZE);
    if (memcmp(area, expected, sizeof area) != 0) {
      size_t at = 0;
      while (area[at] == expected[at]) ++at;
      n +=
          snprintf(what + n, sizeof what - n, "label area differs at byte %d (%02x, native %02x); ",
                   (int)at - GUARD, area[at], expected[at]);
    }
    if (qx_esp_after != qx_esp_before + 36)
      n += snprintf(what + n, sizeof what - n, "ESP moved by %ld, not 36; ",
                    (long)(qx_esp_after - qx_esp_before));
    if (memcmp(&qx_in, &qx_out, sizeof qx_in) != 0)
      n += snprintf(what + n, sizeof what - n, "callee-saved registers changed; ");
    if (after.x87 != fp.x87 || after.mxcsr != fp.mxcsr) {
      n += snprintf(what + n, sizeof what - n, "FP state became %04x/%08lx; ", after.x87,
                    (unsigned long)after.mxcsr);
      set_fp(fp);
    }
    if (n > 0) {
      ++failed;
      if (*n_reported < MAX_REPORTED) {
        reported[*n_reported].index = i;
        memcpy(reported[*n_reported].what, what, sizeof what);
        ++*n_reported;
      }
    }
  }
  return failed;
}

int main(void) {
  char folder[MAX_PATH];
  own_folder(folder, sizeof folder);
  char path[MAX_PATH + 16];
  snprintf(path, sizeof path, "%scases.bin", folder);
  uint32_t count;
  struct attempt* cases = read_cases(path, &count);

  HMODULE dll = LoadLibraryA("QX_Mark.dll");
  if (dll == NULL) {
    fprintf(stderr, "cannot load QX_Mark.dll (error %lu)\n", GetLastError());
    return 2;
  }
  char dll_path[MAX_PATH];
  if (GetModuleFileNameA(dll, dll_path, sizeof dll_path) == 0) {
    fprintf(stderr, "cannot read the DLL's path (error %lu)\n", GetLastError());
    return 2;
  }
  if (_strnicmp(dll_path, folder, strlen(folder)) != 0 || strchr(dll_path + strlen(folder), '\\')) {
    fprintf(stderr, "QX_Mark.dll was loaded from %s, not from the host's folder %s\n", dll_path,
            folder);
    return 2;
  }
  QX_Mark_GetScoreFn get_score =
      (QX_Mark_GetScoreFn)(void (*)(void))GetProcAddress(dll, "GetScore");
  if (get_score == NULL) {
    fprintf(stderr, "QX_Mark.dll exports no GetScore (error %lu)\n", GetLastError());
    return 2;
  }
  printf("QX_Mark.dll loaded from %s at %p, GetScore at %p\n", dll_path, (void*)dll,
         (void*)(uintptr_t)get_score);

  const struct fp_state initial = get_fp();
  /* x87: precision control 00 (24-bit), rounding 10 (up), exceptions masked.
   * SSE: rounding 10 (up), every exception unmasked, no flags set. */
  const struct fp_state hostile = {(uint16_t)((initial.x87 & ~0x0F00u) | 0x0800u), 0x4000u};
  const struct {
    const char* name;
    struct fp_state fp;
  } passes[] = {{"default", initial}, {"hostile", hostile}};

  static struct failure reported[2][MAX_REPORTED];
  uint32_t n_reported[2] = {0, 0};
  uint32_t failed[2];
  for (int p = 0; p < 2; ++p) {
    failed[p] = run_pass((void*)(uintptr_t)get_score, cases, count, passes[p].fp,
                         0x9E3779B9u + (uint32_t)p, reported[p], &n_reported[p]);
    set_fp(initial);
  }
  uint32_t total_failed = 0;
  for (int p = 0; p < 2; ++p) {
    printf("%s FP state (x87 control %04x, MXCSR %08lx): %lu calls, %lu differ\n", passes[p].name,
           passes[p].fp.x87, (unsigned long)passes[p].fp.mxcsr, (unsigned long)count,
           (unsigned long)failed[p]);
    for (uint32_t f = 0; f < n_reported[p]; ++f) {
      const struct attempt* c = &cases[reported[p][f].index];
      printf("FAIL %s attempt %lu (", passes[p].name, (unsigned long)reported[p][f].index);
      for (int a = 0; a < 8; ++a) printf(a ? " %ld" : "%ld", (long)c->args[a]);
      printf("%s): %s\n", c->with_buffer ? "" : ", null buffer", reported[p][f].what);
    }
    total_failed += failed[p];
  }
  FreeLibrary(dll);
  free(cases);
  return total_failed ? 1 : 0;
}
