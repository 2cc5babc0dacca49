// The message catalogue and the header's names: every text in both
// languages with the same places to fill, and a header found by its names
// in either language as a spreadsheet types them.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "grading/columns.h"
#include "grading/messages.h"
#include "grading/workbook.h"

namespace qx_mark::grading {
namespace {

// The {N} places of a text.
std::multiset<std::string> Places(const std::string& text) {
  std::multiset<std::string> places;
  for (std::size_t at = 0; (at = text.find('{', at)) != std::string::npos; ++at) {
    if (at + 2 < text.size() && text[at + 1] >= '1' && text[at + 1] <= '9' && text[at + 2] == '}') {
      places.insert(text.substr(at, 3));
    }
  }
  return places;
}

TEST(Catalogue, EveryEntryInBothLanguagesWithTheSamePlaces) {
  for (const message::Entry& entry : message::kCatalogue) {
    SCOPED_TRACE(entry.en);
    const std::string en = entry.en, ja = entry.ja;
    EXPECT_FALSE(en.empty());
    EXPECT_FALSE(ja.empty());
    // Each place at least once in each; a text may use one twice.
    const auto enPlaces = Places(en), jaPlaces = Places(ja);
    EXPECT_EQ(std::set<std::string>(enPlaces.begin(), enPlaces.end()),
              std::set<std::string>(jaPlaces.begin(), jaPlaces.end()));
    // A Japanese text is Japanese: it holds characters beyond ASCII, where
    // the English one holds only ASCII but for the texts quoted in both (the
    // Japanese labels a header may use, grade names, an ellipsis).
    bool japanese = false;
    for (const char c : ja) japanese |= static_cast<unsigned char>(c) >= 0x80;
    EXPECT_TRUE(japanese);
    EXPECT_NE(en, ja);
  }
}

TEST(Catalogue, SayFillsThePlaces) {
  using message::Id;
  EXPECT_EQ(message::Say(Lang::kEn, Id::kRowReportNamed, {"7", "1, 山田", "why"}),
            "line 7 (1, 山田): why");
  EXPECT_EQ(message::Say(Lang::kJa, Id::kRowReportNamed, {"7", "1, 山田", "why"}),
            "7行目（1, 山田）：why");
  // A place without an argument stays as it stands.
  EXPECT_EQ(message::Say(Lang::kEn, Id::kEmptyField, {}), "{1}: empty field");
}

TEST(FoldName, AsASpreadsheetTypesTheNames) {
  const struct {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"\xE3\x82\xA8\xE3\x83\xA9\xE3\x83\xBC\xEF\xBC\x91", "エラー1", true},  // エラー１
      {"\xEF\xBC\xB4\xEF\xBC\xAF\xEF\xBC\xB4\xEF\xBC\xA1\xEF\xBC\xAC", "total",
       true},  // ＴＯＴＡＬ
      {"Errors 1", "errors1", true},
      {"\xE3\x80\x80総数\xE3\x80\x80", "総数", true},          // U+3000 around
      {"\xE7\xB7\x8F\xE3\x80\x80\xE6\x95\xB0", "総数", true},  // and inside
      {"\xEF\xBB\xBFtotal", "total", true},                    // a second byte-order mark
      {"total\xC2\xA0", "total", true},                        // a no-break space
      {"to\xE2\x80\x8Btal", "total", true},                    // a zero-width space
      {"totals", "total", false},
      {"エラー2", "エラー1", false},
      {"\xFF"
       "total",
       "total", false},  // a byte that is not UTF-8 stays
      // Every format character is dropped, as the byte-order mark is: the
      // direction isolates, an Arabic letter mark, a tag character.
      {"total\xE2\x81\xA6", "total", true},              // U+2066
      {"\xE2\x81\xA7total\xE2\x81\xA9", "total", true},  // U+2067, U+2069
      {"to\xD8\x9Ctal", "total", true},                  // U+061C
      {"total\xF3\xA0\x81\x81", "total", true},          // U+E0041
      {"total\xE2\x80\xAF", "total", true},              // U+202F, a no-break space
      {"total\xE2\x81\xA5", "total", false},             // U+2065 is no format character
      {"total\xC2\xAE", "total", false},                 // nor is ®
      // Half-width katakana are the full-width ones; a sound mark makes one
      // voiced kana with the kana before it.
      {"ｴﾗｰ1", "エラー1", true},
      {"ｴﾗｰ１", "エラー1", true},
      {"ｿｳｽｳ", "ソウスウ", true},
      {"ｶﾞｯｺｳ", "ガッコウ", true},
      {"ﾊﾟｽ", "パス", true},
      {"ｳﾞｧ", "ヴァ", true},
      {"ﾜﾞ", "ヷ", true},
      {"ﾊﾞ", "パ", false},
      {"ﾊﾞ", "ハ", false},
      {"ｶ ﾞ", "ガ", true},                       // the blank between is dropped first
      {"\xE3\x82\xAB\xE3\x82\x99", "ガ", true},  // カ and U+3099, as NFD writes ガ
      {"ｱﾞ", "ア", false},                       // ア has no voiced form: the mark stays
      {"ﾞ", "", false},
      {"｢ｴﾗｰ｣", "「エラー」", true},
      // A minus or a hyphen typed after a katakana for ー.
      {"エラ－1", "エラー1", true},  // U+FF0D
      {"エラ-1", "エラー1", true},
      {"エラ\xE2\x88\x92"
       "1",
       "エラー1", true},  // U+2212
      {"エラ\xE2\x80\x90"
       "1",
       "エラー1", true},  // U+2010
      {"エラ\xE2\x80\x94"
       "1",
       "エラー1", true},  // U+2014
      {"エラ\xE2\x94\x80"
       "1",
       "エラー1", true},  // U+2500
      {"ｴﾗ-1", "エラー1", true},
      {"エラ -1", "エラー1", true},
      {"エラー-1", "エラー1", false},  // after ー, a dash is a dash
      {"errors-1", "errorsー1", false},
      {"えら-1", "えらー1", false},  // after hiragana too
      {"-1", "ー1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    EXPECT_EQ(FoldName(c.a, std::strlen(c.a)) == FoldName(c.b, std::strlen(c.b)), c.same);
  }
}

struct HeaderCase {
  std::vector<std::string> header;
  std::vector<std::pair<int, std::string>> named;  // --column COLUMN=NAME
  bool ok;
  std::vector<int> at;  // total, errors1, errors2, errors3, duration, ladder
  bool japanese;
  std::string why;  // a part of the English message when refused
};

TEST(MapHeader, EnglishOrJapaneseNamesAndColumnOptions) {
  const HeaderCase cases[] = {
      {{"total", "errors1", "errors2", "errors3"}, {}, true, {0, 1, 2, 3, -1, -1}, false, ""},
      {{"番号", "氏名", "総数", "エラー1", "エラー2", "エラー3", "時間", "備考", "", ""},
       {},
       true,
       {2, 3, 4, 5, 6, -1},
       true,
       ""},
      {{"ＴＯＴＡＬ", "ｅｒｒｏｒｓ１", "Errors 2", "errors3", "基準"},
       {},
       true,
       {0, 1, 2, 3, -1, 4},
       true,
       ""},
      // --column decides: the name it gives is the column's, and the header's
      // own 総数 is then just another column.
      {{"総数", "得点", "errors1", "errors2", "errors3"},
       {{kTotal, "得点"}},
       true,
       {1, 2, 3, 4, -1, -1},
       true,
       ""},
      // A --column name also stands beside a label it would clash with.
      {{"エラー1", "ミス", "total", "errors2", "errors3"},
       {{kErrors1, "ミス"}, {kTotal, "エラー1"}},
       true,
       {0, 1, 3, 4, -1, -1},
       true,
       ""},
      // Two cells for one column, named both.
      {{"total", "総数", "errors1", "errors2", "errors3"},
       {},
       false,
       {},
       false,
       "header names column total twice: 'total' (column 1) and '総数' (column 2)"},
      {{"総数", "エラー1", "エラー2", "エラー3", "スコア"},
       {},
       false,
       {},
       false,
       "header has a 'スコア' column, which qxmark batch writes"},
      {{"氏名", "得点"},
       {},
       false,
       {},
       false,
       "header lacks required column(s) total, errors1, errors2, errors3"},
      // Names typed otherwise, as half-width katakana, with a dash for ー,
      // behind a direction isolate.
      {{"番号", "総数", "ｴﾗｰ1", "エラ－2", "エラ-3"}, {}, true, {1, 2, 3, 4, -1, -1}, true, ""},
      {{"total\xE2\x81\xA6", "ｴﾗｰ1", "エラ－2", "エラ-3", "ｷｼﾞｭﾝ"},
       {{kLadder, "キジュン"}},
       true,
       {0, 1, 2, 3, -1, 4},
       true,
       ""},
      // What cannot be seen makes no name Japanese: an English header with a
      // direction isolate or a zero-width space gets English words.
      {{"total\xE2\x81\xA6",
        "\xE2\x80\x8B"
        "errors1",
        "errors2", "errors3"},
       {},
       true,
       {0, 1, 2, 3, -1, -1},
       false,
       ""},
      // Two cells that fold to one name: the message names both, and how to
      // tell them apart by position.
      {{"総数", "エラー2", "エラー3", "エラー1", "エラー１"},
       {},
       false,
       {},
       false,
       "header names column errors1 twice: 'エラー1' (column 4) and 'エラー１' (column 5); say "
       "which "
       "it is by its position, with --column errors1=#4 or --column errors1=#5"},
      {{"総数", "エラー2", "エラー3", "エラー1", "エラー１"},
       {{kErrors1, "#5"}},
       true,
       {0, 4, 1, 2, -1, -1},
       true,
       ""},
      {{"総数", "エラー2", "エラー3", "エラー1", "エラー１"},
       {{kErrors1, "＃４"}},
       true,
       {0, 3, 1, 2, -1, -1},
       true,
       ""},
      // Every column by position, the names aside.
      {{"a", "b", "c", "d", "e"},
       {{kTotal, "#5"}, {kErrors1, "#1"}, {kErrors2, "#3"}, {kErrors3, "#2"}},
       true,
       {4, 0, 2, 1, -1, -1},
       false,
       ""},
      // A field taken by position is no other column's by its name.
      {{"総数", "エラー1", "エラー2", "エラー3", "x"},
       {{kTotal, "#2"}},
       false,
       {},
       false,
       "header lacks required column(s) errors1"},
      {{"total", "errors1", "errors2", "errors3", "x"},
       {{kDuration, "#5"}, {kLadder, "#5"}},
       false,
       {},
       false,
       "header: column 'x' is named for both duration and ladder"},
      {{"total", "errors1", "errors2", "errors3", "x"},
       {{kDuration, "#5"}, {kLadder, "x"}},
       false,
       {},
       false,
       "header: column 'x' is named for both duration and ladder"},
      {{"total", "errors1", "errors2", "errors3", "x"},
       {{kDuration, "#6"}},
       false,
       {},
       false,
       "header has 5 columns, so --column duration=#6 names none of them"},
  };
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.header));
    ColumnNames wanted;
    std::string why;
    bool parsed = true;
    for (const auto& [column, name] : c.named) {
      const std::string word = std::string(kColumnNames[column]) + "=" + name;
      parsed = parsed && ParseColumnName(word.data(), word.size(), &wanted, &why);
    }
    Columns columns;
    bool missing = false;
    ASSERT_EQ(parsed && MapHeader(c.header, wanted, &columns, &why, &missing), c.ok) << why;
    if (c.ok) {
      EXPECT_EQ(std::vector<int>(columns.at, columns.at + kColumnCount), c.at);
      EXPECT_EQ(columns.japanese, c.japanese);
    } else {
      EXPECT_NE(why.find(c.why), std::string::npos) << why;
    }
  }
}

// The two messages of positions, in Japanese.
TEST(MapHeader, PositionsInJapanese) {
  const std::vector<std::string> header = {"総数", "エラー2", "エラー3", "エラー1", "エラー１"};
  Columns columns;
  std::string why;
  bool missing = false;
  EXPECT_FALSE(MapHeader(header, ColumnNames{}, &columns, &why, &missing, Lang::kJa));
  EXPECT_EQ(
      why,
      "見出し行にエラー1（errors1）の列が2つあります：「エラー1」（4列目）と「エラー１」（5列目）。"
      "どちらの列かを --column errors1=#4 か --column errors1=#5 "
      "のように列の位置で指定してください");
  EXPECT_FALSE(missing);
  ColumnNames wanted;
  ASSERT_TRUE(ParseColumnName("ladder=#7", 9, &wanted, &why));
  EXPECT_FALSE(MapHeader(header, wanted, &columns, &why, &missing, Lang::kJa));
  EXPECT_EQ(why, "見出し行の列は5列なので、--column ladder=#7 に当たる列がありません");
  EXPECT_TRUE(missing);
}

// --column COLUMN=#N: the header's N-th column, counted from 1 as messages
// count columns, typed in full-width or with blanks too; a NAME that starts
// as a number after # and is none is refused, in both languages.
TEST(ParseColumnName, NamesOrPositions) {
  const struct {
    std::string word;
    bool ok;
    std::size_t position;  // 0: by name
    std::string name;
    std::string why;  // English, then Japanese, when refused
    std::string whyJa;
  } cases[] = {
      {"errors1=#4", true, 4, "", "", ""},
      {"Errors1=#004", true, 4, "", "", ""},
      {"errors1=＃４", true, 4, "", "", ""},
      {"errors1= # 4 ", true, 4, "", "", ""},
      {"errors1=#16384", true, 16384, "", "", ""},
      {"errors1=#", true, 0, "#", "", ""},
      {"errors1=#x", true, 0, "#x", "", ""},
      {"errors1=No.4", true, 0, "No.4", "", ""},
      {"errors1=#0", false, 0, "",
       "--column: 'errors1=#0': #N is the header's N-th column, N a whole number from 1 to 16384",
       "--column：「errors1=#0」：#N は見出しの N 列目で、N は 1〜16384 の整数です"},
      {"errors1=#16385", false, 0, "", "'errors1=#16385': #N is", "「errors1=#16385」：#N は"},
      {"errors1=#99999999999999999999999", false, 0, "", "from 1 to 16384", "1〜16384"},
      {"errors1=#-1", false, 0, "", "'errors1=#-1': #N is", "「errors1=#-1」"},
      {"errors1=#+1", false, 0, "", "'errors1=#+1': #N is", "「errors1=#+1」"},
      {"errors1=#4a", false, 0, "", "'errors1=#4a': #N is", "「errors1=#4a」"},
      {"errors1=#1.5", false, 0, "", "'errors1=#1.5': #N is", "「errors1=#1.5」"},
      {"errors1=", false, 0, "", "is not COLUMN=NAME", "列=名前"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    for (const Lang lang : {Lang::kEn, Lang::kJa}) {
      ColumnNames names;
      std::string why;
      ASSERT_EQ(ParseColumnName(c.word.data(), c.word.size(), &names, &why, lang), c.ok) << why;
      if (c.ok) {
        EXPECT_EQ(names.position[kErrors1], c.position);
        EXPECT_EQ(names.name[kErrors1], c.name);
      } else {
        EXPECT_NE(why.find(lang == Lang::kEn ? c.why : c.whyJa), std::string::npos) << why;
      }
    }
  }
  // A column once, whether by name or by position.
  for (const auto& [first, second] :
       {std::pair{"total=#1", "total=#2"}, {"total=a", "total=#2"}, {"total=#1", "total=a"}}) {
    ColumnNames names;
    std::string why;
    ASSERT_TRUE(ParseColumnName(first, std::strlen(first), &names, &why));
    EXPECT_FALSE(ParseColumnName(second, std::strlen(second), &names, &why));
    EXPECT_EQ(why, "--column: total is named twice");
  }
}

// The header search counts a column given by position only in a row that
// names another required column, or when every one is given by position:
// a title row wide enough is no header.
TEST(RequiredNamed, PositionsCountBesideNames) {
  const auto named = [](const std::vector<std::string>& row,
                        const std::vector<std::string>& words) {
    ColumnNames wanted;
    std::string why;
    for (const std::string& w : words)
      EXPECT_TRUE(ParseColumnName(w.data(), w.size(), &wanted, &why));
    return RequiredNamed(row, wanted);
  };
  const std::vector<std::string> title = {"Class 3-A", "", "", "", ""};
  const std::vector<std::string> header = {"総数", "エラー2", "エラー3", "エラー1", "エラー１"};
  EXPECT_EQ(named(title, {"errors1=#4"}), 0);
  EXPECT_EQ(named(header, {"errors1=#4"}), 4);
  EXPECT_EQ(named({"総数", "エラー2"}, {"errors1=#4"}), 2);  // #4 is past this row
  EXPECT_EQ(named(title, {"total=#1", "errors1=#2", "errors2=#3", "errors3=#4"}), 4);
  EXPECT_EQ(named({"a", "b"}, {"total=#1", "errors1=#2", "errors2=#3", "errors3=#4"}), 2);
}

TEST(FindWorkbook, ByTheirFirstBytes) {
  const std::string ods = std::string("PK\x03\x04", 4) + std::string(26, '\0') +
                          "mimetypeapplication/vnd.oasis.opendocument.spreadsheet";
  const struct {
    std::string bytes;
    WorkbookKind kind;
  } cases[] = {
      {std::string("PK\x03\x04\x14\x00\x06\x00", 8), WorkbookKind::kXlsx},
      {std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1\x00", 9), WorkbookKind::kXls},
      {ods, WorkbookKind::kOds},
      {"total,errors1,errors2,errors3\n", WorkbookKind::kNone},
      {"PK", WorkbookKind::kNone},
      {"", WorkbookKind::kNone},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FindWorkbook(c.bytes.data(), c.bytes.size()), c.kind) << c.bytes.size();
  }
}

}  // namespace
}  // namespace qx_mark::grading
