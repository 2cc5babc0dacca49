#include "grading/labels.h"

#include <cstddef>
#include <cstring>
#include <string>

namespace qxmark::batch::detail {

GradeTexts::GradeTexts(Encoding encoding) {
  if (encoding == Encoding::kUtf8) {
    converter_ = iconv_open("UTF-8", "CP932");
    if (converter_ == reinterpret_cast<iconv_t>(-1)) failed_ = true;
  }
}

GradeTexts::~GradeTexts() {
  if (converter_ != reinterpret_cast<iconv_t>(-1)) iconv_close(converter_);
}

bool GradeTexts::Convert(const unsigned char (&label)[16], std::string* out) {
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

}  // namespace qxmark::batch::detail
