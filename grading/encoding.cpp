#include "grading/encoding.h"

#include <cstring>
#include <vector>

#include "grading/tables/cp932_tables.h"

namespace qx_mark::grading {
namespace {

namespace t = cp932;

// Checks of the generated tables, and of what the code below relies on.
constexpr int CountSingles() {
  int n = 0;
  for (const uint16_t cp : t::kSingle) n += cp != t::kNone;
  return n;
}
constexpr int CountLeads() {
  int n = 0;
  for (const uint8_t row : t::kRow) n += row != 0xFF;
  return n;
}
constexpr int CountPairs() {
  int n = 0;
  for (const uint16_t cp : t::kPair) n += cp != t::kNone;
  return n;
}
constexpr bool AsciiIsItself() {
  for (int b = 0; b < 0x80; ++b) {
    if (t::kSingle[b] != b || t::kRow[b] != 0xFF) return false;
  }
  return true;
}
constexpr bool LeadsAreNotCharacters() {
  for (int b = 0; b < 256; ++b) {
    if (t::kRow[b] != 0xFF && t::kSingle[b] != t::kNone) return false;
  }
  return true;
}
constexpr bool DecodesToBmpAboveAscii() {
  for (int b = 0x80; b < 256; ++b) {
    if (t::kSingle[b] != t::kNone && t::kSingle[b] < 0x80) return false;
  }
  for (const uint16_t cp : t::kPair) {
    if (cp != t::kNone && (cp < 0x80 || (cp >= 0xD800 && cp < 0xE000))) return false;
  }
  return true;
}
constexpr uint32_t DecodeBytes(uint32_t bytes) {
  if (bytes < 0x100) return t::kSingle[bytes];
  const uint8_t row = t::kRow[bytes >> 8], column = t::kColumn[bytes & 0xFF];
  return row == 0xFF || column == 0xFF ? t::kNone : t::kPair[row * t::kTrails + column];
}
// Every exception names a code point above ASCII, in order, and bytes that
// decode to a character (another one: these are the code points whose bytes
// read back as something else) or none at all.
constexpr int CountEncodedAsOther() {
  int n = 0;
  uint32_t previous = 0x7F;
  for (const uint32_t e : t::kEncodeExceptions) {
    const uint32_t cp = e >> 16, bytes = e & 0xFFFF;
    if (cp <= previous) return -1;
    previous = cp;
    if (bytes == 0) continue;
    const uint32_t back = DecodeBytes(bytes);
    if (back == t::kNone || back == cp) return -1;
    ++n;
  }
  return n;
}
static_assert(CountSingles() == 191, "single-byte characters: ASCII and 63 half-width katakana");
static_assert(CountLeads() == 60 && t::kLeads == 60, "lead bytes 81..9F and E0..FC");
static_assert(CountPairs() == 9604, "pairs, the user-defined area F040..F9FC included");
static_assert(AsciiIsItself(), "the ASCII runs are copied as they are");
static_assert(LeadsAreNotCharacters());
static_assert(DecodesToBmpAboveAscii(), "a character above ASCII is 2 or 3 bytes in UTF-8");
static_assert(CountEncodedAsOther() == 9,
              "U+00A2 A3 A5 AC 203E 2014 2016 2212 301C encode to bytes that read back as others");

constexpr uint16_t kReplacementCodePoint = 0xFFFD;

// The length of the run of ASCII bytes at p, n bytes available.
std::size_t AsciiRun(const unsigned char* p, std::size_t n) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t word;
    std::memcpy(&word, p + i, 8);
    if ((word & 0x8080808080808080ull) != 0) break;
  }
  while (i < n && p[i] < 0x80) ++i;
  return i;
}

// The code point of the character at p[i] and how many bytes it takes, or
// 0 bytes when p[i] starts no character (one invalid byte).
struct Decoded {
  uint32_t cp;
  std::size_t length;
};
Decoded DecodeShiftJis(const unsigned char* p, std::size_t i, std::size_t n) {
  const unsigned b = p[i];
  const uint16_t single = t::kSingle[b];
  if (single != t::kNone) return {single, 1};
  const uint8_t row = t::kRow[b];
  if (row == 0xFF || i + 1 == n) return {0, 0};
  const uint8_t column = t::kColumn[p[i + 1]];
  if (column == 0xFF) return {0, 0};
  const uint16_t cp = t::kPair[row * t::kTrails + column];
  return cp == t::kNone ? Decoded{0, 0} : Decoded{cp, 2};
}

// The encoding direction, built from the decoding tables on first use: the
// first sequence in byte order that decodes to a code point (rows that only
// decode left out), then the exceptions. Two levels, so that only the 256
// code point blocks that hold characters take room.
class Encoder {
 public:
  Encoder() : codes_(256, 0) {
    for (unsigned b = 0x80; b < 256; ++b) {
      if (t::kSingle[b] != t::kNone) Claim(t::kSingle[b], static_cast<uint16_t>(b));
    }
    for (unsigned lead = 0x80; lead < 256; ++lead) {
      const uint8_t row = t::kRow[lead];
      if (row == 0xFF || DecodeOnly(lead)) continue;
      for (unsigned trail = 0; trail < 256; ++trail) {
        const uint8_t column = t::kColumn[trail];
        if (column == 0xFF) continue;
        const uint16_t cp = t::kPair[row * t::kTrails + column];
        if (cp != t::kNone) Claim(cp, static_cast<uint16_t>(lead << 8 | trail));
      }
    }
    for (const uint32_t e : t::kEncodeExceptions) *Slot(e >> 16) = static_cast<uint16_t>(e);
  }

  // The bytes of code point cp above ASCII (one byte, or lead << 8 | trail),
  // or 0 when it has none.
  uint16_t Code(uint32_t cp) const {
    if (cp > 0xFFFF) return 0;
    return codes_[std::size_t{block_[cp >> 8]} * 256 + (cp & 0xFF)];
  }

 private:
  static bool DecodeOnly(unsigned lead) {
    for (const uint8_t l : t::kDecodeOnlyLeads) {
      if (l == lead) return true;
    }
    return false;
  }

  uint16_t* Slot(uint32_t cp) {
    uint16_t& block = block_[cp >> 8];
    if (block == 0) {
      block = static_cast<uint16_t>(codes_.size() / 256);
      codes_.resize(codes_.size() + 256, 0);
    }
    return &codes_[std::size_t{block} * 256 + (cp & 0xFF)];
  }

  void Claim(uint32_t cp, uint16_t bytes) {
    uint16_t* slot = Slot(cp);
    if (*slot == 0) *slot = bytes;
  }

  uint16_t block_[256] = {};     // code point >> 8 -> block in codes_; block 0 is empty
  std::vector<uint16_t> codes_;  // blocks of 256
};

// Built once, whichever thread asks first.
const Encoder& TheEncoder() {
  static const Encoder encoder;
  return encoder;
}

// Shift-JIS to UTF-8 (or, with check, to the same Shift-JIS bytes) at d,
// which has room for 3 bytes per input byte.
std::size_t FromShiftJis(const unsigned char* p, std::size_t n, bool check, char** out) {
  char* d = *out;
  std::size_t replaced = 0;
  for (std::size_t i = 0; i < n;) {
    const std::size_t ascii = AsciiRun(p + i, n - i);
    std::memcpy(d, p + i, ascii);
    d += ascii;
    i += ascii;
    if (i == n) break;
    const Decoded c = DecodeShiftJis(p, i, n);
    if (c.length == 0) {
      ++replaced;
      if (check) {
        *d++ = '?';
      } else {
        d = PutUtf8(d, kReplacementCodePoint);
      }
      ++i;
    } else if (check) {
      std::memcpy(d, p + i, c.length);
      d += c.length;
      i += c.length;
    } else {
      d = PutUtf8(d, c.cp);
      i += c.length;
    }
  }
  *out = d;
  return replaced;
}

// UTF-8 to Shift-JIS at d, which has room for one byte per input byte.
std::size_t ToShiftJis(const unsigned char* p, std::size_t n, char** out) {
  const Encoder& encoder = TheEncoder();
  char* d = *out;
  std::size_t replaced = 0;
  for (std::size_t i = 0; i < n;) {
    const std::size_t ascii = AsciiRun(p + i, n - i);
    std::memcpy(d, p + i, ascii);
    d += ascii;
    i += ascii;
    if (i == n) break;
    const std::size_t length = Utf8SequenceLength(p + i, n - i);
    uint16_t code = 0;
    if (length == 2) {
      code = encoder.Code((p[i] & 0x1Fu) << 6 | (p[i + 1] & 0x3Fu));
    } else if (length == 3) {
      code = encoder.Code((p[i] & 0x0Fu) << 12 | (p[i + 1] & 0x3Fu) << 6 | (p[i + 2] & 0x3Fu));
    }  // four bytes are beyond U+FFFF, and none of those has a form
    if (code == 0) {
      ++replaced;
      *d++ = '?';
    } else if (code < 0x100) {
      *d++ = static_cast<char>(code);
    } else {
      *d++ = static_cast<char>(code >> 8);
      *d++ = static_cast<char>(code & 0xFF);
    }
    i += length == 0 ? 1 : length;
  }
  *out = d;
  return replaced;
}

}  // namespace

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

Transcoder::Transcoder(Encoding from, Encoding to) : from_(from), to_(to) {
  // The first row should not wait for the table.
  if (to == Encoding::kShiftJis && from == Encoding::kUtf8) TheEncoder();
}

std::size_t Transcoder::Convert(const char* p, std::size_t n, std::string* out) const {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  if (from_ == Encoding::kUtf8 && to_ == Encoding::kUtf8) {
    out->clear();
    std::size_t replaced = 0;
    std::size_t run = 0;
    for (std::size_t i = 0; i < n;) {
      const std::size_t length = Utf8SequenceLength(u + i, n - i);
      if (length != 0) {
        i += length;
        continue;
      }
      out->append(p + run, i - run);
      out->append("\xEF\xBF\xBD");
      ++replaced;
      run = ++i;
    }
    out->append(p + run, n - run);
    return replaced;
  }
  // Room for the longest result: a Shift-JIS byte becomes at most 3 bytes of
  // UTF-8 (a half-width katakana, or U+FFFD), a UTF-8 sequence of k bytes at
  // most k bytes of Shift-JIS.
  out->resize(from_ == Encoding::kShiftJis && to_ == Encoding::kUtf8 ? 3 * n : n);
  char* const begin = &(*out)[0];
  char* end = begin;
  const std::size_t replaced = from_ == Encoding::kShiftJis
                                   ? FromShiftJis(u, n, to_ == Encoding::kShiftJis, &end)
                                   : ToShiftJis(u, n, &end);
  out->resize(static_cast<std::size_t>(end - begin));
  return replaced;
}

}  // namespace qx_mark::grading
