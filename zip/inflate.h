// Inflate: the raw DEFLATE format of RFC 1951, as a zip archive's deflated
// entries hold it (no zlib or gzip wrapper), decoded whole and at once.
//
// The engine carries its own because every door reads a workbook
// synchronously, the WebAssembly module included, and no zlib for that
// target comes with the system; zlib stays the tests' oracle: the fuzz
// target and a fixed-seed test hold this decoder equal to it, in what it
// accepts and in the bytes it gives.
#ifndef QX_MARK_ZIP_INFLATE_H
#define QX_MARK_ZIP_INFLATE_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace qx_mark::zip {

enum class InflateStatus : uint8_t {
  kOk,
  kTruncated,        // the data ends before its last block does
  kBadBlockType,     // block type 3
  kBadStoredLength,  // a stored block's length and its complement differ
  kBadCodeLengths,   // a dynamic block's code lengths make no prefix code
  kBadCode,          // a code its table does not hold, or a symbol outside the format
  kBadDistance,      // a distance before the first byte written
  kTooLarge,         // the output would exceed the limit given
};

struct InflateResult {
  InflateStatus status = InflateStatus::kOk;
  std::size_t consumed = 0;  // input bytes up to the end of the last block (kOk)
};

// Decodes data[0..size) into *out, which is replaced. Stops with kTooLarge
// before *out would hold more than limit bytes, so a hostile input costs at
// most limit bytes of memory, and with kTruncated when the input ends first;
// *out then holds what was decoded. expected: the size the caller was told
// the output has (a zip entry's), a hint for the first allocation only.
// Bytes after the last block are left alone.
InflateResult Inflate(const unsigned char* data, std::size_t size, std::size_t limit,
                      std::string* out, std::size_t expected = 0);

}  // namespace qx_mark::zip

#endif  // QX_MARK_ZIP_INFLATE_H
