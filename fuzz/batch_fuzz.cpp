// Arbitrary bytes through the batch grader, read in pieces of every size and
// with buffers small enough that rows outgrow them. It must not crash, must
// answer every input row with exactly one output row of the header's width,
// must report the ungraded rows on one diagnostic line each (up to the
// limit, then one more line), and its summary must add up. Graded on
// several threads, with the input cut into chunks of any size and pausing
// now and then, it must write exactly what one thread writes.
//
// The first input byte picks the read size, the buffers and the output
// format, the second the encodings, the delimiter, the message limit and the
// summary; the rest is the file. The job count, the chunk size and the
// pauses follow from a hash of the whole input.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "grading/grader.h"
#include "grading/utf16.h"

namespace {

class MemorySource : public qx_mark::csv::Source {
 public:
  MemorySource(const char* data, std::size_t size, std::size_t piece, unsigned pauseEvery = 0)
      : data_(data), left_(size), piece_(piece), pauseEvery_(pauseEvery) {}
  std::ptrdiff_t Read(char* buffer, std::size_t capacity) override {
    std::size_t n = left_ < piece_ ? left_ : piece_;
    if (n > capacity) n = capacity;
    std::memcpy(buffer, data_, n);
    data_ += n;
    left_ -= n;
    return static_cast<std::ptrdiff_t>(n);
  }
  // Every few reads the next one "would wait", as on a slow pipe.
  bool Ready() override { return pauseEvery_ == 0 || ++asked_ % pauseEvery_ != 0; }

 private:
  const char* data_;
  std::size_t left_;
  std::size_t piece_;
  unsigned pauseEvery_;
  unsigned asked_ = 0;
};

// Records and their field counts, counted straight from the grammar in
// csv/reader.h and independently of the reader.
struct Count {
  std::size_t records = 0;
  std::size_t firstWidth = 0;
  bool sameWidth = true;          // every record has firstWidth fields
  std::size_t trailingEmpty = 0;  // empty records (a bare line end) at the end
};

Count CountRecords(const std::string& s, bool skipMark, char delimiter) {
  enum { kStart, kUnquoted, kQuoted, kQuoteInQuoted } state = kStart;
  Count c;
  std::size_t fields = 1;
  std::size_t i = skipMark && s.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  std::size_t recordStart = i;
  auto endRecord = [&](bool empty) {
    c.trailingEmpty = empty ? c.trailingEmpty + 1 : 0;
    if (c.records == 0) c.firstWidth = fields;
    c.sameWidth &= fields == c.firstWidth;
    ++c.records;
    fields = 1;
    state = kStart;
  };
  bool endedAtCr = false;  // a LF right after belongs to that line end
  for (; i < s.size(); ++i) {
    const char ch = s[i];
    if (endedAtCr) {
      endedAtCr = false;
      if (ch == '\n') {
        recordStart = i + 1;
        continue;
      }
    }
    if (state == kQuoted) {
      if (ch == '"') state = kQuoteInQuoted;
      continue;
    }
    if (ch == '"' && (state == kStart || state == kQuoteInQuoted)) {
      state = kQuoted;
      continue;
    }
    if (ch == '\n' || ch == '\r') {
      endRecord(i == recordStart);
      endedAtCr = ch == '\r';
      recordStart = i + 1;
    } else if (ch == delimiter) {
      ++fields;
      state = kStart;
    } else {
      state = kUnquoted;  // text after a closing quote reads the same way
    }
  }
  if (recordStart < s.size()) endRecord(false);
  return c;
}

// UTF-16 text (after its first `skip` bytes) as UTF-8, as the grader reads
// and writes it.
std::string FromUtf16(const std::string& s, std::size_t skip, bool bigEndian) {
  qx_mark::grading::Utf16Decoder decoder(bigEndian);
  std::string out;
  if (s.size() > skip) decoder.Decode(s.data() + skip, s.size() - skip, &out);
  decoder.Finish(&out);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using qx_mark::grading::EncodingChoice;
  using qx_mark::grading::TextEncoding;
  if (size < 2) return 0;
  const unsigned control = data[0];
  const unsigned more = data[1];
  const std::string input(reinterpret_cast<const char*>(data) + 2, size - 2);

  qx_mark::grading::Options options;
  options.format =
      (control & 0x80) != 0 ? qx_mark::grading::Format::kJsonl : qx_mark::grading::Format::kCsv;
  static const EncodingChoice kInputs[] = {EncodingChoice::kAuto, EncodingChoice::kUtf8,
                                           EncodingChoice::kShiftJis, EncodingChoice::kUtf16Le,
                                           EncodingChoice::kUtf16Be};
  static const EncodingChoice kOutputs[] = {EncodingChoice::kAuto,    EncodingChoice::kUtf8,
                                            EncodingChoice::kUtf8Sig, EncodingChoice::kShiftJis,
                                            EncodingChoice::kUtf16Le, EncodingChoice::kUtf16Be};
  options.inputEncoding = kInputs[(more & 0x07) % 5];
  options.encoding = options.format == qx_mark::grading::Format::kJsonl
                         ? EncodingChoice::kAuto
                         : kOutputs[((more >> 3) & 0x07) % 6];
  static const char kDelimiters[] = {0, ',', '\t', ';'};
  options.delimiter = kDelimiters[(more >> 6) & 0x03];
  options.maxErrors = (control & 0x04) != 0 ? 2 : 100;
  options.summary = (control & 0x01) != 0 ? qx_mark::grading::SummaryMode::kText
                                          : qx_mark::grading::SummaryMode::kNone;
  options.maxRowBytes = (control & 0x20) != 0 ? 4096 : 16 + (control & 0x1F) * 3;
  options.writeBuffer = (control & 0x08) != 0 ? 1 : 1 << 16;
  MemorySource source(input.data(), input.size(), 1 + (control * 7) % 61);
  qx_mark::csv::StringSink output, diagnostics;
  const qx_mark::grading::Result result =
      qx_mark::grading::Grade(&source, &output, &diagnostics, options);

  // The reader's vector path must split exactly as its scalar path does.
  options.scan = qx_mark::csv::Scan::kScalar;
  MemorySource again(input.data(), input.size(), 1 + (control * 7) % 61);
  qx_mark::csv::StringSink scalarOutput, scalarDiagnostics;
  const qx_mark::grading::Result scalar =
      qx_mark::grading::Grade(&again, &scalarOutput, &scalarDiagnostics, options);
  if (scalar.status != result.status || scalar.rows != result.rows ||
      scalarOutput.text != output.text || scalarDiagnostics.text != diagnostics.text) {
    std::abort();
  }

  // Several threads must write what one does. Starting threads costs more
  // than the rest of a run, so one input in sixteen takes this path. The
  // encoding and delimiter found are named, since where the input pauses
  // can change what is seen before they are decided.
  uint32_t hash = 2166136261u;
  for (std::size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 16777619u;
  if (hash % 16 == 0) {
    static const EncodingChoice kFound[] = {EncodingChoice::kUtf8, EncodingChoice::kShiftJis,
                                            EncodingChoice::kUtf16Le, EncodingChoice::kUtf16Be};
    qx_mark::grading::Options split = options;
    split.inputEncoding = kFound[static_cast<int>(result.input.encoding)];
    split.delimiter = result.delimiter;
    split.scan = qx_mark::csv::Scan::kVector;
    split.jobs = 2 + (hash >> 4) % 7;
    split.chunkBytes = 1 + (hash >> 8) % 300;
    MemorySource pieces(input.data(), input.size(), 1 + (control * 7) % 61, (hash >> 20) % 4);
    qx_mark::csv::StringSink splitOutput, splitDiagnostics;
    const qx_mark::grading::Result parallel =
        qx_mark::grading::Grade(&pieces, &splitOutput, &splitDiagnostics, split);
    // Held to one thread with the same named encoding: a named encoding
    // reads some rows otherwise than a found one (a row of UTF-8 in a file
    // found to be Shift-JIS is told as such only when the encoding was
    // found).
    qx_mark::grading::Options one = split;
    one.jobs = 1;
    MemorySource whole(input.data(), input.size(), 1 + (control * 7) % 61);
    qx_mark::csv::StringSink oneOutput, oneDiagnostics;
    const qx_mark::grading::Result serial =
        qx_mark::grading::Grade(&whole, &oneOutput, &oneDiagnostics, one);
    if (parallel.status != serial.status || parallel.rows != serial.rows ||
        parallel.ungraded != serial.ungraded || parallel.message != serial.message ||
        splitOutput.text != oneOutput.text || splitDiagnostics.text != oneDiagnostics.text) {
      std::abort();
    }
  }

  // The input as the reader saw it: a mark the named encoding overruled is
  // skipped.
  const bool marked = result.input.byteOrderMark;
  qx_mark::grading::TextForm mark;
  const std::size_t overruled =
      options.inputEncoding != EncodingChoice::kAuto && !marked
          ? qx_mark::grading::MarkedForm(input.data(), input.size(), &mark)
          : 0;
  const std::string text = IsUtf16(result.input.encoding)
                               ? FromUtf16(input, marked ? 2 : overruled,
                                           result.input.encoding == TextEncoding::kUtf16Be)
                               : input.substr(overruled);
  const Count in = CountRecords(text, true, result.delimiter);
  // A refused file writes nothing: the rows above its header go out as they
  // are read, but only through the output's buffer, which a refusal drops;
  // with a buffer of a byte they have gone out already.
  if (result.status == qx_mark::grading::Status::kBadHeader ||
      result.status == qx_mark::grading::Status::kWorkbook) {
    if (!diagnostics.text.empty() || (options.writeBuffer > 1 && !output.text.empty())) {
      std::abort();
    }
    return 0;
  }
  if (result.status != qx_mark::grading::Status::kAllGraded &&
      result.status != qx_mark::grading::Status::kSomeUngraded) {
    std::abort();
  }
  // Every record but the header is a student's row or passed as it stands
  // (above the header, blank), but for blank lines at the end, which get none.
  if (in.records == 0 || result.rows + result.passed != in.records - 1 - in.trailingEmpty) {
    std::abort();
  }
  if ((result.ungraded == 0) != (result.status == qx_mark::grading::Status::kAllGraded))
    std::abort();

  // A line for each ungraded row up to the limit, one for the rest, and the
  // summary's: one, and for each ladder used its own lines and a line a grade.
  const uint64_t shown = result.ungraded < options.maxErrors ? result.ungraded : options.maxErrors;
  uint64_t expectedLines = shown + (result.ungraded > shown ? 1 : 0);
  // The note on how the encoding was decided, before the rows and after the summary.
  if (!result.detectionNote.empty()) {
    expectedLines += options.summary == qx_mark::grading::SummaryMode::kText ? 2 : 1;
  }
  if (options.summary != qx_mark::grading::SummaryMode::kNone) {
    const qx_mark::grading::Summary& s = result.summary;
    // A title above the header written with replacements is reported and
    // counted as a row not graded is, but it is no student.
    if (s.graded + s.ungraded + s.absent != result.rows || s.ungraded > result.ungraded ||
        s.absent != result.absent) {
      std::abort();
    }
    expectedLines += 1;
    for (const qx_mark::grading::LadderSummary& ladder : s.ladder) {
      uint64_t counted = 0;
      for (const uint64_t n : ladder.perGrade) counted += n;
      if (counted != ladder.graded) std::abort();
      if (ladder.graded == 0) continue;
      // Its line, its average, the grades' heading and a line a grade.
      expectedLines += 3 + qx_mark::grading::kGrades;
      if (ladder.lowest > ladder.median[0] || ladder.median[0] > ladder.median[1] ||
          ladder.median[1] > ladder.highest || ladder.medianHigh[0] < ladder.median[0] ||
          ladder.medianHigh[1] < ladder.median[1] || ladder.medianHigh[0] > ladder.medianHigh[1] ||
          ladder.medianHigh[1] > ladder.highest) {
        std::abort();
      }
    }
  }
  std::size_t diagnosticLines = 0;
  for (const char c : diagnostics.text) diagnosticLines += c == '\n' ? 1u : 0u;
  if (diagnosticLines != expectedLines) std::abort();

  if (options.format == qx_mark::grading::Format::kJsonl) {
    std::size_t lines = 0;
    for (const char c : output.text) lines += c == '\n' ? 1u : 0u;
    if (lines != result.rows) std::abort();
  } else {
    const std::string written =
        IsUtf16(result.output.encoding)
            ? FromUtf16(output.text, 2, result.output.encoding == TextEncoding::kUtf16Be)
            : output.text;
    const Count out = CountRecords(written, true, result.delimiter);
    if (out.records != result.rows + result.passed + 1) std::abort();
    // Rows passed as they stand keep their own widths; the rest are all the
    // header's and three more.
    if (result.passed == 0 && (!out.sameWidth || out.firstWidth != in.firstWidth + 3)) std::abort();
  }
  return 0;
}
