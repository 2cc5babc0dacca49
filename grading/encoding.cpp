#include "grading/encoding.h"

#include <cerrno>

namespace qx_mark::grading {

const char* IconvName(Encoding encoding) { return encoding == Encoding::kUtf8 ? "UTF-8" : "CP932"; }

Converter::Converter(Encoding from, Encoding to) : Converter(IconvName(from), IconvName(to)) {}

Converter::Converter(const char* fromName, const char* toName)
    : cd_(iconv_open(toName, fromName)) {}

Converter::~Converter() {
  if (ready()) iconv_close(cd_);
}

bool Converter::Convert(const char* p, std::size_t n, std::string* out) {
  out->clear();
  if (!ready()) return false;
  iconv(cd_, nullptr, nullptr, nullptr, nullptr);  // a fresh shift state
  char* src = const_cast<char*>(p);                // iconv's signature; it does not write there
  std::size_t srcLeft = n;
  char chunk[256];
  while (srcLeft > 0) {
    char* dst = chunk;
    std::size_t dstLeft = sizeof chunk;
    const std::size_t rc = iconv(cd_, &src, &srcLeft, &dst, &dstLeft);
    out->append(chunk, sizeof chunk - dstLeft);
    if (rc == static_cast<std::size_t>(-1) && errno != E2BIG) return false;
  }
  return true;
}

}  // namespace qx_mark::grading
