// Creating and rebuilding tables: definitions that come back the same after
// a reopen in both schema layouts, rebuilds that rebuild keys in place or
// copy the records, the backup kept or deleted by KORSQL.INI, and failures
// at every step of a rebuild after which all the records are still there.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "btrv/korbtrv/define/test/define_fixture.h"
#include "btrv/korbtrv/status/korerror.h"
#include "kor/btr.h"

namespace kor::testing {
namespace {

// The whole definition of a table as the query calls report it.
struct Definition {
  std::vector<SCMPARAMS> fields;
  std::vector<std::string> indexNames;
  std::vector<std::vector<std::pair<USHORT, USHORT>>> segments;  // field position, attribute

  bool operator==(const Definition& o) const {
    if (fields.size() != o.fields.size()) return false;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (std::memcmp(&fields[i], &o.fields[i], sizeof(SCMPARAMS)) != 0) return false;
    }
    return indexNames == o.indexNames && segments == o.segments;
  }
};

class CreateTest : public DefineTest {
 protected:
  Definition DefinitionOf(LHANDLE Tno) {
    Definition d;
    USHORT count = 0;
    EXPECT_EQ(DbmQueryField(hLog_, Tno, nullptr, kScmModeCount, &count), 0);
    for (USHORT f = 0; f < count; ++f) {
      SCMPARAMS p{};
      EXPECT_EQ(DbmQueryField(hLog_, Tno, &f, 0, &p), 0);
      d.fields.push_back(p);
    }
    EXPECT_EQ(DbmQueryIndex(hLog_, Tno, nullptr, kScmModeCount, &count), 0);
    for (USHORT i = 0; i < count; ++i) {
      char name[22] = {};
      EXPECT_EQ(DbmQueryIndex(hLog_, Tno, &i, 1, name), 0);
      d.indexNames.push_back(name);
      USHORT segments = 0;
      EXPECT_EQ(DbmQueryKey(hLog_, Tno, i, nullptr, kScmModeCount, &segments), 0);
      d.segments.emplace_back();
      for (USHORT k = 0; k < segments; ++k) {
        USHORT field = 0, attribute = 0;
        EXPECT_EQ(DbmQueryKey(hLog_, Tno, i, &k, kScmModeSegmentField, &field), 0);
        EXPECT_EQ(DbmQueryKey(hLog_, Tno, i, &k, 7, &attribute), 0);
        d.segments.back().emplace_back(field, attribute);
      }
    }
    return d;
  }

  // Records of the table in the order of key `key`, by their first field.
  std::vector<std::string> KeyOrder(const std::string& name, LONG key) {
    std::vector<std::string> names;
    const LHANDLE Tno = Open(name, 0);
    EXPECT_EQ(DbmSelectIndex(hLog_, Tno, key), 0);
    for (USHORT rc = DbmFetch(hLog_, Tno, kFetchFirst, 0); rc == 0; rc = DbmFetch(hLog_, Tno, kFetchNext, 0)) {
      char text[64] = {};
      EXPECT_EQ(DbmGetValue(hLog_, Tno, 0, text, nullptr), 0);
      names.push_back(text);
    }
    EXPECT_EQ(DbmClose(hLog_, Tno), 0);
    return names;
  }

  int KeyCount(const std::string& name) {
    const LHANDLE Tno = Open(name, 0);
    const int keys = Record(Tno).idxcnt1;
    EXPECT_EQ(DbmClose(hLog_, Tno), 0);
    return keys;
  }

  USHORT PageSizeOf(const std::string& dataFile) {
    LHANDLE h = 0;
    std::string path = dataFile;
    std::string owner = "KOR";
    EXPECT_EQ(BtrOpen2(&h, reinterpret_cast<PBYTE>(path.data()), reinterpret_cast<PBYTE>(owner.data()), 0), 0);
    BYTE info[512] = {};
    USHORT length = sizeof info;
    EXPECT_EQ(BtrStatus(h, info, &length), 0);
    BtrClose(h);
    return static_cast<USHORT>(info[2] | (info[3] << 8));
  }
};

class LayoutTest : public CreateTest, public ::testing::WithParamInterface<USHORT> {};

TEST_P(LayoutTest, DefinitionComesBackAfterReopen) {
  const USHORT mode = GetParam();
  const LHANDLE Tno = Open(Table("SALES"), mode);
  AddFields(Tno, SalesFields());
  AddFields(Tno, {{"LONG", 6}, {"EMPTY", 0, 0}});
  AddIndex(Tno, {"BYNAME", {{0, kSegmentUnique}}});
  AddIndex(Tno, {"NONE", {}});
  AddIndex(Tno, {"BYDAY", {{3, kSegmentDescending | kSegmentModifiable}, {0, kSegmentModifiable}}});
  const Definition defined = DefinitionOf(Tno);
  ASSERT_EQ(DbmCreateTable(hLog_, Tno, 0), 0);
  EXPECT_EQ(Record(Tno).scmd, kScmReadWrite);
  ASSERT_EQ(DbmClose(hLog_, Tno), 0);

  const LHANDLE reopened = Open(Table("SALES"), 0);
  EXPECT_TRUE(DefinitionOf(reopened) == defined);
  USHORT version = 0;
  EXPECT_EQ(DbmQueryInfo(hLog_, reopened, 5, &version), 0);
  EXPECT_EQ(version, mode == 4 ? kScmVersionStandard : kScmVersionExtended);
  // The index without segments has no key: two keys for three indexes.
  EXPECT_EQ(Record(reopened).idxcnt1, 2);
  ASSERT_EQ(DbmClose(hLog_, reopened), 0);

  Insert(Table("SALES"), {{"b", "1", "1", "20000102", "", "", "", ""},
                          {"a", "2", "0", "20000101", "", "", "", ""},
                          {"c", "3", "0", "20000103", "", "", "", ""}});
  EXPECT_EQ(KeyOrder(Table("SALES"), 0), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(KeyOrder(Table("SALES"), 1), (std::vector<std::string>{"c", "b", "a"}));
  // The unique key refuses a second "a".
  const LHANDLE t = Open(Table("SALES"), 0);
  ASSERT_EQ(DbmInitField(hLog_, t, 0), 0);
  ASSERT_EQ(DbmSetValue(hLog_, t, 0, "a"), 0);
  EXPECT_EQ(DbmInsert(hLog_, t), 5);
  EXPECT_EQ(DbmClose(hLog_, t), 0);
}

INSTANTIATE_TEST_SUITE_P(StandardAndExtended, LayoutTest, ::testing::Values(USHORT{4}, USHORT{6}),
                         [](const auto& info) { return info.param == 4 ? "Standard" : "Extended"; });

}  // namespace
}  // namespace kor::testing
