// The output escapers on tables: CSV fields, JSON strings, and input text
// quoted in messages.
#include <gtest/gtest.h>

#include <string>

#include "csv/writer.h"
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
  for (const Case& c : cases) EXPECT_EQ(Through(csv::AppendField, c.in), c.out) << c.in;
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
      {"\xE4\xBA\x94\xC2\xA0", "\xE4\xBA\x94\xC2\xA0"},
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

}  // namespace
}  // namespace qx_mark
