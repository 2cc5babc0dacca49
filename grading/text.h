// Small text helpers shared by the grader and the command: quoting input in
// a message, and names compared without regard to letter case.
#ifndef QX_MARK_GRADING_TEXT_H
#define QX_MARK_GRADING_TEXT_H

#include <cstddef>
#include <string>

namespace qx_mark::grading {

// Whether c shows as nothing or as a plain space: every format character
// (Unicode's general category Cf: the zero-width ones, direction marks,
// embeddings and isolates, the byte-order mark, the soft hyphen, tag
// characters, ...) and the no-break spaces U+00A0, U+2007 and U+202F. The
// one rule for both places such a character could mislead: a message names
// it (AppendVisible), and header names are compared without it (FoldName),
// so that a name neither looks like another nor fails to match for what
// cannot be seen. The format characters are a table generated from Unicode's
// data (tables/text_tables.h).
bool Invisible(char32_t c);

// Input text inside a message: control characters (C0, DEL, C1) and bytes
// that are not UTF-8 escaped (\n, \r, \t, \xNN, one escape a byte), so that
// a message stays one line of UTF-8 and cannot steer a terminal; and the
// Invisible characters as \u{XXXX} (at least four hex digits), so that a
// name never looks like another.
void AppendVisible(std::string* out, const char* p, std::size_t n);

// The full-width form of a half-width katakana or mark (U+FF61..U+FF9F) as
// NFKC writes it: ｴ is エ, ｰ is ー, ﾞ and ﾟ the combining sound marks
// U+3099 and U+309A; c itself for any other character.
char32_t FullWidthKana(char32_t c);

// The kana base with the combining sound mark (U+3099 or U+309A) as one
// character (カ and U+3099 are ガ), or 0 when they do not compose.
char32_t WithSoundMark(char32_t base, char32_t mark);

// Whether p[0..n) equals lower, which is given in lower case, when ASCII
// letters are compared without regard to case.
bool EqualsIgnoringCase(const char* p, std::size_t n, const char* lower);

}  // namespace qx_mark::grading

#endif  // QX_MARK_GRADING_TEXT_H
