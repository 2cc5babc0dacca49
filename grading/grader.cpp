#include "grading/grader.h"

#include <QX_Mark.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "grading/fields.h"
#include "grading/labels.h"
#include "grading/output.h"

namespace qxmark::batch {
namespace {

using namespace detail;

enum Column : uint8_t { kTotal, kErrors1, kErrors2, kErrors3, kDuration, kLadder, kColumnCount };
constexpr const char* kColumnNames[kColumnCount] = {"total",   "errors1",  "errors2",
                                                   "errors3", "duration", "ladder"};
constexpr int kRequiredColumns = 4;
constexpr const char* kOutputColumns[] = {"score", "grade", "error"};

class Grader {
 public:
  Grader(csv::Source* input, Sink* output, Sink* diagnostics, const Options& options)
      : reader_(input, options.readBuffer),
        out_(output, options.writeBuffer),
        diag_(diagnostics, std::size_t{1} << 16),
        format_(options.format),
        grades_(options.encoding) {}

  Result Run() {
    Result result;
    if (grades_.failed()) {
      return Fail(Status::kNoConverter, "iconv cannot convert CP932 to UTF-8");
    }
    if (!ReadHeader(&result)) return result;
    WriteHeader();
    while (!out_.failed() && reader_.Next(&record_)) {
      ++result.rows;
      if (!GradeRow()) ++result.ungraded;
      if (converterFailed_) {
        return Fail(Status::kNoConverter, "iconv cannot convert a grade from CP932 to UTF-8");
      }
    }
    out_.Flush();
    diag_.Flush();
    if (out_.failed()) {
      result.status = Status::kWriteError;
      result.message = "cannot write the output";
    } else if (reader_.error() != 0) {
      result.status = Status::kReadError;
      result.message = std::strerror(reader_.error());
    } else {
      result.status = result.ungraded == 0 ? Status::kAllGraded : Status::kSomeUngraded;
    }
    return result;
  }

 private:
  static Result Fail(Status status, std::string message) {
    Result r;
    r.status = status;
    r.message = std::move(message);
    return r;
  }

  bool ReadHeader(Result* result) {
    if (!reader_.Next(&record_)) {
      if (reader_.error() != 0) {
        *result = Fail(Status::kReadError, std::strerror(reader_.error()));
      } else {
        *result = Fail(Status::kBadHeader, "no header row (the input is empty)");
      }
      return false;
    }
    if (record_.fault != csv::Fault::kNone) {
      Describe(record_.fault, record_.faultField);
      *result = Fail(Status::kBadHeader, "header: " + error_);
      return false;
    }
    for (int& c : columns_) c = -1;
    for (std::size_t i = 0; i < record_.fields.size(); ++i) {
      const csv::Field& f = record_.fields[i];
      for (int c = 0; c < kColumnCount; ++c) {
        if (!NameIs(f, kColumnNames[c])) continue;
        if (columns_[c] >= 0) {
          *result = Fail(Status::kBadHeader,
                         std::string("header names column '") + kColumnNames[c] + "' twice");
          return false;
        }
        columns_[c] = static_cast<int>(i);
      }
      for (const char* reserved : kOutputColumns) {
        if (NameIs(f, reserved)) {
          *result = Fail(Status::kBadHeader, std::string("header has a '") + reserved +
                                                 "' column, which qxmark batch writes");
          return false;
        }
      }
    }
    std::string missing;
    for (int c = 0; c < kRequiredColumns; ++c) {
      if (columns_[c] >= 0) continue;
      missing += missing.empty() ? "" : ", ";
      missing += kColumnNames[c];
    }
    if (!missing.empty()) {
      *result = Fail(Status::kBadHeader,
                     "header lacks required column(s) " + missing +
                         " (it must name total, errors1, errors2 and errors3)");
      return false;
    }
    width_ = record_.fields.size();
    for (const csv::Field& f : record_.fields) {
      names_.emplace_back(f.data, f.size);
    }
    return true;
  }

  void WriteHeader() {
    if (format_ == Format::kJsonl) {
      // Each row repeats the names as keys; they are escaped once here.
      Buffer keys(&keySink_, 64);
      for (const std::string& name : names_) {
        keySink_.text.clear();
        AppendJsonString(&keys, name.data(), name.size());
        keys.Put(':');
        keys.Flush();
        jsonKeys_.push_back(keySink_.text);
      }
      return;
    }
    for (std::size_t i = 0; i < names_.size(); ++i) {
      if (i > 0) out_.Put(',');
      AppendCsvField(&out_, names_[i].data(), names_[i].size());
    }
    out_.Append(",score,grade,error\n", 19);
  }

  // Sets error_ for a record the reader could not split cleanly.
  void Describe(csv::Fault fault, std::size_t field) {
    error_.clear();
    if (fault == csv::Fault::kTooLong) {
      error_ = "row longer than the " + std::to_string(reader_.bufferSize()) +
               "-byte limit; its fields are not kept";
      return;
    }
    error_ = "field " + std::to_string(field + 1);
    error_ += fault == csv::Fault::kUnterminatedQuote ? ": quoted field never closed"
                                                       : ": text after the closing quote";
  }

  // Grades the current record and writes its output row; false when the
  // row carries an error instead.
  bool GradeRow() {
    const std::vector<csv::Field>& fields = record_.fields;
    if (record_.fault == csv::Fault::kNone && fields.size() == width_) {
      // Well-formed rows in one straight pass; the first doubt sends the row
      // down the careful path below, which finds and words the fault.
      int32_t v[kColumnCount] = {0, 0, 0, 0, 300, 0};
      bool ok = true;
      for (int c = 0; c < kRequiredColumns; ++c) {
        ok &= QuickInt32(fields[static_cast<std::size_t>(columns_[c])], &v[c]);
      }
      if (columns_[kDuration] >= 0) {
        const csv::Field& d = fields[static_cast<std::size_t>(columns_[kDuration])];
        if (d.size != 0) ok &= QuickInt32(d, &v[kDuration]);
      }
      if (columns_[kLadder] >= 0) {
        const csv::Field& l = fields[static_cast<std::size_t>(columns_[kLadder])];
        const char lower = static_cast<char>(l.data[0] | 0x20);  // l.data[0] may be padding
        ok &= l.size == 0 || (l.size == 1 && (lower == 'a' || lower == 'b'));
        v[kLadder] = l.size == 1 && lower == 'b' ? 1 : 0;
      }
      if (ok) {
        unsigned char label[16] = {};
        const int32_t score = GetScore(v[kTotal], v[kErrors1], v[kErrors2], v[kErrors3], 0, 0,
                                       v[kDuration], v[kLadder], label);
        if (WriteGraded(score, label)) return true;
        converterFailed_ = true;
        return false;
      }
    }
    error_.clear();
    if (record_.fault != csv::Fault::kNone) {
      Describe(record_.fault, record_.faultField);
    } else if (fields.size() == 1 && fields[0].size == 0 && record_.plain) {
      error_ = "empty line";
    } else if (fields.size() < width_) {
      error_ = "too few fields: " + std::to_string(fields.size()) + " of " + std::to_string(width_);
    } else if (fields.size() > width_) {
      error_ = "too many fields: " + std::to_string(fields.size()) + " of " +
               std::to_string(width_) + "; extra ";
      for (std::size_t i = width_; i < fields.size(); ++i) {
        if (i > width_) error_ += ',';
        // Quoted as CSV quotes them, so commas and quotes inside stay clear.
        error_ += '"';
        const char* p = fields[i].data;
        const char* const end = p + fields[i].size;
        for (const char* q; (q = static_cast<const char*>(std::memchr(p, '"', static_cast<std::size_t>(end - p)))) != nullptr; p = q + 1) {
          AppendVisible(&error_, p, static_cast<std::size_t>(q + 1 - p));
          error_ += '"';
        }
        AppendVisible(&error_, p, static_cast<std::size_t>(end - p));
        error_ += '"';
      }
    }
    int32_t values[kColumnCount] = {0, 0, 0, 0, 300, 0};
    for (int c = 0; c < kColumnCount && error_.empty(); ++c) {
      if (columns_[c] < 0) continue;
      const csv::Field& f = fields[static_cast<std::size_t>(columns_[c])];
      if (c == kLadder) {
        // Empty optional cells take the defaults, like absent columns.
        if (f.size == 0 || (f.size == 1 && (f.data[0] == 'a' || f.data[0] == 'A'))) continue;
        if (f.size == 1 && (f.data[0] == 'b' || f.data[0] == 'B')) {
          values[c] = 1;
          continue;
        }
        FieldError(c, f, "is neither a nor b");
        continue;
      }
      if (c == kDuration && f.size == 0) continue;
      switch (ParseInt32(f.data, f.size, &values[c])) {
        case IntParse::kOk:
          break;
        case IntParse::kEmpty:
          error_ = std::string(kColumnNames[c]) + ": empty field";
          break;
        case IntParse::kNotInteger:
          FieldError(c, f, "is not an integer");
          break;
        case IntParse::kTooWide:
          FieldError(c, f, "does not fit in 32 bits");
          break;
      }
    }
    if (!error_.empty()) {
      WriteUngraded();
      return false;
    }
    unsigned char label[16] = {};
    const int32_t score = GetScore(values[kTotal], values[kErrors1], values[kErrors2],
                                   values[kErrors3], 0, 0, values[kDuration], values[kLadder],
                                   label);
    if (!WriteGraded(score, label)) {
      converterFailed_ = true;
      return false;
    }
    return true;
  }

  void FieldError(int column, const csv::Field& f, const char* what) {
    error_ = kColumnNames[column];
    error_ += ": '";
    AppendVisible(&error_, f.data, f.size);
    error_ += "' ";
    error_ += what;
  }

  void WriteFields() {
    const std::vector<csv::Field>& fields = record_.fields;
    if (format_ == Format::kJsonl) {
      out_.Put('{');
      for (std::size_t i = 0; i < width_; ++i) {
        out_.Append(jsonKeys_[i]);
        if (i < fields.size()) {
          AppendJsonString(&out_, fields[i].data, fields[i].size);
        } else {
          out_.Append("\"\"", 2);
        }
        out_.Put(',');
      }
      return;
    }
    if (record_.plain && fields.size() == width_) {
      out_.Append(record_.raw, record_.rawSize);
    } else {
      // Short rows are padded and long ones cut to the header's width, so
      // every output row has the same columns.
      for (std::size_t i = 0; i < width_; ++i) {
        if (i > 0) out_.Put(',');
        if (i < fields.size()) AppendCsvField(&out_, fields[i].data, fields[i].size);
      }
    }
    out_.Put(',');
  }

  // False if the label does not convert.
  bool WriteGraded(int32_t score, const unsigned char (&label)[16]) {
    if (format_ == Format::kCsv && record_.plain && record_.fields.size() == width_ &&
        record_.rawSize <= kShortRow) {
      // The common row, written with fixed-size copies into reserved room.
      char* const begin = out_.Reserve(kShortRow + 64);
      // Whole 16-byte blocks: the reader's padding and the reserved room
      // both cover the overshoot.
      static_assert(csv::Reader::kPadding >= 16);
      for (std::size_t i = 0; i < record_.rawSize; i += 16) {
        std::memcpy(begin + i, record_.raw + i, 16);
      }
      char* p = begin + record_.rawSize;
      *p++ = ',';
      p = kLittleEndian && score > -10000 && score < 10000 ? FormatSmallInt(score, p)
                                                           : FormatInt(score, p);
      *p++ = ',';
      // Looked up only now: GetScore stores the label in narrower pieces, and
      // reading it as words right after the call would wait for them.
      const GradeText* grade = grades_.Find(label);
      if (grade == nullptr) return false;
      std::memcpy(p, grade->csvTail, sizeof grade->csvTail);
      out_.Commit(static_cast<std::size_t>(p - begin) + grade->csvTailSize);
      return true;
    }
    const GradeText* found = grades_.Find(label);
    if (found == nullptr) return false;
    const GradeText& grade = *found;
    WriteFields();
    if (format_ == Format::kJsonl) {
      char* p = out_.Reserve(32);
      std::memcpy(p, "\"score\":", 8);
      out_.Commit(static_cast<std::size_t>(FormatInt(score, p + 8) - p));
      out_.Append(",\"grade\":", 9);
      AppendJsonString(&out_, grade.text.data(), grade.text.size());
      out_.Append(",\"error\":null}\n", 15);
      return true;
    }
    char* p = out_.Reserve(32);
    char* e = FormatInt(score, p);
    *e++ = ',';
    out_.Commit(static_cast<std::size_t>(e - p));
    out_.Append(grade.csvTail, grade.csvTailSize);
    return true;
  }

  void WriteUngraded() {
    WriteFields();
    if (format_ == Format::kJsonl) {
      out_.Append("\"score\":null,\"grade\":null,\"error\":", 34);
      AppendJsonString(&out_, error_.data(), error_.size());
      out_.Append("}\n", 2);
    } else {
      out_.Append(",,", 2);
      AppendCsvField(&out_, error_.data(), error_.size());
      out_.Put('\n');
    }
    char* p = diag_.Reserve(32);
    std::memcpy(p, "line ", 5);
    char* e = FormatInt(static_cast<int64_t>(record_.line), p + 5);
    *e++ = ':';
    *e++ = ' ';
    diag_.Commit(static_cast<std::size_t>(e - p));
    diag_.Append(error_);
    diag_.Put('\n');
  }

  struct StringSink : Sink {
    bool Write(const char* data, std::size_t size) override {
      text.append(data, size);
      return true;
    }
    std::string text;
  };

  csv::Reader reader_;
  Buffer out_;
  Buffer diag_;
  Format format_;
  GradeTexts grades_;
  csv::Record record_;
  int columns_[kColumnCount] = {};
  std::size_t width_ = 0;
  std::vector<std::string> names_;
  StringSink keySink_;
  std::vector<std::string> jsonKeys_;
  std::string error_;
  bool converterFailed_ = false;
};

}  // namespace

Result Grade(csv::Source* input, Sink* output, Sink* diagnostics, const Options& options) {
  Grader grader(input, output, diagnostics, options);
  return grader.Run();
}

}  // namespace qxmark::batch
