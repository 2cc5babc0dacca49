// Decodes the library's code page 932 output with the C library's iconv, so
// label tests compare against readable text checked by an independent decoder.
#ifndef QX_MARK_TESTS_UTF8_H
#define QX_MARK_TESTS_UTF8_H

#include <iconv.h>

#include <cstring>
#include <stdexcept>
#include <string>

inline std::string Cp932ToUtf8(const unsigned char* text) {
  iconv_t cd = iconv_open("UTF-8", "CP932");
  if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("iconv: no CP932");
  std::string in(reinterpret_cast<const char*>(text));
  std::string out(in.size() * 3 + 4, '\0');
  char* src = in.data();
  char* dst = out.data();
  size_t src_left = in.size();
  size_t dst_left = out.size();
  const size_t rc = iconv(cd, &src, &src_left, &dst, &dst_left);
  iconv_close(cd);
  if (rc == static_cast<size_t>(-1)) throw std::runtime_error("iconv: not valid CP932");
  out.resize(out.size() - dst_left);
  return out;
}

#endif  // QX_MARK_TESTS_UTF8_H
