/*
 * Computes the zip CRC-32 eight bytes at a time: compile-time tables give each byte's effect
 * followed by k zero bytes, and Crc32 XORs eight lookups per step, finishing the last bytes one by
 * one.
 */
#include "zip/crc32.h"

#include <array>

namespace qx_mark::zip {
namespace {

// Eight tables, so that eight bytes are taken a step (tables[k][b]: byte b
// followed by k zero bytes).
using Tables = std::array<std::array<uint32_t, 256>, 8>;

constexpr Tables MakeTables() {
  Tables t{};
  for (uint32_t b = 0; b < 256; ++b) {
    uint32_t c = b;
    for (int i = 0; i < 8; ++i) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[0][b] = c;
  }
  for (uint32_t b = 0; b < 256; ++b) {
    // One more zero byte after t[k-1][b]: its low byte looked up again, the rest shifted down.
    for (std::size_t k = 1; k < 8; ++k) t[k][b] = t[0][t[k - 1][b] & 0xff] ^ (t[k - 1][b] >> 8);
  }
  return t;
}

constexpr Tables kTables = MakeTables();

}  // namespace

uint32_t Crc32(const unsigned char* data, std::size_t size, uint32_t crc) {
  uint32_t c = ~crc;
  for (; size >= 8; size -= 8, data += 8) {
    const uint32_t low = c ^ (uint32_t{data[0]} | uint32_t{data[1]} << 8 | uint32_t{data[2]} << 16 |
                              uint32_t{data[3]} << 24);
    // A byte's table is the number of bytes after it in the step, so data[7] uses table 0.
    c = kTables[7][low & 0xff] ^ kTables[6][low >> 8 & 0xff] ^ kTables[5][low >> 16 & 0xff] ^
        kTables[4][low >> 24] ^ kTables[3][data[4]] ^ kTables[2][data[5]] ^ kTables[1][data[6]] ^
        kTables[0][data[7]];
  }
  // The 0 to 7 bytes left, one at a time.
  for (; size > 0; --size, ++data) c = kTables[0][(c ^ *data) & 0xff] ^ (c >> 8);
  return ~c;
}

}  // namespace qx_mark::zip
