/*
 * Turns a csv::Piece and a graded piece's report into flat bytes and back. Every number is a
 * little-endian 64-bit word, and every string is a word giving its length followed by its bytes.
 * Out appends to a string; In reads from a span and refuses any read that would pass its end. Each
 * Decode function stops at the first short or out-of-range value. A decoded piece points into the
 * bytes it was read from, so those bytes must outlive it.
 */
#include "grading/pieces.h"

#include <cstdint>
#include <cstring>
#include <utility>

namespace qx_mark::grading {
namespace {

// Little-endian words and sized strings.
class Out {
 public:
  explicit Out(std::string* to) : to_(to) {}
  void U64(uint64_t n) {
    char bytes[8];
    // Byte i takes bits 8i to 8i+7, so 258 is written as 02 01 00 00 00 00 00 00 whatever the
    // host's byte order.
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>(n >> (8 * i));
    to_->append(bytes, sizeof bytes);
  }
  void Text(const std::string& text) {
    U64(text.size());
    to_->append(text);
  }

 private:
  std::string* to_;
};

class In {
 public:
  In(const char* data, std::size_t size) : at_(data), end_(data + size) {}
  bool U64(uint64_t* n) {
    if (left() < 8) return false;
    uint64_t value = 0;
    // The byte is cast to unsigned char first so that a byte such as 0xFF is not sign-extended
    // over the higher bytes.
    for (int i = 0; i < 8; ++i) value |= uint64_t{static_cast<unsigned char>(at_[i])} << (8 * i);
    *n = value;
    at_ += 8;
    return true;
  }
  bool Text(std::string* text) {
    uint64_t size = 0;
    // The length is checked against the bytes left before assign, so a huge length fails here
    // instead of reading past end_.
    if (!U64(&size) || size > left()) return false;
    text->assign(at_, static_cast<std::size_t>(size));
    at_ += size;
    return true;
  }
  const char* at() const { return at_; }
  std::size_t left() const { return static_cast<std::size_t>(end_ - at_); }

 private:
  const char* at_;
  const char* end_;
};

}  // namespace

void EncodePiece(const csv::Piece& piece, std::string* to) {
  to->clear();
  Out out(to);
  out.U64(piece.line);
  out.U64(piece.afterCr ? 1 : 0);
  out.U64(piece.emptyRecords);
  out.U64(piece.firstEmptyLine);
  out.U64(piece.paused ? 1 : 0);
  // The piece's bytes come last with no length word, so DecodePiece takes everything after the
  // five words.
  to->append(piece.data, piece.size);
}

bool DecodePiece(const char* data, std::size_t size, csv::Piece* piece) {
  In in(data, size);
  uint64_t afterCr = 0, paused = 0;
  if (!in.U64(&piece->line) || !in.U64(&afterCr) || !in.U64(&piece->emptyRecords) ||
      !in.U64(&piece->firstEmptyLine) || !in.U64(&paused) || afterCr > 1 || paused > 1) {
    return false;
  }
  piece->afterCr = afterCr != 0;
  piece->paused = paused != 0;
  piece->data = in.at();
  piece->size = in.left();
  return true;
}

void EncodeReport(const Result& result, bool paused, const std::string& diagnostics,
                  const SummaryCounter& counts, std::string* to) {
  to->clear();
  Out out(to);
  out.U64(static_cast<uint64_t>(result.status));
  out.U64(paused ? 1 : 0);
  out.U64(result.rows);
  out.U64(result.ungraded);
  out.U64(result.absent);
  out.Text(result.message);
  out.Text(diagnostics);
  out.Text(counts.Save());
  out.U64(result.problems.size());
  for (const Result::Problem& problem : result.problems) {
    out.U64(problem.line);
    out.U64(problem.names.size());
    for (const std::string& name : problem.names) out.Text(name);
    out.Text(problem.error);
    out.Text(problem.message);
  }
}

bool DecodeReport(const char* data, std::size_t size, Result* result, bool* paused,
                  std::string* diagnostics, SummaryCounter* counts) {
  In in(data, size);
  uint64_t status = 0, pausedWord = 0, problems = 0;
  std::string saved;
  // A status above kWorkbook is refused before it is cast to Status.
  if (!in.U64(&status) || status > static_cast<uint64_t>(Status::kWorkbook) ||
      !in.U64(&pausedWord) || pausedWord > 1 || !in.U64(&result->rows) ||
      !in.U64(&result->ungraded) || !in.U64(&result->absent) || !in.Text(&result->message) ||
      !in.Text(diagnostics) || !in.Text(&saved) || !counts->Load(saved.data(), saved.size()) ||
      !in.U64(&problems)) {
    return false;
  }
  result->status = static_cast<Status>(status);
  *paused = pausedWord != 0;
  for (uint64_t i = 0; i < problems; ++i) {
    Result::Problem problem;
    uint64_t names = 0;
    if (!in.U64(&problem.line) || !in.U64(&names)) return false;
    for (uint64_t n = 0; n < names; ++n) {
      std::string name;
      if (!in.Text(&name)) return false;
      problem.names.push_back(std::move(name));
    }
    if (!in.Text(&problem.error) || !in.Text(&problem.message)) return false;
    result->problems.push_back(std::move(problem));
  }
  // Trailing bytes make the report invalid, since it must be read whole.
  return in.left() == 0;
}

}  // namespace qx_mark::grading
