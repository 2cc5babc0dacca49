#include "grading/next_grade.h"

#include <gtest/gtest.h>

#include "grades.h"

#include <cstring>
#include <vector>

namespace {

using qx_mark::GradeKey;
using qx_mark::grading::Attempt;
using qx_mark::grading::FindNextGrade;
using qx_mark::grading::NextGrade;

// The key of the label GetScore wrote.
int KeyOf(const unsigned char* label) {
  for (int k = 0; k < qx_mark::kGradeCount; ++k) {
    const auto& l = qx_mark::kGradeLabels[static_cast<std::size_t>(k)];
    if (std::memcmp(l.text, label, l.length + 1u) == 0) return k;
  }
  return -1;
}

// GetScore's grade for an attempt whose score is v: four errors give no
// bonus and no nine-error cut, so the score is total - 4.
int GradeOfScore(int32_t v, int32_t duration, int ladder) {
  unsigned char label[16] = {};
  EXPECT_EQ(GetScore(v + 4, 4, 0, 0, 0, 0, duration, ladder, label), v);
  return KeyOf(label);
}

// Every score from below the bottom rung to above the top one, at durations
// around 300 and at the ends of the range: the next grade is the grade of
// the first higher score GetScore grades differently, and that score is the
// one given.
TEST(FindNextGrade, IsTheFirstHigherScoreGetScoreGradesHigher) {
  for (const int32_t duration :
       {-32768, -1, 0, 299, 300, 301, 333, 450, 599, 600, 601, 997, 32767}) {
    for (int ladder = 0; ladder < 2; ++ladder) {
      const int64_t top = qx_mark::kLadders[ladder].front().threshold;
      const int32_t lo = -50;
      const auto hi = static_cast<int32_t>(top * (duration > 300 ? duration : 300) / 300 + 50);
      std::vector<int> grade(static_cast<std::size_t>(hi - lo + 1));
      for (int32_t v = lo; v <= hi; ++v)
        grade[static_cast<std::size_t>(v - lo)] = GradeOfScore(v, duration, ladder);
      ASSERT_EQ(grade.back(), static_cast<int>(GradeKey::Dan10));
      int32_t change = 0;  // the lowest score above v graded differently from v, or 0 for none
      for (int32_t v = hi; v >= lo; --v) {
        const std::size_t i = static_cast<std::size_t>(v - lo);
        if (v < hi && grade[i + 1] != grade[i]) change = v + 1;
        Attempt attempt;
        attempt.total = v + 4;
        attempt.errors1 = 4;
        attempt.duration = duration;
        const NextGrade next = FindNextGrade(attempt, v, ladder);
        ASSERT_EQ(next.grade, grade[i]) << "score " << v << " duration " << duration;
        if (grade[i] == static_cast<int>(GradeKey::Dan10)) {
          ASSERT_FALSE(next.reachable) << "score " << v;
          continue;
        }
        ASSERT_TRUE(next.reachable) << "score " << v << " duration " << duration;
        ASSERT_EQ(next.score, change)
            << "score " << v << " duration " << duration << " ladder " << ladder;
        ASSERT_EQ(next.next, grade[i] + 1) << "score " << v;
      }
    }
  }
}

TEST(FindNextGrade, Table) {
  struct Case {
    int32_t total, errors1, errors2, errors3, duration;
    int ladder;
    GradeKey grade;
    bool reachable;
    GradeKey next;
    int64_t score;
  };
  const Case cases[] = {
      // 100 with one error scores 114: １０級－Ｅ, and １０級－Ｄ from 160.
      {100, 1, 0, 0, 300, 0, GradeKey::Kyu10E, true, GradeKey::Kyu10D, 160},
      {100, 1, 0, 0, 300, 1, GradeKey::Kyu10D, true, GradeKey::Kyu10C, 120},
      // 3000 at 301 scores 3600, graded on 3588: 四段 on A needs 3600 * 301 / 300 = 3612.
      {3000, 0, 0, 0, 301, 0, GradeKey::Dan4, true, GradeKey::Dan5, 3612},
      // At 600 it is graded on 1800: ２級, and 準１級 needs 2000 * 600 / 300.
      {3000, 0, 0, 0, 600, 0, GradeKey::Kyu2, true, GradeKey::PreKyu1, 4000},
      // Nine errors fail whatever the score; the top rung has nothing above.
      {5000, 9, 0, 0, 300, 0, GradeKey::Fail, false, GradeKey::Fail, 0},
      {5000, 3, 3, 3, 300, 1, GradeKey::Fail, false, GradeKey::Fail, 0},
      {5000, 0, 0, 0, 300, 0, GradeKey::Dan10, false, GradeKey::Fail, 0},
      // Below the bottom rung, negative scores included.
      {10, 0, 0, 0, 300, 0, GradeKey::Fail, true, GradeKey::Kyu10E, 60},
      {-10, 0, 0, 0, 300, 1, GradeKey::Fail, true, GradeKey::Kyu10E, 40},
      {-1000, 0, 0, 0, 32767, 0, GradeKey::Fail, true, GradeKey::Kyu10E, 6554},
  };
  for (const Case& c : cases) {
    Attempt a{c.total, c.errors1, c.errors2, c.errors3, c.duration, c.ladder};
    unsigned char label[16] = {};
    const int32_t score =
        GetScore(a.total, a.errors1, a.errors2, a.errors3, 0, 0, a.duration, c.ladder, label);
    const NextGrade next = FindNextGrade(a, score, c.ladder);
    EXPECT_EQ(next.grade, KeyOf(label)) << c.total;
    EXPECT_EQ(next.grade, static_cast<int>(c.grade)) << c.total;
    EXPECT_EQ(next.reachable, c.reachable) << c.total;
    EXPECT_EQ(next.disqualified, !c.reachable && c.grade == GradeKey::Fail) << c.total;
    EXPECT_EQ(next.next, static_cast<int>(c.next)) << c.total;
    EXPECT_EQ(next.score, c.score) << c.total;
    if (next.reachable) {
      EXPECT_GT(next.score, score) << c.total;
    }
  }
}

}  // namespace
