/*
 * Gives each grade label its output text once and keeps it in a fixed table of slots that threads
 * share. Of reads the table without a lock. On a miss it calls Add, which holds the adding_ flag
 * while it converts the label's code page 932 bytes with the chosen converter, matches them to a
 * kGradeLabels index, and builds the CSV tail of text, delimiter and line end. An entry becomes
 * visible to readers only through its used flag. UseDelimiter clears every flag, so the next Of on
 * each label rebuilds its tail with the new delimiter.
 */
#include "grading/labels.h"

#include "grades.h"

namespace qx_mark::grading {

namespace {

// Has the LabelTexts::Converter signature so that a plain function pointer can hold it; Add reads
// any non-zero return as characters not carried over.
std::size_t ToUtf8(const char* p, std::size_t n, std::string* out) {
  return Transcoder(Encoding::kShiftJis, Encoding::kUtf8).Convert(p, n, out);
}

}  // namespace

// Shift-JIS output takes no converter and keeps the labels' own bytes; every other encoding
// converts them to UTF-8.
LabelTexts::LabelTexts(Encoding encoding)
    : convert_(encoding == Encoding::kShiftJis ? nullptr : ToUtf8) {}

LabelTexts::LabelTexts(Converter convert) : convert_(convert) {}

void LabelTexts::UseDelimiter(char delimiter) {
  if (delimiter == delimiter_) return;
  delimiter_ = delimiter;
  // Relaxed stores are used because the header requires this call to come before any thread reads
  // the texts.
  for (Entry& e : entries_) e.used.store(false, std::memory_order_relaxed);
}

const LabelText* LabelTexts::Add(uint64_t k0, uint64_t k1, const unsigned char (&label)[16]) {
  // Spins until it holds the flag; the acquire pairs with the release in clear, so this adder sees
  // the entries earlier adders wrote.
  while (adding_.test_and_set(std::memory_order_acquire)) {
  }
  // Another thread may have added it meanwhile; otherwise the first free
  // entry on its way is the one readers stop at.
  std::size_t slot = Home(k0, k1);
  for (;; slot = (slot + 1) % kSlots) {
    const Entry& e = entries_[slot];
    if (!e.used.load(std::memory_order_relaxed)) break;
    if (e.k0 == k0 && e.k1 == k1) {
      // The flag is cleared before this early return, or the next Add on any thread would spin
      // forever.
      adding_.clear(std::memory_order_release);
      return &e.text;
    }
  }
  Entry& e = entries_[slot];
  const char* bytes = reinterpret_cast<const char*>(label);
  // Labels are zero after their NUL, so strnlen bounded by the 16 bytes gives the text's length; a
  // label filling all 16 bytes has length 16.
  const std::size_t length = strnlen(bytes, sizeof label);
  bool ok = true;
  e.text.grade = -1;
  for (std::size_t g = 0; g < kGradeLabels.size(); ++g) {
    if (kGradeLabels[g].length == length && std::memcmp(kGradeLabels[g].text, bytes, length) == 0) {
      e.text.grade = static_cast<int>(g);
    }
  }
  if (convert_ == nullptr) {
    e.text.text.assign(bytes, length);
  } else if (convert_(bytes, length, &e.text.text) != 0) {
    ok = false;
  }
  // The tail holds the text plus the delimiter and '\n'; with a 32-byte csvTail, a text of up to
  // 30 bytes fits (30 + 2 = 32).
  if (ok && e.text.text.size() + 2 > sizeof e.text.csvTail) ok = false;
  if (ok) {
    // Zeroing first keeps the bytes after the tail defined, since the array is copied whole.
    std::memset(e.text.csvTail, 0, sizeof e.text.csvTail);
    std::memcpy(e.text.csvTail, e.text.text.data(), e.text.text.size());
    e.text.csvTail[e.text.text.size()] = delimiter_;
    e.text.csvTail[e.text.text.size() + 1] = '\n';
    e.text.csvTailSize = e.text.text.size() + 2;
    e.k0 = k0;
    e.k1 = k1;
    // Keys and text are written before used is stored with release order, so a reader in Of whose
    // acquire load sees used also sees them.
    e.used.store(true, std::memory_order_release);
  }
  adding_.clear(std::memory_order_release);
  return ok ? &e.text : nullptr;
}

}  // namespace qx_mark::grading
