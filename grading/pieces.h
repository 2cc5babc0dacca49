// A piece of input and a graded piece's report as bytes, for a run whose
// pieces are graded in other places (PieceRun and PieceWorker in grader.h):
// the page's workers, which are other instances of the WebAssembly module,
// and the processes of a Dask cluster. A host only moves these bytes; the
// engine of the same build writes and reads them.
#ifndef QX_MARK_GRADING_PIECES_H
#define QX_MARK_GRADING_PIECES_H

#include <cstddef>
#include <string>

#include "csv/splitter.h"
#include "grading/grader.h"
#include "grading/summary.h"

namespace qx_mark::grading {

// A piece: where it starts and what comes before it, then its bytes.
void EncodePiece(const csv::Piece& piece, std::string* to);
// piece->data points into data. False when data is not such bytes.
bool DecodePiece(const char* data, std::size_t size, csv::Piece* piece);

// A graded piece's report: its result, whether the input paused after it,
// its diagnostics and its summary counts.
void EncodeReport(const Result& result, bool paused, const std::string& diagnostics,
                  const SummaryCounter& counts, std::string* to);
// False when data is not such bytes, read whole; result's problems are
// appended to.
bool DecodeReport(const char* data, std::size_t size, Result* result, bool* paused,
                  std::string* diagnostics, SummaryCounter* counts);

}  // namespace qx_mark::grading

#endif  // QX_MARK_GRADING_PIECES_H
