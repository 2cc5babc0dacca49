// The language a person reads: messages, help and the words a graded sheet
// gains. English and Japanese, the languages of the people who grade with
// this engine.
#ifndef QX_MARK_GRADING_LANG_H
#define QX_MARK_GRADING_LANG_H

#include <cstddef>
#include <cstdint>

namespace qx_mark::grading {

enum class Lang : uint8_t { kEn, kJa };

// "en" or "ja" (any letter case, "english" and "japanese" too, and 日本語);
// false for anything else.
bool ParseLang(const char* text, std::size_t n, Lang* out);

// The language a POSIX locale name asks for: Japanese when it begins with
// "ja" (ja_JP.UTF-8, ja_JP.eucJP, ja), English otherwise. The name is read
// as text: the locale need not be installed. (The environment is the
// command's to read: cli/os.h UserLang.)
Lang LangOfLocaleName(const char* name);

}  // namespace qx_mark::grading

#endif  // QX_MARK_GRADING_LANG_H
