#include "grading/columns.h"

#include <cstring>

#include "grading/encoding.h"
#include "grading/messages.h"
#include "grading/text.h"

namespace qx_mark::grading {

const char* const kColumnNames[kColumnCount] = {"total",   "errors1",  "errors2",
                                                "errors3", "duration", "ladder"};
const char* const kColumnLabels[kColumnCount] = {
    "\xE7\xB7\x8F\xE6\x95\xB0",  // 総数
    "\xE3\x82\xA8\xE3\x83\xA9\xE3\x83\xBC"
    "1",  // エラー1
    "\xE3\x82\xA8\xE3\x83\xA9\xE3\x83\xBC"
    "2",  // エラー2
    "\xE3\x82\xA8\xE3\x83\xA9\xE3\x83\xBC"
    "3",                         // エラー3
    "\xE6\x99\x82\xE9\x96\x93",  // 時間
    "\xE5\x9F\xBA\xE6\xBA\x96",  // 基準
};
const char* const kOutputColumns[3] = {"score", "grade", "error"};
const char* const kOutputColumnLabels[3] = {
    "\xE3\x82\xB9\xE3\x82\xB3\xE3\x82\xA2",              // スコア
    "\xE6\xAE\xB5\xE7\xB4\x9A",                          // 段級
    "\xE6\x8E\xA1\xE7\x82\xB9\xE3\x83\xA1\xE3\x83\xA2",  // 採点メモ
};

namespace {

// The code point of the UTF-8 sequence of length bytes at p.
char32_t CodePoint(const unsigned char* p, std::size_t length) {
  if (length == 1) return p[0];
  char32_t c = p[0] & (0xFFu >> (length + 1));
  for (std::size_t i = 1; i < length; ++i) c = (c << 6) | (p[i] & 0x3Fu);
  return c;
}

// Spaces, as typed or as an input method types them, and what cannot be
// seen (Invisible: the no-break spaces and every format character).
bool Ignored(char32_t c) { return c == ' ' || c == '\t' || c == 0x3000 || Invisible(c); }

bool Katakana(char32_t c) { return (c >= 0x30A1 && c <= 0x30FA) || (c >= 0x31F0 && c <= 0x31FF); }

// What is typed for the long vowel mark ー when a minus or a hyphen is at
// hand: the hyphen-minus (and its full-width form, folded to it before),
// the Unicode hyphens and dashes, the minus sign, the small hyphen-minus
// and the box-drawing lines an input method offers beside ー.
bool DashLike(char32_t c) {
  return c == '-' || (c >= 0x2010 && c <= 0x2015) || c == 0x2212 || c == 0x2500 || c == 0x2501 ||
         c == 0xFE63;
}

// p[0..n) without the blanks around it: spaces, tabs and U+3000, the space
// a Japanese input method types.
void Trim(const char** p, std::size_t* n) {
  const char* b = *p;
  const char* e = b + *n;
  for (;;) {
    if (b < e && (*b == ' ' || *b == '\t')) {
      ++b;
    } else if (e - b >= 3 && std::memcmp(b, "\xE3\x80\x80", 3) == 0) {
      b += 3;
    } else {
      break;
    }
  }
  for (;;) {
    if (e > b && (e[-1] == ' ' || e[-1] == '\t')) {
      --e;
    } else if (e - b >= 3 && std::memcmp(e - 3, "\xE3\x80\x80", 3) == 0) {
      e -= 3;
    } else {
      break;
    }
  }
  *p = b;
  *n = static_cast<std::size_t>(e - b);
}

bool SameName(const std::string& field, const char* name) {
  return FoldName(field.data(), field.size()) == FoldName(name, std::strlen(name));
}

// Whether s shows a character beyond ASCII: what cannot be seen (a
// direction mark pasted with a name, say) makes no English name Japanese.
bool ShowsNonAscii(const std::string& s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  for (std::size_t i = 0, n = s.size(); i < n;) {
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    const std::size_t length = Utf8SequenceLength(p + i, n - i);
    if (length == 0 || !Invisible(CodePoint(p + i, length))) return true;
    i += length;
  }
  return false;
}

// Whether field, the header's index-th, stands for column c, by the names
// it may be found by: the --column position or name alone where one is
// given, else the column's own name and label. taken marks the fields a
// --column word took, which no other column may then claim.
bool Names(const std::string& field, std::size_t index, const ColumnNames& wanted, int c,
           bool taken) {
  if (wanted.position[c] != 0) return wanted.position[c] == index + 1;
  if (!wanted.name[c].empty()) return SameName(field, wanted.name[c].c_str());
  return !taken && (SameName(field, kColumnNames[c]) || SameName(field, kColumnLabels[c]));
}

bool TakenByOption(const std::string& field, std::size_t index, const ColumnNames& wanted) {
  for (int c = 0; c < kColumnCount; ++c) {
    if (wanted.position[c] == index + 1) return true;
    if (!wanted.name[c].empty() && SameName(field, wanted.name[c].c_str())) return true;
  }
  return false;
}

// A --column NAME that is a position (#N) sets *position, or *bad when it
// is no column number; any other NAME is a name.
void ReadPosition(const char* value, std::size_t n, std::size_t* position, bool* bad) {
  const std::string folded = FoldName(value, n);  // ＃４ and "# 4" too
  *position = 0;
  *bad = false;
  if (folded.size() < 2 || folded[0] != '#') return;
  const char first = folded[1];
  if (!(first >= '0' && first <= '9') && first != '-' && first != '+') return;
  std::size_t number = 0;
  for (std::size_t i = 1; i < folded.size(); ++i) {
    const char d = folded[i];
    if (d < '0' || d > '9' || number > kMaxColumns) {
      *bad = true;
      return;
    }
    number = number * 10 + static_cast<std::size_t>(d - '0');
  }
  if (number == 0 || number > kMaxColumns) {
    *bad = true;
    return;
  }
  *position = number;
}

}  // namespace

std::string FoldName(const char* text, std::size_t n) {
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  std::string s;
  s.reserve(n);
  char32_t last = 0;       // the last character kept, 0 after a byte that is not UTF-8
  std::size_t lastAt = 0;  // where it begins in s
  for (std::size_t i = 0; i < n;) {
    const std::size_t length = Utf8SequenceLength(p + i, n - i);
    if (length == 0) {
      s += static_cast<char>(p[i++]);
      last = 0;
      continue;
    }
    char32_t c = CodePoint(p + i, length);
    i += length;
    if (c >= 0xFF01 && c <= 0xFF5E) c -= 0xFF01 - 0x21;  // full-width ASCII
    c = FullWidthKana(c);
    if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
    if (Ignored(c)) continue;
    if (Katakana(last) && DashLike(c)) c = 0x30FC;  // エラ－1 and エラ-1 are エラー1
    if (c == 0x3099 || c == 0x309A) {
      // ｶﾞ, typed as two half-width characters, is ガ.
      const char32_t composed = WithSoundMark(last, c);
      if (composed != 0) {
        s.resize(lastAt);
        c = composed;
      }
    }
    lastAt = s.size();
    char bytes[4];
    s.append(bytes, PutUtf8(bytes, c));
    last = c;
  }
  return s;
}

bool HeaderWidthAllowed(std::size_t fields, std::string* why, Lang lang) {
  if (fields <= kMaxColumns) return true;
  *why = message::TooManyColumns(lang, fields, kMaxColumns);
  return false;
}

bool ParseColumnName(const char* text, std::size_t n, ColumnNames* names, std::string* why,
                     Lang lang) {
  const char* equals = static_cast<const char*>(std::memchr(text, '=', n));
  if (equals == nullptr) {
    *why = message::ColumnOptionWithoutName(lang, text, n);
    return false;
  }
  const auto keySize = static_cast<std::size_t>(equals - text);
  const char* value = equals + 1;
  std::size_t valueSize = n - keySize - 1;
  Trim(&value, &valueSize);
  for (int c = 0; c < kColumnCount; ++c) {
    if (!SameName(std::string(text, keySize), kColumnNames[c])) continue;
    if (valueSize == 0) {
      *why = message::ColumnOptionWithoutName(lang, text, n);
      return false;
    }
    if (!names->name[c].empty() || names->position[c] != 0) {
      *why = message::ColumnOptionTwice(lang, kColumnNames[c]);
      return false;
    }
    std::size_t position = 0;
    bool bad = false;
    ReadPosition(value, valueSize, &position, &bad);
    if (bad) {
      *why = message::ColumnOptionBadPosition(lang, text, n, kMaxColumns);
      return false;
    }
    if (position != 0) {
      names->position[c] = position;
    } else {
      names->name[c].assign(value, valueSize);
    }
    return true;
  }
  *why = message::ColumnOptionUnknown(lang, text, keySize);
  return false;
}

std::size_t GradedColumns(const std::vector<std::string>& header) {
  if (header.size() < 3) return 0;
  const std::string* last = &header[header.size() - 3];
  for (const auto* added : {kOutputColumns, kOutputColumnLabels}) {
    if (SameName(last[0], added[0]) && SameName(last[1], added[1]) && SameName(last[2], added[2])) {
      return 3;
    }
  }
  return 0;
}

int RequiredNamed(const std::vector<std::string>& names, const ColumnNames& wanted) {
  int byName = 0, byPosition = 0, positions = 0;
  for (int c = 0; c < kRequiredColumns; ++c) {
    if (wanted.position[c] != 0) {
      ++positions;
      byPosition += wanted.position[c] <= names.size() ? 1 : 0;
      continue;
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (Names(names[i], i, wanted, c, TakenByOption(names[i], i, wanted))) {
        ++byName;
        break;
      }
    }
  }
  return byName > 0 || positions == kRequiredColumns ? byName + byPosition : 0;
}

bool MapHeader(const std::vector<std::string>& header, const ColumnNames& wanted, Columns* columns,
               std::string* why, bool* missing, Lang lang) {
  *missing = false;
  for (int& c : columns->at) c = -1;
  columns->japanese = false;
  if (header.size() > kMaxColumns) {
    *why = message::TooManyColumns(lang, header.size(), kMaxColumns);
    return false;
  }
  for (int c = 0; c < kColumnCount; ++c) {
    if (wanted.position[c] > header.size()) {
      *why = message::ColumnPositionBeyond(lang, c, wanted.position[c], header.size());
      *missing = true;
      return false;
    }
  }
  for (std::size_t i = 0; i < header.size(); ++i) {
    const std::string& f = header[i];
    if (f.find_first_of("\r\n") != std::string::npos) {
      // A quote left open in the header would take data rows in as names.
      *why = message::LineBreakInHeader(lang, i);
      return false;
    }
    const bool taken = TakenByOption(f, i, wanted);
    int mapped = -1;
    for (int c = 0; c < kColumnCount; ++c) {
      if (!Names(f, i, wanted, c, taken)) continue;
      if (columns->at[c] >= 0) {
        const auto first = static_cast<std::size_t>(columns->at[c]);
        *why = message::ColumnTwice(lang, c, first, header[first], i, f);
        return false;
      }
      if (mapped >= 0) {
        *why = message::ColumnForTwo(lang, f, mapped, c);
        return false;
      }
      columns->at[c] = static_cast<int>(i);
      mapped = c;
    }
    for (const auto* reserved : {kOutputColumns, kOutputColumnLabels}) {
      for (int k = 0; k < 3; ++k) {
        if (SameName(f, reserved[k])) {
          *why = message::OutputColumnInHeader(lang, reserved[k]);
          return false;
        }
      }
    }
  }
  // An optional column named by --column must be there too: a name mistyped
  // would otherwise grade every row with the default.
  std::vector<int> absent;
  for (int c = 0; c < kColumnCount; ++c) {
    if (columns->at[c] < 0 && (c < kRequiredColumns || !wanted.name[c].empty()))
      absent.push_back(c);
  }
  if (!absent.empty()) {
    *why = message::MissingColumns(lang, absent, wanted, header);
    *missing = true;
    return false;
  }
  for (int c = 0; c < kRequiredColumns; ++c) {
    columns->japanese |= ShowsNonAscii(header[static_cast<std::size_t>(columns->at[c])]);
  }
  return true;
}

std::vector<std::size_t> NamingFields(const Columns& columns, std::size_t width) {
  std::vector<std::size_t> naming;
  for (std::size_t i = 0; i < width && naming.size() < kNamingFields; ++i) {
    bool attempt = false;
    for (const int at : columns.at) attempt |= at == static_cast<int>(i);
    if (!attempt) naming.push_back(i);
  }
  return naming;
}

}  // namespace qx_mark::grading
