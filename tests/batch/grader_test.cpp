// The grader's ways out: whatever stops a run, the rows done are written,
// their diagnostics too, and the counts are true.
#include <gtest/gtest.h>

#include <string>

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
              "line 4: errors2: empty field\n"
              "line 5: too few fields: 3 of 4\n"
              "line 6: cannot convert a grade from CP932 to UTF-8\n");
    if (format == Format::kCsv) {
      EXPECT_EQ(output.text,
                "total,errors1,errors2,errors3,score,grade,error\n"
                "x,0,0,0,,,total: 'x' is not an integer\n"
                "1,y,0,0,,,errors1: 'y' is not an integer\n"
                "1,0,,0,,,errors2: empty field\n"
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

}  // namespace
}  // namespace qx_mark::grading
