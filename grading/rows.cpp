#include "grading/rows.h"

#include <cstdint>
#include <cstring>
#include <unordered_set>

#include "csv/writer.h"
#include "grading/columns.h"
#include "grading/encoding.h"

namespace qx_mark::grading {
namespace {

// Scores below 10000 in magnitude, nearly all of them, are written without a
// branch per digit: four digits into a word, the leading zeros shifted out.
// Writes 5 bytes at out whatever the length. Little-endian only.
char* FormatSmallInt(int32_t value, char* out) {
  const uint32_t v = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  *out = '-';
  out += value < 0 ? 1 : 0;
  const uint32_t word =
      (v / 1000) | ((v / 100 % 10) << 8) | ((v / 10 % 10) << 16) | ((v % 10) << 24) | 0x30303030u;
  const unsigned digits = 1u + (v >= 10 ? 1u : 0u) + (v >= 100 ? 1u : 0u) + (v >= 1000 ? 1u : 0u);
  const uint32_t shifted = word >> ((4 - digits) * 8);
  std::memcpy(out, &shifted, 4);  // first digit first
  return out + digits;
}

// Any integer, digit by digit.
char* FormatWideInt(int64_t value, char* out) {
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

// An integer in decimal, FormatSmallInt first tried; writes at most 20 bytes.
inline char* FormatInt(int64_t value, char* out) {
  if (detail::kLittleEndian && value > -10000 && value < 10000) {
    return FormatSmallInt(static_cast<int32_t>(value), out);
  }
  return FormatWideInt(value, out);
}

// Rows up to this long take the fast path out.
constexpr std::size_t kShortRow = 192;
static_assert(kShortRow + 64 <= csv::Buffer::kMaxReserve);

class CsvRows : public RowWriter {
 public:
  CsvRows(csv::Buffer* out, LabelTexts* labels, char delimiter)
      : out_(out), labels_(labels), delimiter_(delimiter) {}

  void Columns(const std::vector<std::string>& names) override { width_ = names.size(); }

  void Header(const std::vector<std::string>& names) override {
    Columns(names);
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i > 0) out_->Put(delimiter_);
      csv::AppendField(out_, names[i].data(), names[i].size(), delimiter_);
    }
    for (const char* name : added_) {
      out_->Put(delimiter_);
      csv::AppendField(out_, name, std::strlen(name), delimiter_);
    }
    out_->Put('\n');
  }

  void AddedColumns(const char* const names[3]) override {
    for (int i = 0; i < 3; ++i) added_[i] = names[i];
  }

  bool Graded(const csv::Record& record, const grading::Graded& graded) override {
    if (record.plain && record.fields.size() == width_ && record.rawSize <= kShortRow) {
      // First try, the common row: fixed-size copies into reserved room.
      char* const begin = out_->Reserve(kShortRow + 64);
      // Whole 16-byte blocks: the reader's padding and the reserved room
      // both cover the overshoot.
      static_assert(csv::Reader::kPadding >= 16);
      for (std::size_t i = 0; i < record.rawSize; i += 16) {
        std::memcpy(begin + i, record.raw + i, 16);
      }
      char* p = begin + record.rawSize;
      *p++ = delimiter_;
      p = FormatInt(graded.score, p);
      *p++ = delimiter_;
      // Looked up only now: GetScore stores the label in narrower pieces, and
      // reading it as words right after the call would wait for them.
      const LabelText* label = labels_->Of(graded.label);
      if (label == nullptr) return false;
      std::memcpy(p, label->csvTail, sizeof label->csvTail);
      out_->Commit(static_cast<std::size_t>(p - begin) + label->csvTailSize);
      return true;
    }
    const LabelText* label = labels_->Of(graded.label);
    if (label == nullptr) return false;
    Fields(record);
    char* p = out_->Reserve(32);
    char* e = FormatInt(graded.score, p);
    *e++ = delimiter_;
    out_->Commit(static_cast<std::size_t>(e - p));
    out_->Append(label->csvTail, label->csvTailSize);
    return true;
  }

  void Ungraded(const csv::Record& record, const std::string& error) override {
    Fields(record);
    out_->Put(delimiter_);
    out_->Put(delimiter_);
    csv::AppendField(out_, error.data(), error.size(), delimiter_);
    out_->Put('\n');
  }

  void Blank(const csv::Record& record) override {
    Fields(record);
    out_->Put(delimiter_);
    out_->Put(delimiter_);
    out_->Put('\n');
  }

  void Passed(const csv::Record& record) override {
    if (record.plain) {
      out_->Append(record.raw, record.rawSize);
    } else {
      for (std::size_t i = 0; i < record.fields.size(); ++i) {
        if (i > 0) out_->Put(delimiter_);
        csv::AppendField(out_, record.fields[i].data, record.fields[i].size, delimiter_);
      }
    }
    out_->Put('\n');
  }

 private:
  // The row's fields and the delimiter after them.
  void Fields(const csv::Record& record) {
    const std::vector<csv::Field>& fields = record.fields;
    if (record.plain && fields.size() == width_) {
      out_->Append(record.raw, record.rawSize);
    } else {
      for (std::size_t i = 0; i < width_; ++i) {
        if (i > 0) out_->Put(delimiter_);
        if (i < fields.size()) csv::AppendField(out_, fields[i].data, fields[i].size, delimiter_);
      }
    }
    out_->Put(delimiter_);
  }

  csv::Buffer* out_;
  LabelTexts* labels_;
  char delimiter_;
  std::size_t width_ = 0;
  const char* added_[3] = {kOutputColumns[0], kOutputColumns[1], kOutputColumns[2]};
};

class JsonlRows : public RowWriter {
 public:
  JsonlRows(csv::Buffer* out, LabelTexts* labels, bool lineNumbers)
      : out_(out), labels_(labels), lineNumbers_(lineNumbers) {}

  void Header(const std::vector<std::string>& names) override { Columns(names); }

  void Columns(const std::vector<std::string>& names) override {
    // Each row repeats the names as keys; they are escaped once here.
    keys_.clear();
    for (const std::string& name : names) {
      csv::StringSink sink;
      csv::Buffer key(&sink, 64);
      AppendJsonString(&key, name.data(), name.size());
      key.Put(':');
      key.Flush();
      keys_.push_back(sink.text);
    }
  }

  bool Graded(const csv::Record& record, const grading::Graded& graded) override {
    const LabelText* label = labels_->Of(graded.label);
    if (label == nullptr) return false;
    Fields(record);
    char* p = out_->Reserve(32);
    std::memcpy(p, "\"score\":", 8);
    out_->Commit(static_cast<std::size_t>(FormatInt(graded.score, p + 8) - p));
    out_->Append(",\"grade\":", 9);
    AppendJsonString(out_, label->text.data(), label->text.size());
    out_->Append(",\"error\":null", 13);
    End(record);
    return true;
  }

  void Blank(const csv::Record&) override {}
  void Passed(const csv::Record&) override {}

  void Ungraded(const csv::Record& record, const std::string& error) override {
    Fields(record);
    out_->Append("\"score\":null,\"grade\":null,\"error\":", 34);
    AppendJsonString(out_, error.data(), error.size());
    End(record);
  }

 private:
  // The opening brace, each field under its key, and the comma after them;
  // fields past the header's are left out, missing ones are "".
  void Fields(const csv::Record& record) {
    const std::vector<csv::Field>& fields = record.fields;
    out_->Put('{');
    for (std::size_t i = 0; i < keys_.size(); ++i) {
      out_->Append(keys_[i]);
      if (i < fields.size()) {
        AppendJsonString(out_, fields[i].data, fields[i].size);
      } else {
        out_->Append("\"\"", 2);
      }
      out_->Put(',');
    }
  }

  void End(const csv::Record& record) {
    if (lineNumbers_) {
      out_->Append(",\"line\":", 8);
      out_->Append(std::to_string(record.line));
    }
    out_->Append("}\n", 2);
  }

  csv::Buffer* out_;
  LabelTexts* labels_;
  bool lineNumbers_;
  std::vector<std::string> keys_;
};

}  // namespace

std::unique_ptr<RowWriter> MakeRowWriter(Format format, csv::Buffer* out, LabelTexts* labels,
                                         char delimiter, bool lineNumbers) {
  if (format == Format::kJsonl) return std::make_unique<JsonlRows>(out, labels, lineNumbers);
  return std::make_unique<CsvRows>(out, labels, delimiter);
}

std::vector<std::string> JsonKeys(const std::vector<std::string>& names, bool lineNumbers) {
  std::vector<std::string> keys;
  std::unordered_set<std::string> seen;
  if (lineNumbers) seen.insert("line");
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::string key = names[i];
    const std::string number = "(" + std::to_string(i + 1) + ")";
    if (key.empty()) {
      key = number;
    }
    // A key made here may itself be a later column's name ("(9)" written
    // out): the number is added until it is new, which keeps it stable.
    while (!seen.insert(key).second) key += " " + number;
    keys.push_back(std::move(key));
  }
  return keys;
}

void AppendJsonString(csv::Buffer* out, const char* text, std::size_t n) {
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

}  // namespace qx_mark::grading
