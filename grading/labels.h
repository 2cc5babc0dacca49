// The output text of the library's grade labels for the batch grader: the
// label's bytes as they are, or converted from CP932 to UTF-8 with iconv.
#ifndef QXMARK_TOOLS_BATCH_GRADES_H
#define QXMARK_TOOLS_BATCH_GRADES_H

#include <iconv.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "grading/grader.h"

namespace qxmark::batch::detail {

// A grade as written: the text, and for CSV rows the text with the row's end
// in a fixed-size array that is copied whole.
struct GradeText {
  std::string text;
  char csvTail[32];
  std::size_t csvTailSize;
};

// The output text of each grade label. There are only 27 labels, so each is
// converted once, on first sight, and found again by its bytes. Find runs for
// every row, so it is defined here, where the grader's compiler can inline it.
class GradeTexts {
 public:
  explicit GradeTexts(Encoding encoding);
  ~GradeTexts();
  GradeTexts(const GradeTexts&) = delete;
  GradeTexts& operator=(const GradeTexts&) = delete;

  bool failed() const { return failed_; }

  // label: GetScore's output in a buffer that was zero before the call, so
  // its 16 bytes identify the label. Null if the label does not convert.
  const GradeText* Find(const unsigned char (&label)[16]) {
    uint64_t k0, k1;
    std::memcpy(&k0, label, 8);
    std::memcpy(&k1, label + 8, 8);
    std::size_t slot = static_cast<std::size_t>(((k0 ^ (k1 * 0x9E3779B97F4A7C15ull)) * 0xBF58476D1CE4E5B9ull) >> 58);
    for (;; slot = (slot + 1) % kSlots) {
      Entry& e = entries_[slot];
      if (!e.used) break;
      if (e.k0 == k0 && e.k1 == k1) return &e.grade;
    }
    Entry& e = entries_[slot];
    std::string& text = e.grade.text;
    if (!Convert(label, &text) || text.size() + 2 > sizeof e.grade.csvTail) return nullptr;
    std::memset(e.grade.csvTail, 0, sizeof e.grade.csvTail);
    std::memcpy(e.grade.csvTail, text.data(), text.size());
    std::memcpy(e.grade.csvTail + text.size(), ",\n", 2);
    e.grade.csvTailSize = text.size() + 2;
    e.k0 = k0;
    e.k1 = k1;
    e.used = true;
    return &e.grade;
  }

 private:
  // The label's text into out; false if it does not convert.
  bool Convert(const unsigned char (&label)[16], std::string* out);

  static constexpr std::size_t kSlots = 64;
  struct Entry {
    uint64_t k0 = 0, k1 = 0;
    bool used = false;
    GradeText grade;
  };
  Entry entries_[kSlots];
  iconv_t converter_ = reinterpret_cast<iconv_t>(-1);
  bool failed_ = false;
};

}  // namespace qxmark::batch::detail

#endif  // QXMARK_TOOLS_BATCH_GRADES_H
