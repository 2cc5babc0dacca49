// The engine's inflate against zlib on arbitrary bytes: the same streams
// accepted, the same bytes out and the same bytes consumed; a stream whose
// output passes the limit is refused as too large, never decoded further.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "zip/inflate.h"

namespace {

constexpr std::size_t kLimit = std::size_t{1} << 16;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::string ours;
  const qx_mark::zip::InflateResult result = qx_mark::zip::Inflate(data, size, kLimit, &ours);

  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) std::abort();
  std::string theirs(kLimit + 1, '\0');
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = static_cast<uInt>(size);
  z.next_out = reinterpret_cast<Bytef*>(&theirs[0]);
  z.avail_out = static_cast<uInt>(theirs.size());
  const int status = inflate(&z, Z_FINISH);
  theirs.resize(z.total_out);
  const std::size_t consumed = z.total_in;
  inflateEnd(&z);

  const bool ok = result.status == qx_mark::zip::InflateStatus::kOk;
  if (status == Z_STREAM_END && theirs.size() <= kLimit) {
    if (!ok || ours != theirs || result.consumed != consumed) std::abort();
  } else if (status == Z_STREAM_END || (status == Z_BUF_ERROR && z.avail_out == 0)) {
    // More than the limit: refused as such.
    if (result.status != qx_mark::zip::InflateStatus::kTooLarge) std::abort();
  } else if (ok) {
    std::abort();
  }
  return 0;
}
