// The information store on catalogues built in the test: opening, the tab
// lists with the visibility rule, entry numbering, entry and tab changes,
// and catalogues the program cannot use.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <map>

#include "catalogue/core/entry_form.h"
#include "catalogue/core/info_store.h"
#include "catalogue/core/lists.h"
#include "catalogue/core/text.h"
#include "catalogue/test/catalogue_fixture.h"

namespace kor::catalogue {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::CatalogueDirectory;
using testing::Names;
using testing::WwwRow;

// Table text is compared in its code page 932 form, and C turns a UTF-8 literal into that form.
std::string C(const std::string& utf8) { return ToCp932OrEmpty(utf8); }


// The catalogue is built on a reference to settings, so settings is declared first and hardLoad is
// set before OpenCatalogue reads it.
class Opened {
 public:
  explicit Opened(const CatalogueDirectory& directory, std::uint32_t hardLoad = 0) {
    settings.hardLoad = hardLoad;
    status = catalogue.OpenCatalogue(0, directory.program());
    // The tab lists are built even after a failed open, so tests can check that none appear.
    catalogue.BuildTabLists();
  }
  // Category rows and tab lists share their indexes, so a name's row index picks its tab. An
  // unknown name fails the test and yields a static empty list so the caller can go on.
  const TabList& Tab(const std::string& name) const {
    const auto& rows = catalogue.categories();
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (rows[i].name == C(name)) return catalogue.tabs()[i];
    }
    ADD_FAILURE() << "no tab " << name;
    static const TabList none;
    return none;
  }
  const TabList& AllItems() const { return catalogue.tabs()[catalogue.allItemsTab()]; }

  SettingsRecord settings;
  Catalogue catalogue{settings};
  KORSTATUS status = 0;
};

TEST(OpenCatalogue, EmptyEntriesGiveEveryTabEmptyAndNumberingStartsAt9999) {
  CatalogueDirectory directory({});
  Opened opened(directory);
  ASSERT_EQ(opened.status, 0u) << opened.catalogue.openProblem();
  // The all-items tab comes last, with code "." and icon "#295", at index 12.
  ASSERT_EQ(opened.catalogue.categories().size(), 13u);  // 12 shipped tabs and the all-items tab
  EXPECT_EQ(opened.catalogue.categories().back().code, ".");
  EXPECT_EQ(opened.catalogue.categories().back().icon, "#295");
  EXPECT_EQ(opened.catalogue.allItemsTab(), 12);
  for (const TabList& tab : opened.catalogue.tabs()) EXPECT_TRUE(tab.entries.empty());
  // With no rows the lowest number is 10000. Each insert takes one below it, giving 9999 and then
  // 9998.
  EXPECT_EQ(opened.catalogue.lowestEntryNumber(), 10000);
  EXPECT_FALSE(opened.catalogue.countries().empty());

  InfoEntry entry;
  EntryForm form{"新しい情報", "", "", "http://new.example/", "", "シンキ", "", "羅針盤", "なし", "日本", 1};
  // BuildEntry returns no message when the form is accepted.
  ASSERT_FALSE(BuildEntry(opened.catalogue, form, entry));
  ASSERT_EQ(opened.catalogue.InsertEntry(entry), 0u);
  EXPECT_EQ(entry[kNumber], "9999");
  EXPECT_EQ(entry[kAccessCount], "0");
  EXPECT_NE(entry.position, 0u);
  opened.catalogue.ReloadTabLists();
  ASSERT_EQ(opened.AllItems().entries.size(), 1u);
  const InfoEntry& stored = *opened.AllItems().entries[0];
  EXPECT_EQ(stored[kNumber], "9999");
  EXPECT_EQ(stored[kCategory1Code], "1");
  // The second category なし is stored as an empty code and name.
  EXPECT_EQ(stored[kCategory2Code], "");
  EXPECT_EQ(stored[kCategory2Name], "");
  EXPECT_EQ(stored[kCountryCode], "100");
  EXPECT_EQ(stored[kKindName], C("インターネット"));
  EXPECT_THAT(Names(opened.Tab("羅針盤")), ElementsAre("新しい情報"));

  InfoEntry second;
  form.infoName = "次の情報";
  ASSERT_FALSE(BuildEntry(opened.catalogue, form, second));
  ASSERT_EQ(opened.catalogue.InsertEntry(second), 0u);
  EXPECT_EQ(second[kNumber], "9998");
}

TEST(OpenCatalogue, NumbersBelowMinus9999AreNotCut) {
  CatalogueDirectory directory({WwwRow{{{0, "-99998"}}}});
  Opened opened(directory);
  ASSERT_EQ(opened.status, 0u) << opened.catalogue.openProblem();
  // A number below -9999 is read back whole.
  EXPECT_EQ((*opened.AllItems().entries[0])[kNumber], "-99998");
  InfoEntry entry = *opened.AllItems().entries[0];
  ASSERT_EQ(opened.catalogue.InsertEntry(entry), 0u);
  opened.catalogue.ReloadTabLists();
  // Inserting a copy takes one below -99998, so the lowest becomes -99999.
  EXPECT_EQ(opened.catalogue.lowestEntryNumber(), -99999);
}

struct VisibilityCase {
  const char* name;
  std::uint32_t hardLoad;
  std::vector<std::string> listed;
};

class Visibility : public ::testing::TestWithParam<VisibilityCase> {};

TEST_P(Visibility, HardLoadHidesHardDiskEntriesOtherwiseTheHideMarkHides) {
  // Row 0 is plain (10000). Row 1 carries the hide mark "*" in field 20 and number 500. Row 2 is
  // kind 3, the hard disk kind (10002).
  CatalogueDirectory directory({
      WwwRow{{{9, "普通"}}},
      WwwRow{{{9, "隠し"}, {20, "*"}, {0, "500"}}},
      WwwRow{{{9, "ディスク"}, {5, "3"}, {6, "ハードディスク"}}},
  });
  Opened opened(directory, GetParam().hardLoad);
  ASSERT_EQ(opened.status, 0u) << opened.catalogue.openProblem();
  EXPECT_EQ(Names(opened.AllItems()), GetParam().listed);
  // A hidden row takes no part in the numbering.
  const bool hiddenListed = std::count(GetParam().listed.begin(), GetParam().listed.end(), "隠し") > 0;
  // Without the hidden row the lowest listed number is 普通's 10000, so a row left out is not
  // counted.
  EXPECT_EQ(opened.catalogue.lowestEntryNumber(), hiddenListed ? 500 : 10000);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, Visibility,
    ::testing::Values(VisibilityCase{"HardLoadOff", 0, {"普通", "ディスク"}},
                      VisibilityCase{"HardLoadOn", 1, {"隠し", "普通"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BuildTabLists, EachRowIsListedInItsTabsAndOnceInAllItems) {
  CatalogueDirectory directory({
      WwwRow{{{9, "一つ目"}, {1, "2"}, {2, "生活"}}},
      WwwRow{{{9, "二つの分類"}, {1, "2"}, {2, "生活"}, {3, "3"}, {4, "グルメ"}}},
      WwwRow{{{9, "同じ分類"}, {1, "3"}, {2, "グルメ"}, {3, "3"}, {4, "グルメ"}}},
  });
  Opened opened(directory);
  ASSERT_EQ(opened.status, 0u) << opened.catalogue.openProblem();
  EXPECT_THAT(Names(opened.AllItems()), ElementsAre("一つ目", "二つの分類", "同じ分類"));
  EXPECT_THAT(Names(opened.Tab("生活")), ElementsAre("一つ目", "二つの分類"));
  // A row whose two categories are the same tab appears twice in that tab, yet once in all items.
  EXPECT_THAT(Names(opened.Tab("グルメ")), ElementsAre("二つの分類", "同じ分類", "同じ分類"));
  EXPECT_TRUE(opened.Tab("羅針盤").entries.empty());
  // Every list starts without a selection; the window selects the first item.
  for (const TabList& tab : opened.catalogue.tabs()) EXPECT_EQ(tab.selected, -1);
}

TEST(EntryChanges, UpdateDeleteAndCountAccessChangeOnlyTheirRow) {
  CatalogueDirectory directory({WwwRow{{{9, "一"}, {21, "7"}}}, WwwRow{{{9, "二"}}}});
  Opened opened(directory);
  ASSERT_EQ(opened.status, 0u) << opened.catalogue.openProblem();
  InfoEntry first = *opened.AllItems().entries[0];
  // CountAccess raises the passed entry's count from 7 to 8.
  ASSERT_EQ(opened.catalogue.CountAccess(first), 0u);
  EXPECT_EQ(first[kAccessCount], "8");
  first[kSummary] = C("概要を変えた");
  ASSERT_EQ(opened.catalogue.UpdateEntry(first), 0u);
  opened.catalogue.ReloadTabLists();
  // The update with a changed summary kept the count at 8 rather than resetting it.
  EXPECT_EQ((*opened.AllItems().entries[0])[kAccessCount], "8");
  EXPECT_EQ((*opened.AllItems().entries[0])[kSummary], C("概要を変えた"));

  const InfoEntry second = *opened.AllItems().entries[1];
  ASSERT_EQ(opened.catalogue.DeleteEntry(second), 0u);
  // The row is gone: a second delete, update or count of it is refused and
  // leaves the other row alone.
  EXPECT_NE(opened.catalogue.DeleteEntry(second), 0u);
  InfoEntry stale = second;
  EXPECT_NE(opened.catalogue.UpdateEntry(stale), 0u);
  EXPECT_NE(opened.catalogue.CountAccess(stale), 0u);
  opened.catalogue.ReloadTabLists();
  EXPECT_THAT(Names(opened.AllItems()), ElementsAre("一"));
  EXPECT_EQ((*opened.AllItems().entries[0])[kAccessCount], "8");
}

struct FormCase {
  const char* name;
  EntryForm form;
  const char* message;  // part of the message, or "" when accepted
};

class EntryFormChecks : public ::testing::TestWithParam<FormCase> {};

TEST_P(EntryFormChecks, RefuseWithTheFirstProblemAndLeaveTheEntryAlone) {
  CatalogueDirectory directory({});
  Opened opened(directory);
  InfoEntry entry;
  entry[kCategory1Code] = "keep";
  const std::optional<std::string> message = BuildEntry(opened.catalogue, GetParam().form, entry);
  // An empty message means the form must be accepted.
  if (*GetParam().message == '\0') {
    EXPECT_FALSE(message) << *message;
    return;
  }
  ASSERT_TRUE(message);
  EXPECT_THAT(*message, HasSubstr(GetParam().message));
  // A refused form leaves the entry as it was: the code stays "keep" and no name is written.
  EXPECT_EQ(entry[kCategory1Code], "keep");
  EXPECT_EQ(entry[kInfoName], "");
}

// The fields are positional: name, provider, charge, content, summary, reading, memo, first and
// second category, country, kind.
const EntryForm kGoodForm{"名前", "会社", "無料", "http://a.example/", "概要", "カナ", "メモ", "生活", "なし", "日本", 1};

// Returns a copy of the form with one member, picked by pointer to member, replaced. Nesting
// changes two.
EntryForm With(EntryForm form, std::string EntryForm::*field, std::string value) {
  form.*field = std::move(value);
  return form;
}

INSTANTIATE_TEST_SUITE_P(
    Forms, EntryFormChecks,
    ::testing::Values(
        FormCase{"Good", kGoodForm, ""},
        FormCase{"EmptyName", With(kGoodForm, &EntryForm::infoName, ""), "情報名を入力して下さい"},
        FormCase{"EmptyContent", With(kGoodForm, &EntryForm::content, ""), "接続内容を入力して下さい"},
        FormCase{"NameFirst", With(With(kGoodForm, &EntryForm::content, ""), &EntryForm::infoName, ""),
                 "情報名を入力して下さい"},
        FormCase{"NameOf50Bytes", With(kGoodForm, &EntryForm::infoName, "あいうえおかきくけこさしすせそたちつてとなにぬねの"),
                 ""},
        FormCase{"NameOf51Bytes",
                 With(kGoodForm, &EntryForm::infoName, "あいうえおかきくけこさしすせそたちつてとなにぬねのx"),
                 "情報名が長過ぎます"},
        FormCase{"MemoTooLong", With(kGoodForm, &EntryForm::memo, std::string(1025, 'm')), "メモが長過ぎます"},
        FormCase{"NotCp932", With(kGoodForm, &EntryForm::provider, "会社😀"), "提供者／会社「会社😀」"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EntryForm, CodesFollowTheChosenNames) {
  CatalogueDirectory directory({});
  Opened opened(directory);
  InfoEntry entry;
  entry[kCategory1Code] = "9";
  entry[kCountryCode] = "999";
  EntryForm form = kGoodForm;
  form.category1 = "どこにもない";
  form.category2 = "グルメ";
  form.country = "どこの国";
  form.kind = 0;
  entry[kKindName] = C("ベルモル");
  ASSERT_FALSE(BuildEntry(opened.catalogue, form, entry));
  // A name matching no tab leaves the code as it was, and so does an unknown country at 1057.
  EXPECT_EQ(entry[kCategory1Code], "9");  // no tab of that name: the code stays
  EXPECT_EQ(entry[kCategory2Code], "3");
  EXPECT_EQ(entry[kCategory2Name], C("グルメ"));
  EXPECT_EQ(entry[kCountryCode], "999");
  EXPECT_EQ(entry[kKind], "0");
  // Kind 0 leaves the kind name untouched, while kind 3 sets it to ハードディスク.
  EXPECT_EQ(entry[kKindName], C("ベルモル"));
  form.kind = 3;
  ASSERT_FALSE(BuildEntry(opened.catalogue, form, entry));
  EXPECT_EQ(entry[kKind], "3");
  EXPECT_EQ(entry[kKindName], C("ハードディスク"));
}

TEST(Tabs, AddAndDeleteFollowTheTabRules) {
  CatalogueDirectory directory({WwwRow{{{9, "生活の情報"}, {1, "2"}, {2, "生活"}}}});
  Opened opened(directory);
  Catalogue& catalogue = opened.catalogue;
  ASSERT_EQ(opened.status, 0u) << catalogue.openProblem();

  EXPECT_EQ(AddTab(catalogue, "生活"), "同一名のタブがあります\n追加できません");
  ASSERT_EQ(AddTab(catalogue, "趣味"), std::nullopt);
  ASSERT_EQ(AddTab(catalogue, "旅行"), std::nullopt);
  catalogue.BuildTabLists();
  const std::vector<CategoryRow>& rows = catalogue.categories();
  ASSERT_EQ(rows.size(), 15u);
  // Added tabs get codes from 30001 up and icon "#290", going in before the all-items tab, which
  // moves to 14.
  EXPECT_EQ(rows[12].code, "30001");
  EXPECT_EQ(rows[12].icon, "#290");
  EXPECT_EQ(rows[13].code, "30002");
  EXPECT_EQ(rows.back().code, ".");
  EXPECT_EQ(catalogue.allItemsTab(), 14);

  EXPECT_EQ(DeleteTab(catalogue, "ない名前"), "タブ名が一致しません\n削除できません");
  EXPECT_EQ(DeleteTab(catalogue, "生活"), "削除しようとしたタブに情報が存在しています\n削除できません");
  // The all-items tab lists the entry, so it is refused with the same message as 生活.
  EXPECT_EQ(DeleteTab(catalogue, "全項目"), "削除しようとしたタブに情報が存在しています\n削除できません");
  ASSERT_EQ(DeleteTab(catalogue, "趣味"), std::nullopt);
  catalogue.BuildTabLists();
  // `rows` refers to the catalogue's own vector, so after 趣味 goes, 旅行 is seen at index 12.
  EXPECT_EQ(rows[12].name, C("旅行"));

  // What was stored is what a new start reads.
  Opened reopened(directory);
  ASSERT_EQ(reopened.catalogue.categories().size(), 14u);
  EXPECT_EQ(reopened.catalogue.categories()[12].name, C("旅行"));
  // After reopening, 旅行 keeps code 30002 rather than being renumbered.
  EXPECT_EQ(reopened.catalogue.categories()[12].code, "30002");
}

TEST(Tabs, TheAllItemsTabIsNeverDeletedEvenWhenEmpty) {
  CatalogueDirectory directory({});
  Opened opened(directory);
  // The all-items tab is refused by its own message even with no entries.
  EXPECT_EQ(DeleteTab(opened.catalogue, "全項目"), "全項目のタブは削除できません");
  EXPECT_EQ(opened.catalogue.categories().size(), 13u);
}

TEST(Tabs, NinetyNineTabsAreTheMost) {
  CatalogueDirectory directory({});
  Opened opened(directory);
  // Adding tabs 13 to 98 brings 13 to 99 categories, counting all-items.
  for (int i = 13; i < 99; ++i) ASSERT_EQ(AddTab(opened.catalogue, "タブ" + std::to_string(i)), std::nullopt) << i;
  EXPECT_EQ(opened.catalogue.categories().size(), 99u);
  EXPECT_EQ(AddTab(opened.catalogue, "もう一つ"), "タブが多過ぎます。追加できません。");
  EXPECT_EQ(opened.catalogue.categories().size(), 99u);
  Opened reopened(directory);
  // A reopen from disk finds the same 99, so the refused add wrote nothing.
  EXPECT_EQ(reopened.catalogue.categories().size(), 99u);
}

TEST(Tabs, OverLongOrUnstorableNamesAreRefused) {
  CatalogueDirectory directory({});
  Opened opened(directory);
  // A name of 31 single-byte characters is refused.
  EXPECT_THAT(*AddTab(opened.catalogue, std::string(31, 'a')), HasSubstr("タブ名が長過ぎます"));
  EXPECT_THAT(*AddTab(opened.catalogue, "趣味😀"), HasSubstr("「趣味😀」"));
  EXPECT_EQ(opened.catalogue.categories().size(), 13u);
}

// Catalogues of another shape than the program reads, or none at all: no
// tab, a message that says why, and nothing changed.
struct BadCatalogueCase {
  const char* name;
  // The definition is made by a function so the text is read when the test runs.
  std::string (*wwwDefinition)();
  const char* problem;
};

std::string ShippedWww() { return platform::testing::ReadWholeFile(testing::ShippedCatalogue() + "/WWW.def"); }
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  // The search resumes after the inserted text, so a replacement containing `from` is not matched
  // again.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

class BadCatalogue : public ::testing::TestWithParam<BadCatalogueCase> {};

TEST_P(BadCatalogue, GivesNoTabsAndSaysWhy) {
  CatalogueDirectory directory({WwwRow{}, WwwRow{}}, GetParam().wwwDefinition());
  Opened opened(directory);
  EXPECT_NE(opened.status, 0u);
  EXPECT_THAT(opened.catalogue.openProblem(), HasSubstr(GetParam().problem));
  EXPECT_TRUE(opened.catalogue.tabs().empty());
  EXPECT_TRUE(opened.catalogue.categories().empty());
  // With the open failed, a kana filter returns kCatalogueNotOpen.
  EXPECT_EQ(ApplyKanaFilter(opened.catalogue, C("$LIKE(カナ,'%ア%')")), kCatalogueNotOpen);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, BadCatalogue,
    ::testing::Values(
        BadCatalogueCase{"ReadingFieldRenamed", [] { return ReplaceAll(ShippedWww(), " カナ ", " よみ "); },
                         "「カナ」ではありません"},
        BadCatalogueCase{"FewerIndexes",
                         [] {
                           std::string text = ShippedWww();
                           // Everything from "index 4 " on is dropped, leaving four indexes.
                           return text.substr(0, text.find("index 4 "));
                         },
                         "インデックスが 4 個しかありません"},
        BadCatalogueCase{"FewerFields",
                         [] {
                           std::string text = ShippedWww();
                           text = text.substr(0, text.find("field 21 "));
                           // The field lines from 21 on go along with every index after them, and
                           // one index line is added back, so the shortfall is only in fields.
                           return text + "index 0 入力順 番号\n";
                         },
                         "項目が 21 個しかありません"}),
    [](const auto& info) { return std::string(info.param.name); });

// Maps each file name in the directory, not recursing, to its contents, so two snapshots compare
// by equality.
std::map<std::string, std::string> FilesOf(const std::string& directory) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    files[entry.path().filename().string()] = platform::testing::ReadWholeFile(entry.path().string());
  }
  return files;
}

TEST(BadCatalogue, AGarbledSchemaFileGivesNoTabsAndReadingChangesNothing) {
  CatalogueDirectory directory({WwwRow{}});
  const std::string schema = directory.program() + "/WWW.ZBS";
  ASSERT_TRUE(std::filesystem::exists(schema));
  std::string garbled = platform::testing::ReadWholeFile(schema);
  // Every seventh byte, from the first, is flipped.
  for (std::size_t i = 0; i < garbled.size(); i += 7) garbled[i] = static_cast<char>(garbled[i] ^ 0x5A);
  platform::testing::WriteWholeFile(schema, garbled);
  const std::map<std::string, std::string> before = FilesOf(directory.program());
  {
    Opened opened(directory);
    EXPECT_NE(opened.status, 0u);
    EXPECT_THAT(opened.catalogue.openProblem(), HasSubstr("WWW"));
    EXPECT_TRUE(opened.catalogue.tabs().empty());
  }
  // Opening the damaged catalogue must write no file.
  EXPECT_EQ(FilesOf(directory.program()), before);
}

TEST(OpenCatalogue, ReadingListsSortingAndSearchingLeaveTheTablesAsTheyWere) {
  // The rows give a reading, a hidden row and a hard-disk row. With hardLoad off only the reading
  // row remains listed after the kana search.
  CatalogueDirectory directory({WwwRow{{{10, "オンセン"}}}, WwwRow{{{20, "*"}}}, WwwRow{{{5, "3"}}}});
  const std::map<std::string, std::string> before = FilesOf(directory.program());
  {
    Opened opened(directory);
    ASSERT_EQ(opened.status, 0u) << opened.catalogue.openProblem();
    SelectSortOrder(opened.catalogue, kAccessCountOrder);
    ASSERT_EQ(KanaSearch(opened.catalogue, "おんせん").status, 0u);
    EXPECT_EQ(opened.AllItems().entries.size(), 1u);
  }
  EXPECT_EQ(FilesOf(directory.program()), before);
}

// Runs korsh as another process that holds WWW open exclusively until its
// input ends; the destructor ends it, waiting at most ten seconds.
class TableHolder {
 public:
  explicit TableHolder(const std::string& table) {
    const char* korsh = std::getenv("KORSH");
    // Without KORSH or a pipe no child is started and holding() stays false.
    if (korsh == nullptr) return;
    int input[2];
    if (pipe(input) != 0) return;
    output_ = scratch_ / "out";
    child_ = fork();
    if (child_ == 0) {
      // In the child, stdin comes from the pipe and stdout goes to the output file.
      dup2(input[0], STDIN_FILENO);
      const int out = open(output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(out, STDOUT_FILENO);
      // The child closes its copy of the write end, so its input ends once the parent closes
      // input_.
      close(input[1]);
      execl(korsh, korsh, static_cast<char*>(nullptr));
      // _exit leaves the child without running the parent's destructors if exec fails.
      _exit(127);
    }
    close(input[0]);
    input_ = input[1];
    const std::string script = "login\nopen " + table + " 1\ncount\n";
    if (write(input_, script.data(), script.size()) != static_cast<ssize_t>(script.size())) return;
    // The output is polled for up to 1000 x 10 ms, ten seconds, for the count's " records" line,
    // which shows the table is open.
    for (int waited = 0; waited < 1000; ++waited) {
      if (platform::testing::ReadWholeFile(output_).find(" records") != std::string::npos) {
        holding_ = true;
        return;
      }
      usleep(10'000);
    }
  }
  ~TableHolder() {
    // Closing the pipe ends korsh's input so it can quit. Then it is waited on for up to ten
    // seconds, and killed and reaped if still running.
    if (input_ >= 0) close(input_);
    if (child_ <= 0) return;
    for (int waited = 0; waited < 1000; ++waited) {
      if (waitpid(child_, nullptr, WNOHANG) == child_) return;
      usleep(10'000);
    }
    kill(child_, SIGKILL);
    waitpid(child_, nullptr, 0);
  }
  bool holding() const { return holding_; }

 private:
  platform::testing::ScratchDirectory scratch_;
  std::string output_;
  pid_t child_ = -1;
  int input_ = -1;
  bool holding_ = false;
};

TEST(BadCatalogue, ATableHeldByAnotherProcessGivesNoTabs) {
  CatalogueDirectory directory({WwwRow{}});
  TableHolder holder(directory.program() + "/WWW");
  // The test cannot run without a process actually holding the table.
  ASSERT_TRUE(holder.holding());
  Opened opened(directory);
  EXPECT_NE(opened.status, 0u);
  EXPECT_THAT(opened.catalogue.openProblem(), HasSubstr("WWW"));
  EXPECT_TRUE(opened.catalogue.tabs().empty());
}

TEST(BadCatalogue, AMissingDirectoryGivesNoTabs) {
  SettingsRecord settings;
  Catalogue catalogue(settings);
  EXPECT_NE(catalogue.OpenCatalogue(0, "/nonexistent/catalogue"), 0u);
  // A missing directory fails at CATEGORY, and inserts then return kCatalogueNotOpen.
  EXPECT_THAT(catalogue.openProblem(), HasSubstr("CATEGORY"));
  catalogue.BuildTabLists();
  EXPECT_TRUE(catalogue.tabs().empty());
  InfoEntry entry;
  EXPECT_EQ(catalogue.InsertEntry(entry), kCatalogueNotOpen);
}

}  // namespace
}  // namespace kor::catalogue
