/*
 * Checks a whole in-memory zip archive once, then serves its entries on demand. Open resets the
 * shared state and runs ReadDirectory, which finds the end record, walks the central directory
 * into entries_, and compares each one against its local header, the data area and the other
 * entries. Read then bounds, copies or inflates, and checksums one entry, adding to read_, the
 * running total across calls. Open must succeed before Read is given entries from entries().
 */
#include "zip/archive.h"

#include <algorithm>
#include <cstring>

#include "zip/crc32.h"
#include "zip/inflate.h"

namespace qx_mark::zip {
namespace {

// These fixed sizes are where each record's variable-length name, extra field and comment begin.
constexpr std::size_t kEndSize = 22;      // the end of central directory record
constexpr std::size_t kCentralSize = 46;  // a central directory header, before its name
constexpr std::size_t kLocalSize = 30;    // a local header, before its name
constexpr std::size_t kMaxComment = 0xffff;

// All zip fields are little-endian; the callers check that the bytes read lie within the data.
uint16_t U16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t U32(const unsigned char* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
// Zip records open with "PK" and two bytes: 1,2 for a central header, 3,4 for a local header, 5,6
// for the end record, and 6,7 for the ZIP64 locator.
bool Signature(const unsigned char* p, unsigned char a, unsigned char b) {
  return p[0] == 'P' && p[1] == 'K' && p[2] == a && p[3] == b;
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

// A relative path of non-empty segments other than "." and "..", parted by
// "/" only; one "/" may end it (a folder's entry).
bool SafeName(std::string_view name) {
  // For example, "xl/" and "xl/a.xml" pass, while "/a", "a//b", "./a" and "a\\b" are refused.
  if (name.empty() || name.front() == '/') return false;
  if (name.find('\\') != std::string_view::npos || name.find('\0') != std::string_view::npos) {
    return false;
  }
  // Only one trailing slash is dropped, so "a//" still leaves an empty segment.
  if (name.back() == '/') name.remove_suffix(1);
  for (;;) {
    const std::size_t slash = name.find('/');
    const std::string_view segment = name.substr(0, slash);
    if (segment.empty() || segment == "." || segment == "..") return false;
    if (slash == std::string_view::npos) return true;
    name.remove_prefix(slash + 1);
  }
}

// The end of central directory record: the last signature whose comment
// reaches exactly to the end of the data.
const unsigned char* FindEnd(const unsigned char* data, std::size_t size) {
  // The end record can hold a comment of at most 0xffff bytes, so only that many positions before
  // the last possible start are searched.
  if (size < kEndSize) return nullptr;
  const std::size_t last = size - kEndSize;
  const std::size_t first = last > kMaxComment ? last - kMaxComment : 0;
  // Walks down from last to first inclusive without wrapping when first is 0. For example, a
  // 100-byte archive with no comment is found at offset 78, where 78 + 22 + 0 equals 100.
  for (std::size_t at = last + 1; at-- > first;) {
    const unsigned char* p = data + at;
    if (Signature(p, 5, 6) && at + kEndSize + U16(p + 20) == size) return p;
  }
  return nullptr;
}

ArchiveStatus ReadDirectory(const unsigned char* data, std::size_t size,
                            std::vector<Entry>* entries) {
  const unsigned char* end = FindEnd(data, size);
  if (end == nullptr) {
    // The start of an archive whose end is gone.
    const bool zip = size >= 4 && (Signature(data, 3, 4) || Signature(data, 5, 6));
    return zip ? ArchiveStatus::kDamaged : ArchiveStatus::kNotZip;
  }
  const std::size_t endAt = static_cast<std::size_t>(end - data);
  // A ZIP64 locator is 20 bytes and stands just before the end record.
  if (endAt >= 20 && Signature(end - 20, 6, 7)) return ArchiveStatus::kZip64;
  const uint16_t count = U16(end + 10);
  const uint32_t directorySize = U32(end + 12);
  const uint32_t directoryAt = U32(end + 16);
  if (count == 0xffff || directorySize == 0xffffffff || directoryAt == 0xffffffff) {
    return ArchiveStatus::kZip64;
  }
  // The disk numbers must be zero, and the count on this disk must equal the total.
  if (U16(end + 4) != 0 || U16(end + 6) != 0 || U16(end + 8) != count) {
    return ArchiveStatus::kSplit;
  }
  // The sum is taken in 64 bits so that two large 32-bit fields cannot wrap past the check.
  if (uint64_t{directoryAt} + directorySize > endAt) return ArchiveStatus::kDamaged;

  entries->reserve(count);
  const unsigned char* p = data + directoryAt;
  const unsigned char* const directoryEnd = p + directorySize;
  for (uint32_t i = 0; i < count; ++i) {
    if (static_cast<std::size_t>(directoryEnd - p) < kCentralSize || !Signature(p, 1, 2)) {
      return ArchiveStatus::kDamaged;
    }
    const std::size_t nameSize = U16(p + 28);
    // A record's length adds its name, extra field and comment lengths to the fixed part, and all
    // of it must lie before the directory's end.
    const std::size_t record = kCentralSize + nameSize + U16(p + 30) + U16(p + 32);
    if (static_cast<std::size_t>(directoryEnd - p) < record) return ArchiveStatus::kDamaged;
    Entry e;
    e.flags = U16(p + 8);
    e.method = U16(p + 10);
    e.crc = U32(p + 16);
    e.compressedSize = U32(p + 20);
    e.size = U32(p + 24);
    e.localOffset = U32(p + 42);
    e.name.assign(reinterpret_cast<const char*>(p + kCentralSize), nameSize);
    if (e.compressedSize == 0xffffffff || e.size == 0xffffffff || e.localOffset == 0xffffffff) {
      return ArchiveStatus::kZip64;
    }
    if (U16(p + 34) != 0) return ArchiveStatus::kSplit;
    // Bit 0: encrypted; 6: strongly encrypted; 13: the directory masked.
    // Method 99 is AES encryption's.
    if ((e.flags & 0x2041) != 0 || e.method == 99) return ArchiveStatus::kEncrypted;
    if (e.method != 0 && e.method != 8) return ArchiveStatus::kUnsupportedMethod;
    if (!SafeName(e.name)) return ArchiveStatus::kUnsafeName;
    entries->push_back(std::move(e));
    p += record;
  }
  // The count must consume the directory exactly; leftover bytes mean it was miscounted.
  if (p != directoryEnd) return ArchiveStatus::kDamaged;

  std::vector<std::string> folded;
  folded.reserve(entries->size());
  for (const Entry& e : *entries) {
    folded.push_back(e.name);
    for (char& c : folded.back()) c = Lower(c);
  }
  // Sorting the case-folded names brings names that are alike regardless of case next to each
  // other, so one adjacent pass finds them all.
  std::sort(folded.begin(), folded.end());
  if (std::adjacent_find(folded.begin(), folded.end()) != folded.end()) {
    return ArchiveStatus::kDuplicateName;
  }

  // The data area: everything before the central directory.
  const uint64_t area = directoryAt;
  for (Entry& e : *entries) {
    if (uint64_t{e.localOffset} + kLocalSize > area) return ArchiveStatus::kOutsideData;
    const unsigned char* local = data + e.localOffset;
    if (!Signature(local, 3, 4)) return ArchiveStatus::kDamaged;
    const std::size_t nameSize = U16(local + 26);
    // The local header's own name and extra lengths are used, because its extra field may differ
    // in length from the central one.
    const uint64_t dataAt = uint64_t{e.localOffset} + kLocalSize + nameSize + U16(local + 28);
    // The name's bytes are checked to lie in the area before they are compared.
    if (uint64_t{e.localOffset} + kLocalSize + nameSize > area) return ArchiveStatus::kOutsideData;
    if (std::string_view(reinterpret_cast<const char*>(local + kLocalSize), nameSize) != e.name) {
      return ArchiveStatus::kNameMismatch;
    }
    if ((U16(local + 6) & 0x2041) != 0) return ArchiveStatus::kEncrypted;
    if (U16(local + 8) != e.method) return ArchiveStatus::kDamaged;
    if (dataAt + e.compressedSize > area) return ArchiveStatus::kOutsideData;
    // The cast keeps every value, since dataAt is at most area, which came from a 32-bit field.
    e.dataOffset = static_cast<uint32_t>(dataAt);
    if (e.method == 0 && e.compressedSize != e.size) return ArchiveStatus::kDamaged;
    // For example, a deflated entry with 10 bytes may declare at most 11 × 1032 = 11352 bytes
    // inflated.
    if (e.method == 8 && e.size > (uint64_t{e.compressedSize} + 1) * kMaxDeflateRatio) {
      return ArchiveStatus::kRatioTooHigh;
    }
  }

  // Each entry's header and bytes end before the next entry's header.
  std::vector<const Entry*> byOffset;
  byOffset.reserve(entries->size());
  for (const Entry& e : *entries) byOffset.push_back(&e);
  std::sort(byOffset.begin(), byOffset.end(),
            [](const Entry* a, const Entry* b) { return a->localOffset < b->localOffset; });
  for (std::size_t i = 1; i < byOffset.size(); ++i) {
    const Entry& before = *byOffset[i - 1];
    // Sorting by local offset means each entry only needs comparing with the next one. Two entries
    // sharing a local offset fail too, since dataOffset is always at least 30 bytes past its own
    // header.
    if (uint64_t{before.dataOffset} + before.compressedSize > byOffset[i]->localOffset) {
      return ArchiveStatus::kOverlap;
    }
  }
  return ArchiveStatus::kOk;
}

}  // namespace

ArchiveStatus Archive::Open(const unsigned char* data, std::size_t size, const Limits& limits) {
  data_ = data;
  size_ = size;
  limits_ = limits;
  read_ = 0;
  entries_.clear();
  // The state is reset before this check, so a refused archive leaves no entries and no earlier
  // count in read_.
  if (size > limits.archive) return ArchiveStatus::kArchiveTooLarge;
  const ArchiveStatus status = ReadDirectory(data, size, &entries_);
  if (status != ArchiveStatus::kOk) entries_.clear();
  return status;
}

// A linear search; names are unique regardless of ASCII case, so at most one entry can match.
const Entry* Archive::Find(std::string_view name) const {
  for (const Entry& e : entries_) {
    if (SameName(e.name, name)) return &e;
  }
  return nullptr;
}

ArchiveStatus Archive::Read(const Entry& entry, std::string* out) {
  out->clear();
  // Any entry's bytes lie within the data (Open checked it); one made up
  // by the caller is held to that too.
  if (uint64_t{entry.dataOffset} + entry.compressedSize > size_) return ArchiveStatus::kDamaged;
  if (entry.size > limits_.entry) return ArchiveStatus::kEntryTooLarge;
  // The min keeps the subtraction from wrapping if read_ were past the total. For example, with a
  // total of 512 MiB and 500 MiB already read, a 20 MiB entry sees 12 MiB left and is refused.
  if (entry.size > limits_.total - std::min<uint64_t>(read_, limits_.total)) {
    return ArchiveStatus::kTotalTooLarge;
  }
  // The size is counted before decoding, so an entry that turns out damaged still uses up its
  // share.
  read_ += entry.size;
  const unsigned char* bytes = data_ + entry.dataOffset;
  if (entry.method == 0) {
    if (entry.compressedSize != entry.size) return ArchiveStatus::kDamaged;
    out->assign(reinterpret_cast<const char*>(bytes), entry.size);
  } else if (entry.method == 8) {
    const InflateResult r = Inflate(bytes, entry.compressedSize, entry.size, out, entry.size);
    // The inflated bytes must equal the declared size exactly, neither short nor long.
    if (r.status != InflateStatus::kOk || out->size() != entry.size) {
      out->clear();
      return ArchiveStatus::kDamaged;
    }
  } else {
    return ArchiveStatus::kUnsupportedMethod;
  }
  // The checksum is computed over the output after it is copied or inflated, so a stored entry is
  // checked the same way as a deflated one.
  if (Crc32(reinterpret_cast<const unsigned char*>(out->data()), out->size()) != entry.crc) {
    out->clear();
    return ArchiveStatus::kDamaged;
  }
  return ArchiveStatus::kOk;
}

}  // namespace qx_mark::zip
