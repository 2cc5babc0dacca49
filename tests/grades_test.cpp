/*
 * Checks the grade tables. CopyGradeLabel writes each key's CP932 label, and the test turns it
 * into UTF-8 with Cp932ToUtf8 before comparing it with a readable name. LookupGrade maps a grading
 * value, an error sum and a ladder selector to a key. Keys are cast from indexes 0 to
 * kGradeCount-1, so kGradeTexts must follow the GradeKey order. Threshold checks take their
 * numbers from reference_model.h's ladders.
 */
#include "grades.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "reference_model.h"
#include "utf8.h"

namespace {

using qx_mark::CopyGradeLabel;
using qx_mark::GradeKey;
using qx_mark::LookupGrade;

// Every grade from the lowest up, as readable text.
const char* const kGradeTexts[qx_mark::kGradeCount] = {
    "失格", "１０級－Ｅ", "１０級－Ｄ", "１０級－Ｃ", "１０級－Ｂ", "１０級", "９級",
    "８級", "７級",       "６級",       "５級",       "４級",       "３級",   "準２級",
    "２級", "準１級",     "１級",       "初段",       "二段",       "三段",   "四段",
    "五段", "六段",       "七段",       "八段",       "九段",       "十段"};

std::string LabelText(GradeKey key) {
  // Zeroed first, so Cp932ToUtf8 always meets a NUL inside the 16 bytes.
  unsigned char buffer[16] = {};
  CopyGradeLabel(key, buffer);
  return Cp932ToUtf8(buffer);
}

TEST(GradeLabels, DecodeToTheGradeNames) {
  for (int i = 0; i < qx_mark::kGradeCount; ++i) {
    EXPECT_EQ(LabelText(static_cast<GradeKey>(i)), kGradeTexts[i]) << "key " << i;
  }
}

TEST(GradeLabels, TenthKyuDashIsTheFullWidthHyphenMinus) {
  unsigned char buffer[16] = {};
  CopyGradeLabel(GradeKey::Kyu10E, buffer);
  const unsigned char expected[] = {0x82, 0x50, 0x82, 0x4F, 0x8B, 0x89,
                                    0x81, 0x7C, 0x82, 0x64, 0x00};
  EXPECT_EQ(0, std::memcmp(buffer, expected, sizeof expected));
}

// For each key and each start offset within a word: exactly length + 1 bytes
// are written, the label and its NUL, and every guard byte keeps its value.
TEST(CopyGradeLabel, WritesTheLabelAndNulOnly) {
  for (int i = 0; i < qx_mark::kGradeCount; ++i) {
    const auto key = static_cast<GradeKey>(i);
    const auto& label = qx_mark::kGradeLabels[static_cast<std::size_t>(i)];
    // Offsets 0 to 3 cover every position relative to a 4-byte word, so a copy that stores whole
    // words past the NUL would overwrite a 0xFF guard byte.
    for (int offset = 0; offset < 4; ++offset) {
      unsigned char buffer[24];
      std::memset(buffer, 0xFF, sizeof buffer);
      CopyGradeLabel(key, buffer + offset);
      for (int b = 0; b < offset; ++b) ASSERT_EQ(buffer[b], 0xFF) << "before, key " << i;
      // label.length counts the label bytes without the NUL, which belongs at offset + length.
      ASSERT_EQ(0, std::memcmp(buffer + offset, label.text, label.length)) << "key " << i;
      ASSERT_EQ(buffer[offset + label.length], 0) << "NUL, key " << i;
      for (int b = offset + label.length + 1; b < 24; ++b)
        ASSERT_EQ(buffer[b], 0xFF) << "after, key " << i;
    }
  }
}

// Each threshold earns its rung and one below it earns the rung beneath, on
// both ladders, checked against the model's own copy of the thresholds.
TEST(LookupGrade, EveryThresholdAndOneBelow) {
  struct Case {
    uint16_t selector;
    const int32_t* thresholds;
  };
  // Selector 0 takes ladder A and selector 1 takes ladder B. Rung r returns key r + 1 because key
  // 0 is the fail. For example, ladder A's rung 0 is 60, so 60 gives key 1 and 59 gives key 0.
  for (const Case c : {Case{0, reference::kLadderA}, Case{1, reference::kLadderB}}) {
    for (int rung = 0; rung < 26; ++rung) {
      const int32_t t = c.thresholds[rung];
      EXPECT_EQ(static_cast<int>(LookupGrade(t, 0, c.selector)), rung + 1) << t;
      EXPECT_EQ(static_cast<int>(LookupGrade(t - 1, 0, c.selector)), rung) << t - 1;
    }
  }
}

TEST(LookupGrade, Table) {
  struct Case {
    int32_t value;
    int32_t errorSum;
    uint16_t selector;
    const char* grade;
  };
  // Any nonzero selector, 0x8000 and 0xFFFF included, takes ladder B. So a value of 100 reaches
  // rung 1 (D) there, but only rung 0 (E) on ladder A. Negative error sums still grade; only sums
  // of 9 or more fail.
  const Case cases[] = {
      {59, 0, 0, "失格"},
      {60, 0, 0, "１０級－Ｅ"},
      {159, 0, 0, "１０級－Ｅ"},
      {160, 0, 0, "１０級－Ｄ"},
      {299, 0, 0, "１０級－Ｂ"},
      {300, 0, 0, "１０級"},
      {4599, 0, 0, "九段"},
      {4600, 0, 0, "十段"},
      {1000000, 0, 0, "十段"},
      {INT32_MAX, 0, 0, "十段"},
      {0, 0, 0, "失格"},
      {-1, 0, 0, "失格"},
      {INT32_MIN, 0, 0, "失格"},
      {39, 0, 1, "失格"},
      {40, 0, 1, "１０級－Ｅ"},
      {524, 0, 1, "４級"},
      {525, 0, 1, "３級"},
      {999, 0, 1, "２級"},
      {1000, 0, 1, "準１級"},
      {1800, 0, 1, "十段"},
      {INT32_MAX, 0, 1, "十段"},
      {INT32_MIN, 0, 1, "失格"},
      {100, 0, 0x8000, "１０級－Ｄ"},
      {100, 0, 0xFFFF, "１０級－Ｄ"},
      // The nine-error cut applies whatever the value and the ladder.
      {4600, 8, 0, "十段"},
      {4600, 9, 0, "失格"},
      {1800, 9, 1, "失格"},
      {INT32_MAX, INT32_MAX, 0, "失格"},
      {100, -1, 0, "１０級－Ｅ"},
      {100, INT32_MIN, 0, "１０級－Ｅ"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LabelText(LookupGrade(c.value, c.errorSum, c.selector)), c.grade)
        << "value " << c.value << " errorSum " << c.errorSum << " selector " << c.selector;
  }
}

}  // namespace
