/*
 * Turns an option's language name, or a locale name, into kEn or kJa.
 */
#include "grading/lang.h"

#include <cstring>

#include "grading/text.h"

namespace qx_mark::grading {

bool ParseLang(const char* text, std::size_t n, Lang* out) {
  if (EqualsIgnoringCase(text, n, "en") || EqualsIgnoringCase(text, n, "english")) {
    *out = Lang::kEn;
    return true;
  }
  // The nine-byte comparison is exact, with no case folding.
  if (EqualsIgnoringCase(text, n, "ja") || EqualsIgnoringCase(text, n, "japanese") ||
      (n == 9 && std::memcmp(text, "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", 9) == 0)) {
    *out = Lang::kJa;
    return true;
  }
  return false;
}

Lang LangOfLocaleName(const char* name) {
  // name[1] is read only after name[0] matched, so a one-character name stops at its terminator.
  return name != nullptr && (name[0] == 'j' || name[0] == 'J') && (name[1] == 'a' || name[1] == 'A')
             ? Lang::kJa
             : Lang::kEn;
}

}  // namespace qx_mark::grading
