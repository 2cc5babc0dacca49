// The grader's ways out: whatever stops a run, the rows done are written,
// their diagnostics too, and the counts are true.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "csv/reader.h"
#include "grading/columns.h"
#include "grading/grader.h"
#include "reader_source.h"

namespace qx_mark::grading {
namespace {

using csv::StringSink;
using testing::FailingSink;
using testing::MemorySource;

const char kFourBadRowsThenOne[] =
    "total,errors1,errors2,errors3\n"
    "x,0,0,0\n"
    "1,y,0,0\n"
    "1,0,,0\n"
    "1,0,0\n"
    "100,0,0,0\n"
    "200,0,0,0\n";

// Labels that cannot be converted (none of them is ASCII) stop the run at
// the first graded row; the rows before it and their diagnostics survive.
TEST(Grader, LabelThatDoesNotConvertKeepsTheRowsDone) {
  for (const Format format : {Format::kCsv, Format::kJsonl}) {
    MemorySource input(kFourBadRowsThenOne, 1 << 20);
    StringSink output, diagnostics;
    // As an encoding without the labels' characters would.
    LabelTexts ascii([](const char*, std::size_t n, std::string* out) -> std::size_t {
      out->assign(n, '?');
      return n;
    });
    Options options;
    options.format = format;
    const Result result = Grade(&input, &output, &diagnostics, options, &ascii);
    EXPECT_EQ(result.status, Status::kNoConverter);
    EXPECT_EQ(result.rows, 5u);
    EXPECT_EQ(result.ungraded, 5u);
    EXPECT_EQ(diagnostics.text,
              "line 2: total: 'x' is not an integer\n"
              "line 3: errors1: 'y' is not an integer\n"
              "line 4: errors2: empty field (--blank-errors-are-zero reads it as 0)\n"
              "line 5: too few fields: 3 of 4\n"
              "line 6: cannot convert a grade from CP932 to UTF-8\n");
    if (format == Format::kCsv) {
      EXPECT_EQ(output.text,
                "total,errors1,errors2,errors3,score,grade,error\n"
                "x,0,0,0,,,total: 'x' is not an integer\n"
                "1,y,0,0,,,errors1: 'y' is not an integer\n"
                "1,0,,0,,,errors2: empty field (--blank-errors-are-zero reads it as 0)\n"
                "1,0,0,,,,too few fields: 3 of 4\n"
                "100,0,0,0,,,cannot convert a grade from CP932 to UTF-8\n");
    } else {
      EXPECT_EQ(std::count(output.text.begin(), output.text.end(), '\n'), 5);
    }
  }
}

TEST(Grader, WriteErrorIsReportedWithCounts) {
  MemorySource input(kFourBadRowsThenOne, 7);
  FailingSink output(ENOSPC);
  StringSink diagnostics;
  Options options;
  const Result result = Grade(&input, &output, &diagnostics, options);
  EXPECT_EQ(result.status, Status::kWriteError);
  EXPECT_EQ(result.rows, 6u);  // the buffer holds them all until the end
  EXPECT_FALSE(result.message.empty());
}

// Every record of a CSV text, each as its field values.
std::vector<std::vector<std::string>> ReadBack(const std::string& text, char delimiter = ',') {
  MemorySource source(text, 1 << 20);
  csv::Reader reader(&source, 1 << 20, csv::Scan::kVector, delimiter);
  csv::Record record;
  std::vector<std::vector<std::string>> rows;
  while (reader.Next(&record)) {
    EXPECT_EQ(record.fault, csv::Fault::kNone) << text;
    rows.emplace_back();
    for (const csv::Field& f : record.fields) rows.back().emplace_back(f.data, f.size);
  }
  return rows;
}

// A row with more fields than the header (a name with unquoted commas) keeps
// one output row of the header's width, and all its extra fields, whatever
// they hold, in its error text: after "extra " they read back as those
// fields. The stderr line stays one short line.
TEST(Grader, EveryExtraFieldSurvivesInTheErrorText) {
  const std::string input =
      "total,errors1,errors2,errors3,name\n"
      "100,1,0,0,Smith, John, Jr., PhD, MD, extra\n"
      "100,1,0,0,a,\"q\"\"uote\",\"line\nbreak\",\x01,\\n,,\xE5\xB1\xB1\n"
      "100,1,0,0,b\n";
  const std::vector<std::vector<std::string>> extras = {
      {" John", " Jr.", " PhD", " MD", " extra"},
      {"q\"uote", "line\nbreak", "\x01", "\\n", "", "\xE5\xB1\xB1"}};
  MemorySource source(input, 1 << 20);
  StringSink output, diagnostics;
  const Result result = Grade(&source, &output, &diagnostics, Options());
  EXPECT_EQ(result.status, Status::kSomeUngraded);
  EXPECT_EQ(result.rows, 3u);
  EXPECT_EQ(result.ungraded, 2u);
  EXPECT_EQ(diagnostics.text,
            "line 2 (Smith): too many fields: 10 of 5; extra  John, Jr., PhD and 2 more\n"
            "line 3 (a): too many fields: 11 of 5; extra \"q\"\"uote\",\"line\\nbreak\",\\x01 "
            "and 3 more\n");
  const auto rows = ReadBack(output.text);
  ASSERT_EQ(rows.size(), 4u);
  for (std::size_t r = 0; r < extras.size(); ++r) {
    SCOPED_TRACE(r);
    const std::vector<std::string>& row = rows[r + 1];
    ASSERT_EQ(row.size(), 8u);  // the header's five, score, grade, error
    EXPECT_EQ(std::vector<std::string>(row.begin(), row.begin() + 4),
              (std::vector<std::string>{"100", "1", "0", "0"}));
    EXPECT_EQ(row[5] + row[6], "");
    const std::string head =
        "too many fields: " + std::to_string(extras[r].size() + 5) + " of 5; extra ";
    ASSERT_EQ(row[7].compare(0, head.size(), head), 0) << row[7];
    const auto back = ReadBack(row[7].substr(head.size()));
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0], extras[r]);
  }
  EXPECT_EQ(rows[1][7], "too many fields: 10 of 5; extra  John, Jr., PhD, MD, extra");
  EXPECT_EQ(rows[3], (std::vector<std::string>{
                         "100", "1", "0", "0", "b", "114",
                         "\xEF\xBC\x91\xEF\xBC\x90\xE7\xB4\x9A\xEF\xBC\x8D\xEF\xBC\xA5", ""}));
}

// The JSON Lines row holds the same error text under "error".
TEST(Grader, EveryExtraFieldSurvivesInJsonLines) {
  MemorySource source("total,errors1,errors2,errors3\n1,0,0,0,a,\"b\"\"\",c,d\n", 1 << 20);
  StringSink output, diagnostics;
  Options options;
  options.format = Format::kJsonl;
  EXPECT_EQ(Grade(&source, &output, &diagnostics, options).status, Status::kSomeUngraded);
  EXPECT_EQ(output.text,
            "{\"total\":\"1\",\"errors1\":\"0\",\"errors2\":\"0\",\"errors3\":\"0\",\"score\":null,"
            "\"grade\":null,\"error\":\"too many fields: 8 of 4; extra "
            "a,\\\"b\\\"\\\"\\\",c,d\"}\n");
  EXPECT_EQ(diagnostics.text, "line 2: too many fields: 8 of 4; extra a,\"b\"\"\",c and 1 more\n");
}

// --line-numbers: each JSON Lines row ends with the line its record starts
// on, which a title above the header, blank lines, a blank row and a field
// across lines all keep apart from the row's count; the same on one thread
// and on several, whose pieces start mid-file.
TEST(Grader, JsonLinesRowsCarryTheirLine) {
  const std::string input =
      "Class 1\n"
      "\n"
      "name,total,errors1,errors2,errors3\n"
      "\"A\nB\",100,0,0,0\n"
      "\n"
      ",,,,\n"
      "C,x,0,0,0\n"
      "D,,,,\n"
      "E,200,0,0,0\n";
  for (const unsigned jobs : {1u, 3u}) {
    SCOPED_TRACE(jobs);
    MemorySource source(input, 1 << 20);
    StringSink output, diagnostics;
    Options options;
    options.format = Format::kJsonl;
    options.lineNumbers = true;
    options.jobs = jobs;
    options.chunkBytes = 8;
    EXPECT_EQ(Grade(&source, &output, &diagnostics, options).status, Status::kSomeUngraded);
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < output.text.size();) {
      const std::size_t end = output.text.find('\n', at);
      const std::string row = output.text.substr(at, end - at);
      lines.push_back(row.substr(row.rfind(",\"line\":") + 8));
      EXPECT_EQ(row.back(), '}');
      at = end + 1;
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"4}", "8}", "9}", "10}"}));
  }
}

// Rows ending in a long run of delimiters (a sheet saved with its empty
// columns) keep every extra field, and the output stays about the size of
// the input, in each output form and delimiter: an empty field costs its
// delimiter alone, not a pair of quotes escaped again by the row writer.
TEST(Grader, ExtraFieldsKeepTheOutputAboutTheInputsSize) {
  constexpr std::size_t kRows = 5, kExtra = 100000;
  for (const char delimiter : {',', '\t'}) {
    for (const Format format : {Format::kCsv, Format::kJsonl}) {
      SCOPED_TRACE(std::string(1, delimiter) + (format == Format::kCsv ? " csv" : " jsonl"));
      std::string input = "total,errors1,errors2,errors3,name\n";
      for (std::size_t r = 0; r < kRows; ++r)
        input += "1,0,0,0,n" + std::string(kExtra, ',') + "\n";
      if (delimiter != ',') std::replace(input.begin(), input.end(), ',', delimiter);
      MemorySource source(input, 1 << 20);
      StringSink output, diagnostics;
      Options options;
      options.format = format;
      EXPECT_EQ(Grade(&source, &output, &diagnostics, options).status, Status::kSomeUngraded);
      // Each row adds its score, grade and error's text around the fields
      // (JSON Lines also its keys): some tens of bytes, not kExtra's.
      EXPECT_LT(output.text.size(), input.size() + kRows * 200);
      EXPECT_NE(diagnostics.text.find("; extra ,, and 99997 more\n"), std::string::npos);
      EXPECT_LT(diagnostics.text.size(), kRows * 100);
      if (format == Format::kCsv) {
        const std::string head = "too many fields: 100005 of 5; extra ";
        const std::string error = ReadBack(output.text, delimiter)[1].back();
        ASSERT_EQ(error.compare(0, head.size(), head), 0) << error.substr(0, 80);
        EXPECT_EQ(ReadBack(error.substr(head.size()))[0], std::vector<std::string>(kExtra, ""));
      }
    }
  }
}

// A header wider than kMaxColumns is refused before any row is written: every
// row would be padded to its width. One at the limit is taken.
TEST(Grader, HeaderWiderThanTheLimitIsRefused) {
  for (const std::size_t width : {kMaxColumns, kMaxColumns + 1}) {
    std::string header = "total,errors1,errors2,errors3";
    for (std::size_t i = 4; i < width; ++i) header += ",c" + std::to_string(i);
    for (const Format format : {Format::kCsv, Format::kJsonl}) {
      SCOPED_TRACE(std::to_string(width) + (format == Format::kCsv ? " csv" : " jsonl"));
      MemorySource source(header + "\n100,0,0,0\n", 1 << 20);
      StringSink output, diagnostics;
      Options options;
      options.format = format;
      const Result result = Grade(&source, &output, &diagnostics, options);
      if (width == kMaxColumns) {
        EXPECT_EQ(result.status, Status::kSomeUngraded);  // the row has too few fields
        EXPECT_EQ(result.rows, 1u);
      } else {
        EXPECT_EQ(result.status, Status::kBadHeader);
        EXPECT_EQ(result.message,
                  "header has 16385 columns, more than the limit of 16384 (every row would be "
                  "written that wide; is the header broken?)");
        EXPECT_EQ(output.text, "");
      }
    }
  }
}

// A file whose rows name none of the required columns: the header offered
// to pick its columns from is the first row with as many names as there
// are required columns, on its line, title rows above it passed over; with
// no such row, the first row on line 0, and the rows looked at to choose.
TEST(Grader, HeaderOfferedWhenNoRowNamesTheColumns) {
  struct Case {
    const char* input;
    std::vector<std::string> header;
    uint64_t line;
    std::size_t rows;
  };
  const Case cases[] = {
      {"No,Name,Points,E1,E2,E3\n1,Amy,3000,0,0,0\n",
       {"No", "Name", "Points", "E1", "E2", "E3"},
       1,
       2},
      {"Class 1B\nTest 2,June\n\nName,Points,E1,E2\nAmy,3000,0,0\n",
       {"Name", "Points", "E1", "E2"},
       4,
       4},
      {"Title,,,,\nName,Points,E1,E2,E3\n", {"Name", "Points", "E1", "E2", "E3"}, 2, 2},
      {" , ,x,y\nA,B,C\n", {" ", " ", "x", "y"}, 0, 2},
      {"Class,1B\n\nA,B,C\n", {"Class", "1B"}, 0, 2},
  };
  for (const Case& c : cases) {
    MemorySource input(c.input, 1 << 20);
    StringSink output, diagnostics;
    const Result result = Grade(&input, &output, &diagnostics, Options{});
    EXPECT_EQ(result.status, Status::kBadHeader) << c.input;
    EXPECT_TRUE(result.missingColumns) << c.input;
    EXPECT_EQ(result.header, c.header) << c.input;
    EXPECT_EQ(result.headerLine, c.line) << c.input;
    EXPECT_EQ(result.headerRows.size(), c.rows) << c.input;
  }
}

// What a door gets as data besides the bytes: the header's names when the
// required ones are missing, the input's and output's forms, the first
// problem rows with their own first fields, and the summary.
TEST(Grader, ResultCarriesWhatADoorShows) {
  {
    MemorySource input("\xEF\xBB\xBF\xE6\xB0\x8F\xE5\x90\x8D;points\n1;2\n", 1 << 20);
    StringSink output, diagnostics;
    const Result result = Grade(&input, &output, &diagnostics, Options{});
    EXPECT_EQ(result.status, Status::kBadHeader);
    EXPECT_TRUE(result.missingColumns);
    EXPECT_EQ(result.header, (std::vector<std::string>{"\xE6\xB0\x8F\xE5\x90\x8D", "points"}));
    EXPECT_TRUE(result.input == (TextForm{TextEncoding::kUtf8, true}));
    EXPECT_EQ(result.delimiter, ';');
    EXPECT_TRUE(output.text.empty());
  }
  // The same class in Shift-JIS, named by --column, with two rows that
  // cannot be graded; messages stop after one.
  const std::string sjis =
      "\x94\xD4\x8D\x86,\x8E\x81\x96\xBC,\x91\x8D\x90\x94,e1,e2,e3,\x95\x5C\r\n"  // 番号,氏名,総数,…,表
      "1,\x8E\x52\x93\x63,3000,0,0,0,a\r\n"                                       // 山田
      "2,\x97\xE9\x96\xD8,x,0,0,0,b\r\n"                                          // 鈴木
      "3,,100,0,0,0,b\r\n"
      "4,\x8D\xB2\x93\xA1,\x82\x50\x82\x4F\x82\x4F,0,0,0,\r\n"  // 佐藤,１００
      ",x,\r\n"
      "6,\x93\x63\x92\x86,1500,0,0,0,B\r\n";  // 田中
  for (const std::size_t writeBuffer : {std::size_t{1}, std::size_t{1} << 16}) {
    MemorySource input(sjis, 5);
    StringSink output, diagnostics;
    Options options;
    options.columns.name[kTotal] = "\xE7\xB7\x8F\xE6\x95\xB0";  // 総数
    options.columns.name[kErrors1] = "e1";
    options.columns.name[kErrors2] = "e2";
    options.columns.name[kErrors3] = "e3";
    options.columns.name[kLadder] = "\xE8\xA1\xA8";  // 表
    options.maxErrors = 1;
    options.keepProblems = 5;
    options.summary = SummaryMode::kData;
    options.writeBuffer = writeBuffer;
    const Result result = Grade(&input, &output, &diagnostics, options);
    EXPECT_EQ(result.status, Status::kSomeUngraded);
    EXPECT_TRUE(result.input == (TextForm{TextEncoding::kShiftJis, false}));
    EXPECT_TRUE(result.output == result.input);
    EXPECT_EQ(result.rows, 6u);
    EXPECT_EQ(result.ungraded, 2u);
    EXPECT_EQ(diagnostics.text,
              "line 3 (2, \xE9\x88\xB4\xE6\x9C\xA8): total: 'x' is not an integer\n"
              "\xE2\x80\xA6 and 1 more row with errors (see the error column)\n");
    ASSERT_EQ(result.problems.size(), 2u);
    EXPECT_EQ(result.problems[0].line, 3u);
    EXPECT_EQ(result.problems[0].names,
              (std::vector<std::string>{"2", "\xE9\x88\xB4\xE6\x9C\xA8"}));
    // The header names total in Japanese: the sheet's words are Japanese,
    // the diagnostics in the messages' language.
    EXPECT_EQ(result.sheetLang, Lang::kJa);
    EXPECT_EQ(
        result.problems[0].error,
        "\xE7\xB7\x8F\xE6\x95\xB0\xEF\xBC\x9A\xE3\x80\x8Cx\xE3\x80\x8D"
        "\xE3\x81\xAF\xE6\x95\xB4\xE6\x95\xB0\xE3\x81\xA7\xE3\x81\xAF"
        "\xE3\x81\x82\xE3\x82\x8A\xE3\x81\xBE\xE3\x81\x9B\xE3\x82\x93");  // 総数：「x」は整数ではありません
    EXPECT_EQ(result.problems[1].line, 6u);
    EXPECT_EQ(result.problems[1].names, (std::vector<std::string>{"", "x"}));
    EXPECT_EQ(result.problems[1].error,
              "\xE9\xA0\x85\xE7\x9B\xAE\xE3\x81\x8C\xE8\xB6\xB3\xE3\x82\x8A\xE3\x81\xBE"
              "\xE3\x81\x9B\xE3\x82\x93\xEF\xBC\x9A"
              "7\xE5\x80\x8B\xE3\x81\xAE\xE3\x81\x86"
              "\xE3\x81\xA1"
              "3\xE5\x80\x8B");  // 項目が足りません：7個のうち3個
    // Output in Shift-JIS with the input's line ends replaced by LF.
    EXPECT_NE(output.text.find("1,\x8E\x52\x93\x63,3000,0,0,0,a,3600,\x8C\xDC\x92\x69,\n"),
              std::string::npos);
    const Summary& s = result.summary;
    EXPECT_EQ(s.graded, 4u);
    EXPECT_EQ(s.ungraded, 2u);
    EXPECT_EQ(s.ladder[0].graded, 2u);        // 3000 (五段) and １００ (１０級－Ｅ)
    EXPECT_EQ(s.ladder[0].perGrade[21], 1u);  // GradeKey::Dan5
    EXPECT_EQ(s.ladder[0].perGrade[1], 1u);
    EXPECT_EQ(s.ladder[0].lowest, 120);
    EXPECT_EQ(s.ladder[0].highest, 3600);
    EXPECT_EQ(s.ladder[0].median[0], 120);
    EXPECT_EQ(s.ladder[0].median[1], 3600);
    EXPECT_EQ(s.ladder[1].graded, 2u);
    EXPECT_EQ(s.ladder[1].lowest, 120);
    EXPECT_EQ(s.ladder[1].highest, 1800);
  }
}

// UTF-16 in, UTF-16 out, through write buffers that cut characters.
TEST(Grader, Utf16ThroughAndBack) {
  auto le = [](const std::string& ascii) {
    std::string s;
    for (const char c : ascii) s += std::string(1, c) + '\0';
    return s;
  };
  const std::string name = "\x0D\x54";  // 名, U+540D little-endian
  const std::string input = "\xFF\xFE" + name + le("\ttotal\terrors1\terrors2\terrors3\r\n") +
                            name + le("\t100\t0\t0\t0\r\n") + std::string("\x00\xD8", 2) +
                            le("\t1\t0\t0\t0\r\n");
  for (const std::size_t writeBuffer : {std::size_t{1}, std::size_t{3}, std::size_t{1} << 16}) {
    MemorySource source(input, 3);
    StringSink output, diagnostics;
    Options options;
    options.writeBuffer = writeBuffer;
    const Result result = Grade(&source, &output, &diagnostics, options);
    EXPECT_EQ(result.status, Status::kSomeUngraded);
    EXPECT_EQ(result.delimiter, '\t');
    const std::string grade = "\x11\xFF\x10\xFF\x1A\x7D\x0D\xFF\x25\xFF";  // １０級－Ｅ
    EXPECT_EQ(output.text,
              "\xFF\xFE" + name + le("\ttotal\terrors1\terrors2\terrors3\tscore\tgrade\terror\n") +
                  name + le("\t100\t0\t0\t0\t120\t") + grade + le("\t\n") +
                  std::string("\xFD\xFF", 2) +
                  le("\t1\t0\t0\t0\t\t\tfield 1: bytes that are not UTF-16, written as U+FFFD\n"));
    EXPECT_EQ(diagnostics.text,
              "line 3 (\xEF\xBF\xBD): field 1: bytes that are not UTF-16, written as U+FFFD\n");
  }
}

// Few scores of every kind, so no more than kExactOutside distinct ones
// outside the dense range: every k-th score is exact.
TEST(ScoreCounts, MedianOfAnyScores) {
  std::mt19937 rng(5);
  for (int round = 0; round < 200; ++round) {
    ScoreCounts counts;
    std::vector<int32_t> scores;
    const std::size_t n = 1 + rng() % 60;
    for (std::size_t i = 0; i < n; ++i) {
      const uint32_t pick = rng() % 4;
      const int32_t score =
          pick == 0   ? static_cast<int32_t>(rng())
          : pick == 1 ? ScoreCounts::kDenseHigh - 2 + static_cast<int32_t>(rng() % 4)
          : pick == 2 ? ScoreCounts::kDenseLow - 2 + static_cast<int32_t>(rng() % 4)
                      : static_cast<int32_t>(rng() % 5000);
      counts.Add(score);
      scores.push_back(score);
    }
    std::sort(scores.begin(), scores.end());
    ASSERT_EQ(counts.count(), n);
    for (std::size_t k = 0; k < n; ++k) {
      EXPECT_EQ(counts.Nth(k).low, scores[k]);
      EXPECT_EQ(counts.Nth(k).high, scores[k]);
    }
  }
}

// How far a score lies from the dense range; 0 inside it.
uint64_t DistanceFromDense(int32_t score) {
  if (score < ScoreCounts::kDenseLow)
    return static_cast<uint64_t>(int64_t{ScoreCounts::kDenseLow} - 1 - score);
  if (score >= ScoreCounts::kDenseHigh)
    return static_cast<uint64_t>(int64_t{score} - ScoreCounts::kDenseHigh);
  return 0;
}

// Past kExactOutside distinct scores outside the dense range, a k-th score
// out there is a range that holds it, spanning less than 1/256 of its
// distance from the dense range (one score near it); in the dense range it
// stays exact.
TEST(ScoreCounts, ManyDistinctOutsideScoresGiveNarrowRanges) {
  std::mt19937 rng(7);
  for (int round = 0; round < 4; ++round) {
    ScoreCounts counts;
    std::vector<int32_t> scores;
    for (int i = 0; i < 20000; ++i) {
      const auto pick = static_cast<uint32_t>(rng() % 6);
      // Near the dense range: one-score buckets and the first doublings.
      const auto near = static_cast<int32_t>(rng() % 600);
      const int32_t score = pick == 0   ? static_cast<int32_t>(rng())
                            : pick == 1 ? ScoreCounts::kDenseHigh + near
                            : pick == 2 ? ScoreCounts::kDenseLow - 1 - near
                            : pick == 3
                                ? (rng() % 2 == 0 ? INT32_MIN + near % 3 : INT32_MAX - near % 3)
                            : pick == 4 ? 1000000 + static_cast<int32_t>(rng() % 5000000)
                                        : static_cast<int32_t>(rng() % 5000);
      counts.Add(score);
      scores.push_back(score);
    }
    std::sort(scores.begin(), scores.end());
    ASSERT_EQ(counts.count(), scores.size());
    std::vector<std::size_t> probes = {0, scores.size() - 1};
    for (int i = 0; i < 400; ++i) probes.push_back(rng() % scores.size());
    for (const std::size_t k : probes) {
      const ScoreRange range = counts.Nth(k);
      EXPECT_LE(range.low, scores[k]) << k;
      EXPECT_GE(range.high, scores[k]) << k;
      EXPECT_LT(static_cast<uint64_t>(int64_t{range.high} - range.low),
                std::max<uint64_t>(1, DistanceFromDense(scores[k]) / 256))
          << k << ": " << scores[k] << " in " << range.low << ".." << range.high;
    }
  }
}

// count scores from first, step apart.
std::vector<int32_t> Scores(int32_t first, int32_t count, int32_t step) {
  std::vector<int32_t> scores;
  for (int32_t i = 0; i < count; ++i) scores.push_back(first + i * step);
  return scores;
}

std::vector<int32_t> Joined(std::vector<int32_t> a, const std::vector<int32_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Everything a summary holds, to compare two.
std::string Everything(const Summary& s) {
  std::string text = SummaryText(s);
  for (const LadderSummary& l : s.ladder) {
    for (int i = 0; i < 2; ++i)
      text += " " + std::to_string(l.median[i]) + " " + std::to_string(l.medianHigh[i]);
  }
  for (const RowRank& r : s.ranks) {
    text += " " + std::to_string(r.line) + ":" + std::to_string(r.ladder) + ":" +
            std::to_string(r.score) + ":" + std::to_string(r.rank) + "-" +
            std::to_string(r.rankHigh);
  }
  return text;
}

// The summary of scores counted by one counter equals, range and all, that
// of counters which each counted a part and were merged, as --jobs merges
// its workers': halves, and random parts whose outside scores stay under
// kExactOutside each while theirs together do not. The median is exact
// where it can be, and else a range within lowest..highest that holds the
// middle scores, which the text says. Merged from bytes (Save, Load) too.
// Each row's rank holds 1 + the scores above it, exactly wherever its own
// score lies in the dense range or the outside scores are few.
TEST(SummaryCounter, MedianExactOrARangeThatHoldsItMergedAsCounted) {
  const auto many = static_cast<int32_t>(ScoreCounts::kExactOutside) + 2000;
  struct Case {
    const char* name;
    std::vector<int32_t> scores;
    bool exact;
  };
  const std::vector<Case> cases = {
      {"all ordinary", Joined(Scores(-200, 20001, 1), Scores(3000, 5000, 0)), true},
      {"few distinct huge scores, many times each",
       Joined(Scores(1000000, static_cast<int32_t>(ScoreCounts::kExactOutside), 37),
              Scores(1000000, static_cast<int32_t>(ScoreCounts::kExactOutside), 37)),
       true},
      {"many distinct huge scores", Scores(1000000, many, 37), false},
      {"many distinct huge scores, the median in the dense range",
       Joined(Scores(1000000, many, 37), Scores(0, many + 5, 1)), true},
      {"many distinct scores far below", Scores(-5000000, many, 11), false},
      {"the two middle scores either side of the dense range's end",
       Joined(Scores(0, many, 1), Scores(2000000, many, 3)), false},
      {"many distinct scores at the top of int32", Scores(INT32_MAX - many + 1, many, 1), false},
      {"many distinct scores at the bottom of int32", Scores(INT32_MIN, many, 1), false},
  };
  std::mt19937 rng(11);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t n = c.scores.size();
    SummaryCounter one(n);
    for (std::size_t i = 0; i < n; ++i) one.Graded(0, 0, c.scores[i], i + 1);
    const Summary s = one.Finish();
    const LadderSummary& ladder = s.ladder[0];

    std::vector<int32_t> sorted = c.scores;
    std::sort(sorted.begin(), sorted.end());
    std::set<int32_t> outside;
    for (const int32_t score : c.scores) {
      if (score < ScoreCounts::kDenseLow || score >= ScoreCounts::kDenseHigh) outside.insert(score);
    }
    ASSERT_EQ(s.ranks.size(), n);
    for (std::size_t i = 0; i < n; ++i) {
      const RowRank& r = s.ranks[i];
      const int32_t score = c.scores[i];
      const auto higher = static_cast<uint64_t>(
          sorted.end() - std::upper_bound(sorted.begin(), sorted.end(), score));
      ASSERT_EQ(r.line, i + 1);
      ASSERT_EQ(r.score, score);
      ASSERT_LE(r.rank, higher + 1) << score;
      ASSERT_GE(r.rankHigh, higher + 1) << score;
      const bool dense = score >= ScoreCounts::kDenseLow && score < ScoreCounts::kDenseHigh;
      if (dense || outside.size() <= ScoreCounts::kExactOutside) {
        ASSERT_EQ(r.rank, r.rankHigh);
      }
    }
    const int32_t middle[2] = {sorted[(sorted.size() - 1) / 2], sorted[sorted.size() / 2]};
    EXPECT_EQ(ladder.MedianExact(), c.exact);
    for (int i = 0; i < 2; ++i) {
      EXPECT_LE(ladder.median[i], middle[i]);
      EXPECT_GE(ladder.medianHigh[i], middle[i]);
      EXPECT_GE(ladder.median[i], ladder.lowest);
      EXPECT_LE(ladder.medianHigh[i], ladder.highest);
    }
    const std::string text = SummaryText(s);
    if (c.exact) {
      EXPECT_NE(text.find(", median " + MedianText(ladder) + ", highest "), std::string::npos)
          << text;
    } else {
      EXPECT_NE(
          text.find(", median between " + MedianText(ladder) + " and " + MedianHighText(ladder) +
                    " (not exact: over 4096 distinct scores outside -4096..28671), highest "),
          std::string::npos)
          << text;
    }

    for (const std::size_t parts : {2u, 8u}) {
      std::vector<SummaryCounter> counters(parts, SummaryCounter(n));
      for (std::size_t i = 0; i < n; ++i) {
        const std::size_t part = parts == 2 ? (i < n / 2 ? 0 : 1) : rng() % parts;
        counters[part].Graded(0, 0, c.scores[i], i + 1);
      }
      // As the page's workers pass theirs: as bytes, loaded by the run's
      // counter's process and merged there; bytes cut short are refused.
      SummaryCounter viaBytes(n);
      for (const SummaryCounter& part : counters) {
        const std::string bytes = part.Save();
        SummaryCounter loaded;
        EXPECT_FALSE(loaded.Load(bytes.data(), bytes.size() - 8));
        EXPECT_FALSE(loaded.Load(bytes.data(), bytes.size() - 1));
        ASSERT_TRUE(loaded.Load(bytes.data(), bytes.size()));
        viaBytes.Merge(loaded);
      }
      EXPECT_EQ(Everything(viaBytes.Finish()), Everything(s)) << parts << " parts as bytes";
      for (std::size_t i = 1; i < parts; ++i) counters[0].Merge(counters[i]);
      EXPECT_EQ(Everything(counters[0].Finish()), Everything(s)) << parts << " parts";
    }
  }
}

// A class's rows as "name,total,errors1,errors2,errors3,ladder" after the
// header: errors1 4 makes the score total - 4, so a case spells its scores.
std::string ClassFile(const std::vector<std::string>& rows) {
  std::string file = "name,total,errors1,errors2,errors3,ladder\n";
  for (const std::string& row : rows) file += row + "\n";
  return file;
}

std::string Scored(int index, int32_t score, const char* ladder) {
  return "s" + std::to_string(index) + "," + std::to_string(int64_t{score} + 4) + ",4,0,0," +
         ladder;
}

// What a teacher's spreadsheet works out from the graded file: per ladder
// the rows graded, their average to one decimal (halves away from zero, as
// ROUND does), the rows at or above each grade, and each graded row's rank
// (1 + the rows of its ladder scoring more), by the line it is on.
struct ClassModel {
  uint64_t graded[2] = {};
  std::string average[2];
  std::vector<uint64_t> atOrAbove[2];
  std::vector<RowRank> ranks;
};

ClassModel ModelOf(const std::string& output) {
  ClassModel model;
  struct Row {
    uint64_t line;
    int32_t ladder;
    int32_t score;
    std::string grade;
  };
  std::vector<Row> rows;
  std::size_t at = output.find('\n') + 1;
  for (uint64_t line = 2; at < output.size(); ++line) {
    const std::size_t end = output.find('\n', at);
    std::vector<std::string> fields(1);
    for (std::size_t i = at; i < end; ++i) {
      if (output[i] == ',')
        fields.emplace_back();
      else
        fields.back() += output[i];
    }
    at = end + 1;
    if (fields.size() < 9 || fields[6].empty()) continue;  // absent, or not graded
    rows.push_back(
        {line, fields[5] == "b" || fields[5] == "B" ? 1 : 0, std::stoi(fields[6]), fields[7]});
  }
  for (int32_t l = 0; l < 2; ++l) {
    long double sum = 0;
    for (const Row& r : rows) {
      if (r.ladder != l) continue;
      ++model.graded[l];
      sum += r.score;
    }
    model.atOrAbove[l].assign(kGrades, 0);
    if (model.graded[l] == 0) continue;
    const long tenths = std::lround(sum * 10 / static_cast<long double>(model.graded[l]));
    const long size = tenths < 0 ? -tenths : tenths;
    model.average[l] =
        (tenths < 0 ? "-" : "") + std::to_string(size / 10) + "." + std::to_string(size % 10);
    for (int g = 0; g < kGrades; ++g) {
      for (const Row& r : rows) {
        if (r.ladder != l) continue;
        int grade = 0;
        while (GradeName(grade) != r.grade) ++grade;
        if (grade >= g) ++model.atOrAbove[l][static_cast<std::size_t>(g)];
      }
    }
  }
  for (const Row& r : rows) {
    uint64_t rank = 1;
    for (const Row& other : rows) rank += other.ladder == r.ladder && other.score > r.score ? 1 : 0;
    model.ranks.push_back({r.line, r.ladder, r.score, rank, rank});
  }
  return model;
}

// The class statistics against that model over a table of classes, on one
// thread and on three in small pieces (the same figures), and the first
// rows only when fewer are kept.
TEST(Grader, ClassStatisticsAsASpreadsheetWorksThemOut) {
  std::vector<std::string> many;
  std::mt19937 rng(33);
  for (int i = 0; i < 400; ++i) {
    const int32_t score = static_cast<int32_t>(rng() % 40) * 100 - 300;  // many ties
    many.push_back(rng() % 9 == 0   ? "absent" + std::to_string(i) + ",,,,,"
                   : rng() % 9 == 0 ? "bad" + std::to_string(i) + ",x,0,0,0,a"
                                    : Scored(i, score, rng() % 3 == 0 ? "b" : ""));
  }
  struct Case {
    const char* name;
    std::vector<std::string> rows;
    std::string average[2];  // as the model must find it too
  };
  const std::vector<Case> cases = {
      {"ties share a rank, the next skips",
       {Scored(1, 100, "a"), Scored(2, 300, "a"), Scored(3, 100, "a"), Scored(4, 50, "a")},
       {"137.5", ""}},
      {"one student", {Scored(1, 1510, "a")}, {"1510.0", ""}},
      {"all absent", {"s1,,,,,", "s2,,,,,"}, {"", ""}},
      {"absent and ungraded rows are not counted",
       {"s1,,,,,", Scored(2, 10, "a"), "s3,x,0,0,0,a", Scored(4, 11, "a"), "s5,,,,,"},
       {"10.5", ""}},
      {"both ladders in one file, ranked apart",
       {Scored(1, 900, "b"), Scored(2, 100, "a"), Scored(3, 900, "a"), Scored(4, 100, "B"),
        Scored(5, 500, ""), Scored(6, 2000, "b")},
       {"500.0", "1000.0"}},
      {"halves away from zero",
       {Scored(1, 1, "a"), Scored(2, 0, "a"), Scored(3, 0, "a"), Scored(4, 0, "a"),
        Scored(5, -1, "b"), Scored(6, 0, "b"), Scored(7, 0, "b"), Scored(8, 0, "b")},
       {"0.3", "-0.3"}},
      {"below a half, toward the whole",
       {Scored(1, -1, "a"), Scored(2, 0, "a"), Scored(3, 0, "a")},
       {"-0.3", ""}},
      {"the extremes of int32",
       {Scored(1, INT32_MAX - 4, "a"), Scored(2, INT32_MAX - 4, "a"), Scored(3, INT32_MIN, "b"),
        Scored(4, INT32_MIN, "b"), Scored(5, INT32_MIN + 1, "b")},
       {"2147483643.0", "-2147483647.7"}},
      {"a class of 400 with absent and ungraded rows", many, {"", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = ClassFile(c.rows);
    std::string firstOutput;
    Summary first;
    for (const unsigned jobs : {1u, 3u}) {
      MemorySource input(file, 1 << 20);
      StringSink output, diagnostics;
      Options options;
      options.summary = SummaryMode::kData;
      options.keepRanks = 1000;
      options.jobs = jobs;
      options.chunkBytes = 64;
      const Result result = Grade(&input, &output, &diagnostics, options);
      const Summary& s = result.summary;
      const ClassModel model = ModelOf(output.text);
      for (int l = 0; l < 2; ++l) {
        SCOPED_TRACE(l);
        const LadderSummary& ladder = s.ladder[l];
        EXPECT_EQ(ladder.graded, model.graded[l]);
        EXPECT_EQ(AverageText(ladder), model.average[l]);
        if (!c.average[l].empty() || model.graded[l] == 0) {
          EXPECT_EQ(AverageText(ladder), c.average[l]);
        }
        EXPECT_EQ(std::vector<uint64_t>(ladder.atOrAbove, ladder.atOrAbove + kGrades),
                  model.atOrAbove[l]);
      }
      ASSERT_EQ(s.ranks.size(), model.ranks.size());
      for (std::size_t i = 0; i < s.ranks.size(); ++i) {
        EXPECT_EQ(s.ranks[i].line, model.ranks[i].line) << i;
        EXPECT_EQ(s.ranks[i].ladder, model.ranks[i].ladder) << i;
        EXPECT_EQ(s.ranks[i].score, model.ranks[i].score) << i;
        EXPECT_EQ(s.ranks[i].rank, model.ranks[i].rank) << i;
        EXPECT_EQ(s.ranks[i].rankHigh, model.ranks[i].rank) << i;
      }
      if (jobs == 1) {
        firstOutput = output.text;
        first = s;
      } else {
        EXPECT_EQ(output.text, firstOutput);
        EXPECT_EQ(Everything(s), Everything(first));
      }
    }
    // Fewer kept: the first rows, ranked among all.
    MemorySource input(file, 1 << 20);
    StringSink output, diagnostics;
    Options options;
    options.summary = SummaryMode::kData;
    options.keepRanks = 2;
    options.jobs = 3;
    options.chunkBytes = 64;
    const Summary s = Grade(&input, &output, &diagnostics, options).summary;
    ASSERT_EQ(s.ranks.size(), std::min<std::size_t>(2, first.ranks.size()));
    for (std::size_t i = 0; i < s.ranks.size(); ++i) {
      EXPECT_EQ(s.ranks[i].line, first.ranks[i].line);
      EXPECT_EQ(s.ranks[i].rank, first.ranks[i].rank);
    }
  }
}

// What a run wrote, and its result.
struct Written {
  Result result;
  std::string output;
  std::string diagnostics;
};

Written GradeText(const std::string& input, const Options& options) {
  MemorySource source(input, 7);
  StringSink output, diagnostics;
  Written run;
  run.result = Grade(&source, &output, &diagnostics, options);
  run.output = output.text;
  run.diagnostics = diagnostics.text;
  return run;
}

// Rows above the header (titles, blank lines, rows of blank fields of any
// width and kind) come out as they stand, in order, whether found or named
// by --header-row, on one thread or several. A file with no header has
// written nothing for its blank rows.
TEST(Grader, RowsAboveTheHeaderAsTheyStand) {
  const std::string header = "total,errors1,errors2,errors3\n";
  const std::string rows = "100,0,0,0\n\n,,,\nx,0,0,0\n";
  const std::string graded =
      "total,errors1,errors2,errors3,score,grade,error\n"
      "100,0,0,0,120,\xEF\xBC\x91\xEF\xBC\x90\xE7\xB4\x9A\xEF\xBC\x8D\xEF\xBC\xA5,\n"
      "\n"
      ",,,,,,\n"
      "x,0,0,0,,,total: 'x' is not an integer\n";
  struct Case {
    const char* name;
    std::string above;    // as read
    std::string written;  // as written
    uint64_t headerRow;
  };
  const std::string blanks = std::string("\n\n,,\n,,\n,\n  , \n\"\",\"\"\n") + "\xE3\x80\x80,\n" +
                             "\xE3\x80\x80,\n" + ",,\n\n";
  // A quoted field is written as the writer writes it: "","" is ,.
  const std::string blanksOut =
      std::string("\n\n,,\n,,\n,\n  , \n,\n") + "\xE3\x80\x80,\n" + "\xE3\x80\x80,\n" + ",,\n\n";
  const Case cases[] = {
      {"blank rows of every kind", blanks, blanksOut, 0},
      {"titles between blank rows", "Class 2C\n,,\n,,\nnote, kept\n\n\n" + blanks,
       "Class 2C\n,,\n,,\nnote, kept\n\n\n" + blanksOut, 0},
      {"line ends as the writer ends lines", "title\r\n,,\r\n,,\r\n\r\n", "title\n,,\n,,\n\n", 0},
      {"rows named above the header", "a,b\n,,\nc\n,,\n", "a,b\n,,\nc\n,,\n", 5},
      {"a blank line where the header is named", "title\n\n", "title\n\n", 2},
  };
  for (const Case& c : cases) {
    for (const unsigned jobs : {1u, 3u}) {
      SCOPED_TRACE(std::string(c.name) + ", jobs " + std::to_string(jobs));
      Options options;
      options.headerRow = c.headerRow;
      options.jobs = jobs;
      options.chunkBytes = 16;
      const std::string input = c.above + header + rows;
      const Written run = GradeText(input, options);
      EXPECT_EQ(run.result.status, Status::kSomeUngraded);
      EXPECT_EQ(run.output, c.written + graded);
      EXPECT_EQ(run.result.passed,
                static_cast<uint64_t>(std::count(c.written.begin(), c.written.end(), '\n')) + 2)
          << "with the blank line and row among the rows";
    }
  }
  // No header after them: nothing written.
  for (const std::string& input : {blanks + blanks, std::string(",,,\n,,,\n")}) {
    const Written run = GradeText(input, Options{});
    EXPECT_EQ(run.result.status, Status::kBadHeader);
    EXPECT_EQ(run.output, "");
  }
}

// The heap in use as the C library counts it; 0 where it does not say.
std::size_t HeapInUse() {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
#else
  return 0;
#endif
}

// count rows, taken in turn from rows, then tail, made as they are read,
// so that the input takes no memory; notes how far the heap in use grew
// after the first settle bytes were read (the run's buffers made by then).
class RowsSource : public csv::Source {
 public:
  RowsSource(std::vector<std::string> rows, uint64_t count, std::string tail, std::size_t settle)
      : rows_(std::move(rows)), left_(count), tail_(std::move(tail)), settle_(settle) {}

  std::ptrdiff_t Read(char* buffer, std::size_t capacity) override {
    Sample();
    std::size_t n = 0;
    while (n < capacity) {
      if (at_ == text_.size()) {
        if (left_ == 0 && tail_.empty()) break;
        if (left_ > 0) {
          text_ = rows_[left_ % rows_.size()] + "\n";
          --left_;
        } else {
          text_ = std::move(tail_);
          tail_.clear();
        }
        at_ = 0;
      }
      const std::size_t step = std::min(capacity - n, text_.size() - at_);
      std::memcpy(buffer + n, text_.data() + at_, step);
      n += step;
      at_ += step;
    }
    read_ += n;
    return static_cast<std::ptrdiff_t>(n);
  }

  std::size_t growth() const { return peak_ - start_; }

 private:
  void Sample() {
    const std::size_t heap = HeapInUse();
    if (read_ < settle_) {
      start_ = peak_ = heap;
    } else {
      peak_ = std::max(peak_, heap);
    }
  }

  std::vector<std::string> rows_;
  uint64_t left_;
  std::string tail_;
  std::size_t settle_;
  std::string text_;
  std::size_t at_ = 0;
  std::size_t read_ = 0;
  std::size_t start_ = 0;
  std::size_t peak_ = 0;
};

// Counts what it is given and keeps nothing.
struct CountingSink : csv::Sink {
  bool Write(const char*, std::size_t n) override {
    bytes += n;
    return true;
  }
  uint64_t bytes = 0;
};

// However many rows stand above the header (blank ones alike or not, or
// titles above --header-row), the run holds none of them: the heap does
// not grow with them. (Held, 400,000 rows would take tens of megabytes.)
// A file refused at its header writes nothing, though the rows above the
// header are passed on as they are read: they wait in the output's buffer,
// which a refusal drops, so that a pipe is not left with titles and a
// byte-order mark but no header.
TEST(Grader, RefusedHeaderWritesNothing) {
  struct Case {
    const char* name;
    std::string input;
    uint64_t headerRow;
  };
  const Case cases[] = {
      {"titles, then no header", "Class 2C\nnote\n,,\n\n" + std::string(10, 'x') + "\n", 0},
      {"titles and a byte-order mark",
       "\xEF\xBB\xBF"
       "Class 2C\n,,\nname,score\n1,2\n",
       0},
      {"the header named beyond the input", "title\n,,\n", 5},
      {"a header that names no count", "title\nname,mark\nx,1\n", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Options options;
    options.headerRow = c.headerRow;
    const Written run = GradeText(c.input, options);
    EXPECT_EQ(run.result.status, Status::kBadHeader);
    EXPECT_EQ(run.output, "");
  }
}

TEST(Grader, RowsAboveTheHeaderAreNotHeld) {
  {
    const std::size_t before = HeapInUse();
    std::vector<char> probe(std::size_t{8} << 20, 1);
    if (HeapInUse() < before + probe.size()) GTEST_SKIP() << "the heap in use cannot be seen here";
  }
  const uint64_t count = 400000;
  struct Case {
    const char* name;
    std::vector<std::string> rows;
    uint64_t headerRow;
  };
  const Case cases[] = {
      {"an emptied sheet's rows of commas", {",,,,,,,,,,,,,,,,,,,,"}, 0},
      {"blank lines", {""}, 0},
      {"blank rows that differ", {",", "", " , ", ",,,"}, 0},
      {"titles above the header named", {"title", "a,b", ",,"}, count + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint64_t above = 0;
    for (uint64_t i = count; i > 0; --i) above += c.rows[i % c.rows.size()].size() + 1;
    const std::string header = "total,errors1,errors2,errors3\n";
    RowsSource input(c.rows, count, header + "100,0,0,0\n", above / 4);
    CountingSink output;
    StringSink diagnostics;
    Options options;
    options.headerRow = c.headerRow;
    const Result result = Grade(&input, &output, &diagnostics, options);
    EXPECT_EQ(result.status, Status::kAllGraded) << diagnostics.text;
    EXPECT_EQ(result.passed, count);
    const std::string tail =
        "total,errors1,errors2,errors3,score,grade,error\n100,0,0,0,120,"
        "\xEF\xBC\x91\xEF\xBC\x90\xE7\xB4\x9A\xEF\xBC\x8D\xEF\xBC\xA5,\n";
    EXPECT_EQ(output.bytes, above + tail.size());
    EXPECT_LT(input.growth(), std::size_t{1} << 20);
  }
}

// A title the output's encoding cannot write (an emoji, Shift-JIS out) is
// written as a row with such a character is, with '?', and told as such a
// row is: on stderr, among the problems, counted as not graded; the run
// goes on. Found or named by --header-row, on one thread or several. The
// header itself so written would lose a name: it is refused.
TEST(Grader, TitleThatDoesNotConvertIsWrittenAndTold) {
  const std::string emoji = "\xF0\x9F\x98\x80";
  const std::string input =
      "2C " + emoji + "\n" + "total,errors1,errors2,errors3\n" + "100,0,0,0\n" + "x,0,0,0\n";
  for (const uint64_t headerRow : {uint64_t{0}, uint64_t{2}}) {
    for (const unsigned jobs : {1u, 3u}) {
      SCOPED_TRACE("header row " + std::to_string(headerRow) + ", jobs " + std::to_string(jobs));
      Options options;
      options.encoding = EncodingChoice::kShiftJis;
      options.headerRow = headerRow;
      options.jobs = jobs;
      options.chunkBytes = 8;
      options.keepProblems = 5;
      const Written run = GradeText(input, options);
      EXPECT_EQ(run.result.status, Status::kSomeUngraded);
      EXPECT_EQ(run.result.ungraded, 2u);
      EXPECT_EQ(run.result.rows, 2u);
      EXPECT_EQ(run.output.substr(0, 5), "2C ?\n");
      EXPECT_EQ(run.diagnostics,
                "line 1: field 1: text that is not UTF-8 or has no Shift-JIS form, written as '?'\n"
                "line 4: total: 'x' is not an integer\n");
      ASSERT_EQ(run.result.problems.size(), 2u);
      EXPECT_EQ(run.result.problems[0].line, 1u);
      EXPECT_TRUE(run.result.problems[0].names.empty());
      EXPECT_EQ(run.result.problems[1].line, 4u);
    }
  }
  // With --max-errors 0 the title is counted among the rows not reported.
  Options quiet;
  quiet.encoding = EncodingChoice::kShiftJis;
  quiet.maxErrors = 0;
  EXPECT_EQ(GradeText(input, quiet).diagnostics,
            "\xE2\x80\xA6 and 2 more rows with errors (see the error column)\n");
  Options options;
  options.encoding = EncodingChoice::kShiftJis;
  const Written header =
      GradeText("total,errors1,errors2,errors3," + emoji + "\n100,0,0,0\n", options);
  EXPECT_EQ(header.result.status, Status::kBadHeader);
  EXPECT_EQ(header.output, "");
}

// A graded file graded again: its own three columns, the header's last,
// and the cells under them are replaced, so that the output is the one the
// first file gave, whatever the rows' widths were; on several threads too.
// A row narrower than the graded header loses what it has of the old
// cells; one wider keeps the cells past them, as a row wider than the
// header does.
TEST(Grader, GradedFileGradedAgain) {
  const std::string first =
      "title\n"
      "name,total,errors1,errors2,errors3\n"
      "a,100,0,0,0\n"
      "b,x,0,0,0\n"
      "c,,,,\n"
      "\n"
      ",,,,\n"
      "\"d, e\",100,1,0,0\n";
  for (const unsigned jobs : {1u, 3u}) {
    SCOPED_TRACE(jobs);
    Options options;
    options.jobs = jobs;
    options.chunkBytes = 8;
    const Written once = GradeText(first, options);
    ASSERT_EQ(once.result.status, Status::kSomeUngraded);
    const Written twice = GradeText(once.output, options);
    EXPECT_EQ(twice.output, once.output);
    EXPECT_EQ(twice.diagnostics, once.diagnostics);
    EXPECT_EQ(twice.result.header, once.result.header);
    EXPECT_EQ(twice.result.rows, once.result.rows);
    EXPECT_EQ(twice.result.ungraded, once.result.ungraded);
    EXPECT_EQ(twice.result.absent, once.result.absent);
    // Rows of other widths under a graded header.
    const Written edited = GradeText(
        "name,total,errors1,errors2,errors3,score,grade,error\n"
        "typed anew,100,0,0,0\n"
        "score only,100,0,0,0,999\n"
        "short,100,0\n"
        "long,100,0,0,0,1,2,3,extra\n"
        "plain,100,0,0,0,1,2,3\n",
        options);
    EXPECT_EQ(
        edited.output,
        "name,total,errors1,errors2,errors3,score,grade,error\n"
        "typed anew,100,0,0,0,120,\xEF\xBC\x91\xEF\xBC\x90\xE7\xB4\x9A\xEF\xBC\x8D\xEF\xBC\xA5,\n"
        "score only,100,0,0,0,120,\xEF\xBC\x91\xEF\xBC\x90\xE7\xB4\x9A\xEF\xBC\x8D\xEF\xBC\xA5,\n"
        "short,100,0,,,,,too few fields: 3 of 5\n"
        "long,100,0,0,0,,,too many fields: 6 of 5; extra extra\n"
        "plain,100,0,0,0,120,\xEF\xBC\x91\xEF\xBC\x90\xE7\xB4\x9A\xEF\xBC\x8D\xEF\xBC\xA5,\n");
  }
}

}  // namespace
}  // namespace qx_mark::grading
