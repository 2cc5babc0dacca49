// Every net in 32 bits for error sums -3 to 3: GetScore, and the emulation
// without its shortcut, against the hardware-double model. Takes minutes on
// many cores; run it by hand or through ctest with QX_MARK_EXHAUSTIVE=ON.
//   qx_mark_exhaustive [threads]
#include "QX_Mark.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "reference_model.h"
#include "score.h"

int main(int argc, char** argv) {
  unsigned threads =
      argc > 1 ? static_cast<unsigned>(std::atoi(argv[1])) : std::thread::hardware_concurrency();
  if (threads == 0) threads = 1;
  std::atomic<uint64_t> checked{0}, failures{0};
  for (int32_t e = -3; e <= 3; ++e) {
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) {
      pool.emplace_back([&, t] {
        uint64_t local_checked = 0, local_failures = 0;
        // Slice the 2^32 nets into interleaved blocks of 2^16.
        for (uint64_t block = t; block < (1ull << 16); block += threads) {
          for (uint64_t low = 0; low < (1ull << 16); ++low) {
            const auto net = static_cast<int32_t>(static_cast<uint32_t>((block << 16) | low));
            const int32_t want = reference::Score(net, e);
            // net as total with e as errors1 gives exactly this net and sum.
            const int32_t got = GetScore(net, e, 0, 0, 0, 0, 300, 0, nullptr);
            const int32_t emulated = qx_mark::BonusScoreEmulated(net, e);
            if (got != want || emulated != want) {
              if (local_failures < 5) {
                std::fprintf(stderr, "net %d errorSum %d: want %d, GetScore %d, emulation %d\n",
                             net, e, want, got, emulated);
              }
              ++local_failures;
            }
            ++local_checked;
          }
        }
        checked += local_checked;
        failures += local_failures;
      });
    }
    for (auto& th : pool) th.join();
    std::printf("error sum %2d: done\n", e);
    std::fflush(stdout);
  }
  std::printf("%llu nets checked, %llu mismatches\n",
              static_cast<unsigned long long>(checked.load()),
              static_cast<unsigned long long>(failures.load()));
  return failures.load() == 0 ? 0 : 1;
}
