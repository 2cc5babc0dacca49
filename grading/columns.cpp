#include "grading/columns.h"

#include <cstring>

#include "grading/messages.h"
#include "grading/text.h"

namespace qx_mark::grading {

const char* const kColumnNames[kColumnCount] = {"total",   "errors1",  "errors2",
                                                "errors3", "duration", "ladder"};
const char* const kOutputColumns[3] = {"score", "grade", "error"};

namespace {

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

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(const std::string& field, const std::string& name) {
  const char* a = field.data();
  std::size_t an = field.size();
  const char* b = name.data();
  std::size_t bn = name.size();
  Trim(&a, &an);
  Trim(&b, &bn);
  if (an != bn) return false;
  for (std::size_t i = 0; i < an; ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

}  // namespace

bool HeaderWidthAllowed(std::size_t fields, std::string* why) {
  if (fields <= kMaxColumns) return true;
  *why = message::TooManyColumns(fields, kMaxColumns);
  return false;
}

bool ParseColumnName(const char* text, std::size_t n, ColumnNames* names, std::string* why) {
  const char* equals = static_cast<const char*>(std::memchr(text, '=', n));
  if (equals == nullptr) {
    *why = message::ColumnOptionWithoutName(text, n);
    return false;
  }
  const auto keySize = static_cast<std::size_t>(equals - text);
  const char* value = equals + 1;
  std::size_t valueSize = n - keySize - 1;
  Trim(&value, &valueSize);
  for (int c = 0; c < kColumnCount; ++c) {
    if (!SameName(std::string(text, keySize), kColumnNames[c])) continue;
    if (valueSize == 0) {
      *why = message::ColumnOptionWithoutName(text, n);
      return false;
    }
    if (!names->name[c].empty()) {
      *why = message::ColumnOptionTwice(kColumnNames[c]);
      return false;
    }
    names->name[c].assign(value, valueSize);
    return true;
  }
  *why = message::ColumnOptionUnknown(text, keySize);
  return false;
}

bool MapHeader(const std::vector<std::string>& header, const ColumnNames& wanted, Columns* columns,
               std::string* why, bool* missing) {
  *missing = false;
  for (int& c : columns->at) c = -1;
  if (!HeaderWidthAllowed(header.size(), why)) return false;
  for (std::size_t i = 0; i < header.size(); ++i) {
    const std::string& f = header[i];
    if (f.find_first_of("\r\n") != std::string::npos) {
      // A quote left open in the header would take data rows in as names.
      *why = message::LineBreakInHeader(i);
      return false;
    }
    int taken = -1;
    for (int c = 0; c < kColumnCount; ++c) {
      const std::string own = kColumnNames[c];
      if (!SameName(f, wanted.name[c].empty() ? own : wanted.name[c])) continue;
      if (columns->at[c] >= 0) {
        *why = message::ColumnTwice(kColumnNames[c]);
        return false;
      }
      if (taken >= 0) {
        *why = message::ColumnForTwo(f, kColumnNames[taken], kColumnNames[c]);
        return false;
      }
      columns->at[c] = static_cast<int>(i);
      taken = c;
    }
    for (const char* reserved : kOutputColumns) {
      if (SameName(f, reserved)) {
        *why = message::OutputColumnInHeader(reserved);
        return false;
      }
    }
  }
  // An optional column named by --column must be there too: a name mistyped
  // would otherwise grade every row with the default.
  std::vector<int> absent;
  for (int c = 0; c < kColumnCount; ++c) {
    if (columns->at[c] < 0 && (c < kRequiredColumns || !wanted.name[c].empty())) absent.push_back(c);
  }
  if (!absent.empty()) {
    *why = message::MissingColumns(absent, wanted, header);
    *missing = true;
    return false;
  }
  return true;
}

}  // namespace qx_mark::grading
