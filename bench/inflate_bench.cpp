// The engine's inflate beside zlib's on the same stream: a worksheet's XML
// of 100,000 students' rows as a spreadsheet writes it, deflated by zlib at
// its default level (as LibreOffice and Excel deflate a workbook's
// entries). Bytes per second are of the inflated sheet.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "zip/inflate.h"

namespace {

struct Sheet {
  std::string xml;
  std::vector<unsigned char> deflated;
};

const Sheet& TheSheet() {
  static const Sheet sheet = [] {
    Sheet s;
    s.xml = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<worksheet><sheetData>";
    char row[512];
    for (int r = 2; r <= 100001; ++r) {
      std::snprintf(
          row, sizeof row,
          "<row r=\"%d\" spans=\"1:8\"><c r=\"A%d\"><v>%d</v></c><c r=\"B%d\" t=\"s\"><v>%d</v>"
          "</c><c r=\"C%d\"><v>%d</v></c><c r=\"D%d\"><v>%d</v></c><c r=\"E%d\"><v>%d</v></c>"
          "<c r=\"F%d\"><v>0</v></c><c r=\"G%d\"><v>%d</v></c><c r=\"H%d\" t=\"s\"><v>%d</v>"
          "</c></row>",
          r, r, r - 1, r, (r * 37) % 4999, r, (r * 7919) % 6000, r, r % 6, r, r % 3, r, r,
          r % 7 ? 300 : 600, r, r % 2);
      s.xml += row;
    }
    s.xml += "</sheetData></worksheet>";
    z_stream z{};
    deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    s.deflated.resize(deflateBound(&z, s.xml.size()));
    z.next_in = reinterpret_cast<Bytef*>(&s.xml[0]);
    z.avail_in = static_cast<uInt>(s.xml.size());
    z.next_out = s.deflated.data();
    z.avail_out = static_cast<uInt>(s.deflated.size());
    deflate(&z, Z_FINISH);
    s.deflated.resize(z.total_out);
    deflateEnd(&z);
    return s;
  }();
  return sheet;
}

void Engine(benchmark::State& state) {
  const Sheet& sheet = TheSheet();
  std::string out;
  for (auto _ : state) {
    const auto result = qx_mark::zip::Inflate(sheet.deflated.data(), sheet.deflated.size(),
                                              std::size_t{1} << 30, &out, sheet.xml.size());
    if (result.status != qx_mark::zip::InflateStatus::kOk || out != sheet.xml) {
      state.SkipWithError("the engine's inflate gave other bytes");
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * sheet.xml.size()));
}

void Zlib(benchmark::State& state) {
  const Sheet& sheet = TheSheet();
  for (auto _ : state) {
    // Into a string of the known size, as the engine's output is made.
    std::string out(sheet.xml.size(), '\0');
    z_stream z{};
    inflateInit2(&z, -15);
    z.next_in = const_cast<Bytef*>(sheet.deflated.data());
    z.avail_in = static_cast<uInt>(sheet.deflated.size());
    z.next_out = reinterpret_cast<Bytef*>(&out[0]);
    z.avail_out = static_cast<uInt>(out.size());
    const int status = inflate(&z, Z_FINISH);
    inflateEnd(&z);
    if (status != Z_STREAM_END || out != sheet.xml) state.SkipWithError("zlib gave other bytes");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * sheet.xml.size()));
}

BENCHMARK(Engine)->Unit(benchmark::kMillisecond);
BENCHMARK(Zlib)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
