// Small text helpers shared by the grader and the command: quoting input in
// a message, and names compared without regard to letter case.
#ifndef QX_MARK_GRADING_TEXT_H
#define QX_MARK_GRADING_TEXT_H

#include <cstddef>
#include <string>

namespace qx_mark::grading {

// Input text inside a message: control characters (C0, DEL, C1) and bytes
// that are not UTF-8 escaped (\n, \r, \t, \xNN, one escape a byte), so that
// a message stays one line of UTF-8 and cannot steer a terminal; and the
// characters that show as nothing or as a plain space (U+FEFF, U+00A0, the
// zero-width ones) as \u{XXXX}, so that a name never looks like another.
void AppendVisible(std::string* out, const char* p, std::size_t n);

// Whether p[0..n) equals lower, which is given in lower case, when ASCII
// letters are compared without regard to case.
bool EqualsIgnoringCase(const char* p, std::size_t n, const char* lower);

}  // namespace qx_mark::grading

#endif  // QX_MARK_GRADING_TEXT_H
