#include "grading/summary.h"

#include "grading/messages.h"

#include "grades.h"
#include "grading/encoding.h"

namespace qx_mark::grading {

static_assert(kGrades == kGradeCount);
static_assert(static_cast<int>(GradeKey::Fail) == 0 && static_cast<int>(GradeKey::Dan10) == 26);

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

void ScoreCounts::Add(int32_t score) {
  ++count_;
  if (score < kDenseLow) {
    ++below_[score];
  } else if (score >= kDenseHigh) {
    ++above_[score];
  } else {
    if (dense_.empty()) dense_.resize(static_cast<std::size_t>(kDenseHigh - kDenseLow));
    ++dense_[static_cast<std::size_t>(score - kDenseLow)];
  }
}

void ScoreCounts::Merge(const ScoreCounts& other) {
  count_ += other.count_;
  for (const auto& [score, n] : other.below_) below_[score] += n;
  for (const auto& [score, n] : other.above_) above_[score] += n;
  if (other.dense_.empty()) return;
  if (dense_.empty()) dense_.resize(other.dense_.size());
  for (std::size_t i = 0; i < dense_.size(); ++i) dense_[i] += other.dense_[i];
}

int32_t ScoreCounts::Nth(uint64_t k) const {
  for (const auto& [score, n] : below_) {
    if (k < n) return score;
    k -= n;
  }
  for (std::size_t i = 0; i < dense_.size(); ++i) {
    if (k < dense_[i]) return kDenseLow + static_cast<int32_t>(i);
    k -= dense_[i];
  }
  for (const auto& [score, n] : above_) {
    if (k < n) return score;
    k -= n;
  }
  return 0;  // k out of range
}

void SummaryCounter::Graded(int32_t ladder, int grade, int32_t score) {
  const auto l = static_cast<std::size_t>(ladder != 0 ? 1 : 0);
  LadderSummary& s = summary_.ladder[l];
  ++summary_.graded;
  if (s.graded == 0 || score < s.lowest) s.lowest = score;
  if (s.graded == 0 || score > s.highest) s.highest = score;
  ++s.graded;
  ++s.perGrade[grade];
  scores_[l].Add(score);
}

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
    scores_[l].Merge(other.scores_[l]);
  }
}

Summary SummaryCounter::Finish() const {
  Summary s = summary_;
  for (std::size_t l = 0; l < 2; ++l) {
    const uint64_t n = scores_[l].count();
    if (n == 0) continue;
    s.ladder[l].median[0] = scores_[l].Nth((n - 1) / 2);
    s.ladder[l].median[1] = scores_[l].Nth(n / 2);
  }
  return s;
}

namespace {

// The columns a label takes on a terminal: each of its characters is
// full-width.
std::size_t TerminalColumns(const std::string& utf8) {
  std::size_t n = 0;
  for (const char c : utf8) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 2u : 0u;
  return n;
}

}  // namespace

std::string MedianText(const LadderSummary& ladder) {
  const int64_t sum = int64_t{ladder.median[0]} + ladder.median[1];
  const int64_t whole = sum / 2;  // toward zero
  if (sum % 2 == 0) return std::to_string(whole);
  return (sum < 0 && whole == 0 ? "-0" : std::to_string(whole)) + ".5";
}

std::string SummaryText(const Summary& summary, Lang lang) {
  using message::Id;
  using message::Say;
  const uint64_t students = summary.graded + summary.ungraded + summary.absent;
  std::string s = Say(lang, students == 1 ? Id::kSummaryStudent : Id::kSummaryStudents,
                      {std::to_string(students), std::to_string(summary.graded),
                       std::to_string(summary.absent), std::to_string(summary.ungraded)});
  for (int l = 0; l < 2; ++l) {
    const LadderSummary& ladder = summary.ladder[l];
    if (ladder.graded == 0) continue;
    s += Say(lang, Id::kSummaryLadder,
             {l == 0 ? "a" : "b", std::to_string(ladder.graded), std::to_string(ladder.lowest),
              MedianText(ladder), std::to_string(ladder.highest)});
    for (int g = kGrades - 1; g >= 0; --g) {
      const std::string& name = GradeName(g);
      s += "  " + name + std::string(12 - TerminalColumns(name), ' ') +
           std::to_string(ladder.perGrade[g]) + "\n";
    }
  }
  return s;
}

}  // namespace qx_mark::grading
