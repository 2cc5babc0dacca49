/*
 * Counts graded rows into a Summary and writes it out as text. ScoreCounts keeps one ladder's
 * scores in up to three tiers: a dense array for [kDenseLow, kDenseHigh), an exact map for other
 * scores, and, once that map grows past kExactOutside entries, buckets on a log scale. Walk visits
 * these tiers in ascending order, and both Nth and Above are built on it. SummaryCounter feeds
 * each graded row into its ladder's totals and ScoreCounts, and keeps the earliest rows by line.
 * Counters merge across threads, or across processes as flat 64-bit words through Save and Load,
 * and Finish then derives the medians, the at-or-above counts and the ranks that SummaryText
 * formats.
 */
#include "grading/summary.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include "grading/messages.h"

#include "grades.h"
#include "grading/encoding.h"
#include "grading/messages.h"

namespace qx_mark::grading {

// GradeName and the summary arrays index the library's table by 0..kGrades-1, so both sizes must
// match.
static_assert(kGrades == kGradeCount);
static_assert(static_cast<int>(GradeKey::Fail) == 0 && static_cast<int>(GradeKey::Dan10) == 26);

// The grade must lie in [0, kGrades), because names is indexed without a check. The labels are
// converted on the first call only, and every later call returns a reference into the same static
// vector.
const std::string& GradeName(int grade) {
  // Converted from the library's own code page 932 labels, once.
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out(kGrades);
    Transcoder toUtf8(Encoding::kShiftJis, Encoding::kUtf8);
    for (int g = 0; g < kGrades; ++g) {
      const GradeLabel& label = kGradeLabels[static_cast<std::size_t>(g)];
      toUtf8.Convert(label.text, label.length, &out[static_cast<std::size_t>(g)]);
    }
    return out;
  }();
  return names[static_cast<std::size_t>(grade)];
}

namespace {

// Buckets by a score's distance d from the dense range: d itself below
// kSub, then kSub buckets for each doubling of d. d < 2^31 on either side,
// so 31 - kSubBits doublings follow the first kSub.
constexpr int kSubBits = 8;
// kSub is 256 and kBuckets is 24 * 256 = 6144 per side, so 2 * kBuckets words make up the 96 KiB
// of coarse counts.
constexpr uint32_t kSub = uint32_t{1} << kSubBits;
constexpr std::size_t kBuckets = std::size_t{32 - kSubBits} * kSub;

// The shift halves d until it falls in [kSub, 2 * kSub). Tracing d = 1000: shift becomes 1, d >> 1
// = 500, and the bucket is 2 * 256 + (500 - 256) = 756. Any d below 512 keeps its own index. For d
// < 2^31 the shift stays at or below 22, so the index stays under kBuckets.
std::size_t BucketOf(uint32_t d) {
  if (d < kSub) return d;
  int shift = 0;
  while ((d >> shift) >= 2 * kSub) ++shift;
  return std::size_t{static_cast<uint32_t>(shift) + 1} * kSub + ((d >> shift) - kSub);
}

// The distances bucket holds, first and last.
void BucketBounds(std::size_t bucket, uint32_t* first, uint32_t* last) {
  // This is the inverse of BucketOf. For bucket 756, shift = 756 / 256 - 1 = 1 and lead = 244 +
  // 256 = 500, so the bucket spans d from 1000 to 1001.
  if (bucket < kSub) {
    *first = *last = static_cast<uint32_t>(bucket);
    return;
  }
  const auto shift = static_cast<uint32_t>(bucket / kSub - 1);
  const auto lead = static_cast<uint32_t>(bucket % kSub + kSub);
  *first = lead << shift;
  *last = *first + ((uint32_t{1} << shift) - 1);
}

// Below the dense range d counts down from kDenseLow - 1, above it up from
// kDenseHigh; unsigned, as the distance of the farthest score is 2^31 - 4097.
uint32_t DistanceBelow(int32_t score) {
  // Unsigned subtraction keeps the extreme case in range: for INT32_MIN the distance is 2^31 -
  // 4097, which an int32 difference could not hold. Both helpers give 0 for the score right next
  // to the dense range.
  return static_cast<uint32_t>(ScoreCounts::kDenseLow - 1) - static_cast<uint32_t>(score);
}
uint32_t DistanceAbove(int32_t score) {
  return static_cast<uint32_t>(score) - static_cast<uint32_t>(ScoreCounts::kDenseHigh);
}

template <typename Row>
bool ByLine(const Row& a, const Row& b) {
  return a.line < b.line;
}

// A bucket's far bound, turned back into a score, can pass the int32 limits because the last
// bucket spans distances that no score reaches. Clamping keeps the ranges Walk reports inside
// int32.
int32_t Clamp(int64_t score) {
  return static_cast<int32_t>(std::clamp<int64_t>(score, INT32_MIN, INT32_MAX));
}

}  // namespace

// count_ counts every score, dense or not. The dense array takes 32768 words, about 256 KiB, and
// is only made once a score falls in the dense range.
void ScoreCounts::Add(int32_t score) {
  ++count_;
  if (score < kDenseLow || score >= kDenseHigh) {
    AddOutside(score, 1);
    return;
  }
  if (dense_.empty()) dense_.resize(static_cast<std::size_t>(kDenseHigh - kDenseLow));
  ++dense_[static_cast<std::size_t>(score - kDenseLow)];
}

// The map is used only while there are no buckets. The insert that brings it to kExactOutside + 1
// distinct scores switches this ladder to buckets for good. Coarse counts below the range fill the
// first kBuckets words, and those above fill the second.
void ScoreCounts::AddOutside(int32_t score, uint64_t n) {
  if (buckets_.empty()) {
    outside_[score] += n;
    if (outside_.size() > kExactOutside) Coarsen();
  } else if (score < kDenseLow) {
    buckets_[BucketOf(DistanceBelow(score))] += n;
  } else {
    buckets_[kBuckets + BucketOf(DistanceAbove(score))] += n;
  }
}

// buckets_ is sized before the old entries are re-added, so each AddOutside call takes a bucket
// branch and never reaches the map or Coarsen again. The swap leaves outside_ empty.
void ScoreCounts::Coarsen() {
  if (!buckets_.empty()) return;
  buckets_.resize(2 * kBuckets);
  std::map<int32_t, uint64_t> exact;
  exact.swap(outside_);
  for (const auto& [score, n] : exact) AddOutside(score, n);
}

// If the other counts are coarse, these must be coarse too, so the bucket vectors line up index
// for index. The other's exact entries go through AddOutside, which may coarsen these counts in
// turn.
void ScoreCounts::Merge(const ScoreCounts& other) {
  count_ += other.count_;
  if (!other.buckets_.empty()) {
    Coarsen();
    for (std::size_t i = 0; i < buckets_.size(); ++i) buckets_[i] += other.buckets_[i];
  }
  for (const auto& [score, n] : other.outside_) AddOutside(score, n);
  if (other.dense_.empty()) return;
  if (dense_.empty()) dense_.resize(other.dense_.size());
  for (std::size_t i = 0; i < dense_.size(); ++i) dense_[i] += other.dense_[i];
}

// Within each side, Add, Merge and Coarsen never fill both the map and the buckets. The map is
// sorted, so its entries below kDenseLow come first. Below the range, higher bucket indices mean
// farther and therefore lower scores, so that side is walked backwards.
template <typename Visit>
void ScoreCounts::Walk(Visit visit) const {
  // Ascending: the scores below the dense range (far buckets first), the
  // dense range, the scores above it.
  auto exact = outside_.begin();
  for (; exact != outside_.end() && exact->first < kDenseLow; ++exact) {
    if (!visit(exact->first, exact->first, exact->second)) return;
  }
  if (!buckets_.empty()) {
    for (std::size_t i = kBuckets; i-- > 0;) {
      if (buckets_[i] == 0) continue;
      uint32_t first = 0, last = 0;
      BucketBounds(i, &first, &last);
      if (!visit(Clamp(int64_t{kDenseLow} - 1 - last), Clamp(int64_t{kDenseLow} - 1 - first),
                 buckets_[i])) {
        return;
      }
    }
  }
  for (std::size_t i = 0; i < dense_.size(); ++i) {
    if (dense_[i] == 0) continue;
    const int32_t score = kDenseLow + static_cast<int32_t>(i);
    if (!visit(score, score, dense_[i])) return;
  }
  for (; exact != outside_.end(); ++exact) {
    if (!visit(exact->first, exact->first, exact->second)) return;
  }
  if (!buckets_.empty()) {
    for (std::size_t i = 0; i < kBuckets; ++i) {
      if (buckets_[kBuckets + i] == 0) continue;
      uint32_t first = 0, last = 0;
      BucketBounds(i, &first, &last);
      if (!visit(Clamp(int64_t{kDenseHigh} + first), Clamp(int64_t{kDenseHigh} + last),
                 buckets_[kBuckets + i])) {
        return;
      }
    }
  }
}

// k is reduced by each place's count until it falls inside one. With counts {5: 2, 7: 3} and k =
// 3, the first place leaves k = 1 and the second place returns {7, 7}.
ScoreRange ScoreCounts::Nth(uint64_t k) const {
  ScoreRange found;  // stays {} for k out of range
  Walk([&k, &found](int32_t low, int32_t high, uint64_t n) {
    if (k < n) {
      found = {low, high};
      return false;
    }
    k -= n;
    return true;
  });
  return found;
}

// This relies on scores being ascending and on each score having been counted, so every score is
// settled at the first place whose high reaches it. With count_ = 10 and places {3: 2, 5: 4, 9:
// 4}, asking about 5 gives upTo = 6 and beyond = 4. The walk stops as soon as the last score has
// been answered.
void ScoreCounts::Above(const std::vector<int32_t>& scores, std::vector<CountRange>* above) const {
  above->assign(scores.size(), CountRange{});
  std::size_t i = 0;
  uint64_t upTo = 0;  // the scores of the places walked past and this one
  Walk([&](int32_t low, int32_t high, uint64_t n) {
    upTo += n;
    // A score's own place holds its equals only; a bucket may hold up to
    // n - 1 scores above the one asked about.
    const uint64_t beyond = count_ - upTo;
    for (; i < scores.size() && scores[i] <= high; ++i) {
      (*above)[i] = {beyond, low == high ? beyond : beyond + n - 1};
    }
    return i < scores.size();
  });
}

// The layout is count_, then the dense size, then a pair count followed by index/count pairs. The
// pair count is pushed as 0 and raised as nonzero entries are found, since their number is not
// known in advance.
void ScoreCounts::Save(std::vector<uint64_t>* words) const {
  // Sparse: a chunk's scores are few beside the dense range.
  auto pairs = [words](const std::vector<uint64_t>& counts) {
    const std::size_t at = words->size();
    words->push_back(0);
    for (std::size_t i = 0; i < counts.size(); ++i) {
      if (counts[i] == 0) continue;
      words->push_back(i);
      words->push_back(counts[i]);
      ++(*words)[at];
    }
  };
  words->push_back(count_);
  words->push_back(dense_.size());
  pairs(dense_);
  words->push_back(outside_.size());
  for (const auto& [score, n] : outside_) {
    // Storing the score through uint32 keeps a negative score's bits in the low 32 bits, and Load
    // casts them back.
    words->push_back(static_cast<uint32_t>(score));
    words->push_back(n);
  }
  words->push_back(buckets_.size());
  pairs(buckets_);
}

// Each vector must arrive either empty or at its one full size, and an index at or past that size
// fails. The map may hold at most kExactOutside entries, which is the most a live map ever keeps.
// count_ and *at change only after every part has been read.
bool ScoreCounts::Load(const uint64_t** at, const uint64_t* end) {
  const uint64_t* p = *at;
  auto take = [&p, end](uint64_t* word) {
    if (p == end) return false;
    *word = *p++;
    return true;
  };
  // size 0 or the one size the counts have; pairs of index and count.
  auto pairs = [&](std::vector<uint64_t>* counts, uint64_t size, std::size_t full) {
    uint64_t n = 0;
    if ((size != 0 && size != full) || !take(&n)) return false;
    counts->assign(static_cast<std::size_t>(size), 0);
    for (uint64_t i = 0; i < n; ++i) {
      uint64_t index = 0, count = 0;
      if (!take(&index) || !take(&count) || index >= size) return false;
      (*counts)[static_cast<std::size_t>(index)] = count;
    }
    return true;
  };
  uint64_t count = 0, denseSize = 0, outside = 0, bucketsSize = 0;
  if (!take(&count) || !take(&denseSize) ||
      !pairs(&dense_, denseSize, static_cast<std::size_t>(kDenseHigh - kDenseLow)) ||
      !take(&outside) || outside > kExactOutside) {
    return false;
  }
  outside_.clear();
  for (uint64_t i = 0; i < outside; ++i) {
    uint64_t score = 0, n = 0;
    if (!take(&score) || !take(&n)) return false;
    outside_[static_cast<int32_t>(static_cast<uint32_t>(score))] = n;
  }
  if (!take(&bucketsSize) || !pairs(&buckets_, bucketsSize, 2 * kBuckets)) return false;
  count_ = count;
  *at = p;
  return true;
}

void SummaryCounter::Graded(int32_t ladder, int grade, int32_t score, uint64_t line) {
  const auto l = static_cast<std::size_t>(ladder != 0 ? 1 : 0);
  LadderSummary& s = summary_.ladder[l];
  ++summary_.graded;
  if (s.graded == 0 || score < s.lowest) s.lowest = score;
  if (s.graded == 0 || score > s.highest) s.highest = score;
  ++s.graded;
  ++s.perGrade[grade];
  s.sum += static_cast<uint64_t>(int64_t{score});
  scores_[l].Add(score);
  if (kept_.empty() && keepRanks_ > 0) {
    // Grown by doubling, the rows would take up to twice their room.
    kept_.reserve(keepRanks_);
  }
  if (kept_.size() < keepRanks_ && (kept_.empty() || kept_.back().line < line)) {
    kept_.push_back({line, static_cast<int32_t>(l), score});
  } else if (!kept_.empty() && line < kept_.back().line) {
    const Kept row{line, static_cast<int32_t>(l), score};
    kept_.insert(std::upper_bound(kept_.begin(), kept_.end(), row, ByLine<Kept>), row);
    if (kept_.size() > keepRanks_) kept_.pop_back();
  }
}

// Lowest and highest come over only from a ladder the other counter used, so an unused ladder's
// zeros never win. Both kept lists are sorted by line, so std::merge followed by a cut to
// keepRanks_ yields the earliest rows of the two.
void SummaryCounter::Merge(const SummaryCounter& other) {
  summary_.graded += other.summary_.graded;
  summary_.ungraded += other.summary_.ungraded;
  summary_.absent += other.summary_.absent;
  for (std::size_t l = 0; l < 2; ++l) {
    LadderSummary& s = summary_.ladder[l];
    const LadderSummary& o = other.summary_.ladder[l];
    if (o.graded == 0) continue;
    if (s.graded == 0 || o.lowest < s.lowest) s.lowest = o.lowest;
    if (s.graded == 0 || o.highest > s.highest) s.highest = o.highest;
    s.graded += o.graded;
    for (int g = 0; g < kGrades; ++g) s.perGrade[g] += o.perGrade[g];
    s.sum += o.sum;
    scores_[l].Merge(other.scores_[l]);
  }
  if (other.kept_.empty()) return;
  std::vector<Kept> both;
  both.reserve(kept_.size() + other.kept_.size());
  std::merge(kept_.begin(), kept_.end(), other.kept_.begin(), other.kept_.end(),
             std::back_inserter(both), ByLine<Kept>);
  if (both.size() > keepRanks_) both.resize(keepRanks_);
  kept_.swap(both);
}

// Per ladder the words are its graded count, 27 per-grade counts, lowest and highest as uint32
// bits, the sum, and then that ladder's ScoreCounts words. After both ladders come keepRanks, the
// kept count, and pairs of line and (ladder << 32 | score bits). The bytes are the words' memory,
// so their order is the machine's byte order.
std::string SummaryCounter::Save() const {
  std::vector<uint64_t> words = {summary_.graded, summary_.ungraded, summary_.absent};
  for (std::size_t l = 0; l < 2; ++l) {
    const LadderSummary& s = summary_.ladder[l];
    words.push_back(s.graded);
    words.insert(words.end(), s.perGrade, s.perGrade + kGrades);
    words.push_back(static_cast<uint32_t>(s.lowest));
    words.push_back(static_cast<uint32_t>(s.highest));
    words.push_back(s.sum);
    scores_[l].Save(&words);
  }
  words.push_back(keepRanks_);
  words.push_back(kept_.size());
  for (const Kept& row : kept_) {
    words.push_back(row.line);
    words.push_back(static_cast<uint64_t>(row.ladder) << 32 | static_cast<uint32_t>(row.score));
  }
  return std::string(reinterpret_cast<const char*>(words.data()), words.size() * sizeof(uint64_t));
}

// The bytes are copied into a vector of words rather than cast, because the buffer may not be
// 8-byte aligned. Everything is built in loaded and assigned only on success, so a failure leaves
// this counter as it was.
bool SummaryCounter::Load(const char* bytes, std::size_t size) {
  if (size % sizeof(uint64_t) != 0) return false;
  std::vector<uint64_t> words(size / sizeof(uint64_t));
  if (size != 0) std::memcpy(words.data(), bytes, size);
  const uint64_t* p = words.data();
  const uint64_t* const end = p + words.size();
  SummaryCounter loaded;
  Summary& s = loaded.summary_;
  if (words.size() < 3) return false;
  s.graded = *p++;
  s.ungraded = *p++;
  s.absent = *p++;
  for (std::size_t l = 0; l < 2; ++l) {
    // 1 + kGrades + 3 counts the words before the ladder's ScoreCounts: graded, the per-grade
    // counts, lowest, highest and sum.
    if (static_cast<std::size_t>(end - p) < 1 + kGrades + 3) return false;
    LadderSummary& ladder = s.ladder[l];
    ladder.graded = *p++;
    for (int g = 0; g < kGrades; ++g) ladder.perGrade[g] = *p++;
    ladder.lowest = static_cast<int32_t>(static_cast<uint32_t>(*p++));
    ladder.highest = static_cast<int32_t>(static_cast<uint32_t>(*p++));
    ladder.sum = *p++;
    if (!loaded.scores_[l].Load(&p, end)) return false;
  }
  if (end - p < 2) return false;
  loaded.keepRanks_ = static_cast<std::size_t>(*p++);
  const uint64_t kept = *p++;
  // The kept rows must end the words exactly, so trailing words are rejected. The check for lines
  // that do not increase restores the order kept_ relies on.
  if (kept > loaded.keepRanks_ || static_cast<uint64_t>(end - p) != 2 * kept) return false;
  for (uint64_t i = 0; i < kept; ++i, p += 2) {
    const Kept row{p[0], static_cast<int32_t>(p[1] >> 32),
                   static_cast<int32_t>(static_cast<uint32_t>(p[1]))};
    if ((row.ladder != 0 && row.ladder != 1) || (i > 0 && row.line <= loaded.kept_.back().line)) {
      return false;
    }
    loaded.kept_.push_back(row);
  }
  *this = std::move(loaded);
  return true;
}

// The middle indices are (n - 1) / 2 and n / 2: both 2 for n = 5, and 1 and 2 for n = 4. atOrAbove
// accumulates from the top grade down, so atOrAbove[0] equals graded.
Summary SummaryCounter::Finish() const {
  Summary s = summary_;
  for (std::size_t l = 0; l < 2; ++l) {
    const uint64_t n = scores_[l].count();
    if (n == 0) continue;
    LadderSummary& ladder = s.ladder[l];
    // A bucket's range reaches no further than the scores counted.
    const ScoreRange middle[2] = {scores_[l].Nth((n - 1) / 2), scores_[l].Nth(n / 2)};
    for (std::size_t i = 0; i < 2; ++i) {
      ladder.median[i] = std::max(middle[i].low, ladder.lowest);
      ladder.medianHigh[i] = std::min(middle[i].high, ladder.highest);
    }
    uint64_t atOrAbove = 0;
    // For example, perGrade {0: 1, 1: 2, 2: 3} gives atOrAbove[2] = 3, [1] = 5 and [0] = 6.
    for (int g = kGrades; g-- > 0;) ladder.atOrAbove[g] = atOrAbove += ladder.perGrade[g];
  }
  s.ranks.resize(kept_.size());
  for (int32_t l = 0; l < 2; ++l) {
    // The ladder's kept scores, ascending and each once, ranked in one walk.
    std::vector<int32_t> scores;
    for (const Kept& row : kept_) {
      if (row.ladder == l) scores.push_back(row.score);
    }
    if (scores.empty()) continue;
    // Sorting and deduplicating lets one Above walk serve every kept row. lower_bound then finds
    // each row's score in that list, and s.ranks keeps kept_'s order.
    std::sort(scores.begin(), scores.end());
    scores.erase(std::unique(scores.begin(), scores.end()), scores.end());
    std::vector<CountRange> above;
    scores_[l].Above(scores, &above);
    for (std::size_t i = 0; i < kept_.size(); ++i) {
      const Kept& row = kept_[i];
      if (row.ladder != l) continue;
      const auto at = static_cast<std::size_t>(
          std::lower_bound(scores.begin(), scores.end(), row.score) - scores.begin());
      s.ranks[i] = {row.line, l, row.score, above[at].low + 1, above[at].high + 1};
    }
  }
  return s;
}

namespace {

// The columns a text takes on a terminal: one for an ASCII character, two
// for any other (the labels' and the headings' are full-width).
std::size_t TerminalColumns(const std::string& utf8) {
  std::size_t n = 0;
  for (const char c : utf8) {
    const auto byte = static_cast<unsigned char>(c);
    n += byte < 0x80 ? 1u : (byte & 0xC0) != 0x80 ? 2u : 0u;
  }
  return n;
}

// text followed by spaces up to width columns, and at least one.
std::string Cell(const std::string& text, std::size_t width) {
  // Text as wide as the cell or wider still gets one space, so the next column never touches it.
  const std::size_t used = TerminalColumns(text);
  return text + std::string(used < width ? width - used : 1, ' ');
}

}  // namespace

namespace {

// The mean of two scores, whole or with ".5".
std::string MeanText(int32_t a, int32_t b) {
  // The sum is taken in 64 bits so that extreme scores cannot overflow. Halving toward zero loses
  // the sign of -1 / 2, so (-1, 0) is written as "-0.5", while (-3, 0) gives whole = -1 and
  // "-1.5".
  const int64_t sum = int64_t{a} + b;
  const int64_t whole = sum / 2;  // toward zero
  if (sum % 2 == 0) return std::to_string(whole);
  return (sum < 0 && whole == 0 ? "-0" : std::to_string(whole)) + ".5";
}

}  // namespace

std::string MedianText(const LadderSummary& ladder) {
  return MeanText(ladder.median[0], ladder.median[1]);
}

std::string MedianHighText(const LadderSummary& ladder) {
  return MeanText(ladder.medianHigh[0], ladder.medianHigh[1]);
}

// The average is computed on the magnitude and the sign is restored afterwards, so the rounding is
// symmetric. For sum -6041 and n 4: 6041 / 4 * 10 = 15100, rest = 10, 10 / 4 = 2 with 2 * 2 >= 4,
// so the result is 15103, then negated.
bool AverageTenths(const LadderSummary& ladder, int64_t* tenths) {
  const uint64_t n = ladder.graded;
  if (n == 0 || n > uint64_t{1} << 32) return false;
  // |sum| <= 2^63 here, and the sum's two's complement is its value.
  const bool negative = ladder.sum >> 63 != 0;
  const uint64_t size = negative ? 0 - ladder.sum : ladder.sum;
  // size / n is at most 2^31 and the remainder's tenths below 2^36: no
  // step leaves 64 bits.
  uint64_t whole = size / n * 10;
  const uint64_t rest = size % n * 10;
  whole += rest / n + (2 * (rest % n) >= n ? 1 : 0);
  *tenths = negative ? -static_cast<int64_t>(whole) : static_cast<int64_t>(whole);
  return true;
}

// The tenths are split on their magnitude, so -5 is written as "-0.5" and 0 as "0.0".
std::string AverageText(const LadderSummary& ladder) {
  int64_t tenths = 0;
  if (!AverageTenths(ladder, &tenths)) return "";
  const uint64_t size =
      tenths < 0 ? 0 - static_cast<uint64_t>(tenths) : static_cast<uint64_t>(tenths);
  return (tenths < 0 ? "-" : "") + std::to_string(size / 10) + "." + std::to_string(size % 10);
}

std::string SummaryText(const Summary& summary, Lang lang) {
  using message::Id;
  using message::Say;
  // The singular message is chosen only for exactly one student. The graded, absent and ungraded
  // counts always follow the total.
  const uint64_t students = summary.graded + summary.ungraded + summary.absent;
  std::string s = Say(lang, students == 1 ? Id::kSummaryStudent : Id::kSummaryStudents,
                      {std::to_string(students), std::to_string(summary.graded),
                       std::to_string(summary.absent), std::to_string(summary.ungraded)});
  for (int l = 0; l < 2; ++l) {
    const LadderSummary& ladder = summary.ladder[l];
    if (ladder.graded == 0) continue;
    const std::string median =
        ladder.MedianExact()
            ? MedianText(ladder)
            : message::MedianRange(lang, MedianText(ladder), MedianHighText(ladder),
                                   ScoreCounts::kDenseLow, ScoreCounts::kDenseHigh - 1,
                                   ScoreCounts::kExactOutside);
    s += Say(lang, Id::kSummaryLadder,
             {l == 0 ? "A" : "B", std::to_string(ladder.graded), std::to_string(ladder.lowest),
              median, std::to_string(ladder.highest)});
    const std::string average = AverageText(ladder);
    if (!average.empty()) s += Say(lang, Id::kSummaryAverage, {average});
    // The grades' counts, and at or above each one, under their headings.
    const std::string counted = Say(lang, Id::kSummaryCountHeading);
    // No per-grade count can exceed graded, so the count column is as wide as its heading or
    // graded's digits, whichever is wider, plus two spaces. The last column is not padded.
    const std::size_t width =
        std::max(TerminalColumns(counted), std::to_string(ladder.graded).size()) + 2;
    s += "  " + Cell(Say(lang, Id::kSummaryGradeHeading), 12) + Cell(counted, width) +
         Say(lang, Id::kSummaryAtOrAboveHeading) + "\n";
    // The grade table runs from the top grade down, so each line's at-or-above count grows toward
    // 失格.
    for (int g = kGrades - 1; g >= 0; --g) {
      s += "  " + Cell(GradeName(g), 12) + Cell(std::to_string(ladder.perGrade[g]), width) +
           std::to_string(ladder.atOrAbove[g]) + "\n";
    }
  }
  return s;
}

}  // namespace qx_mark::grading
