// CRC-32 as zip archives carry it for each entry (the reflected polynomial
// 0xEDB88320, the register preset to all ones and inverted at the end), in
// the form zlib's crc32 takes: the value so far in, the value with the
// bytes added out, 0 to start.
#ifndef QX_MARK_ZIP_CRC32_H
#define QX_MARK_ZIP_CRC32_H

#include <cstddef>
#include <cstdint>

namespace qx_mark::zip {

uint32_t Crc32(const unsigned char* data, std::size_t size, uint32_t crc = 0);

}  // namespace qx_mark::zip

#endif  // QX_MARK_ZIP_CRC32_H
