#include "csv/splitter.h"

#include <cerrno>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#elif defined(__wasm_simd128__)
#include <wasm_simd128.h>
#endif

namespace qx_mark::csv {
namespace {

constexpr std::size_t kTopUp = 4096;

#if defined(__SSE2__) || defined(__wasm_simd128__)
// The bits set, without needing the POPCNT instruction.
inline unsigned BitCount(uint64_t bits) {
  bits = bits - ((bits >> 1) & 0x5555555555555555u);
  bits = (bits & 0x3333333333333333u) + ((bits >> 2) & 0x3333333333333333u);
  bits = (bits + (bits >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
  return static_cast<unsigned>((bits * 0x0101010101010101u) >> 56);
}

inline unsigned HighestBit(uint64_t bits) {
  return 63u - static_cast<unsigned>(__builtin_clzll(bits));
}
#endif

}  // namespace

std::ptrdiff_t PieceSource::Read(char* buffer, std::size_t capacity) {
  const std::size_t n = left_ < capacity ? left_ : capacity;
  if (n > 0) std::memcpy(buffer, data_, n);
  data_ += n;
  left_ -= n;
  return static_cast<std::ptrdiff_t>(n);
}

Splitter::Splitter(Source* source, const Reader::Rest& rest, std::size_t pieceBytes,
                   std::size_t maxRecordBytes, char delimiter, csv::Scan scan)
    : source_(source),
      delimiter_(delimiter),
      scan_(scan),
      rest_(rest.data),
      restSize_(rest.size),
      pieceBytes_(pieceBytes < 1 ? 1 : pieceBytes),
      recordCapacity_(Reader::Capacity(maxRecordBytes)),
      // A record's first bytes and the LF of a CRLF before them.
      bufferBytes_(pieceBytes_ > recordCapacity_ + 1 ? pieceBytes_ : recordCapacity_ + 1),
      ended_(rest.ended),
      cr_(rest.afterCr),
      recordLine_(rest.line),
      line_(rest.line),
      startLine_(rest.line),
      startCr_(rest.afterCr) {}

bool Splitter::Next(char* buffer, Piece* piece) {
  if (finished_) return false;
  MoveTo(buffer);
  *piece = Piece{};
  for (;;) {
    const std::size_t target = start_ + pieceBytes_;
    Scan(target);
    if (dropping_) {
      // Nothing of that record is kept.
      shifted_ += filled_;
      filled_ = scanned_ = 0;
    }
    const bool full = filled_ == bufferBytes_;
    if (data_ && (scanned_ >= target || full || error_ != 0)) {
      Cut(piece, end_, false);
      return true;
    }
    if (error_ != 0) {
      finished_ = true;
      return false;
    }
    if (full && start_ > 0) {
      std::memmove(buffer_, buffer_ + start_, filled_ - start_);
      Shift(start_);
      continue;
    }
    if (full && empty_ > 0) {
      // A buffer of empty records and the start of one more record: count
      // them, so that any number of them fits.
      if (held_ == 0) heldLine_ = emptyLine_;
      held_ += empty_;
      empty_ = 0;
      start_ = emptyEnd_;
      startLine_ = emptyEndLine_;
      startCr_ = emptyEndCr_;
      continue;
    }
    if (full) {
      // One record fills the buffer without ending: too long for any reader.
      piece->data = buffer_ + recordStart_;
      piece->offset = shifted_ + recordStart_;
      piece->size = recordCapacity_;
      piece->line = recordLine_;
      piece->emptyRecords = held_;
      piece->firstEmptyLine = heldLine_;
      held_ = 0;
      dropping_ = true;
      passed_ = true;
      return true;
    }
    if (ended_) {
      finished_ = true;
      if (dropping_ || (filled_ == start_ && held_ == 0)) return false;
      Cut(piece, filled_, false);
      return true;
    }
    if (!waited_ && !source_->Ready()) {
      // The next read may wait: pass on what is whole first.
      waited_ = true;
      if (data_) {
        Cut(piece, end_, true);
        return true;
      }
      if (passed_) {
        passed_ = false;
        piece->data = buffer_ + start_;
        piece->offset = shifted_ + start_;
        piece->line = startLine_;
        piece->afterCr = startCr_;
        piece->paused = true;
        return true;
      }
    }
    Read();
  }
}

void Splitter::Cut(Piece* piece, std::size_t end, bool paused) {
  piece->data = buffer_ + start_;
  piece->offset = shifted_ + start_;
  piece->size = end - start_;
  piece->line = startLine_;
  piece->afterCr = startCr_;
  piece->emptyRecords = held_;
  piece->firstEmptyLine = heldLine_;
  piece->paused = paused;
  held_ = 0;
  passed_ = !paused;
  if (data_ && end == end_) {
    start_ = end_;
    startLine_ = endLine_;
    startCr_ = endCr_;
    data_ = false;
  }
}

void Splitter::MoveTo(char* buffer) {
  if (buffer_ == nullptr) {
    if (restSize_ > 0) std::memcpy(buffer, rest_, restSize_);
    buffer_ = buffer;
    filled_ = restSize_;
    SetPadding();
    return;
  }
  const std::size_t keep = dropping_ ? filled_ : start_;
  if (filled_ > keep) std::memmove(buffer, buffer_ + keep, filled_ - keep);
  buffer_ = buffer;
  Shift(keep);
  SetPadding();
}

// The bytes past those read, in a buffer that may be new: zeros, as a
// reader's own buffer has (the padding of bufferBytes). Wherever else
// filled_ moves back, what lies past it was read before, so is set.
void Splitter::SetPadding() { std::memset(buffer_ + filled_, 0, Reader::kPadding); }

// The offsets after the buffer's bytes from `by` on moved to its start.
void Splitter::Shift(std::size_t by) {
  shifted_ += by;
  auto shift = [by](std::size_t* at) { *at = *at > by ? *at - by : 0; };
  shift(&filled_);
  shift(&scanned_);
  shift(&start_);
  shift(&end_);
  shift(&emptyEnd_);
  shift(&recordStart_);
}

void Splitter::Read() {
  // Up to the piece's size, then a little at a time until a record ends, so
  // that pieces come out about as large as asked.
  const std::size_t held = filled_ - start_;
  std::size_t room = held < pieceBytes_ ? pieceBytes_ - held : kTopUp;
  if (room > pieceBytes_) room = pieceBytes_;
  if (room > bufferBytes_ - filled_) room = bufferBytes_ - filled_;
  const std::ptrdiff_t n = source_->Read(buffer_ + filled_, room);
  if (n < 0) {
    error_ = errno != 0 ? errno : EIO;
  } else if (n == 0) {
    ended_ = true;
  } else {
    filled_ += static_cast<std::size_t>(n);
    SetPadding();
    waited_ = false;
  }
}

void Splitter::RecordEnd(std::size_t end, bool cr) {
  if (dropping_) {
    dropping_ = false;
    start_ = end;
    startLine_ = line_;
    startCr_ = cr;
  } else if (end - 1 == recordStart_) {
    if (empty_++ == 0) emptyLine_ = recordLine_;
    emptyEnd_ = end;
    emptyEndLine_ = line_;
    emptyEndCr_ = cr;
  } else {
    data_ = true;
    end_ = end;
    endLine_ = line_;
    endCr_ = cr;
    empty_ = 0;
  }
  recordStart_ = end;
  recordLine_ = line_;
  mode_ = Mode::kFieldStart;
}

// The grammar of csv/reader.h, byte by byte, with whole blocks taken at once
// where nothing but their line ends matters; up to the bytes read, or to
// about target once a record has ended, so that a buffer read ahead (the
// first, which a reader filled) still gives pieces of about the size asked.
void Splitter::Scan(std::size_t target) {
  const char* const data = buffer_;
  std::size_t i = scanned_;
  while (i < filled_ && (i < target || !data_)) {
    if (filled_ - i >= 64 && scan_ == csv::Scan::kVector) {
      // Whole blocks: those this loop would take before target at once,
      // past it one at a time (until a record ends).
      const std::size_t whole = (filled_ - i) / 64;
      const std::size_t before = i < target ? (target - i + 63) / 64 : 1;
      const std::size_t taken = mode_ == Mode::kQuoted
                                    ? (ScanQuoted(i) ? 64 : 0)
                                    : ScanRun(i, i + 64 * (whole < before ? whole : before));
      if (taken > 0) {
        i += taken;
        continue;
      }
    }
    const std::size_t stop = filled_ - i < 64 ? filled_ : i + 64;
    for (; i < stop; ++i) {
      const char c = data[i];
      if (mode_ == Mode::kQuoted) {
        if (c == '"') {
          mode_ = Mode::kQuoteInQuoted;
        } else if (c == '\r' || (c == '\n' && !cr_)) {
          ++line_;
        }
        cr_ = c == '\r';
        continue;
      }
      if (c == '\n' || c == '\r') {
        if (c == '\n' && cr_ && i == recordStart_) {
          // The LF of the CRLF that ended the record before.
          cr_ = false;
          recordStart_ = i + 1;
          continue;
        }
        ++line_;
        cr_ = c == '\r';
        RecordEnd(i + 1, cr_);
        continue;
      }
      cr_ = false;
      if (c == '"' && (mode_ == Mode::kFieldStart || mode_ == Mode::kQuoteInQuoted)) {
        mode_ = Mode::kQuoted;  // opens a quoted field, or is the second of ""
      } else {
        // Text after a closing quote reads as unquoted text.
        mode_ = c == delimiter_ ? Mode::kFieldStart : Mode::kUnquoted;
      }
    }
  }
  scanned_ = i;
}

#if defined(__SSE2__) || defined(__wasm_simd128__)
namespace {

// The 64 bytes at p: whether any is a quote, and which are CRs and LFs.
struct Marks {
  bool quote;
  uint64_t crs;
  uint64_t lfs;
};

inline Marks MarkBlock(const char* p) {
#if defined(__SSE2__)
  __m128i v[4], quotes = _mm_setzero_si128(), crs = _mm_setzero_si128();
  for (int k = 0; k < 4; ++k) {
    v[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    quotes = _mm_or_si128(quotes, _mm_cmpeq_epi8(v[k], _mm_set1_epi8('"')));
    crs = _mm_or_si128(crs, _mm_cmpeq_epi8(v[k], _mm_set1_epi8('\r')));
  }
  auto mask = [&v](char c) {
    uint64_t bits = 0;
    for (int k = 0; k < 4; ++k) {
      bits |= static_cast<uint64_t>(
                  static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v[k], _mm_set1_epi8(c)))))
              << (16 * k);
    }
    return bits;
  };
  const bool quote = _mm_movemask_epi8(quotes) != 0;
  const bool cr = _mm_movemask_epi8(crs) != 0;
#else
  v128_t v[4], quotes = wasm_i8x16_splat(0), crs = wasm_i8x16_splat(0);
  for (int k = 0; k < 4; ++k) {
    v[k] = wasm_v128_load(p + 16 * k);
    quotes = wasm_v128_or(quotes, wasm_i8x16_eq(v[k], wasm_i8x16_splat('"')));
    crs = wasm_v128_or(crs, wasm_i8x16_eq(v[k], wasm_i8x16_splat('\r')));
  }
  auto mask = [&v](char c) {
    uint64_t bits = 0;
    for (int k = 0; k < 4; ++k) {
      bits |= static_cast<uint64_t>(wasm_i8x16_bitmask(wasm_i8x16_eq(v[k], wasm_i8x16_splat(c))))
              << (16 * k);
    }
    return bits;
  };
  const bool quote = wasm_v128_any_true(quotes);
  const bool cr = wasm_v128_any_true(crs);
#endif
  if (quote) return Marks{true, 0, 0};
  return Marks{false, cr ? mask('\r') : 0, mask('\n')};
}

}  // namespace
#endif

// Whole blocks of 64 bytes from at up to stop, outside quotes, with the
// grammar's state kept in registers from one to the next: how most of a
// file of plain rows is cut. Stops before a block with a quote or with an
// empty record, and returns the bytes taken (0: none, the byte loop goes
// on).
std::size_t Splitter::ScanRun(std::size_t at, std::size_t stop) {
#if defined(__SSE2__) || defined(__wasm_simd128__)
  if (dropping_ || (mode_ != Mode::kFieldStart && mode_ != Mode::kUnquoted)) return 0;
  const char* const data = buffer_;
  bool cr = cr_;                     // the byte before i is a CR
  bool starts = at == recordStart_;  // a record starts at i
  uint64_t lines = 0;
  std::size_t endAt = 0, breakAt = 0;  // the last blocks with a line end, with a CR or LF
  uint64_t ends = 0, endCrs = 0, breaks = 0;
  std::size_t i = at;
  for (; i < stop; i += 64) {
    const Marks m = MarkBlock(data + i);
    if (m.quote) break;
    const uint64_t blockBreaks = m.crs | m.lfs;
    // Each CR ends a line, and each LF not right after a CR; one where a
    // record starts ends an empty record, left to the byte loop.
    const uint64_t lineEnds = m.crs | (m.lfs & ~((m.crs << 1) | (cr ? 1u : 0u)));
    if ((lineEnds & ((blockBreaks << 1) | (starts ? 1u : 0u))) != 0) break;
    lines += BitCount(lineEnds);
    if (lineEnds != 0) {
      endAt = i;
      ends = lineEnds;
      endCrs = m.crs;
    }
    if (blockBreaks != 0) {
      breakAt = i;
      breaks = blockBreaks;
    }
    cr = (m.crs >> 63) != 0;
    starts = (blockBreaks >> 63) != 0;
  }
  if (i == at) return 0;
  line_ += lines;
  if (ends != 0) {
    const unsigned e = HighestBit(ends);
    data_ = true;
    end_ = endAt + e + 1;
    endLine_ = line_;
    endCr_ = ((endCrs >> e) & 1u) != 0;
    empty_ = 0;
  }
  if (breaks != 0) {
    recordStart_ = breakAt + HighestBit(breaks) + 1;
    recordLine_ = line_;
  }
  const char last = data[i - 1];
  mode_ = last == delimiter_ || last == '\r' || last == '\n' ? Mode::kFieldStart : Mode::kUnquoted;
  cr_ = cr;
  return i - at;
#else
  (void)at;
  (void)stop;
  return 0;
#endif
}

// Sixty-four bytes inside a quoted field at once, when they hold no quote:
// only their line ends count. False leaves them to the byte loop.
bool Splitter::ScanQuoted(std::size_t at) {
#if defined(__SSE2__) || defined(__wasm_simd128__)
  if (dropping_) return false;
  const Marks m = MarkBlock(buffer_ + at);
  if (m.quote) return false;
  // Each CR ends a line, and each LF not right after a CR.
  line_ += BitCount(m.crs | (m.lfs & ~((m.crs << 1) | (cr_ ? 1u : 0u))));
  cr_ = (m.crs >> 63) != 0;
  return true;
#else
  (void)at;
  return false;
#endif
}

}  // namespace qx_mark::csv
