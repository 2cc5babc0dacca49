// The grader's input and output as text: the input's encoding and delimiter
// found from its first bytes, UTF-16 read and written through UTF-8.
#ifndef QX_MARK_GRADING_STREAMS_H
#define QX_MARK_GRADING_STREAMS_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "csv/stream.h"
#include "grading/detect.h"
#include "grading/lang.h"
#include "grading/utf16.h"
#include "grading/workbook.h"

namespace qx_mark::grading {

// The input as the CSV reader reads it. Start reads the first bytes and
// decides the encoding (Detect) and the delimiter (DetectDelimiter on the
// lines the header search looks at); then Read hands out the input from its
// first byte, UTF-16 turned into UTF-8 (a mark included, which the reader
// drops), any other encoding as it is. Line ends and lines stay as they were, so the reader's
// line numbers hold; its row limit counts the bytes it sees.
class InputText : public csv::Source {
 public:
  // delimiter: 0 to find it from the header, on the lines from headerLine
  // (--header-row; 0 when the header is searched for). lang: of the notes
  // (note()).
  InputText(csv::Source* raw, EncodingChoice given, char delimiter, Lang lang = Lang::kEn,
            uint64_t headerLine = 0)
      : raw_(raw), given_(given), delimiter_(delimiter), lang_(lang), headerLine_(headerLine) {}

  // Reads kDetectBytes, or to the end of the input, and decides (Detect):
  // the evidence does not depend on how reads arrive. When what was read
  // leaves nothing to weigh, as the encoding is named or marked or the
  // bytes so far are ASCII without NULs, a pause after the header and first
  // row ends the wait, so that rows from a slow pipe still pass on. A mark
  // the named encoding overrules is skipped. False after a read error, with
  // errno set.
  bool Start();

  TextForm form() const { return form_; }
  // Empty, or what a door should say about how the encoding was decided
  // (message::CloseDetection, message::MarkOverruled).
  const std::string& note() const { return note_; }
  // The encoding of the bytes Read hands out.
  bool shiftJis() const { return form_.encoding == TextEncoding::kShiftJis; }
  char delimiter() const { return delimiter_; }
  // Whether the first bytes are a spreadsheet's workbook rather than text;
  // the rest of the input is then not for reading.
  WorkbookKind workbook() const { return workbook_; }

  std::ptrdiff_t Read(char* buffer, std::size_t capacity) override;
  bool Ready() override;

 private:
  csv::Source* raw_;
  EncodingChoice given_;
  char delimiter_;
  Lang lang_;
  uint64_t headerLine_;
  TextForm form_;
  std::string note_;
  std::unique_ptr<Utf16Decoder> decoder_;  // for UTF-16 input
  std::string pending_;                    // bytes to hand out before reading more
  std::size_t at_ = 0;                     // how many of them are handed out
  std::vector<char> chunk_;                // UTF-16 bytes as read
  bool eof_ = false;
  WorkbookKind workbook_ = WorkbookKind::kNone;
};

// The output as it is written: UTF-8 passed on, or turned into UTF-16. To
// a positional sink (csv::Sink::Positional) it is written by WriteAt, in
// order from where MoveTo puts it; pieces written elsewhere at their own
// places go through WriteAt here.
class OutputText : public csv::Sink {
 public:
  explicit OutputText(csv::Sink* to) : to_(to) {}
  // From now on the UTF-8 written is passed on as UTF-16.
  void EncodeUtf16(bool bigEndian) {
    encoder_ = std::make_unique<Utf16Encoder>(bigEndian);
    bigEndian_ = bigEndian;
  }
  bool Write(const char* data, std::size_t size) override;

  bool Positional() const override { return to_->Positional(); }
  // Bytes as written (encoded), at their place; from any thread.
  bool WriteAt(const char* data, std::size_t size, uint64_t at) override {
    return to_->WriteAt(data, size, at);
  }
  // Where the next Write lands, in the bytes written (encoded).
  uint64_t at() const { return at_; }
  void MoveTo(uint64_t at) { at_ = at; }
  // Whole rows' UTF-8 as the bytes Write would write for them; from any
  // thread, and leaving Write's own state alone.
  void Encode(std::string* text) const;

 private:
  bool Pass(const char* data, std::size_t size);

  csv::Sink* to_;
  std::unique_ptr<Utf16Encoder> encoder_;
  bool bigEndian_ = false;
  std::string converted_;
  uint64_t at_ = 0;
};

// The diagnostics as they reach their sink: the first `lines` lines passed
// on, the rest dropped (the ungraded rows' reports, Options::maxErrors),
// until Lift lets everything through (the lines that close a run).
class LineLimit : public csv::Sink {
 public:
  LineLimit(csv::Sink* to, uint64_t lines) : to_(to), left_(lines) {}
  bool Write(const char* data, std::size_t size) override;
  void Lift() { lifted_ = true; }
  // Passes on lines that are no row reports: neither limited nor counted.
  bool WriteAside(const std::string& text) { return to_->Write(text.data(), text.size()); }
  // Whole lines passed on before Lift.
  uint64_t passed() const { return passed_; }

 private:
  csv::Sink* to_;
  uint64_t left_;
  uint64_t passed_ = 0;
  bool lifted_ = false;
};

}  // namespace qx_mark::grading

#endif  // QX_MARK_GRADING_STREAMS_H
