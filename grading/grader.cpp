#include "grading/grader.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "grading/attempt.h"
#include "grading/columns.h"
#include "grading/messages.h"
#include "grading/parallel.h"

namespace qx_mark::grading {
namespace {

static_assert(csv::Reader::kPadding >= kIntPadding);

class Grader : public PieceGrader {
 public:
  Grader(csv::Source* input, csv::Sink* output, csv::Sink* diagnostics, const Options& options,
         LabelTexts* labels)
      : input_(input),
        options_(options),
        labels_(labels),
        reader_(input, options.maxRowBytes, options.scan),
        out_(output, options.writeBuffer),
        diag_(diagnostics, std::size_t{1} << 16),
        format_(options.format),
        stop_(options.stop),
        inputEncoding_(options.inputEncoding),
        outputEncoding_(OutputEncoding(options)),
        rows_(MakeRowWriter(options.format, &out_, labels)),
        fields_(inputEncoding_, outputEncoding_),
        toUtf8_(Encoding::kShiftJis, Encoding::kUtf8),
        errorsOut_(Encoding::kUtf8, outputEncoding_) {}

  // A row loop of its own for one of several threads: the columns and
  // encodings header's found, the rows of the pieces it is given.
  Grader(const Grader& header, csv::Sink* output, csv::Sink* diagnostics,
         const std::atomic<bool>* cancel)
      : Grader(nullptr, output, diagnostics, header.options_, header.labels_) {
    stop_ = nullptr;
    cancel_ = cancel;
    inputEncoding_ = header.inputEncoding_;
    fields_ = Transcoder(inputEncoding_, outputEncoding_);
    columns_ = header.columns_;
    width_ = header.width_;
    rows_->Columns(columns_.names);
  }

  Result GradePiece(const csv::Piece& piece) override {
    piece_.Reset(piece);
    reader_.Restart(&piece_, piece.line, piece.afterCr);
    blankLines_ = piece.emptyRecords;
    firstBlankLine_ = piece.firstEmptyLine;
    return Rows(Result{});
  }

  // Next record, parse the attempt, grade, write, report.
  Result Run() {
    Result result;
    if (!ReadHeader(&result)) return result;
    rows_->Header(columns_.names);
    if (options_.jobs > 1 && kThreads) {
      csv::Splitter splitter(input_, reader_.rest(), options_.chunkBytes, options_.maxRowBytes);
      Result all;
      if (GradeInParallel(
              &splitter, &out_, &diag_, options_,
              [this](csv::Sink* output, csv::Sink* diagnostics, const std::atomic<bool>* cancel) {
                return std::make_unique<Grader>(*this, output, diagnostics, cancel);
              },
              this, &all)) {
        return Finish(all, all.status, all.message);
      }
    }
    // Rows read from a slow pipe go out as soon as the input pauses; the
    // buffer then holds whole rows only.
    reader_.OnWait([this] {
      out_.Flush();
      diag_.Flush();
    });
    return Rows(result);
  }

 private:
  // Every record the reader gives until the input ends, the run is stopped
  // or a write fails.
  Result Rows(Result result) {
    while (!out_.failed() && !Stopped() && reader_.Next(&record_) && !Stopped()) {
      if (Blank(record_)) {
        if (blankLines_ == 0) firstBlankLine_ = record_.line;
        ++blankLines_;
        continue;
      }
      if (blankLines_ != 0) AnswerBlankLines(&result);
      ++result.rows;
      Attempt attempt;
      if ((!record_.ascii && !ConvertRecord()) || !ParseAttempt(&attempt)) {
        Ungraded(&result);
      } else if (!rows_->Graded(record_, Grade(attempt))) {
        error_ = message::LabelNotConverted();
        Ungraded(&result);
        return Finish(result, Status::kNoConverter, error_);
      }
    }
    if (Stopped()) return Finish(result, Status::kStopped, "");
    if (reader_.error() != 0) {
      return Finish(result, Status::kReadError, std::strerror(reader_.error()));
    }
    return Finish(result, result.ungraded == 0 ? Status::kAllGraded : Status::kSomeUngraded, "");
  }

  bool Stopped() const {
    return (stop_ != nullptr && *stop_ != 0) ||
           (cancel_ != nullptr && cancel_->load(std::memory_order_relaxed));
  }

  static Result Stop(Status status, std::string message) {
    Result r;
    r.status = status;
    r.message = std::move(message);
    return r;
  }

  // Every way out after the header: what was produced is flushed, and a
  // failed write outranks the rest.
  Result Finish(Result result, Status status, std::string message) {
    out_.Flush();
    diag_.Flush();
    result.status = status;
    result.message = std::move(message);
    if (out_.failed()) {
      result.status = Status::kWriteError;
      result.message = message::WriteFailed(out_.error());
    }
    return result;
  }

  bool ReadHeader(Result* result) {
    if (!reader_.Next(&record_)) {
      if (Stopped()) {
        *result = Stop(Status::kStopped, "");
      } else if (reader_.error() != 0) {
        *result = Stop(Status::kReadError, std::strerror(reader_.error()));
      } else {
        *result = Stop(Status::kBadHeader, message::NoHeader());
      }
      return false;
    }
    // A byte-order mark says UTF-8 whatever was assumed.
    if (reader_.byteOrderMark()) inputEncoding_ = Encoding::kUtf8;
    fields_ = Transcoder(inputEncoding_, outputEncoding_);
    std::string why;
    if (record_.fault != csv::Fault::kNone) {
      why = message::HeaderFault(record_, reader_.maxRecordBytes());
    } else if (!record_.ascii && !ConvertRecord()) {
      why = message::HeaderNotConverted(badField_, inputEncoding_, outputEncoding_);
    } else if (MapHeader(record_, &columns_, &why) && KeysDiffer(&why)) {
      width_ = columns_.names.size();
      return true;
    }
    *result = Stop(Status::kBadHeader, why);
    return false;
  }

  // JSON readers keep one value per key, so JSON Lines rows need distinct
  // names; CSV rows do not.
  bool KeysDiffer(std::string* why) const {
    if (format_ != Format::kJsonl) return true;
    std::vector<std::string> sorted = columns_.names;
    std::sort(sorted.begin(), sorted.end());
    const auto twice = std::adjacent_find(sorted.begin(), sorted.end());
    if (twice == sorted.end()) return true;
    *why = message::DuplicateKey(*twice);
    return false;
  }

  // An empty line: one empty field, unquoted.
  static bool Blank(const csv::Record& r) {
    return r.fault == csv::Fault::kNone && r.fields.size() == 1 && r.fields[0].size == 0 && r.plain;
  }

  // Blank lines carry no data: at the end of the input (where editors leave
  // them) they are dropped; between rows each is answered by an error row,
  // so that the rows around it keep their places.
  void AnswerBlankLines(Result* result) {
    csv::Record blank;
    blank.fields.push_back(csv::Field{"", 0});
    blank.plain = true;
    blank.raw = "";
    error_ = message::EmptyLine();
    for (uint64_t i = 0; i < blankLines_; ++i) {
      blank.line = firstBlankLine_ + i;
      ++result->rows;
      Ungraded(result, blank);
    }
    blankLines_ = 0;
  }

  // Brings the current record, which holds bytes above ASCII, into the output
  // encoding; false with error_ set if a field had bytes that could not be
  // carried over (the row keeps the rest, with each such spot replaced).
  bool ConvertRecord() {
    std::vector<csv::Field>& fields = record_.fields;
    record_.plain = false;  // its raw bytes are not what is written now
    if (converted_.size() < fields.size()) converted_.resize(fields.size());
    std::size_t firstBad = fields.size();
    for (std::size_t i = 0; i < fields.size(); ++i) {
      std::string& text = converted_[i];
      if (fields_.Convert(fields[i].data, fields[i].size, &text) != 0 &&
          firstBad == fields.size()) {
        firstBad = i;
      }
      const std::size_t size = text.size();
      text.append(csv::Reader::kPadding, '\0');  // as the reader's fields have
      fields[i] = csv::Field{text.data(), size};
    }
    if (firstBad == fields.size()) return true;
    badField_ = firstBad;
    error_ = message::NotConverted(firstBad, inputEncoding_, outputEncoding_);
    return false;
  }

  // A field as UTF-8, for quoting in a message.
  csv::Field InUtf8(const csv::Field& f, std::string* scratch) {
    if (outputEncoding_ == Encoding::kUtf8) return f;
    toUtf8_.Convert(f.data, f.size, scratch);
    return csv::Field{scratch->data(), scratch->size()};
  }

  // The attempt in the current record; false with error_ (and brief_, when
  // stderr gets a shorter text) set if the record does not hold one.
  bool ParseAttempt(Attempt* attempt) {
    const std::vector<csv::Field>& fields = record_.fields;
    if (record_.fault != csv::Fault::kNone || fields.size() != width_) {
      if (record_.fault != csv::Fault::kNone) {
        error_ = message::RecordFault(record_, reader_.maxRecordBytes());
      } else if (fields.size() < width_) {
        error_ = message::TooFewFields(fields.size(), width_);
      } else {
        // Every extra field goes into the error column; the stderr line
        // quotes a few and counts the rest.
        const std::string extras = message::ExtraFields(&fields[width_], fields.size() - width_);
        error_ = message::TooManyFields(fields.size(), width_,
                                        InUtf8({extras.data(), extras.size()}, &scratch_));
        std::vector<csv::Field> first;
        extras_.resize(message::kExtraFieldsQuoted);
        for (std::size_t i = width_; i < fields.size() && first.size() < extras_.size(); ++i) {
          first.push_back(InUtf8(fields[i], &extras_[first.size()]));
        }
        brief_ = message::TooManyFieldsBrief(fields.size(), width_, first);
      }
      return false;
    }
    int32_t* const counts[kRequiredColumns] = {&attempt->total, &attempt->errors1,
                                               &attempt->errors2, &attempt->errors3};
    for (int c = 0; c < kRequiredColumns; ++c) {
      if (!ParseCount(c, counts[c])) return false;
    }
    // Empty optional cells take the defaults, like absent columns.
    const csv::Field* duration = Optional(kDuration);
    if (duration != nullptr && !ParseCount(kDuration, &attempt->duration)) return false;
    if (!DurationInRange(attempt->duration)) {
      error_ = message::DurationOutOfRange(kColumnNames[kDuration], InUtf8(*duration, &scratch_));
      return false;
    }
    const csv::Field* ladder = Optional(kLadder);
    if (ladder != nullptr && !ParseLadder(ladder->data, ladder->size, &attempt->ladder)) {
      error_ = message::BadLadder(kColumnNames[kLadder], InUtf8(*ladder, &scratch_));
      return false;
    }
    return true;
  }

  // The column's field, or null when the column is absent or the cell empty.
  const csv::Field* Optional(Column c) const {
    if (columns_.at[c] < 0) return nullptr;
    const csv::Field& f = record_.fields[static_cast<std::size_t>(columns_.at[c])];
    return f.size == 0 ? nullptr : &f;
  }

  bool ParseCount(int c, int32_t* out) {
    const csv::Field& f = record_.fields[static_cast<std::size_t>(columns_.at[c])];
    const IntFault fault = ParseInt32(f.data, f.size, out);
    if (fault == IntFault::kNone) return true;
    error_ = fault == IntFault::kEmpty
                 ? message::EmptyField(kColumnNames[c])
                 : message::BadInteger(kColumnNames[c], InUtf8(f, &scratch_), fault);
    return false;
  }

  // Writes the current record as ungraded with error_, and reports it on
  // stderr with brief_ when that is set (and then clears it), else error_.
  void Ungraded(Result* result) { Ungraded(result, record_); }

  void Ungraded(Result* result, const csv::Record& record) {
    ++result->ungraded;
    if (outputEncoding_ == Encoding::kUtf8) {
      rows_->Ungraded(record, error_);
    } else {
      errorsOut_.Convert(error_.data(), error_.size(), &scratch_);
      rows_->Ungraded(record, scratch_);
    }
    char* p = diag_.Reserve(32);
    std::memcpy(p, "line ", 5);
    char* e = p + 5;
    const std::string line = std::to_string(record.line);
    std::memcpy(e, line.data(), line.size());
    e += line.size();
    *e++ = ':';
    *e++ = ' ';
    diag_.Commit(static_cast<std::size_t>(e - p));
    diag_.Append(brief_.empty() ? error_ : brief_);
    diag_.Put('\n');
    brief_.clear();
  }

  csv::Source* input_;
  Options options_;
  LabelTexts* labels_;  // shared with the other threads' loops
  csv::Reader reader_;
  csv::PieceSource piece_;  // what a worker reads
  csv::Buffer out_;
  csv::Buffer diag_;
  Format format_;
  const volatile std::sig_atomic_t* stop_;
  const std::atomic<bool>* cancel_ = nullptr;  // a worker's stop
  Encoding inputEncoding_;
  Encoding outputEncoding_;
  std::unique_ptr<RowWriter> rows_;
  Transcoder fields_;                   // input to output, once the input's encoding is known
  Transcoder toUtf8_;                   // output fields to messages, for Shift-JIS output
  Transcoder errorsOut_;                // messages to error columns
  std::vector<std::string> converted_;  // the fields of a converted record
  std::vector<std::string> extras_;
  std::string scratch_;
  std::size_t badField_ = 0;  // the field ConvertRecord last failed on
  uint64_t blankLines_ = 0;   // blank lines held back, the first on firstBlankLine_
  uint64_t firstBlankLine_ = 0;
  csv::Record record_;
  Columns columns_{};
  std::size_t width_ = 0;
  std::string error_;
  std::string brief_;  // a shorter error_ for stderr, when there is one
};

}  // namespace

Result Grade(csv::Source* input, csv::Sink* output, csv::Sink* diagnostics, const Options& options,
             LabelTexts* labels) {
  Grader grader(input, output, diagnostics, options, labels);
  return grader.Run();
}

Result Grade(csv::Source* input, csv::Sink* output, csv::Sink* diagnostics,
             const Options& options) {
  LabelTexts labels(OutputEncoding(options));
  return Grade(input, output, diagnostics, options, &labels);
}

}  // namespace qx_mark::grading
