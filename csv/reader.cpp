#include "csv/reader.h"

#include <cerrno>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qx_mark::csv {

Reader::Reader(Source* source, std::size_t bufferSize, Scan scan)
    : source_(source),
      capacity_(bufferSize < 4 ? 4 : bufferSize),
      vector_(scan == Scan::kVector),
      buffer_(capacity_ + kPadding) {}

bool Reader::Refill() {
  if (begin_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  const std::ptrdiff_t n = source_->Read(buffer_.data() + end_, capacity_ - end_);
  if (n < 0) {
    error_ = errno != 0 ? errno : EIO;
    return false;
  }
  if (n == 0) eof_ = true;
  end_ += static_cast<std::size_t>(n);
  return true;
}

bool Reader::Next(Record* record) {
  if (!started_) {
    // The mark is looked for once, so at least its three bytes must be in.
    while (end_ < 3 && !eof_) {
      if (!Refill()) return false;
    }
    if (end_ >= 3 && std::memcmp(buffer_.data(), "\xEF\xBB\xBF", 3) == 0) begin_ = 3;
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
    if ((vector_ && ParsePlain(record)) || Parse(record) == Progress::kComplete) return true;
    if (begin_ == 0 && end_ == capacity_) {
      // The record fills the whole buffer and has not ended: report it now
      // and drop its bytes up to its end, so memory stays bounded.
      record->fields.clear();
      record->line = line_;
      record->fault = Fault::kTooLong;
      record->faultField = 0;
      record->plain = false;
      record->raw = nullptr;
      record->rawSize = 0;
      skipping_ = true;
      skipMode_ = Mode::kFieldStart;
      return true;
    }
    if (!Refill()) return false;
  }
}

// Follows the grammar without keeping anything until the current record ends.
bool Reader::Skip() {
  for (;;) {
    const char* const data = buffer_.data();
    const char* p = data + begin_;
    const char* const limit = data + end_;
    while (p < limit) {
      const char c = *p++;
      if (skipMode_ == Mode::kQuoted) {
        if (c == '"') {
          skipMode_ = Mode::kQuoteInQuoted;
        } else if (c == '\n') {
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
      if (c == '\n') {
        ++line_;
        begin_ = static_cast<std::size_t>(p - data);
        skipping_ = false;
        return true;
      }
      if (c == ',') {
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

// Most records hold no quote and no carriage return but the one before the
// newline. For those, sixteen bytes at a time are classified at once and the
// field ends are taken from the comma mask, which saves a mispredicted branch
// per field over the byte loop. Anything else, or a record that may run past
// the bytes in the buffer, is left to Parse.
bool Reader::ParsePlain(Record* record) {
#if defined(__SSE2__)
  const char* const data = buffer_.data();
  const char* const start = data + begin_;
  const char* const limit = data + end_;
  const __m128i comma = _mm_set1_epi8(',');
  const __m128i newline = _mm_set1_epi8('\n');
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i carriageReturn = _mm_set1_epi8('\r');
  std::size_t n = 0;
  const char* p = start;
  const char* lineEnd = nullptr;
  for (;;) {
    if (limit - p < 16 || n > kPlainFieldLimit) return false;
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    auto mask = [&v](__m128i c) {
      return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, c)));
    };
    uint32_t commas = mask(comma);
    const uint32_t newlines = mask(newline);
    uint32_t quotes = mask(quote);
    uint32_t returns = mask(carriageReturn);
    const uint32_t below = newlines != 0 ? (newlines & (0u - newlines)) - 1u : 0xFFFFu;
    commas &= below;
    quotes &= below;
    returns &= below;
    const auto cut = static_cast<unsigned>(__builtin_ctz(newlines | 0x10000u));
    const bool strip = newlines != 0 && cut > 0 && returns == (1u << (cut - 1));
    if (quotes != 0 || (returns != 0 && !strip)) return false;
    // Eight ends are stored whether or not there are that many commas (the
    // array has room); only the count decides which are real.
    uint32_t bits = commas - ((commas >> 1) & 0x5555u);  // popcount, no POPCNT needed
    bits = (bits & 0x3333u) + ((bits >> 2) & 0x3333u);
    bits = (bits + (bits >> 4)) & 0x0F0Fu;
    const auto count = static_cast<std::size_t>((bits + (bits >> 8)) & 0x1Fu);
    uint32_t rest = commas;
    for (int k = 0; k < 8; ++k) {
      cuts_[n + static_cast<std::size_t>(k)] = p + __builtin_ctz(rest | 0x10000u);
      rest &= rest - 1u;
    }
    for (std::size_t k = 8; k < count; ++k) {
      cuts_[n + k] = p + __builtin_ctz(rest);
      rest &= rest - 1u;
    }
    n += count;
    if (newlines != 0) {
      cuts_[n++] = p + cut - (strip ? 1 : 0);
      lineEnd = p + cut;
      break;
    }
    p += 16;
  }
  const char* const end = cuts_[n - 1];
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
  record->raw = start;
  record->rawSize = static_cast<std::size_t>(end - start);
  begin_ = static_cast<std::size_t>(lineEnd + 1 - data);
  return true;
#else
  (void)record;
  return false;
#endif
}

Reader::Progress Reader::Parse(Record* record) {
  char* const data = buffer_.data();
  char* const start = data + begin_;
  char* const limit = data + end_;
  char* p = start;
  spans_.clear();
  Span span{p, nullptr, nullptr, false, false};
  Mode mode = Mode::kFieldStart;
  uint64_t embeddedLines = 0;
  bool anyQuote = false;
  std::size_t carriageReturns = 0;  // in unquoted text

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
      while (p < limit && *p != ',' && *p != '\n') {
        carriageReturns += *p == '\r' ? 1u : 0u;
        anyQuote |= *p == '"';
        ++p;
      }
    } else if (mode == Mode::kQuoted) {
      while (p < limit && *p != '"') {
        embeddedLines += *p == '\n' ? 1u : 0u;
        ++p;
      }
      if (p == limit) break;
      span.closeQuote = p++;
      mode = Mode::kQuoteInQuoted;
      continue;
    } else if (mode == Mode::kQuoteInQuoted) {
      if (p == limit) break;
      if (*p == '"') {
        span.escapes = true;
        span.closeQuote = nullptr;
        mode = Mode::kQuoted;
        ++p;
        continue;
      }
      if (*p != ',' && *p != '\n') {
        mode = Mode::kAfterQuote;
        continue;
      }
    }
    if (p == limit) break;
    span.end = p;
    spans_.push_back(span);
    if (*p == '\n') {
      const bool stripped = Finish(record);
      record->plain = !anyQuote && carriageReturns == (stripped ? 1u : 0u);
      record->line = line_;
      line_ += embeddedLines + 1;
      begin_ = static_cast<std::size_t>(p + 1 - data);
      return Progress::kComplete;
    }
    ++p;
    span = Span{p, nullptr, nullptr, false, false};
    mode = Mode::kFieldStart;
  }

  if (!eof_) return Progress::kNeedMore;
  // The input ends the record; a quoted field still open is unterminated.
  span.end = limit;
  spans_.push_back(span);
  const bool stripped = Finish(record);
  record->plain = !anyQuote && carriageReturns == (stripped ? 1u : 0u);
  record->line = line_;
  line_ += embeddedLines;
  begin_ = end_;
  return Progress::kComplete;
}

// Turns the spans of a complete record into fields. Returns whether a
// carriage return before the record's end was dropped.
bool Reader::Finish(Record* record) {
  Span& last = spans_.back();
  const bool unterminated = last.quoted && last.closeQuote == nullptr;
  const bool stripped = !unterminated && last.end > last.begin && last.end[-1] == '\r';
  if (stripped) --last.end;
  record->raw = spans_.front().begin;
  record->rawSize = static_cast<std::size_t>(last.end - record->raw);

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
  return stripped;
}

}  // namespace qx_mark::csv
