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
  // The rows at each grade or above it (the sum of perGrade from it up).
  uint64_t atOrAbove[kGrades] = {};
  // The sum of the scores, modulo 2^64 as two's complement: exact while
  // graded is at most 2^32, as a sum of that many int32 fits in 64 bits.
  uint64_t sum = 0;
  int32_t lowest = 0;
  int32_t highest = 0;
  // The median of the scores graded on this ladder: the middle score, or for
  // an even count the two middle ones (the median is their mean). Each is
  // exact unless it lies outside ScoreCounts' dense range after more than
  // kExactOutside distinct scores did: then median holds the lowest it can
  // be and medianHigh the highest. medianHigh equals median when exact.
  int32_t median[2] = {0, 0};
  int32_t medianHigh[2] = {0, 0};

  bool MedianExact() const { return median[0] == medianHigh[0] && median[1] == medianHigh[1]; }
};

// A graded row's place on its ladder: 1 + the rows on the ladder with a
// higher score, so that rows of one score share a rank (1, 2, 2, 4). Exact
// unless the score lies outside ScoreCounts' dense range after more than
// kExactOutside distinct scores did: rank is then the best it can be and
// rankHigh the worst; equal when exact.
struct RowRank {
  uint64_t line = 0;  // the line the row starts on
  int32_t ladder = 0;
  int32_t score = 0;
  uint64_t rank = 0;
  uint64_t rankHigh = 0;
};

struct Summary {
  uint64_t graded = 0;
  uint64_t ungraded = 0;
  uint64_t absent = 0;      // students with none of the counts
  LadderSummary ladder[2];  // ladder a, ladder b
  // The first rows graded, in input order, as many as the counter keeps.
  std::vector<RowRank> ranks;
};

// The lowest and highest a score can be; equal when it is known exactly.
struct ScoreRange {
  int32_t low = 0;
  int32_t high = 0;
};

// The lowest and highest a count can be; equal when it is known exactly.
struct CountRange {
  uint64_t low = 0;
  uint64_t high = 0;
};

// The scores graded on one ladder, counted in bounded memory whatever they
// are, so that the median needs no copy of them:
//  - a count per score from kDenseLow up to kDenseHigh, every realistic
//    score (256 KiB, made on the first score);
//  - the scores outside that range (a wrong column mapped to total, such as
//    a student number), a count per distinct score while there are at most
//    kExactOutside of them (a map, about 256 KiB at most);
//  - past that, a count per bucket of those scores instead (96 KiB): by
//    their distance d from the dense range, one score a bucket for d below
//    256, then 256 buckets for each doubling of d, so that a bucket spans
//    less than 1/256 of d.
// Nth is exact wherever the k-th score lies in the dense range, and
// everywhere while the outside scores are few; otherwise it is the bucket's
// range. What is kept depends only on the scores counted, not on their
// order nor on how they were split: counts merged equal counts of all.
class ScoreCounts {
 public:
  static constexpr int32_t kDenseLow = -4096;
  static constexpr int32_t kDenseHigh = 28672;  // one past the last
  static constexpr std::size_t kExactOutside = 4096;

  void Add(int32_t score);
  // Adds other's scores to these.
  void Merge(const ScoreCounts& other);
  uint64_t count() const { return count_; }
  // The k-th smallest score, from 0, or the range it lies in; k < count().
  ScoreRange Nth(uint64_t k) const;
  // How many of the scores are higher than each of scores (ascending, each
  // one of those counted): (*above)[i] for scores[i], the lowest and the
  // highest it can be, equal when exact.
  void Above(const std::vector<int32_t>& scores, std::vector<CountRange>* above) const;
  // Appends the counts to words, for Load in another process.
  void Save(std::vector<uint64_t>* words) const;
  // Replaces the counts with those Save wrote from *at on, moving *at past
  // them; false if the words there are not such.
  bool Load(const uint64_t** at, const uint64_t* end);

 private:
  void AddOutside(int32_t score, uint64_t n);
  // Calls visit(low, high, n) for each score counted (low == high) or
  // bucket of them (from low to high), ascending, until it returns false.
  template <typename Visit>
  void Walk(Visit visit) const;
  // Moves the outside scores from the map to the buckets, for good.
  void Coarsen();

  std::vector<uint64_t> dense_;
  std::map<int32_t, uint64_t> outside_;  // while exact
  // Once coarse: the buckets below the dense range by distance from it,
  // then those above it.
  std::vector<uint64_t> buckets_;
  uint64_t count_ = 0;
};

// Counts rows into a Summary as they are graded, and keeps the first
// keepRanks graded rows (by line) to rank them when it finishes.
class SummaryCounter {
 public:
  explicit SummaryCounter(std::size_t keepRanks = 0) : keepRanks_(keepRanks) {}
  // A row graded on ladder (0 or 1), starting on line: rows are counted in
  // the order of their lines, except that counters of other rows merge in
  // any order.
  void Graded(int32_t ladder, int grade, int32_t score, uint64_t line);
  void Ungraded() { ++summary_.ungraded; }
  void Absent() { ++summary_.absent; }
  // Adds the rows other counted (another thread's); the rows kept are this
  // counter's keepRanks first of both.
  void Merge(const SummaryCounter& other);
  // The counts as bytes, for another process (a worker of the page) to
  // pass to its run, which Loads and Merges them; both of one build.
  std::string Save() const;
  // Replaces the counts with those Save gave; false if bytes are not such.
  bool Load(const char* bytes, std::size_t size);
  // The summary of the rows counted so far, the kept rows ranked.
  Summary Finish() const;

 private:
  struct Kept {
    uint64_t line;
    int32_t ladder;
    int32_t score;
  };

  Summary summary_;
  ScoreCounts scores_[2];
  std::size_t keepRanks_;
  std::vector<Kept> kept_;  // by line
};

// A ladder's median as the summary writes it: a whole number, or a whole
// number and a half when the two middle scores of an even count differ by
// an odd amount ("1510.5"). When it is not exact, MedianText is the lowest
// it can be and MedianHighText the highest; they are equal when it is.
std::string MedianText(const LadderSummary& ladder);
std::string MedianHighText(const LadderSummary& ladder);

// A ladder's average, from the exact sum of its scores, in tenths rounded
// half away from zero (as a spreadsheet's ROUND rounds): 15103 for
// 1510.25, -15103 for -1510.25. False when there is none: no row graded,
// or more than 2^32 (the sum may have wrapped).
bool AverageTenths(const LadderSummary& ladder, int64_t* tenths);
// The average as the summary writes it, "1510.3", "-0.5", "0.0"; "" when
// there is none.
std::string AverageText(const LadderSummary& ladder);

// The summary as the command writes it to stderr, in UTF-8: the students
// (rows that are neither blank nor above the header),
//   "summary: 40 students: 37 graded, 1 absent, 2 not graded", then for each ladder used
//   "ladder A: 30 graded; lowest 114, median 1510, highest 3600", its
//   average ("  average 1510.3 (...)"), a heading and a line per grade from
//   十段 down to 失格 with its count and the count at or above it. A median
//   that is not exact is written as message::MedianRange words it:
//   "median between 4194304 and 4210687 (not exact: ...)".
std::string SummaryText(const Summary& summary, Lang lang = Lang::kEn);

}  // namespace qx_mark::grading

#endif  // QX_MARK_GRADING_SUMMARY_H
