#include "csv/reader.h"

#include <cerrno>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#define QX_MARK_CSV_VECTOR 1
#elif defined(__wasm_simd128__)
#include <wasm_simd128.h>
#define QX_MARK_CSV_VECTOR 1
#endif

namespace qx_mark::csv {
namespace {

#if defined(__SSE2__)
// Sixteen bytes and bit masks over them (bit i for byte i): all the vector
// path needs, on x86 (SSE2) and on WebAssembly (SIMD128) alike.
struct Bytes16 {
  __m128i v;
  static Bytes16 Load(const char* p) {
    return {_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))};
  }
  uint32_t Equal(char c) const {
    return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(c))));
  }
  uint32_t High() const { return static_cast<uint32_t>(_mm_movemask_epi8(v)); }
};
#elif defined(__wasm_simd128__)
struct Bytes16 {
  v128_t v;
  static Bytes16 Load(const char* p) { return {wasm_v128_load(p)}; }
  uint32_t Equal(char c) const { return wasm_i8x16_bitmask(wasm_i8x16_eq(v, wasm_i8x16_splat(c))); }
  uint32_t High() const { return wasm_i8x16_bitmask(v); }
};
#endif

#if defined(QX_MARK_CSV_VECTOR)
// How many bits are set, without needing the POPCNT instruction, which
// baseline x86-64 lacks.
inline std::size_t CountBits32(uint32_t bits) {
  bits = bits - ((bits >> 1) & 0x55555555u);
  bits = (bits & 0x33333333u) + ((bits >> 2) & 0x33333333u);
  bits = (bits + (bits >> 4)) & 0x0F0F0F0Fu;
  return static_cast<std::size_t>((bits * 0x01010101u) >> 24);
}

// Stores p plus the place of each of the count set bits of bits (a mask
// over up to thirty-two bytes from p) in cuts, in order. Eight are stored
// whether or not there are that many, so that the common case takes no
// branch on the count: cuts must have room for eight (and for count), and
// only count says which are real.
inline void StoreCuts(const char* p, uint32_t bits, std::size_t count, const char** cuts) {
  for (std::size_t k = 0; k < 8; ++k) {
    // Bit 32 stands for "none left".
    cuts[k] = p + __builtin_ctzll(bits | (uint64_t{1} << 32));
    bits &= bits - 1u;
  }
  for (std::size_t k = 8; k < count; ++k) {
    cuts[k] = p + __builtin_ctz(bits);
    bits &= bits - 1u;
  }
}
#endif

}  // namespace

std::size_t Reader::Capacity(std::size_t maxRecordBytes) {
  const std::size_t limit = maxRecordBytes < 1 ? 1 : maxRecordBytes;
  return limit + 1 < 4 ? 4 : limit + 1;  // the limit and a byte for the line end
}

Reader::Reader(Source* source, std::size_t maxRecordBytes, Scan scan, char delimiter)
    : source_(source),
      delimiter_(delimiter),
      limit_(maxRecordBytes < 1 ? 1 : maxRecordBytes),
      capacity_(Capacity(maxRecordBytes)),
      vector_(scan == Scan::kVector),
      buffer_(capacity_ + kPadding),
      data_(buffer_.data()) {
  std::memset(buffer_.data(), 0, kPadding);
}

Reader::Rest Reader::rest() const {
  return Rest{data_ + begin_, end_ - begin_, line_, afterCr_, eof_};
}

void Reader::Restart(Source* source, uint64_t line, bool afterCr) {
  source_ = source;
  data_ = buffer_.data();
  begin_ = 0;
  end_ = 0;
  eof_ = false;
  started_ = true;
  mark_ = false;
  afterCr_ = afterCr;
  skipping_ = false;
  error_ = 0;
  line_ = line;
}

// Restart's reading of a source that gives the same bytes takes all of
// them at its first read (they are fewer than the buffer holds) and finds
// the end at the next; it parses the same bytes in the same order, and no
// record can fill the buffer without ending, the one case where its bounds
// decide a record. Here the end is known from the start, which only spares
// Parse a pass that would wait for more bytes.
bool Reader::RestartInPlace(char* data, std::size_t size, uint64_t line, bool afterCr) {
  if (size >= capacity_) return false;
  Restart(nullptr, line, afterCr);
  data_ = data;
  end_ = size;
  eof_ = true;
  return true;
}

bool Reader::Refill() {
  if (begin_ > 0) {
    std::memmove(data_, data_ + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  if (onWait_ && !source_->Ready()) onWait_();
  const std::ptrdiff_t n = source_->Read(data_ + end_, capacity_ - end_);
  if (n < 0) {
    error_ = errno != 0 ? errno : EIO;
    return false;
  }
  if (n == 0) eof_ = true;
  end_ += static_cast<std::size_t>(n);
  // The buffer is not filled when made: what follows the bytes read is set
  // here, for the fields read in whole words.
  std::memset(data_ + end_, 0, kPadding);
  return true;
}

bool Reader::Next(Record* record) {
  if (!started_) {
    // The mark is looked for once, so at least its three bytes must be in.
    while (end_ < 3 && !eof_) {
      if (!Refill()) return false;
    }
    mark_ = end_ >= 3 && std::memcmp(data_, "\xEF\xBB\xBF", 3) == 0;
    if (mark_) begin_ = 3;
    started_ = true;
  }
  for (;;) {
    if (skipping_) {
      if (!Skip()) return false;
      continue;
    }
    if (begin_ == end_) {
      if (eof_) return false;
      if (!Refill()) return false;
      continue;
    }
    if (afterCr_) {
      afterCr_ = false;
      if (data_[begin_] == '\n') {
        ++begin_;
        continue;
      }
    }
    if ((vector_ && ParsePlain(record)) || Parse(record) == Progress::kComplete) {
      if (record->rawSize > limit_) TooLong(record, Fault::kTooLong, 0);
      return true;
    }
    if (begin_ == 0 && end_ == capacity_) {
      // The record fills the whole buffer and has not ended, so it is over
      // the limit: report it now and drop its bytes up to its end, so memory
      // stays bounded.
      const bool inQuote = stopMode_ == Mode::kQuoted;
      TooLong(record, inQuote ? Fault::kQuoteBeyondLimit : Fault::kTooLong,
              inQuote ? spans_.size() : 0);
      record->line = line_;
      skipping_ = true;
      skipMode_ = Mode::kFieldStart;
      skipCr_ = false;
      return true;
    }
    if (!Refill()) return false;
  }
}

void Reader::TooLong(Record* record, Fault fault, std::size_t field) {
  record->fields.clear();
  record->fault = fault;
  record->faultField = field;
  record->plain = false;
  record->ascii = true;
  record->raw = nullptr;
  record->rawSize = 0;
}

// Follows the grammar without keeping anything until the current record ends.
bool Reader::Skip() {
  for (;;) {
    const char* const data = data_;
    const char* p = data + begin_;
    const char* const limit = data + end_;
    while (p < limit) {
      const char c = *p++;
      const bool lineEnd = c == '\r' || (c == '\n' && !skipCr_);
      skipCr_ = c == '\r';
      if (skipMode_ == Mode::kQuoted) {
        if (c == '"') {
          skipMode_ = Mode::kQuoteInQuoted;
        } else if (lineEnd) {
          ++line_;
        }
        continue;
      }
      if (skipMode_ == Mode::kQuoteInQuoted && c == '"') {
        skipMode_ = Mode::kQuoted;
        continue;
      }
      if (skipMode_ == Mode::kFieldStart && c == '"') {
        skipMode_ = Mode::kQuoted;
        continue;
      }
      if (c == '\n' || c == '\r') {
        ++line_;
        afterCr_ = c == '\r';
        begin_ = static_cast<std::size_t>(p - data);
        skipping_ = false;
        return true;
      }
      if (c == delimiter_) {
        skipMode_ = Mode::kFieldStart;
      } else if (skipMode_ == Mode::kQuoteInQuoted) {
        skipMode_ = Mode::kAfterQuote;
      } else if (skipMode_ == Mode::kFieldStart) {
        skipMode_ = Mode::kUnquoted;
      }
    }
    begin_ = end_;
    if (eof_) {
      skipping_ = false;
      return true;
    }
    if (!Refill()) return false;
  }
}

// Most records hold no quote. For those, thirty-two bytes at a time (most
// records end within them; sixteen near the end of the bytes read) are
// classified at once and the field ends are taken from the delimiter mask,
// which saves a mispredicted branch per field over the byte loop. Anything
// else, or a record that may run past the bytes in the buffer, is left to
// Parse.
bool Reader::ParsePlain(Record* record) {
#if defined(QX_MARK_CSV_VECTOR)
  const char* const data = data_;
  const char* const start = data + begin_;
  const char* const limit = data + end_;
  // A local, not the member: with the stores to cuts_ in the loop the
  // compiler would load and broadcast the member on every pass.
  const char delimiter = delimiter_;
  std::size_t n = 0;
  const char* p = start;
  const char* lineEnd = nullptr;
  uint32_t high = 0;
  for (;;) {
    if (limit - p < 16 || n > kPlainFieldLimit) return false;
    const Bytes16 v = Bytes16::Load(p);
    uint32_t separators = v.Equal(delimiter);
    uint32_t ends = v.Equal('\n') | v.Equal('\r');
    uint32_t quotes = v.Equal('"');
    uint32_t bytes = v.High();
    std::size_t width = 16;
    if (limit - p >= 32) {
      const Bytes16 w = Bytes16::Load(p + 16);
      separators |= w.Equal(delimiter) << 16;
      ends |= (w.Equal('\n') | w.Equal('\r')) << 16;
      quotes |= w.Equal('"') << 16;
      bytes |= w.High() << 16;
      width = 32;
    }
    const uint32_t below =
        ends != 0 ? (ends & (0u - ends)) - 1u : (width == 32 ? 0xFFFFFFFFu : 0xFFFFu);
    if ((quotes & below) != 0) return false;
    separators &= below;
    high |= bytes & below;
    const std::size_t count = CountBits32(separators);
    StoreCuts(p, separators, count, cuts_ + n);
    n += count;
    if (ends != 0) {
      lineEnd = p + __builtin_ctz(ends);
      cuts_[n++] = lineEnd;
      break;
    }
    p += width;
  }
  if (record->fields.size() != n) record->fields.resize(n);
  const char* b = start;
  for (std::size_t i = 0; i < n; ++i) {
    record->fields[i] = Field{b, static_cast<std::size_t>(cuts_[i] - b)};
    b = cuts_[i] + 1;
  }
  record->line = line_++;
  record->fault = Fault::kNone;
  record->faultField = 0;
  record->plain = true;
  record->ascii = high == 0;
  record->raw = start;
  record->rawSize = static_cast<std::size_t>(lineEnd - start);
  afterCr_ = *lineEnd == '\r';
  begin_ = static_cast<std::size_t>(lineEnd + 1 - data);
  return true;
#else
  (void)record;
  return false;
#endif
}

namespace {

inline bool IsLineEnd(char c) { return c == '\n' || c == '\r'; }

// The bytes of an unquoted field, or of a quoted one after text followed
// its closing quote: up to the delimiter, a line end or limit, whichever
// comes first. *anyQuote is set when one of them is a quote, which makes
// the record not plain.
inline char* ScanUnquoted(char* p, const char* limit, char delimiter, bool* anyQuote) {
  while (p < limit && *p != delimiter && !IsLineEnd(*p)) {
    *anyQuote |= *p == '"';
    ++p;
  }
  return p;
}

// The text inside quotes, up to the next quote or limit. The line ends in
// it are added to *lines as the grammar counts them (CR, LF and CRLF one
// each), so the next record's line number stays right. p[-1] must be in
// the record: at least the opening quote precedes.
inline char* ScanQuoted(char* p, const char* limit, uint64_t* lines) {
  while (p < limit && *p != '"') {
    *lines += *p == '\r' || (*p == '\n' && p[-1] != '\r') ? 1u : 0u;
    ++p;
  }
  return p;
}

}  // namespace

// Parse starts from the record's first byte each time it is called: what it
// found before more bytes came is found again, so only spans_ and stopMode_
// outlive a call (Next reads them when the record proves too long).
Reader::Progress Reader::Parse(Record* record) {
  char* const data = data_;
  char* const limit = data + end_;
  char* p = data + begin_;
  const char delimiter = delimiter_;
  spans_.clear();
  Span span{p, nullptr, nullptr, false, false};
  Mode mode = Mode::kFieldStart;
  uint64_t embeddedLines = 0;
  bool anyQuote = false;

  // Each pass of the loop consumes up to a delimiter or the buffer's end.
  for (;;) {
    if (mode == Mode::kFieldStart) {
      if (p < limit && *p == '"') {
        span.quoted = true;
        anyQuote = true;
        mode = Mode::kQuoted;
        ++p;
      } else {
        mode = Mode::kUnquoted;
      }
    }
    if (mode == Mode::kUnquoted || mode == Mode::kAfterQuote) {
      p = ScanUnquoted(p, limit, delimiter, &anyQuote);
    } else if (mode == Mode::kQuoted) {
      p = ScanQuoted(p, limit, &embeddedLines);
      if (p == limit) break;
      span.closeQuote = p++;
      mode = Mode::kQuoteInQuoted;
      continue;
    } else if (mode == Mode::kQuoteInQuoted) {
      if (p == limit) break;
      if (*p == '"') {
        // "" inside the quotes: the quote before was not the closing one.
        span.escapes = true;
        span.closeQuote = nullptr;
        mode = Mode::kQuoted;
        ++p;
        continue;
      }
      if (*p != delimiter && !IsLineEnd(*p)) {
        mode = Mode::kAfterQuote;
        continue;
      }
    }
    if (p == limit) break;
    span.end = p;
    spans_.push_back(span);
    if (IsLineEnd(*p)) {
      afterCr_ = *p == '\r';
      Complete(record, anyQuote, embeddedLines + 1, p + 1);
      return Progress::kComplete;
    }
    ++p;
    span = Span{p, nullptr, nullptr, false, false};
    mode = Mode::kFieldStart;
  }

  if (!eof_) {
    stopMode_ = mode;
    return Progress::kNeedMore;
  }
  // The input ends the record; a quoted field still open is unterminated.
  span.end = limit;
  spans_.push_back(span);
  Complete(record, anyQuote, embeddedLines, limit);
  return Progress::kComplete;
}

// Hands out the record whose spans Parse found: lines is how many line ends
// it holds (its own included), next where the record after it starts.
void Reader::Complete(Record* record, bool anyQuote, uint64_t lines, const char* next) {
  Finish(record);
  record->plain = !anyQuote;
  record->line = line_;
  line_ += lines;
  begin_ = static_cast<std::size_t>(next - data_);
}

// Turns the spans of a complete record into fields.
void Reader::Finish(Record* record) {
  const Span& last = spans_.back();
  record->raw = spans_.front().begin;
  record->rawSize = static_cast<std::size_t>(last.end - record->raw);
  unsigned char high = 0;
  for (std::size_t i = 0; i < record->rawSize; ++i) {
    high |= static_cast<unsigned char>(record->raw[i]);
  }
  record->ascii = high < 0x80;

  record->fault = Fault::kNone;
  record->faultField = 0;
  record->fields.resize(spans_.size());
  for (std::size_t i = 0; i < spans_.size(); ++i) {
    const Span& s = spans_[i];
    Field& f = record->fields[i];
    f.data = s.begin;
    f.size = static_cast<std::size_t>(s.end - s.begin);
    if (!s.quoted) continue;
    if (s.closeQuote == nullptr || s.closeQuote + 1 != s.end) {
      // Malformed quoting: the raw bytes are kept so nothing is lost.
      if (record->fault == Fault::kNone) {
        record->fault =
            s.closeQuote == nullptr ? Fault::kUnterminatedQuote : Fault::kTextAfterQuote;
        record->faultField = i;
      }
      continue;
    }
    char* const content = s.begin + 1;
    std::size_t size = static_cast<std::size_t>(s.closeQuote - content);
    if (s.escapes) {
      // "" becomes " in place; the text only shrinks.
      char* out = content;
      for (const char* in = content; in < s.closeQuote; ++in) {
        *out++ = *in;
        if (*in == '"') ++in;
      }
      size = static_cast<std::size_t>(out - content);
    }
    f.data = content;
    f.size = size;
  }
}

}  // namespace qx_mark::csv
