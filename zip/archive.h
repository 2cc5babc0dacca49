// Archive: a zip archive read from its bytes in memory (the whole file), as
// a workbook is one. Its central directory is read and checked whole when
// it is opened; an entry's bytes are given on demand, stored or deflated,
// their CRC-32 checked.
//
// Only what a workbook needs is taken, and anything else is refused with
// its own status, so that the one who sees it can be told what to do:
// ZIP64, encryption, methods other than stored (0) and deflate (8), split
// archives. The names must be safe and unique, the entries inside the data
// area and apart from each other, their local headers agreeing with the
// central directory.
//
// Bounds, so that a hostile archive costs bounded memory and time (Limits;
// the defaults are far above any class's workbook):
//   - the archive:           64 MiB;
//   - each entry read:       256 MiB inflated;
//   - all entries read:      512 MiB inflated, together;
//   - a deflated entry may not declare more than 1,032 bytes for each byte
//     it holds, plus 1,032 (deflate's ceiling: at best a copy of 258 bytes
//     for two bits), so that the size an entry declares is never trusted
//     beyond what its bytes could give.
// Opening costs time and memory linear in the archive's size; reading an
// entry costs its declared size at most, which the bounds above cap.
#ifndef QX_MARK_ZIP_ARCHIVE_H
#define QX_MARK_ZIP_ARCHIVE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qx_mark::zip {

enum class ArchiveStatus : uint8_t {
  kOk,
  kNotZip,             // no end of central directory, and no zip signature at the start
  kArchiveTooLarge,    // more bytes than Limits::archive
  kZip64,              // a ZIP64 record, or a count, size or offset saturated for one
  kSplit,              // spread over several disks
  kEncrypted,          // an entry encrypted (any scheme), or the directory itself
  kUnsupportedMethod,  // an entry neither stored nor deflated
  kUnsafeName,         // "..", "." or empty segments, a leading "/", "\", NUL
  kDuplicateName,      // two entries named alike, ASCII letters' case aside
  kOutsideData,        // an entry's header or bytes past the data area's end
  kOverlap,            // two entries sharing bytes
  kNameMismatch,       // a local header naming another entry than the directory does
  kRatioTooHigh,       // a deflated entry declaring more than deflate could give
  kEntryTooLarge,      // an entry read declaring more than Limits::entry
  kTotalTooLarge,      // the entries read together past Limits::total
  kDamaged,            // cut short, a bad record, a bad deflate stream, a bad CRC-32
};

struct Limits {
  std::size_t archive = std::size_t{64} << 20;
  std::size_t entry = std::size_t{256} << 20;
  std::size_t total = std::size_t{512} << 20;
};

inline constexpr uint64_t kMaxDeflateRatio = 1032;

struct Entry {
  std::string name;     // as the central directory holds it
  uint16_t method = 0;  // 0 stored, 8 deflated
  uint16_t flags = 0;   // the general purpose bits (bit 3: a data descriptor follows)
  uint32_t crc = 0;
  uint32_t compressedSize = 0;
  uint32_t size = 0;         // inflated
  uint32_t localOffset = 0;  // the local header
  uint32_t dataOffset = 0;   // the entry's stored or deflated bytes, compressedSize of them
};

class Archive {
 public:
  // Reads and checks the directory of data[0..size), which must outlive the
  // archive. On anything but kOk, entries() is empty.
  ArchiveStatus Open(const unsigned char* data, std::size_t size, const Limits& limits = {});

  // In the central directory's order.
  const std::vector<Entry>& entries() const { return entries_; }
  // The entry of that name, ASCII letters' case aside (as names are unique
  // that way); nullptr when there is none.
  const Entry* Find(std::string_view name) const;

  // The entry's bytes, inflated and checked, into *out (replaced; empty
  // unless kOk). Counts its declared size toward Limits::total, read or
  // refused, so that reading an entry again costs again.
  ArchiveStatus Read(const Entry& entry, std::string* out);

 private:
  const unsigned char* data_ = nullptr;
  std::size_t size_ = 0;
  Limits limits_;
  uint64_t read_ = 0;
  std::vector<Entry> entries_;
};

}  // namespace qx_mark::zip

#endif  // QX_MARK_ZIP_ARCHIVE_H
