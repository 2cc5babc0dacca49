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
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    EXPECT_EQ(FoldName(c.a, std::strlen(c.a)) == FoldName(c.b, std::strlen(c.b)), c.same);
  }
}

struct HeaderCase {
  std::vector<std::string> header;
  std::vector<std::pair<int, std::string>> named;  // --column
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
  };
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.header));
    ColumnNames wanted;
    for (const auto& [column, name] : c.named) wanted.name[column] = name;
    Columns columns;
    std::string why;
    bool missing = false;
    ASSERT_EQ(MapHeader(c.header, wanted, &columns, &why, &missing), c.ok) << why;
    if (c.ok) {
      EXPECT_EQ(std::vector<int>(columns.at, columns.at + kColumnCount), c.at);
      EXPECT_EQ(columns.japanese, c.japanese);
    } else {
      EXPECT_NE(why.find(c.why), std::string::npos) << why;
    }
  }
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
