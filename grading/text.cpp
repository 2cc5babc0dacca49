/*
 * Implements the text helpers over generated tables, searched by binary search. Static assertions
 * check at compile time that the format-character ranges and the sound-mark compositions are
 * sorted without overlap, which those searches need. They also check that the half-width kana
 * table has one entry for each code point from U+FF61 to U+FF9F. AppendVisible walks raw bytes,
 * escaping controls and malformed UTF-8 one byte at a time and Invisible code points as hex.
 */
#include "grading/text.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "grading/encoding.h"
#include "grading/tables/text_tables.h"

namespace qx_mark::grading {

namespace {

// Takes 2 to 4 bytes of a well-formed sequence. The mask keeps the lead byte's payload (0x1F for
// 2, 0x0F for 3), and each further byte adds six bits: E3 81 82 gives 3, then 0xC1, then 0x3042.
char32_t CodePointAt(const unsigned char* p, std::size_t length) {
  char32_t c = p[0] & (0xFFu >> (length + 1));
  for (std::size_t i = 1; i < length; ++i) c = (c << 6) | (p[i] & 0x3Fu);
  return c;
}

using tables::kFormatCharacters;
using tables::kHalfWidthKana;
using tables::kSoundMarks;

// The tables are searched by halves: each in order, without overlaps.
constexpr bool FormatCharactersInOrder() {
  for (std::size_t i = 0; i < std::size(kFormatCharacters); ++i) {
    if (kFormatCharacters[i].first > kFormatCharacters[i].last) return false;
    // Requiring a gap means each range is nonempty and adjacent ranges must be merged in the
    // table.
    if (i > 0 && kFormatCharacters[i - 1].last + 1 >= kFormatCharacters[i].first) return false;
  }
  return true;
}
static_assert(FormatCharactersInOrder(), "format characters as ordered, disjoint ranges");
static_assert(kFormatCharacters[std::size(kFormatCharacters) - 1].last <= 0x10FFFF);

constexpr bool SoundMarksInOrder() {
  for (std::size_t i = 1; i < std::size(kSoundMarks); ++i) {
    const auto& a = kSoundMarks[i - 1];
    const auto& b = kSoundMarks[i];
    // The order is strictly increasing by base then mark, so no pair appears twice and lower_bound
    // finds the only match.
    if (a.base > b.base || (a.base == b.base && a.mark >= b.mark)) return false;
  }
  return true;
}
static_assert(SoundMarksInOrder(), "sound mark compositions in the order of base and mark");
static_assert(std::size(kHalfWidthKana) == 0xFF9F - 0xFF61 + 1, "one entry for U+FF61..U+FF9F");

bool FormatCharacter(char32_t c) {
  const auto* end = std::end(kFormatCharacters);
  // The first range that does not end before c.
  const auto* r = std::lower_bound(
      std::begin(kFormatCharacters), end, c,
      [](const tables::CodeRange& range, char32_t code) { return range.last < code; });
  // r is the first range ending at or after c; c lies in it only if r also starts at or before c,
  // else c falls in the gap before r.
  return r != end && r->first <= c;
}

}  // namespace

bool Invisible(char32_t c) {
  // The table search starts at U+00AD, so ASCII text never pays for it.
  return c == 0x00A0 || c == 0x2007 || c == 0x202F || (c >= 0x00AD && FormatCharacter(c));
}

char32_t FullWidthKana(char32_t c) {
  return c >= 0xFF61 && c <= 0xFF9F ? kHalfWidthKana[c - 0xFF61] : c;
}

char32_t WithSoundMark(char32_t base, char32_t mark) {
  const auto* end = std::end(kSoundMarks);
  const auto* m =
      std::lower_bound(std::begin(kSoundMarks), end, tables::Composition{base, mark, 0},
                       [](const tables::Composition& a, const tables::Composition& b) {
                         return a.base < b.base || (a.base == b.base && a.mark < b.mark);
                       });
  // The comparison ignores the probe's composed value; a hit that differs in base or mark means no
  // composition.
  return m != end && m->base == base && m->mark == mark ? m->composed : 0;
}

void AppendVisible(std::string* out, const char* p, std::size_t n) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  auto escape = [out](unsigned char c) {
    const char hex[] = "0123456789ABCDEF";
    const char text[4] = {'\\', 'x', hex[c >> 4], hex[c & 15]};
    out->append(text, 4);
  };
  for (std::size_t i = 0; i < n;) {
    const unsigned char c = u[i];
    if (c >= 0x20 && c < 0x7F) {
      out->push_back(static_cast<char>(c));
      ++i;
    } else if (c == '\n') {
      out->append("\\n");
      ++i;
    } else if (c == '\r') {
      out->append("\\r");
      ++i;
    } else if (c == '\t') {
      out->append("\\t");
      ++i;
    } else if (c < 0x80) {
      escape(c);  // the other C0 controls and DEL
      ++i;
    } else {
      // Well-formed UTF-8 passes but for the C1 controls (U+0080 to U+009F);
      // any other byte is escaped on its own.
      const std::size_t length = Utf8SequenceLength(u + i, n - i);
      // 0xC2 followed by 0x80 to 0x9F encodes a C1 control, which is escaped one byte at a time
      // like malformed input.
      const bool c1 = length == 2 && c == 0xC2 && u[i + 1] < 0xA0;
      if (length == 0 || c1) {
        escape(c);
        ++i;
        continue;
      }
      // Characters that look like nothing or like a space: a name holding
      // one would read as the name without it (\u{FEFF}total).
      const char32_t code = CodePointAt(u + i, length);
      if (Invisible(code)) {
        const char hex[] = "0123456789ABCDEF";
        out->append("\\u{");
        int shift = code > 0xFFFF ? 20 : 12;
        while (shift > 12 && (code >> shift & 15) == 0) shift -= 4;
        for (; shift >= 0; shift -= 4) out->push_back(hex[(code >> shift) & 15]);
        out->push_back('}');
        i += length;
        continue;
      }
      out->append(p + i, length);
      i += length;
    }
  }
}

bool EqualsIgnoringCase(const char* p, std::size_t n, const char* lower) {
  // Lengths are compared first, so a prefix never matches. Only p is folded, and p needs no
  // terminating NUL.
  if (std::strlen(lower) != n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    const char c = p[i] >= 'A' && p[i] <= 'Z' ? static_cast<char>(p[i] - 'A' + 'a') : p[i];
    if (c != lower[i]) return false;
  }
  return true;
}

}  // namespace qx_mark::grading
