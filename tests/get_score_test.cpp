#include "QX_Mark.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "reference_model.h"
#include "utf8.h"

namespace {

struct Call {
  int32_t total, errors1, errors2, errors3;
  int32_t duration = 300;
  int32_t ladder = 0;
};

struct Expected {
  int32_t score;
  std::string grade;
};

Expected Grade(const Call& c, int32_t reserved1 = 0, int32_t reserved2 = 0) {
  unsigned char text[QX_MARK_GRADE_TEXT_SIZE + 5];
  std::memset(text, 0xFF, sizeof text);
  const int32_t score = GetScore(c.total, c.errors1, c.errors2, c.errors3, reserved1, reserved2,
                                 c.duration, c.ladder, text);
  return {score, Cp932ToUtf8(text)};
}

struct Case {
  Call call;
  int32_t score;
  const char* grade;
};

// Attempts whose result shows one rule each: the bonus and its rounding, the
// doubled weight of the deducted error counts, the nine-error cut, the
// duration normalisation (grade only), the 16-bit reads, and wrapping.
const Case kCases[] = {
    {{100, 0, 0, 0}, 120, "１０級－Ｅ"},
    {{100, 1, 0, 0}, 114, "１０級－Ｅ"},
    {{100, 0, 1, 0}, 113, "１０級－Ｅ"},
    {{100, 2, 0, 0}, 108, "１０級－Ｅ"},
    {{100, 1, 0, 2}, 100, "１０級－Ｅ"},
    {{100, 4, 0, 0}, 96, "１０級－Ｅ"},
    {{20, 1, 0, 0}, 22, "失格"},  // product exactly 23
    {{21, 1, 0, 0}, 24, "失格"},  // ceil(24.15)
    {{50, 2, 0, 0}, 53, "失格"},  // factor one ulp below 1.1: product just below 55
    {{33, 0, 0, 0, 300, 1}, 40, "１０級－Ｅ"},
    {{32, 0, 0, 0, 300, 1}, 39, "失格"},
    {{1000, 0, 4, 0}, 992, "４級"},
    {{401, 1, 1, 1}, 416, "９級"},
    {{3008, 8, 0, 0}, 3000, "二段"},  // 8 errors still graded
    {{5000, 9, 0, 0}, 4991, "失格"},
    {{5000, 0, 9, 0}, 4982, "失格"},  // errors2 weighs twice
    {{5000, 0, 0, 9}, 4982, "失格"},
    {{0, 0, 2, 0}, -4, "失格"},
    {{5, 0, 10, 0}, -15, "失格"},
    {{0, 0, 0, 0}, 0, "失格"},
    {{-10, 0, 0, 0}, -12, "失格"},
    {{-10, 2, 0, 0}, -12, "失格"},  // double product just above -11
    {{-20, 3, 0, 0}, -23, "失格"},
    {{100, -1, 0, 0}, 126, "１０級－Ｅ"},  // factor 1.25, then minus -1
    {{3000, 0, 0, 0, 300}, 3600, "五段"},
    {{3000, 0, 0, 0, 301}, 3600, "四段"},  // graded on 3588
    {{3000, 0, 0, 0, 600}, 3600, "２級"},  // graded on 1800
    {{50, 0, 0, 0, 301}, 60, "失格"},      // graded on 59
    {{50, 0, 0, 0, 300}, 60, "１０級－Ｅ"},
    {{3000, 0, 0, 0, 300 + 65536}, 3600, "五段"},  // low 16 bits only
    {{3000, 0, 0, 0, 0x8000}, 3600, "五段"},       // negative as 16 bits
    {{3000, 0, 0, 0, 0xFFFF}, 3600, "五段"},
    {{3000, 0, 0, 0, 0}, 3600, "五段"},
    {{3000, 0, 0, 0, 0x7FFF}, 3600, "失格"},  // graded on 32
    {{1500, 0, 0, 0, 300, 1}, 1800, "十段"},
    {{1500, 0, 0, 0, 300, 0x10000}, 1800, "２級"},  // selector's low half is zero
    {{1500, 0, 0, 0, 300, 0x8000}, 1800, "十段"},
    {{INT32_MAX, 0, 0, 0}, -1717986919, "失格"},  // ceil 2576980377, low 32 bits
    {{INT32_MAX, 4, 0, 0}, 2147483643, "十段"},
    {{INT32_MIN, 0, 0, 1}, -1825361102, "失格"},  // net wraps to INT32_MAX
    {{INT32_MAX, 0, 0, 0, 301}, -1717986919, "失格"},
    {{10000000, 4, 0, 0, 0x7FFF}, 9999996, "十段"},  // score * 300 needs 64 bits
    {{1505, 0, 0, 0, 301, 1}, 1806, "十段"},         // graded on 1800
    {{1504, 0, 0, 0, 301, 1}, 1805, "九段"},         // graded on 1799
};

TEST(GetScore, Table) {
  for (const Case& c : kCases) {
    const Expected got = Grade(c.call);
    EXPECT_EQ(got.score, c.score) << "total " << c.call.total << " e " << c.call.errors1 << ","
                                  << c.call.errors2 << "," << c.call.errors3 << " d "
                                  << c.call.duration << " l " << c.call.ladder;
    EXPECT_EQ(got.grade, c.grade) << "total " << c.call.total << " d " << c.call.duration;
  }
}

TEST(GetScore, ReservedArgumentsAreIgnored) {
  const int32_t values[] = {0, 1, -1, INT32_MIN, INT32_MAX, 0x12345678};
  for (const Case& c : kCases) {
    for (const int32_t r1 : values) {
      for (const int32_t r2 : values) {
        const Expected got = Grade(c.call, r1, r2);
        EXPECT_EQ(got.score, c.score);
        EXPECT_EQ(got.grade, c.grade);
      }
    }
  }
}

TEST(GetScore, NullBufferStillReturnsTheScore) {
  for (const Case& c : kCases) {
    EXPECT_EQ(GetScore(c.call.total, c.call.errors1, c.call.errors2, c.call.errors3, 0, 0,
                       c.call.duration, c.call.ladder, nullptr),
              c.score);
  }
}

TEST(GetScore, WritesExactlyTheLabelAndItsNul) {
  struct BufferCase {
    Call call;
    int written;  // label bytes plus NUL
  };
  const BufferCase cases[] = {{{1500, 0, 0, 0}, 5},  // ２級
                              {{100, 0, 0, 0}, 11},  // １０級－Ｅ
                              {{260, 0, 0, 0}, 7},   // １０級
                              {{0, 0, 0, 0}, 5}};    // 失格
  for (const BufferCase& c : cases) {
    unsigned char buffer[16];
    std::memset(buffer, 0xFF, sizeof buffer);
    GetScore(c.call.total, c.call.errors1, c.call.errors2, c.call.errors3, 0, 0, 300, 0, buffer);
    EXPECT_EQ(buffer[c.written - 1], 0);
    for (int i = 0; i < c.written - 1; ++i) EXPECT_NE(buffer[i], 0) << i;
    for (int i = c.written; i < 16; ++i) EXPECT_EQ(buffer[i], 0xFF) << i;
  }
  unsigned char buffer[16];
  std::memset(buffer, 0xFF, sizeof buffer);
  GetScore(1500, 0, 0, 0, 0, 0, 300, 0, buffer);
  const unsigned char kyu2[] = {0x82, 0x51, 0x8B, 0x89, 0x00};
  EXPECT_EQ(0, std::memcmp(buffer, kyu2, sizeof kyu2));
}

#if defined(__x86_64__) || defined(__i386__)
uint16_t X87ControlWord() {
  uint16_t cw;
  __asm__ volatile("fnstcw %0" : "=m"(cw));
  return cw;
}
void SetX87ControlWord(uint16_t cw) { __asm__ volatile("fldcw %0" : : "m"(cw)); }
uint32_t Mxcsr() {
  uint32_t v;
  __asm__ volatile("stmxcsr %0" : "=m"(v));
  return v;
}
void SetMxcsr(uint32_t v) { __asm__ volatile("ldmxcsr %0" : : "m"(v)); }

// Hosts set their own floating-point state: other rounding modes, x87
// precision single or extended, exceptions unmasked. The results must not
// move, and the state (flags included) must be exactly as it was.
TEST(GetScore, IndependentOfTheCallersFloatingPointState) {
  struct State {
    uint16_t x87;
    uint32_t mxcsr;
  };
  const State states[] = {
      {0x037F, 0x1F80},  // defaults: everything masked, nearest, extended precision
      {0x007F, 0x1F80},  // x87 single precision
      {0x027F, 0x1F80},  // x87 double precision
      {0x0F7F, 0x7F80},  // toward zero in both
      {0x077F, 0x3F80},  // x87 up, SSE down
      {0x0B7F, 0x5F80},  // x87 down, SSE up
      {0x1332, 0x1900},  // invalid, zero-divide, overflow unmasked
      {0x0340, 0x0000},  // every exception unmasked
  };
  const uint16_t saved_x87 = X87ControlWord();
  const uint32_t saved_mxcsr = Mxcsr();
  for (const State& s : states) {
    SetX87ControlWord(s.x87);
    SetMxcsr(s.mxcsr);
    const uint16_t x87_before = X87ControlWord();  // reserved bits read back as set
    const uint32_t mxcsr_before = Mxcsr();
    std::vector<Expected> got;
    for (const Case& c : kCases) {
      unsigned char text[16];
      const int32_t score = GetScore(c.call.total, c.call.errors1, c.call.errors2, c.call.errors3,
                                     0, 0, c.call.duration, c.call.ladder, text);
      got.push_back({score, std::string(reinterpret_cast<char*>(text))});
    }
    const uint16_t x87_after = X87ControlWord();
    const uint32_t mxcsr_after = Mxcsr();
    SetX87ControlWord(saved_x87);
    SetMxcsr(saved_mxcsr);
    EXPECT_EQ(x87_after, x87_before);
    EXPECT_EQ(mxcsr_after, mxcsr_before) << "flags or controls changed";
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].score, kCases[i].score) << "state " << s.x87 << "/" << s.mxcsr;
      EXPECT_EQ(Cp932ToUtf8(reinterpret_cast<const unsigned char*>(got[i].grade.c_str())),
                kCases[i].grade);
    }
  }
}
#endif

TEST(GetScore, ConcurrentCallersAgree) {
  constexpr int kThreads = 8;
  constexpr int kCalls = 200000;
  std::vector<int> mismatches(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &mismatches] {
      uint32_t x = 0x9E3779B9u * static_cast<uint32_t>(t + 1);
      for (int i = 0; i < kCalls; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        const auto total = static_cast<int32_t>(x % 6000);
        const auto e1 = static_cast<int32_t>((x >> 13) % 5);
        const auto e2 = static_cast<int32_t>((x >> 17) % 3);
        const auto ladder = static_cast<int32_t>((x >> 20) & 1);
        const auto duration = static_cast<int32_t>(250 + (x >> 22) % 200);
        unsigned char text[16];
        const int32_t score = GetScore(total, e1, e2, 0, 0, 0, duration, ladder, text);
        const auto a = reference::Combine(total, e1, e2, 0);
        const int32_t expected = reference::Score(a.net, a.errorSum);
        if (score != expected) ++mismatches[static_cast<size_t>(t)];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[static_cast<size_t>(t)], 0) << t;
}

}  // namespace
