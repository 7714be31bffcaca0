// Lists on a catalogue built in the test: the four orders, the kana search
// (literal text, kana scripts and widths, only the all-items tab narrowed)
// and the move of a launched entry under the access-count order.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "catalogue/core/lists.h"
#include "catalogue/core/text.h"
#include "catalogue/test/catalogue_fixture.h"

namespace kor::catalogue {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using testing::CatalogueDirectory;
using testing::Names;
using testing::WwwRow;


struct Opened {
  explicit Opened(const CatalogueDirectory& directory) {
    EXPECT_EQ(catalogue.OpenCatalogue(0, directory.program()), 0u) << catalogue.openProblem();
    catalogue.BuildTabLists();
  }
  TabList& AllItems() { return catalogue.tabs()[catalogue.allItemsTab()]; }
  TabList& Tab(int slot) { return catalogue.tabs()[slot]; }
  SettingsRecord settings;
  Catalogue catalogue{settings};
};

TEST(SortOrders, EachOrderListsByItsIndex) {
  CatalogueDirectory directory({
      WwwRow{{{9, "甲"}, {11, "C社"}, {21, "5"}, {7, "110"}, {8, "韓国"}}},
      WwwRow{{{9, "乙"}, {11, "A社"}, {21, "50"}, {7, "100"}, {8, "日本"}}},
      WwwRow{{{9, "丙"}, {11, "B社"}, {21, "9"}, {7, "100"}, {8, "日本"}}},
  });
  Opened opened(directory);
  struct Expected {
    LONG index;
    std::vector<std::string> names;
  };
  for (const Expected& expected : {Expected{6, {"乙", "丙", "甲"}}, Expected{7, {"乙", "丙", "甲"}},
                                   Expected{1, {"乙", "丙", "甲"}}, Expected{3, {"甲", "乙", "丙"}}}) {
    SelectSortOrder(opened.catalogue, expected.index);
    EXPECT_EQ(Names(opened.AllItems()), expected.names) << "index " << expected.index;
    EXPECT_EQ(Names(opened.Tab(0)), expected.names) << "index " << expected.index;
  }
  // The access-count order lists highest first even past ten (numbers, not texts).
  SelectSortOrder(opened.catalogue, kAccessCountOrder);
  EXPECT_EQ((*opened.AllItems().entries[0])[kAccessCount], "50");
}

TEST(KanaSearch, NarrowsOnlyTheAllItemsTabUntilTheNextReload) {
  CatalogueDirectory directory({
      WwwRow{{{9, "温泉"}, {10, "オンセン"}}},
      WwwRow{{{9, "旅館"}, {10, "リョカン"}, {1, "2"}, {2, "生活"}}},
      WwwRow{{{9, "温泉宿"}, {10, "オンセンヤド"}, {1, "2"}, {2, "生活"}}},
  });
  Opened opened(directory);
  const KanaSearchResult result = KanaSearch(opened.catalogue, "オンセン");
  ASSERT_EQ(result.status, 0u);
  EXPECT_EQ(result.searchText, "オンセン");
  EXPECT_THAT(Names(opened.AllItems()), ElementsAre("温泉", "温泉宿"));
  EXPECT_THAT(Names(opened.Tab(1)), ElementsAre("旅館", "温泉宿"));

  // The filter was only for that reload: the next one lists everything.
  SelectSortOrder(opened.catalogue, 3);
  EXPECT_THAT(Names(opened.AllItems()), ElementsAre("温泉", "旅館", "温泉宿"));

  ASSERT_EQ(KanaSearch(opened.catalogue, "ヤド").status, 0u);
  EXPECT_THAT(Names(opened.AllItems()), ElementsAre("温泉宿"));
  const KanaSearchResult cleared = KanaSearch(opened.catalogue, "");
  EXPECT_EQ(cleared.status, 0u);
  EXPECT_EQ(cleared.searchText, "");
  EXPECT_THAT(Names(opened.AllItems()), ElementsAre("温泉", "旅館", "温泉宿"));
}

// Each typed text must find exactly the rows whose reading holds it, with
// quotes, wildcards and backslashes taken literally.
struct LiteralCase {
  const char* name;
  const char* typed;
  std::vector<std::string> found;
};

class LiteralSearch : public ::testing::TestWithParam<LiteralCase> {};

TEST_P(LiteralSearch, FindsExactlyTheReadingsThatHoldTheText) {
  static const std::vector<std::pair<std::string, std::string>> rows = {
      {"quote", "ア'イ"},      {"percent", "50%ビキ"}, {"fifty", "500ビキ"},  {"underscore", "A_B"},
      {"axb", "AXB"},          {"backslash", "C\\D"},  {"cd", "CD"},         {"so", "ソフト"},
      {"backquote", "E\\'F"},  {"plain", "アイ"},
  };
  std::vector<WwwRow> www;
  for (const auto& [name, reading] : rows) www.push_back(WwwRow{{{9, name}, {10, reading}}});
  CatalogueDirectory directory(www);
  Opened opened(directory);
  const KanaSearchResult result = KanaSearch(opened.catalogue, GetParam().typed);
  ASSERT_EQ(result.status, 0u) << result.problem;
  EXPECT_THAT(Names(opened.AllItems()), ElementsAreArray(GetParam().found));
}

INSTANTIATE_TEST_SUITE_P(
    Texts, LiteralSearch,
    ::testing::Values(LiteralCase{"Quote", "'", {"quote", "backquote"}},
                      LiteralCase{"QuoteInside", "ア'イ", {"quote"}},
                      LiteralCase{"Percent", "0%", {"percent"}},
                      LiteralCase{"Underscore", "A_", {"underscore"}},
                      LiteralCase{"Backslash", "\\", {"backslash", "backquote"}},
                      LiteralCase{"BackslashQuote", "\\'", {"backquote"}},
                      LiteralCase{"TrailByteOfBackslash", "ソ", {"so"}},
                      LiteralCase{"NothingMatches", "%%", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// A reading typed in hiragana or in the other katakana width finds what the
// stored form finds, whichever form the catalogue stores.
struct ScriptCase {
  const char* name;
  const char* stored;  // the readings' form
  const char* typed;
};

class ScriptSearch : public ::testing::TestWithParam<ScriptCase> {};

TEST_P(ScriptSearch, FindsTheSameEntries) {
  CatalogueDirectory directory({WwwRow{{{9, "当たり"}, {10, GetParam().stored}}}, WwwRow{{{9, "外れ"}, {10, "ホカ"}}}});
  Opened opened(directory);
  const KanaSearchResult result = KanaSearch(opened.catalogue, GetParam().typed);
  ASSERT_EQ(result.status, 0u) << result.problem;
  EXPECT_THAT(Names(opened.AllItems()), ElementsAre("当たり"));
  EXPECT_EQ(result.searchText, GetParam().typed);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, ScriptSearch,
    ::testing::Values(ScriptCase{"HiraganaForKatakana", "ガイドブック", "がいど"},
                      ScriptCase{"HalfWidthForKatakana", "ガイドブック", "ｶﾞｲﾄﾞ"},
                      ScriptCase{"KatakanaForHalfWidth", "ｶﾞｲﾄﾞﾌﾞｯｸ", "ガイド"},
                      ScriptCase{"HiraganaForHalfWidth", "ｶﾞｲﾄﾞﾌﾞｯｸ", "ぶっく"},
                      ScriptCase{"SemiVoicedHalfWidth", "パン", "ﾊﾟﾝ"},
                      ScriptCase{"KatakanaForHiragana", "がいど", "ガイド"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(KanaSearch, TextTheTablesCannotHoldIsRefusedAndTheListKept) {
  CatalogueDirectory directory({WwwRow{{{9, "一"}}}});
  Opened opened(directory);
  const KanaSearchResult result = KanaSearch(opened.catalogue, "😀");
  EXPECT_EQ(result.status, kCatalogueTextRefused);
  EXPECT_THAT(result.problem, ::testing::HasSubstr("「😀」"));
  EXPECT_EQ(result.searchText, "");
  EXPECT_THAT(Names(opened.AllItems()), ElementsAre("一"));
}

TEST(KanaSearch, AFilterTheEngineRefusesKeepsTheListAndForgetsTheText) {
  CatalogueDirectory directory({WwwRow{{{9, "一"}}}});
  Opened opened(directory);
  // A tab inside the text is no character a reading holds; the engine refuses it.
  const KanaSearchResult result = KanaSearch(opened.catalogue, "ア\tイ");
  EXPECT_NE(result.status, 0u);
  EXPECT_EQ(result.searchText, "");
  EXPECT_THAT(Names(opened.AllItems()), ElementsAre("一"));
}

TEST(MoveUpByAccessCount, ALaunchedEntryMovesUnderTheEntriesWithItsCount) {
  CatalogueDirectory directory({
      WwwRow{{{9, "五"}, {21, "5"}}},
      WwwRow{{{9, "四a"}, {21, "4"}, {1, "2"}, {2, "生活"}}},
      WwwRow{{{9, "四b"}, {21, "4"}, {1, "2"}, {2, "生活"}}},
  });
  Opened opened(directory);
  SelectSortOrder(opened.catalogue, kAccessCountOrder);
  TabList& all = opened.AllItems();
  ASSERT_THAT(Names(all), ElementsAre("五", "四a", "四b"));
  opened.Tab(1).selected = 0;  // 四a selected in the 生活 tab

  all.selected = 2;
  ASSERT_EQ(opened.catalogue.CountAccess(*all.entries[2]), 0u);  // 四b reaches 5
  EXPECT_TRUE(MoveUpByAccessCount(opened.catalogue, opened.catalogue.allItemsTab()));
  EXPECT_THAT(Names(all), ElementsAre("五", "四b", "四a"));
  EXPECT_EQ(all.selected, 1);
  // The same row moves in its category tab; that tab's selection stays on its entry.
  EXPECT_THAT(Names(opened.Tab(1)), ElementsAre("四b", "四a"));
  EXPECT_EQ(opened.Tab(1).selected, 1);

  // The first entry, or one whose count is still not above the one before, stays.
  all.selected = 0;
  EXPECT_FALSE(MoveUpByAccessCount(opened.catalogue, opened.catalogue.allItemsTab()));
  all.selected = 2;
  EXPECT_FALSE(MoveUpByAccessCount(opened.catalogue, opened.catalogue.allItemsTab()));
  EXPECT_THAT(Names(all), ElementsAre("五", "四b", "四a"));
  // The stored order agrees after a reload.
  SelectSortOrder(opened.catalogue, kAccessCountOrder);
  EXPECT_THAT(Names(opened.AllItems()), ElementsAre("五", "四b", "四a"));
}

TEST(StatusLines, ByIconAndTabTexts) {
  EXPECT_EQ(StatusLineOfIcon("#257"), "羅針盤");
  EXPECT_EQ(StatusLineOfIcon("#265"), "ショッピング");
  EXPECT_EQ(StatusLineOfIcon("#295"), "全選択");
  EXPECT_EQ(StatusLineOfIcon("#290"), "利用者指定");
  EXPECT_EQ(StatusLineOfIcon("#999"), "NOTEXT");
  EXPECT_EQ(TabText(ToCp932OrEmpty("ショッピング")), "ｼｮｯﾋﾟﾝｸﾞ");
  EXPECT_EQ(TabText(ToCp932OrEmpty("ショッピング街")), "ｼｮｯﾋﾟﾝｸﾞ");
  EXPECT_EQ(TabText(ToCp932OrEmpty("ショップ")), "ショップ");
}

}  // namespace
}  // namespace kor::catalogue
