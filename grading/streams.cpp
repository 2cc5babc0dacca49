#include "grading/streams.h"

#include <cstring>

#include "grading/messages.h"

namespace qx_mark::grading {
namespace {

// Line ends (LF, CR, CRLF) in p[0..n), as far as two: the header's and the
// first row's. Quotes are not followed; it only says when to stop waiting.
int TwoLineEnds(const char* p, std::size_t n) {
  int count = 0;
  for (std::size_t i = 0; i < n && count < 2; ++i) {
    if (p[i] == '\n' || (p[i] == '\r' && (i + 1 == n || p[i + 1] != '\n'))) ++count;
  }
  return count;
}

// Whether the first bytes leave nothing to weigh: the encoding is named or
// marked, or they are ASCII without NULs (the same text in UTF-8 and code
// page 932, and no sign of UTF-16).
bool Settled(EncodingChoice given, const char* p, std::size_t n) {
  if (given != EncodingChoice::kAuto) return true;
  TextForm marked;
  if (MarkedForm(p, n, &marked) != 0) return true;
  for (std::size_t i = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>(p[i]);
    if (c == 0 || c >= 0x80) return false;
  }
  return true;
}

}  // namespace

bool InputText::Start() {
  std::string head(kDetectBytes, '\0');
  std::size_t size = 0;
  while (size < kDetectBytes && !eof_) {
    if (size > 0 && !raw_->Ready() && TwoLineEnds(head.data(), size) == 2 &&
        Settled(given_, head.data(), size)) {
      break;
    }
    const std::ptrdiff_t n = raw_->Read(head.data() + size, kDetectBytes - size);
    if (n < 0) return false;
    if (n == 0) eof_ = true;
    size += static_cast<std::size_t>(n);
  }
  head.resize(size);
  workbook_ = FindWorkbook(head.data(), size);
  const Detection detection = Detect(given_, head.data(), size, eof_);
  form_ = detection.form;
  if (detection.overruledMark != 0) {
    note_ = message::MarkOverruled(lang_, detection.markSaid, form_.encoding);
    head.erase(0, detection.overruledMark);
    size = head.size();
  } else if (detection.close) {
    note_ = message::CloseDetection(lang_, detection);
  }
  if (IsUtf16(form_.encoding)) {
    decoder_ = std::make_unique<Utf16Decoder>(form_.encoding == TextEncoding::kUtf16Be);
    decoder_->Decode(head.data(), size, &pending_);
    if (eof_) decoder_->Finish(&pending_);
    chunk_.resize(kDetectBytes);
  } else {
    pending_ = std::move(head);
  }
  if (delimiter_ == 0) delimiter_ = DetectDelimiter(pending_.data(), pending_.size(), headerLine_);
  return true;
}

std::ptrdiff_t InputText::Read(char* buffer, std::size_t capacity) {
  for (;;) {
    if (at_ < pending_.size()) {
      std::size_t n = pending_.size() - at_;
      if (n > capacity) n = capacity;
      std::memcpy(buffer, pending_.data() + at_, n);
      at_ += n;
      if (at_ == pending_.size()) {
        pending_.clear();
        at_ = 0;
      }
      return static_cast<std::ptrdiff_t>(n);
    }
    // Once the end is seen it is not read again: a terminal would wait for
    // another end of input.
    if (eof_) return 0;
    if (decoder_ == nullptr) return raw_->Read(buffer, capacity);
    const std::ptrdiff_t n = raw_->Read(chunk_.data(), chunk_.size());
    if (n < 0) return n;
    if (n == 0) {
      eof_ = true;
      decoder_->Finish(&pending_);
    } else {
      decoder_->Decode(chunk_.data(), static_cast<std::size_t>(n), &pending_);
    }
  }
}

bool InputText::Ready() { return at_ < pending_.size() || eof_ || raw_->Ready(); }

bool OutputText::Write(const char* data, std::size_t size) {
  if (encoder_ == nullptr) return Pass(data, size);
  converted_.clear();
  encoder_->Encode(data, size, &converted_);
  return converted_.empty() || Pass(converted_.data(), converted_.size());
}

bool OutputText::Pass(const char* data, std::size_t size) {
  if (!to_->Positional()) return to_->Write(data, size);
  if (!to_->WriteAt(data, size, at_)) return false;
  at_ += size;
  return true;
}

void OutputText::Encode(std::string* text) const {
  if (encoder_ == nullptr) return;
  std::string encoded;
  Utf16Encoder(bigEndian_).Encode(text->data(), text->size(), &encoded);
  text->swap(encoded);
}

bool LineLimit::Write(const char* data, std::size_t size) {
  if (lifted_) return to_->Write(data, size);
  std::size_t keep = 0;
  while (keep < size && left_ > 0) {
    const void* end = std::memchr(data + keep, '\n', size - keep);
    if (end == nullptr) {
      keep = size;  // a line cut by the buffer: its end comes next
      break;
    }
    keep = static_cast<std::size_t>(static_cast<const char*>(end) - data) + 1;
    --left_;
    ++passed_;
  }
  return keep == 0 || to_->Write(data, keep);
}

}  // namespace qx_mark::grading
