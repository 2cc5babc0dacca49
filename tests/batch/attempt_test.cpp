// The integer grammar against a straightforward reference, through its
// quick first try and its plain path; the ladder letter on a table.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "grading/attempt.h"

namespace qx_mark::grading {
namespace {

// The grammar read literally: optional sign, one or more ASCII digits,
// nothing else; the value by strtoll on the checked text.
IntFault Reference(const std::string& s, int32_t* out) {
  if (s.empty()) return IntFault::kEmpty;
  std::size_t i = s[0] == '+' || s[0] == '-' ? 1 : 0;
  if (i == s.size()) return IntFault::kNotInteger;
  for (std::size_t k = i; k < s.size(); ++k) {
    if (s[k] < '0' || s[k] > '9') return IntFault::kNotInteger;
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
  int32_t quick = 0;
  if (detail::kLittleEndian && detail::QuickInt32(p.bytes.data(), s.size(), &quick)) {
    EXPECT_EQ(expected, IntFault::kNone) << "quick path accepted what the grammar refuses";
    EXPECT_EQ(quick, want);
  }
}

TEST(ParseInt32, EdgeStrings) {
  const std::vector<std::string> edges = {"",
                                          "0",
                                          "-0",
                                          "+0",
                                          "-",
                                          "+",
                                          "--1",
                                          "+-1",
                                          "1-",
                                          "00000000",
                                          "000000000",
                                          "12345678",
                                          "123456789",
                                          "99999999",
                                          "-99999999",
                                          "+99999999",
                                          "2147483647",
                                          "2147483648",
                                          "-2147483648",
                                          "-2147483649",
                                          "4294967296",
                                          "00000000002147483647",
                                          "99999999999999999999999",
                                          " 5",
                                          "5 ",
                                          "\t5",
                                          "\r5",
                                          "\v5",
                                          "\f5",
                                          "\n5",
                                          "5\n",
                                          "1.5",
                                          "1e3",
                                          "0x10",
                                          "１",
                                          "5\0"};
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
  const char alphabet[] = "0123456789+-- x/:\0\xFF";
  for (int i = 0; i < 300000; ++i) {
    std::string s;
    const std::size_t n = rng() % 14;
    const bool digitsOnly = rng() % 2 == 0;
    for (std::size_t k = 0; k < n; ++k) {
      s += digitsOnly && !(k == 0 && rng() % 3 == 0) ? static_cast<char>('0' + rng() % 10)
                                                     : alphabet[rng() % (sizeof alphabet - 1)];
    }
    ExpectAllAgree(s, static_cast<char>(rng()));
  }
}

TEST(ParseLadder, Table) {
  const struct {
    const char* text;
    bool ok;
    int32_t ladder;
  } cases[] = {{"a", true, 0},     {"A", true, 0},  {"b", true, 1},   {"B", true, 1},
               {"", false, 0},     {"c", false, 0}, {"ab", false, 0}, {"!", false, 0},
               {"\xC1", false, 0}, {"a ", false, 0}};
  for (const auto& c : cases) {
    int32_t ladder = -1;
    EXPECT_EQ(ParseLadder(c.text, std::strlen(c.text), &ladder), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(ladder, c.ladder) << c.text;
    }
  }
}

}  // namespace
}  // namespace qx_mark::grading
