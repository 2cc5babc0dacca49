// A streaming CSV reader (RFC 4180 quoting; LF, CRLF or bare CR line ends;
// optional UTF-8 byte-order mark; a comma, tab or semicolon between fields) that pulls its bytes
// from a Source through one fixed buffer, so memory stays the same whatever the input's size.
//
// Grammar, which the batch fuzzer's independent row count relies on: a record
// ends at a line end outside quotes (LF, CR, or CR followed by LF, which is
// one line end), or at the end of the input when bytes are left. A quote
// opens a quoted field only as the field's first byte; inside, "" is a quote
// and any other quote closes the field. A quote elsewhere is an ordinary
// byte. Lines are counted the same way: CR, LF and CRLF each end one. The
// delimiter (a comma below) is chosen per reader.
#ifndef QX_MARK_CSV_READER_H
#define QX_MARK_CSV_READER_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "csv/stream.h"

namespace qx_mark::csv {

struct Field {
  const char* data;
  std::size_t size;
};

enum class Fault : uint8_t {
  kNone,
  kTextAfterQuote,     // "ab"cd: the field keeps its raw bytes, quotes included
  kUnterminatedQuote,  // the input ended inside a quoted field, kept raw
  kTooLong,            // the record is over the limit; its fields are dropped
  kQuoteBeyondLimit,   // over the limit inside a quoted field that had not closed
};

struct Record {
  std::vector<Field> fields;  // unquoted and unescaped; valid until the next call
  uint64_t line = 0;          // physical line the record starts on, from 1
  Fault fault = Fault::kNone;
  std::size_t faultField = 0;  // the field the fault is in
  // When set, raw holds exactly the fields joined by the delimiter, and no
  // field needs quoting on output with that delimiter: the record can be
  // copied through as it came.
  bool plain = false;
  bool ascii = true;  // no byte of the record is above 0x7F
  const char* raw = nullptr;
  std::size_t rawSize = 0;
};

// How records are split. Both give the same records; kScalar exists so that
// tests can hold the vector path equal to it.
enum class Scan : uint8_t { kVector, kScalar };

class Reader {
 public:
  // A record's bytes, without its line end, may number up to maxRecordBytes;
  // longer ones come back with Fault::kTooLong (or kQuoteBeyondLimit) and no
  // fields, and the reader goes on after their end.
  // delimiter: ',', '\t' or ';' (a quote or a line end cannot be one).
  Reader(Source* source, std::size_t maxRecordBytes, Scan scan = Scan::kVector,
         char delimiter = ',');

  // How many bytes of a record a reader of maxRecordBytes holds: one that
  // fills them without ending is too long.
  static std::size_t Capacity(std::size_t maxRecordBytes);

  // Every field's data may be read kPadding bytes beyond its end (the bytes
  // there are unspecified), so short fields can be loaded in whole words.
  static constexpr std::size_t kPadding = 16;

  // The next record, or false at the end of the input or after a read error.
  bool Next(Record* record);

  // Called before the reader waits for input that is not there yet, so that
  // what is done so far can be passed on meanwhile.
  void OnWait(std::function<void()> hook) { onWait_ = std::move(hook); }

  // errno of the read that failed, or 0.
  int error() const { return error_; }
  std::size_t maxRecordBytes() const { return limit_; }
  // Whether the input began with a UTF-8 byte-order mark (known after the
  // first call of Next).
  bool byteOrderMark() const { return mark_; }

  // Where the reader stands after a record, for handing the rest of the
  // input on: the bytes read from the source but not yet returned, the line
  // the next record starts on, whether the last record ended at a CR (a LF
  // first then belongs to it), and whether the source has ended.
  struct Rest {
    const char* data;
    std::size_t size;
    uint64_t line;
    bool afterCr;
    bool ended;
  };
  Rest rest() const;

  // Reads source from here on as an input that continues another at a
  // record boundary: no byte-order mark is looked for, the next record
  // starts on line, and afterCr says whether the one before ended at a CR.
  void Restart(Source* source, uint64_t line, bool afterCr);

  // Restart with a source that gives data[0..size) and then ends, but
  // reading the bytes where they lie instead of copying them into the
  // buffer: the records, fields and lines are those Restart gives. data
  // must be writable (quoted fields are unescaped in place), be followed by
  // kPadding readable bytes that are set (to anything), and stay as it is,
  // but for those writes, until the next Restart; the records' fields point
  // into it. False, with nothing changed, for size not below
  // Capacity(maxRecordBytes): a record could then be too long, which is
  // found and reported through the buffer, so Restart is to be used.
  bool RestartInPlace(char* data, std::size_t size, uint64_t line, bool afterCr);

 private:
  enum class Mode : uint8_t { kFieldStart, kUnquoted, kQuoted, kQuoteInQuoted, kAfterQuote };
  enum class Progress : uint8_t { kComplete, kNeedMore };

  Progress Parse(Record* record);
  bool ParsePlain(Record* record);
  void Complete(Record* record, bool anyQuote, uint64_t lines, const char* next);
  void Finish(Record* record);
  void TooLong(Record* record, Fault fault, std::size_t field);
  bool Skip();
  bool Refill();

  Source* source_;
  char delimiter_;
  std::function<void()> onWait_;
  std::size_t limit_;
  std::size_t capacity_;  // limit_ and a byte for the line end
  bool vector_;
  Bytes buffer_;  // capacity_ bytes and the padding (zeros after end_)
  // The bytes read: buffer_'s, or those of RestartInPlace, all of which
  // are then at hand (eof_ is set, so nothing is read into them).
  char* data_;
  std::size_t begin_ = 0;  // first unconsumed byte
  std::size_t end_ = 0;    // one past the last byte read
  bool eof_ = false;
  bool started_ = false;  // the byte-order mark has been looked for
  bool mark_ = false;
  bool afterCr_ = false;   // the last record ended at a CR: a LF next belongs to it
  bool skipping_ = false;  // inside a too-long record, looking for its end
  Mode skipMode_ = Mode::kFieldStart;
  bool skipCr_ = false;                // Skip's last byte was a CR
  Mode stopMode_ = Mode::kFieldStart;  // where Parse stopped for more bytes
  int error_ = 0;
  uint64_t line_ = 1;

  // Per-field parse state, indices parallel to Record::fields.
  struct Span {
    char* begin;
    char* end;
    char* closeQuote;  // null unless quoted and closed
    bool quoted;
    bool escapes;  // contains "" inside the quotes
  };
  std::vector<Span> spans_;
  static constexpr std::size_t kPlainFieldLimit = 256;
  // Field ends found by ParsePlain: a step begins with at most
  // kPlainFieldLimit stored and adds at most 32 (a 32-byte step's).
  const char* cuts_[kPlainFieldLimit + 32];
};

}  // namespace qx_mark::csv

#endif  // QX_MARK_CSV_READER_H
