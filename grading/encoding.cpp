#include "grading/encoding.h"

#include <cerrno>
#include <cstring>

namespace qx_mark::grading {

const char* IconvName(Encoding encoding) { return encoding == Encoding::kUtf8 ? "UTF-8" : "CP932"; }

const char* DisplayName(Encoding encoding) {
  return encoding == Encoding::kUtf8 ? "UTF-8" : "Shift-JIS";
}

std::size_t Utf8SequenceLength(const unsigned char* p, std::size_t n) {
  const unsigned c = p[0];
  if (c < 0x80) return 1;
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

Transcoder::Transcoder(Encoding from, Encoding to)
    : fromUtf8_(from == Encoding::kUtf8), toUtf8_(to == Encoding::kUtf8), checkOnly_(from == to) {
  // UTF-8 is checked here; Shift-JIS is checked by converting it to UTF-8.
  if (!(checkOnly_ && fromUtf8_)) {
    cd_ = iconv_open(checkOnly_ ? "UTF-8" : IconvName(to), IconvName(from));
  }
}

Transcoder::Transcoder(const char* fromName, const char* toName)
    : fromUtf8_(std::strcmp(fromName, "UTF-8") == 0),
      toUtf8_(std::strcmp(toName, "UTF-8") == 0),
      checkOnly_(false),
      cd_(iconv_open(toName, fromName)) {}

Transcoder::~Transcoder() {
  if (cd_ != reinterpret_cast<iconv_t>(-1)) iconv_close(cd_);
}

bool Transcoder::ready() const {
  return (checkOnly_ && fromUtf8_) || cd_ != reinterpret_cast<iconv_t>(-1);
}

std::size_t Transcoder::Convert(const char* p, std::size_t n, std::string* out) {
  out->clear();
  const char* const replacement = toUtf8_ ? "\xEF\xBF\xBD" : "?";
  std::size_t replaced = 0;
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  if (checkOnly_ && fromUtf8_) {
    std::size_t run = 0;
    for (std::size_t i = 0; i < n;) {
      const std::size_t length = Utf8SequenceLength(u + i, n - i);
      if (length != 0) {
        i += length;
        continue;
      }
      out->append(p + run, i - run);
      out->append(replacement);
      ++replaced;
      run = ++i;
    }
    out->append(p + run, n - run);
    return replaced;
  }
  if (!ready()) {
    out->assign(n > 0 ? 1 : 0, '?');
    return n;
  }
  if (!fromUtf8_ || toUtf8_) return AppendConverted(p, n, replacement, out);
  // glibc's iconv drops the tag characters U+E0000..U+E007F (F3 A0 80 80 to
  // F3 A0 81 BF) on the way to CP932 without reporting them. They have no
  // form there, so they are replaced and counted like any other such
  // character instead of vanishing from the field.
  const char* const end = p + n;
  const char* run = p;
  for (const char* q = p; (q = static_cast<const char*>(std::memchr(
                               q, 0xF3, static_cast<std::size_t>(end - q)))) != nullptr;) {
    const auto* b = reinterpret_cast<const unsigned char*>(q);
    if (end - q >= 4 && b[1] == 0xA0 && (b[2] == 0x80 || b[2] == 0x81) && b[3] >= 0x80 &&
        b[3] <= 0xBF) {
      replaced += AppendConverted(run, static_cast<std::size_t>(q - run), replacement, out);
      out->append(replacement);
      ++replaced;
      q += 4;
      run = q;
    } else {
      ++q;
    }
  }
  return replaced + AppendConverted(run, static_cast<std::size_t>(end - run), replacement, out);
}

std::size_t Transcoder::AppendConverted(const char* p, std::size_t n, const char* replacement,
                                        std::string* out) {
  std::size_t replaced = 0;
  iconv(cd_, nullptr, nullptr, nullptr, nullptr);  // a fresh shift state
  char* src = const_cast<char*>(p);                // iconv's signature; it does not write there
  std::size_t left = n;
  while (left > 0) {
    char chunk[256];
    char* dst = chunk;
    std::size_t room = sizeof chunk;
    const char* const before = src;
    const std::size_t rc = iconv(cd_, &src, &left, &dst, &room);
    if (checkOnly_) {
      out->append(before, static_cast<std::size_t>(src - before));
    } else {
      out->append(chunk, sizeof chunk - room);
    }
    if (rc != static_cast<std::size_t>(-1) || errno == E2BIG) continue;
    // Not valid here, or no form there: one replacement for the character
    // (a whole UTF-8 sequence when it is one), then on.
    std::size_t skip = 1;
    if (fromUtf8_) {
      const std::size_t length =
          Utf8SequenceLength(reinterpret_cast<const unsigned char*>(src), left);
      if (length != 0) skip = length;
    }
    out->append(replacement);
    ++replaced;
    src += skip;
    left -= skip;
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
  }
  return replaced;
}

}  // namespace qx_mark::grading
