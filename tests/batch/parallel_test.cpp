// Grading on several threads against grading on one: the splitter's pieces,
// read by readers of their own, give the records one reader gives, and the
// grader writes the same bytes, messages and counts for any number of jobs
// and any chunk size, on hostile inputs, when the input pauses, and when a
// run is stopped, fails to write or meets a label it cannot convert.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "csv/reader.h"
#include "csv/splitter.h"
#include "grading/attempt.h"
#include "grading/grader.h"
#include "reader_source.h"

namespace qx_mark {
namespace {

using csv::StringSink;
using testing::MemorySource;

const char kHeader[] = "total,errors1,errors2,errors3,note\n";

// Inputs whose records end in every way the grammar has, placed so that
// chunk edges fall everywhere around them.
std::vector<std::string> HostileInputs() {
  std::vector<std::string> inputs = {
      "",
      "100,0,0,0,a",
      "100,0,0,0,a\n",
      "100,0,0,0,a\r\n200,0,0,0,b\r\n",
      "100,0,0,0,a\r200,0,0,0,b\r",
      "100,0,0,0,a\r\r\n\r\n200,0,0,0,b\n\r\n\r\r\n",
      "\n\n\n100,0,0,0,a\n\n\n",
      "100,0,0,0,\"two\nlines\"\n200,0,0,0,\"cr\r\nlf\"\r\n300,0,0,0,\"\"\"\n\"\"\"\n",
      "100,0,0,0,\"never closed\n200,0,0,0,x\n300,0,0,0,y\n",
      "100,0,0,0,a\"b\n200,0,0,0,\"c\"d\n300,0,0,0,\"\"\n",
      "x,0,0,0,a\n1,y,0,0,b\n1,0,,0,c\n1,0,0\n1,0,0,0,a,b,c,d,e\n",
      "100,0,0,0," + std::string(300, 'x') + "\n200,0,0,0,b\n",
      "100,0,0,0,\"" + std::string(300, 'q') + "\n" + std::string(100, 'r') + "\"\n2,0,0,0,z\n",
      "100,0,0,0,\"" + std::string(400, 'q') + "\n200,0,0,0,x\n",
      std::string(500, '\n') + "100,0,0,0,a\n" + std::string(300, '\r') + "200,0,0,0,b\r\n",
      std::string(500, '\n'),
      "100,0,0,0,\xEF\xBB\xBF\n200,0,0,0,\xE5\xB1\xB1\xE7\x94\xB0\n300,0,0,0,\xFF\xFE\n",
      "\"100\",\"0\",\"0\",\"0\",\"a,b\"\n\"200\",0,0,0,\"\"\"q\"\"\"\n",
  };
  // Random records from the bytes the grammar cares about.
  std::mt19937 rng(18);
  const std::string alphabet[] = {"1",        "0",    "-",  "x",    ",",          ",",
                                  "\"",       "\n",   "\r", "\r\n", "100,0,0,0,", "\xE3\x81\x82",
                                  "\x82\xA0", "\xFF", " "};
  for (int n = 0; n < 60; ++n) {
    std::string s;
    const int length = static_cast<int>(rng() % 120);
    for (int i = 0; i < length; ++i) s += alphabet[rng() % std::size(alphabet)];
    inputs.push_back(s);
  }
  return inputs;
}

// What a run gave.
struct Outcome {
  grading::Status status;
  uint64_t rows;
  uint64_t ungraded;
  std::string message;
  std::string output;
  std::string diagnostics;
  bool operator==(const Outcome& o) const {
    return status == o.status && rows == o.rows && ungraded == o.ungraded && message == o.message &&
           output == o.output && diagnostics == o.diagnostics;
  }
};

void PrintTo(const Outcome& r, std::ostream* os) {
  *os << "status " << static_cast<int>(r.status) << ", " << r.rows << " rows, " << r.ungraded
      << " ungraded, message '" << r.message << "'\noutput:\n"
      << r.output << "\ndiagnostics:\n"
      << r.diagnostics;
}

// Hands its bytes out in pieces, and says every few reads that the next one
// would wait (as a slow pipe does).
class PausingSource : public MemorySource {
 public:
  PausingSource(std::string data, std::size_t piece, unsigned pauseEvery)
      : MemorySource(std::move(data), piece), pauseEvery_(pauseEvery) {}
  bool Ready() override { return pauseEvery_ == 0 || ++asked_ % pauseEvery_ != 0; }

 private:
  unsigned pauseEvery_;
  unsigned asked_ = 0;
};

// A file of the run's own: written at places, from several threads, with
// room for so many bytes (past them a write fails as on a full disk).
class PlacedSink : public csv::Sink {
 public:
  explicit PlacedSink(std::size_t room = std::string::npos) : room_(room) {}
  bool Write(const char*, std::size_t) override {
    ADD_FAILURE() << "an ordered write to a positional sink";
    errno = EINVAL;
    return false;
  }
  bool Positional() const override { return true; }
  bool WriteAt(const char* data, std::size_t size, uint64_t at) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (at + size > room_) {
      errno = ENOSPC;
      return false;
    }
    if (text.size() < at + size) text.resize(at + size, '\0');
    text.replace(at, size, data, size);
    return true;
  }
  std::string text;

 private:
  std::mutex mutex_;
  std::size_t room_;
};

Outcome Grade(const std::string& input, const grading::Options& options, std::size_t piece = 7,
              unsigned pauseEvery = 0, bool placed = false) {
  PausingSource source(input, piece, pauseEvery);
  StringSink output, diagnostics;
  PlacedSink file;
  const grading::Result r = grading::Grade(
      &source, placed ? static_cast<csv::Sink*>(&file) : &output, &diagnostics, options);
  return Outcome{r.status,        r.rows, r.ungraded, r.message, placed ? file.text : output.text,
                 diagnostics.text};
}

TEST(Parallel, SameBytesAsOneThread) {
  for (const std::string& body : HostileInputs()) {
    const std::string input = kHeader + body;
    for (const std::size_t limit : {4096u, 24u, 5u}) {
      for (const grading::Format format : {grading::Format::kCsv, grading::Format::kJsonl}) {
        grading::Options options;
        options.format = format;
        options.maxRowBytes = limit;
        options.writeBuffer = 64;
        // Named, so that where the input pauses cannot change what the
        // encoding is found to be.
        options.inputEncoding = grading::EncodingChoice::kUtf8;
        const Outcome one = Grade(input, options);
        for (const unsigned jobs : {2u, 3u, 8u}) {
          for (const std::size_t chunk : {1u, 2u, 3u, 7u, 16u, 40u, 1000u}) {
            options.jobs = jobs;
            options.chunkBytes = chunk;
            // As many cores as jobs, or more: the thread cutting the input
            // grades too, or only cuts.
            options.cores = chunk % 2 == 0 ? jobs : 64;
            const auto pauses =
                static_cast<unsigned>((jobs + chunk) % 3);  // none, often, every other read
            ASSERT_EQ(Grade(input, options, 1 + chunk % 5, pauses), one)
                << "input '" << body << "', limit " << limit << ", jobs " << jobs << ", chunk "
                << chunk;
            // Written at places, as the command writes a file.
            if (chunk % 3 != 1) continue;
            ASSERT_EQ(Grade(input, options, 1 + chunk % 5, pauses, true), one)
                << "placed: input '" << body << "', limit " << limit << ", jobs " << jobs
                << ", chunk " << chunk;
          }
        }
      }
    }
  }
}

TEST(Parallel, EncodingsAndAMarkAsOneThread) {
  const std::string shiftJis =
      "\x96\xBC\x91\x4F,total,errors1,errors2,errors3\n"  // 名前
      "\x8E\x52\x93\x63,3000,0,0,0\n\x82,1,0,0,0\n\x82\xA0\xFD,1,0,0,0\n";
  const std::string utf8 =
      "\xEF\xBB\xBFname,total,errors1,errors2,errors3\r\n\xE5\xB1\xB1,3000,0,0,0\r\n"
      "\xF0\x9F\x98\x80,1,0,0,0\r\nok,x,0,0,0\r\n";
  // UTF-16 with tabs, as spreadsheets save "Unicode text", and a lone
  // surrogate that makes its row an error row.
  std::string utf16 = "\xFF\xFE";
  const std::string rows =
      "name\ttotal\terrors1\terrors2\terrors3\r\n\"a\tb\"\t3000\t0\t0\t0\r\n@\t1\t0\t0\t0\r\n";
  for (const char c : rows) {
    // The @ stands for a high surrogate without its low one.
    utf16 += c == '@' ? '\0' : c;
    utf16 += c == '@' ? '\xD8' : '\0';
  }
  using grading::EncodingChoice;
  for (const EncodingChoice in :
       {EncodingChoice::kAuto, EncodingChoice::kUtf8, EncodingChoice::kShiftJis}) {
    for (const EncodingChoice out : {EncodingChoice::kAuto, EncodingChoice::kUtf8Sig,
                                     EncodingChoice::kShiftJis, EncodingChoice::kUtf16Be}) {
      for (const std::string& input : {shiftJis, utf8, utf16}) {
        grading::Options options;
        options.inputEncoding = in;
        options.encoding = out;
        const Outcome one = Grade(input, options);
        for (const std::size_t chunk : {1u, 5u, 30u}) {
          options.jobs = 4;
          options.chunkBytes = chunk;
          EXPECT_EQ(Grade(input, options), one);
        }
      }
    }
  }
}

// The reports stop after the run's first maxErrors rows, in input order
// whichever pieces they are in; the summary and the problem rows kept are
// those of one thread.
TEST(Parallel, ReportsSummaryAndProblemsAsOneThread) {
  std::string input = "name;total;errors1;errors2;errors3;ladder\n";
  std::mt19937 rng(16);
  for (int i = 0; i < 3000; ++i) {
    const auto pick = rng() % 10;
    input += "s" + std::to_string(i) + ";" +
             (pick == 0   ? std::string("x")
              : pick == 1 ? std::string("\xEF\xBC\x93")
                          : std::to_string(static_cast<int>(rng() % 9000) - 200)) +
             ";" + std::to_string(rng() % 6) + ";0;0;" + (rng() % 3 == 0 ? "b" : "a") + "\n";
  }
  for (const uint64_t maxErrors : {0u, 1u, 7u, 100000u}) {
    grading::Options options;
    options.maxErrors = maxErrors;
    options.keepProblems = 9;
    options.summary = grading::SummaryMode::kText;
    auto run = [&](unsigned jobs, std::size_t chunk) {
      options.jobs = jobs;
      options.chunkBytes = chunk;
      MemorySource source(input, 1000);
      StringSink output, diagnostics;
      grading::Result r = grading::Grade(&source, &output, &diagnostics, options);
      std::string problems;
      for (const auto& p : r.problems)
        problems += std::to_string(p.line) + " " + p.names[0] + " " + p.error + "\n";
      return std::make_tuple(output.text, diagnostics.text, problems, r.summary.graded,
                             r.summary.ladder[0].median[0], r.summary.ladder[1].perGrade[26]);
    };
    const auto one = run(1, 1 << 18);
    EXPECT_EQ(std::get<2>(one).size() > 0, true);
    for (const unsigned jobs : {2u, 4u, 8u}) {
      for (const std::size_t chunk : {50u, 999u}) {
        EXPECT_EQ(run(jobs, chunk), one) << maxErrors << " " << jobs << " " << chunk;
      }
    }
  }
}

// A total column that holds student numbers: more distinct scores outside
// the counted range than are kept one by one, though fewer in each worker
// (or in all but one), so that ladder a's median is a range (ladder b's is
// exact); the workers' counts merged give one thread's summary.
TEST(Parallel, SummaryOfManyDistinctHugeScoresAsOneThread) {
  std::string input = "total,errors1,errors2,errors3,ladder\n";
  std::mt19937 rng(21);
  for (int i = 0; i < 8000; ++i) {
    const bool b = rng() % 4 == 0;
    const int total = b && rng() % 8 != 0 ? static_cast<int>(rng() % 4000)
                                          : 20230000 + static_cast<int>(rng() % 2000000);
    input += std::to_string(total) + ",0,0,0," + (b ? "b" : "a") + "\n";
  }
  grading::Options options;
  options.summary = grading::SummaryMode::kText;
  auto run = [&](unsigned jobs, std::size_t chunk) {
    options.jobs = jobs;
    options.chunkBytes = chunk;
    MemorySource source(input, 1 << 16);
    StringSink output, diagnostics;
    const grading::Result r = grading::Grade(&source, &output, &diagnostics, options);
    const grading::LadderSummary* l = r.summary.ladder;
    return std::make_tuple(diagnostics.text, l[0].median[0], l[0].median[1], l[0].medianHigh[0],
                           l[0].medianHigh[1], l[1].MedianExact());
  };
  const auto one = run(1, 1 << 18);
  EXPECT_NE(std::get<0>(one).find("median between "), std::string::npos) << std::get<0>(one);
  EXPECT_NE(std::get<1>(one), std::get<3>(one));
  EXPECT_TRUE(std::get<5>(one));
  for (const unsigned jobs : {2u, 8u}) {
    for (const std::size_t chunk : {4096u, 60000u}) {
      EXPECT_EQ(run(jobs, chunk), one) << jobs << " " << chunk;
    }
  }
}

// Many rows, long enough that every worker is busy and pieces outgrow what
// a slot holds and are written in their turn.
TEST(Parallel, ManyRowsAndOutputLargerThanASlotHolds) {
  std::string input = "total,errors1,errors2,errors3,duration,ladder";
  for (int i = 0; i < 40; ++i) input += ",c" + std::to_string(i);
  input += '\n';
  std::mt19937 rng(7);
  for (int i = 0; i < 20000; ++i) {
    input += std::to_string(rng() % 6000) + "," + std::to_string(rng() % 5) + ",0,0,300," +
             (rng() % 2 ? "a" : "b");
    if (rng() % 50 == 0) input += ",x";  // too few fields: padded to 46
    input += rng() % 30 == 0 ? "\r\n" : "\n";
  }
  // In UTF-16 too, where the places are counted in the bytes written.
  for (const grading::EncodingChoice encoding :
       {grading::EncodingChoice::kAuto, grading::EncodingChoice::kUtf16Be}) {
    grading::Options options;
    options.encoding = encoding;
    const Outcome one = Grade(input, options, 4096);
    for (const unsigned jobs : {1u, 2u, 5u, 8u}) {
      for (const std::size_t chunk : {64u, 4096u, 100000u}) {
        options.jobs = jobs;
        options.chunkBytes = chunk;
        options.cores = chunk == 4096 ? 64 : jobs;  // the cutting thread grades, or only cuts
        if (jobs > 1) {
          EXPECT_EQ(Grade(input, options, 4096), one) << jobs << " jobs, chunk " << chunk;
        }
        EXPECT_EQ(Grade(input, options, 4096, 0, true), one)
            << "placed, " << jobs << " jobs, chunk " << chunk;
      }
    }
  }
}

TEST(Parallel, LabelThatDoesNotConvertStopsWhereOneThreadStops) {
  std::string input = "total,errors1,errors2,errors3\n";
  for (int i = 0; i < 50; ++i) input += "x,0,0,0\n";
  input += "100,0,0,0\n";
  for (int i = 0; i < 50; ++i) input += "y,0,0,0\n";
  auto run = [&](unsigned jobs) {
    MemorySource source(input, 5);
    StringSink output, diagnostics;
    // As an encoding without the labels' characters would.
    grading::LabelTexts ascii([](const char*, std::size_t n, std::string* out) -> std::size_t {
      out->assign(n, '?');
      return n;
    });
    grading::Options options;
    options.jobs = jobs;
    options.chunkBytes = 16;
    const grading::Result r = grading::Grade(&source, &output, &diagnostics, options, &ascii);
    return Outcome{r.status, r.rows, r.ungraded, r.message, output.text, diagnostics.text};
  };
  const Outcome one = run(1);
  EXPECT_EQ(one.status, grading::Status::kNoConverter);
  EXPECT_EQ(one.rows, 51u);
  for (const unsigned jobs : {2u, 3u, 8u}) EXPECT_EQ(run(jobs), one);
}

// Written at places, a run ends where it ends in order: at the first write
// that fails (the rows before it written whole, nothing placed after the
// end), or at a label that does not convert.
TEST(Parallel, PlacedWritesEndWhereOrderedWritesEnd) {
  std::string input = "total,errors1,errors2,errors3\n";
  for (int i = 0; i < 5000; ++i) input += std::to_string(i) + ",0,0,0\n";
  grading::Options options;
  const Outcome all = Grade(input, options);
  for (const unsigned jobs : {1u, 2u, 8u}) {
    for (const std::size_t room : {0u, 10u, 20000u, 60000u}) {
      MemorySource source(input, 100);
      PlacedSink output(room);
      StringSink diagnostics;
      options.jobs = jobs;
      options.cores = jobs == 8 ? 8 : 64;  // 8 jobs on 8 cores: the thread cutting grades too
      options.chunkBytes = 500;
      options.writeBuffer = 1000;
      const grading::Result r = grading::Grade(&source, &output, &diagnostics, options);
      EXPECT_EQ(r.status, grading::Status::kWriteError) << jobs << " jobs, room " << room;
      EXPECT_EQ(r.message, "cannot write the output: No space left on device");
      EXPECT_EQ(diagnostics.text, "");
      EXPECT_LE(output.text.size(), room);
      EXPECT_EQ(all.output.compare(0, output.text.size(), output.text), 0);
    }
  }
  std::string labels = "total,errors1,errors2,errors3\n";
  for (int i = 0; i < 300; ++i) labels += (i == 150 ? "100" : "x") + std::string(",0,0,0\n");
  grading::LabelTexts ascii([](const char*, std::size_t n, std::string* out) -> std::size_t {
    out->assign(n, '?');
    return n;
  });
  auto run = [&](unsigned jobs, bool placed) {
    MemorySource source(labels, 5);
    StringSink ordered, diagnostics;
    PlacedSink file;
    grading::Options o;
    o.jobs = jobs;
    o.cores = jobs == 8 ? 8 : 64;  // 8 jobs on 8 cores: the thread cutting grades too
    o.chunkBytes = 40;
    const grading::Result r = grading::Grade(
        &source, placed ? static_cast<csv::Sink*>(&file) : &ordered, &diagnostics, o, &ascii);
    return Outcome{
        r.status,        r.rows, r.ungraded, r.message, placed ? file.text : ordered.text,
        diagnostics.text};
  };
  const Outcome one = run(1, false);
  EXPECT_EQ(one.rows, 151u);
  for (const unsigned jobs : {1u, 2u, 8u}) EXPECT_EQ(run(jobs, true), one) << jobs << " jobs";
}

// Output that fails after a while: the run says so, and what was written
// is a whole number of rows from the start.
class FullSink : public csv::Sink {
 public:
  explicit FullSink(std::size_t room) : room_(room) {}
  bool Write(const char* data, std::size_t size) override {
    if (size > room_) {
      errno = ENOSPC;
      return false;
    }
    text.append(data, size);
    room_ -= size;
    return true;
  }
  std::string text;

 private:
  std::size_t room_;
};

TEST(Parallel, WriteErrorEndsTheRunAfterWholeRows) {
  std::string input = "total,errors1,errors2,errors3\n";
  for (int i = 0; i < 5000; ++i) input += std::to_string(i) + ",0,0,0\n";
  grading::Options options;
  const Outcome all = Grade(input, options);
  for (const unsigned jobs : {1u, 2u, 8u}) {
    MemorySource source(input, 100);
    FullSink output(20000);
    StringSink diagnostics;
    options.jobs = jobs;
    options.cores = jobs == 8 ? 8 : 64;  // 8 jobs on 8 cores: the thread cutting grades too
    options.chunkBytes = 500;
    options.writeBuffer = 1000;
    const grading::Result r = grading::Grade(&source, &output, &diagnostics, options);
    EXPECT_EQ(r.status, grading::Status::kWriteError);
    EXPECT_EQ(r.message, "cannot write the output: No space left on device");
    ASSERT_GT(output.text.size(), 0u);
    EXPECT_EQ(all.output.compare(0, output.text.size(), output.text), 0);
  }
}

// A stop that comes while rows are read: the rows written are the first
// ones, each whole, with the diagnostics of exactly those rows.
class StoppingSource : public MemorySource {
 public:
  StoppingSource(std::string data, int reads, volatile std::sig_atomic_t* stop)
      : MemorySource(std::move(data), 64), reads_(reads), stop_(stop) {}
  std::ptrdiff_t Read(char* buffer, std::size_t capacity) override {
    if (--reads_ == 0) *stop_ = SIGINT;
    return MemorySource::Read(buffer, capacity);
  }

 private:
  int reads_;
  volatile std::sig_atomic_t* stop_;
};

TEST(Parallel, StopKeepsTheRowsDoneWholeAndInOrder) {
  std::string input = "total,errors1,errors2,errors3\n";
  for (int i = 0; i < 20000; ++i) input += (i % 7 == 0 ? "x" : std::to_string(i)) + ",0,0,0\n";
  grading::Options options;
  const Outcome all = Grade(input, options);
  for (const unsigned jobs : {1u, 2u, 3u, 8u}) {
    for (const int reads : {1, 2, 50, 500}) {
      volatile std::sig_atomic_t stop = 0;
      StoppingSource source(input, reads, &stop);
      StringSink output, diagnostics;
      options.jobs = jobs;
      // 8 jobs on 8 cores: the thread cutting the input grades too.
      options.cores = jobs == 8 ? 8 : 64;
      options.chunkBytes = 256;
      options.stop = &stop;
      const grading::Result r = grading::Grade(&source, &output, &diagnostics, options);
      EXPECT_EQ(r.status, grading::Status::kStopped);
      // The header and r.rows rows, the first of the full output's.
      const auto rowsWritten =
          static_cast<uint64_t>(std::count(output.text.begin(), output.text.end(), '\n'));
      EXPECT_EQ(rowsWritten, r.rows + 1) << jobs << " jobs, stop at read " << reads;
      EXPECT_EQ(all.output.compare(0, output.text.size(), output.text), 0);
      EXPECT_EQ(all.diagnostics.compare(0, diagnostics.text.size(), diagnostics.text), 0);
      EXPECT_EQ(
          static_cast<uint64_t>(std::count(diagnostics.text.begin(), diagnostics.text.end(), '\n')),
          r.ungraded);
      EXPECT_LT(r.rows, 20000u);
    }
  }
}

// The pieces, each read by a reader of its own, give the records one reader
// gives after the first: the same fields, faults and line numbers, with the
// empty records a piece counts instead of carrying put back in place.
struct Got {
  std::vector<std::string> fields;
  csv::Fault fault;
  uint64_t line;
  bool operator==(const Got& o) const {
    return fields == o.fields && fault == o.fault && line == o.line;
  }
};

void Add(const csv::Record& r, std::vector<Got>* out) {
  Got g{{}, r.fault, r.line};
  for (const csv::Field& f : r.fields) g.fields.emplace_back(f.data, f.size);
  out->push_back(g);
}

// A run whose pieces are graded elsewhere (PieceRun, PieceWorker), as the
// page's workers grade them: each worker reads the header from the bytes
// the run had read, pieces are graded by several workers, several at a
// time, and passed back in order; the output (the run's, then each
// piece's), diagnostics, counts, summary and problems are one thread's.
TEST(Pieces, GradedElsewhereAsOneThread) {
  // Counts the bytes it gives, so that a worker can be given as many.
  struct CountingSource : MemorySource {
    using MemorySource::MemorySource;
    std::ptrdiff_t Read(char* buffer, std::size_t capacity) override {
      const std::ptrdiff_t n = MemorySource::Read(buffer, capacity);
      if (n > 0) given += static_cast<std::size_t>(n);
      return n;
    }
    std::size_t given = 0;
  };
  std::vector<std::string> inputs;
  for (const std::string& body : HostileInputs()) inputs.push_back(kHeader + body);
  std::string utf16 = "\xFE\xFF";  // big-endian, with a title row above the header
  for (const char c :
       std::string("title\n\ntotal,errors1,errors2,errors3\n1,0,0,0\n\n2,x,0,0\n3,0,0,0\n")) {
    utf16 += '\0';
    utf16 += c;
  }
  inputs.push_back(utf16);
  inputs.push_back(
      "\x96\xBC\x91\x4F,total,errors1,errors2,errors3\n\x8E\x52\x93\x63,3000,0,0,0\n\x82,1,0,0,"
      "0\n");
  for (const std::string& input : inputs) {
    for (const grading::Format format : {grading::Format::kCsv, grading::Format::kJsonl}) {
      grading::Options options;
      options.format = format;
      options.maxRowBytes = 64;
      options.maxErrors = 2;
      options.keepProblems = 3;
      options.summary = grading::SummaryMode::kText;
      auto problems = [](const grading::Result& r) {
        std::string text;
        for (const auto& p : r.problems) text += std::to_string(p.line) + " " + p.error + "\n";
        return text + std::to_string(r.summary.graded) + " " + std::to_string(r.summary.ungraded);
      };
      MemorySource oneSource(input, 7);
      StringSink oneOutput, oneDiagnostics;
      const grading::Result one = grading::Grade(&oneSource, &oneOutput, &oneDiagnostics, options);

      for (const std::size_t pieceBytes : {1u, 9u, 60u}) {
        SCOPED_TRACE(::testing::Message() << "input '" << input << "', pieces of " << pieceBytes);
        options.chunkBytes = pieceBytes;
        CountingSource source(input, 7);
        StringSink output, diagnostics;
        grading::PieceRun run(&source, &output, &diagnostics, options);
        if (run.Start()) {
          const std::string header = input.substr(0, source.given);
          std::vector<std::unique_ptr<MemorySource>> headers;
          std::vector<std::unique_ptr<grading::PieceWorker>> workers;
          for (int i = 0; i < 3; ++i) {
            headers.push_back(std::make_unique<MemorySource>(header, 5));
            workers.push_back(
                std::make_unique<grading::PieceWorker>(headers.back().get(), options));
            ASSERT_TRUE(workers.back()->Start());
          }
          // Two pieces at a time (a piece stays valid until the call after
          // next), graded by two workers in turn, passed back in order.
          struct Graded {
            grading::Result result;
            std::string output, diagnostics;
            grading::SummaryCounter counts;
            bool paused;
          };
          bool more = true;
          for (std::size_t n = 0; more;) {
            std::vector<Graded> round;
            csv::Piece piece;
            while (round.size() < 2 && run.Next(&piece)) {
              Graded g;
              g.paused = piece.paused;
              g.result =
                  workers[n++ % workers.size()]->Grade(piece, &g.output, &g.diagnostics, &g.counts);
              round.push_back(std::move(g));
            }
            if (round.empty()) break;
            for (Graded& g : round) {
              more = run.Add(&g.result, g.diagnostics, g.counts, g.paused);
              output.text += g.output;
              if (!more) break;
            }
          }
        }
        const grading::Result r = run.Finish();
        EXPECT_EQ((Outcome{r.status, r.rows, r.ungraded, r.message, output.text, diagnostics.text}),
                  (Outcome{one.status, one.rows, one.ungraded, one.message, oneOutput.text,
                           oneDiagnostics.text}));
        EXPECT_EQ(problems(r), problems(one));
        EXPECT_EQ(r.header, one.header);
        EXPECT_EQ(r.headerLine, one.headerLine);
      }
    }
  }
}

// A record as a writer sees it: fields, fault, line, whether and how it is
// copied through as it came, and each field as an integer, which reads it
// in whole words past its end (Reader::kPadding).
std::string Described(const csv::Record& r) {
  std::string d = std::to_string(r.line) + " fault " + std::to_string(static_cast<int>(r.fault)) +
                  " in " + std::to_string(r.faultField) + (r.plain ? " plain" : "") +
                  (r.ascii ? " ascii" : "") + " raw '" +
                  (r.raw == nullptr ? std::string() : std::string(r.raw, r.rawSize)) + "'";
  for (const csv::Field& f : r.fields) {
    int32_t value = 0;
    const auto fault = static_cast<int>(grading::ParseInt32(f.data, f.size, &value));
    d += " [" + std::string(f.data, f.size) + "] " + std::to_string(fault) + " " +
         std::to_string(value);
  }
  return d;
}

// Each piece read as a run's worker reads it, through a source, and where
// it lies (Reader::RestartInPlace) when that is allowed: both give the
// whole input's records.
TEST(Splitter, PiecesReadAsTheWholeInput) {
  std::size_t readInPlace = 0;
  for (const std::string& body : HostileInputs()) {
    const std::string input = "h\n" + body;
    for (const std::size_t limit : {4096u, 9u, 2u}) {
      std::vector<Got> whole;
      {
        MemorySource source(input, 3);
        csv::Reader reader(&source, limit);
        csv::Record r;
        reader.Next(&r);
        while (reader.Next(&r)) Add(r, &whole);
      }
      for (const std::size_t chunk : {1u, 2u, 5u, 11u, 64u}) {
        MemorySource source(input, 3);
        csv::Reader first(&source, limit);
        csv::Record r;
        ASSERT_TRUE(first.Next(&r));
        csv::Splitter splitter(&source, first.rest(), chunk, limit);
        std::vector<char> a(splitter.bufferBytes()), b(splitter.bufferBytes());
        std::vector<Got> pieces;
        csv::Piece piece;
        csv::PieceSource from;
        csv::Reader reader(nullptr, limit);
        for (int n = 0; splitter.Next(n % 2 == 0 ? a.data() : b.data(), &piece); ++n) {
          for (uint64_t i = 0; i < piece.emptyRecords; ++i) {
            pieces.push_back(Got{{""}, csv::Fault::kNone, piece.firstEmptyLine + i});
          }
          // The piece's bytes are the input's at its offset (after "h\n").
          ASSERT_LE(2 + piece.offset + piece.size, input.size());
          EXPECT_EQ(input.compare(2 + piece.offset, piece.size, piece.data, piece.size), 0)
              << "input '" << body << "', limit " << limit << ", chunk " << chunk;
          from.Reset(piece);
          reader.Restart(&from, piece.line, piece.afterCr);
          std::vector<std::string> copied;
          while (reader.Next(&r)) {
            Add(r, &pieces);
            copied.push_back(Described(r));
          }
          // The same piece read where it lies in the splitter's buffer (a
          // or b, writable), as a run's worker reads it, when the reader
          // takes it so; the splitter keeps the padding after it.
          char* const bytes = const_cast<char*>(piece.data);
          if (reader.RestartInPlace(bytes, piece.size, piece.line, piece.afterCr)) {
            ++readInPlace;
            std::vector<std::string> inPlace;
            while (reader.Next(&r)) inPlace.push_back(Described(r));
            EXPECT_EQ(reader.error(), 0);
            EXPECT_EQ(inPlace, copied) << "input '" << body << "', limit " << limit << ", chunk "
                                       << chunk << ", piece " << n;
          } else {
            EXPECT_GE(piece.size, csv::Reader::Capacity(limit));
          }
        }
        EXPECT_EQ(splitter.error(), 0);
        // Empty records at the very end may be counted and dropped.
        while (pieces.size() < whole.size() &&
               whole[pieces.size()].fields == std::vector<std::string>{""}) {
          pieces.push_back(whole[pieces.size()]);
        }
        ASSERT_EQ(pieces, whole) << "input '" << body << "', limit " << limit << ", chunk "
                                 << chunk;
      }
    }
  }
  EXPECT_GT(readInPlace, 0u);
}

// Files of plain rows with now and then what the block paths leave to the
// byte loop (a quote, an empty record, a CRLF or lone CR, a record longer
// than a reader holds), met at every place in a block: the pieces cut are
// those the byte loop cuts, one by one.
TEST(Splitter, BlockPathsCutAsTheByteLoop) {
  const char* const kRare[] = {
      "\n",         "\r\n",      "\r",    "\"q,\"\"x\"\"\n\",1\n", "ab\"c,1\n",
      "1,2,\"\"\n", "x\r\n\r\n", ";,;\n", "1,\"a\nb\",2\n"};
  std::mt19937 rng(11);
  for (unsigned round = 0; round < 120; ++round) {
    // The first file opens a quoted field right after a block's last byte,
    // a delimiter: the LF in the field ends no record.
    std::string input =
        round == 0 ? std::string(63, '9') + ",\"a\n" + std::string(100, 'b') + "\",2\n" : "";
    const unsigned rareOneIn = 1 + round % 40;
    while (input.size() < 6000) {
      if (rng() % rareOneIn == 0) {
        input += rng() % 2 == 0 ? std::string(150, '7') : std::string(kRare[rng() % 9]);
      } else {
        input += std::to_string(rng() % 10000) + "," + std::to_string(rng() % 9) + ",0,0,300," +
                 (round % 3 == 0 ? "a\r\n" : "a\n");
      }
    }
    for (const std::size_t limit : {4096u, 100u}) {
      for (const std::size_t chunk : {64u, 100u, 257u, 1000u}) {
        std::vector<std::string> cuts[2];
        for (const csv::Scan scan : {csv::Scan::kVector, csv::Scan::kScalar}) {
          MemorySource source(input, 64 + (round * 37) % 900);
          csv::Splitter splitter(&source, csv::Reader::Rest{nullptr, 0, 1, false, false}, chunk,
                                 limit, ',', scan);
          std::vector<char> a(splitter.bufferBytes()), b(splitter.bufferBytes());
          csv::Piece p;
          for (int n = 0; splitter.Next(n % 2 == 0 ? a.data() : b.data(), &p); ++n) {
            ASSERT_LE(p.offset + p.size, input.size());
            ASSERT_EQ(input.compare(p.offset, p.size, p.data, p.size), 0);
            cuts[scan == csv::Scan::kScalar].push_back(
                std::to_string(p.offset) + "+" + std::to_string(p.size) + " line " +
                std::to_string(p.line) + (p.afterCr ? " cr" : "") + " empty " +
                std::to_string(p.emptyRecords) + "@" + std::to_string(p.firstEmptyLine) +
                (p.paused ? " paused" : ""));
          }
        }
        ASSERT_EQ(cuts[0], cuts[1])
            << "round " << round << ", limit " << limit << ", chunk " << chunk;
      }
    }
  }
}

}  // namespace
}  // namespace qx_mark
