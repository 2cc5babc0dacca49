// The output escapers on tables: CSV fields, JSON strings, and input text
// quoted in messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "csv/reader.h"
#include "csv/writer.h"
#include "grading/columns.h"
#include "grading/encoding.h"
#include "grading/messages.h"
#include "grading/rows.h"
#include "grading/text.h"
#include "reader_source.h"

namespace qx_mark {
namespace {

using csv::StringSink;

struct Case {
  std::string in;
  std::string out;
};

template <typename Append>
std::string Through(Append append, const std::string& in) {
  StringSink sink;
  csv::Buffer buffer(&sink, 1);  // the smallest buffer: every flush boundary is crossed
  append(&buffer, in.data(), in.size());
  buffer.Flush();
  return sink.text;
}

TEST(Escape, CsvField) {
  const Case cases[] = {
      {"", ""},
      {"plain text", "plain text"},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"\"", "\"\"\"\""},
      {"line\nend", "\"line\nend\""},
      {"cr\r", "\"cr\r\""},
      {"tab\tand\x01", "tab\tand\x01"},
      {"\xE4\xBA\x94", "\xE4\xBA\x94"},
      {std::string(300, 'x') + ",", "\"" + std::string(300, 'x') + ",\""},
  };
  auto comma = [](csv::Buffer* out, const char* p, std::size_t n) { csv::AppendField(out, p, n); };
  for (const Case& c : cases) EXPECT_EQ(Through(comma, c.in), c.out) << c.in;
}

// With another delimiter, that one is quoted and a comma is plain text.
TEST(Escape, CsvFieldOtherDelimiters) {
  const struct {
    char delimiter;
    std::string in;
    std::string out;
  } cases[] = {
      {'\t', "a,b", "a,b"},     {'\t', "a\tb", "\"a\tb\""}, {'\t', "a;b", "a;b"},
      {';', "a;b", "\"a;b\""},  {';', "a,b\tc", "a,b\tc"},  {';', "\"", "\"\"\"\""},
      {'\t', "x\n", "\"x\n\""},
  };
  for (const auto& c : cases) {
    auto append = [&c](csv::Buffer* out, const char* p, std::size_t n) {
      csv::AppendField(out, p, n, c.delimiter);
    };
    EXPECT_EQ(Through(append, c.in), c.out) << c.in;
  }
}

// Extra fields kept in a row's error text: each written as the row writer
// writes a field, quoted only when it must be, so that the text reads back
// as exactly those fields and is no longer than they were in the input (a
// lone empty field, which would read back as none, is the one exception).
// The stderr form is the same, escaped, for the first kExtraFieldsQuoted.
TEST(Escape, ExtraFields) {
  const struct {
    std::vector<std::string> fields;
    std::string text;   // after "extra " in the error column
    std::string brief;  // after "extra " on stderr
  } cases[] = {
      {{"x"}, "x", "x"},
      {{""}, "\"\"", "\"\""},
      {{"", ""}, ",", ","},
      {{"", "", "", "", ""}, ",,,,", ",, and 2 more"},
      {{" John", " Jr. "}, " John, Jr. ", " John, Jr. "},
      {{"a,b", "c"}, "\"a,b\",c", "\"a,b\",c"},
      {{"q\"uote", "\"", "x"}, "\"q\"\"uote\",\"\"\"\",x", "\"q\"\"uote\",\"\"\"\",x"},
      {{"line\nbreak", "cr\r", "t\tab"},
       "\"line\nbreak\",\"cr\r\",t\tab",
       "\"line\\nbreak\",\"cr\\r\",t\\tab"},
      {{"\x01", "a;b", "\xE5\xB1\xB1", "\xFF"},
       "\x01,a;b,\xE5\xB1\xB1,\xFF",
       "\\x01,a;b,\xE5\xB1\xB1 and 1 more"},
      // Long fields are kept whole in the error column, cut on stderr.
      {{std::string(50, 'y'), "a," + std::string(48, 'z')},
       std::string(50, 'y') + ",\"a," + std::string(48, 'z') + "\"",
       std::string(40, 'y') + "\xE2\x80\xA6 (50 characters in all),\"a," + std::string(38, 'z') +
           "\xE2\x80\xA6\" (50 characters in all)"},
  };
  const std::string head = "too many fields: ";
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.fields));
    std::vector<csv::Field> fields;
    for (const std::string& f : c.fields) fields.push_back({f.data(), f.size()});
    const std::string text = grading::message::ExtraFields(fields.data(), fields.size());
    EXPECT_EQ(text, c.text);
    const std::size_t width = 4, count = width + fields.size();
    EXPECT_EQ(grading::message::TooManyFields(grading::Lang::kEn, count, width,
                                              {text.data(), text.size()}),
              head + std::to_string(count) + " of 4; extra " + c.text);
    fields.resize(std::min(fields.size(), grading::message::kExtraFieldsQuoted));
    EXPECT_EQ(grading::message::TooManyFieldsBrief(grading::Lang::kEn, count, width, fields),
              head + std::to_string(count) + " of 4; extra " + c.brief);
    // Read back by the reader, the fields as they were.
    testing::MemorySource source(text, 1 << 20);
    csv::Reader reader(&source, 1 << 20);
    csv::Record record;
    ASSERT_TRUE(reader.Next(&record));
    EXPECT_EQ(record.fault, csv::Fault::kNone);
    std::vector<std::string> back;
    for (const csv::Field& f : record.fields) back.emplace_back(f.data, f.size);
    EXPECT_EQ(back, c.fields);
    EXPECT_FALSE(reader.Next(&record));
  }
}

TEST(Escape, JsonString) {
  const Case cases[] = {
      {"", "\"\""},
      {"plain", "\"plain\""},
      {"q\"b\\", "\"q\\\"b\\\\\""},
      {"\n\r\t", "\"\\n\\r\\t\""},
      {std::string("\x00\x01\x1F\x7F", 4), "\"\\u0000\\u0001\\u001f\x7F\""},
      {"\xE4\xBA\x94\xF0\x9F\x98\x80", "\"\xE4\xBA\x94\xF0\x9F\x98\x80\""},
      {"\x82\xA0", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},                  // Shift-JIS bytes
      {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},                  // overlong
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // surrogate
      {"\xE4\xBA", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},                  // cut short
      {"\xF4\x90\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // > U+10FFFF
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Through(grading::AppendJsonString, c.in), c.out) << ::testing::PrintToString(c.in);
  }
}

TEST(Escape, MessageText) {
  const Case cases[] = {
      {"plain", "plain"},
      {"\n\r\t", "\\n\\r\\t"},
      {std::string("\x00\x1B\x7F", 3), "\\x00\\x1B\\x7F"},
      {"\xE4\xBA\x94", "\xE4\xBA\x94"},
      // Characters that show as nothing or as a space, named.
      {"\xE4\xBA\x94\xC2\xA0", "\xE4\xBA\x94\\u{00A0}"},
      {"\xEF\xBB\xBFtotal", "\\u{FEFF}total"},
      {"to\xE2\x80\x8Btal", "to\\u{200B}tal"},
      {"\xC2\x85\xC2\x9B", "\\xC2\\x85\\xC2\\x9B"},           // C1 controls
      {"\x82\xA0\xFF\xE4\xBA", "\\x82\\xA0\\xFF\\xE4\\xBA"},  // not UTF-8
      {"\xED\xA0\x80", "\\xED\\xA0\\x80"},
      // Every format character, as the zero-width ones: the direction
      // isolates, an Arabic letter mark, the Mongolian vowel separator, an
      // interlinear annotation mark, and beyond U+FFFF a tag character and a
      // musical format character, in as many digits as they need.
      {"total\xE2\x81\xA6", "total\\u{2066}"},
      {"\xE2\x81\xA7"
       "a\xE2\x81\xA8"
       "b\xE2\x81\xA9",
       "\\u{2067}a\\u{2068}b\\u{2069}"},
      {"\xD8\x9C\xE1\xA0\x8E\xEF\xBF\xB9", "\\u{061C}\\u{180E}\\u{FFF9}"},
      {"\xF3\xA0\x81\x81\xF0\x9D\x85\xB3", "\\u{E0041}\\u{1D173}"},
      {"\xE2\x80\xAF\xE2\x80\x87", "\\u{202F}\\u{2007}"},  // the no-break spaces
      // Characters around them that show are left as they are.
      {"\xE2\x81\xA5\xC2\xAE\xE3\x80\x80\xF0\x9F\x98\x80",
       "\xE2\x81\xA5\xC2\xAE\xE3\x80\x80\xF0\x9F\x98\x80"},
  };
  for (const Case& c : cases) {
    std::string out;
    grading::AppendVisible(&out, c.in.data(), c.in.size());
    EXPECT_EQ(out, c.out) << ::testing::PrintToString(c.in);
  }
}

// What a message escapes as unseen is what a header's name is compared
// without: one rule, held here over every code point. The spaces a name
// may hold (ASCII, tab, U+3000) are dropped from names but shown, or
// escaped as controls, in messages.
TEST(Escape, UnseenInMessagesIsIgnoredInNames) {
  std::size_t unseen = 0;
  for (char32_t c = 0x80; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    char bytes[4];
    const std::string text(bytes, grading::PutUtf8(bytes, c));
    std::string shown;
    grading::AppendVisible(&shown, text.data(), text.size());
    const bool escaped = shown.rfind("\\u{", 0) == 0;
    const bool control = c < 0xA0;  // C1, escaped byte by byte
    const bool dropped = grading::FoldName(text.data(), text.size()).empty();
    ASSERT_EQ(escaped, grading::Invisible(c)) << std::hex << c;
    if (!control && c != 0x3000) {
      ASSERT_EQ(dropped, escaped) << std::hex << c;
    }
    unseen += escaped ? 1 : 0;
  }
  // The format characters of Unicode 14 and the three no-break spaces.
  EXPECT_EQ(unseen, 163u + 3u);
}

// Input quoted in a message: the whole of a short text; of a longer one the
// first kQuotedCharacters characters, … and its length.
TEST(Escape, QuotedTexts) {
  using grading::Lang;
  const std::string x40(40, 'x');
  const std::string kanji = [] {
    std::string s;
    for (int i = 0; i < 40; ++i) s += "\xE5\xB1\xB1";  // 山
    return s;
  }();
  std::string controls;
  for (int i = 0; i < 40; ++i) controls += "\\x01";
  const struct {
    Lang lang;
    std::string in;
    std::string out;
  } cases[] = {
      {Lang::kEn, "", "''"},
      {Lang::kEn, "12x", "'12x'"},
      {Lang::kJa, "12x",
       "\xE3\x80\x8C"
       "12x\xE3\x80\x8D"},
      {Lang::kEn, x40, "'" + x40 + "'"},
      {Lang::kEn, x40 + "y", "'" + x40 + "\xE2\x80\xA6' (41 characters in all)"},
      {Lang::kJa, x40 + std::string(1000000, 'y'),
       "\xE3\x80\x8C" + x40 +
           "\xE2\x80\xA6\xE3\x80\x8D\xEF\xBC\x88\xE5\x85\xA8"
           "1000040\xE6\x96\x87\xE5\xAD\x97\xEF\xBC\x89"},  // 「…」（全1000040文字）
      {Lang::kEn, kanji + "\xE5\xB1\xB1", "'" + kanji + "\xE2\x80\xA6' (41 characters in all)"},
      {Lang::kEn, std::string(100, '\x01'),
       "'" + controls + "\xE2\x80\xA6' (100 characters in all)"},
      // A byte that is not UTF-8 is one character; a character is never cut.
      {Lang::kEn, std::string(39, 'x') + "\xFF\xE5\xB1\xB1",
       "'" + std::string(39, 'x') + "\\xFF\xE2\x80\xA6' (41 characters in all)"},
      {Lang::kEn, std::string(39, 'x') + "\xE5\xB1\xB1\xFF",
       "'" + std::string(39, 'x') + "\xE5\xB1\xB1\xE2\x80\xA6' (41 characters in all)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(grading::message::Quoted(c.lang, c.in.data(), c.in.size()), c.out)
        << ::testing::PrintToString(c.in.substr(0, 50));
  }
  // A row's reason quotes its cell so, in every message that quotes one.
  const std::string cell = std::string(5000, '\x1B') + "x";
  const csv::Field field{cell.data(), cell.size()};
  const std::string cut = "'" + std::string(40 * 4, '?') + "\xE2\x80\xA6' (5001 characters in all)";
  const auto masked = [](std::string s) {
    for (std::size_t at = 0; (at = s.find("\\x1B", at)) != std::string::npos;)
      s.replace(at, 4, "????");
    return s;
  };
  EXPECT_EQ(masked(grading::message::BadInteger(Lang::kEn, "total", field,
                                                grading::IntFault::kNotInteger)),
            "total: " + cut + " is not an integer");
  EXPECT_EQ(masked(grading::message::BadLadder(Lang::kEn, "ladder", field)),
            "ladder: " + cut + " is neither a nor b");
  EXPECT_EQ(masked(grading::message::DurationOutOfRange(Lang::kEn, "duration", field)),
            "duration: " + cut + " is outside -32768..32767");
}

// A row named in a message by its own first fields: trimmed, escaped, cut
// to forty characters, empty ones left out.
TEST(Escape, RowNames) {
  const std::string forty(40, 'x');
  const std::string kanji40 = [] {
    std::string s;
    for (int i = 0; i < 40; ++i) s += "\xE5\xB1\xB1";  // 山
    return s;
  }();
  const struct {
    std::vector<std::string> fields;
    std::string who;
  } cases[] = {
      {{}, ""},
      {{"", "  "}, ""},
      {{"12", " \xE5\xB1\xB1\xE7\x94\xB0 "}, "12, \xE5\xB1\xB1\xE7\x94\xB0"},
      {{"", "a"}, "a"},
      {{"tab\there\n"}, "tab\\there\\n"},
      {{"\xFF"}, "\\xFF"},
      {{forty}, forty},
      {{forty + "y"}, forty + "\xE2\x80\xA6"},
      {{kanji40 + "\xE5\xB1\xB1"}, kanji40 + "\xE2\x80\xA6"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(grading::message::RowNames(c.fields), c.who) << ::testing::PrintToString(c.fields);
  }
  using grading::Lang;
  EXPECT_EQ(grading::message::RowReport(Lang::kEn, 7, "", "why"), "line 7: why\n");
  EXPECT_EQ(grading::message::RowReport(Lang::kEn, 7, "a, b", "why"), "line 7 (a, b): why\n");
  EXPECT_EQ(grading::message::RowReport(Lang::kJa, 7, "a, b", "why"),
            "7\xE8\xA1\x8C\xE7\x9B\xAE\xEF\xBC\x88"
            "a, b\xEF\xBC\x89\xEF\xBC\x9Awhy\n");  // 7行目（a, b）：why
}

}  // namespace
}  // namespace qx_mark
