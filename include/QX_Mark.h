/*
 * QX_Mark: grades one attempt at a skill test.
 *
 * GetScore returns the attempt's score and writes its grade label, a
 * NUL-terminated Shift-JIS (code page 932) string such as "１０級－Ｅ",
 * "初段" or "失格", into the caller's buffer.
 *
 * Buffer contract: gradeText must point to at least QX_MARK_GRADE_TEXT_SIZE
 * writable bytes. Exactly the label and its NUL are written (5, 7 or 11
 * bytes); every later byte keeps its value. A null gradeText is refused:
 * nothing is written and the score is still returned.
 *
 * The function keeps no state, allocates nothing, executes no floating-point
 * instruction and is safe to call from any number of threads at once.
 *
 * This header compiles as C99 and as C++.
 */
#ifndef QX_MARK_H
#define QX_MARK_H

#include <stdint.h>

/* The Windows API convention on 32-bit Windows: arguments pushed right to
 * left, the callee pops all 36 bytes. Empty everywhere else. */
#if defined(_WIN32) && !defined(_WIN64)
#define QX_MARK_CALL __stdcall
#else
#define QX_MARK_CALL
#endif

/* Windows exports come from the module-definition file; elsewhere the shared
 * library is built with hidden visibility and exports GetScore alone. */
#if !defined(_WIN32) && (defined(__GNUC__) || defined(__clang__))
#define QX_MARK_API __attribute__((visibility("default")))
#else
#define QX_MARK_API
#endif

/* Smallest buffer GetScore may be given: the longest label, 10 bytes, and its NUL. */
#define QX_MARK_GRADE_TEXT_SIZE 11

#ifdef __cplusplus
extern "C" {
#endif

/*
 * total, errors1..errors3: the attempt's counts, signed 32-bit.
 * reserved1, reserved2:    never read.
 * duration:                the attempt's duration; only the low 16 bits are
 *                          read, as a signed number. Above 300 the grade (not
 *                          the returned score) is normalised to 300.
 * ladderSelect:            only the low 16 bits are read; zero selects ladder
 *                          A, anything else ladder B.
 * gradeText:               receives the grade label (see the buffer contract).
 *
 * Returns the score. Integer arithmetic wraps modulo 2^32.
 */
QX_MARK_API int32_t QX_MARK_CALL GetScore(int32_t total, int32_t errors1, int32_t errors2,
                                          int32_t errors3, int32_t reserved1, int32_t reserved2,
                                          int32_t duration, int32_t ladderSelect,
                                          unsigned char* gradeText);

/* For hosts that resolve GetScore by name (GetProcAddress, dlsym). */
typedef int32_t(QX_MARK_CALL* QX_Mark_GetScoreFn)(int32_t total, int32_t errors1, int32_t errors2,
                                                  int32_t errors3, int32_t reserved1,
                                                  int32_t reserved2, int32_t duration,
                                                  int32_t ladderSelect, unsigned char* gradeText);

#ifdef __cplusplus
}
#endif

#endif /* QX_MARK_H */
