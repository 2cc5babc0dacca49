// ns per call of GetScore on realistic attempts, beside the straightforward
// hardware-double version, in the same run.
#include <benchmark/benchmark.h>

#include <QX_Mark.h>

#include <random>
#include <vector>

#include "straightforward.h"

namespace {

struct Attempt {
  int32_t total, errors1, errors2, errors3, duration, ladder;
};

// Totals 0 to 5000, a few errors (most attempts near error-free), durations
// around 300, both ladders. Fixed seed: every run grades the same attempts.
const std::vector<Attempt>& Attempts() {
  static const std::vector<Attempt> attempts = [] {
    std::mt19937 rng(300);
    std::uniform_int_distribution<int32_t> total(0, 5000), duration(240, 360), errors(0, 9);
    std::vector<Attempt> v(1 << 14);
    for (Attempt& a : v) {
      const int32_t e = errors(rng);
      a = {total(rng),     e <= 5 ? 0 : e - 5, e == 9 ? 2 : 0,
           e == 8 ? 1 : 0, duration(rng),      static_cast<int32_t>(rng() & 1)};
    }
    return v;
  }();
  return attempts;
}

void BM_GetScore(benchmark::State& state) {
  const auto& attempts = Attempts();
  unsigned char text[QX_MARK_GRADE_TEXT_SIZE];
  size_t i = 0;
  for (auto _ : state) {
    const Attempt& a = attempts[i++ & (attempts.size() - 1)];
    benchmark::DoNotOptimize(
        GetScore(a.total, a.errors1, a.errors2, a.errors3, 0, 0, a.duration, a.ladder, text));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_GetScore);

void BM_Straightforward(benchmark::State& state) {
  const auto& attempts = Attempts();
  char text[QX_MARK_GRADE_TEXT_SIZE];
  size_t i = 0;
  for (auto _ : state) {
    const Attempt& a = attempts[i++ & (attempts.size() - 1)];
    benchmark::DoNotOptimize(StraightforwardGetScore(a.total, a.errors1, a.errors2, a.errors3,
                                                     a.duration, a.ladder, text));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Straightforward);

}  // namespace

BENCHMARK_MAIN();
