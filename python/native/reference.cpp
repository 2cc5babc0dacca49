// The native reference for the package's tests and benchmark: GetScore from
// the shipped shared library, called in a plain loop.
//
//   qx_mark_reference grade IN OUT   IN: records of six int32 (total, errors1,
//                                    errors2, errors3, duration, ladder select);
//                                    OUT: per record the int32 score and the
//                                    label's 12 bytes (NUL-padded)
//   qx_mark_reference time IN        ns per GetScore call over IN's records
#include <QX_Mark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

bool ReadRecords(const char* path, std::vector<int32_t>* values) {
  std::FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return false;
  int32_t chunk[6 * 4096];
  std::size_t n;
  while ((n = std::fread(chunk, sizeof(int32_t), 6 * 4096, f)) > 0) {
    values->insert(values->end(), chunk, chunk + n);
  }
  const bool ok = std::ferror(f) == 0 && values->size() % 6 == 0;
  std::fclose(f);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  const bool grade = argc == 4 && std::strcmp(argv[1], "grade") == 0;
  const bool time = argc == 3 && std::strcmp(argv[1], "time") == 0;
  if (!grade && !time) {
    std::fputs("usage: qx_mark_reference grade IN OUT | time IN\n", stderr);
    return 2;
  }
  std::vector<int32_t> v;
  if (!ReadRecords(argv[2], &v)) {
    std::fprintf(stderr, "qx_mark_reference: cannot read %s\n", argv[2]);
    return 2;
  }
  const std::size_t count = v.size() / 6;
  if (time && count == 0) {
    std::fprintf(stderr, "qx_mark_reference: %s holds no records\n", argv[2]);
    return 2;
  }
  if (time) {
    // Repeated until a second has passed; the checksum keeps the calls.
    unsigned char label[QX_MARK_GRADE_TEXT_SIZE];
    uint32_t checksum = 0;
    std::size_t calls = 0;
    const auto start = std::chrono::steady_clock::now();
    double seconds = 0;
    do {
      for (std::size_t i = 0; i < count; ++i) {
        const int32_t* r = &v[i * 6];
        checksum +=
            static_cast<uint32_t>(GetScore(r[0], r[1], r[2], r[3], 0, 0, r[4], r[5], label));
        checksum += label[1];
      }
      calls += count;
      seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    } while (seconds < 1.0);
    std::printf("%.3f ns per call (%zu calls, checksum %u)\n",
                seconds * 1e9 / static_cast<double>(calls), calls, checksum);
    return 0;
  }
  std::FILE* out = std::fopen(argv[3], "wb");
  if (out == nullptr) {
    std::fprintf(stderr, "qx_mark_reference: cannot write %s\n", argv[3]);
    return 2;
  }
  for (std::size_t i = 0; i < count; ++i) {
    const int32_t* r = &v[i * 6];
    unsigned char row[16] = {};
    const int32_t score = GetScore(r[0], r[1], r[2], r[3], 0, 0, r[4], r[5], row + 4);
    std::memcpy(row, &score, 4);
    std::fwrite(row, 1, 16, out);
  }
  if (std::fclose(out) != 0) {
    std::fprintf(stderr, "qx_mark_reference: cannot write %s\n", argv[3]);
    return 2;
  }
  return 0;
}
