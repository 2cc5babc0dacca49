#include "grading/grader.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "grading/attempt.h"
#include "grading/cell.h"
#include "grading/encoding.h"
#include "grading/messages.h"
#include "grading/parallel.h"
#include "grading/streams.h"

namespace qx_mark::grading {
namespace {

static_assert(csv::Reader::kPadding >= kIntPadding);

// Where a worker's header run writes what it would write before the rows:
// the run that cut the pieces wrote that.
struct NullSink : csv::Sink {
  bool Write(const char*, std::size_t) override { return true; }
};

class Grader : public PieceGrader {
 public:
  Grader(csv::Source* input, csv::Sink* output, csv::Sink* diagnostics, const Options& options,
         LabelTexts* labels)
      : options_(options),
        text_(input, options.inputEncoding, options.delimiter, options.lang, options.headerRow),
        outText_(output),
        limit_(diagnostics, options.maxErrors),
        out_(&outText_, options.writeBuffer),
        diag_(&limit_, std::size_t{1} << 16),
        labels_(labels),
        format_(options.format),
        stop_(options.stop),
        fields_(Encoding::kUtf8, Encoding::kUtf8),
        fromUtf8_(Encoding::kUtf8, Encoding::kUtf8),
        toUtf8_(Encoding::kShiftJis, Encoding::kUtf8),
        errorsOut_(Encoding::kUtf8, Encoding::kShiftJis) {}

  // A row loop of its own for one of several threads: the forms, columns
  // and encodings header's found, the rows of the pieces it is given. Its
  // reports all go to its piece's diagnostics; the run's limit applies when
  // the pieces are written in order.
  Grader(Grader& header, csv::Sink* output, csv::Sink* diagnostics, const std::atomic<bool>* cancel)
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
    fromUtf8_ = header.fromUtf8_;
    checkRows_ = header.checkRows_;
    reader_ =
        std::make_unique<csv::Reader>(nullptr, options_.maxRowBytes, options_.scan, delimiter_);
    rows_ = MakeRowWriter(format_, &out_, labels_, delimiter_, options_.lineNumbers);
    columns_ = header.columns_;
    width_ = header.width_;
    regraded_ = header.regraded_;
    carried_ = header.carried_;
    sheetLang_ = header.sheetLang_;
    rows_->Columns(format_ == Format::kJsonl ? JsonKeys(columns_.names, options_.lineNumbers)
                                             : columns_.names);
  }

  // A worker's counts join the run's when it goes, which is after its
  // thread has ended and on the calling thread (the pool's destructor), so
  // no lock is needed.
  ~Grader() override {
    if (header_ != nullptr && counting_) header_->counter_.Merge(counter_);
  }

  Result GradePiece(const csv::Piece& piece) override {
    // Where its buffer allows, the piece is read where it lies rather than
    // copied into the reader's buffer; the records are the same.
    char* const bytes = const_cast<char*>(piece.data);  // writable when inPlace
    if (!piece.inPlace || !reader_->RestartInPlace(bytes, piece.size, piece.line, piece.afterCr)) {
      piece_.Reset(piece);
      reader_->Restart(&piece_, piece.line, piece.afterCr);
    }
    blankLines_ = piece.emptyRecords;
    firstBlankLine_ = piece.firstEmptyLine;
    // A piece reports at most maxErrors rows: the run's first maxErrors are
    // among them, whichever pieces they are in.
    reported_ = 0;
    return Rows(Result{});
  }

  // Detects, reads the header and writes what comes before the rows; false
  // with *result set when the run ends there.
  bool Prepare(Result* result) {
    if (!Begin(result) || !ReadHeader(result)) return false;
    if (!text_.note().empty()) limit_.WriteAside(text_.note() + "\n");
    PassBlankRun();
    result->passed = passedAbove_;
    TellLostTitles(result);
    // The added columns' names are UTF-8 text like messages: in the output's
    // encoding, as every byte of one file is.
    const char* added[3];
    for (int i = 0; i < 3; ++i) {
      addedNames_[i] =
          InOutput(sheetLang_ == Lang::kJa ? kOutputColumnLabels[i] : kOutputColumns[i]);
      added[i] = addedNames_[i].c_str();
    }
    rows_->AddedColumns(added);
    rows_->Header(format_ == Format::kJsonl ? JsonKeys(columns_.names, options_.lineNumbers)
                                            : columns_.names);
    result->headerLine = headerLine_;
    result->sheetLang = sheetLang_;
    return true;
  }

  // Detect, read the header, then the rows: here, or on several threads.
  Result Run() {
    Result result;
    if (!Prepare(&result)) return result;
    if (options_.jobs > 1 && kThreads) {
      std::unique_ptr<csv::Splitter> splitter = MakeSplitter(options_.chunkBytes);
      if (GradeInParallel(
              splitter.get(), &out_, outText_.Positional() ? &outText_ : nullptr, &diag_, options_,
              [this](csv::Sink* output, csv::Sink* diagnostics, const std::atomic<bool>* cancel) {
                return std::make_unique<Grader>(*this, output, diagnostics, cancel);
              },
              this, &result)) {
        return End(Finish(result, result.status, result.message));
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

  // After Prepare: the rest of the input, to be cut into pieces.
  std::unique_ptr<csv::Splitter> MakeSplitter(std::size_t pieceBytes) {
    return std::make_unique<csv::Splitter>(&text_, reader_->rest(), pieceBytes,
                                           options_.maxRowBytes, delimiter_, options_.scan);
  }

  // A piece graded elsewhere, passed on in its turn: its reports go through
  // the run's limit, its counts join the run's.
  void PassPiece(const std::string& diagnostics, const SummaryCounter& counts, bool paused) {
    diag_.Append(diagnostics);
    if (counting_) counter_.Merge(counts);
    if (paused) {
      out_.Flush();
      diag_.Flush();
    }
  }

  // What is written before the pieces' rows reaches the sink.
  void FlushOutput() { out_.Flush(); }
  bool OutputFailed() const { return out_.failed(); }

  // A worker's counts since the last call, which start again from none.
  void TakeCounts(SummaryCounter* counts) {
    *counts = std::move(counter_);
    counter_ = SummaryCounter(options_.keepRanks);
  }

  // Whole rows' UTF-8, as this run's output writes them.
  void EncodeOutput(std::string* rows) const { outText_.Encode(rows); }

  Result Close(Result result) { return End(Finish(result, result.status, result.message)); }

 private:
  // Every record the reader gives until the input ends, the run is stopped
  // or a write fails.
  Result Rows(Result result) {
    while (!out_.failed() && !Stopped() && reader_->Next(&record_) && !Stopped()) {
      if (EmptyLine(record_)) {
        if (blankLines_ == 0) firstBlankLine_ = record_.line;
        ++blankLines_;
        continue;
      }
      if (blankLines_ != 0) PassBlankLines(&result);
      if (regraded_) DropGradedCells();
      if (BlankFields(record_)) {
        // A row a spreadsheet saved with nothing in it: kept in its place,
        // no student and no fault.
        if (!record_.ascii) ConvertRecord();
        rows_->Blank(record_);
        ++result.passed;
        continue;
      }
      ++result.rows;
      Attempt attempt;
      attempt.ladder = options_.ladder;
      if (!record_.ascii && !ConvertRow()) {
        Ungraded(&result);
        continue;
      }
      if (IsAbsent()) {
        ++result.absent;
        if (counting_) counter_.Absent();
        rows_->Ungraded(record_, InOutput(message::Absent(sheetLang_)));
        continue;
      }
      if (!ParseAttempt(&attempt)) {
        Ungraded(&result);
        continue;
      }
      const Graded graded = Grade(attempt);
      if (!rows_->Graded(record_, graded)) {
        Fault([](Lang lang) { return message::LabelNotConverted(lang); });
        Ungraded(&result);
        return Finish(result, Status::kNoConverter, report_);
      }
      if (counting_) {
        const LabelText* label = labels_->Of(graded.label);
        if (label != nullptr && label->grade >= 0) {
          counter_.Graded(attempt.ladder, label->grade, graded.score, record_.line);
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
      *result =
          Stopped() ? Stop(Status::kStopped, "") : Stop(Status::kReadError, std::strerror(error));
      return false;
    }
    if (text_.workbook() != WorkbookKind::kNone) {
      // Read as text it would only give decoding faults; the door names the
      // file and says how to save it as CSV (message::Workbook).
      *result = Stop(Status::kWorkbook, "");
      result->workbook = text_.workbook();
      return false;
    }
    inForm_ = text_.form();
    outForm_ = OutputForm(options_, inForm_);
    delimiter_ = text_.delimiter();
    inputEncoding_ = text_.shiftJis() ? Encoding::kShiftJis : Encoding::kUtf8;
    outputEncoding_ =
        outForm_.encoding == TextEncoding::kShiftJis ? Encoding::kShiftJis : Encoding::kUtf8;
    if (IsUtf16(outForm_.encoding)) {
      outText_.EncodeUtf16(outForm_.encoding == TextEncoding::kUtf16Be);
    }
    reader_ =
        std::make_unique<csv::Reader>(&text_, options_.maxRowBytes, options_.scan, delimiter_);
    if (labels_ == nullptr) {
      ownLabels_ = std::make_unique<LabelTexts>(outputEncoding_);
      labels_ = ownLabels_.get();
    }
    labels_->UseDelimiter(delimiter_);
    rows_ = MakeRowWriter(format_, &out_, labels_, delimiter_, options_.lineNumbers);
    fields_ = Transcoder(inputEncoding_, outputEncoding_);
    fromUtf8_ = Transcoder(Encoding::kUtf8, outputEncoding_);
    checkRows_ = options_.inputEncoding == EncodingChoice::kAuto && text_.shiftJis();
    // The rows above the header follow it as they are read.
    if (outForm_.byteOrderMark) out_.Append("\xEF\xBB\xBF", 3);  // U+FEFF in UTF-16 too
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
      result.message = message::WriteFailed(options_.lang, out_.error());
    }
    return result;
  }

  // The run's closing lines: how many ungraded rows were not reported one
  // by one, and the summary when the input was read to its end.
  Result End(Result result) {
    const uint64_t more = result.ungraded - limit_.passed();
    limit_.Lift();
    if (more > 0) diag_.Append(message::MoreRowsWithErrors(options_.lang, more));
    if (counting_) {
      result.summary = counter_.Finish();
      const bool complete =
          result.status == Status::kAllGraded || result.status == Status::kSomeUngraded;
      if (complete && options_.summary == SummaryMode::kText) {
        diag_.Append(SummaryText(result.summary, options_.lang));
        if (!result.detectionNote.empty()) diag_.Append(result.detectionNote + "\n");
      }
    }
    diag_.Flush();
    return result;
  }

  // Rows above the header are written as they stand as soon as they are
  // read, so that none is held however many there are, but for the blank
  // ones (an emptied sheet saves a million rows of commas): a run of equal
  // blank rows is one row kept and a count, written when a row that differs
  // comes, so that a file that turns out to have no header has written
  // nothing for them.
  struct BlankRow {
    bool plain = false;
    std::string raw;
    std::vector<std::string> fields;

    void Keep(const csv::Record& r) {
      plain = r.plain;
      raw.assign(r.raw != nullptr ? r.raw : "", r.plain ? r.rawSize : 0);
      fields.resize(r.fields.size());
      for (std::size_t i = 0; i < r.fields.size(); ++i) {
        fields[i].assign(r.fields[i].data, r.fields[i].size);
      }
    }

    // Whether r is written as this row is.
    bool Same(const csv::Record& r) const {
      if (r.plain != plain) return false;
      if (plain) {
        return r.rawSize == raw.size() && raw.compare(0, raw.size(), r.raw, r.rawSize) == 0;
      }
      if (r.fields.size() != fields.size()) return false;
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].compare(0, fields[i].size(), r.fields[i].data, r.fields[i].size) != 0) {
          return false;
        }
      }
      return true;
    }

    csv::Record Record() const {
      csv::Record r;
      r.plain = plain;
      r.raw = raw.data();
      r.rawSize = raw.size();
      for (const std::string& f : fields) r.fields.push_back(csv::Field{f.data(), f.size()});
      return r;
    }
  };

  // The current record, blank, above the header: counted into the run of
  // blank rows.
  void PassBlankAbove() {
    if (!record_.ascii) ConvertRecord();  // spaces convert to every encoding
    if (blankRun_ != 0 && !blankRow_.Same(record_)) PassBlankRun();
    if (blankRun_ == 0) blankRow_.Keep(record_);
    ++blankRun_;
  }

  void PassBlankRun() {
    if (blankRun_ == 0) return;
    const csv::Record row = blankRow_.Record();
    for (uint64_t i = 0; i < blankRun_; ++i) rows_->Passed(row);
    passedAbove_ += blankRun_;
    blankRun_ = 0;
  }

  // The current record, a title above the header, in the output's encoding
  // unless whole is false: some of its characters are not in the output's
  // encoding and were replaced (ConvertRecord, badField_). That is told as
  // a row's is, once the header gives the sheet its language.
  void PassTitle(bool whole) {
    PassBlankRun();
    rows_->Passed(record_);
    ++passedAbove_;
    if (whole) return;
    ++lostTitles_;
    if (lostTitleAt_.size() < std::max<uint64_t>(options_.maxErrors, options_.keepProblems)) {
      lostTitleAt_.push_back(LostTitle{record_.line, badField_});
    }
  }

  // The titles written with replacements, each reported and counted as an
  // ungraded row is (its line has no error column to hold the reason).
  void TellLostTitles(Result* result) {
    const TextEncoding from = inForm_.encoding, to = outForm_.encoding;
    for (const LostTitle& title : lostTitleAt_) {
      Fault([&](Lang lang) { return message::NotConverted(lang, title.field, from, to); });
      Tell(result, title.line, nullptr);
    }
    result->ungraded += lostTitles_ - lostTitleAt_.size();
    std::vector<LostTitle>().swap(lostTitleAt_);
  }

  // The header's names in UTF-8, whatever the output's encoding.
  std::vector<std::string> NamesInUtf8() {
    std::vector<std::string> names;
    for (const csv::Field& f : record_.fields) {
      const csv::Field name = InUtf8(f, &scratch_);
      names.emplace_back(name.data, name.size);
    }
    return names;
  }

  // Finds the header (Options::headerRow) and maps its columns. Rows above
  // it are written as they are read (PassTitle, PassBlankAbove); what is
  // held meanwhile is bounded: the names of the rows the search looks at
  // (kHeaderSearchRows) and one blank row.
  bool ReadHeader(Result* result) {
    const Lang lang = options_.lang;
    std::vector<Result::Row> looked;  // the rows that could have been the header
    for (;;) {
      if (!reader_->Next(&record_)) {
        if (Stopped()) {
          *result = Stop(Status::kStopped, "");
        } else if (reader_->error() != 0) {
          *result = Stop(Status::kReadError, std::strerror(reader_->error()));
        } else if (options_.headerRow != 0) {
          *result = Stop(Status::kBadHeader, message::HeaderRowBeyond(lang, options_.headerRow));
        } else if (!looked.empty()) {
          return NoHeaderRow(result, std::move(looked));
        } else {
          *result = Stop(Status::kBadHeader, message::NoHeader(lang));
        }
        return false;
      }
      if (record_.fault == csv::Fault::kNone && (EmptyLine(record_) || BlankFields(record_))) {
        PassBlankAbove();
        continue;
      }
      if (record_.fault == csv::Fault::kNone && options_.headerRow != 0 &&
          record_.line < options_.headerRow) {
        PassTitle(record_.ascii || ConvertRecord());
        continue;
      }
      std::string why;
      if (record_.fault != csv::Fault::kNone) {
        why = message::HeaderFault(lang, record_, reader_->maxRecordBytes());
      } else if (HeaderWidthAllowed(record_.fields.size(), &why, lang)) {
        const bool whole = record_.ascii || ConvertRecord();
        std::vector<std::string> names = NamesInUtf8();
        // A row that names no required column is no header, but for the
        // row named outright: a title above the header, say.
        if (options_.headerRow == 0) {
          const int named = RequiredNamed(names, options_.columns);
          if (named < kRequiredColumns && (named == 0 || !looked.empty())) {
            looked.push_back(Result::Row{record_.line, std::move(names)});
            if (looked.size() == kHeaderSearchRows) return NoHeaderRow(result, std::move(looked));
            PassTitle(whole);
            continue;
          }
        }
        if (whole) return MapColumns(result, std::move(names));
        why = message::HeaderNotConverted(lang, badField_, inForm_.encoding, outForm_.encoding);
      }
      *result = Stop(Status::kBadHeader, why);
      return false;
    }
  }

  // None of the rows looked at was the header: the message is the one the
  // row naming most required columns (the first, when none names any)
  // would have had as the header, and the rows go to the door to choose.
  // The header a door offers to pick the columns from is that row; when no
  // row names any, the first with as many names as there are required
  // columns (a title above it has fewer), with its line; when none has,
  // the first row and line 0: the door offers the rows instead.
  bool NoHeaderRow(Result* result, std::vector<Result::Row> looked) {
    std::size_t best = 0;
    int most = -1;
    for (std::size_t i = 0; i < looked.size(); ++i) {
      const int named = RequiredNamed(looked[i].names, options_.columns);
      if (named > most) {
        most = named;
        best = i;
      }
    }
    std::size_t offered = best;
    bool wide = most > 0;
    for (std::size_t i = 0; i < looked.size() && !wide; ++i) {
      int names = 0;
      for (const std::string& name : looked[i].names)
        names += name.find_first_not_of(" \t") != std::string::npos ? 1 : 0;
      if (names >= kRequiredColumns) {
        offered = i;
        wide = true;
      }
    }
    std::string why;
    bool missing = false;
    Columns columns;
    std::vector<std::string> names = looked[best].names;
    names.resize(names.size() - GradedColumns(names));
    MapHeader(names, options_.columns, &columns, &why, &missing, options_.lang);
    if (most == 0 && looked.size() > 1) {
      why = message::NoHeaderRow(options_.lang, looked.size(), looked[0].names);
      missing = true;
    }
    if (missing) why += message::DelimiterUsed(options_.lang, delimiter_);
    *result = Stop(Status::kBadHeader, why);
    result->header = looked[offered].names;
    result->headerLine = wide ? looked[offered].line : 0;
    result->missingColumns = missing;
    result->headerRows = std::move(looked);
    return false;
  }

  // The header is the current record, whose names (UTF-8) are given.
  // A graded file's own three columns are taken off (GradedColumns), and
  // its rows' cells under them (DropGradedCells): the run adds its own.
  bool MapColumns(Result* result, std::vector<std::string> names) {
    std::string why;
    bool missing = false;
    const std::size_t graded = GradedColumns(names);
    names.resize(names.size() - graded);
    if (MapHeader(names, options_.columns, &columns_, &why, &missing, options_.lang)) {
      columns_.names.clear();
      for (std::size_t i = 0; i < names.size(); ++i) {
        columns_.names.emplace_back(record_.fields[i].data, record_.fields[i].size);
      }
      width_ = columns_.names.size();
      regraded_ = graded != 0;
      headerLine_ = record_.line;
      sheetLang_ = options_.langGiven ? options_.lang : columns_.japanese ? Lang::kJa : Lang::kEn;
      carried_ = NamingFields(columns_, width_);
      result->header = std::move(names);
      return true;
    }
    // A header of fewer fields than the required columns may have been
    // split at the wrong delimiter.
    if (missing && names.size() < static_cast<std::size_t>(kRequiredColumns)) {
      why += message::DelimiterUsed(options_.lang, delimiter_);
    }
    *result = Stop(Status::kBadHeader, why);
    result->header = std::move(names);
    result->missingColumns = missing;
    return false;
  }

  // The current record's cells under a graded file's own columns, the
  // header's width onwards, dropped: the row is then the one first graded,
  // which the run grades anew. A row that is narrower loses those it has; one
  // that is wider keeps the cells past them, as a row wider than the header.
  void DropGradedCells() {
    std::vector<csv::Field>& fields = record_.fields;
    if (record_.fault != csv::Fault::kNone || fields.size() <= width_) return;
    const std::size_t end = std::min(fields.size(), width_ + 3);
    if (record_.plain && end == fields.size()) {
      // raw is the fields joined: it keeps those that stay.
      std::size_t size = width_ - 1;
      for (std::size_t i = 0; i < width_; ++i) size += fields[i].size;
      record_.rawSize = size;
    } else {
      record_.plain = false;
    }
    fields.erase(fields.begin() + static_cast<std::ptrdiff_t>(width_),
                 fields.begin() + static_cast<std::ptrdiff_t>(end));
    if (!record_.ascii) {
      // The grade labels and messages dropped are what was beyond ASCII, most often.
      bool ascii = true;
      for (const csv::Field& f : fields) {
        for (std::size_t i = 0; i < f.size && ascii; ++i) {
          ascii = static_cast<unsigned char>(f.data[i]) < 0x80;
        }
      }
      record_.ascii = ascii;
    }
  }

  // An empty line: one empty field, unquoted.
  static bool EmptyLine(const csv::Record& r) {
    return r.fault == csv::Fault::kNone && r.fields.size() == 1 && r.fields[0].size == 0 && r.plain;
  }

  // A field of nothing but spaces (ASCII, or U+3000 in the input's
  // encoding), or none.
  bool BlankField(const csv::Field& f) const {
    return inputEncoding_ == Encoding::kShiftJis ? IsBlankShiftJis(f.data, f.size)
                                                 : IsBlank(f.data, f.size);
  }

  // A row whose every field is blank, as a spreadsheet saves a row left
  // empty between students.
  bool BlankFields(const csv::Record& r) const {
    if (r.fault != csv::Fault::kNone) return false;
    for (const csv::Field& f : r.fields) {
      if (!BlankField(f)) return false;
    }
    return true;
  }

  // A student's row (at the header's width) with none of the four counts:
  // a student who did not sit the test.
  bool IsAbsent() {
    if (record_.fault != csv::Fault::kNone || record_.fields.size() != width_) return false;
    for (int c = 0; c < kRequiredColumns; ++c) {
      const csv::Field text = ForParsing(record_.fields[static_cast<std::size_t>(columns_.at[c])]);
      if (!IsBlank(text.data, text.size)) return false;
    }
    return true;
  }

  // Blank lines carry no data: at the end of the input (where editors leave
  // them) they are dropped; between rows each is kept as a blank line, so
  // that the rows around it keep their places.
  void PassBlankLines(Result* result) {
    csv::Record blank;
    blank.fields.push_back(csv::Field{"", 0});
    blank.plain = true;
    blank.raw = "";
    for (uint64_t i = 0; i < blankLines_; ++i) {
      blank.line = firstBlankLine_ + i;
      rows_->Passed(blank);
    }
    result->passed += blankLines_;
    blankLines_ = 0;
  }

  // A message in the output's encoding, for the error column.
  const std::string& InOutput(const std::string& text) {
    if (outputEncoding_ == Encoding::kUtf8) {
      outError_ = text;
    } else {
      errorsOut_.Convert(text.data(), text.size(), &outError_);
    }
    return outError_;
  }

  // Sets the current row's fault: error_ in the sheet's language for the
  // error column, report_ in the messages' for diagnostics.
  template <typename Say>
  void Fault(const Say& say) {
    error_ = say(sheetLang_);
    report_ = sheetLang_ == options_.lang ? error_ : say(options_.lang);
  }

  // No output file holds two encodings: every byte written is text in the
  // output's one encoding. A record of ASCII alone is written as it is
  // (ASCII is the same text in UTF-8 and Shift-JIS); any other goes through
  // ConvertRecord or ConvertRow, which write each byte that is not text in
  // the input's encoding as a replacement, never as it stands; messages go
  // through InOutput, grades are in the labels' encoding, and UTF-16 is
  // made from that UTF-8 by OutputText. The detection table's test
  // (Detect.NamesInEveryScript) decodes every output strictly.
  //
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
    const TextEncoding from = inForm_.encoding, to = outForm_.encoding;
    Fault([&](Lang lang) { return message::NotConverted(lang, firstBad, from, to); });
    return false;
  }

  // ConvertRecord for a student's row. Where the input was found to be
  // Shift-JIS by weighing its first bytes, a row whose bytes are clearly
  // UTF-8 text (names another program added) is not read as Shift-JIS: that
  // would carry its UTF-8 bytes into an output of another encoding. It is
  // carried over as UTF-8 and not graded, so that every byte of the output
  // is text in the output's one encoding.
  bool ConvertRow() {
    if (!checkRows_ || !ClearlyUtf8()) return ConvertRecord();
    record_.plain = false;
    std::vector<csv::Field>& fields = record_.fields;
    if (converted_.size() < fields.size()) converted_.resize(fields.size());
    for (std::size_t i = 0; i < fields.size(); ++i) {
      std::string& text = converted_[i];
      fromUtf8_.Convert(fields[i].data, fields[i].size, &text);
      const std::size_t size = text.size();
      text.append(csv::Reader::kPadding, '\0');
      fields[i] = csv::Field{text.data(), size};
    }
    Fault([](Lang lang) { return message::RowReadsAsUtf8(lang); });
    return false;
  }

  // Whether the current record's fields are well-formed UTF-8 that Decide
  // finds clearly UTF-8. Text in Shift-JIS is rarely well-formed UTF-8, so
  // its rows seldom get past the first test.
  bool ClearlyUtf8() const {
    for (const csv::Field& f : record_.fields) {
      const auto* u = reinterpret_cast<const unsigned char*>(f.data);
      for (std::size_t i = 0; i < f.size;) {
        if (u[i] < 0x80) {
          ++i;
          continue;
        }
        const std::size_t length = Utf8SequenceLength(u + i, f.size - i);
        if (length == 0) return false;
        i += length;
      }
    }
    Detection d;
    for (const csv::Field& f : record_.fields) WeighText(f.data, f.size, true, &d);
    Decide(&d);
    return d.form.encoding == TextEncoding::kUtf8 && d.clear;
  }

  // A field as UTF-8, for quoting in a message.
  csv::Field InUtf8(const csv::Field& f, std::string* scratch) {
    if (outputEncoding_ == Encoding::kUtf8) return f;
    toUtf8_.Convert(f.data, f.size, scratch);
    return csv::Field{scratch->data(), scratch->size()};
  }

  // The attempt in the current record; false with error_ and report_ set
  // (Fault) if the record does not hold one.
  bool ParseAttempt(Attempt* attempt) {
    const std::vector<csv::Field>& fields = record_.fields;
    if (record_.fault != csv::Fault::kNone || fields.size() != width_) {
      const std::size_t count = fields.size(), width = width_;
      if (record_.fault != csv::Fault::kNone) {
        const std::size_t limit = reader_->maxRecordBytes();
        Fault([&](Lang lang) { return message::RecordFault(lang, record_, limit); });
      } else if (fields.size() < width_) {
        Fault([&](Lang lang) { return message::TooFewFields(lang, count, width); });
      } else {
        // Every extra field goes into the error column; the stderr line
        // quotes a few and counts the rest.
        const std::string extras = message::ExtraFields(&fields[width_], fields.size() - width_);
        const csv::Field inUtf8 = InUtf8({extras.data(), extras.size()}, &scratch_);
        error_ = message::TooManyFields(sheetLang_, count, width, inUtf8);
        std::vector<csv::Field> first;
        extras_.resize(message::kExtraFieldsQuoted);
        for (std::size_t i = width_; i < fields.size() && first.size() < extras_.size(); ++i) {
          first.push_back(InUtf8(fields[i], &extras_[first.size()]));
        }
        report_ = message::TooManyFieldsBrief(options_.lang, count, width, first);
      }
      return false;
    }
    int32_t* const slots[kColumnCount] = {&attempt->total,   &attempt->errors1,  &attempt->errors2,
                                          &attempt->errors3, &attempt->duration, &attempt->ladder};
    const CellRules rules{options_.ladder, options_.blankErrorsAreZero};
    // Unrolled, so that each cell is read by ReadCell's rule for its own
    // column, the tests on the column made once, when this is compiled.
#pragma GCC unroll 6
    for (int c = 0; c < kColumnCount; ++c) {
      // An absent optional column leaves the attempt's default.
      if (columns_.at[c] < 0) continue;
      const csv::Field& f = record_.fields[static_cast<std::size_t>(columns_.at[c])];
      const csv::Field text = ForParsing(f);
      const CellFault fault =
          ReadCell(static_cast<Column>(c), text.data, text.size, rules, slots[c]);
      if (fault != CellFault::kNone) return CellFailed(static_cast<Column>(c), fault, f);
    }
    return true;
  }

  // Sets the fault of cell f of column c, as written; false.
  bool CellFailed(Column c, CellFault fault, const csv::Field& f) {
    const csv::Field shown = InUtf8(f, &scratch_);
    Fault([&](Lang lang) { return CellError(lang, c, fault, shown); });
    return false;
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

  // Writes the current record as ungraded with error_, and reports it on
  // stderr with report_.
  void Ungraded(Result* result) { Ungraded(result, record_); }

  void Ungraded(Result* result, const csv::Record& record) {
    if (counting_) counter_.Ungraded();
    rows_->Ungraded(record, InOutput(error_));
    Tell(result, record.line, &record);
  }

  // Counts a row written with a fault (error_, report_) and reports it on
  // stderr and among the problems, named by its record's naming fields
  // when it has them.
  void Tell(Result* result, uint64_t line, const csv::Record* record) {
    ++result->ungraded;
    const std::string& reason = report_;
    const bool report = reported_ < options_.maxErrors;
    const bool keep = result->problems.size() < options_.keepProblems;
    if (report || keep) {
      std::vector<std::string> names;
      for (const std::size_t i : carried_) {
        if (record == nullptr || i >= record->fields.size()) break;
        const csv::Field name = InUtf8(record->fields[i], &scratch_);
        names.emplace_back(name.data, name.size);
      }
      if (report) {
        diag_.Append(message::RowReport(options_.lang, line, message::RowNames(names), reason));
        ++reported_;
      }
      if (keep) {
        result->problems.push_back(Result::Problem{line, std::move(names), error_, reason});
      }
    }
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
  TextForm inForm_;                            // the files' encodings, once Begin knows them
  TextForm outForm_;
  char delimiter_ = ',';
  // The encodings the reader's fields and the row writer's text are in:
  // UTF-16 is read and written as UTF-8.
  Encoding inputEncoding_ = Encoding::kUtf8;
  Encoding outputEncoding_ = Encoding::kUtf8;
  std::unique_ptr<csv::Reader> reader_;
  std::unique_ptr<RowWriter> rows_;
  Transcoder fields_;                   // input to output, once the input's encoding is known
  Transcoder fromUtf8_;                 // UTF-8 to output, for ConvertRow
  bool checkRows_ = false;              // whether ConvertRow looks for UTF-8 rows
  Transcoder toUtf8_;                   // output fields to messages, for Shift-JIS output
  Transcoder errorsOut_;                // messages to error columns, for Shift-JIS output
  std::vector<std::string> converted_;  // the fields of a converted record
  std::vector<std::string> extras_;
  std::string scratch_;
  std::string parsing_;       // a field in UTF-8 for ParseInt32
  std::size_t badField_ = 0;  // the field ConvertRecord last failed on
  // The fields that name a row in messages.
  std::vector<std::size_t> carried_;
  uint64_t reported_ = 0;  // ungraded rows reported one by one (in the piece)
  const bool counting_ = options_.summary != SummaryMode::kNone;
  SummaryCounter counter_{options_.keepRanks};
  uint64_t blankLines_ = 0;  // blank lines held back, the first on firstBlankLine_
  uint64_t firstBlankLine_ = 0;
  csv::Record record_;
  Columns columns_{};
  std::size_t width_ = 0;
  bool regraded_ = false;  // the header had a graded file's own columns
  std::string error_;      // the row's fault in the sheet's language
  std::string report_;     // the same for diagnostics: in the messages' language, and short
  std::string outError_;
  std::string addedNames_[3];  // the added columns' names, in the output's encoding
  Lang sheetLang_ = Lang::kEn;
  uint64_t headerLine_ = 0;
  // Above the header: the rows written, a run of equal blank rows not yet
  // written, and the titles written with replacements (the first of them
  // kept, to be told).
  uint64_t passedAbove_ = 0;
  BlankRow blankRow_;
  uint64_t blankRun_ = 0;
  struct LostTitle {
    uint64_t line;
    std::size_t field;
  };
  std::vector<LostTitle> lostTitleAt_;
  uint64_t lostTitles_ = 0;
};

}  // namespace

struct PieceRun::State {
  State(csv::Source* input, csv::Sink* output, csv::Sink* diagnostics, const Options& options)
      : grader(input, output, diagnostics, options, nullptr),
        pieceBytes(options.chunkBytes),
        results(options.keepProblems) {}
  Grader grader;
  std::size_t pieceBytes;
  Result result;  // the header's fields, then the run's
  bool started = false;
  std::unique_ptr<csv::Splitter> splitter;
  // Two buffers in turn: what one holds past its piece moves to the other.
  std::unique_ptr<char[]> buffers[2];
  int next = 0;
  PieceResults results;
  Status reason = Status::kAllGraded;  // a read error while cutting
  std::string message;
};

PieceRun::PieceRun(csv::Source* input, csv::Sink* output, csv::Sink* diagnostics,
                   const Options& options)
    : state_(std::make_unique<State>(input, output, diagnostics, options)) {}

PieceRun::~PieceRun() = default;

bool PieceRun::Start() {
  State& s = *state_;
  if (!s.grader.Prepare(&s.result)) return false;
  s.grader.FlushOutput();
  if (s.grader.OutputFailed()) {
    s.results.EndWith(Status::kWriteError);
    return true;  // Finish words it
  }
  s.splitter = s.grader.MakeSplitter(s.pieceBytes);
  for (auto& buffer : s.buffers) buffer.reset(new char[s.splitter->bufferBytes()]);
  s.started = true;
  return true;
}

bool PieceRun::Next(csv::Piece* piece) {
  State& s = *state_;
  if (!s.started || s.results.ended() || s.reason != Status::kAllGraded) return false;
  if (s.splitter->Next(s.buffers[s.next].get(), piece)) {
    s.next ^= 1;
    return true;
  }
  if (s.splitter->error() != 0) {
    s.reason = Status::kReadError;
    s.message = std::strerror(s.splitter->error());
  }
  return false;
}

bool PieceRun::Add(Result* piece, const std::string& diagnostics, const SummaryCounter& counts,
                   bool paused) {
  State& s = *state_;
  if (s.results.ended()) return false;
  const bool more = s.results.Add(piece);
  s.grader.PassPiece(diagnostics, counts, paused);
  if (s.grader.OutputFailed()) {
    s.results.EndWith(Status::kWriteError);
    return false;
  }
  return more;
}

Result PieceRun::Finish() {
  State& s = *state_;
  if (!s.started && !s.results.ended()) return std::move(s.result);  // ended at the header
  s.results.Into(&s.result, false, s.reason, s.message);
  return s.grader.Close(std::move(s.result));
}

struct PieceWorker::State {
  State(csv::Source* input, const Options& options)
      : header(input, &none, &none, options, nullptr) {}
  NullSink none;
  Grader header;
  csv::StringSink output;
  csv::StringSink diagnostics;
  std::unique_ptr<Grader> worker;
};

PieceWorker::PieceWorker(csv::Source* header, const Options& options)
    : state_(std::make_unique<State>(header, options)) {}

PieceWorker::~PieceWorker() = default;

bool PieceWorker::Start() {
  State& s = *state_;
  Result ignored;
  if (!s.header.Prepare(&ignored)) return false;
  s.worker = std::make_unique<Grader>(s.header, &s.output, &s.diagnostics, nullptr);
  return true;
}

Result PieceWorker::Grade(const csv::Piece& piece, std::string* output, std::string* diagnostics,
                          SummaryCounter* counts) {
  State& s = *state_;
  s.output.text.clear();
  s.diagnostics.text.clear();
  Result result = s.worker->GradePiece(piece);
  s.header.EncodeOutput(&s.output.text);
  output->swap(s.output.text);
  diagnostics->swap(s.diagnostics.text);
  s.worker->TakeCounts(counts);
  return result;
}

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
