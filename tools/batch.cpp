#include "batch.h"

#include <QX_Mark.h>
#include <iconv.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace qxmark::batch {
namespace {

// Rows up to this long take the fast path out.
constexpr std::size_t kShortRow = 192;

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr bool kLittleEndian = true;
#else
constexpr bool kLittleEndian = false;
#endif

// Output goes through one buffer handed to the sink only when full, so a row
// costs a few memcpy calls and no system call. After a write error the
// buffer drops everything; the grader notices and stops.
class Buffer {
 public:
  Buffer(Sink* sink, std::size_t capacity)
      : sink_(sink), data_(capacity < kShortRow + 64 ? kShortRow + 64 : capacity) {}

  void Append(const char* p, std::size_t n) {
    if (n > data_.size() - size_) {
      Flush();
      if (n > data_.size()) {
        if (!failed_ && !sink_->Write(p, n)) failed_ = true;
        return;
      }
    }
    std::memcpy(data_.data() + size_, p, n);
    size_ += n;
  }
  void Append(const std::string& s) { Append(s.data(), s.size()); }
  void Put(char c) {
    if (size_ == data_.size()) Flush();
    data_[size_++] = c;
  }
  // Room for n more bytes (n at most kShortRow + 64); Commit says how many
  // were used.
  char* Reserve(std::size_t n) {
    if (n > data_.size() - size_) Flush();
    return data_.data() + size_;
  }
  void Commit(std::size_t n) { size_ += n; }

  void Flush() {
    if (size_ > 0 && !failed_ && !sink_->Write(data_.data(), size_)) failed_ = true;
    size_ = 0;
  }
  bool failed() const { return failed_; }

 private:
  Sink* sink_;
  std::vector<char> data_;
  std::size_t size_ = 0;
  bool failed_ = false;
};

// Scores below 10000 in magnitude, nearly all of them, are written without a
// branch per digit: four digits into a word, the leading zeros shifted out.
// Writes 5 bytes at out whatever the length.
char* FormatSmallInt(int32_t value, char* out) {
  const uint32_t v = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  *out = '-';
  out += value < 0 ? 1 : 0;
  const uint32_t word = (v / 1000) | ((v / 100 % 10) << 8) | ((v / 10 % 10) << 16) |
                        ((v % 10) << 24) | 0x30303030u;
  const unsigned digits = 1u + (v >= 10 ? 1u : 0u) + (v >= 100 ? 1u : 0u) + (v >= 1000 ? 1u : 0u);
  const uint32_t shifted = word >> ((4 - digits) * 8);
  std::memcpy(out, &shifted, 4);  // little-endian: first digit first
  return out + digits;
}

char* FormatInt(int64_t value, char* out) {
  uint64_t v = value < 0 ? 0u - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  char digits[20];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  if (value < 0) *out++ = '-';
  while (n > 0) *out++ = digits[--n];
  return out;
}

// A grade as written: the text, and for CSV rows the text with the row's end
// in a fixed-size array that is copied whole.
struct GradeText {
  std::string text;
  char csvTail[32];
  std::size_t csvTailSize;
};

// The output text of each grade label. There are only 27 labels, so each is
// converted once, on first sight, and found again by its bytes.
class GradeTexts {
 public:
  explicit GradeTexts(Encoding encoding) {
    if (encoding == Encoding::kUtf8) {
      converter_ = iconv_open("UTF-8", "CP932");
      if (converter_ == reinterpret_cast<iconv_t>(-1)) failed_ = true;
    }
  }
  ~GradeTexts() {
    if (converter_ != reinterpret_cast<iconv_t>(-1)) iconv_close(converter_);
  }
  GradeTexts(const GradeTexts&) = delete;
  GradeTexts& operator=(const GradeTexts&) = delete;

  bool failed() const { return failed_; }

  // label: GetScore's output in a buffer that was zero before the call, so
  // its 16 bytes identify the label. Null if the label does not convert.
  const GradeText* Find(const unsigned char (&label)[16]) {
    uint64_t k0, k1;
    std::memcpy(&k0, label, 8);
    std::memcpy(&k1, label + 8, 8);
    std::size_t slot = static_cast<std::size_t>(((k0 ^ (k1 * 0x9E3779B97F4A7C15ull)) * 0xBF58476D1CE4E5B9ull) >> 58);
    for (;; slot = (slot + 1) % kSlots) {
      Entry& e = entries_[slot];
      if (!e.used) break;
      if (e.k0 == k0 && e.k1 == k1) return &e.grade;
    }
    Entry& e = entries_[slot];
    std::string& text = e.grade.text;
    if (!Convert(label, &text) || text.size() + 2 > sizeof e.grade.csvTail) return nullptr;
    std::memset(e.grade.csvTail, 0, sizeof e.grade.csvTail);
    std::memcpy(e.grade.csvTail, text.data(), text.size());
    std::memcpy(e.grade.csvTail + text.size(), ",\n", 2);
    e.grade.csvTailSize = text.size() + 2;
    e.k0 = k0;
    e.k1 = k1;
    e.used = true;
    return &e.grade;
  }

 private:
  bool Convert(const unsigned char (&label)[16], std::string* out) {
    const std::size_t length = std::strlen(reinterpret_cast<const char*>(label));
    if (converter_ == reinterpret_cast<iconv_t>(-1)) {
      out->assign(reinterpret_cast<const char*>(label), length);
      return true;
    }
    char in[16];
    std::memcpy(in, label, sizeof in);
    char converted[64];
    char* src = in;
    char* dst = converted;
    std::size_t srcLeft = length;
    std::size_t dstLeft = sizeof converted;
    iconv(converter_, nullptr, nullptr, nullptr, nullptr);
    if (iconv(converter_, &src, &srcLeft, &dst, &dstLeft) == static_cast<std::size_t>(-1)) {
      return false;
    }
    out->assign(converted, sizeof converted - dstLeft);
    return true;
  }

  static constexpr std::size_t kSlots = 64;
  struct Entry {
    uint64_t k0 = 0, k1 = 0;
    bool used = false;
    GradeText grade;
  };
  Entry entries_[kSlots];
  iconv_t converter_ = reinterpret_cast<iconv_t>(-1);
  bool failed_ = false;
};

enum Column : uint8_t { kTotal, kErrors1, kErrors2, kErrors3, kDuration, kLadder, kColumnCount };
constexpr const char* kColumnNames[kColumnCount] = {"total",   "errors1",  "errors2",
                                                   "errors3", "duration", "ladder"};
constexpr int kRequiredColumns = 4;
constexpr const char* kOutputColumns[] = {"score", "grade", "error"};

enum class IntParse : uint8_t { kOk, kEmpty, kNotInteger, kTooWide };

// The value of the n (1 to 8) decimal digits at p, all read as one word
// without a branch per digit; false if any of them is not a digit. Eight
// bytes at p must be readable, which the reader's padding guarantees.
bool ParseShortDigits(const char* p, std::size_t n, uint32_t* out) {
  uint64_t x;
  std::memcpy(&x, p, 8);
  // Little-endian: shifting left moves the n digits to the top bytes, and
  // the bytes below, made '0', are leading zeros.
  const auto shift = static_cast<unsigned>(8 - n) * 8u;
  x = (x << shift) | (0x3030303030303030ull & ~(~0ull << shift));
  constexpr uint64_t kHigh = 0xF0F0F0F0F0F0F0F0ull, kZeros = 0x3030303030303030ull;
  if ((x & kHigh) != kZeros || ((x + 0x0606060606060606ull) & kHigh) != kZeros) return false;
  // Pairs of digits, then quadruples, then the eight, each step a multiply.
  x = ((x & 0x0F0F0F0F0F0F0F0Full) * 2561) >> 8;
  x = ((x & 0x00FF00FF00FF00FFull) * 6553601) >> 16;
  *out = static_cast<uint32_t>(((x & 0x0000FFFF0000FFFFull) * 42949672960001ull) >> 32);
  return true;
}

// The common field, an optional sign and one to eight digits, checked and
// converted without a branch on its length or content. False for anything
// else, which ParseInt32 then looks at and explains. f is a reader field, so
// its padding may be read.
bool QuickInt32(const csv::Field& f, int32_t* out) {
  if (!kLittleEndian) return false;
  const char* const p = f.data;
  const bool negative = p[0] == '-';
  const std::size_t sign = negative || p[0] == '+' ? 1 : 0;
  const std::size_t n = f.size - sign;  // wraps for an empty field
  const bool fits = n - 1 < 8;
  uint32_t magnitude = 0;
  const bool digits = ParseShortDigits(p + sign, fits ? n : 1, &magnitude);
  *out = static_cast<int32_t>(negative ? 0u - magnitude : magnitude);
  return fits && digits;
}

// A whole decimal int32 with an optional sign, as the single-attempt mode
// takes it; nothing around it, not even spaces. p is a reader field, so it
// may be read up to its padding.
IntParse ParseInt32(const char* p, std::size_t n, int32_t* out) {
  if (n == 0) return IntParse::kEmpty;
  std::size_t i = 0;
  const bool negative = p[0] == '-';
  if (p[0] == '-' || p[0] == '+') i = 1;
  if (i == n) return IntParse::kNotInteger;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  static_assert(csv::Reader::kPadding >= 8);
  if (n - i <= 8) {
    uint32_t magnitude = 0;
    if (!ParseShortDigits(p + i, n - i, &magnitude)) return IntParse::kNotInteger;
    *out = static_cast<int32_t>(negative ? 0u - magnitude : magnitude);
    return IntParse::kOk;
  }
#endif
  uint64_t v = 0;
  bool wide = false;
  for (; i < n; ++i) {
    const unsigned digit = static_cast<unsigned char>(p[i]) - unsigned{'0'};
    if (digit > 9) return IntParse::kNotInteger;
    v = v * 10 + digit;
    if (v > 0x80000000u) {
      wide = true;
      v = 0x80000001u;  // stays above both limits without overflowing
    }
  }
  if (wide || v > (negative ? 0x80000000u : 0x7FFFFFFFu)) return IntParse::kTooWide;
  const auto magnitude = static_cast<uint32_t>(v);
  *out = static_cast<int32_t>(negative ? 0u - magnitude : magnitude);
  return IntParse::kOk;
}

// Field text inside a message: control bytes escaped so that a message stays
// one line on stderr.
void AppendVisible(std::string* out, const char* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>(p[i]);
    if (c >= 0x20 && c != 0x7F) {
      out->push_back(static_cast<char>(c));
    } else if (c == '\n') {
      out->append("\\n");
    } else if (c == '\r') {
      out->append("\\r");
    } else if (c == '\t') {
      out->append("\\t");
    } else {
      const char hex[] = "0123456789ABCDEF";
      const char escape[4] = {'\\', 'x', hex[c >> 4], hex[c & 15]};
      out->append(escape, 4);
    }
  }
}

void AppendCsvField(Buffer* out, const char* p, std::size_t n) {
  bool quote = false;
  for (std::size_t i = 0; i < n && !quote; ++i) {
    quote = p[i] == ',' || p[i] == '"' || p[i] == '\n' || p[i] == '\r';
  }
  if (!quote) {
    out->Append(p, n);
    return;
  }
  out->Put('"');
  std::size_t run = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (p[i] == '"') {
      out->Append(p + run, i + 1 - run);  // the quote, then its double
      run = i;
    }
  }
  out->Append(p + run, n - run);
  out->Put('"');
}

// Length of the well-formed UTF-8 sequence at p, or 0.
std::size_t Utf8SequenceLength(const unsigned char* p, std::size_t n) {
  const unsigned c = p[0];
  std::size_t length = 0;
  unsigned low = 0x80, high = 0xBF;  // bounds of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3;
    if (c == 0xE0) low = 0xA0;   // no overlong forms
    if (c == 0xED) high = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4;
    if (c == 0xF0) low = 0x90;
    if (c == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  if (n < length || p[1] < low || p[1] > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (p[i] < 0x80 || p[i] > 0xBF) return 0;
  }
  return length;
}

// A JSON string. JSON text is UTF-8, so bytes that are not (a Shift-JIS name
// column, say) become U+FFFD.
void AppendJsonString(Buffer* out, const char* text, std::size_t n) {
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  out->Put('"');
  std::size_t run = 0;  // start of bytes copied as they are
  std::size_t i = 0;
  while (i < n) {
    const unsigned c = p[i];
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    std::size_t length = 1;
    if (c >= 0x80) {
      length = Utf8SequenceLength(p + i, n - i);
      if (length != 0) {
        i += length;
        continue;
      }
      length = 1;
    }
    out->Append(text + run, i - run);
    if (c >= 0x80) {
      out->Append("\xEF\xBF\xBD", 3);
    } else if (c == '"' || c == '\\') {
      const char escape[2] = {'\\', static_cast<char>(c)};
      out->Append(escape, 2);
    } else if (c == '\n') {
      out->Append("\\n", 2);
    } else if (c == '\r') {
      out->Append("\\r", 2);
    } else if (c == '\t') {
      out->Append("\\t", 2);
    } else {
      const char hex[] = "0123456789abcdef";
      const char escape[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
      out->Append(escape, 6);
    }
    i += length;
    run = i;
  }
  out->Append(text + run, n - run);
  out->Put('"');
}

bool NameIs(const csv::Field& f, const char* name) {
  // Surrounding blanks and letter case are forgiven in header names.
  std::size_t b = 0, e = f.size;
  while (b < e && (f.data[b] == ' ' || f.data[b] == '\t')) ++b;
  while (e > b && (f.data[e - 1] == ' ' || f.data[e - 1] == '\t')) --e;
  const std::size_t length = std::strlen(name);
  if (e - b != length) return false;
  for (std::size_t i = 0; i < length; ++i) {
    char c = f.data[b + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != name[i]) return false;
  }
  return true;
}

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
