// The zip archive reader on arbitrary bytes, every entry read within small
// caps: it never reads outside the bytes, an entry read is as its directory
// says (size and CRC-32), a refused one leaves nothing, and what is read
// stays within each entry's cap and the total. The compound file reader
// runs on the same bytes. Memory past the caps is caught by the run's
// -malloc_limit_mb.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "zip/archive.h"
#include "zip/compound.h"
#include "zip/crc32.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using qx_mark::zip::ArchiveStatus;
  qx_mark::zip::Limits limits;
  limits.archive = 12000;
  limits.entry = std::size_t{1} << 18;
  limits.total = std::size_t{1} << 19;
  qx_mark::zip::Archive archive;
  const ArchiveStatus opened = archive.Open(data, size, limits);
  if (opened != ArchiveStatus::kOk && !archive.entries().empty()) std::abort();
  if (opened == ArchiveStatus::kOk && size > limits.archive) std::abort();
  std::size_t total = 0;
  for (const qx_mark::zip::Entry& e : archive.entries()) {
    if (uint64_t{e.dataOffset} + e.compressedSize > size || e.localOffset >= e.dataOffset) {
      std::abort();
    }
    std::string out;
    const ArchiveStatus read = archive.Read(e, &out);
    if (read == ArchiveStatus::kOk) {
      const auto* bytes = reinterpret_cast<const unsigned char*>(out.data());
      if (out.size() != e.size || qx_mark::zip::Crc32(bytes, out.size()) != e.crc) std::abort();
    } else if (!out.empty()) {
      std::abort();
    }
    if (out.size() > limits.entry) std::abort();
    total += out.size();
  }
  if (total > limits.total) std::abort();
  qx_mark::zip::ReadCompoundFile(data, size);
  return 0;
}
