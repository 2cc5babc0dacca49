// The CSV reader on a table of inputs, each read through the vector path and
// through the scalar path, and both paths held equal on random inputs.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "csv/reader.h"
#include "reader_source.h"

namespace qx_mark::csv {
namespace {

using testing::MemorySource;

// One record as the reader gave it, with each field and the raw bytes copied into owned strings,
// so that the records of the two scan paths can be compared whole after reading ends.
struct Got {
  std::vector<std::string> fields;
  Fault fault;
  std::size_t faultField;
  uint64_t line;
  bool plain;
  // Left empty when the record is not plain, so that == compares raw bytes only where the reader
  // offered them.
  std::string raw;  // when plain
  // Compares every member, faultField and line included, so a record that differs in any way
  // between the two paths fails the random tests.
  bool operator==(const Got& o) const {
    return fields == o.fields && fault == o.fault && faultField == o.faultField && line == o.line &&
           plain == o.plain && raw == o.raw;
  }
};

// Reads every record of bytes. piece goes to MemorySource, which sets how many bytes each read
// hands out, and buffer goes to the Reader. The table shows that buffer is the longest record
// accepted: with 8, abcdefgh passes and abcdefghi is kTooLong.
std::vector<Got> ReadAll(const std::string& bytes, std::size_t piece, std::size_t buffer, Scan scan,
                         int* error = nullptr) {
  MemorySource source(bytes, piece);
  Reader reader(&source, buffer, scan);
  std::vector<Got> records;
  Record r;
  while (reader.Next(&r)) {
    // The fields are copied right after each Next, before the next call fills r again; the braces
    // follow Got's member order.
    Got g{{}, r.fault, r.faultField, r.line, r.plain, {}};
    for (const Field& f : r.fields) g.fields.emplace_back(f.data, f.size);
    // raw and rawSize are read only for a plain record.
    if (r.plain) g.raw.assign(r.raw, r.rawSize);
    records.push_back(g);
  }
  // The reader's error is taken once Next has returned false; a null pointer skips it.
  if (error != nullptr) *error = reader.error();
  return records;
}

// faultField defaults to 0, so only the cases whose fault lies in the second field (the
// unterminated quote, the quote beyond the limit) give it.
struct Expected {
  std::vector<std::string> fields;
  Fault fault;
  uint64_t line;
  std::size_t faultField = 0;
};

struct Case {
  const char* name;
  std::string bytes;
  std::size_t piece;
  std::size_t buffer;
  std::vector<Expected> records;
};

// Shortens the table's many records that carry no fault.
const Fault kNone = Fault::kNone;

const std::vector<Case>& Cases() {
  // clang-format off
  static const std::vector<Case> cases = {
      {"empty input", "", 64, 64, {}},
      {"bom only", "\xEF\xBB\xBF", 1, 64, {}},
      {"bom, then a record", "\xEF\xBB\xBF" "a,b\n", 1, 64, {{{"a", "b"}, kNone, 1}}},
      {"bom split across reads", "\xEF\xBB\xBF" "x\n", 2, 64, {{{"x"}, kNone, 1}}},
      {"bom not at the start", "a\n\xEF\xBB\xBF" "b\n", 64, 64,
       {{{"a"}, kNone, 1}, {{"\xEF\xBB\xBF" "b"}, kNone, 2}}},
      {"last record without newline", "a,b\nc,d", 3, 64, {{{"a", "b"}, kNone, 1}, {{"c", "d"}, kNone, 2}}},
      {"crlf", "a,b\r\nc\r\n", 64, 64, {{{"a", "b"}, kNone, 1}, {{"c"}, kNone, 2}}},
      {"bare cr ends a record", "a\rb,c\r", 64, 64, {{{"a"}, kNone, 1}, {{"b", "c"}, kNone, 2}}},
      {"bare cr, the whole input", "total,x\r100,bob\r", 64, 64,
       {{{"total", "x"}, kNone, 1}, {{"100", "bob"}, kNone, 2}}},
      {"mixed line ends", "a\r\nb\rc\nd", 64, 64,
       {{{"a"}, kNone, 1}, {{"b"}, kNone, 2}, {{"c"}, kNone, 3}, {{"d"}, kNone, 4}}},
      {"crlf split across reads", "a\r\nb\r\n", 1, 64, {{{"a"}, kNone, 1}, {{"b"}, kNone, 2}}},
      {"cr cr lf is an empty line", "a\r\r\nb\n", 64, 64,
       {{{"a"}, kNone, 1}, {{""}, kNone, 2}, {{"b"}, kNone, 3}}},
      {"cr after a closing quote", "\"a\"\rb\r", 2, 64, {{{"a"}, kNone, 1}, {{"b"}, kNone, 2}}},
      {"line ends inside quotes count", "\"x\ry\r\nz\"\rw\n", 64, 64,
       {{{"x\ry\r\nz"}, kNone, 1}, {{"w"}, kNone, 4}}},
      {"empty fields", ",,\n", 64, 64, {{{"", "", ""}, kNone, 1}}},
      {"empty line", "a\n\nb\n", 64, 64, {{{"a"}, kNone, 1}, {{""}, kNone, 2}, {{"b"}, kNone, 3}}},
      {"quoted comma and newline", "\"a,b\",\"c\nd\"\ne\n", 1, 64,
       {{{"a,b", "c\nd"}, kNone, 1}, {{"e"}, kNone, 3}}},
      {"doubled quotes", "\"a\"\"b\",\"\"\"\"\n", 5, 64, {{{"a\"b", "\""}, kNone, 1}}},
      {"quote inside unquoted text", "a\"b,c\n", 64, 64, {{{"a\"b", "c"}, kNone, 1}}},
      {"quoted then crlf", "\"a\"\r\n", 64, 64, {{{"a"}, kNone, 1}}},
      {"text after the closing quote", "\"a\"b,c\n", 64, 64, {{{"\"a\"b", "c"}, Fault::kTextAfterQuote, 1}}},
      {"unterminated quote", "a,\"b\nc", 2, 64, {{{"a", "\"b\nc"}, Fault::kUnterminatedQuote, 1, 1}}},
      {"exactly the limit", "abcdefgh\nxy\n", 3, 8, {{{"abcdefgh"}, kNone, 1}, {{"xy"}, kNone, 2}}},
      {"exactly the limit, crlf", "abcdefgh\r\nxy\n", 3, 8, {{{"abcdefgh"}, kNone, 1}, {{"xy"}, kNone, 2}}},
      {"exactly the limit at the end", "abcdefgh", 64, 8, {{{"abcdefgh"}, kNone, 1}}},
      {"one over the limit", "abcdefghi\nxy\n", 3, 8, {{{}, Fault::kTooLong, 1}, {{"xy"}, kNone, 2}}},
      {"one over the limit at the end", "xy\nabcdefghi", 64, 8,
       {{{"xy"}, kNone, 1}, {{}, Fault::kTooLong, 2}}},
      {"over the limit after a closed quote", "\"a\nb\",defghijk\nz\n", 4, 8,
       {{{}, Fault::kTooLong, 1}, {{"z"}, kNone, 3}}},
      {"quote open at the limit", "\"abc\ndefghijk\"\nz\n", 4, 8,
       {{{}, Fault::kQuoteBeyondLimit, 1}, {{"z"}, kNone, 3}}},
      {"over the limit inside an open quote", "a,\"bcdefghijk\nl\"\nz\n", 4, 8,
       {{{}, Fault::kQuoteBeyondLimit, 1, 1}, {{"z"}, kNone, 3}}},
      {"many fields", "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18\n", 64, 256,
       {{{"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "13", "14", "15", "16",
          "17", "18"}, kNone, 1}}},
      {"lines count embedded newlines", "\"a\n\nb\"\nc\n", 64, 64, {{{"a\n\nb"}, kNone, 1}, {{"c"}, kNone, 4}}},
  };
  // clang-format on
  return cases;
}

// Each case is read twice, once by each scan path, and the trace names both the case and the path.
TEST(CsvReader, Table) {
  for (const Case& c : Cases()) {
    for (const Scan scan : {Scan::kVector, Scan::kScalar}) {
      SCOPED_TRACE(std::string(c.name) + (scan == Scan::kVector ? " (vector)" : " (scalar)"));
      const std::vector<Got> got = ReadAll(c.bytes, c.piece, c.buffer, scan);
      // A count that differs ends the whole test here, because ASSERT returns from the test body.
      ASSERT_EQ(got.size(), c.records.size());
      for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].fields, c.records[i].fields) << "record " << i;
        EXPECT_EQ(got[i].fault, c.records[i].fault) << "record " << i;
        EXPECT_EQ(got[i].line, c.records[i].line) << "record " << i;
        // Checked on every record, including those with no fault, where 0 is expected.
        EXPECT_EQ(got[i].faultField, c.records[i].faultField) << "record " << i;
      }
    }
  }
}

// A plain record's raw bytes are its fields joined by commas.
TEST(CsvReader, PlainRecordsCopyThrough) {
  // The four records: a,b is plain; "q",r has a quoted field; s"t,u has a quote in unquoted text;
  // and the digits record is plain.
  for (const Scan scan : {Scan::kVector, Scan::kScalar}) {
    const std::vector<Got> got =
        ReadAll("a,b\r\n\"q\",r\ns\"t,u\n0123456789abcdef,0123456789\n", 64, 64, scan);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_TRUE(got[0].plain);
    EXPECT_EQ(got[0].raw, "a,b");
    EXPECT_FALSE(got[1].plain);
    EXPECT_FALSE(got[2].plain);  // a quote inside unquoted text
    EXPECT_TRUE(got[3].plain);
    EXPECT_EQ(got[3].raw, "0123456789abcdef,0123456789");
  }
}

// The first read gives five bytes, a whole record and a partial one. Each later read sets errno to
// EIO and returns -1. capacity is ignored because the Reader's 64-byte buffer holds all five.
class FailingSource : public Source {
 public:
  std::ptrdiff_t Read(char* buffer, std::size_t) override {
    if (calls_++ == 0) {
      std::memcpy(buffer, "a,b\nc", 5);
      return 5;
    }
    errno = EIO;
    return -1;
  }

 private:
  int calls_ = 0;
};

// The record a,b ends before the failing read. The trailing c is not delivered as a record, and
// error() reports the errno the source set.
TEST(CsvReader, ReadErrorStopsWithErrno) {
  FailingSource source;
  // Built without a scan argument, so the Reader uses its default path.
  Reader reader(&source, 64);
  Record r;
  ASSERT_TRUE(reader.Next(&r));
  EXPECT_FALSE(reader.Next(&r));
  EXPECT_EQ(reader.error(), EIO);
}

// Random CSV-like bytes, random read pieces and buffers: the vector path
// gives exactly the scalar path's records.
TEST(CsvReader, VectorPathEqualsScalarPath) {
  // A fixed seed makes each failing input repeat from run to run.
  std::mt19937_64 rng(7);
  // The comma is listed twice, which doubles its weight. The atoms mix quotes, all three line
  // ends, a three-byte UTF-8 character and a byte-order mark that can land anywhere.
  const std::vector<std::string> atoms = {"a",
                                          "12",
                                          ",",
                                          ",",
                                          "\n",
                                          "\r\n",
                                          "\r",
                                          "\"",
                                          "\"\"",
                                          " ",
                                          "0123456789abcdef",
                                          "\xE4\xBA\x94",
                                          "\xEF\xBB\xBF"};
  for (int round = 0; round < 20000; ++round) {
    std::string bytes;
    // From 0 to 79 atoms, so the empty input is tried too.
    const std::size_t atomsInInput = rng() % 80;
    for (std::size_t i = 0; i < atomsInInput; ++i) bytes += atoms[rng() % atoms.size()];
    const std::size_t piece = 1 + rng() % 70;
    // Buffers as small as 1 byte make the too-long and quote-beyond-limit records common, and both
    // paths must fault them alike.
    const std::size_t buffer = 1 + rng() % 300;
    int vectorError = 0, scalarError = 0;
    const std::vector<Got> vector = ReadAll(bytes, piece, buffer, Scan::kVector, &vectorError);
    const std::vector<Got> scalar = ReadAll(bytes, piece, buffer, Scan::kScalar, &scalarError);
    // The first difference stops the test and prints the input with its piece and buffer sizes,
    // enough to add it to the table.
    ASSERT_TRUE(vector == scalar) << "input: " << ::testing::PrintToString(bytes) << " piece "
                                  << piece << " buffer " << buffer;
    ASSERT_EQ(vectorError, scalarError);
  }
}

// Records of many short fields: whole 32-byte steps of delimiters, more
// cuts in a step than are stored without a loop, and the most fields the
// vector path takes before it leaves a record to the scalar one.
TEST(CsvReader, VectorPathEqualsScalarPathOnManyFields) {
  std::mt19937_64 rng(11);
  for (int round = 0; round < 2000; ++round) {
    std::string bytes;
    for (int record = 0; record < 3; ++record) {
      // From 0 to 599 fields of 0 to 2 digits each, so a record can be a single empty field.
      const std::size_t fields = rng() % 600;
      for (std::size_t i = 0; i < fields; ++i) {
        if (i > 0) bytes += ',';
        bytes += std::string(rng() % 3, static_cast<char>('0' + rng() % 10));
      }
      bytes += rng() % 2 ? "\n" : "\r\n";
    }
    // Pieces of 1 to 4000 bytes cut records at any point. The longest record is 599 fields of 2
    // digits, 598 commas and \r\n, which is 1798 + 598 + 2 = 2398 bytes. That fits the fixed
    // 4096-byte buffer, so no record is too long.
    const std::size_t piece = 1 + rng() % 4000;
    int vectorError = 0, scalarError = 0;
    const std::vector<Got> vector = ReadAll(bytes, piece, 1 << 12, Scan::kVector, &vectorError);
    const std::vector<Got> scalar = ReadAll(bytes, piece, 1 << 12, Scan::kScalar, &scalarError);
    ASSERT_TRUE(vector == scalar) << "input: " << ::testing::PrintToString(bytes) << " piece "
                                  << piece;
    ASSERT_EQ(vectorError, scalarError);
  }
}

}  // namespace
}  // namespace qx_mark::csv
