// The integer grammar against a straightforward reference, through its
// quick first try and its plain path; the ladder letter on a table; one
// cell of each column as a row's field is read.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "grading/attempt.h"
#include "grading/cell.h"

namespace qx_mark::grading {
namespace {

// The grammar read literally: the full-width forms and U+2212 replaced by
// their ASCII twins and U+3000 by a space, the spaces around taken off, then
// an optional sign, one or more ASCII digits or commas, nothing else; commas
// only as in 1,234,567 (a group of one to three digits, then groups of
// three), taken away before the value is read by strtoll.
IntFault Reference(const std::string& text, int32_t* out) {
  std::string s = text;
  auto replace = [&s](const std::string& from, const std::string& to) {
    for (std::size_t at; (at = s.find(from)) != std::string::npos;) s.replace(at, from.size(), to);
  };
  for (char d = 0; d < 10; ++d) {
    replace(std::string("\xEF\xBC") + static_cast<char>('\x90' + d), std::string(1, '0' + d));
  }
  replace("\xEF\xBC\x8B", "+");
  replace("\xEF\xBC\x8D", "-");
  replace("\xE2\x88\x92", "-");
  replace("\xE3\x80\x80", " ");
  replace("\xEF\xBC\x8C", ",");
  s.erase(0, s.find_first_not_of(' ') == std::string::npos ? s.size() : s.find_first_not_of(' '));
  s.erase(s.find_last_not_of(' ') + 1);
  if (s.empty()) return IntFault::kEmpty;
  std::size_t i = s[0] == '+' || s[0] == '-' ? 1 : 0;
  if (i == s.size()) return IntFault::kNotInteger;
  for (std::size_t k = i; k < s.size(); ++k) {
    if ((s[k] < '0' || s[k] > '9') && s[k] != ',') return IntFault::kNotInteger;
  }
  if (s.find(',', i) != std::string::npos) {
    std::size_t group = 0;
    for (std::size_t k = s.size(); k-- > i;) {
      if (s[k] != ',') {
        ++group;
        continue;
      }
      if (group != 3) return IntFault::kBadGrouping;
      group = 0;
    }
    if (group == 0 || group > 3) return IntFault::kBadGrouping;
    std::string plain = s.substr(0, i);
    for (std::size_t k = i; k < s.size(); ++k) {
      if (s[k] != ',') plain += s[k];
    }
    s = plain;
  }
  std::size_t first = i;
  while (first + 1 < s.size() && s[first] == '0') ++first;  // strtoll cannot overflow on zeros
  if (s.size() - first > 12) return IntFault::kTooWide;
  const long long v = std::strtoll((s.substr(0, i) + s.substr(first)).c_str(), nullptr, 10);
  if (v < INT32_MIN || v > INT32_MAX) return IntFault::kTooWide;
  *out = static_cast<int32_t>(v);
  return IntFault::kNone;
}

// The text with garbage after it, as a reader field has.
struct Padded {
  Padded(const std::string& s, char fill) : bytes(s) { bytes.append(kIntPadding, fill); }
  std::string bytes;
};

void ExpectAllAgree(const std::string& s, char fill) {
  SCOPED_TRACE(::testing::PrintToString(s) + " padded with " + std::to_string(fill));
  int32_t want = 0x5A5A5A5A, parsed = 0x5A5A5A5A, plain = 0x5A5A5A5A;
  const IntFault expected = Reference(s, &want);
  const Padded p(s, fill);
  EXPECT_EQ(ParseInt32(p.bytes.data(), s.size(), &parsed), expected);
  EXPECT_EQ(detail::PlainInt32(s.data(), s.size(), &plain), expected);
  if (expected == IntFault::kNone) {
    EXPECT_EQ(parsed, want);
    EXPECT_EQ(plain, want);
  } else {
    EXPECT_EQ(parsed, 0x5A5A5A5A) << "written on failure";
  }
  // The copy for unpadded text, on the stack or (past 64 bytes) not.
  const std::vector<char> exact(s.begin(), s.end());
  int32_t unpadded = 0x5A5A5A5A;
  EXPECT_EQ(ParseInt32Unpadded(exact.data(), exact.size(), &unpadded), expected);
  if (expected == IntFault::kNone) {
    EXPECT_EQ(unpadded, want);
  }
  int32_t quick = 0;
  if (detail::kLittleEndian && detail::QuickInt32(p.bytes.data(), s.size(), &quick)) {
    EXPECT_EQ(expected, IntFault::kNone) << "quick path accepted what the grammar refuses";
    EXPECT_EQ(quick, want);
  }
}

TEST(ParseInt32, EdgeStrings) {
  const std::vector<std::string> edges = {
      "", "0", "-0", "+0", "-", "+", "--1", "+-1", "1-", "00000000", "000000000", "12345678",
      "123456789", "99999999", "-99999999", "+99999999", "2147483647", "2147483648", "-2147483648",
      "-2147483649", "4294967296", "00000000002147483647", "99999999999999999999999", " 5", "5 ",
      "\t5", "\r5", "\v5", "\f5", "\n5", "5\n", "1.5", "1e3", "0x10", "１", "5\0", "  ",
      "\xE3\x80\x80", " \xE3\x80\x80 5\xE3\x80\x80 ", "３０００",
      "\xEF\xBC\x8D５",  // －５
      "\xE2\x88\x92５",  // −５
      "\xEF\xBC\x8B５",  // ＋５
      "１2３", "５ ５",
      "5\xE3\x80\x80"
      "5",
      " - 5",
      "-\xEF\xBC\x8D"
      "5",
      "２１４７４８３６４７", "２１４７４８３６４８", "\xEF\xBC\x8D２１４７４８３６４８",
      "\xEF\xBC\x8D２１４７４８３６４９", "\xEF\xBC", "5\xEF\xBC", "5\xE3\x80",
      "\xEF\xBC\x9A",  // ：, just past the digits
      "\xEF\xBC\x8F",  // ／, just before them
      "\xEF\xBD\x90",
      "\xE2\x88\x92"
      "5",
      "\t5 ",
      // Digits grouped as a spreadsheet formats them.
      "1,200", "-1,200", "12,345,678", "2,147,483,647", "2,147,483,648", "-2,147,483,648",
      "１\xEF\xBC\x8C２００",  // １，２００
      "1\xEF\xBC\x8C"
      "200",
      " 1,200 ", "1,20", "1,2000", "1,,200", ",100", "100,", "1234,567", ",", "-,1", "1,2x0",
      "1, 200"};
  for (const std::string& s : edges) {
    for (const char fill : {'\0', '0', '9', '-', 'x', '\xFF'}) ExpectAllAgree(s, fill);
  }
  ExpectAllAgree(std::string("5\0", 2), '0');
  // Thousands of digits: leading zeros are valid however many there are, and
  // a long number is too wide, never wrapped.
  const std::string zeros(5000, '0');
  for (const std::string& s : {zeros, zeros + "5", "-" + zeros + "2147483648", zeros + "2147483648",
                               "+" + zeros + "x", std::string(5000, '9')}) {
    ExpectAllAgree(s, '0');
  }
}

TEST(ParseInt32, RandomStringsWithGarbagePadding) {
  std::mt19937_64 rng(11);
  const char alphabet[] = "0123456789+-- x/:,\0\xFF";
  // Whole characters the grammar reads beyond ASCII, and pieces of them.
  const std::vector<std::string> wide = {
      "０",           "９",       "５",   "\xEF\xBC\x8D", "\xE2\x88\x92", "\xEF\xBC\x8B",
      "\xE3\x80\x80", "\xEF\xBC", "\xE3", "\xBC\x90",     "\xEF\xBC\x9A", "\xEF\xBC\x8C"};
  for (int i = 0; i < 300000; ++i) {
    std::string s;
    const std::size_t n = rng() % 14;
    const bool digitsOnly = rng() % 2 == 0;
    const bool wideToo = rng() % 4 == 0;
    for (std::size_t k = 0; k < n; ++k) {
      if (wideToo && rng() % 3 == 0) {
        s += wide[rng() % wide.size()];
        continue;
      }
      s += digitsOnly && !(k == 0 && rng() % 3 == 0) ? static_cast<char>('0' + rng() % 10)
                                                     : alphabet[rng() % (sizeof alphabet - 1)];
    }
    ExpectAllAgree(s, static_cast<char>(rng()));
  }
}

TEST(IsBlank, SpacesAloneAreBlank) {
  for (const char* blank : {"", " ", "   ", "\xE3\x80\x80", " \xE3\x80\x80 "}) {
    EXPECT_TRUE(IsBlank(blank, std::strlen(blank))) << blank;
  }
  for (const char* text : {"\t", "0", " a ", "\xE3\x80", "\xE3\x80\x81"}) {
    EXPECT_FALSE(IsBlank(text, std::strlen(text))) << text;
  }
  // The same spaces in Shift-JIS, where U+3000 is 81 40 and E3 80 80 is
  // three other characters' bytes.
  for (const char* blank : {"", " ", "\x81\x40", " \x81\x40\x81\x40 "}) {
    EXPECT_TRUE(IsBlankShiftJis(blank, std::strlen(blank))) << blank;
  }
  for (const char* text : {"\t", "0", "\x81", "\x81\x41", "\xE3\x80\x80", " \x81"}) {
    EXPECT_FALSE(IsBlankShiftJis(text, std::strlen(text))) << text;
  }
}

// The first-byte try inline in IsBlank and IsBlankShiftJis against the
// walks they fall back on, for every text of up to four bytes drawn from
// the bytes of the spaces in both encodings and a few others.
TEST(IsBlank, FirstByteTryAgreesWithTheWalk) {
  const char bytes[] = {' ', '\xE3', '\x80', '\x81', '\x40', '0', '\t', '\0'};
  constexpr std::size_t kCount = sizeof bytes;
  std::size_t texts = 1;
  for (std::size_t length = 0; length <= 4; ++length, texts *= kCount) {
    for (std::size_t k = 0; k < texts; ++k) {
      std::string s;
      for (std::size_t at = 0, code = k; at < length; ++at, code /= kCount)
        s += bytes[code % kCount];
      EXPECT_EQ(IsBlank(s.data(), s.size()), detail::PlainBlank(s.data(), s.size()));
      EXPECT_EQ(IsBlankShiftJis(s.data(), s.size()),
                detail::PlainBlankShiftJis(s.data(), s.size()));
    }
  }
}

TEST(ParseLadder, Table) {
  const struct {
    const char* text;
    bool ok;
    int32_t ladder;
  } cases[] = {{"a", true, 0},
               {"A", true, 0},
               {"b", true, 1},
               {"B", true, 1},
               {"", false, 0},
               {"c", false, 0},
               {"ab", false, 0},
               {"!", false, 0},
               {"\xC1", false, 0},
               // Typed as counts are: spaces around it, full-width letters.
               {"a ", true, 0},
               {" b\xE3\x80\x80", true, 1},
               {"\xEF\xBD\x82", true, 1},   // ｂ
               {"\xEF\xBC\xA1", true, 0},   // Ａ
               {"\xEF\xBD\x83", false, 0},  // ｃ
               {" ", false, 0},
               {"a b", false, 0}};
  for (const auto& c : cases) {
    int32_t ladder = -1;
    EXPECT_EQ(ParseLadder(c.text, std::strlen(c.text), &ladder), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(ladder, c.ladder) << c.text;
    }
  }
}

// Each name the doors take for a ladder is one the grammar reads as that
// ladder.
TEST(ParseLadder, ReadsEveryNameDoorsTake) {
  for (const LadderName& name : kLadderNames) {
    int32_t ladder = -1;
    EXPECT_TRUE(ParseLadder(name.name, std::strlen(name.name), &ladder)) << name.name;
    EXPECT_EQ(ladder, name.select) << name.name;
  }
}

TEST(ReadCell, Table) {
  const CellRules plain{};
  const CellRules zeroB{1, true};  // ladder b when none is given; empty errors are 0
  const struct {
    Column column;
    const char* text;
    const CellRules* rules;
    CellFault fault;
    int32_t value;
  } cases[] = {
      {kTotal, "120", &plain, CellFault::kNone, 120},
      {kTotal, "", &plain, CellFault::kEmpty, 0},
      {kTotal, " \xE3\x80\x80", &zeroB, CellFault::kEmpty,
       0},  // the total is never 0 for want of it
      {kTotal, "1,20", &plain, CellFault::kBadGrouping, 0},
      {kTotal, "x", &plain, CellFault::kNotInteger, 0},
      {kTotal, "2147483648", &plain, CellFault::kTooWide, 0},
      {kErrors1, "", &plain, CellFault::kEmpty, 0},
      {kErrors2, "  ", &zeroB, CellFault::kNone, 0},
      {kErrors3, "\xE3\x80\x80", &zeroB, CellFault::kNone, 0},
      {kErrors3, "x", &zeroB, CellFault::kNotInteger, 0},
      // Empty or blank optional cells take the defaults, as absent columns do.
      {kDuration, "", &plain, CellFault::kNone, kDefaultDuration},
      {kDuration, "   ", &plain, CellFault::kNone, kDefaultDuration},
      {kDuration, "\xE3\x80\x80", &plain, CellFault::kNone, kDefaultDuration},
      {kDuration, " 301 ", &plain, CellFault::kNone, 301},
      {kDuration, "-32768", &plain, CellFault::kNone, -32768},
      {kDuration, "32768", &plain, CellFault::kDuration, 0},
      {kDuration, "x", &plain, CellFault::kNotInteger, 0},
      {kLadder, "", &plain, CellFault::kNone, kDefaultLadder},
      {kLadder, " ", &zeroB, CellFault::kNone, 1},
      {kLadder, "\xE3\x80\x80", &plain, CellFault::kNone, kDefaultLadder},
      {kLadder, "B", &plain, CellFault::kNone, 1},
      {kLadder, "c", &plain, CellFault::kLadder, 0},
      {kLadder, "0", &plain, CellFault::kLadder, 0},
  };
  for (const auto& c : cases) {
    const std::size_t n = std::strlen(c.text);
    std::string padded(c.text);
    padded.append(kIntPadding, '\0');
    int32_t value = -7, unpadded = -7;
    EXPECT_EQ(ReadCell(c.column, padded.data(), n, *c.rules, &value), c.fault)
        << kColumnNames[c.column] << " '" << c.text << "'";
    EXPECT_EQ(ReadCellUnpadded(c.column, c.text, n, *c.rules, &unpadded), c.fault) << c.text;
    EXPECT_EQ(value, c.fault == CellFault::kNone ? c.value : -7) << c.text;
    EXPECT_EQ(unpadded, value) << c.text;
  }
}

}  // namespace
}  // namespace qx_mark::grading
