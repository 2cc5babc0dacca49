// How an input's form is found and how UTF-16 passes through: a table of
// first bytes and the form decided, files built to mislead detection and
// the encoding their evidence supports, class lists with names in many
// scripts graded whole (one encoding in every output), a named encoding
// against a byte-order mark, the output's form for each choice, the names
// of encodings and delimiters, the header's delimiter, UTF-16 in pieces of
// every size, and the input stream that decides before the reader reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "grading/detect.h"
#include "grading/encoding.h"
#include "grading/grader.h"
#include "grading/streams.h"
#include "grading/utf16.h"
#include "reader_source.h"

namespace qx_mark::grading {
namespace {

using csv::StringSink;
using testing::MemorySource;

constexpr TextEncoding kUtf8 = TextEncoding::kUtf8;
constexpr TextEncoding kSjis = TextEncoding::kShiftJis;
constexpr TextEncoding kLe = TextEncoding::kUtf16Le;
constexpr TextEncoding kBe = TextEncoding::kUtf16Be;

std::string Repeat(const std::string& s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

TEST(DetectEncoding, FirstBytesDecide) {
  const struct {
    const char* what;
    std::string bytes;
    bool whole;
    TextForm form;
  } cases[] = {
      {"empty", "", true, {kUtf8, false}},
      {"ASCII", "total,errors1\n1,2\n", true, {kUtf8, false}},
      {"UTF-8 mark", "\xEF\xBB\xBFtotal", true, {kUtf8, true}},
      {"UTF-8 mark alone", "\xEF\xBB\xBF", true, {kUtf8, true}},
      {"UTF-16LE mark", std::string("\xFF\xFEt\0", 4), true, {kLe, true}},
      {"UTF-16BE mark", std::string("\xFE\xFF\0t", 4), true, {kBe, true}},
      {"UTF-16LE mark, then text that is not UTF-16", "\xFF\xFE\xFF", true, {kLe, true}},
      {"UTF-8 Japanese", "名前,総数\n山田,3000\n", true, {kUtf8, false}},
      {"Shift-JIS Japanese", "\x96\xBC\x91\x4F,\x91\x8D\x90\x94\n", true, {kSjis, false}},
      {"half-width katakana in Shift-JIS", "\xB6\xC5,1\n", true, {kSjis, false}},
      // C3 A9 is "é" in UTF-8 and "ﾃｩ" in code page 932: UTF-8 wins.
      {"valid in both", "caf\xC3\xA9,1\n", true, {kUtf8, false}},
      {"a UTF-8 mark in the middle is text", "total,\xEF\xBB\xBFx\n", true, {kUtf8, false}},
      // FF FE and FE FF are neither UTF-8 nor code page 932: a tie, UTF-8.
      {"a UTF-16 mark in the middle", "total,x\xFF\xFE\n", true, {kUtf8, false}},
      {"a UTF-16BE mark in the middle", "total,x\xFE\xFF\n", true, {kUtf8, false}},
      // E3 81 starts あ in UTF-8 and is a whole kanji in code page 932.
      {"UTF-8 cut by the end of what was read", "a,\xE3\x81", false, {kUtf8, false}},
      {"the same bytes as the whole input", "a,\xE3\x81", true, {kSjis, false}},
      {"Shift-JIS cut after a lead byte", "\x96\xBC\x91\x4F\x96", false, {kSjis, false}},
      {"Shift-JIS with one stray byte: fewer faults",
       "\x96\xBC\x91\x4F\xB6\xC5\xFF",
       true,
       {kSjis, false}},
      {"mostly not UTF-8 nor Shift-JIS: UTF-8", "\xFF\xFD\xFE", true, {kUtf8, false}},
      // UTF-16 without a mark, as some programs write it: "total,x\n",
      // then 名前<tab>総数<CR><LF> (名 is 0x540D: no NUL of its own).
      {"UTF-16LE without a mark", std::string("t\0o\0t\0a\0l\0,\0x\0\n\0", 16), true, {kLe, false}},
      {"UTF-16BE without a mark", std::string("\0t\0o\0t\0a\0l\0,\0x\0\n", 16), true, {kBe, false}},
      {"Japanese UTF-16LE with tabs, cut mid-character",
       std::string("\x0DT\x4DR\x09\0\xCF\x7D\x70\x65\x0D\0\x0A\0\x31", 15),
       false,
       {kLe, false}},
      {"Japanese UTF-16BE, one line",
       std::string("\x54\x0D\x52\x4D\0,\x7D\xCF", 8),
       true,
       {kBe, false}},
      // 一 (0x4E00) has a NUL low byte; ASCII NULs still outnumber them.
      {"UTF-16LE with 一", std::string("\0N\0N,\0a\0b\0c\0\n\0", 14), true, {kLe, false}},
      // NULs in 8-bit text: none at a line end's or delimiter's high byte.
      {"a stray NUL in ASCII", std::string("total,x\0y\n", 10), true, {kUtf8, false}},
      {"NULs but no UTF-16 line end or delimiter",
       std::string("a\0b\0c\0d\n", 9),
       true,
       {kUtf8, false}},
      {"NULs at both places alike", std::string("\n\0\0\0\0\0\0,", 8), true, {kUtf8, false}},
  };
  for (const auto& c : cases) {
    const TextForm got = DetectEncoding(c.bytes.data(), c.bytes.size(), c.whole);
    EXPECT_EQ(got.encoding, c.form.encoding) << c.what;
    EXPECT_EQ(got.byteOrderMark, c.form.byteOrderMark) << c.what;
  }
}

TEST(DetectEncoding, NamedEncodingWinsOverAMark) {
  const struct {
    EncodingChoice given;
    std::string bytes;
    TextForm form;
    std::size_t overruled;  // mark bytes to skip
  } cases[] = {
      {EncodingChoice::kShiftJis, "\xEF\xBB\xBFx", {kSjis, false}, 3},
      {EncodingChoice::kShiftJis, "\xFF\xFEx", {kSjis, false}, 2},
      {EncodingChoice::kShiftJis, "caf\xC3\xA9", {kSjis, false}, 0},
      {EncodingChoice::kUtf8, "\x96\xBC", {kUtf8, false}, 0},
      {EncodingChoice::kUtf8, "\xEF\xBB\xBFx", {kUtf8, true}, 0},
      {EncodingChoice::kUtf8Sig, "\xEF\xBB\xBFx", {kUtf8, true}, 0},
      {EncodingChoice::kUtf8, "\xFF\xFEx", {kUtf8, false}, 2},
      {EncodingChoice::kUtf8Sig, "x", {kUtf8, false}, 0},
      {EncodingChoice::kUtf16, std::string("x\0", 2), {kLe, false}, 0},
      {EncodingChoice::kUtf16,
       std::string("\xFE\xFF\0x", 4),
       {kBe, true},
       0},  // utf-16 takes the order
      {EncodingChoice::kUtf16, "\xEF\xBB\xBFx", {kLe, false}, 3},
      {EncodingChoice::kUtf16Be, std::string("\0x", 2), {kBe, false}, 0},
      {EncodingChoice::kUtf16Le, std::string("\xFE\xFF\0x", 4), {kLe, false}, 2},
      {EncodingChoice::kUtf16Be, std::string("\xFE\xFF\0x", 4), {kBe, true}, 0},
      {EncodingChoice::kAuto,
       "\xEF\xBB\xBF\x96\xBC",
       {kUtf8, true},
       0},  // unnamed: the mark decides
      {EncodingChoice::kAuto, "\x96\xBC\x91\x4F", {kSjis, false}, 0},
  };
  for (const auto& c : cases) {
    const Detection got = Detect(c.given, c.bytes.data(), c.bytes.size(), true);
    const std::string what =
        std::string(ChoiceName(c.given)) + " " + ::testing::PrintToString(c.bytes);
    EXPECT_TRUE(got.form == c.form) << what;
    EXPECT_EQ(got.overruledMark, c.overruled) << what;
    EXPECT_FALSE(got.close) << what;
  }
}

// text in encoding e as UTF-8; false when some of it is not e.
bool Decoded(const std::string& text, TextEncoding e, std::string* utf8) {
  const Encoding from = e == kSjis ? Encoding::kShiftJis : Encoding::kUtf8;
  return Transcoder(from, Encoding::kUtf8).Convert(text.data(), text.size(), utf8) == 0;
}

std::string InShiftJis(const std::string& utf8) {
  std::string out;
  EXPECT_EQ(
      Transcoder(Encoding::kUtf8, Encoding::kShiftJis).Convert(utf8.data(), utf8.size(), &out), 0u)
      << utf8;
  return out;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// A class list graded by the engine with no option, and the invariant the
// engine keeps: no output file holds two encodings. The output is text in
// its one encoding throughout, and a row graded is the input's row as the
// input's encoding reads it, with the score, the grade and an empty error
// field after it (so no name of a graded row is written as '?' or U+FFFD).
// The rows are one line each; the error field of an ungraded row is not
// empty.
struct Graded {
  Result result;
  std::vector<std::string> rows;  // the output's lines as UTF-8
  std::vector<bool> graded;       // for each line after the header
};

Graded GradeWhole(const std::string& input) {
  Graded g;
  MemorySource source(input, 1 << 20);
  StringSink output, diagnostics;
  Options options;
  options.maxErrors = 0;
  g.result = Grade(&source, &output, &diagnostics, options);
  std::string text;
  EXPECT_TRUE(Decoded(output.text, g.result.output.encoding, &text))
      << "not wholly " << DisplayName(g.result.output.encoding);
  g.rows = Lines(text);
  const std::vector<std::string> in = Lines(input);
  EXPECT_EQ(g.rows.size(), in.size());
  for (std::size_t i = 1; i < g.rows.size() && i < in.size(); ++i) {
    const std::string& row = g.rows[i];
    g.graded.push_back(!row.empty() && row.back() == ',');
    if (!g.graded.back()) continue;
    std::string read;
    EXPECT_TRUE(Decoded(in[i], g.result.input.encoding, &read)) << "line " << i + 1;
    EXPECT_EQ(row.compare(0, read.size() + 1, read + ","), 0) << "line " << i + 1 << ": " << row;
  }
  return g;
}

// Files built to mislead: each the whole input, with the encoding the
// evidence supports and whether the call is close enough to be reported.
TEST(Detect, WeighsTheEvidence) {
  const std::string header = "name,total,errors1,errors2,errors3\n";
  // Half-width katakana in code page 932 whose byte pairs are well-formed
  // UTF-8: ﾕｷ ﾘｶ is D5 B7 20 D8 B6, Armenian and Arabic letters in UTF-8.
  const std::string katakana =
      header +
      Repeat("\xD5\xB7 \xD8\xB6,20,1,2,3\n\xD0\xBB \xC5\xB5,21,1,2,3\n\xCF\xB2 \xD5\xB3,22,1,2,3\n",
             4);
  // Japanese names in UTF-8 that are valid code page 932 too, and one
  // Latin-1 byte (Renée).
  const std::string japanese =
      header + Repeat("山田 花,20,1,2,3\n中本 由恵,21,1,2,3\n松岡 みなと,22,1,2,3\n", 10) +
      "Ren\xE9"
      "e,10,1,1,1\n";
  const struct {
    const char* what;
    std::string bytes;
    TextEncoding encoding;
    bool close;
  } cases[] = {
      {"code page 932 katakana that is valid UTF-8", katakana, kSjis, false},
      {"UTF-8 Japanese with one Latin-1 byte", japanese, kUtf8, false},
      {"one é: valid in both", header + "caf\xC3\xA9,1,0,0,0\n", kUtf8, true},
      // 3 kanji (12 points), whose code page 932 reading is half-width
      // katakana beside kanji (6 faults, 24 points), against 2 invalid
      // bytes (8).
      {"UTF-8 with Latin-1 rows among few kanji",
       header + "山田 花,1,0,0,0\nRen\xE9"
                "e,2,0,0,0\nJos\xE9"
                "e,3,0,0,0\n",
       kUtf8, false},
      // 5 é (5 points) against 1 invalid byte (4).
      {"UTF-8 accents and one Latin-1 byte",
       header + "Zo\xC3\xA9,1,0,0,0\nJos\xC3\xA9,2,0,0,0\nChlo\xC3\xA9,3,0,0,0\nNo\xC3\xA9,4,0,0,"
                "0\nAndr\xC3\xA9,5,0,0,0\nRen\xE9"
                "e,6,0,0,0\n",
       kUtf8, true},
      // ﾃｨ ﾃｱ read as è ñ: 5 Latin letters (5 points) against ﾕｷ ﾘｶ (8).
      {"code page 932 katakana mostly read as Latin letters",
       header + "\xC3\xA8 \xC3\xB1,1,0,0,0\n\xC3\xA8 \xC3\xB1,2,0,0,0\n\xC3\xA8,3,0,0,0\n\xD5\xB7 "
                "\xD8\xB6,4,0,0,0\n",
       kSjis, true},
      // Neither reading is text: naming the other would not help.
      {"a byte invalid in both", header + "a\xFF,1,0,0,0\n", kUtf8, false},
      {"ASCII", header + "a,1,0,0,0\n", kUtf8, false},
      {"a NUL after a line end",
       header + "abc,20,1,2,3\n" + std::string(1, '\0') + "\ndef,21,1,2,3\n", kUtf8, false},
      {"a NUL at the end", header + "abc,20,1,2,3\n" + std::string(1, '\0'), kUtf8, false},
      {"NULs after line ends in Japanese UTF-8",
       header + "山田,1,0,0,0\n" + std::string(1, '\0') + "中本,2,0,0,0\n" + std::string(1, '\0'),
       kUtf8, false},
  };
  for (const auto& c : cases) {
    const Detection got = Detect(EncodingChoice::kAuto, c.bytes.data(), c.bytes.size(), true);
    EXPECT_EQ(got.form.encoding, c.encoding) << c.what;
    EXPECT_FALSE(got.form.byteOrderMark) << c.what;
    EXPECT_EQ(got.close, c.close) << c.what;
    // Graded, the file keeps to the one encoding, and says so when the call
    // was close.
    const Graded g = GradeWhole(c.bytes);
    EXPECT_EQ(g.result.input.encoding, c.encoding) << c.what;
    EXPECT_EQ(g.result.output.encoding, c.encoding) << c.what;
    EXPECT_EQ(!g.result.detectionNote.empty(), c.close) << c.what;
  }
}

// Names in the scripts of students in Japan, each script's names as a
// class list would hold them.
const struct Script {
  const char* what;
  std::vector<std::string> names;
  bool inShiftJis;  // code page 932 has every letter of them
} kScripts[] = {
    {"Vietnamese", {"Trần Văn An", "Phạm Đức Anh", "Nguyễn Thị Hoa"}, false},
    {"Russian", {"Иван Петров", "Анна Смирнова", "Сергей Иванов"}, true},
    {"Mongolian Cyrillic", {"Бат-Эрдэнэ Ганбаатар", "Өлзий Гэрэл", "Түмэн Батбаяр"}, false},
    {"Thai", {"สมชาย ใจดี", "สุดา ศรีสุข"}, false},
    {"Nepali", {"राम बहादुर थापा", "सीता श्रेष्ठ"}, false},
    {"Korean", {"김민준", "이서연"}, false},
    {"Japanese", {"山田 花子", "鈴木 一郎", "ｻﾄｳ ﾊﾅｺ"}, true},
};

std::string NameRows(const std::vector<std::string>& names, TextEncoding e, std::size_t times) {
  std::string rows;
  for (std::size_t t = 0; t < times; ++t) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      const std::string row = names[i] + "," + std::to_string(500 + i) + ",1,0,0\n";
      rows += e == kSjis ? InShiftJis(row) : row;
    }
  }
  return rows;
}

// Class lists of each script in UTF-8 (as a spreadsheet or school system
// exports it, without a mark) and in Shift-JIS where the script has it:
// small, and large, where the names come after the bytes detection reads
// (kDetectBytes). Each is graded whole with one encoding in its output
// (GradeWhole); a decision that is not clear carries the note.
TEST(Detect, NamesInEveryScript) {
  const std::string header = "name,total,errors1,errors2,errors3\n";
  const std::size_t beyond = kDetectBytes / 16 + 1;  // rows of 16 bytes or more
  const std::vector<std::string> japanese = {"山田 花子", "中本 由恵", "松岡 みなと"};
  for (const Script& script : kScripts) {
    for (const TextEncoding e : {kUtf8, kSjis}) {
      if (e == kSjis && !script.inShiftJis) continue;
      const TextEncoding other = e == kUtf8 ? kSjis : kUtf8;
      const std::string names = NameRows(script.names, e, 1);
      const struct {
        const char* what;
        std::string before;  // rows before the names
        TextEncoding input;  // the encoding found
        bool namesGraded;
      } cases[] = {
          {"small", "", e, true},
          {"after ASCII", NameRows({"student"}, kUtf8, beyond), kUtf8, e == kUtf8},
          {"after Japanese in the same encoding", NameRows(japanese, e, beyond / 2), e, true},
          // A file of two encodings, as when a program appends rows: the
          // names are not read in the encoding of the first bytes.
          {"after Japanese in the other encoding", NameRows(japanese, other, beyond / 2), other,
           false},
      };
      for (const auto& c : cases) {
        const std::string what = std::string(script.what) + " in " + DisplayName(e) + ", " + c.what;
        const std::string input = header + c.before + names;
        const Graded g = GradeWhole(input);
        EXPECT_EQ(g.result.input.encoding, c.input) << what;
        const std::size_t first = g.graded.size() - script.names.size();
        for (std::size_t i = 0; i < g.graded.size(); ++i) {
          EXPECT_EQ(g.graded[i], i < first || c.namesGraded) << what << ", row " << i + 1;
        }
        // Graded, each name is the script's own.
        for (std::size_t i = 0; c.namesGraded && i < script.names.size(); ++i) {
          const std::string& row = g.rows[first + 1 + i];
          EXPECT_EQ(row.compare(0, script.names[i].size() + 1, script.names[i] + ","), 0) << what;
        }
        const Detection d =
            Detect(EncodingChoice::kAuto, input.data(), std::min(input.size(), kDetectBytes),
                   input.size() <= kDetectBytes);
        const bool weighed = d.forUtf8 + d.againstUtf8 > 0;
        EXPECT_EQ(!g.result.detectionNote.empty(), weighed && !d.clear) << what;
      }
    }
  }
}

TEST(OutputForm, InputsFormUnlessChosen) {
  const struct {
    EncodingChoice choice;
    TextForm input;
    TextForm output;
  } cases[] = {
      {EncodingChoice::kAuto, {kUtf8, false}, {kUtf8, false}},
      {EncodingChoice::kAuto, {kUtf8, true}, {kUtf8, true}},
      {EncodingChoice::kAuto, {kSjis, false}, {kSjis, false}},
      {EncodingChoice::kAuto, {kLe, true}, {kLe, true}},
      {EncodingChoice::kAuto, {kBe, false}, {kBe, true}},  // UTF-16 is always marked
      {EncodingChoice::kUtf8, {kUtf8, true}, {kUtf8, false}},
      {EncodingChoice::kUtf8Sig, {kSjis, false}, {kUtf8, true}},
      {EncodingChoice::kShiftJis, {kLe, true}, {kSjis, false}},
      {EncodingChoice::kUtf16, {kUtf8, false}, {kLe, true}},
      {EncodingChoice::kUtf16Le, {kBe, true}, {kLe, true}},
      {EncodingChoice::kUtf16Be, {kUtf8, true}, {kBe, true}},
  };
  for (const auto& c : cases) EXPECT_TRUE(OutputForm(c.choice, c.input) == c.output);
}

TEST(EncodingNames, AliasesAnyCase) {
  const struct {
    const char* name;
    EncodingChoice choice;
  } good[] = {
      {"auto", EncodingChoice::kAuto},
      {"UTF-8", EncodingChoice::kUtf8},
      {"utf8", EncodingChoice::kUtf8},
      {"utf-8-sig", EncodingChoice::kUtf8Sig},
      {"UTF8-SIG", EncodingChoice::kUtf8Sig},
      {"shift_jis", EncodingChoice::kShiftJis},
      {"Shift-JIS", EncodingChoice::kShiftJis},
      {"sjis", EncodingChoice::kShiftJis},
      {"CP932", EncodingChoice::kShiftJis},
      {"ms932", EncodingChoice::kShiftJis},
      {"Windows-31J", EncodingChoice::kShiftJis},
      {"utf-16", EncodingChoice::kUtf16},
      {"UTF16", EncodingChoice::kUtf16},
      {"utf-16le", EncodingChoice::kUtf16Le},
      {"UTF-16BE", EncodingChoice::kUtf16Be},
  };
  for (const auto& c : good) {
    EncodingChoice got = EncodingChoice::kAuto;
    EXPECT_TRUE(ParseEncodingName(c.name, std::strlen(c.name), &got)) << c.name;
    EXPECT_EQ(got, c.choice) << c.name;
    // The usual name reads back as the same choice.
    const char* usual = ChoiceName(c.choice);
    EXPECT_TRUE(ParseEncodingName(usual, std::strlen(usual), &got) && got == c.choice) << usual;
  }
  for (const char* bad : {"", "utf-9", "shift jis", "latin1", "utf-8 ", "utf-32", "ascii"}) {
    EncodingChoice got = EncodingChoice::kAuto;
    EXPECT_FALSE(ParseEncodingName(bad, std::strlen(bad), &got)) << bad;
  }
}

TEST(DetectDelimiter, TheHeadersOwn) {
  const struct {
    std::string header;
    char delimiter;
  } cases[] = {
      {"total,errors1,errors2", ','},
      {"total\terrors1\terrors2", '\t'},
      {"total;errors1;errors2", ';'},
      {"total", ','},
      {"", ','},
      {"a;b,c;d", ';'},  // the most often found
      {"a,b\tc", ','},   // a tie: comma, then tab
      {"a\tb;c", '\t'},
      {"\"a;b;c\",d", ','},           // quoted delimiters do not count
      {"\"a\"\";\"\";b\"\tc", '\t'},  // nor doubled quotes inside
      {"\"a\nb;c;d\",e", ','},        // a quoted line break is not the end
      // The lines that agree: a header and its rows.
      {"a,b,c\nd,e,f\ng;h;i;j", ','},
      {"a;b;c\r\nd;e;f\r\ng,h,i,j", ';'},
      {"a,b\nc;d;e;f", ';'},  // no two agree: the most fields
      // A title with more commas than the header has tabs, above a
      // tab-separated header and its rows, with or without the tabs a
      // spreadsheet pads the title with.
      {"Class 3, Mathematics, Tuesday, 2024\nname\ttotal\terrors1\n1\t2\t3\n", '\t'},
      {"Class 3, Mathematics, Tuesday, 2024\t\t\nname\ttotal\terrors1\n1\t2\t3\n", '\t'},
      {"Class 3, Mathematics, Tuesday, 2024\n\nname\ttotal\terrors1\terrors2\terrors3\n", '\t'},
      {"title; with; semicolons\nname,total,errors1\n1,2,3\n4,5,6\n", ','},
      {"\xEF\xBB\xBF"
       "a;b",
       ';'},
      {"\x96\xBC\x91\x4F\t\x91\x8D\x90\x94", '\t'},  // Shift-JIS trail bytes are never these
      {"say \"a,b\";c;d;e", ';'},                    // a quote inside a field is text
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DetectDelimiter(c.header.data(), c.header.size()), c.delimiter)
        << ::testing::PrintToString(c.header);
  }
  // --header-row: the lines from the header's on.
  const std::string rows = "a,b,c\nd,e,f\r\n\ng,h,i\nname\ttotal\terrors1\terrors2\n1\t2\t3\t4\n";
  EXPECT_EQ(DetectDelimiter(rows.data(), rows.size()), ',');
  EXPECT_EQ(DetectDelimiter(rows.data(), rows.size(), 1), ',');
  EXPECT_EQ(DetectDelimiter(rows.data(), rows.size(), 4), '\t');  // g,h,i alone against two
  EXPECT_EQ(DetectDelimiter(rows.data(), rows.size(), 5), '\t');
  EXPECT_EQ(DetectDelimiter(rows.data(), rows.size(), 9), ',');  // beyond the input
}

TEST(DelimiterNames, Table) {
  const struct {
    const char* name;
    bool ok;
    char delimiter;
  } cases[] = {{",", true, ','},         {"comma", true, ','}, {"TAB", true, '\t'},
               {"\t", true, '\t'},       {"\\t", true, '\t'},  {";", true, ';'},
               {"semicolon", true, ';'}, {"|", false, 0},      {"", false, 0},
               {",,", false, 0},         {"space", false, 0}};
  for (const auto& c : cases) {
    char got = 0;
    EXPECT_EQ(ParseDelimiterName(c.name, std::strlen(c.name), &got), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(got, c.delimiter) << c.name;
    }
  }
}

// UTF-16 of a code point, little- or big-endian.
std::string Units(const std::vector<uint32_t>& code, bool big) {
  std::string s;
  auto put = [&](uint32_t u) {
    const char lo = static_cast<char>(u & 0xFF), hi = static_cast<char>(u >> 8);
    s += big ? hi : lo;
    s += big ? lo : hi;
  };
  for (const uint32_t c : code) {
    if (c >= 0x10000) {
      put(0xD800 + ((c - 0x10000) >> 10));
      put(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      put(c);
    }
  }
  return s;
}

std::string Decode(const std::string& bytes, bool big, std::size_t piece) {
  Utf16Decoder decoder(big);
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += piece) {
    decoder.Decode(bytes.data() + i, std::min(piece, bytes.size() - i), &out);
  }
  decoder.Finish(&out);
  return out;
}

std::string Encode(const std::string& utf8, bool big, std::size_t piece) {
  Utf16Encoder encoder(big);
  std::string out;
  for (std::size_t i = 0; i < utf8.size(); i += piece) {
    encoder.Encode(utf8.data() + i, std::min(piece, utf8.size() - i), &out);
  }
  return out;
}

TEST(Utf16, EveryLengthOfCharacterInPiecesOfEverySize) {
  // A, é, 名, U+FFFD, U+1F600, and the line ends.
  const std::vector<uint32_t> code = {'A', 0xE9, 0x540D, 0xFFFD, 0x1F600, '\r', '\n', 0xFEFF};
  const std::string utf8 = "A\xC3\xA9\xE5\x90\x8D\xEF\xBF\xBD\xF0\x9F\x98\x80\r\n\xEF\xBB\xBF";
  for (const bool big : {false, true}) {
    const std::string units = Units(code, big);
    for (std::size_t piece = 1; piece <= units.size(); ++piece) {
      EXPECT_EQ(Decode(units, big, piece), utf8) << big << " " << piece;
    }
    for (std::size_t piece = 1; piece <= utf8.size(); ++piece) {
      EXPECT_EQ(Encode(utf8, big, piece), units) << big << " " << piece;
    }
  }
}

TEST(Utf16, WhatIsNotUtf16BecomesAByteThatIsNotUtf8) {
  const std::string bad(1, kNotUtf16);
  const struct {
    std::string units;  // little-endian
    std::string utf8;
  } cases[] = {
      {std::string("\x00\xD8"
                   "a\0",
                   4),
       bad + "a"},  // a high surrogate alone
      {std::string("\x00\xDC"
                   "a\0",
                   4),
       bad + "a"},  // a low surrogate alone
      {std::string("\x00\xD8\x00\xD8\x00\xDC", 6), bad + "\xF0\x90\x80\x80"},
      {std::string("a\0b", 3), "a" + bad},         // an odd byte at the end
      {std::string("a\0\x00\xD8", 4), "a" + bad},  // the end after a high surrogate
  };
  for (const auto& c : cases) {
    for (std::size_t piece = 1; piece <= c.units.size(); ++piece) {
      EXPECT_EQ(Decode(c.units, false, piece), c.utf8) << ::testing::PrintToString(c.units);
    }
  }
}

TEST(Utf16, BytesThatAreNotUtf8BecomeReplacementCharacters) {
  const std::string fffd = Units({0xFFFD}, false);
  EXPECT_EQ(Encode("a\xFF"
                   "b",
                   false, 1),
            Units({'a'}, false) + fffd + Units({'b'}, false));
  EXPECT_EQ(Encode("\xE5\x90"
                   "a",
                   false, 2),
            fffd + fffd + Units({'a'}, false));
  EXPECT_EQ(Encode("\xE5\x90"
                   "a",
                   false, 3),
            fffd + fffd + Units({'a'}, false));
  EXPECT_EQ(Encode("\xED\xA0\x80", false, 3), fffd + fffd + fffd);
}

TEST(Utf16, RandomTextRoundTrips) {
  std::mt19937 rng(16);
  for (int round = 0; round < 2000; ++round) {
    std::vector<uint32_t> code;
    const std::size_t n = rng() % 40;
    for (std::size_t i = 0; i < n; ++i) {
      const uint32_t pick = rng() % 4;
      uint32_t c = pick == 0   ? rng() % 0x80
                   : pick == 1 ? rng() % 0x800
                   : pick == 2 ? rng() % 0x10000
                               : 0x10000 + rng() % 0x100000;
      if (c >= 0xD800 && c <= 0xDFFF) c = 'x';
      code.push_back(c);
    }
    const bool big = rng() % 2 == 0;
    const std::string units = Units(code, big);
    const std::string utf8 = Decode(units, big, units.size() + 1);
    const std::size_t piece = 1 + rng() % 7;
    EXPECT_EQ(Decode(units, big, piece), utf8);
    EXPECT_EQ(Encode(utf8, big, piece), units);
  }
}

// A source that has its first piece ready, then pauses (Ready is false)
// until it is read again.
class PausingSource : public csv::Source {
 public:
  PausingSource(std::string first, std::string rest) : pieces_{std::move(first), std::move(rest)} {}
  std::ptrdiff_t Read(char* buffer, std::size_t capacity) override {
    if (next_ == pieces_.size()) return 0;
    std::string& p = pieces_[next_];
    const std::size_t n = std::min(capacity, p.size());
    std::memcpy(buffer, p.data(), n);
    p.erase(0, n);
    if (p.empty()) ++next_;
    ++reads;
    return static_cast<std::ptrdiff_t>(n);
  }
  bool Ready() override { return next_ == 0; }
  int reads = 0;

 private:
  std::vector<std::string> pieces_;
  std::size_t next_ = 0;
};

std::string ReadAll(csv::Source* s) {
  std::string out;
  char buffer[5];
  for (std::ptrdiff_t n; (n = s->Read(buffer, sizeof buffer)) > 0;) {
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

TEST(InputText, DecidesThenHandsOutTheWholeInput) {
  const std::string sjis = "\x96\xBC\x91\x4F;total\n\x8E\x52\x93\x63;1\n";
  const std::string le = Units({0xFEFF, 0x540D, '\t', 't', '\n', '1', '\t', '2', '\n'}, false);
  const struct {
    std::string input;
    EncodingChoice given;
    char delimiter;  // given
    TextForm form;
    char found;
    std::string read;
    bool noted = false;  // a mark overruled
  } cases[] = {
      {sjis, EncodingChoice::kAuto, 0, {kSjis, false}, ';', sjis},
      {sjis, EncodingChoice::kUtf8, ',', {kUtf8, false}, ',', sjis},
      {le, EncodingChoice::kAuto, 0, {kLe, true}, '\t', "\xEF\xBB\xBF\xE5\x90\x8D\tt\n1\t2\n"},
      {"", EncodingChoice::kAuto, 0, {kUtf8, false}, ',', ""},
      // A mark the named encoding overrules is not handed out.
      {"\xEF\xBB\xBF" + sjis, EncodingChoice::kShiftJis, 0, {kSjis, false}, ';', sjis, true},
      {"\xFF\xFE" + sjis, EncodingChoice::kShiftJis, 0, {kSjis, false}, ';', sjis, true},
  };
  for (const auto& c : cases) {
    for (const std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{1} << 20}) {
      MemorySource raw(c.input, piece);
      InputText text(&raw, c.given, c.delimiter);
      ASSERT_TRUE(text.Start());
      EXPECT_TRUE(text.form() == c.form);
      EXPECT_EQ(text.delimiter(), c.found);
      // The note names the mark skipped.
      EXPECT_EQ(text.note().find("byte-order mark") != std::string::npos, c.noted);
      EXPECT_EQ(ReadAll(&text), c.read);
      char after[4];
      EXPECT_EQ(text.Read(after, sizeof after), 0);
    }
  }
}

TEST(InputText, ReadsNoMoreThanItNeedsToDecide) {
  // Beyond kDetectBytes of ASCII, a Shift-JIS row is left to the rows: the
  // input is UTF-8.
  const std::string ascii = "name,total\n" + Repeat("abcdefg,1\n", kDetectBytes / 10 + 1);
  MemorySource raw(ascii + "\x96\xBC,1\n", 1 << 20);
  InputText text(&raw, EncodingChoice::kAuto, 0);
  ASSERT_TRUE(text.Start());
  EXPECT_EQ(text.form().encoding, kUtf8);
  EXPECT_EQ(ReadAll(&text), ascii + "\x96\xBC,1\n");

  // A pipe that pauses after the header and a row waits for the whole
  // window or the end: ﾃｨ alone reads as UTF-8 è, the kanji after the
  // pause say Shift-JIS.
  PausingSource paused("name;total\n\xC3\xA8;1\n", "\x91\xE5\x90\xCE;2\n");
  InputText whole(&paused, EncodingChoice::kAuto, 0);
  ASSERT_TRUE(whole.Start());
  EXPECT_EQ(paused.reads, 2);  // and then the end
  EXPECT_EQ(whole.form().encoding, kSjis);
  EXPECT_EQ(whole.delimiter(), ';');
  EXPECT_EQ(ReadAll(&whole), "name;total\n\xC3\xA8;1\n\x91\xE5\x90\xCE;2\n");

  // Nothing to weigh when the pause comes: ASCII, a mark, or an encoding
  // named. Decided then, so that the rows pass on without waiting.
  const struct {
    std::string first;
    EncodingChoice given;
    TextEncoding encoding;
  } early[] = {
      {"name;total\nabc;1\n", EncodingChoice::kAuto, kUtf8},
      {"\xEF\xBB\xBFname;total\n\xE5\xB1\xB1;1\n", EncodingChoice::kAuto, kUtf8},
      {"name;total\n\xC3\xA8;1\n", EncodingChoice::kShiftJis, kSjis},
  };
  for (const auto& c : early) {
    PausingSource pipe(c.first, "\x8E\x52;2\n");
    InputText decided(&pipe, c.given, 0);
    ASSERT_TRUE(decided.Start());
    EXPECT_EQ(pipe.reads, 1) << c.first;
    EXPECT_EQ(decided.form().encoding, c.encoding) << c.first;
    EXPECT_EQ(decided.delimiter(), ';');
  }

  // Paused before the first row is whole: it waits for the row.
  PausingSource header("name;total\n", "abc;1\n");
  InputText waits(&header, EncodingChoice::kAuto, 0);
  ASSERT_TRUE(waits.Start());
  EXPECT_EQ(header.reads, 2);
}

}  // namespace
}  // namespace qx_mark::grading
