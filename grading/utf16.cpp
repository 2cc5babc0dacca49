/*
 * Converts between UTF-16 bytes and UTF-8 text a piece at a time, keeping just enough state to
 * resume where a piece ends. Utf16Decoder carries an odd trailing byte and a pending high
 * surrogate between Decode calls; Finish reports what is left as kNotUtf16 and resets it.
 * Utf16Encoder holds the start of a UTF-8 sequence that a piece cut off and completes it from the
 * next piece. Both copy ASCII runs through a stack buffer, and big_ picks the byte order.
 */
#include "grading/utf16.h"

#include "grading/encoding.h"

namespace qx_mark::grading {
namespace {

void AppendUtf8(uint32_t c, std::string* out) {
  char s[4];
  out->append(s, static_cast<std::size_t>(PutUtf8(s, c) - s));
}

// The length a UTF-8 lead byte announces, or 0 for a byte that leads none.
std::size_t AnnouncedLength(unsigned char c) {
  // Continuation bytes 0x80 to 0xBF, the overlong leads C0 and C1, and F5 to FF lead no sequence.
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return 2;
  if (c >= 0xE0 && c <= 0xEF) return 3;
  if (c >= 0xF0 && c <= 0xF4) return 4;
  return 0;
}

// The code point of a well-formed sequence of length bytes.
uint32_t CodePoint(const unsigned char* p, std::size_t length) {
  if (length == 1) return p[0];
  // 0x7F >> length keeps the lead byte's payload: 0x1F for 2 bytes, 0x0F for 3, 0x07 for 4.
  uint32_t c = p[0] & (0x7Fu >> length);
  for (std::size_t i = 1; i < length; ++i) c = (c << 6) | (p[i] & 0x3Fu);
  return c;
}

}  // namespace

void Utf16Decoder::Unit(uint32_t unit, std::string* out) {
  if (high_ != 0) {
    if (unit >= 0xDC00 && unit <= 0xDFFF) {
      // D83D then DE00 gives 0x10000 + (0x3D << 10) + 0x200, which is U+1F600.
      AppendUtf8(0x10000 + ((high_ - 0xD800) << 10) + (unit - 0xDC00), out);
      high_ = 0;
      return;
    }
    // A high surrogate without a following low one yields one kNotUtf16, and the current unit is
    // then decoded afresh below.
    out->push_back(kNotUtf16);
    high_ = 0;
  }
  if (unit >= 0xD800 && unit <= 0xDBFF) {
    high_ = unit;
  } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
    out->push_back(kNotUtf16);
  } else {
    AppendUtf8(unit, out);
  }
}

void Utf16Decoder::Decode(const char* p, std::size_t n, std::string* out) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  std::size_t i = 0;
  // The odd byte kept from the previous piece pairs with this piece's first byte.
  if (haveByte_ && n > 0) {
    const uint32_t first = byte_, second = u[0];
    Unit(big_ ? (first << 8u) | second : (second << 8u) | first, out);
    haveByte_ = false;
    i = 1;
  }
  while (i + 1 < n) {
    // ASCII, nearly all of a file of attempts, is copied a run at a time.
    if (high_ == 0) {
      char run[256];
      std::size_t k = 0;
      for (; i + 1 < n && k < sizeof run; i += 2) {
        const uint32_t unit =
            big_ ? (uint32_t{u[i]} << 8u) | u[i + 1] : (uint32_t{u[i + 1]} << 8u) | u[i];
        if (unit >= 0x80) break;
        run[k++] = static_cast<char>(unit);
      }
      out->append(run, k);
      // A full buffer or the end of input restarts the loop; otherwise i is at a unit of 0x80 or
      // more, which Unit decodes below.
      if (k == sizeof run || i + 1 >= n) continue;
    }
    const uint32_t first = u[i], second = u[i + 1];
    Unit(big_ ? (first << 8u) | second : (second << 8u) | first, out);
    i += 2;
  }
  // An odd final byte waits for the next piece or for Finish.
  if (i < n) {
    byte_ = u[i];
    haveByte_ = true;
  }
}

void Utf16Decoder::Finish(std::string* out) {
  if (high_ != 0) out->push_back(kNotUtf16);
  if (haveByte_) out->push_back(kNotUtf16);
  high_ = 0;
  haveByte_ = false;
}

void Utf16Encoder::Put(uint32_t unit, std::string* out) const {
  const char bytes[2] = {static_cast<char>(big_ ? unit >> 8 : unit & 0xFF),
                         static_cast<char>(big_ ? unit & 0xFF : unit >> 8)};
  out->append(bytes, 2);
}

void Utf16Encoder::Encode(const char* p, std::size_t n, std::string* out) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  std::size_t i = 0;
  if (heldSize_ > 0) {
    // Finish the sequence the last piece cut: its missing bytes come first.
    const std::size_t want = AnnouncedLength(held_[0]);
    const std::size_t before = heldSize_;
    while (heldSize_ < want && i < n) held_[heldSize_++] = u[i++];
    // Still short: the bytes stay held until another piece arrives.
    if (heldSize_ < want) return;
    const std::size_t length = Utf8SequenceLength(held_, heldSize_);
    if (length == 0) {
      // Not a sequence after all: each byte held from before is replaced,
      // and the bytes taken from this piece are read again as themselves.
      for (std::size_t k = 0; k < before; ++k) Put(0xFFFD, out);
      i = 0;
    } else {
      const uint32_t c = CodePoint(held_, length);
      if (c >= 0x10000) {
        // U+1F600 minus 0x10000 is 0xF600, giving D83D and DE00.
        Put(0xD800 + ((c - 0x10000) >> 10), out);
        Put(0xDC00 + ((c - 0x10000) & 0x3FF), out);
      } else {
        Put(c, out);
      }
    }
    heldSize_ = 0;
  }
  while (i < n) {
    if (u[i] < 0x80) {
      // ASCII, a run at a time.
      char run[512];
      std::size_t k = 0;
      // k counts output bytes, two per character, so one run holds at most 256 characters.
      for (; i < n && u[i] < 0x80 && k < sizeof run; ++i, k += 2) {
        run[k] = static_cast<char>(big_ ? 0 : u[i]);
        run[k + 1] = static_cast<char>(big_ ? u[i] : 0);
      }
      out->append(run, k);
      continue;
    }
    const std::size_t length = Utf8SequenceLength(u + i, n - i);
    if (length == 0) {
      const std::size_t want = AnnouncedLength(u[i]);
      bool cut = want > n - i;
      // The sequence counts as cut only if it would run past the piece and every remaining byte is
      // a continuation byte. The held bytes then number at most three.
      for (std::size_t k = i + 1; cut && k < n; ++k) cut = (u[k] & 0xC0) == 0x80;
      if (cut) {
        while (i < n) held_[heldSize_++] = u[i++];
        return;
      }
      // Any other malformed byte costs one U+FFFD, and reading resumes at the next byte.
      Put(0xFFFD, out);
      ++i;
      continue;
    }
    const uint32_t c = CodePoint(u + i, length);
    if (c >= 0x10000) {
      Put(0xD800 + ((c - 0x10000) >> 10), out);
      Put(0xDC00 + ((c - 0x10000) & 0x3FF), out);
    } else {
      Put(c, out);
    }
    i += length;
  }
}

}  // namespace qx_mark::grading
