// Tests of whole-table maintenance on real tables: compaction and sorted
// copies of a large table (every record kept, the order checked, the old
// files under the backup name), empty tables, definition copies, and
// failures that must leave the base table as it was and no files behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "btrv/korbtrv/define/define.h"
#include "btrv/korbtrv/engine/engine.h"
#include "btrv/korbtrv/engine/table_work.h"
#include "btrv/korbtrv/engine/test/stopped_work.h"
#include "btrv/korbtrv/engine/test/table_builder.h"
#include "btrv/korbtrv/fetch/fetch.h"
#include "btrv/korbtrv/maintain/maintain.h"
#include "btrv/korbtrv/schema/schema.h"
#include "btrv/korbtrv/status/korerror.h"
#include "kor/btr.h"
#include "platform/files/files.h"

namespace kor {
namespace {

namespace pf = platform;
using testing::BuildTable;
using testing::FieldSpec;
using testing::KeyCount;
using testing::OpenData;
using testing::ScratchDirectory;
using testing::TableSpec;

// The large table of the order and compaction tests; the sanitized build
// runs a fifth of it.
#if defined(__SANITIZE_ADDRESS__)
constexpr long kLargeCount = 20000;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr long kLargeCount = 20000;
#else
constexpr long kLargeCount = 100000;
#endif
#else
constexpr long kLargeCount = 100000;
#endif

constexpr USHORT kEndOfFile = 9;
constexpr USHORT kDuplicateKey = 5;
constexpr USHORT kFileHeld = 85;

// Field positions of the test table.
constexpr USHORT kId = 0;
constexpr USHORT kName = 1;
constexpr USHORT kGroup = 2;
constexpr USHORT kNote = 3;

// ID a number, NAME a text, GROUP a small number, NOTE a memo; one index
// on ID.
TableSpec TestTable(bool extended = false) {
  TableSpec spec{{{"ID", 1, 8, 10, 0}, {"NAME", 0, 12, 12}, {"GROUP", 1, 8, 4, 0}, {"NOTE", 5, 0, 1024}},
                 {{kId}}};
  spec.extended = extended;
  return spec;
}

// One record as the tests see it.
struct Row {
  long id = 0;
  std::string name;
  long group = 0;
  std::string note;
  bool operator==(const Row&) const = default;
  auto operator<=>(const Row&) const = default;
};

// Row i of a table of `count` records: ID and NAME run through the values
// 0 to count-1 in two different scrambled orders, GROUP repeats 0 to 6, and
// every tenth record has a note.
Row MakeRow(long i, long count) {
  char name[16];
  std::snprintf(name, sizeof name, "N%07ld", (i * 31337) % count);
  return Row{(i * 7919) % count, name, i % 7, i % 10 == 0 ? "note " + std::to_string(i) : ""};
}

// The temporary table of a pack lies beside the table, its files named so
// that they are neither the table's nor its backup's.
TEST(PackTempName, BesideTheTable) {
  const struct {
    const char* table;
    const char* temp;
  } rows[] = {{"/d/SALES", "/d/SALES~.TMP"}, {"/d/X.DAT", "/d/X~.TMP"}, {"a.b.c", "a.b~.TMP"},
              {"/d.v/X", "/d.v/X~.TMP"},     {"X.TMP", "X~.TMP"},       {"/d/.x", "/d/~.TMP"}};
  for (const auto& row : rows) {
    char name[kTableNameSize];
    ASSERT_EQ(PackTempName(name, row.table), 0) << row.table;
    EXPECT_STREQ(name, row.temp);
  }
  char name[kTableNameSize];
  const std::string fits(kTableNameSize - 6, 'a');  // with "~.TMP" exactly 127 bytes
  ASSERT_EQ(PackTempName(name, fits.c_str()), 0);
  EXPECT_EQ(PackTempName(name, (fits + "a").c_str()), kScmNameTooLong);
  EXPECT_EQ(PackTempName(nullptr, "X"), kErrUnreachableBlock);
}

class MaintainTest : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_EQ(DbmInitialize(0), 0);
    ASSERT_EQ(DbmLogin(&hLog_, "KOR"), 0);
  }
  void TearDown() override {
    DbmLogout(hLog_);
    DbmTerminate();
  }

  std::string Table(const std::string& name) const { return dir_ / name; }

  // The table files in the directory; the lock files that the record
  // manager keeps beside a data file another process opened are not ours.
  std::vector<std::string> Files() const {
    std::vector<std::string> names = dir_.Names();
    std::erase_if(names, [](const std::string& n) { return n.ends_with("-lock"); });
    return names;
  }

  bool Build(const std::string& name, const TableSpec& spec = TestTable()) {
    return BuildTable(Table(name) + ".ZBS", Table(name) + ".ZBD", spec);
  }

  // Inserts rows first to first+count-1 of a table of `total` records.
  void Fill(const std::string& name, long count, long total) {
    LHANDLE t = 0;
    ASSERT_EQ(DbmOpen(hLog_, &t, Table(name).c_str(), 1), 0);
    ASSERT_EQ(DbmBeginWork(), 0);
    for (long i = 0; i < count; ++i) {
      const Row row = MakeRow(i, total);
      ASSERT_EQ(DbmInitField(hLog_, t, 0), 0);
      ASSERT_EQ(DbmSetValue(hLog_, t, kId, std::to_string(row.id).c_str()), 0);
      ASSERT_EQ(DbmSetValue(hLog_, t, kName, row.name.c_str()), 0);
      ASSERT_EQ(DbmSetValue(hLog_, t, kGroup, std::to_string(row.group).c_str()), 0);
      ASSERT_EQ(DbmSetValue(hLog_, t, kNote, row.note.c_str()), 0);
      ASSERT_EQ(DbmInsert2(hLog_, t), 0);
    }
    ASSERT_EQ(DbmCommitWork(), 0);
    ASSERT_EQ(DbmClose(hLog_, t), 0);
  }

  // Every record of a table in the order of key `key` (physical order for
  // -1); empty with a failure when the table does not open.
  std::vector<Row> Rows(const std::string& name, LONG key = -1) {
    std::vector<Row> rows;
    LHANDLE t = 0;
    const USHORT opened = DbmOpen(hLog_, &t, Table(name).c_str(), 0);
    EXPECT_EQ(opened, 0) << name;
    if (opened != 0) return rows;
    EXPECT_EQ(DbmSelectIndex(hLog_, t, key), 0);
    char text[1040];
    USHORT rc = DbmFetch(hLog_, t, kFetchFirst, 0);
    for (; rc == 0; rc = DbmFetch(hLog_, t, kFetchNext, 0)) {
      Row row;
      EXPECT_EQ(DbmGetValue(hLog_, t, kId, text, nullptr), 0);
      row.id = std::strtol(text, nullptr, 10);
      EXPECT_EQ(DbmGetValue(hLog_, t, kName, text, nullptr), 0);
      row.name = text;
      EXPECT_EQ(DbmGetValue(hLog_, t, kGroup, text, nullptr), 0);
      row.group = std::strtol(text, nullptr, 10);
      EXPECT_EQ(DbmGetValue(hLog_, t, kNote, text, nullptr), 0);
      row.note = text;
      rows.push_back(std::move(row));
    }
    EXPECT_EQ(rc, kEndOfFile);
    EXPECT_EQ(DbmClose(hLog_, t), 0);
    return rows;
  }

  // DbmSort of table T into `target` by these segments.
  USHORT Sort(std::vector<std::array<BYTE, 2>> segments, const std::string& target = "S") {
    std::vector<char*> params;
    for (auto& segment : segments) params.push_back(reinterpret_cast<char*>(segment.data()));
    return DbmSort(hLog_, 0, Table("T").c_str(), Table(target).c_str(), static_cast<USHORT>(params.size()),
                   params.data());
  }

  static std::vector<Row> Sorted(std::vector<Row> rows) {
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  LHANDLE hLog_ = 0;
  ScratchDirectory dir_;
};

// Tests on the large table: built once per run, copied into each test's
// directory as "T".
class LargeTableTest : public MaintainTest {
 protected:
  static void SetUpTestSuite() { shared_ = std::make_unique<ScratchDirectory>(); }
  static void TearDownTestSuite() { shared_.reset(); }

  void SetUp() override {
    MaintainTest::SetUp();
    const std::string kept = *shared_ / "T";
    if (!std::filesystem::exists(kept + ".ZBD")) {
      ASSERT_TRUE(Build("T"));
      Fill("T", kLargeCount, kLargeCount);
      ASSERT_EQ(DbmCopy(0, Table("T").c_str(), kept.c_str()), 0);
    } else {
      ASSERT_EQ(DbmCopy(0, kept.c_str(), Table("T").c_str()), 0);
    }
  }

  static std::unique_ptr<ScratchDirectory> shared_;
};

std::unique_ptr<ScratchDirectory> LargeTableTest::shared_;

TEST_F(LargeTableTest, PackKeepsEveryRecordAndTheOldFilesUnderTheBackupName) {
  const std::vector<Row> before = Rows("T");
  ASSERT_EQ(before.size(), static_cast<std::size_t>(kLargeCount));
  ASSERT_EQ(DbmPack(hLog_, Table("T").c_str()), 0);
  EXPECT_EQ(Files(), (std::vector<std::string>{"T.$BD", "T.$BS", "T.ZBD", "T.ZBS"}));
  EXPECT_EQ(Rows("T"), before) << "physical order kept, memo tails included";
  EXPECT_EQ(Rows("T.BAK"), before);
  EXPECT_EQ(KeyCount(Table("T.ZBD"), "KOR"), 1);
  // The key of the new file serves: ID 0 first.
  const std::vector<Row> byId = Rows("T", 0);
  ASSERT_FALSE(byId.empty());
  EXPECT_EQ(byId.front().id, 0);
  EXPECT_EQ(byId.back().id, kLargeCount - 1);
}

struct SortRow {
  const char* label;
  std::vector<std::array<BYTE, 2>> segments;  // field position, flag byte
  std::function<bool(const Row&, const Row&)> inOrder;  // a may precede b
};

class SortTest : public LargeTableTest, public ::testing::WithParamInterface<SortRow> {};

TEST_P(SortTest, WritesEveryRecordInKeyOrder) {
  const SortRow& row = GetParam();
  ASSERT_EQ(Sort(row.segments), 0);
  const std::vector<Row> sorted = Rows("S");
  ASSERT_EQ(sorted.size(), static_cast<std::size_t>(kLargeCount));
  const auto misplaced = std::adjacent_find(sorted.begin(), sorted.end(),
                                            [&](const Row& a, const Row& b) { return !row.inOrder(a, b); });
  EXPECT_EQ(misplaced, sorted.end()) << "out of order after position " << (misplaced - sorted.begin());
  EXPECT_EQ(Sorted(sorted), Sorted(Rows("T")));
  EXPECT_EQ(KeyCount(Table("T.ZBD"), "KOR"), 1) << "the sort key is gone from the base table";
  EXPECT_EQ(KeyCount(Table("S.ZBD"), "KOR"), 1) << "the new table has the base table's keys";
}

INSTANTIATE_TEST_SUITE_P(
    Orders, SortTest,
    ::testing::Values(
        SortRow{"IdAscending", {{kId, 0x00}}, [](const Row& a, const Row& b) { return a.id < b.id; }},
        SortRow{"IdDescending", {{kId, 0x08}}, [](const Row& a, const Row& b) { return a.id > b.id; }},
        // Other flag bits do not turn the order.
        SortRow{"NameAscendingOtherFlags", {{kName, 0xF7}}, [](const Row& a, const Row& b) { return a.name < b.name; }},
        // Seven values over the whole table: equal keys keep every record.
        SortRow{"GroupOnly", {{kGroup, 0x00}}, [](const Row& a, const Row& b) { return a.group <= b.group; }},
        SortRow{"GroupThenIdDescending", {{kGroup, 0x00}, {kId, 0x08}},
                [](const Row& a, const Row& b) { return a.group < b.group || (a.group == b.group && a.id > b.id); }}),
    [](const ::testing::TestParamInfo<SortRow>& info) { return info.param.label; });

// --- The order of a sort -------------------------------------------------------------

// A table of every field type that can be a key, with values that repeat.
TableSpec EveryTypeTable(bool extended) {
  TableSpec spec{{{"NAME", 0, 20, 20},
                  {"PRICE", 1, 8, 7, 2},
                  {"FLAG", 2, 1, 1},
                  {"DAY", 4, 4, 8},
                  {"TIME", 3, 4, 6},
                  {"NOTE", 5, 0, 1024}},
                 {{0}}};
  spec.extended = extended;
  return spec;
}

struct OrderRow {
  const char* label;
  bool extended;
  std::vector<std::array<BYTE, 2>> segments;  // field position, flag byte
};

class SortOrderTest : public MaintainTest, public ::testing::WithParamInterface<OrderRow> {
 public:
  void FillEveryType(const std::string& name, int count) {
    LHANDLE t = 0;
    ASSERT_EQ(DbmOpen(hLog_, &t, Table(name).c_str(), 1), 0);
    ASSERT_EQ(DbmBeginWork(), 0);
    for (int i = 0; i < count; ++i) {
      char text[32];
      ASSERT_EQ(DbmInitField(hLog_, t, 0), 0);
      std::snprintf(text, sizeof text, "K%02d", i * 7 % 40);
      ASSERT_EQ(DbmSetValue(hLog_, t, 0, text), 0);
      std::snprintf(text, sizeof text, "%d.%s", i * 13 % 41 - 20, i % 2 == 0 ? "5" : "25");
      ASSERT_EQ(DbmSetValue(hLog_, t, 1, text), 0);
      ASSERT_EQ(DbmSetValue(hLog_, t, 2, i % 3 == 0 ? "Y" : "N"), 0);
      std::snprintf(text, sizeof text, "20%02d%02d%02d", 20 + i % 3, i % 12 + 1, i % 28 + 1);
      ASSERT_EQ(DbmSetValue(hLog_, t, 3, text), 0);
      std::snprintf(text, sizeof text, "%02d:%02d:00", i * 5 % 24, i * 7 % 60);
      ASSERT_EQ(DbmSetValue(hLog_, t, 4, text), 0);
      ASSERT_EQ(DbmSetValue(hLog_, t, 5, i % 5 == 0 ? ("memo " + std::to_string(i)).c_str() : ""), 0);
      ASSERT_EQ(DbmInsert2(hLog_, t), 0);
    }
    ASSERT_EQ(DbmCommitWork(), 0);
    ASSERT_EQ(DbmClose(hLog_, t), 0);
  }

  // The record bytes of the table loaded by each fetch, in physical order
  // or through `read` run on the open table first.
  std::vector<std::string> Fetched(const std::string& name, const std::function<USHORT(LHANDLE)>& read = nullptr) {
    std::vector<std::string> records;
    LHANDLE t = 0;
    EXPECT_EQ(DbmOpen(hLog_, &t, Table(name).c_str(), 0), 0);
    if (read) {
      EXPECT_EQ(read(t), 0);
    }
    USHORT rc = DbmFetch(hLog_, t, kFetchFirst, 0);
    for (; rc == 0; rc = DbmFetch(hLog_, t, kFetchNext, 0)) {
      WithTable(hLog_, t, [&](PLOG, PTBL pTbl) {
        records.emplace_back(reinterpret_cast<const char*>(RecordBytes(*pTbl)), RecordDataLength(*pTbl));
        return USHORT{0};
      });
    }
    EXPECT_EQ(rc, kEndOfFile);
    EXPECT_EQ(DbmClose(hLog_, t), 0);
    return records;
  }

  // The way the sort ordered the records before: an index "SORT" added to
  // the open table's schema, made a key of its data file, selected and
  // walked.
  std::vector<std::string> ThroughTemporaryKey(const std::string& name, const std::vector<std::array<BYTE, 2>>& order) {
    return Fetched(name, [&](LHANDLE t) -> USHORT {
      LHANDLE hScm = 0;
      WithTable(hLog_, t, [&](PLOG, PTBL pTbl) {
        hScm = pTbl->hScm;
        return USHORT{0};
      });
      USHORT ino = kScmModeCount;
      if (const USHORT rc = ScmAddIndex(hScm, &ino, "SORT"); rc != 0) return rc;
      for (const auto& [field, flags] : order) {
        USHORT kno = kScmModeCount;
        if (const USHORT rc = ScmAddKey(hScm, ino, &kno, field); rc != 0) return rc;
        const BYTE attribute = (flags & 0x08) != 0 ? 12 : 4;
        if (const USHORT rc = ScmModifyKey(hScm, ino, kno, 7, &attribute); rc != 0) return rc;
      }
      if (const USHORT rc = DbmCreateIndex(hLog_, t); rc != 0) return rc;
      USHORT keys = 0;
      WithTable(hLog_, t, [&](PLOG, PTBL pTbl) { return BtrQueryFileInfo(pTbl->hDbm, nullptr, nullptr, nullptr, &keys); });
      return DbmSelectIndex(hLog_, t, keys - 1);
    });
  }
};

// The sort gives the records in the order of the key it used to add to the
// base table, duplicates in theirs, and leaves the base table's data file
// as it was.
TEST_P(SortOrderTest, SameAsThroughTheTemporaryKey) {
  const OrderRow& row = GetParam();
  ASSERT_TRUE(Build("T", EveryTypeTable(row.extended)));
  FillEveryType("T", 600);
  const std::vector<std::string> expected = ThroughTemporaryKey("T", row.segments);
  ASSERT_EQ(expected.size(), 600u);
  ASSERT_EQ(KeyCount(Table("T.ZBD"), "KOR"), 1);
  const auto size = std::filesystem::file_size(Table("T.ZBD"));
  ASSERT_EQ(Sort(row.segments), 0);
  EXPECT_EQ(Fetched("S"), expected);
  EXPECT_EQ(std::filesystem::file_size(Table("T.ZBD")), size) << "nothing written to the base table";
  EXPECT_EQ(KeyCount(Table("T.ZBD"), "KOR"), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Orders, SortOrderTest,
    ::testing::Values(OrderRow{"PriceDescending", false, {{1, 0x08}}},
                      OrderRow{"FlagDayDescendingTime", false, {{2, 0}, {3, 0x08}, {4, 0}}},
                      OrderRow{"NameDescendingPrice", false, {{0, 0x08}, {1, 0}}},
                      OrderRow{"TimeDescendingExtended", true, {{4, 0x08}}},
                      OrderRow{"DayNameExtended", true, {{3, 0}, {0, 0}}}),
    [](const ::testing::TestParamInfo<OrderRow>& info) { return info.param.label; });

TEST_F(MaintainTest, PackOfAnEmptyTable) {
  ASSERT_TRUE(Build("T"));
  ASSERT_EQ(DbmPack(hLog_, Table("T").c_str()), 0);
  EXPECT_EQ(Files(), (std::vector<std::string>{"T.$BD", "T.$BS", "T.ZBD", "T.ZBS"}));
  EXPECT_TRUE(Rows("T").empty());
  EXPECT_TRUE(Rows("T.BAK").empty());
}

// A table that lives under a backup name is refused, not dropped as its own
// old backup.
TEST_F(MaintainTest, PackOfATableUnderItsBackupNameIsRefused) {
  ASSERT_TRUE(BuildTable(Table("T.$BS"), Table("T.$BD"), TestTable()));
  Fill("T.BAK", 5, 5);
  EXPECT_EQ(DbmPack(hLog_, Table("T.BAK").c_str()), kErrSameTableFile);
  EXPECT_EQ(Rows("T.BAK").size(), 5u);
}

// Packing twice: the second backup replaces the first, and a table whose
// data file keeps its own extension packs under that name.
TEST_F(MaintainTest, PackReplacesAnEarlierBackupAndKeepsTheDataFileName) {
  ASSERT_TRUE(BuildTable(Table("T.ZBS"), Table("T.DAT"), TestTable()));
  Fill("T.DAT", 30, 30);
  const std::vector<Row> before = Rows("T.DAT");
  ASSERT_EQ(DbmPack(hLog_, Table("T.DAT").c_str()), 0);
  ASSERT_EQ(DbmPack(hLog_, Table("T.DAT").c_str()), 0);
  EXPECT_EQ(Files(), (std::vector<std::string>{"T.$BD", "T.$BS", "T.DAT", "T.ZBS"}));
  EXPECT_EQ(Rows("T.DAT"), before);
  EXPECT_EQ(Rows("T.BAK"), before);
}

struct ScmCopyRow {
  const char* label;
  bool extended;
};

class ScmCopyTest : public MaintainTest, public ::testing::WithParamInterface<ScmCopyRow> {};

TEST_P(ScmCopyTest, NewEmptyTableWithTheDefinition) {
  ASSERT_TRUE(Build("T", TestTable(GetParam().extended)));
  Fill("T", 5, 5);
  ASSERT_EQ(DbmScmCopy(hLog_, Table("T").c_str(), Table("U").c_str()), 0);
  EXPECT_TRUE(Rows("U").empty());
  EXPECT_EQ(Rows("T").size(), 5u);
  EXPECT_EQ(KeyCount(Table("U.ZBD"), "KOR"), 1);
  LHANDLE base = 0;
  LHANDLE copy = 0;
  ASSERT_EQ(DbmOpen(hLog_, &base, Table("T").c_str(), 0), 0);
  ASSERT_EQ(DbmOpen(hLog_, &copy, Table("U").c_str(), 0), 0);
  LHANDLE baseSchema = 0;
  LHANDLE copySchema = 0;
  WithTable(hLog_, base, [&](PLOG, PTBL t) { baseSchema = t->hScm; return USHORT{0}; });
  WithTable(hLog_, copy, [&](PLOG, PTBL t) { copySchema = t->hScm; return USHORT{0}; });
  EXPECT_EQ(ScmCmpInfo(baseSchema, copySchema), 0);
  USHORT version = 0;
  ASSERT_EQ(ScmQueryInfo(copySchema, 5, &version), 0);
  EXPECT_EQ(version, GetParam().extended ? kScmVersionExtended : kScmVersionStandard);
  EXPECT_EQ(DbmClose(hLog_, copy), 0);
  EXPECT_EQ(DbmClose(hLog_, base), 0);
}

INSTANTIATE_TEST_SUITE_P(Layouts, ScmCopyTest,
                         ::testing::Values(ScmCopyRow{"Standard", false}, ScmCopyRow{"Extended", true}),
                         [](const ::testing::TestParamInfo<ScmCopyRow>& info) { return info.param.label; });

// A failure leaves the base table's records and files as they were and no
// temporary or half-made table behind.
struct FailureRow {
  const char* label;
  // Prepares the case; what it returns is held until the call is over.
  std::function<std::shared_ptr<void>(MaintainTest&)> prepare;
  std::function<USHORT(MaintainTest&)> operation;
  USHORT rc;
  std::vector<std::string> files;  // the directory afterwards
};

class FailureTest : public MaintainTest, public ::testing::WithParamInterface<FailureRow> {
 public:
  USHORT Pack() { return DbmPack(hLog_, Table("T").c_str()); }
  // Another process with the table's data file open.
  std::shared_ptr<void> HeldByAnotherProcess() {
    const std::string data = Table("T.ZBD");
    auto child = std::make_shared<pf::testing::HoldingChild>([data]() -> std::uint32_t {
      LHANDLE h = 0;
      if (BtrInitialize() != 0) return 1;
      return OpenData(data, &h);
    });
    EXPECT_TRUE(child->held());
    return child;
  }
  // The file `name` open in this process, denying others all access.
  std::shared_ptr<void> FileInUse(const std::string& name) {
    WriteFile(name, "in use");
    auto handle = std::make_shared<pf::FileHandle>(0);
    EXPECT_EQ(pf::FileOpen(Table(name).c_str(), pf::OPEN_ACTION_OPEN_IF_EXISTS,
                           pf::OPEN_ACCESS_READWRITE | pf::OPEN_SHARE_DENYREADWRITE, handle.get()),
              0u);
    return std::shared_ptr<void>(handle.get(), [handle](void*) { pf::FileClose(*handle); });
  }
  void WriteFile(const std::string& name, const std::string& content) {
    testing::WriteWholeFile(Table(name), content);
  }
  // The index on ID made unique in the schema only: the data file holds
  // duplicates that a rebuilt key refuses.
  void UniqueIdInSchema() {
    LHANDLE h = 0;
    ASSERT_EQ(ScmOpen(&h, Table("T.ZBS").c_str(), kScmReadWrite, 0), 0);
    const BYTE unique = 0x02;
    ASSERT_EQ(ScmModifyKey(h, 0, 0, 7, &unique), 0);
    ASSERT_EQ(ScmUpdate(h), 0);
    ASSERT_EQ(ScmClose(h), 0);
  }
};

const std::vector<std::string> kBaseFiles{"T.ZBD", "T.ZBS"};
const std::vector<std::string> kPackedFiles{"T.$BD", "T.$BS", "T.ZBD", "T.ZBS"};

TEST_P(FailureTest, BaseTableKeepsItsRecords) {
  const FailureRow& row = GetParam();
  ASSERT_TRUE(Build("T"));
  // Rows 0 to 19 of a table of 10: IDs and names repeat.
  Fill("T", 20, 10);
  const std::vector<Row> before = Rows("T");
  {
    const std::shared_ptr<void> held = row.prepare(*this);
    ASSERT_FALSE(HasFailure());
    EXPECT_EQ(row.operation(*this), row.rc);
  }
  EXPECT_EQ(Files(), row.files);
  EXPECT_EQ(Rows("T"), before);
  EXPECT_EQ(KeyCount(Table("T.ZBD"), "KOR"), 1);
}

auto Nothing = [](MaintainTest&) { return std::shared_ptr<void>(); };
auto PackIt = [](MaintainTest& t) { return static_cast<FailureTest&>(t).Pack(); };

INSTANTIATE_TEST_SUITE_P(
    Cases, FailureTest,
    ::testing::Values(
        FailureRow{"PackWhileAnotherProcessHasTheTable",
                   [](MaintainTest& t) { return static_cast<FailureTest&>(t).HeldByAnotherProcess(); }, PackIt,
                   kFileHeld, kBaseFiles},
        FailureRow{"PackWhenTheOldBackupCannotGo",
                   [](MaintainTest& t) { return static_cast<FailureTest&>(t).FileInUse("T.$BD"); }, PackIt,
                   pf::ERROR_SHARING_VIOLATION, {"T.$BD", "T.ZBD", "T.ZBS"}},
        FailureRow{"PackRefusedByTheNewKey",
                   [](MaintainTest& t) {
                     static_cast<FailureTest&>(t).UniqueIdInSchema();
                     return std::shared_ptr<void>();
                   },
                   PackIt, kDuplicateKey, kBaseFiles},
        FailureRow{"PackOverALeftTemporaryTable",
                   [](MaintainTest& t) {
                     static_cast<FailureTest&>(t).WriteFile("T~.TBS", "left");
                     static_cast<FailureTest&>(t).WriteFile("T~.TBD", "left");
                     return std::shared_ptr<void>();
                   },
                   PackIt, 0, {"T.$BD", "T.$BS", "T.ZBD", "T.ZBS"}},
        FailureRow{"SortWhileAnotherProcessHasTheTable",
                   [](MaintainTest& t) { return static_cast<FailureTest&>(t).HeldByAnotherProcess(); },
                   [](MaintainTest& t) { return static_cast<FailureTest&>(t).Sort({{{kId, 0}}}); }, kFileHeld,
                   kBaseFiles},
        FailureRow{"SortByAFieldThatIsNotThere", Nothing,
                   [](MaintainTest& t) { return static_cast<FailureTest&>(t).Sort({{{kName, 0}}, {{9, 0}}}); },
                   kScmBadField, kBaseFiles},
        FailureRow{"SortByAMemo", Nothing,
                   [](MaintainTest& t) { return static_cast<FailureTest&>(t).Sort({{{kNote, 0}}}); },
                   kErrMemoFieldInKey, kBaseFiles},
        FailureRow{"SortWithoutFields", Nothing,
                   [](MaintainTest& t) { return static_cast<FailureTest&>(t).Sort({}); }, kScmBadKey, kBaseFiles},
        FailureRow{"SortWithoutParameters", Nothing,
                   [](MaintainTest& t) {
                     return DbmSort(static_cast<FailureTest&>(t).hLog_, 0, t.Table("T").c_str(), t.Table("S").c_str(),
                                    1, nullptr);
                   },
                   kErrUnreachableBlock, kBaseFiles},
        FailureRow{"SortOntoItself", Nothing,
                   [](MaintainTest& t) { return static_cast<FailureTest&>(t).Sort({{{kId, 0}}}, "T"); },
                   pf::ERROR_SHARING_VIOLATION + 600, kBaseFiles}),
    [](const ::testing::TestParamInfo<FailureRow>& info) { return info.param.label; });

// --- Packs stopped halfway ---------------------------------------------------------

TEST_F(MaintainTest, StoppedPackIsFinishedOrUndoneAtTheNextOpen) {
  std::vector<Row> before;
  testing::StoppedWorkCase pack;
  pack.prepare = [&](unsigned step) {
    const std::string run = "run" + std::to_string(step);
    EXPECT_TRUE(std::filesystem::create_directory(Table(run)));
    EXPECT_TRUE(Build(run + "/T"));
    Fill(run + "/T", 20, 10);
    before = Sorted(Rows(run + "/T"));
    return Table(run + "/T");
  };
  pack.suspend = [&] {
    EXPECT_EQ(DbmLogout(hLog_), 0);
    EXPECT_EQ(DbmTerminate(), 0);
  };
  pack.resume = [&] { SetUp(); };
  pack.work = [&](const std::string& table) -> unsigned {
    if (DbmInitialize(0) != 0 || DbmLogin(&hLog_, "KOR") != 0) return 1;
    const USHORT rc = DbmPack(hLog_, table.c_str());
    DbmTerminate();
    return rc;
  };
  pack.check = [&](const std::string& table, bool finished) {
    const std::string run = table.substr(dir_.path().size() + 1, table.rfind('/') - dir_.path().size() - 1);
    EXPECT_EQ(Sorted(Rows(run + "/T")), before) << "the open recovers the table";
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(table.substr(0, table.rfind('/')))) {
      files.push_back(entry.path().filename().string());
    }
    std::sort(files.begin(), files.end());
    const bool backup = std::find(files.begin(), files.end(), "T.$BS") != files.end();
    EXPECT_EQ(files, backup ? kPackedFiles : kBaseFiles) << "nothing of the pack left, a backup only whole";
    if (backup) {
      EXPECT_EQ(Sorted(Rows(run + "/T.BAK")), before);
    }
    EXPECT_TRUE(backup || !finished);
  };
  EXPECT_GT(testing::StopAtEveryStep(pack), 5u);
}

// A pack whose new files cannot move in, and whose table cannot go back
// under its own name either, says so; the next open finishes the pack once
// the name is free.
TEST_F(MaintainTest, PackThatCannotPutTheTableBackSaysSoAndTheNextOpenFinishesIt) {
  ASSERT_TRUE(Build("T"));
  Fill("T", 20, 10);
  const std::vector<Row> before = Sorted(Rows("T"));
  static std::string blocker;
  blocker = Table("T.ZBD");
  // Once the table's files are under the backup name, a stray file takes
  // the table's name: neither the packed copy nor the table can move in.
  SetWorkStepHook([](unsigned) {
    if (!pf::testing::Exists(blocker) && pf::testing::Exists(blocker.substr(0, blocker.size() - 4) + ".$BD")) {
      pf::testing::WriteWholeFile(blocker, "stray");
    }
  });
  EXPECT_EQ(DbmPack(hLog_, Table("T").c_str()), kErrRestoreFailed);
  SetWorkStepHook(nullptr);
  EXPECT_EQ(Files(), (std::vector<std::string>{"T.$BD", "T.$BS", "T.ZBD", "T.ZBS.work", "T~.TBD", "T~.TBS"}));
  EXPECT_EQ(Sorted(Rows("T.BAK")), before) << "the table under the backup name";
  ASSERT_EQ(pf::FileDelete(blocker.c_str()), 0u);
  EXPECT_EQ(Sorted(Rows("T")), before);
  EXPECT_EQ(Files(), kPackedFiles);
}

// A definition copy between two names of one data file would replace it.
TEST_F(MaintainTest, DefinitionCopyBetweenTwoNamesOfOneFileIsRefused) {
  ASSERT_TRUE(Build("T"));
  Fill("T", 20, 10);
  ASSERT_EQ(DbmRename(Table("T").c_str(), Table("X.BAK").c_str()), 0);
  const std::vector<Row> before = Sorted(Rows("X.BAK"));
  EXPECT_EQ(DbmScmCopy(hLog_, Table("X.BAK").c_str(), Table("X.$BD").c_str()), kErrSameTableFile);
  EXPECT_EQ(Files(), (std::vector<std::string>{"X.$BD", "X.$BS"}));
  EXPECT_EQ(DbmCopy(0, Table("X.BAK").c_str(), Table("X.$BD").c_str()), kErrSameTableFile);
  EXPECT_EQ(DbmCopy(0, Table("X.BAK").c_str(), (dir_.path() + "/./X.BAK").c_str()), kErrSameTableFile);
  EXPECT_EQ(Files(), (std::vector<std::string>{"X.$BD", "X.$BS"}));
  EXPECT_EQ(Sorted(Rows("X.BAK")), before);
}

// A table whose extended schema names its data file's extension: drop,
// rename and copy treat that data file, as the open does.
TEST_F(MaintainTest, FileOperationsFollowTheDataFileExtensionOfTheSchema) {
  TableSpec spec = TestTable(true);
  spec.dataExtension = "DAT";
  ASSERT_TRUE(BuildTable(Table("T") + ".ZBS", Table("T") + ".DAT", spec));
  Fill("T", 20, 10);
  const std::vector<Row> before = Rows("T");
  ASSERT_EQ(DbmCopy(0, Table("T").c_str(), Table("U").c_str()), 0);
  EXPECT_EQ(Rows("U"), before);
  EXPECT_EQ(DbmCopy(1, Table("T").c_str(), Table("U").c_str()), pf::ERROR_FILE_EXISTS);
  ASSERT_EQ(DbmRename(Table("U").c_str(), Table("V").c_str()), 0);
  EXPECT_EQ(Files(), (std::vector<std::string>{"T.DAT", "T.ZBS", "V.DAT", "V.ZBS"}));
  EXPECT_EQ(Rows("V"), before);
  EXPECT_EQ(DbmRename(Table("T").c_str(), Table("V").c_str()), pf::ERROR_FILE_EXISTS);
  ASSERT_EQ(DbmDrop(Table("V").c_str()), 0);
  ASSERT_EQ(DbmDrop(Table("T").c_str()), 0);
  EXPECT_EQ(Files(), std::vector<std::string>{});
}

}  // namespace
}  // namespace kor
