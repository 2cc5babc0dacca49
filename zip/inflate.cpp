#include "zip/inflate.h"

#include <cstring>
#include <vector>

namespace qx_mark::zip {
namespace {

// The format's tables (RFC 1951, 3.2.5 and 3.2.7).
constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                      15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                      67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t kDistanceBase[30] = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                        6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                          11, 4,  12, 3, 13, 2, 14, 1, 15};

// Each base follows the one before by the values its extra bits add; the
// last length, 258, has a code of its own, and the distances end at 32768.
constexpr bool Chained(const uint16_t* base, const uint8_t* extra, int n) {
  for (int i = 0; i + 1 < n; ++i) {
    if (base[i + 1] != base[i] + (1 << extra[i])) return false;
  }
  return true;
}
static_assert(Chained(kLengthBase, kLengthExtra, 28) && kLengthBase[28] == 258);
static_assert(Chained(kDistanceBase, kDistanceExtra, 30));
static_assert(kDistanceBase[29] + (1 << kDistanceExtra[29]) - 1 == 32768);

constexpr int kMaxBits = 15;
constexpr uint32_t kSub = 0x100;  // the entry points to a subtable

// A prefix code's table, read by the next bits of the input (codes are
// packed from their first bit, the input's lowest). An entry holds the
// code's length in bits 0..3 (0: no code has these bits) and its symbol in
// bits 16..31; a code longer than the primary bits is found in a subtable,
// whose entry in the primary table holds kSub, the subtable's index bits in
// bits 4..7 and its place in bits 16..31.
class Table {
 public:
  // False when lengths[0..n) make no prefix code: too many codes of some
  // length, or too few unless the code is one code of one bit or none at
  // all, the incomplete codes zlib takes. (zlib refuses even those for the
  // code lengths; their lengths could never give a block an end, so the
  // block is refused here all the same.)
  bool Build(const uint8_t* lengths, int n, int primaryBits) {
    primaryBits_ = primaryBits;
    int count[kMaxBits + 1] = {};
    for (int i = 0; i < n; ++i) ++count[lengths[i]];
    count[0] = 0;
    int left = 1;
    int longest = 0;
    for (int len = 1; len <= kMaxBits; ++len) {
      left = 2 * left - count[len];
      if (left < 0) return false;
      if (count[len] != 0) longest = len;
    }
    if (left > 0 && longest > 1) return false;
    // The canonical codes (3.2.2): by length, then by symbol.
    uint32_t next[kMaxBits + 2] = {};
    for (int len = 1, code = 0; len <= kMaxBits; ++len) {
      code = (code + count[len - 1]) << 1;
      next[len] = static_cast<uint32_t>(code);
    }
    const uint32_t primary = 1u << primaryBits;
    entries_.assign(primary, 0);
    // Codes longer than the primary bits: each primary index's subtable is
    // as deep as its longest code.
    codes_.resize(static_cast<std::size_t>(n));
    std::vector<uint8_t>& deepest = deepest_;
    deepest.assign(primary, 0);
    for (int s = 0; s < n; ++s) {
      const int len = lengths[s];
      if (len == 0) continue;
      codes_[static_cast<std::size_t>(s)] = Reversed(next[len]++, len);
      if (len > primaryBits) {
        uint8_t& d = deepest[codes_[static_cast<std::size_t>(s)] & (primary - 1)];
        if (len > d) d = static_cast<uint8_t>(len);
      }
    }
    for (uint32_t i = 0; i < primary; ++i) {
      if (deepest[i] == 0) continue;
      const uint32_t bits = deepest[i] - static_cast<uint32_t>(primaryBits);
      entries_[i] = kSub | bits << 4 | static_cast<uint32_t>(entries_.size()) << 16;
      entries_.resize(entries_.size() + (std::size_t{1} << bits), 0);
    }
    for (int s = 0; s < n; ++s) {
      const uint32_t len = lengths[s];
      if (len == 0) continue;
      const uint32_t code = codes_[static_cast<std::size_t>(s)];
      const uint32_t entry = len | static_cast<uint32_t>(s) << 16;
      if (len <= static_cast<uint32_t>(primaryBits)) {
        for (uint32_t i = code; i < primary; i += 1u << len) entries_[i] = entry;
      } else {
        const uint32_t sub = entries_[code & (primary - 1)];
        const uint32_t bits = sub >> 4 & 15;
        const uint32_t at = sub >> 16;
        const uint32_t rest = len - static_cast<uint32_t>(primaryBits);
        for (uint32_t i = code >> primaryBits; i < (1u << bits); i += 1u << rest) {
          entries_[at + i] = entry;
        }
      }
    }
    return true;
  }

  // The entry for the code that starts the bits; its length is 0 when no
  // code does.
  uint32_t Find(uint64_t bits) const {
    const uint32_t entry = entries_[static_cast<uint32_t>(bits) & ((1u << primaryBits_) - 1)];
    if ((entry & kSub) == 0) return entry;
    const uint32_t more =
        static_cast<uint32_t>(bits >> primaryBits_) & ((1u << (entry >> 4 & 15)) - 1);
    return entries_[(entry >> 16) + more];
  }

 private:
  static uint32_t Reversed(uint32_t code, int len) {
    uint32_t r = 0;
    for (int i = 0; i < len; ++i, code >>= 1) r = r << 1 | (code & 1);
    return r;
  }

  int primaryBits_ = 0;
  std::vector<uint32_t> entries_;
  std::vector<uint32_t> codes_;
  std::vector<uint8_t> deepest_;
};

// The input's bits, lowest first, through a 64-bit buffer. Past the end
// the buffer is filled with zero bytes, counted in padded_: the input was
// too short once a bit of them is taken (Overrun).
class Bits {
 public:
  Bits(const unsigned char* data, std::size_t size) : start_(data), at_(data), end_(data + size) {}

  // At least 56 bits in the buffer.
  void Refill() {
    if (end_ - at_ >= 8) {
      uint64_t word;
      std::memcpy(&word, at_, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
      word = __builtin_bswap64(word);
#endif
      buffer_ |= word << count_;
      at_ += (63 - count_) >> 3;
      count_ |= 56;
      return;
    }
    while (count_ <= 56) {
      uint64_t byte = 0;
      if (at_ < end_) {
        byte = *at_++;
      } else {
        ++padded_;
      }
      buffer_ |= byte << count_;
      count_ += 8;
    }
  }
  uint64_t Peek() const { return buffer_; }
  // n <= the bits in the buffer.
  uint32_t Take(unsigned n) {
    const uint32_t value = static_cast<uint32_t>(buffer_ & ((uint64_t{1} << n) - 1));
    buffer_ >>= n;
    count_ -= n;
    return value;
  }
  bool Overrun() const { return padded_ != 0 && padded_ * 8 > count_; }

  // To the next byte boundary, then the buffer's whole bytes given back to
  // the input, for a stored block's bytes. False if the input was overrun.
  bool ToByte() {
    Take(count_ & 7);
    if (padded_ * 8 > count_) return false;
    at_ -= count_ / 8 - padded_;
    buffer_ = 0;
    count_ = 0;
    padded_ = 0;
    return true;
  }
  const unsigned char* at() const { return at_; }
  std::size_t left() const { return static_cast<std::size_t>(end_ - at_); }
  void Skip(std::size_t n) { at_ += n; }
  // The bytes taken so far, a partial last byte counted.
  std::size_t Consumed() const {
    return static_cast<std::size_t>(at_ - start_) + padded_ - count_ / 8;
  }

 private:
  const unsigned char* start_;
  const unsigned char* at_;
  const unsigned char* end_;
  uint64_t buffer_ = 0;
  unsigned count_ = 0;
  std::size_t padded_ = 0;
};

// The output: written at pos_ into a string grown as needed, never past
// the limit.
class Output {
 public:
  Output(std::string* out, std::size_t limit, std::size_t expected) : out_(out), limit_(limit) {
    out_->clear();
    out_->resize(expected < limit ? expected : limit);
  }
  ~Output() { out_->resize(pos_); }
  // Room for n more bytes; false when they would pass the limit.
  bool Room(std::size_t n) {
    if (out_->size() - pos_ >= n) return true;
    if (n > limit_ - pos_) return false;
    std::size_t size = out_->size() * 2 + 4096;
    if (size < pos_ + n) size = pos_ + n;
    if (size > limit_) size = limit_;
    out_->resize(size);
    return true;
  }
  void Put(unsigned char byte) { (*out_)[pos_++] = static_cast<char>(byte); }
  void Put(const unsigned char* data, std::size_t n) {
    std::memcpy(&(*out_)[pos_], data, n);
    pos_ += n;
  }
  std::size_t written() const { return pos_; }
  // n bytes from distance back; Room(n) and distance <= written().
  void Copy(std::size_t distance, std::size_t n) {
    char* to = &(*out_)[pos_];
    const char* from = to - distance;
    if (distance >= n) {
      std::memcpy(to, from, n);
    } else {
      for (std::size_t i = 0; i < n; ++i) to[i] = from[i];
    }
    pos_ += n;
  }

 private:
  std::string* out_;
  std::size_t limit_;
  std::size_t pos_ = 0;
};

class Inflater {
 public:
  Inflater(const unsigned char* data, std::size_t size, std::string* out, std::size_t limit,
           std::size_t expected)
      : in_(data, size), out_(out, limit, expected) {}

  InflateResult Run() {
    bool last = false;
    while (!last) {
      in_.Refill();
      last = in_.Take(1) != 0;
      const uint32_t type = in_.Take(2);
      InflateStatus status = InflateStatus::kOk;
      switch (type) {
        case 0:
          status = Stored();
          break;
        case 1:
          status = Fixed();
          break;
        case 2:
          status = Dynamic();
          break;
        default:
          status = InflateStatus::kBadBlockType;
      }
      // A fault found in bits past the input's end is its end.
      if (status != InflateStatus::kTooLarge && in_.Overrun()) status = InflateStatus::kTruncated;
      if (status != InflateStatus::kOk) return {status, 0};
    }
    return {InflateStatus::kOk, in_.Consumed()};
  }

 private:
  InflateStatus Stored() {
    if (!in_.ToByte() || in_.left() < 4) return InflateStatus::kTruncated;
    const unsigned char* p = in_.at();
    const std::size_t length = p[0] | std::size_t{p[1]} << 8;
    const std::size_t complement = p[2] | std::size_t{p[3]} << 8;
    if (length != (~complement & 0xffff)) return InflateStatus::kBadStoredLength;
    in_.Skip(4);
    const std::size_t n = length < in_.left() ? length : in_.left();
    if (!out_.Room(n)) return InflateStatus::kTooLarge;
    out_.Put(in_.at(), n);
    in_.Skip(n);
    return n == length ? InflateStatus::kOk : InflateStatus::kTruncated;
  }

  InflateStatus Fixed() {
    if (!fixedBuilt_) {
      uint8_t lengths[288 + 32];
      std::memset(lengths, 8, 144);
      std::memset(lengths + 144, 9, 112);
      std::memset(lengths + 256, 7, 24);
      std::memset(lengths + 280, 8, 8);
      std::memset(lengths + 288, 5, 32);
      fixedLiterals_.Build(lengths, 288, 9);
      fixedDistances_.Build(lengths + 288, 32, 5);
      fixedBuilt_ = true;
    }
    return Codes(fixedLiterals_, fixedDistances_);
  }

  InflateStatus Dynamic() {
    in_.Refill();
    const int literals = static_cast<int>(in_.Take(5)) + 257;
    const int distances = static_cast<int>(in_.Take(5)) + 1;
    const int codeLengths = static_cast<int>(in_.Take(4)) + 4;
    if (literals > 286 || distances > 30) return InflateStatus::kBadCodeLengths;
    uint8_t lengths[286 + 30] = {};
    uint8_t order[19] = {};
    for (int i = 0; i < codeLengths; ++i) {
      in_.Refill();
      order[kCodeLengthOrder[i]] = static_cast<uint8_t>(in_.Take(3));
    }
    if (in_.Overrun()) return InflateStatus::kTruncated;
    int longest = 0;
    for (uint8_t l : order) longest = l > longest ? l : longest;
    // Lengths of no code cannot encode a block: zlib reads them all as 0,
    // which leaves the end of the block without a code.
    if (longest == 0 || !lengthCode_.Build(order, 19, 7)) return InflateStatus::kBadCodeLengths;
    const int total = literals + distances;
    for (int i = 0; i < total;) {
      in_.Refill();
      if (in_.Overrun()) return InflateStatus::kTruncated;
      const uint32_t entry = lengthCode_.Find(in_.Peek());
      if ((entry & 15) == 0) return InflateStatus::kBadCodeLengths;
      in_.Take(entry & 15);
      const uint32_t symbol = entry >> 16;
      if (symbol < 16) {
        lengths[i++] = static_cast<uint8_t>(symbol);
        continue;
      }
      uint8_t value = 0;
      int repeat;
      if (symbol == 16) {
        if (i == 0) return InflateStatus::kBadCodeLengths;
        value = lengths[i - 1];
        repeat = 3 + static_cast<int>(in_.Take(2));
      } else if (symbol == 17) {
        repeat = 3 + static_cast<int>(in_.Take(3));
      } else {
        repeat = 11 + static_cast<int>(in_.Take(7));
      }
      if (repeat > total - i) return InflateStatus::kBadCodeLengths;
      std::memset(lengths + i, value, static_cast<std::size_t>(repeat));
      i += repeat;
    }
    if (lengths[256] == 0) return InflateStatus::kBadCodeLengths;
    if (!literals_.Build(lengths, literals, 10) ||
        !distances_.Build(lengths + literals, distances, 8)) {
      return InflateStatus::kBadCodeLengths;
    }
    return Codes(literals_, distances_);
  }

  // A block's codes, to its end (3.2.5).
  InflateStatus Codes(const Table& literals, const Table& distances) {
    for (;;) {
      in_.Refill();
      // Bits from past the end decode as something; they must not run on.
      if (in_.Overrun()) return InflateStatus::kTruncated;
      uint32_t entry = literals.Find(in_.Peek());
      if ((entry & 15) == 0) return InflateStatus::kBadCode;
      in_.Take(entry & 15);
      uint32_t symbol = entry >> 16;
      if (symbol < 256) {
        if (!out_.Room(1)) return InflateStatus::kTooLarge;
        out_.Put(static_cast<unsigned char>(symbol));
        continue;
      }
      if (symbol == 256) return InflateStatus::kOk;
      symbol -= 257;
      if (symbol >= 29) return InflateStatus::kBadCode;
      const std::size_t length = kLengthBase[symbol] + in_.Take(kLengthExtra[symbol]);
      entry = distances.Find(in_.Peek());
      if ((entry & 15) == 0) return InflateStatus::kBadCode;
      in_.Take(entry & 15);
      symbol = entry >> 16;
      if (symbol >= 30) return InflateStatus::kBadCode;
      const std::size_t distance = kDistanceBase[symbol] + in_.Take(kDistanceExtra[symbol]);
      if (in_.Overrun()) return InflateStatus::kTruncated;
      if (distance > out_.written()) return InflateStatus::kBadDistance;
      if (!out_.Room(length)) return InflateStatus::kTooLarge;
      out_.Copy(distance, length);
    }
  }

  Bits in_;
  Output out_;
  Table lengthCode_, literals_, distances_;
  Table fixedLiterals_, fixedDistances_;
  bool fixedBuilt_ = false;
};

}  // namespace

InflateResult Inflate(const unsigned char* data, std::size_t size, std::size_t limit,
                      std::string* out, std::size_t expected) {
  return Inflater(data, size, out, limit, expected).Run();
}

}  // namespace qx_mark::zip
