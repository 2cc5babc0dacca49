/*
 * Defines the label bytes for every grade and the two threshold ladders, checks at compile time
 * that they meet what the lookup in grades.h assumes, and derives a per-step grade index from each
 * ladder. Labels must sit at their key's position. Each ladder must descend strictly from Dan10 to
 * Kyu10E, with every threshold a positive multiple of kThresholdStep. BuildIndex turns a ladder
 * into one GradeKey per step from 0 to its top threshold, which LookupGrade reads with a single
 * load. Outside code sees only kGradeLabels, kLadders and kLadderIndexes, and the indexes point
 * into the arrays built here.
 */
#include "grades.h"

namespace qx_mark {
namespace {
using K = GradeKey;
}  // namespace

// Code page 932: full-width digits and letters; 0x81 0x7C is the full-width
// hyphen-minus of the four 10th-kyu sub-levels.
constexpr std::array<GradeLabel, kGradeCount> kGradeLabelTable = {{
    {K::Fail, "\x8E\xB8\x8A\x69"},                            // 失格
    {K::Kyu10E, "\x82\x50\x82\x4F\x8B\x89\x81\x7C\x82\x64"},  // １０級－Ｅ
    {K::Kyu10D, "\x82\x50\x82\x4F\x8B\x89\x81\x7C\x82\x63"},  // １０級－Ｄ
    {K::Kyu10C, "\x82\x50\x82\x4F\x8B\x89\x81\x7C\x82\x62"},  // １０級－Ｃ
    {K::Kyu10B, "\x82\x50\x82\x4F\x8B\x89\x81\x7C\x82\x61"},  // １０級－Ｂ
    {K::Kyu10, "\x82\x50\x82\x4F\x8B\x89"},                   // １０級
    {K::Kyu9, "\x82\x58\x8B\x89"},                            // ９級
    {K::Kyu8, "\x82\x57\x8B\x89"},                            // ８級
    {K::Kyu7, "\x82\x56\x8B\x89"},                            // ７級
    {K::Kyu6, "\x82\x55\x8B\x89"},                            // ６級
    {K::Kyu5, "\x82\x54\x8B\x89"},                            // ５級
    {K::Kyu4, "\x82\x53\x8B\x89"},                            // ４級
    {K::Kyu3, "\x82\x52\x8B\x89"},                            // ３級
    {K::PreKyu2, "\x8F\x80\x82\x51\x8B\x89"},                 // 準２級
    {K::Kyu2, "\x82\x51\x8B\x89"},                            // ２級
    {K::PreKyu1, "\x8F\x80\x82\x50\x8B\x89"},                 // 準１級
    {K::Kyu1, "\x82\x50\x8B\x89"},                            // １級
    {K::Dan1, "\x8F\x89\x92\x69"},                            // 初段
    {K::Dan2, "\x93\xF1\x92\x69"},                            // 二段
    {K::Dan3, "\x8E\x4F\x92\x69"},                            // 三段
    {K::Dan4, "\x8E\x6C\x92\x69"},                            // 四段
    {K::Dan5, "\x8C\xDC\x92\x69"},                            // 五段
    {K::Dan6, "\x98\x5A\x92\x69"},                            // 六段
    {K::Dan7, "\x8E\xB5\x92\x69"},                            // 七段
    {K::Dan8, "\x94\xAA\x92\x69"},                            // 八段
    {K::Dan9, "\x8B\xE3\x92\x69"},                            // 九段
    {K::Dan10, "\x8F\x5C\x92\x69"},                           // 十段
}};

// Rung i earns key 26 - i. A grading value of 2450 meets 2400 first from the top and earns Kyu1.
constexpr Ladder kLadderATable = {{
    {4600, K::Dan10}, {4400, K::Dan9},    {4200, K::Dan8},  {4000, K::Dan7},    {3800, K::Dan6},
    {3600, K::Dan5},  {3400, K::Dan4},    {3200, K::Dan3},  {3000, K::Dan2},    {2800, K::Dan1},
    {2400, K::Kyu1},  {2000, K::PreKyu1}, {1500, K::Kyu2},  {1250, K::PreKyu2}, {1050, K::Kyu3},
    {840, K::Kyu4},   {600, K::Kyu5},     {560, K::Kyu6},   {500, K::Kyu7},     {440, K::Kyu8},
    {400, K::Kyu9},   {300, K::Kyu10},    {260, K::Kyu10B}, {220, K::Kyu10C},   {160, K::Kyu10D},
    {60, K::Kyu10E},
}};

// Ladder B has the same grades at lower thresholds. With a value of 523, the first rung from the
// top at or below it is 420, so the value earns Kyu4.
constexpr Ladder kLadderBTable = {{
    {1800, K::Dan10}, {1750, K::Dan9},    {1700, K::Dan8},  {1650, K::Dan7},   {1600, K::Dan6},
    {1550, K::Dan5},  {1500, K::Dan4},    {1450, K::Dan3},  {1400, K::Dan2},   {1350, K::Dan1},
    {1200, K::Kyu1},  {1000, K::PreKyu1}, {750, K::Kyu2},   {650, K::PreKyu2}, {525, K::Kyu3},
    {420, K::Kyu4},   {300, K::Kyu5},     {280, K::Kyu6},   {250, K::Kyu7},    {220, K::Kyu8},
    {200, K::Kyu9},   {160, K::Kyu10},    {140, K::Kyu10B}, {120, K::Kyu10C},  {100, K::Kyu10D},
    {40, K::Kyu10E},
}};

namespace {

// Fails the build if a label is out of key order, has a length other than the 4, 6 or 10 bytes the
// table holds, or contains a NUL that would cut the copied text short.
constexpr bool LabelsWellFormed() {
  for (std::size_t i = 0; i < kGradeLabelTable.size(); ++i) {
    const GradeLabel& label = kGradeLabelTable[i];
    if (static_cast<std::size_t>(label.key) != i) return false;  // indexed by key
    if (label.length != 4 && label.length != 6 && label.length != 10) return false;
    for (int j = 0; j < label.length; ++j) {  // no NUL inside the text
      if (label.text[j] == '\0') return false;
    }
  }
  return true;
}
static_assert(LabelsWellFormed(), "labels are indexed by key and 4, 6 or 10 bytes long");

// Strictly descending, every grade but Fail exactly once and in grade order
// (which also makes each ladder a sorted key sequence matching its thresholds).
constexpr bool LadderWellFormed(const Ladder& ladder) {
  for (std::size_t i = 0; i < ladder.size(); ++i) {
    // With 26 rungs, i = 0 must carry Dan10 (key 26) and i = 25 Kyu10E (key 1), so Fail never
    // appears on a ladder.
    if (ladder[i].key != static_cast<GradeKey>(ladder.size() - i)) return false;
    // Strict descent makes the first rung found from the top the highest one a value reaches.
    if (i > 0 && !(ladder[i - 1].threshold > ladder[i].threshold)) return false;
  }
  return true;
}
static_assert(LadderWellFormed(kLadderATable), "ladder A: 26 rungs, descending, Dan10..Kyu10E");
static_assert(LadderWellFormed(kLadderBTable), "ladder B: 26 rungs, descending, Dan10..Kyu10E");
// Pins the bottom rungs, below which BuildIndex leaves Fail. On ladder A, 55 (step 11) grades Fail
// and 60 (step 12) grades Kyu10E.
static_assert(kLadderATable.back().threshold == 60 && kLadderBTable.back().threshold == 40);

template <std::size_t Steps>
constexpr std::array<GradeKey, Steps> BuildIndex(const Ladder& ladder) {
  std::array<GradeKey, Steps> index{};
  for (std::size_t i = 0; i < Steps; ++i) {
    // Since every threshold lies on the 5-step grid, values i*5 through i*5+4 all earn the grade
    // of i*5. On ladder B, step 104 stands for 520 through 524, all Kyu4.
    const auto value = static_cast<int32_t>(i) * kThresholdStep;
    // Stays Fail when no rung is at or below the value.
    index[i] = GradeKey::Fail;
    for (const Rung& rung : ladder) {  // first rung from the top at or below
      if (rung.threshold <= value) {
        index[i] = rung.key;
        break;
      }
    }
  }
  return index;
}

constexpr bool ThresholdsOnSteps(const Ladder& ladder) {
  for (const Rung& rung : ladder) {
    // A threshold off the 5-step grid would split a step between two grades, which one entry per
    // step cannot hold.
    if (rung.threshold <= 0 || rung.threshold % kThresholdStep != 0) return false;
  }
  return true;
}
static_assert(ThresholdsOnSteps(kLadderATable) && ThresholdsOnSteps(kLadderBTable));

// Ladder A gives 4600 / 5 + 1 = 921 entries. The last one, index 920, is value 4600 and holds
// Dan10.
constexpr auto kIndexA =
    BuildIndex<static_cast<std::size_t>(kLadderATable.front().threshold / kThresholdStep) + 1>(
        kLadderATable);
constexpr auto kIndexB =
    BuildIndex<static_cast<std::size_t>(kLadderBTable.front().threshold / kThresholdStep) + 1>(
        kLadderBTable);
// The last entry, read for every value from the top threshold up, is the top rung.
static_assert(kIndexA.back() == kLadderATable.front().key &&
              kIndexB.back() == kLadderBTable.front().key);

}  // namespace

const std::array<GradeLabel, kGradeCount> kGradeLabels = kGradeLabelTable;

const Ladder kLadders[2] = {kLadderATable, kLadderBTable};

// top is the top threshold itself, so a clamped value divides to the last entry, as in 4600 / 5 =
// 920.
const LadderIndex kLadderIndexes[2] = {
    {kIndexA.data(), static_cast<uint32_t>(kLadderATable.front().threshold)},
    {kIndexB.data(), static_cast<uint32_t>(kLadderBTable.front().threshold)},
};

}  // namespace qx_mark
