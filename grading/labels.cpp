#include "grading/labels.h"

namespace qx_mark::grading {

namespace {

std::size_t ToUtf8(const char* p, std::size_t n, std::string* out) {
  return Transcoder(Encoding::kShiftJis, Encoding::kUtf8).Convert(p, n, out);
}

}  // namespace

LabelTexts::LabelTexts(Encoding encoding)
    : convert_(encoding == Encoding::kShiftJis ? nullptr : ToUtf8) {}

LabelTexts::LabelTexts(Converter convert) : convert_(convert) {}

const LabelText* LabelTexts::Add(std::size_t slot, uint64_t k0, uint64_t k1,
                                 const unsigned char (&label)[16]) {
  Entry& e = entries_[slot];
  const char* bytes = reinterpret_cast<const char*>(label);
  const std::size_t length = strnlen(bytes, sizeof label);
  if (convert_ == nullptr) {
    e.text.text.assign(bytes, length);
  } else if (convert_(bytes, length, &e.text.text) != 0) {
    return nullptr;
  }
  if (e.text.text.size() + 2 > sizeof e.text.csvTail) return nullptr;
  std::memset(e.text.csvTail, 0, sizeof e.text.csvTail);
  std::memcpy(e.text.csvTail, e.text.text.data(), e.text.text.size());
  std::memcpy(e.text.csvTail + e.text.text.size(), ",\n", 2);
  e.text.csvTailSize = e.text.text.size() + 2;
  e.k0 = k0;
  e.k1 = k1;
  e.used = true;
  return &e.text;
}

}  // namespace qx_mark::grading
