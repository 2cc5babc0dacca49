#include "grading/grader.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "grading/attempt.h"
#include "grading/messages.h"
#include "grading/parallel.h"
#include "grading/streams.h"

namespace qx_mark::grading {
namespace {

static_assert(csv::Reader::kPadding >= kIntPadding);

class Grader : public PieceGrader {
 public:
  Grader(csv::Source* input, csv::Sink* output, csv::Sink* diagnostics, const Options& options,
         LabelTexts* labels)
      : options_(options),
        text_(input, options.inputEncoding, options.delimiter),
        outText_(output),
        limit_(diagnostics, options.maxErrors),
        out_(&outText_, options.writeBuffer),
        diag_(&limit_, std::size_t{1} << 16),
        labels_(labels),
        format_(options.format),
        stop_(options.stop),
        fields_(Encoding::kUtf8, Encoding::kUtf8),
        toUtf8_(Encoding::kShiftJis, Encoding::kUtf8),
        errorsOut_(Encoding::kUtf8, Encoding::kShiftJis) {}

  // A row loop of its own for one of several threads: the forms, columns
  // and encodings header's found, the rows of the pieces it is given. Its
  // reports all go to its piece's diagnostics; the run's limit applies when
  // the pieces are written in order.
  Grader(Grader& header, csv::Sink* output, csv::Sink* diagnostics,
         const std::atomic<bool>* cancel)
      : Grader(nullptr, output, diagnostics, header.options_, header.labels_) {
    stop_ = nullptr;
    cancel_ = cancel;
    header_ = &header;
    limit_.Lift();
    inForm_ = header.inForm_;
    outForm_ = header.outForm_;
    delimiter_ = header.delimiter_;
    inputEncoding_ = header.inputEncoding_;
    outputEncoding_ = header.outputEncoding_;
    fields_ = Transcoder(inputEncoding_, outputEncoding_);
    reader_ = std::make_unique<csv::Reader>(nullptr, options_.maxRowBytes, options_.scan, delimiter_);
    rows_ = MakeRowWriter(format_, &out_, labels_, delimiter_);
    columns_ = header.columns_;
    width_ = header.width_;
    carried_ = header.carried_;
    rows_->Columns(columns_.names);
  }

  // A worker's counts join the run's when it goes, which is after its
  // thread has ended and on the calling thread (the pool's destructor), so
  // no lock is needed.
  ~Grader() override {
    if (header_ != nullptr && counting_) header_->counter_.Merge(counter_);
  }

  Result GradePiece(const csv::Piece& piece) override {
    piece_.Reset(piece);
    reader_->Restart(&piece_, piece.line, piece.afterCr);
    blankLines_ = piece.emptyRecords;
    firstBlankLine_ = piece.firstEmptyLine;
    // A piece reports at most maxErrors rows: the run's first maxErrors are
    // among them, whichever pieces they are in.
    reported_ = 0;
    return Rows(Result{});
  }

  // Detect, read the header, then the rows: here, or on several threads.
  Result Run() {
    Result result;
    if (!Begin(&result) || !ReadHeader(&result)) return result;
    if (!text_.note().empty()) limit_.WriteAside(text_.note() + "\n");
    if (outForm_.byteOrderMark) out_.Append("\xEF\xBB\xBF", 3);  // U+FEFF in UTF-16 too
    rows_->Header(columns_.names);
    if (options_.jobs > 1 && kThreads) {
      csv::Splitter splitter(&text_, reader_->rest(), options_.chunkBytes, options_.maxRowBytes,
                             delimiter_);
      Result all;
      if (GradeInParallel(
              &splitter, &out_, &diag_, options_,
              [this](csv::Sink* output, csv::Sink* diagnostics, const std::atomic<bool>* cancel) {
                return std::make_unique<Grader>(*this, output, diagnostics, cancel);
              },
              this, &all)) {
        return End(Finish(all, all.status, all.message));
      }
    }
    // Rows read from a slow pipe go out as soon as the input pauses; the
    // buffer then holds whole rows only.
    reader_->OnWait([this] {
      out_.Flush();
      diag_.Flush();
    });
    return End(Rows(result));
  }

 private:
  // Every record the reader gives until the input ends, the run is stopped
  // or a write fails.
  Result Rows(Result result) {
    while (!out_.failed() && !Stopped() && reader_->Next(&record_) && !Stopped()) {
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
        continue;
      }
      const Graded graded = Grade(attempt);
      if (!rows_->Graded(record_, graded)) {
        error_ = message::LabelNotConverted();
        Ungraded(&result);
        return Finish(result, Status::kNoConverter, error_);
      }
      if (counting_) {
        const LabelText* label = labels_->Of(graded.label);
        if (label != nullptr && label->grade >= 0) {
          counter_.Graded(attempt.ladder, label->grade, graded.score);
        }
      }
    }
    if (Stopped()) return Finish(result, Status::kStopped, "");
    if (reader_->error() != 0) {
      return Finish(result, Status::kReadError, std::strerror(reader_->error()));
    }
    return Finish(result, result.ungraded == 0 ? Status::kAllGraded : Status::kSomeUngraded, "");
  }

  bool Stopped() const {
    return (stop_ != nullptr && *stop_ != 0) ||
           (cancel_ != nullptr && cancel_->load(std::memory_order_relaxed));
  }

  Result Stop(Status status, std::string message) const {
    Result r;
    r.status = status;
    r.message = std::move(message);
    r.input = inForm_;
    r.output = outForm_;
    r.delimiter = delimiter_;
    r.detectionNote = text_.note();
    return r;
  }

  // Reads the first bytes and sets up for what they say: the input's
  // encoding and delimiter, the output's form, the reader, the label texts
  // and the row writer.
  bool Begin(Result* result) {
    if (!text_.Start()) {
      const int error = errno != 0 ? errno : EIO;
      *result = Stopped() ? Stop(Status::kStopped, "")
                          : Stop(Status::kReadError, std::strerror(error));
      return false;
    }
    inForm_ = text_.form();
    outForm_ = OutputForm(options_, inForm_);
    delimiter_ = text_.delimiter();
    inputEncoding_ = text_.shiftJis() ? Encoding::kShiftJis : Encoding::kUtf8;
    outputEncoding_ = outForm_.encoding == TextEncoding::kShiftJis ? Encoding::kShiftJis
                                                                    : Encoding::kUtf8;
    if (IsUtf16(outForm_.encoding)) {
      outText_.EncodeUtf16(outForm_.encoding == TextEncoding::kUtf16Be);
    }
    reader_ = std::make_unique<csv::Reader>(&text_, options_.maxRowBytes, options_.scan, delimiter_);
    if (labels_ == nullptr) {
      ownLabels_ = std::make_unique<LabelTexts>(outputEncoding_);
      labels_ = ownLabels_.get();
    }
    labels_->UseDelimiter(delimiter_);
    rows_ = MakeRowWriter(format_, &out_, labels_, delimiter_);
    fields_ = Transcoder(inputEncoding_, outputEncoding_);
    return true;
  }

  // Every way out of a run of rows: what was produced is flushed, and a
  // failed write outranks the rest.
  Result Finish(Result result, Status status, std::string message) {
    out_.Flush();
    diag_.Flush();
    result.status = status;
    result.message = std::move(message);
    result.input = inForm_;
    result.output = outForm_;
    result.delimiter = delimiter_;
    result.detectionNote = text_.note();
    if (out_.failed()) {
      result.status = Status::kWriteError;
      result.message = message::WriteFailed(out_.error());
    }
    return result;
  }

  // The run's closing lines: how many ungraded rows were not reported one
  // by one, and the summary when the input was read to its end.
  Result End(Result result) {
    const uint64_t more = result.ungraded - limit_.passed();
    limit_.Lift();
    if (more > 0) diag_.Append(message::MoreRowsWithErrors(more));
    if (counting_) {
      result.summary = counter_.Finish();
      const bool complete =
          result.status == Status::kAllGraded || result.status == Status::kSomeUngraded;
      if (complete && options_.summary == SummaryMode::kText) {
        diag_.Append(SummaryText(result.summary));
        if (!result.detectionNote.empty()) diag_.Append(result.detectionNote + "\n");
      }
    }
    diag_.Flush();
    return result;
  }

  bool ReadHeader(Result* result) {
    if (!reader_->Next(&record_)) {
      if (Stopped()) {
        *result = Stop(Status::kStopped, "");
      } else if (reader_->error() != 0) {
        *result = Stop(Status::kReadError, std::strerror(reader_->error()));
      } else {
        *result = Stop(Status::kBadHeader, message::NoHeader());
      }
      return false;
    }
    std::string why;
    if (record_.fault != csv::Fault::kNone) {
      why = message::HeaderFault(record_, reader_->maxRecordBytes());
    } else if (!record_.ascii && !ConvertRecord()) {
      why = message::HeaderNotConverted(badField_, inForm_.encoding, outForm_.encoding);
    } else if (HeaderWidthAllowed(record_.fields.size(), &why)) {
      // Names are matched in UTF-8, whatever the output's encoding.
      std::vector<std::string>& names = result->header;
      for (const csv::Field& f : record_.fields) {
        const csv::Field name = InUtf8(f, &scratch_);
        names.emplace_back(name.data, name.size);
      }
      bool missing = false;
      if (MapHeader(names, options_.columns, &columns_, &why, &missing)) {
        columns_.names.clear();
        for (const csv::Field& f : record_.fields) columns_.names.emplace_back(f.data, f.size);
        if (KeysDiffer(&why)) {
          width_ = columns_.names.size();
          // The fields that name a row in messages: the first ones that are
          // not the attempt's.
          for (std::size_t i = 0; i < width_ && carried_.size() < kNamingFields; ++i) {
            bool attempt = false;
            for (const int at : columns_.at) attempt |= at == static_cast<int>(i);
            if (!attempt) carried_.push_back(i);
          }
          return true;
        }
      }
      std::vector<std::string> header = std::move(names);
      *result = Stop(Status::kBadHeader, why);
      result->header = std::move(header);
      result->missingColumns = missing;
      return false;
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
    error_ = message::NotConverted(firstBad, inForm_.encoding, outForm_.encoding);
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
        error_ = message::RecordFault(record_, reader_->maxRecordBytes());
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

  // The column's field, or null when the column is absent or the cell empty
  // (or blank, as ParseInt32 reads blanks).
  const csv::Field* Optional(Column c) {
    if (columns_.at[c] < 0) return nullptr;
    const csv::Field& f = record_.fields[static_cast<std::size_t>(columns_.at[c])];
    if (f.size == 0) return nullptr;
    if (f.data[0] != ' ' && static_cast<unsigned char>(f.data[0]) < 0x80) return &f;
    const csv::Field text = ForParsing(f);
    return IsBlank(text.data, text.size) ? nullptr : &f;
  }

  // A field as the integer grammar reads it: UTF-8, with the padding
  // ParseInt32 may read. Shift-JIS output fields beyond ASCII are converted
  // back (the record was converted to the output's encoding when read).
  csv::Field ForParsing(const csv::Field& f) {
    if (outputEncoding_ == Encoding::kUtf8 || record_.ascii) return f;
    const auto* b = reinterpret_cast<const unsigned char*>(f.data);
    bool high = false;
    for (std::size_t i = 0; i < f.size && !high; ++i) high = b[i] >= 0x80;
    if (!high) return f;
    toUtf8_.Convert(f.data, f.size, &parsing_);
    const std::size_t size = parsing_.size();
    parsing_.append(kIntPadding, '\0');
    return csv::Field{parsing_.data(), size};
  }

  bool ParseCount(int c, int32_t* out) {
    const csv::Field& f = record_.fields[static_cast<std::size_t>(columns_.at[c])];
    const csv::Field text = ForParsing(f);
    const IntFault fault = ParseInt32(text.data, text.size, out);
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
    if (counting_) counter_.Ungraded();
    if (outputEncoding_ == Encoding::kUtf8) {
      rows_->Ungraded(record, error_);
    } else {
      errorsOut_.Convert(error_.data(), error_.size(), &scratch_);
      rows_->Ungraded(record, scratch_);
    }
    const std::string& reason = brief_.empty() ? error_ : brief_;
    const bool report = reported_ < options_.maxErrors;
    const bool keep = result->problems.size() < options_.keepProblems;
    if (report || keep) {
      std::vector<std::string> names;
      for (const std::size_t i : carried_) {
        if (i >= record.fields.size()) break;
        const csv::Field name = InUtf8(record.fields[i], &scratch_);
        names.emplace_back(name.data, name.size);
      }
      if (report) {
        diag_.Append(message::RowReport(record.line, message::RowNames(names), reason));
        ++reported_;
      }
      if (keep) result->problems.push_back(Result::Problem{record.line, std::move(names), error_});
    }
    brief_.clear();
  }

  Options options_;
  InputText text_;
  OutputText outText_;
  LineLimit limit_;  // the reports passed on; a worker's passes them all
  csv::Buffer out_;
  csv::Buffer diag_;
  LabelTexts* labels_;                     // given, or ownLabels_; shared with the workers
  std::unique_ptr<LabelTexts> ownLabels_;  // in the output's encoding
  Format format_;
  const volatile std::sig_atomic_t* stop_;
  const std::atomic<bool>* cancel_ = nullptr;  // a worker's stop
  Grader* header_ = nullptr;                   // a worker's run
  csv::PieceSource piece_;                     // what a worker reads
  TextForm inForm_;   // the files' encodings, once Begin knows them
  TextForm outForm_;
  char delimiter_ = ',';
  // The encodings the reader's fields and the row writer's text are in:
  // UTF-16 is read and written as UTF-8.
  Encoding inputEncoding_ = Encoding::kUtf8;
  Encoding outputEncoding_ = Encoding::kUtf8;
  std::unique_ptr<csv::Reader> reader_;
  std::unique_ptr<RowWriter> rows_;
  Transcoder fields_;                   // input to output, once the input's encoding is known
  Transcoder toUtf8_;                   // output fields to messages, for Shift-JIS output
  Transcoder errorsOut_;                // messages to error columns, for Shift-JIS output
  std::vector<std::string> converted_;  // the fields of a converted record
  std::vector<std::string> extras_;
  std::string scratch_;
  std::string parsing_;  // a field in UTF-8 for ParseInt32
  std::size_t badField_ = 0;  // the field ConvertRecord last failed on
  // How many fields name a row in messages, and which they are.
  static constexpr std::size_t kNamingFields = 2;
  std::vector<std::size_t> carried_;
  uint64_t reported_ = 0;  // ungraded rows reported one by one (in the piece)
  const bool counting_ = options_.summary != SummaryMode::kNone;
  SummaryCounter counter_;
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
  return Grade(input, output, diagnostics, options, nullptr);
}

}  // namespace qx_mark::grading
