// Cutting the rest of a CSV input into pieces of whole records, so that
// readers on other threads can each take one (Reader::Restart) and the input
// still reads as one. Where a record ends is found by following the grammar
// in csv/reader.h without splitting fields, and the lines before each piece
// are counted, so every record keeps the line number it has in the input.
#ifndef QX_MARK_CSV_SPLITTER_H
#define QX_MARK_CSV_SPLITTER_H

#include <cstddef>
#include <cstdint>

#include "csv/reader.h"
#include "csv/stream.h"

namespace qx_mark::csv {

struct Piece {
  const char* data = nullptr;  // whole records, inside the buffer given to Splitter::Next
  std::size_t size = 0;
  uint64_t line = 1;     // the line data starts on
  bool afterCr = false;  // the record before data ended at a CR: a LF first belongs to it
  // Empty records (a line end alone) just before data that were counted
  // instead of passed, because more of them came than a buffer holds: how
  // many, and the line of the first.
  uint64_t emptyRecords = 0;
  uint64_t firstEmptyLine = 0;
  bool paused = false;  // the input paused after data: what is done should be passed on
  // Where data starts in the splitter's input, 0 being the first byte of the
  // reader's rest it was made with: a door that has the input elsewhere (a
  // file its workers read again) cuts it where the pieces start.
  uint64_t offset = 0;
  // Set by the owner of the buffer data lies in (never by Splitter) when a
  // reader may read the piece where it lies (Reader::RestartInPlace): the
  // buffer is writable and left alone by others while the piece is read
  // (Splitter::bufferBytes provides the padding after data).
  bool inPlace = false;
};

// A piece's bytes as a Source.
class PieceSource : public Source {
 public:
  void Reset(const Piece& piece) {
    data_ = piece.data;
    left_ = piece.size;
  }
  std::ptrdiff_t Read(char* buffer, std::size_t capacity) override;

 private:
  const char* data_ = nullptr;
  std::size_t left_ = 0;
};

// A piece never ends in empty records unless it is the last: whether they
// are followed by a record, which makes them rows to answer, or by the end
// of the input, is known only later. So they open the next piece instead.
//
// A record longer than a reader's buffer is passed as its first bytes, as
// many as a reader of maxRecordBytes holds, which that reader reports as too
// long exactly as it would the whole record; the rest of it is dropped here.
// So memory stays bounded by the buffers whatever the records.
class Splitter {
 public:
  // rest: what a reader had read past the records it returned (Reader::rest);
  // the source gives what follows. Pieces are cut at about pieceBytes, or
  // where the input pauses; maxRecordBytes and delimiter are the readers'.
  // scan: kScalar follows the grammar byte by byte, so that tests can hold
  // the block paths equal to it; the pieces are the same.
  Splitter(Source* source, const Reader::Rest& rest, std::size_t pieceBytes,
           std::size_t maxRecordBytes, char delimiter = ',', csv::Scan scan = csv::Scan::kVector);

  // How many bytes each buffer given to Next must hold: room for the bytes
  // read, and Reader::kPadding more that are kept set past them, so that
  // every piece is followed by that many bytes a reader reading it where it
  // lies may read past a field (Reader::RestartInPlace), as its own buffer
  // is followed by them.
  std::size_t bufferBytes() const { return bufferBytes_ + Reader::kPadding; }

  // Cuts the next piece into buffer, first moving there what the previous
  // buffer held past its piece (that buffer must be unchanged since). False
  // at the end of the input, or after a read error (error() says which);
  // the records before the error have been passed.
  bool Next(char* buffer, Piece* piece);

  int error() const { return error_; }
  // Whether the last piece has been cut.
  bool finished() const { return finished_; }

 private:
  enum class Mode : uint8_t { kFieldStart, kUnquoted, kQuoted, kQuoteInQuoted };

  void MoveTo(char* buffer);
  void Shift(std::size_t by);
  void SetPadding();
  void Scan(std::size_t target);
  std::size_t ScanRun(std::size_t at, std::size_t stop);
  bool ScanQuoted(std::size_t at);
  void RecordEnd(std::size_t end, bool cr);
  void Cut(Piece* piece, std::size_t end, bool paused);
  void Read();

  Source* source_;
  char delimiter_;
  csv::Scan scan_;
  const char* rest_;  // the reader's bytes, until the first buffer holds them
  std::size_t restSize_;
  std::size_t pieceBytes_;
  std::size_t recordCapacity_;  // what a reader's buffer holds of a record
  std::size_t bufferBytes_;     // what is read into a buffer, its padding aside
  char* buffer_ = nullptr;
  std::size_t filled_ = 0;
  uint64_t shifted_ = 0;  // the input's bytes moved out of the buffer's front so far
  std::size_t scanned_ = 0;
  bool ended_;  // the source has ended
  bool finished_ = false;
  bool waited_ = false;    // a paused piece was passed: the next read may wait
  bool passed_ = true;     // something was passed since the last paused piece
  bool dropping_ = false;  // inside a record whose first bytes were passed
  int error_ = 0;

  // The grammar's state at scanned_.
  Mode mode_ = Mode::kFieldStart;
  bool cr_;                      // the byte before scanned_ is a CR
  std::size_t recordStart_ = 0;  // where the open record begins
  uint64_t recordLine_;
  uint64_t line_;

  // The next piece: it begins at start_; end_ follows the last non-empty
  // record after start_, if any (data_).
  std::size_t start_ = 0;
  uint64_t startLine_;
  bool startCr_;
  bool data_ = false;
  std::size_t end_ = 0;
  uint64_t endLine_ = 0;
  bool endCr_ = false;
  // Empty records since end_ (or start_): how many, the line of the first,
  // and where the last one ends.
  uint64_t empty_ = 0;
  uint64_t emptyLine_ = 0;
  std::size_t emptyEnd_ = 0;
  uint64_t emptyEndLine_ = 0;
  bool emptyEndCr_ = false;
  // Empty records counted and dropped before start_.
  uint64_t held_ = 0;
  uint64_t heldLine_ = 0;
};

}  // namespace qx_mark::csv

#endif  // QX_MARK_CSV_SPLITTER_H
