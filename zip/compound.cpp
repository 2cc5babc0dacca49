#include "zip/compound.h"

#include <cstring>

namespace qx_mark::zip {
namespace {

constexpr uint32_t kEndOfChain = 0xfffffffe;
constexpr std::size_t kHeaderFat = 109;  // allocation table sectors the header lists itself
constexpr std::size_t kEntrySize = 128;  // a directory entry

uint16_t U16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t U32(const unsigned char* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

class Compound {
 public:
  Compound(const unsigned char* data, std::size_t size, unsigned shift)
      : data_(data), size_(size), sectorSize_(std::size_t{1} << shift) {
    // Sector s starts at (s + 1) sectors; the last may be cut short.
    sectors_ = (size + sectorSize_ - 1) / sectorSize_ - 1;
  }

  std::size_t sectors() const { return sectors_; }

  // Sector s's first byte and how many of its bytes the file holds;
  // nullptr when s is not in the file.
  const unsigned char* Sector(uint32_t s, std::size_t* n) const {
    if (s >= sectors_) return nullptr;
    const std::size_t at = (std::size_t{s} + 1) * sectorSize_;
    *n = size_ - at < sectorSize_ ? size_ - at : sectorSize_;
    return data_ + at;
  }

  // The sector after s in its chain, from the allocation table; false when
  // the table cannot say.
  bool Next(uint32_t s, uint32_t* next) const {
    const std::size_t perSector = sectorSize_ / 4;
    uint32_t fat;
    if (!FatSector(s / perSector, &fat)) return false;
    std::size_t n;
    const unsigned char* p = Sector(fat, &n);
    const std::size_t at = s % perSector * 4;
    if (p == nullptr || at + 4 > n) return false;
    *next = U32(p + at);
    return true;
  }

 private:
  // The index'th sector of the allocation table: the header lists the first
  // 109, a chain of sectors the rest, each ending with the next's number.
  bool FatSector(std::size_t index, uint32_t* fat) const {
    if (index < kHeaderFat) {
      *fat = U32(data_ + 0x4c + index * 4);
      return true;
    }
    index -= kHeaderFat;
    const std::size_t perSector = sectorSize_ / 4 - 1;
    uint32_t s = U32(data_ + 0x44);
    for (std::size_t step = index / perSector; step > 0; --step) {
      std::size_t n;
      const unsigned char* p = Sector(s, &n);
      if (p == nullptr || n < sectorSize_) return false;
      s = U32(p + perSector * 4);
    }
    std::size_t n;
    const unsigned char* p = Sector(s, &n);
    const std::size_t at = index % perSector * 4;
    if (p == nullptr || at + 4 > n) return false;
    *fat = U32(p + at);
    return true;
  }

  const unsigned char* data_;
  std::size_t size_;
  std::size_t sectorSize_;
  std::size_t sectors_;
};

// A directory entry's name, UTF-16LE with its terminating NUL counted.
bool Named(const unsigned char* entry, const char* name) {
  const std::size_t length = std::strlen(name);
  if (U16(entry + 0x40) != (length + 1) * 2) return false;
  for (std::size_t i = 0; i < length; ++i) {
    if (entry[2 * i] != static_cast<unsigned char>(name[i]) || entry[2 * i + 1] != 0) return false;
  }
  return true;
}

}  // namespace

CompoundKind ReadCompoundFile(const unsigned char* data, std::size_t size) {
  static const unsigned char kSignature[8] = {0xd0, 0xcf, 0x11, 0xe0, 0xa1, 0xb1, 0x1a, 0xe1};
  if (size < 8 || std::memcmp(data, kSignature, 8) != 0) return CompoundKind::kNotCompound;
  if (size < 512 || U16(data + 0x1c) != 0xfffe) return CompoundKind::kDamaged;
  // 512-byte sectors (version 3) or 4,096-byte ones (version 4).
  const unsigned shift = U16(data + 0x1e);
  if (shift != 9 && shift != 12) return CompoundKind::kDamaged;
  const Compound file(data, size, shift);
  // The directory's chain: a step for each sector at most, else it loops.
  uint32_t s = U32(data + 0x30);
  bool root = true;
  for (std::size_t steps = 0; s != kEndOfChain; ++steps) {
    std::size_t n;
    const unsigned char* sector = file.Sector(s, &n);
    if (sector == nullptr || steps == file.sectors()) return CompoundKind::kDamaged;
    for (std::size_t at = 0; at + kEntrySize <= n; at += kEntrySize) {
      const unsigned char* entry = sector + at;
      const unsigned char type = entry[0x42];
      // The first entry is the root storage's.
      if (root && type != 5) return CompoundKind::kDamaged;
      root = false;
      if (type == 2 && Named(entry, "EncryptedPackage")) return CompoundKind::kEncryptedPackage;
    }
    if (!file.Next(s, &s)) return CompoundKind::kDamaged;
  }
  return root ? CompoundKind::kDamaged : CompoundKind::kPlain;
}

}  // namespace qx_mark::zip
