// Inflate against zlib: the same streams accepted, the same bytes out and
// the same bytes consumed, on the format's edge cases written bit by bit and
// on a fixed-seed run of zlib's own streams, mutated and cut.
#include "zip/inflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

namespace {

using qx_mark::zip::Inflate;
using qx_mark::zip::InflateStatus;

using Bytes = std::vector<unsigned char>;

struct Decoded {
  bool ok = false;
  std::string out;
  std::size_t consumed = 0;
};

// zlib's raw inflate on the whole input at once: a stream is accepted when
// zlib reaches its end.
Decoded ZlibInflate(const Bytes& in, std::size_t limit = std::size_t{1} << 20) {
  z_stream z{};
  EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
  std::string out(limit + 1, '\0');
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(&out[0]);
  z.avail_out = static_cast<uInt>(out.size());
  const int status = inflate(&z, Z_FINISH);
  Decoded d;
  d.ok = status == Z_STREAM_END;
  out.resize(z.total_out);
  d.out = out;
  d.consumed = z.total_in;
  inflateEnd(&z);
  return d;
}

Decoded Ours(const Bytes& in, std::size_t limit = std::size_t{1} << 26,
             InflateStatus* status = nullptr) {
  Decoded d;
  const qx_mark::zip::InflateResult r = Inflate(in.data(), in.size(), limit, &d.out);
  d.ok = r.status == InflateStatus::kOk;
  d.consumed = r.consumed;
  if (status != nullptr) *status = r.status;
  return d;
}

Bytes ZlibDeflate(const std::string& data, int level, int strategy) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -15, 9, strategy), Z_OK);
  Bytes out(deflateBound(&z, data.size()) + 16);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Bits packed as DEFLATE packs them: numbers from their lowest bit,
// Huffman codes from their highest.
class BitWriter {
 public:
  BitWriter& Number(uint32_t value, int bits) {
    for (int i = 0; i < bits; ++i) Bit(value >> i & 1);
    return *this;
  }
  BitWriter& Code(uint32_t code, int bits) {
    for (int i = bits - 1; i >= 0; --i) Bit(code >> i & 1);
    return *this;
  }
  // A literal or length symbol of the fixed code.
  BitWriter& Fixed(uint32_t symbol) {
    if (symbol < 144) return Code(0x30 + symbol, 8);
    if (symbol < 256) return Code(0x190 + symbol - 144, 9);
    if (symbol < 280) return Code(symbol - 256, 7);
    return Code(0xc0 + symbol - 280, 8);
  }
  // To the next byte boundary, as a stored block's length starts.
  BitWriter& Align() {
    used_ = (used_ + 7) / 8 * 8;
    return *this;
  }
  BitWriter& Bytes(std::initializer_list<unsigned char> bytes) {
    for (unsigned char b : bytes) Number(b, 8);
    return *this;
  }
  ::Bytes Done() const { return out_; }

 private:
  void Bit(uint32_t bit) {
    if (used_ % 8 == 0) out_.push_back(0);
    out_.back() = static_cast<unsigned char>(out_.back() | bit << (used_ % 8));
    ++used_;
  }
  ::Bytes out_;
  std::size_t used_ = 0;
};

// A dynamic block's header: its code lengths (literals then distances),
// sent as plain lengths through a code-length code of the given lengths
// (canonical codes, RFC 1951 3.2.2), with `extra` code-length symbols
// (16, 17, 18 with their bits) sent first when given.
BitWriter& DynamicHeader(BitWriter& w, const std::vector<int>& lengths, int literals,
                         const std::vector<int>& codeLengthLengths,
                         const std::vector<std::pair<int, int>>& extra = {}) {
  static const int kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  w.Number(static_cast<uint32_t>(literals - 257), 5);
  w.Number(static_cast<uint32_t>(lengths.size()) - static_cast<uint32_t>(literals) - 1, 5);
  w.Number(15, 4);  // all 19 code-length lengths
  for (int i : kOrder)
    w.Number(static_cast<uint32_t>(codeLengthLengths[static_cast<std::size_t>(i)]), 3);
  int count[8] = {};
  for (int l : codeLengthLengths) ++count[l];
  count[0] = 0;
  int next[8] = {};
  for (int len = 1, code = 0; len < 8; ++len) next[len] = code = (code + count[len - 1]) << 1;
  int codes[19] = {};
  for (int s = 0; s < 19; ++s) {
    if (codeLengthLengths[static_cast<std::size_t>(s)] != 0)
      codes[s] = next[codeLengthLengths[static_cast<std::size_t>(s)]]++;
  }
  auto send = [&](int symbol) {
    w.Code(static_cast<uint32_t>(codes[symbol]),
           codeLengthLengths[static_cast<std::size_t>(symbol)]);
  };
  for (auto [symbol, bits] : extra) {
    send(symbol);
    w.Number(static_cast<uint32_t>(bits), symbol == 16 ? 2 : symbol == 17 ? 3 : 7);
  }
  for (int l : lengths) send(l);
  return w;
}

// Lengths of a complete literal code over 257 symbols (0..254 of 8 bits,
// 255 and the end of block of 9, whose code is then all ones) and one
// distance code of one bit.
std::vector<int> SmallCode() {
  std::vector<int> lengths(257, 9);
  for (int i = 0; i < 255; ++i) lengths[static_cast<std::size_t>(i)] = 8;
  lengths.push_back(1);
  return lengths;
}

// A complete code for the 19 code-length symbols: 0..12 of 4 bits (13/16),
// 13..18 of 5 bits (6/32).
std::vector<int> CodeLengthCode() {
  std::vector<int> l(19, 4);
  for (int i = 13; i < 19; ++i) l[static_cast<std::size_t>(i)] = 5;
  return l;
}

struct EdgeCase {
  const char* name;
  Bytes stream;
  InflateStatus status;
  std::string out;
};

std::vector<EdgeCase> EdgeCases() {
  std::vector<EdgeCase> cases;
  auto fixed = [] { return BitWriter().Number(1, 1).Number(1, 2); };
  cases.push_back({"nothing", {}, InflateStatus::kTruncated, ""});
  cases.push_back(
      {"an empty stored block", {0x01, 0x00, 0x00, 0xff, 0xff}, InflateStatus::kOk, ""});
  cases.push_back(
      {"a stored block", {0x01, 0x02, 0x00, 0xfd, 0xff, 'h', 'i'}, InflateStatus::kOk, "hi"});
  cases.push_back({"a stored length and a complement that differ",
                   {0x01, 0x02, 0x00, 0xfd, 0xfe, 'h', 'i'},
                   InflateStatus::kBadStoredLength,
                   ""});
  cases.push_back({"a stored block cut short",
                   {0x01, 0x05, 0x00, 0xfa, 0xff, 'h'},
                   InflateStatus::kTruncated,
                   ""});
  cases.push_back(
      {"a stored block's length cut short", {0x01, 0x05, 0x00}, InflateStatus::kTruncated, ""});
  cases.push_back({"a block that is not the last, then nothing",
                   {0x00, 0x00, 0x00, 0xff, 0xff},
                   InflateStatus::kTruncated,
                   ""});
  cases.push_back({"block type 3", {0x07}, InflateStatus::kBadBlockType, ""});
  cases.push_back({"an empty fixed block", fixed().Fixed(256).Done(), InflateStatus::kOk, ""});
  cases.push_back(
      {"a fixed block without its end", fixed().Fixed('a').Done(), InflateStatus::kTruncated, ""});
  cases.push_back({"every literal range of the fixed code",
                   fixed().Fixed(0).Fixed(143).Fixed(144).Fixed(255).Fixed(256).Done(),
                   InflateStatus::kOk, std::string("\x00\x8f\x90\xff", 4)});
  cases.push_back({"a copy of the byte before, overlapping, to length 258",
                   fixed().Fixed('a').Fixed(285).Code(0, 5).Fixed(256).Done(), InflateStatus::kOk,
                   std::string(259, 'a')});
  cases.push_back({"length 258 spelt as 227 + 31 (code 284)",
                   fixed().Fixed('a').Fixed(284).Number(31, 5).Code(0, 5).Fixed(256).Done(),
                   InflateStatus::kOk, std::string(259, 'a')});
  cases.push_back({"a distance before the first byte",
                   fixed().Fixed(257).Code(0, 5).Fixed(256).Done(), InflateStatus::kBadDistance,
                   ""});
  cases.push_back({"a distance one past the bytes written",
                   fixed().Fixed('a').Fixed('b').Fixed(257).Code(2, 5).Fixed(256).Done(),
                   InflateStatus::kBadDistance, "ab"});
  cases.push_back({"the longest distance, 32768, back to the first byte",
                   [] {
                     BitWriter w = BitWriter().Number(0, 1).Number(0, 2).Align().Bytes(
                         {0x00, 0x80, 0xff, 0x7f});
                     for (int i = 0; i < 32768; ++i)
                       w.Number(static_cast<uint32_t>('a' + i % 26), 8);
                     w.Number(1, 1).Number(1, 2).Fixed(257).Code(29, 5).Number(8191, 13).Fixed(256);
                     return w.Done();
                   }(),
                   InflateStatus::kOk,
                   [] {
                     std::string s;
                     for (int i = 0; i < 32768; ++i) s += static_cast<char>('a' + i % 26);
                     return s + "abc";
                   }()});
  cases.push_back(
      {"literal/length symbol 286", fixed().Fixed(286).Done(), InflateStatus::kBadCode, ""});
  cases.push_back(
      {"literal/length symbol 287", fixed().Fixed(287).Done(), InflateStatus::kBadCode, ""});
  cases.push_back({"distance symbol 30",
                   fixed().Fixed('a').Fixed(257).Code(30, 5).Fixed(256).Done(),
                   InflateStatus::kBadCode, "a"});
  cases.push_back({"distance symbol 31",
                   fixed().Fixed('a').Fixed(257).Code(31, 5).Fixed(256).Done(),
                   InflateStatus::kBadCode, "a"});
  cases.push_back({"two blocks, the second the last",
                   BitWriter()
                       .Number(0, 1)
                       .Number(1, 2)
                       .Fixed('x')
                       .Fixed(256)
                       .Number(1, 1)
                       .Number(1, 2)
                       .Fixed('y')
                       .Fixed(256)
                       .Done(),
                   InflateStatus::kOk, "xy"});
  // Dynamic blocks.
  auto dynamic = [] { return BitWriter().Number(1, 1).Number(2, 2); };
  {
    BitWriter w = dynamic();
    DynamicHeader(w, SmallCode(), 257, CodeLengthCode());
    w.Code(0xff, 8);  // the first 8 bits of a 9-bit code
    cases.push_back({"a dynamic block without its end", w.Done(), InflateStatus::kTruncated, ""});
  }
  {
    BitWriter w = dynamic();
    DynamicHeader(w, SmallCode(), 257, CodeLengthCode());
    w.Code(0x1ff, 9);  // the end of block: the last 9-bit code
    cases.push_back(
        {"an empty dynamic block, one distance code of one bit", w.Done(), InflateStatus::kOk, ""});
  }
  {
    std::vector<int> lengths = SmallCode();
    lengths[256] = 0;
    lengths.insert(lengths.begin() + 257, 9);  // symbol 257 takes the end's code
    BitWriter w = dynamic();
    DynamicHeader(w, lengths, 258, CodeLengthCode());
    cases.push_back({"no code for the end of block", w.Done(), InflateStatus::kBadCodeLengths, ""});
  }
  {
    std::vector<int> lengths = SmallCode();
    lengths[0] = 7;  // one more code than 8 and 9 bits leave room for
    BitWriter w = dynamic();
    DynamicHeader(w, lengths, 257, CodeLengthCode());
    cases.push_back(
        {"an over-subscribed literal code", w.Done(), InflateStatus::kBadCodeLengths, ""});
  }
  {
    std::vector<int> lengths = SmallCode();
    lengths[0] = 10;  // leaves room for a code nobody has
    BitWriter w = dynamic();
    DynamicHeader(w, lengths, 257, CodeLengthCode());
    cases.push_back({"an incomplete literal code", w.Done(), InflateStatus::kBadCodeLengths, ""});
  }
  {
    std::vector<int> lengths = SmallCode();
    lengths.back() = 2;  // one distance code of two bits: incomplete beyond the one-bit case
    BitWriter w = dynamic();
    DynamicHeader(w, lengths, 257, CodeLengthCode());
    cases.push_back(
        {"an incomplete distance code of two bits", w.Done(), InflateStatus::kBadCodeLengths, ""});
  }
  {
    std::vector<int> lengths = SmallCode();
    lengths.back() = 0;  // no distance code: a block of literals needs none
    BitWriter w = dynamic();
    DynamicHeader(w, lengths, 257, CodeLengthCode());
    w.Code(0x1ff, 9);
    cases.push_back({"no distance code at all", w.Done(), InflateStatus::kOk, ""});
  }
  {
    std::vector<int> cl = CodeLengthCode();
    cl[0] = 3;  // over-subscribes the code-length code
    BitWriter w = dynamic();
    DynamicHeader(w, SmallCode(), 257, cl);
    cases.push_back(
        {"an over-subscribed code-length code", w.Done(), InflateStatus::kBadCodeLengths, ""});
  }
  {
    std::vector<int> cl = CodeLengthCode();
    cl[18] = 0;  // leaves the code-length code incomplete
    BitWriter w = dynamic();
    DynamicHeader(w, SmallCode(), 257, cl);
    cases.push_back(
        {"an incomplete code-length code", w.Done(), InflateStatus::kBadCodeLengths, ""});
  }
  {
    BitWriter w = dynamic();
    DynamicHeader(w, SmallCode(), 257, CodeLengthCode(), {{16, 0}});
    cases.push_back(
        {"a repeat of the length before the first", w.Done(), InflateStatus::kBadCodeLengths, ""});
  }
  {
    // 138 zeros, twice, then the lengths: more lengths than the header counts.
    BitWriter w = dynamic();
    DynamicHeader(w, SmallCode(), 257, CodeLengthCode(), {{18, 127}, {18, 127}});
    cases.push_back(
        {"a repeat past the last length", w.Done(), InflateStatus::kBadCodeLengths, ""});
  }
  {
    BitWriter w = dynamic();
    w.Number(30, 5).Number(0, 5).Number(15, 4);  // 287 literal codes
    cases.push_back({"287 literal/length codes", w.Done(), InflateStatus::kBadCodeLengths, ""});
  }
  {
    BitWriter w = dynamic();
    w.Number(0, 5).Number(30, 5).Number(15, 4);  // 31 distance codes
    cases.push_back({"31 distance codes", w.Done(), InflateStatus::kBadCodeLengths, ""});
  }
  return cases;
}

TEST(Inflate, EdgeCasesAsZlib) {
  for (const EdgeCase& c : EdgeCases()) {
    SCOPED_TRACE(c.name);
    InflateStatus status;
    const Decoded ours = Ours(c.stream, std::size_t{1} << 20, &status);
    const Decoded zlib = ZlibInflate(c.stream);
    EXPECT_EQ(static_cast<int>(status), static_cast<int>(c.status));
    EXPECT_EQ(zlib.ok, c.status == InflateStatus::kOk);
    if (c.status == InflateStatus::kOk) {
      EXPECT_EQ(ours.out, c.out);
      EXPECT_EQ(zlib.out, c.out);
      EXPECT_EQ(ours.consumed, c.stream.size());
      EXPECT_EQ(zlib.consumed, c.stream.size());
    }
  }
}

// The limit: a stream is decoded to exactly its size, and refused one byte
// short of it, with memory never past it.
TEST(Inflate, Limit) {
  const std::string text(100000, 'q');
  const Bytes stream = ZlibDeflate(text, 9, Z_DEFAULT_STRATEGY);
  InflateStatus status;
  EXPECT_EQ(Ours(stream, text.size(), &status).out, text);
  EXPECT_EQ(static_cast<int>(status), static_cast<int>(InflateStatus::kOk));
  const Decoded cut = Ours(stream, text.size() - 1, &status);
  EXPECT_EQ(static_cast<int>(status), static_cast<int>(InflateStatus::kTooLarge));
  EXPECT_LE(cut.out.size(), text.size() - 1);
  // A hint of more than the limit allocates no more than the limit.
  std::string out;
  EXPECT_EQ(static_cast<int>(
                Inflate(stream.data(), stream.size(), 10, &out, std::size_t{1} << 40).status),
            static_cast<int>(InflateStatus::kTooLarge));
  EXPECT_LE(out.capacity(), std::size_t{1} << 20);
}

// What a workbook's entries hold, and worse: text with repeats near and
// far, runs, and bytes with no pattern.
std::string Sample(std::mt19937& rng, std::size_t size) {
  static const char* const kWords[] = {"<c r=\"A1\" t=\"s\"><v>",
                                       "</v></c>",
                                       "<row r=\"",
                                       "\" spans=\"1:9\">",
                                       "総数",
                                       "エラー1",
                                       "山田 太郎",
                                       "1200",
                                       "</row>\n",
                                       "<si><t>"};
  std::string s;
  const int kind = static_cast<int>(rng() % 4);
  while (s.size() < size) {
    switch (kind) {
      case 0:
        s += kWords[rng() % 10];
        break;
      case 1:
        s.append(rng() % 300, static_cast<char>('a' + rng() % 3));
        break;
      case 2:
        s += static_cast<char>(rng());
        break;
      default:
        s += rng() % 2 ? kWords[rng() % 10] : std::string(1, static_cast<char>(rng()));
    }
  }
  s.resize(size);
  return s;
}

TEST(Inflate, ZlibStreamsAsZlib) {
  std::mt19937 rng(20261215);
  const int kStrategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
  for (int round = 0; round < 300; ++round) {
    const std::size_t size = round % 10 == 0 ? rng() % 300000 : rng() % 5000;
    const std::string text = Sample(rng, size);
    const int level = static_cast<int>(rng() % 10);
    const int strategy = kStrategies[rng() % 5];
    SCOPED_TRACE("round " + std::to_string(round) + ", level " + std::to_string(level) +
                 ", strategy " + std::to_string(strategy));
    Bytes stream = ZlibDeflate(text, level, strategy);
    const Decoded ours = Ours(stream);
    ASSERT_TRUE(ours.ok);
    ASSERT_EQ(ours.out, text);
    EXPECT_EQ(ours.consumed, stream.size());
    // Bytes after the stream are left alone.
    stream.push_back(0xa5);
    EXPECT_EQ(Ours(stream).consumed, stream.size() - 1);
  }
}

// Streams broken at random (bits flipped, bytes changed, cut short): both
// decoders take the same ones, with the same bytes.
TEST(Inflate, BrokenStreamsAsZlib) {
  std::mt19937 rng(1951);
  int accepted = 0, refused = 0;
  for (int round = 0; round < 20000; ++round) {
    Bytes stream = ZlibDeflate(Sample(rng, rng() % 2000), static_cast<int>(rng() % 10),
                               rng() % 4 == 0 ? Z_FIXED : Z_DEFAULT_STRATEGY);
    switch (rng() % 4) {
      case 0:
        stream[rng() % stream.size()] ^= static_cast<unsigned char>(1u << (rng() % 8));
        break;
      case 1:
        stream[rng() % stream.size()] = static_cast<unsigned char>(rng());
        break;
      case 2:
        stream.resize(rng() % stream.size());
        break;
      default:
        for (int i = 0; i < 3; ++i)
          stream[rng() % stream.size()] ^= static_cast<unsigned char>(rng());
    }
    const Decoded ours = Ours(stream, 1 << 20);
    const Decoded zlib = ZlibInflate(stream, 1 << 20);
    ASSERT_EQ(ours.ok, zlib.ok) << "round " << round;
    if (ours.ok) {
      ASSERT_EQ(ours.out, zlib.out) << "round " << round;
      ASSERT_EQ(ours.consumed, zlib.consumed) << "round " << round;
      ++accepted;
    } else {
      ++refused;
    }
  }
  // Both sides of the comparison were taken many times.
  EXPECT_GT(accepted, 1000);
  EXPECT_GT(refused, 1000);
}

}  // namespace
