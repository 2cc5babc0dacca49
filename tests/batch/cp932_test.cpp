// The engine's code page 932 conversion against glibc's iconv, which its
// tables were generated from: every single byte, every pair of bytes, every
// code point, and random strings of valid and invalid pieces, in each of the
// three directions that involve Shift-JIS (UTF-8 is checked by the engine's
// own Utf8SequenceLength, as it always was). The reference is how the engine
// converted through iconv before it had tables (IconvTranscoder below):
// iconv for each run, and on a refusal one replacement and a skip of one
// byte (a whole well-formed sequence from UTF-8); tag characters, which
// iconv drops unreported, replaced like any character without a form.
#include <gtest/gtest.h>
#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "grading/encoding.h"

namespace qx_mark::grading {
namespace {

class IconvTranscoder {
 public:
  // Shift-JIS to either, or UTF-8 to Shift-JIS.
  IconvTranscoder(Encoding from, Encoding to)
      : fromUtf8_(from == Encoding::kUtf8),
        toUtf8_(to == Encoding::kUtf8),
        checkOnly_(from == to),
        cd_(iconv_open(to == Encoding::kShiftJis && !checkOnly_ ? "CP932" : "UTF-8",
                       fromUtf8_ ? "UTF-8" : "CP932")) {}
  ~IconvTranscoder() {
    if (cd_ != reinterpret_cast<iconv_t>(-1)) iconv_close(cd_);
  }
  IconvTranscoder(const IconvTranscoder&) = delete;
  IconvTranscoder& operator=(const IconvTranscoder&) = delete;

  bool ready() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  std::size_t Convert(const char* p, std::size_t n, std::string* out) {
    out->clear();
    const char* const replacement = toUtf8_ ? "\xEF\xBF\xBD" : "?";
    if (!fromUtf8_ || toUtf8_) return AppendConverted(p, n, replacement, out);
    std::size_t replaced = 0;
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

 private:
  std::size_t AppendConverted(const char* p, std::size_t n, const char* replacement,
                              std::string* out) {
    std::size_t replaced = 0;
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    char* src = const_cast<char*>(p);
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

  bool fromUtf8_;
  bool toUtf8_;
  bool checkOnly_;
  iconv_t cd_;
};

std::string Utf8(uint32_t cp) {
  char s[4];
  return std::string(s, PutUtf8(s, cp));
}

std::string Hex(const std::string& s) {
  std::string h;
  char b[4];
  for (const char c : s) {
    std::snprintf(b, sizeof b, "%02X ", static_cast<unsigned char>(c));
    h += b;
  }
  return h;
}

// One engine transcoder beside its reference, for one direction.
struct Direction {
  Encoding from, to;
  const char* name;
};
constexpr Direction kDirections[] = {
    {Encoding::kShiftJis, Encoding::kUtf8, "Shift-JIS to UTF-8"},
    {Encoding::kShiftJis, Encoding::kShiftJis, "Shift-JIS checked"},
    {Encoding::kUtf8, Encoding::kShiftJis, "UTF-8 to Shift-JIS"},
};

class Pair {
 public:
  explicit Pair(const Direction& d) : engine_(d.from, d.to), iconv_(d.from, d.to), name_(d.name) {}
  bool ready() const { return iconv_.ready(); }

  // Both conversions of s agree; returns false (once reported) if not.
  bool Agree(const std::string& s) {
    const std::size_t e = engine_.Convert(s.data(), s.size(), &engineOut_);
    const std::size_t r = iconv_.Convert(s.data(), s.size(), &iconvOut_);
    if (e == r && engineOut_ == iconvOut_) return true;
    ADD_FAILURE() << name_ << " of " << Hex(s) << ": engine " << Hex(engineOut_) << "(" << e
                  << " replaced), iconv " << Hex(iconvOut_) << "(" << r << " replaced)";
    return false;
  }

 private:
  Transcoder engine_;
  IconvTranscoder iconv_;
  const char* name_;
  std::string engineOut_, iconvOut_;
};

// The strings every direction is tried on: each byte alone, each pair of
// bytes, each pair before an ASCII byte and before a lead byte (so a pair
// never sits only at the end), and each code point in UTF-8, alone and
// between ASCII bytes.
TEST(Cp932, EqualToIconvOnEveryByteEveryPairEveryCodePoint) {
  for (const Direction& d : kDirections) {
    Pair pair(d);
    ASSERT_TRUE(pair.ready()) << "iconv has no CP932";
    int failures = 0;
    for (unsigned a = 0; a < 256 && failures < 20; ++a) {
      failures += !pair.Agree(std::string(1, static_cast<char>(a)));
      for (unsigned b = 0; b < 256; ++b) {
        const std::string two{static_cast<char>(a), static_cast<char>(b)};
        failures += !pair.Agree(two);
        failures += !pair.Agree(two + "A");
        failures += !pair.Agree(two + "\x81");
      }
    }
    for (uint32_t cp = 0; cp < 0x110000 && failures < 20; ++cp) {
      if (cp >= 0xD800 && cp < 0xE000) continue;
      const std::string s = Utf8(cp);
      failures += !pair.Agree(s);
      failures += !pair.Agree("a" + s + "b");
    }
    EXPECT_EQ(failures, 0) << d.name;
  }
}

// Random fields of pieces that matter: ASCII runs (long enough for the
// word-at-a-time path), characters of either encoding, lead bytes alone or
// before bytes that cannot end a pair, stray and truncated UTF-8, surrogates,
// overlong forms, tag characters, code points beyond the BMP.
TEST(Cp932, EqualToIconvOnRandomStrings) {
  std::mt19937 rng(932);
  auto pick = [&rng](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
  auto piece = [&]() -> std::string {
    switch (pick(14)) {
      case 0:
        return std::string(pick(20), static_cast<char>('a' + pick(26)));
      case 1:
        return {static_cast<char>(pick(256))};
      case 2: {
        const uint32_t lead = pick(2) ? 0x81 + pick(31) : 0xE0 + pick(29);
        return {static_cast<char>(lead), static_cast<char>(0x40 + pick(0xC0))};
      }
      case 3:
        return {static_cast<char>(0x81 + pick(31))};
      case 4:
        return {static_cast<char>(0x81 + pick(31)), static_cast<char>(pick(0x40))};
      case 5:
        return {static_cast<char>(0xA1 + pick(63))};  // half-width katakana
      case 6:
        return Utf8(0x4E00 + pick(0x5200));  // CJK ideographs
      case 7:
        return Utf8(0x80 + pick(0x3000));
      case 8:
        return Utf8(0xE0000 + pick(0x80));  // tag characters
      case 9:
        return Utf8(0x10000 + pick(0x100000));
      case 10:
        return Utf8(0x3000 + pick(0x100)).substr(0, 1 + pick(2));  // truncated
      case 11:
        return {'\xED', static_cast<char>(0xA0 + pick(0x20)), '\x80'};  // a surrogate
      case 12:
        return {'\xC0', static_cast<char>(0x80 + pick(0x40))};  // overlong
      default:
        return Utf8(pick(2) ? 0xFF61 + pick(63) : 0xE000 + pick(0x800));  // half-width, private
    }
  };
  Pair pairs[] = {Pair(kDirections[0]), Pair(kDirections[1]), Pair(kDirections[2])};
  int failures = 0;
  for (int i = 0; i < 200000 && failures < 20; ++i) {
    std::string s;
    for (uint32_t k = pick(12); k > 0; --k) s += piece();
    for (Pair& p : pairs) failures += !p.Agree(s);
  }
  EXPECT_EQ(failures, 0);
}

// What the tables hold, counted through the engine: 9,406 code points have
// a form, all in the BMP; of the 9,795 characters of Shift-JIS (191 bytes,
// 9,604 pairs), 398 come back as other bytes; and nine code points are
// written as bytes that read back as another character.
TEST(Cp932, CountsOfTheCodePage) {
  const Transcoder encode(Encoding::kUtf8, Encoding::kShiftJis);
  const Transcoder decode(Encoding::kShiftJis, Encoding::kUtf8);
  std::string bytes, text;
  int encodable = 0;
  std::vector<uint32_t> readBackAsOther;
  for (uint32_t cp = 0; cp < 0x110000; ++cp) {
    if (cp >= 0xD800 && cp < 0xE000) continue;
    if (encode.Convert(Utf8(cp).data(), Utf8(cp).size(), &bytes) != 0) continue;
    ++encodable;
    EXPECT_LT(cp, 0x10000u);
    ASSERT_EQ(decode.Convert(bytes.data(), bytes.size(), &text), 0u);
    if (text != Utf8(cp)) readBackAsOther.push_back(cp);
  }
  EXPECT_EQ(encodable, 9406);
  EXPECT_EQ(readBackAsOther, (std::vector<uint32_t>{0x00A2, 0x00A3, 0x00A5, 0x00AC, 0x2014, 0x2016,
                                                    0x203E, 0x2212, 0x301C}));
  // A character is one or two bytes that decode to one code point.
  auto codePoints = [](const std::string& s) {
    return std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; });
  };
  int characters = 0, oneWay = 0;
  for (unsigned a = 0; a < 256; ++a) {
    for (unsigned b = 0; b <= 256; ++b) {  // 256: the byte alone
      std::string s(1, static_cast<char>(a));
      if (b < 256) s += static_cast<char>(b);
      if (decode.Convert(s.data(), s.size(), &text) != 0 || codePoints(text) != 1) continue;
      ++characters;
      encode.Convert(text.data(), text.size(), &bytes);
      oneWay += bytes != s;
    }
  }
  EXPECT_EQ(characters, 191 + 9604);
  EXPECT_EQ(oneWay, 398);
}

}  // namespace
}  // namespace qx_mark::grading
