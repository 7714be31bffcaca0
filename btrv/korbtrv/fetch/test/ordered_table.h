// Tables for the fetch and filter tests: fields of the engine's standard
// layout and keys whose segments may be descending, written as a schema file
// with the schema calls and a data file created to match through RECLINKD;
// and a login of the Kor API with one such table open.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "btrv/korbtrv/engine/test/table_builder.h"
#include "kor/btr.h"
#include "kor/korapi.h"

namespace kor::testing {

struct SegmentSpec {
  USHORT field;
  bool descending = false;
  bool unique = false;  // no duplicate values of the key (give it on every segment)
};

struct OrderedTableSpec {
  std::vector<FieldSpec> fields;
  std::vector<std::vector<SegmentSpec>> keys;  // every key has at least one segment
};

inline constexpr BYTE kDescendingAttribute = 0x08;
inline constexpr BYTE kUniqueAttribute = 0x02;
inline constexpr USHORT kKeyDescending = 0x0040;

inline bool BuildOrderedTable(const std::string& base, const OrderedTableSpec& spec) {
  LHANDLE h = 0;
  EXPECT_EQ(ScmOpen(&h, (base + ".ZBS").c_str(), kScmNew, 0), 0);
  for (const FieldSpec& f : spec.fields) {
    USHORT fno = 0xFFFF;
    EXPECT_EQ(ScmAddField(h, &fno, f.name), 0);
    const USHORT type = f.type;
    EXPECT_EQ(ScmModifyField(h, fno, 2, &type), 0);
    EXPECT_EQ(ScmModifyField(h, fno, 3, &f.leng), 0);
    EXPECT_EQ(ScmModifyField(h, fno, 4, &f.ldsp), 0);
    EXPECT_EQ(ScmModifyField(h, fno, 5, &f.lsyo), 0);
  }
  std::vector<BYTE> create(16, 0);
  USHORT reclen = 0;
  EXPECT_EQ(ScmQueryInfo(h, 1, &reclen), 0);
  PutWord(create, 0, reclen);
  PutWord(create, 2, 4096);
  PutWord(create, 4, static_cast<USHORT>(spec.keys.size()));
  PutWord(create, 10, 1);  // variable-length records: a memo follows the fixed part
  for (const std::vector<SegmentSpec>& key : spec.keys) {
    USHORT ino = 0xFFFF;
    EXPECT_EQ(ScmAddIndex(h, &ino, "IDX"), 0);
    for (std::size_t k = 0; k < key.size(); ++k) {
      USHORT kno = 0xFFFF;
      EXPECT_EQ(ScmAddKey(h, ino, &kno, key[k].field), 0);
      const USHORT attribute = (key[k].descending ? kDescendingAttribute : 0) | (key[k].unique ? kUniqueAttribute : 0);
      EXPECT_EQ(ScmModifyKey(h, ino, kno, 7, &attribute), 0);
      std::vector<BYTE> segment(16, 0);
      PutWord(segment, 0, static_cast<USHORT>(SchemaWord(h, key[k].field, 6) + 1));
      PutWord(segment, 2, SchemaWord(h, key[k].field, 3));
      USHORT flags = key[k].unique ? 0x0100 | 0x0002 : 0x0100 | 0x0003;
      if (k + 1 < key.size()) flags |= 0x0010;
      if (key[k].descending) flags |= kKeyDescending;
      PutWord(segment, 4, flags);
      segment[10] = KeyType(spec.fields[key[k].field].type);
      create.insert(create.end(), segment.begin(), segment.end());
    }
  }
  EXPECT_EQ(ScmUpdate(h), 0);
  EXPECT_EQ(ScmClose(h), 0);
  EXPECT_EQ(BtrInitialize(), 0);
  std::string data = base + ".ZBD";
  EXPECT_EQ(BtrCreate(reinterpret_cast<PBYTE>(data.data()), create.data(), static_cast<USHORT>(create.size()), 0), 0);
  return !::testing::Test::HasFailure();
}

constexpr KORSTATUS Status(USHORT detail, USHORT errorClass) { return (KORSTATUS{detail} << 16) | errorClass; }

inline char* Text(const std::string& s) { return const_cast<char*>(s.c_str()); }

// The engine started through KORSQL, one login and a table of the test
// directory open in mode 0.
class KorTableTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(KorInitialize(0), 0u); }
  void TearDown() override {
    if (login_ != 0) KorLogout(login_);
    EXPECT_EQ(KorTerminate(), 0u);
  }

  void OpenTable(const OrderedTableSpec& spec, const std::string& name = "T") {
    ASSERT_TRUE(BuildOrderedTable(dir_ / name, spec));
    ASSERT_EQ(KorLogin(&login_, Text("KOR"), nullptr, nullptr, nullptr), 0u);
    ASSERT_EQ(KorOpen(login_, &table_, Text(dir_ / name), 0), 0u);
  }

  KORSTATUS Set(USHORT field, const std::string& text) {
    return KorSetValue(login_, table_, field, reinterpret_cast<PBYTE>(Text(text)));
  }
  std::string Get(USHORT field) {
    char text[1100] = "(untouched)";
    EXPECT_EQ(KorGetValue(login_, table_, field, reinterpret_cast<PBYTE>(text), nullptr), 0u) << "field " << field;
    return text;
  }
  // Inserts a record with the given field texts (fields in order).
  KORSTATUS Insert(const std::vector<std::string>& values, bool recount = false) {
    EXPECT_EQ(KorInitField(login_, table_, 0), 0u);
    for (USHORT f = 0; f < values.size(); ++f) EXPECT_EQ(Set(f, values[f]), 0u) << values[f];
    return recount ? KorInsert(login_, table_) : KorInsert2(login_, table_);
  }
  KORSTATUS Fetch(USHORT mode, LONG mpos = 0) { return KorFetch(login_, table_, mode, mpos); }
  KORSTATUS Filter(const std::string& condition) { return KorSetFilter(login_, table_, Text(condition)); }
  ULONG Count() {
    ULONG count = 0xFFFFFFFF;
    EXPECT_EQ(KorQueryRecordCount(login_, table_, &count), 0u);
    return count;
  }

  ScratchDirectory dir_;
  PHKORLOGIN login_ = 0;
  PHKORTABLE table_ = 0;
};

}  // namespace kor::testing
