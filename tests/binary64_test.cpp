// The integer binary64 steps against the hardware's doubles (round to
// nearest even, no contraction): a few hand-picked cases, then a seeded run.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "binary64.h"

namespace qx_mark::binary64 {
namespace {

Positive FromDouble(double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  return FromBits(bits);
}

uint64_t Bits(double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  return bits;
}

void ExpectMul(double v, uint32_t a) {
  EXPECT_EQ(ToBits(MulU32(FromDouble(v), a)), Bits(v * static_cast<double>(a))) << v << " * " << a;
}

void ExpectAdd(double a, double b) {
  EXPECT_EQ(ToBits(AddOrSub(FromDouble(a), FromDouble(b), false)), Bits(a + b)) << a << " + " << b;
  if (a > b) {
    EXPECT_EQ(ToBits(AddOrSub(FromDouble(a), FromDouble(b), true)), Bits(a - b)) << a << " - " << b;
  }
}

TEST(Binary64, Cases) {
  ExpectMul(0.05, 1);
  ExpectMul(0.05, 3);
  ExpectMul(1.1, 4294967295u);
  ExpectMul(1.0000000000000002, 3);  // a tie broken by the sticky bit
  ExpectMul(0x1.fffffffffffffp0, 4294967295u);
  ExpectAdd(1.2, 0.05);
  ExpectAdd(1.2, 0.15000000000000002);
  ExpectAdd(1.0, 0x1p-60);  // far below the last bit
  ExpectAdd(1.0, 0x1p-53);  // exactly half an ulp: ties to even
  ExpectAdd(0x1.0000000000001p0, 0x1p-53);
  ExpectAdd(2.0, 0x1.fffffffffffffp0);  // cancellation
}

TEST(Binary64, RandomAgainstHardware) {
  std::mt19937_64 rng(53);
  auto random = [&rng] {
    const uint64_t mantissa = rng() & 0xFFFFFFFFFFFFFull;
    const uint64_t exponent = 1023 - 40 + rng() % 80;
    const uint64_t bits = (exponent << 52) | mantissa;
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
  };
  for (int i = 0; i < 1000000; ++i) {
    const double a = random();
    double b = random();
    if (i % 4 == 0) b = a * (1 + static_cast<double>(rng() % 16) * 0x1p-52);  // near a
    ExpectMul(a, static_cast<uint32_t>(rng() >> 32) | 1u);
    ExpectMul(a, static_cast<uint32_t>(rng() % 16) + 1u);
    ExpectAdd(a, b);
    ExpectAdd(b, a);
    if (HasFailure()) return;
  }
}

}  // namespace
}  // namespace qx_mark::binary64
