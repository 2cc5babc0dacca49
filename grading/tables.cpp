/*
 * Builds, once, the JSON text that TablesJson hands out, from the engine's grade labels, ladders,
 * error-sum limits, ladder names, duration range and column tables. Each array and object is
 * written by hand, with a comma before every element but the first.
 */
#include "grading/tables.h"

#include <cstddef>
#include <string>

#include "grades.h"
#include "grading/attempt.h"
#include "grading/columns.h"
#include "grading/summary.h"
#include "score.h"

namespace qx_mark::grading {
namespace {

std::string MakeTablesJson() {
  std::string json = "{\"labels\":[";
  for (int code = 0; code < kGradeCount; ++code) {
    const GradeLabel& label = kGradeLabels[static_cast<std::size_t>(code)];
    // The names hold no character JSON escapes.
    json += (code == 0 ? "{\"code\":" : ",{\"code\":") + std::to_string(code) + ",\"name\":\"" +
            GradeName(code) + "\",\"bytes\":[";
    for (std::size_t i = 0; i < label.length; ++i) {
      // Casting to unsigned char prints bytes of 0x80 and above as 128 to 255 rather than as
      // negative numbers where char is signed.
      json += (i == 0 ? "" : ",") + std::to_string(static_cast<unsigned char>(label.text[i]));
    }
    json += "]}";
  }
  json += "],\"ladders\":[";
  for (int l = 0; l < 2; ++l) {
    json += l == 0 ? "[" : ",[";
    const Ladder& ladder = kLadders[l];
    // Walks the rungs from the last index down to 0, so the JSON lists them in reverse of their
    // stored order. The comma goes before every rung except the last-indexed one.
    for (std::size_t i = ladder.size(); i-- > 0;) {
      json += std::string(i + 1 == ladder.size() ? "" : ",") +
              "{\"threshold\":" + std::to_string(ladder[i].threshold) +
              ",\"grade\":" + std::to_string(static_cast<int>(ladder[i].key)) + "}";
    }
    json += "]";
  }
  json += "],\"disqualifyingErrorSum\":" + std::to_string(kDisqualifyingErrorSum) +
          ",\"bonusMaxErrorSum\":" + std::to_string(kBonusMaxErrorSum) + ",\"ladderNames\":{";
  const char* defaultName = "";
  for (std::size_t i = 0; i < sizeof kLadderNames / sizeof kLadderNames[0]; ++i) {
    const LadderName& name = kLadderNames[i];
    json += std::string(i == 0 ? "\"" : ",\"") + name.name + "\":" + std::to_string(name.select);
    // Only the first name whose selector equals kDefaultLadder is kept; later aliases for the same
    // ladder leave it unchanged.
    if (*defaultName == '\0' && name.select == kDefaultLadder) defaultName = name.name;
  }
  json += std::string("},\"defaultLadder\":\"") + defaultName +
          "\",\"duration\":{\"min\":" + std::to_string(kMinDuration) +
          ",\"max\":" + std::to_string(kMaxDuration) +
          ",\"default\":" + std::to_string(kDefaultDuration) + "}";
  // The names and labels hold no character JSON escapes.
  json += ",\"columns\":[";
  for (int c = 0; c < kColumnCount; ++c) {
    json += std::string(c == 0 ? "" : ",") + "{\"name\":\"" + kColumnNames[c] + "\",\"label\":\"" +
            kColumnLabels[c] + "\",\"required\":" + (c < kRequiredColumns ? "true" : "false") + "}";
  }
  json += "],\"outputColumns\":[";
  for (int c = 0; c < 3; ++c) {
    json += std::string(c == 0 ? "" : ",") + "{\"name\":\"" + kOutputColumns[c] +
            "\",\"label\":\"" + kOutputColumnLabels[c] + "\"}";
  }
  json += "]}";
  return json;
}

}  // namespace

const std::string& TablesJson() {
  // Built on the first call only; the static's initialization is thread-safe, and the reference
  // stays valid for the rest of the program.
  static const std::string json = MakeTablesJson();
  return json;
}

}  // namespace qx_mark::grading
