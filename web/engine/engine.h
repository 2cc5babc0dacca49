// What the engine's door (engine.cpp) keeps of its last run, for the
// export that reports it as data (page.cpp's qx_run_details).
#ifndef QX_MARK_WEB_ENGINE_ENGINE_H
#define QX_MARK_WEB_ENGINE_ENGINE_H

#include <cstddef>

#include "grading/grader.h"

namespace qx_mark::web {

// The ungraded rows a run keeps as data (Result::problems), named by their
// own first fields; the rest are counted.
inline constexpr std::size_t kKeptProblems = 200;

// The graded rows a run ranks as data (Summary::ranks): as many as the
// page's table shows.
inline constexpr std::size_t kKeptRanks = 100000;

// A run's findings, kept as the JSON text qx_run_details returns; the
// result itself is not kept, so that a run ends holding no more than this
// text. ForgetDetails, at the start of each run, leaves the findings of no
// run (what a run that does not grade, such as --help, reports).
void KeepDetails(const grading::Result& result);
void ForgetDetails();

}  // namespace qx_mark::web

#endif  // QX_MARK_WEB_ENGINE_ENGINE_H
