// The grade labels as qxmark writes them: the library's code page 932
// bytes, as they are or in UTF-8.
#ifndef QX_MARK_GRADING_LABELS_H
#define QX_MARK_GRADING_LABELS_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "grading/encoding.h"

namespace qx_mark::grading {

// A label's text, and for CSV rows the text with the row's end (the
// delimiter before the empty error field, and the line end) in a
// fixed-size array that is copied whole.
struct LabelText {
  int grade;  // the library's grade (GradeName), or -1 for bytes that are none
  std::string text;
  char csvTail[32];
  std::size_t csvTailSize;
};

// The output text of each label. There are only 27 labels, so each is
// converted once, on first sight, and found again by its bytes. Of runs for
// every row, so it is defined here, where the grader's compiler can inline it.
// Threads grading side by side share one: a label is published whole, and
// added under a lock.
class LabelTexts {
 public:
  explicit LabelTexts(Encoding encoding);
  // Converts a label's code page 932 bytes into out and returns how many
  // characters it could not carry over.
  using Converter = std::size_t (*)(const char* p, std::size_t n, std::string* out);
  // Converted by convert; tests use one that cannot hold the labels.
  explicit LabelTexts(Converter convert);

  // The delimiter of CSV rows (a comma unless set); texts already made are
  // made again. Called before any thread reads the texts.
  void UseDelimiter(char delimiter);

  // The text of label (Graded::label: zero after its NUL, so its 16 bytes
  // identify it), converted and kept on first sight. Null if it does not
  // convert.
  const LabelText* Of(const unsigned char (&label)[16]) {
    uint64_t k0, k1;
    std::memcpy(&k0, label, 8);
    std::memcpy(&k1, label + 8, 8);
    for (std::size_t slot = Home(k0, k1);; slot = (slot + 1) % kSlots) {
      const Entry& e = entries_[slot];
      if (!e.used.load(std::memory_order_acquire)) break;
      if (e.k0 == k0 && e.k1 == k1) return &e.text;
    }
    return Add(k0, k1, label);
  }

 private:
  struct Entry {
    uint64_t k0 = 0, k1 = 0;
    std::atomic<bool> used{false};  // set once k0, k1 and text are written
    LabelText text;
  };
  static std::size_t Home(uint64_t k0, uint64_t k1) {
    return static_cast<std::size_t>(((k0 ^ (k1 * 0x9E3779B97F4A7C15ull)) * 0xBF58476D1CE4E5B9ull) >>
                                    58);
  }
  const LabelText* Add(uint64_t k0, uint64_t k1, const unsigned char (&label)[16]);

  static constexpr std::size_t kSlots = 64;
  Entry entries_[kSlots];
  std::atomic_flag adding_ = ATOMIC_FLAG_INIT;  // held while a label is added
  char delimiter_ = ',';
  Converter convert_;  // null for Shift-JIS, the labels' own bytes
};

}  // namespace qx_mark::grading

#endif  // QX_MARK_GRADING_LABELS_H
