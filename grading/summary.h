// A summary of a graded file: rows graded and not, and for each ladder the
// count per grade with the lowest, median and highest score. The grader
// fills it (Options::summary); the text is what the command writes after
// the rows, and a door may draw the numbers instead.
#ifndef QX_MARK_GRADING_SUMMARY_H
#define QX_MARK_GRADING_SUMMARY_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "grading/lang.h"

namespace qx_mark::grading {

// Grades in the library's order (its GradeKey): 0 is 失格, 1 １０級－Ｅ, up
// to 26, 十段.
inline constexpr int kGrades = 27;

// A grade's label in UTF-8, from the library's table.
const std::string& GradeName(int grade);

struct LadderSummary {
  uint64_t graded = 0;              // rows graded on this ladder; 0 when unused
  uint64_t perGrade[kGrades] = {};  // indexed as GradeName
  int32_t lowest = 0;
  int32_t highest = 0;
  // The median of the scores graded on this ladder: the middle score, or for
  // an even count the two middle ones (the median is their mean).
  int32_t median[2] = {0, 0};
};

struct Summary {
  uint64_t graded = 0;
  uint64_t ungraded = 0;
  uint64_t absent = 0;  // students with none of the counts
  LadderSummary ladder[2];  // ladder a, ladder b
};

// The scores graded on one ladder, counted so that the exact median needs
// no copy of them: a count per score from kDenseLow up to kDenseHigh (every
// realistic score; 256 KiB, made on the first score), and a map for the
// rest, so memory grows only with the distinct scores outside that range.
class ScoreCounts {
 public:
  static constexpr int32_t kDenseLow = -4096;
  static constexpr int32_t kDenseHigh = 28672;  // one past the last

  void Add(int32_t score);
  // Adds other's scores to these.
  void Merge(const ScoreCounts& other);
  uint64_t count() const { return count_; }
  // The k-th smallest score, from 0; k < count().
  int32_t Nth(uint64_t k) const;

 private:
  std::vector<uint64_t> dense_;
  std::map<int32_t, uint64_t> below_, above_;
  uint64_t count_ = 0;
};

// Counts rows into a Summary as they are graded.
class SummaryCounter {
 public:
  void Graded(int32_t ladder, int grade, int32_t score);
  void Ungraded() { ++summary_.ungraded; }
  void Absent() { ++summary_.absent; }
  // Adds the rows other counted (another thread's).
  void Merge(const SummaryCounter& other);
  // The summary of the rows counted so far.
  Summary Finish() const;

 private:
  Summary summary_;
  ScoreCounts scores_[2];
};

// A ladder's median as the summary writes it: a whole number, or a whole
// number and a half when the two middle scores of an even count differ by
// an odd amount ("1510.5").
std::string MedianText(const LadderSummary& ladder);

// The summary as the command writes it to stderr, in UTF-8: the students
// (rows that are neither blank nor above the header),
//   "summary: 40 students: 37 graded, 1 absent, 2 not graded", then for each ladder used
//   "ladder a: 30 graded; lowest 114, median 1510, highest 3600" and a line
//   per grade from 十段 down to 失格 with its count.
std::string SummaryText(const Summary& summary, Lang lang = Lang::kEn);

}  // namespace qx_mark::grading

#endif  // QX_MARK_GRADING_SUMMARY_H
