// The output escapers on tables: CSV fields, JSON strings, and input text
// quoted in messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "csv/reader.h"
#include "csv/writer.h"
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
  };
  for (const Case& c : cases) {
    std::string out;
    grading::AppendVisible(&out, c.in.data(), c.in.size());
    EXPECT_EQ(out, c.out) << ::testing::PrintToString(c.in);
  }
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
