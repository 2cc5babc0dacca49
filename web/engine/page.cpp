// What the grading page and the package ask of the engine beside a run's
// bytes (engine.cpp): the run's findings as data, and one attempt as a
// person types it. The answers are JSON text (NUL-terminated UTF-8, valid
// until the next call), so a door reads the engine's own results and holds
// no rule of its own.
//
//   qx_run_details() -> json        the last run's findings:
//     {"input":{"encoding":"Shift-JIS","byteOrderMark":false},"output":{...},
//      "delimiter":"comma","detection":"","header":["氏名","総数",...],"missingColumns":true,
//      "headerLine":3,"headerRows":[{"line":1,"names":["1年B組 …"]},...],
//      "sheetLang":"ja","absentNote":"未受験",
//      "columns":{"required":["total",...],"optional":["duration","ladder"]},
//      "summary":{"graded":37,"ungraded":2,"absent":1,"ladders":[{"ladder":"a",
//        "graded":30,"lowest":114,"median":1510.5,"medianHigh":1510.5,
//        "highest":3600,"average":1510.3,"counts":[27 counts by grade code],
//        "atOrAbove":[27 counts by grade code]},{"ladder":"b",...}],
//        "ranks":[[4,"a",1],[5,"b",2],[6,"a",2],...]},
//      "problems":[{"line":5,"names":["山田 太郎"],"error":"総数：空欄です",
//                   "message":"total: empty field"}]}
//     input, output and delimiter as found once the first bytes were read;
//     detection: empty, or the engine's note on how the input's encoding
//     was decided (a close call, or a byte-order mark overruled);
//     header: the header's names once it was read, and missingColumns when
//     it lacked required ones (a door offers its names to choose from, for
//     the columns the engine reads, whatever the run); sameNames: the
//     header's fields (from 0) whose name another's folds to as well, which
//     --column names by position alone (a door offers them to choose from
//     too when the header was refused); headerLine: the
//     line the header was found on (when none was, of the row whose names
//     header offers, or 0 when no row has a name for each required
//     column); headerRows: when no header was found, the rows looked at,
//     for a door to offer as the header (--header-row);
//     sheetLang: the language of the sheet's added words; absentNote: the
//     error column's text for a student who did not sit the test; the summary
//     counts the students written, its median as the number --summary
//     writes (whole, or a whole number and a half): exact when median
//     equals medianHigh, else lowest and highest it can be (see
//     LadderSummary); average: the mean of the ladder's scores as --summary
//     writes it, from their exact sum rounded to one decimal half away from
//     zero (null when the ladder graded none); atOrAbove: for each grade
//     code, the rows graded at that grade or above it; ranks: the first
//     kKeptRanks graded rows in file order, each [line, ladder, rank]: the
//     line it starts on, its ladder and its rank there (1 + the rows of
//     that ladder with a higher score: ties share a rank, 1, 2, 2, 4), and a
//     fourth number, the worst it can be, when the rank is not exact (see
//     RowRank; rank is then the best); arrays rather than objects, as a
//     run keeps 100,000 of them; absent students and rows not graded are
//     neither ranked nor averaged; problems: the first
//     kKeptProblems ungraded
//     rows, named by their own first fields, with the error column's text
//     (the sheet's language) and the message (the run's)
//
//   qx_tables() -> json            the tables a door needs as data: the
//                                   labels with their codes, the ladders'
//                                   rungs, the ladders' names, the
//                                   duration's range and the defaults, the
//                                   columns' names and Japanese labels
//                                   (grading/tables.h)
//
//   qx_page_texts(size) -> buffer   room for size bytes, valid until the
//                                   next call; the host writes the texts
//                                   there, each ended by a NUL
//   qx_page_attempt() -> json       grades the five texts in the buffer
//                                   (total, errors1, errors2, errors3,
//                                   duration), the sixth naming the
//                                   language of messages (en or ja):
//     {"faults":[{"field":"total","kind":"not-integer","message":"..."}, ...]}
//         kind: empty, not-integer, too-wide (beyond 32 bits), grouping
//         (commas not in threes), or out-of-range (a duration outside
//         -32768..32767); message: as the command words the cell in a
//         file; an empty duration is the default, 300
//     {"score":114,"ladders":[{"grade":1,"next":2,"points":46}, {...}]}
//         for ladder A and B: grade codes as the package's GRADES numbers
//         them (0 失格 .. 26 十段); next and points (how many more points
//         the score needs for it) are null at the top grade and when the
//         error sum fails the attempt whatever its score ("why": "top" or
//         "disqualified")
//
//   qx_page_columns(names, words) -> json   which header field holds each
//                                   column: the buffer holds the header's
//                                   names (names of them), then the values
//                                   of the run's --column words (words of
//                                   them, COLUMN=NAME), read as the run
//                                   reads them:
//     {"at":[2,3,4,5,6,-1]}  the field index of total, errors1, errors2,
//         errors3, duration and ladder (-1: no such column), or
//         {"at":null} for a header the run would refuse
//
//   qx_page_slip() -> json          the next grade of a file's graded row:
//                                   the buffer holds its total, errors1,
//                                   errors2, errors3, duration and ladder
//                                   cells as the file has them (empty for
//                                   a column it lacks), the run's --ladder
//                                   (a or b) and "1" for
//                                   --blank-errors-are-zero, else "":
//     {"score":2400,"ladder":"a","grade":14,"next":15,"points":60,
//      "counts":{"total":2000,"errors1":0,"errors2":0,"errors3":0,
//                "duration":300},"standardDuration":300}
//         as qx_page_attempt's ladders, on the row's own ladder, with the
//         counts as the run read them (an empty duration is the default)
//         and the duration the ladders are set for; or {"score":null} for
//         cells the run would not grade
//
//   qx_page_graded_name() -> json   the name the command gives its output
//                                   beside an input: the buffer holds the
//                                   input's name without its extension,
//                                   the extension and the language (en or
//                                   ja) of the name:
//     {"name":"2年C組-採点.csv"}
//
//   qx_page_words() -> json         the catalogue's words the page shows
//                                   beside a summary's numbers, in the
//                                   language the buffer names (en or ja):
//     {"average":"平均 {1}（小数第2位を四捨五入。…）","grade":"段級",
//      "students":"人数","atOrAbove":"この段級以上"}
//         average: --summary's line for a ladder's average, {1} in place
//         of the number
//
//   qx_page_ladders() -> json       the span of each ladder, from the
//                                   library's own table: the grading value
//                                   its lowest rung needs and its top rung's
//     {"ladders":[{"lowest":120,"highest":...},{...}]}
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "csv/stream.h"
#include "grades.h"
#include "grading/attempt.h"
#include "grading/cell.h"
#include "grading/columns.h"
#include "grading/detect.h"
#include "grading/lang.h"
#include "grading/messages.h"
#include "grading/next_grade.h"
#include "grading/rows.h"
#include "grading/summary.h"
#include "grading/tables.h"
#include "web/engine/engine.h"

#define QX_MARK_EXPORT(name) extern "C" __attribute__((export_name(name)))

namespace qx_mark::web {
namespace {

std::vector<char> gTexts;
std::string gAnswer;

// JSON text built up piece by piece.
class Json {
 public:
  Json& Raw(const std::string& text) {
    buffer_.Append(text);
    return *this;
  }
  Json& String(const std::string& text) {
    grading::AppendJsonString(&buffer_, text.data(), text.size());
    return *this;
  }
  Json& Number(int64_t n) { return Raw(std::to_string(n)); }
  Json& Strings(const std::vector<std::string>& texts) {
    Raw("[");
    for (std::size_t i = 0; i < texts.size(); ++i) {
      if (i > 0) Raw(",");
      String(texts[i]);
    }
    return Raw("]");
  }
  // Room for about size bytes, so that a long text is not copied as it grows.
  void Reserve(std::size_t size) { sink_.text.reserve(size); }
  // The text, once: it is moved out.
  std::string Text() {
    buffer_.Flush();
    return std::move(sink_.text);
  }

 private:
  csv::StringSink sink_;
  csv::Buffer buffer_{&sink_, 4096};
};

void Form(Json* json, const grading::TextForm& form) {
  json->Raw("{\"encoding\":").String(grading::DisplayName(form.encoding));
  json->Raw(",\"byteOrderMark\":").Raw(form.byteOrderMark ? "true" : "false").Raw("}");
}

std::string gDetails;

// The decimal digits of n.
std::size_t Digits(uint64_t n) {
  std::size_t digits = 1;
  for (; n >= 10; n /= 10) ++digits;
  return digits;
}

// The header's fields (counted from 0) whose name another field's folds to
// as well (エラー1 and エラー１): --column tells them apart by position.
std::vector<std::size_t> SameNames(const std::vector<std::string>& header) {
  std::vector<std::pair<std::string, std::size_t>> folded;
  for (std::size_t i = 0; i < header.size(); ++i) {
    std::string name = grading::FoldName(header[i].data(), header[i].size());
    if (!name.empty()) folded.emplace_back(std::move(name), i);
  }
  std::sort(folded.begin(), folded.end());
  std::vector<std::size_t> same;
  for (std::size_t i = 0; i < folded.size(); ++i) {
    if ((i > 0 && folded[i - 1].first == folded[i].first) ||
        (i + 1 < folded.size() && folded[i + 1].first == folded[i].first)) {
      same.push_back(folded[i].second);
    }
  }
  std::sort(same.begin(), same.end());
  return same;
}

std::string DetailsOf(const grading::Result& result) {
  Json json;
  // The ranked rows' room, counted, and a few kilobytes for the rest.
  std::size_t room = std::size_t{1} << 14;
  for (const grading::RowRank& row : result.summary.ranks) {
    room += 8 + Digits(row.line) + Digits(row.rank) +
            (row.rankHigh != row.rank ? 1 + Digits(row.rankHigh) : 0);
  }
  json.Reserve(room);
  json.Raw("{\"input\":");
  Form(&json, result.input);
  json.Raw(",\"output\":");
  Form(&json, result.output);
  json.Raw(",\"delimiter\":").String(grading::DelimiterName(result.delimiter));
  json.Raw(",\"detection\":").String(result.detectionNote);
  json.Raw(",\"header\":").Strings(result.header);
  json.Raw(",\"missingColumns\":").Raw(result.missingColumns ? "true" : "false");
  json.Raw(",\"sameNames\":[");
  const std::vector<std::size_t> same = SameNames(result.header);
  for (std::size_t i = 0; i < same.size(); ++i) {
    json.Raw(i == 0 ? "" : ",").Number(static_cast<int64_t>(same[i]));
  }
  json.Raw("]");
  json.Raw(",\"headerLine\":").Number(static_cast<int64_t>(result.headerLine));
  json.Raw(",\"headerRows\":[");
  for (std::size_t i = 0; i < result.headerRows.size(); ++i) {
    json.Raw(i == 0 ? "{\"line\":" : ",{\"line\":")
        .Number(static_cast<int64_t>(result.headerRows[i].line));
    json.Raw(",\"names\":").Strings(result.headerRows[i].names).Raw("}");
  }
  json.Raw("],\"sheetLang\":").String(result.sheetLang == grading::Lang::kJa ? "ja" : "en");
  json.Raw(",\"absentNote\":").String(grading::message::Absent(result.sheetLang));
  const std::vector<std::string> names(grading::kColumnNames,
                                       grading::kColumnNames + grading::kColumnCount);
  json.Raw(",\"columns\":{\"required\":")
      .Strings(std::vector<std::string>(names.begin(), names.begin() + grading::kRequiredColumns))
      .Raw(",\"optional\":")
      .Strings(std::vector<std::string>(names.begin() + grading::kRequiredColumns, names.end()))
      .Raw("}");
  const grading::Summary& summary = result.summary;
  json.Raw(",\"summary\":{\"graded\":").Number(static_cast<int64_t>(summary.graded));
  json.Raw(",\"ungraded\":").Number(static_cast<int64_t>(summary.ungraded));
  json.Raw(",\"absent\":").Number(static_cast<int64_t>(summary.absent)).Raw(",\"ladders\":[");
  for (int l = 0; l < 2; ++l) {
    const grading::LadderSummary& ladder = summary.ladder[l];
    json.Raw(l == 0 ? "{\"ladder\":\"a\"" : ",{\"ladder\":\"b\"");
    json.Raw(",\"graded\":").Number(static_cast<int64_t>(ladder.graded));
    json.Raw(",\"lowest\":").Number(ladder.lowest);
    // The summary's text of the median is a JSON number as it stands ("1510",
    // "1510.5", "-0.5"), which a double holds exactly.
    json.Raw(",\"median\":").Raw(grading::MedianText(ladder));
    json.Raw(",\"medianHigh\":").Raw(grading::MedianHighText(ladder));
    json.Raw(",\"highest\":").Number(ladder.highest);
    // As --summary writes it, "1510.3": a JSON number as it stands.
    const std::string average = grading::AverageText(ladder);
    json.Raw(",\"average\":").Raw(average.empty() ? "null" : average);
    json.Raw(",\"counts\":[");
    for (int g = 0; g < grading::kGrades; ++g) {
      if (g > 0) json.Raw(",");
      json.Number(static_cast<int64_t>(ladder.perGrade[g]));
    }
    json.Raw("],\"atOrAbove\":[");
    for (int g = 0; g < grading::kGrades; ++g) {
      if (g > 0) json.Raw(",");
      json.Number(static_cast<int64_t>(ladder.atOrAbove[g]));
    }
    json.Raw("]}");
  }
  json.Raw("],\"ranks\":[");
  for (std::size_t i = 0; i < summary.ranks.size(); ++i) {
    const grading::RowRank& row = summary.ranks[i];
    json.Raw(i == 0 ? "[" : ",[").Number(static_cast<int64_t>(row.line));
    json.Raw(row.ladder == 0 ? ",\"a\"," : ",\"b\",").Number(static_cast<int64_t>(row.rank));
    if (row.rankHigh != row.rank) json.Raw(",").Number(static_cast<int64_t>(row.rankHigh));
    json.Raw("]");
  }
  json.Raw("]},\"problems\":[");
  for (std::size_t i = 0; i < result.problems.size(); ++i) {
    const grading::Result::Problem& problem = result.problems[i];
    json.Raw(i == 0 ? "{\"line\":" : ",{\"line\":").Number(static_cast<int64_t>(problem.line));
    json.Raw(",\"names\":").Strings(problem.names);
    json.Raw(",\"error\":").String(problem.error);
    json.Raw(",\"message\":").String(problem.message).Raw("}");
  }
  json.Raw("]}");
  return json.Text();
}

// The texts in the buffer: up to count of them, ended by NULs.
std::vector<std::string> Texts(std::size_t count) {
  std::vector<std::string> texts;
  gTexts.push_back('\0');  // the last text ends even if the host left no NUL
  for (std::size_t at = 0; texts.size() < count && at < gTexts.size();) {
    const std::size_t n = std::strlen(gTexts.data() + at);
    texts.emplace_back(gTexts.data() + at, n);
    at += n + 1;
  }
  texts.resize(count);
  return texts;
}

const char* FaultKind(grading::CellFault fault) {
  switch (fault) {
    case grading::CellFault::kEmpty:
      return "empty";
    case grading::CellFault::kNotInteger:
      return "not-integer";
    case grading::CellFault::kTooWide:
      return "too-wide";
    case grading::CellFault::kBadGrouping:
      return "grouping";
    case grading::CellFault::kDuration:
      return "out-of-range";
    case grading::CellFault::kLadder:
    case grading::CellFault::kNone:
      break;
  }
  return "";
}

// A ladder's next grade for an attempt graded with score, as JSON fields
// after the grade's.
std::string NextFields(const grading::Attempt& attempt, int32_t score, int ladder) {
  const grading::NextGrade next = grading::FindNextGrade(attempt, score, ladder);
  std::string json = "\"grade\":" + std::to_string(next.grade);
  if (next.reachable) {
    return json + ",\"next\":" + std::to_string(next.next) +
           ",\"points\":" + std::to_string(next.score - score);
  }
  return json + ",\"next\":null,\"points\":null,\"why\":\"" +
         (next.disqualified ? "disqualified" : "top") + "\"";
}

void Attempt() {
  const std::vector<std::string> texts = Texts(6);
  grading::Lang lang = grading::Lang::kEn;
  grading::ParseLang(texts[5].data(), texts[5].size(), &lang);
  grading::Attempt attempt;
  int32_t* const slots[5] = {&attempt.total, &attempt.errors1, &attempt.errors2, &attempt.errors3,
                             &attempt.duration};
  const grading::Column columns[5] = {grading::kTotal, grading::kErrors1, grading::kErrors2,
                                      grading::kErrors3, grading::kDuration};
  std::string faults;
  for (std::size_t i = 0; i < 5; ++i) {
    const grading::CellFault fault = grading::ReadCellUnpadded(
        columns[i], texts[i].data(), texts[i].size(), grading::CellRules{}, slots[i]);
    if (fault == grading::CellFault::kNone) continue;
    // Worded as the command words the same cell in a file; an empty count
    // is only empty here, where no option reads it as 0.
    const csv::Field field{texts[i].data(), texts[i].size()};
    const std::string message =
        fault == grading::CellFault::kEmpty
            ? grading::message::EmptyField(lang, grading::message::ColumnWord(lang, columns[i]))
            : grading::CellError(lang, columns[i], fault, field);
    Json json;
    json.Raw(faults.empty() ? "{\"field\":" : ",{\"field\":")
        .String(grading::kColumnNames[columns[i]]);
    json.Raw(",\"kind\":").String(FaultKind(fault)).Raw(",\"message\":").String(message).Raw("}");
    faults += json.Text();
  }
  if (!faults.empty()) {
    gAnswer = "{\"faults\":[" + faults + "]}";
    return;
  }
  int32_t score = 0;
  std::string ladders;
  for (int ladder = 0; ladder < 2; ++ladder) {
    attempt.ladder = ladder;
    score = grading::Grade(attempt).score;
    ladders += std::string(ladder == 0 ? "{" : ",{") + NextFields(attempt, score, ladder) + "}";
  }
  gAnswer = "{\"score\":" + std::to_string(score) + ",\"ladders\":[" + ladders + "]}";
}

void HeaderColumns(std::size_t names, std::size_t words) {
  const std::vector<std::string> texts = Texts(names + words);
  const std::vector<std::string> header(texts.begin(),
                                        texts.begin() + static_cast<std::ptrdiff_t>(names));
  grading::ColumnNames wanted;
  grading::Columns columns;
  std::string why;
  bool missing = false;
  bool mapped = true;
  for (std::size_t i = names; i < texts.size() && mapped; ++i) {
    mapped = grading::ParseColumnName(texts[i].data(), texts[i].size(), &wanted, &why);
  }
  if (!mapped || !grading::MapHeader(header, wanted, &columns, &why, &missing)) {
    gAnswer = "{\"at\":null}";
    return;
  }
  gAnswer = "{\"at\":[";
  for (int c = 0; c < grading::kColumnCount; ++c)
    gAnswer += (c == 0 ? "" : ",") + std::to_string(columns.at[c]);
  gAnswer += "]}";
}

// The row's cells read as the run reads them (grading/cell.h ReadCell): the
// texts are the total, errors1..3, duration and ladder cells, the run's
// --ladder and "1" for --blank-errors-are-zero.
void Slip() {
  const std::vector<std::string> texts = Texts(8);
  grading::CellRules rules;
  if (!grading::ParseLadder(texts[6].data(), texts[6].size(), &rules.ladder)) rules.ladder = 0;
  rules.blankErrorsAreZero = texts[7] == "1";
  grading::Attempt attempt;
  int32_t* const slots[6] = {&attempt.total,   &attempt.errors1,  &attempt.errors2,
                             &attempt.errors3, &attempt.duration, &attempt.ladder};
  gAnswer = "{\"score\":null}";
  for (int c = 0; c < 6; ++c) {
    const auto column = static_cast<grading::Column>(c);
    const std::string& cell = texts[static_cast<std::size_t>(c)];
    if (grading::ReadCellUnpadded(column, cell.data(), cell.size(), rules, slots[c]) !=
        grading::CellFault::kNone) {
      return;
    }
  }
  const int32_t score = grading::Grade(attempt).score;
  std::string counts;
  for (int c = 0; c < 5; ++c) {
    counts += std::string(c == 0 ? "\"" : ",\"") + grading::kColumnNames[c] +
              "\":" + std::to_string(*slots[c]);
  }
  gAnswer = "{\"score\":" + std::to_string(score) + ",\"ladder\":\"" +
            (attempt.ladder == 1 ? "b" : "a") + "\"," + NextFields(attempt, score, attempt.ladder) +
            ",\"counts\":{" + counts +
            "},\"standardDuration\":" + std::to_string(grading::kDefaultDuration) + "}";
}

void Words() {
  using grading::message::Id;
  using grading::message::Say;
  const std::vector<std::string> texts = Texts(1);
  grading::Lang lang = grading::Lang::kEn;
  grading::ParseLang(texts[0].data(), texts[0].size(), &lang);
  std::string average = Say(lang, Id::kSummaryAverage, {"{1}"});
  const std::size_t first = average.find_first_not_of(' ');
  average = average.substr(first, average.find_last_not_of('\n') + 1 - first);
  Json json;
  json.Raw("{\"average\":").String(average);
  json.Raw(",\"grade\":").String(Say(lang, Id::kSummaryGradeHeading));
  json.Raw(",\"students\":").String(Say(lang, Id::kSummaryCountHeading));
  json.Raw(",\"atOrAbove\":").String(Say(lang, Id::kSummaryAtOrAboveHeading)).Raw("}");
  gAnswer = json.Text();
}

void GradedName() {
  const std::vector<std::string> texts = Texts(3);
  grading::Lang lang = grading::Lang::kEn;
  grading::ParseLang(texts[2].data(), texts[2].size(), &lang);
  Json json;
  json.Raw("{\"name\":")
      .String(
          grading::message::Say(lang, grading::message::Id::kGradedFileName, {texts[0], texts[1]}))
      .Raw("}");
  gAnswer = json.Text();
}

std::string LadderSpans() {
  std::string json = "{\"ladders\":[";
  for (int l = 0; l < 2; ++l) {
    const Ladder& rungs = kLadders[l];  // from the top rung down
    json += std::string(l == 0 ? "" : ",") +
            "{\"lowest\":" + std::to_string(rungs.back().threshold) +
            ",\"highest\":" + std::to_string(rungs.front().threshold) + "}";
  }
  return json + "]}";
}

}  // namespace

void KeepDetails(const grading::Result& result) { gDetails = DetailsOf(result); }

void ForgetDetails() {
  // Released before the run allocates, so that it can take the room again.
  std::string().swap(gDetails);
}

}  // namespace qx_mark::web

QX_MARK_EXPORT("qx_run_details") const char* QxRunDetails() {
  std::string& details = qx_mark::web::gDetails;
  if (details.empty()) details = qx_mark::web::DetailsOf(qx_mark::grading::Result{});
  return details.c_str();
}

QX_MARK_EXPORT("qx_page_texts") char* QxPageTexts(uint32_t size) {
  qx_mark::web::gTexts.assign(size, '\0');
  return qx_mark::web::gTexts.data();
}

QX_MARK_EXPORT("qx_page_attempt") const char* QxPageAttempt() {
  qx_mark::web::Attempt();
  return qx_mark::web::gAnswer.c_str();
}

QX_MARK_EXPORT("qx_page_columns") const char* QxPageColumns(uint32_t names, uint32_t words) {
  qx_mark::web::HeaderColumns(names, words);
  return qx_mark::web::gAnswer.c_str();
}

QX_MARK_EXPORT("qx_page_slip") const char* QxPageSlip() {
  qx_mark::web::Slip();
  return qx_mark::web::gAnswer.c_str();
}

QX_MARK_EXPORT("qx_page_words") const char* QxPageWords() {
  qx_mark::web::Words();
  return qx_mark::web::gAnswer.c_str();
}

QX_MARK_EXPORT("qx_page_graded_name") const char* QxPageGradedName() {
  qx_mark::web::GradedName();
  return qx_mark::web::gAnswer.c_str();
}

QX_MARK_EXPORT("qx_page_ladders") const char* QxPageLadders() {
  qx_mark::web::gAnswer = qx_mark::web::LadderSpans();
  return qx_mark::web::gAnswer.c_str();
}
QX_MARK_EXPORT("qx_tables") const char* QxTables() {
  return qx_mark::grading::TablesJson().c_str();
}
