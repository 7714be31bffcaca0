// The schema in memory: layout and length rules, adding and dropping fields,
// indexes and key segments with their limits, every query and modify mode,
// handles, comparing and copying definitions.
#include "btrv/korbtrv/schema/schema.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "btrv/korbtrv/engine/tables.h"
#include "btrv/korbtrv/schema/schema_test_util.h"

namespace kor {
namespace {

using testing::SchemaFixture;

// Each test gets a fresh schema handle `h_` from `SchemaFixture`, opened with no file and closed
// in `TearDown`, so edits never reach a disk image.
class ScmEditTest : public SchemaFixture {};

// Builds strings of an exact length, so the tests can probe the 20/21-character name limit and the
// 61/62-character comment limit.
std::string Repeat(char c, std::size_t n) { return std::string(n, c); }

// Layout trace: A (6 bytes) sits at 0. EMPTY has length 0, so it takes no room and B (8 bytes)
// also starts at 6. That makes a fixed part of 6 + 8 = 14, and the type-5 MEMO field is placed at
// that offset.
TEST_F(ScmEditTest, LayoutGivesEmptyFieldsNoRoomAndPutsMemoBehindTheFixedPart) {
  AddField("A", 0, 6);
  AddField("EMPTY", 0, 0);
  AddField("MEMO", 5, 0);
  AddField("B", 1, 8);
  EXPECT_EQ(Field(0, 6), 0);
  EXPECT_EQ(Field(1, 6), 6);
  EXPECT_EQ(Field(3, 6), 6) << "a field of length 0 occupies nothing";
  EXPECT_EQ(Info(1), 14);
  EXPECT_EQ(Field(2, 6), 14) << "memo sits at reclen";

  // Header bytes in front of each field with a length, and before the record.
  USHORT fldhed = 2;
  // With `fldhed` 2, each field that has a length grows by 2: A takes 2 + 6 = 8 and B takes 2 + 8
  // = 10, so the fixed part is 18. EMPTY gets no header because it has no length.
  ASSERT_EQ(ScmModifyInfo(h_, 3, &fldhed), 0);
  USHORT reched = 10;
  // `reched` 10 moves every offset by 10 but leaves `Info(1)` at 18. B lands at 10 + 8 (header
  // plus A's 8 bytes) and MEMO at 10 + 18.
  ASSERT_EQ(ScmModifyInfo(h_, 2, &reched), 0);
  EXPECT_EQ(Info(1), 18);
  EXPECT_EQ(Field(3, 6), 10 + 8);
  EXPECT_EQ(Field(2, 6), 10 + 18);
  USHORT recLength = 0;
  ASSERT_EQ(ScmRecLength(h_, &recLength), 0);
  EXPECT_EQ(recLength, 10 + 18) << "record header and the laid-out fixed part";
}

// Segments follow their field rather than a fixed position. Inserting NEW at 0 moves F3 to
// position 4. Dropping F1 moves it to 3. The segment's name query still answers F3 throughout.
TEST_F(ScmEditTest, KeyFollowsItsFieldAcrossInsertsAndDropsAndWritesItsNewPosition) {
  for (const char* name : {"F0", "F1", "F2", "F3"}) AddField(name, 0, 4);
  AddIndex("K", {3});
  AddField("NEW", 0, 2, 0);
  EXPECT_EQ(Key(0, 0, kScmModeSegmentField), 4);
  char name[22] = {};
  USHORT kno = 0;
  ASSERT_EQ(ScmQueryKey(h_, 0, &kno, 1, name), 0);
  EXPECT_STREQ(name, "F3");
  ASSERT_EQ(ScmDropField(h_, 1), 0);
  EXPECT_EQ(Key(0, 0, kScmModeSegmentField), 3);

  // `_ScmBeginTask` exposes the `SINF` behind a handle; the handle test below expects it to return
  // null for a bad handle.
  SINF* s = _ScmBeginTask(h_);
  ASSERT_NE(s, nullptr);
  std::vector<BYTE> image(kScmMaxImageSize);
  const std::size_t size = _ScmBuildImage(s, testing::kCreateStamp, testing::kCreateStamp, image.data());
  // After the drop, the image holds one `SHED`, one `ITEM` for each of the 4 remaining fields
  // (NEW, F0, F2, F3) and one `KTBL` for the single index.
  ASSERT_EQ(size, sizeof(SHED) + 4 * sizeof(ITEM) + sizeof(KTBL));
  KTBL written;
  std::memcpy(&written, image.data() + sizeof(SHED) + 4 * sizeof(ITEM), sizeof written);
  EXPECT_EQ(written.kfno[0], 3) << "the file names the field by its position";
}

// The order array maps positions to slots. An insert takes the slot held by the last order entry,
// `kScmMaxFields - 1` here. Dropping A (slot 0) places slot 0 in that last entry, so the next
// insert reuses it.
TEST_F(ScmEditTest, InsertTakesTheLastFreeSlotAndDropReturnsIt) {
  AddField("A", 0, 1);
  AddField("B", 0, 1);
  USHORT at = 0;
  ASSERT_EQ(ScmAddField(h_, &at, "C"), 0);
  const SINF* s = _ScmBeginTask(h_);
  EXPECT_EQ(s->field.order[0], kScmMaxFields - 1);
  EXPECT_EQ(s->field.order[1], 0);
  ASSERT_EQ(ScmDropField(h_, 1), 0);
  EXPECT_EQ(s->field.order[kScmMaxFields - 1], 0);
  EXPECT_EQ(FieldName(0), "C");
  EXPECT_EQ(FieldName(1), "B");
  // Appending past the end lands at the count.
  at = 100;
  ASSERT_EQ(ScmAddField(h_, &at, "D"), 0);
  EXPECT_EQ(at, 2);
}

// Key limit trace: K1 = A + B = 200 + 50. Raising A to 206 would make K1 256, which is refused. At
// 205 K1 is exactly 255 and is accepted, while K2 follows A alone at 205.
TEST_F(ScmEditTest, LengthRuleRefusesTooLongKeysAndRecordsWithoutChangingAnything) {
  const USHORT a = AddField("A", 0, 200);
  const USHORT b = AddField("B", 0, 50);
  AddIndex("K1", {a, b});
  AddIndex("K2", {a});
  USHORT leng = 206;
  EXPECT_EQ(ScmModifyField(h_, a, 3, &leng), kScmKeyTooLong);
  leng = 205;
  EXPECT_EQ(ScmModifyField(h_, a, 3, &leng), 0);
  EXPECT_EQ(Info(1), 255);
  EXPECT_EQ(_ScmBeginTask(h_)->index.ktbl[0].klen, 255);
  EXPECT_EQ(_ScmBeginTask(h_)->index.ktbl[1].klen, 205);

  // Record limit trace with A 5, B 50: C at 4036 gives a total of 4091 and is refused. The field
  // table must then be byte-for-byte unchanged. C at 4035 gives exactly 4090 and is accepted.
  leng = 5;
  ASSERT_EQ(ScmModifyField(h_, a, 3, &leng), 0);
  const USHORT c = AddField("C", 0, 10);
  // Snapshot of the whole definition, so the field table can be compared after the refused change.
  const SINF middle = *_ScmBeginTask(h_);
  leng = 4090 - 5 - 50 + 1;
  EXPECT_EQ(ScmModifyField(h_, c, 3, &leng), kScmRecordTooLong);
  EXPECT_EQ(std::memcmp(&middle.field, &_ScmBeginTask(h_)->field, sizeof middle.field), 0);
  leng = 4090 - 5 - 50;
  EXPECT_EQ(ScmModifyField(h_, c, 3, &leng), 0);
  EXPECT_EQ(Info(1), 4090);
}

// Mode 0 applies every value of `SCMPARAMS` at once. `offs` and `kref` are not taken from the
// caller: the offset comes from layout (A stays at 0) and `kref` is counted from the keys (1, from
// K). B moves to 8 because A's length is now 8.
TEST_F(ScmEditTest, FieldModeZeroAppliesAllValuesOrNone) {
  const USHORT a = AddField("A", 0, 10);
  const USHORT b = AddField("B", 0, 10);
  AddIndex("K", {a});
  SCMPARAMS p{};
  std::strcpy(p.name, "RENAMED");
  p.type = 1;
  p.leng = 8;
  p.ldsp = 9;
  p.lsyo = 2;
  p.attr = 7;
  p.init = 3;
  p.offs = 999;
  p.kref = 99;
  ASSERT_EQ(ScmModifyField(h_, a, 0, &p), 0);
  SCMPARAMS got{};
  USHORT fno = a;
  ASSERT_EQ(ScmQueryField(h_, &fno, 0, &got), 0);
  EXPECT_STREQ(got.name, "RENAMED");
  EXPECT_EQ(got.type, 1);
  EXPECT_EQ(got.leng, 8);
  EXPECT_EQ(got.ldsp, 9);
  EXPECT_EQ(got.lsyo, 2);
  EXPECT_EQ(got.attr, 7);
  EXPECT_EQ(got.init, 3);
  EXPECT_EQ(got.offs, 0) << "offset is not taken from the caller";
  EXPECT_EQ(got.kref, 1);
  EXPECT_EQ(Field(b, 6), 8);

  // A refused length leaves type, decimals and name as they were.
  p.type = 0;
  p.leng = 300;
  std::strcpy(p.name, "OTHER");
  EXPECT_EQ(ScmModifyField(h_, a, 0, &p), kScmKeyTooLong);
  EXPECT_EQ(Field(a, 2), 1);
  EXPECT_EQ(FieldName(a), "RENAMED");
  // Fills the entire name buffer with 'x' while keeping a valid length; the test expects a
  // name-too-long refusal and the type still at 1.
  std::memset(p.name, 'x', sizeof p.name);
  p.leng = 8;
  EXPECT_EQ(ScmModifyField(h_, a, 0, &p), kScmNameTooLong);
  EXPECT_EQ(Field(a, 2), 1);
}

// Names may have 20 characters and comments 61; one more character is refused in add and in modify
// alike. Passing `0xFFFF` as `at` appends.
TEST_F(ScmEditTest, NamesAndCommentsHaveTheirLimits) {
  USHORT at = 0xFFFF;
  EXPECT_EQ(ScmAddField(h_, &at, Repeat('f', 21).c_str()), kScmNameTooLong);
  ASSERT_EQ(ScmAddField(h_, &at, Repeat('f', 20).c_str()), 0);
  EXPECT_EQ(ScmModifyField(h_, 0, 1, Repeat('g', 21).c_str()), kScmNameTooLong);
  at = 0xFFFF;
  EXPECT_EQ(ScmAddIndex(h_, &at, Repeat('i', 21).c_str()), kScmNameTooLong);
  ASSERT_EQ(ScmAddIndex(h_, &at, Repeat('i', 20).c_str()), 0);
  EXPECT_EQ(ScmModifyIndex(h_, 0, 1, Repeat('j', 21).c_str()), kScmNameTooLong);
  EXPECT_EQ(ScmModifyInfo(h_, 4, Repeat('c', 62).c_str()), kScmNameTooLong);
  ASSERT_EQ(ScmModifyInfo(h_, 4, Repeat('c', 61).c_str()), 0);
  char comment[62] = {};
  // A 62-byte buffer holds the 61-character comment plus its terminator.
  ASSERT_EQ(ScmQueryInfo(h_, 4, comment), 0);
  EXPECT_EQ(std::string(comment), Repeat('c', 61));
}

// Fills every field slot, then checks that one more add fails with `kScmTooManyFields`.
TEST_F(ScmEditTest, CountLimitsOfFieldsIndexesAndSegments) {
  for (int i = 0; i < kScmMaxFields; ++i) {
    USHORT at = 0xFFFF;
    ASSERT_EQ(ScmAddField(h_, &at, ("F" + std::to_string(i)).c_str()), 0);
  }
  USHORT at = 0xFFFF;
  EXPECT_EQ(ScmAddField(h_, &at, "ONE MORE"), kScmTooManyFields);
  USHORT leng = 1;
  // Gives the first 20 fields length 1, so each segment below has length 1 and 16 of them stay
  // well under the 255-byte key limit.
  for (USHORT f = 0; f < 20; ++f) ScmModifyField(h_, f, 3, &leng);

  // 16 segments in one index at most.
  const USHORT wide = AddIndex("WIDE", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15});
  USHORT kno = 0xFFFF;
  // WIDE already has 16 segments, so a 17th is refused.
  EXPECT_EQ(ScmAddKey(h_, wide, &kno, 16), kScmTooManySegments);
  // 23 segments in all indexes: the 24th fails in an index with room.
  AddIndex("MORE", {0, 1, 2, 3, 4, 5, 6});
  const USHORT third = AddIndex("THIRD", {});
  EXPECT_EQ(ScmAddKey(h_, third, &kno, 0), kScmTooManySegments);
  // Three indexes exist, so this loop fills up to `kScmMaxIndexes`.
  for (int i = 3; i < kScmMaxIndexes; ++i) AddIndex(("I" + std::to_string(i)).c_str(), {});
  at = 0xFFFF;
  EXPECT_EQ(ScmAddIndex(h_, &at, "ONE MORE"), kScmTooManyIndexes);
  EXPECT_EQ(ScmAddKey(h_, 99, &kno, 0), kScmBadIndex);
  // Dropping a segment leaves 22 in total. The next add is then refused for its field number 999
  // rather than for the segment count.
  ASSERT_EQ(ScmDropKey(h_, wide, 0), 0);
  EXPECT_EQ(ScmAddKey(h_, third, &kno, 999), kScmBadField);
}

// Index K uses A twice, so A's reference count is 2. The key length is 4 + 6 + 4 = 14 and the
// total segment count `kttl` is 3. A field that a key still refers to cannot be dropped.
TEST_F(ScmEditTest, KeysCountTheirFieldsAndGuardThem) {
  const USHORT a = AddField("A", 0, 4);
  const USHORT b = AddField("B", 0, 6);
  const USHORT k = AddIndex("K", {a, b, a});
  EXPECT_EQ(Field(a, 9), 2);
  EXPECT_EQ(Info(1), 10);
  EXPECT_EQ(_ScmBeginTask(h_)->index.ktbl[0].klen, 14);
  EXPECT_EQ(_ScmBeginTask(h_)->index.kttl, 3);
  EXPECT_EQ(ScmDropField(h_, a), kScmFieldInKey);

  // Insert a segment in front: attributes move with their segments.
  BYTE attr = 0x08;
  ASSERT_EQ(ScmModifyKey(h_, k, 1, 7, &attr), 0);
  USHORT kno = 0;
  ASSERT_EQ(ScmAddKey(h_, k, &kno, b), 0);
  EXPECT_EQ(Key(k, 2, 7), 0x08);
  EXPECT_EQ(Key(k, 0, 7), 0);

  // Moving a segment to another field adjusts lengths and counts.
  USHORT target = a;
  ASSERT_EQ(ScmModifyKey(h_, k, 0, kScmModeSegmentField, &target), 0);
  EXPECT_EQ(Field(a, 9), 3);
  EXPECT_EQ(Field(b, 9), 1);
  EXPECT_EQ(_ScmBeginTask(h_)->index.ktbl[0].klen, 4 + 4 + 6 + 4);
  // Refusals for a field that does not exist, a segment that does not exist, and a mode that
  // `ScmModifyKey` does not take.
  target = 7;
  EXPECT_EQ(ScmModifyKey(h_, k, 0, kScmModeSegmentField, &target), kScmBadField);
  EXPECT_EQ(ScmModifyKey(h_, k, 9, 7, &attr), kScmBadKey);
  EXPECT_EQ(ScmModifyKey(h_, k, 0, 3, &attr), kScmBadMode);

  // Dropping the index releases its reference counts and `kttl`, so dropping A is now allowed.
  ASSERT_EQ(ScmDropIndex(h_, k), 0);
  EXPECT_EQ(Field(a, 9), 0);
  EXPECT_EQ(_ScmBeginTask(h_)->index.kttl, 0);
  EXPECT_EQ(ScmDropField(h_, a), 0);
}

// The key is 150 + 50 = 200. A second SMALL brings it to 250, and a third would make 300, which is
// refused. Moving the 50-byte segment 2 to WIDE (56) would make 256. That move is refused too, and
// SMALL's count stays 2.
TEST_F(ScmEditTest, KeyLengthLimitOnAddAndMove) {
  const USHORT big = AddField("BIG", 0, 150);
  const USHORT small = AddField("SMALL", 0, 50);
  const USHORT wide = AddField("WIDE", 0, 56);
  const USHORT k = AddIndex("K", {big, small});
  USHORT kno = 0xFFFF;
  EXPECT_EQ(ScmAddKey(h_, k, &kno, small), 0);
  EXPECT_EQ(ScmAddKey(h_, k, &kno, small), kScmKeyTooLong);
  USHORT target = wide;
  EXPECT_EQ(ScmModifyKey(h_, k, 2, kScmModeSegmentField, &target), kScmKeyTooLong);
  EXPECT_EQ(Field(small, 9), 2);
}

// Field modes asked of a key answer for the segment's field: mode 5 returns B's decimals, 3.
TEST_F(ScmEditTest, QueryModesOfKeysAnswerForTheSegmentsField) {
  const USHORT a = AddField("A", 0, 4);
  const USHORT b = AddField("B", 1, 8);
  USHORT decimals = 3;
  ASSERT_EQ(ScmModifyField(h_, b, 5, &decimals), 0);
  const USHORT k = AddIndex("K", {b, a});
  BYTE attr = 0x02;
  ASSERT_EQ(ScmModifyKey(h_, k, 0, 7, &attr), 0);
  EXPECT_EQ(Key(k, 0, kScmModeCount), 2);
  EXPECT_EQ(Key(k, 0, 5), 3);
  EXPECT_EQ(Key(k, 1, kScmModeSegmentField), a);
  SCMPARAMS p{};
  USHORT kno = 0;
  // Mode 0 fills `SCMPARAMS` with the field's name but the segment's own attribute.
  ASSERT_EQ(ScmQueryKey(h_, k, &kno, 0, &p), 0);
  EXPECT_STREQ(p.name, "B");
  EXPECT_EQ(p.attr, 0x02) << "the segment's attribute, not the field's";
  kno = 9;
  // Find sets `kno` to the segment whose field is named A, here 1, whatever `kno` held before.
  ASSERT_EQ(ScmQueryKey(h_, k, &kno, kScmModeFind, const_cast<char*>("A")), 0);
  EXPECT_EQ(kno, 1);
  EXPECT_EQ(ScmQueryKey(h_, k, &kno, kScmModeFind, const_cast<char*>("Z")), kScmNotFound);
  kno = 2;
  USHORT value = 0;
  // `kno` 2 is past the last segment (0 and 1) and gives `kScmBadKey`; index 5 does not exist and
  // gives `kScmBadIndex`.
  EXPECT_EQ(ScmQueryKey(h_, k, &kno, 7, &value), kScmBadKey);
  EXPECT_EQ(ScmQueryKey(h_, 5, &kno, 7, &value), kScmBadIndex);
  // Extended segment values exist only from a read or write of that layout.
  EXPECT_EQ(Key(k, 0, 6), 0);
  EXPECT_EQ(Key(k, 0, 3), 0);
}

// Duplicate field names are accepted. Find returns the first match in position order and matches
// case exactly, so "b" is not found.
TEST_F(ScmEditTest, FieldAndIndexQueriesByNameAndCount) {
  AddField("A", 0, 1);
  AddField("B", 0, 1);
  AddField("B", 0, 2);
  USHORT count = 0;
  ASSERT_EQ(ScmQueryField(h_, nullptr, kScmModeCount, &count), 0);
  EXPECT_EQ(count, 3);
  USHORT fno = 0;
  ASSERT_EQ(ScmQueryField(h_, &fno, kScmModeFind, const_cast<char*>("B")), 0);
  EXPECT_EQ(fno, 1) << "first match in position order";
  EXPECT_EQ(ScmQueryField(h_, &fno, kScmModeFind, const_cast<char*>("b")), kScmNotFound);
  fno = 3;
  EXPECT_EQ(ScmQueryField(h_, &fno, 1, &count), kScmBadField);
  fno = 0;
  EXPECT_EQ(ScmQueryField(h_, &fno, 11, &count), kScmBadMode);
  // These modes are refused by `ScmModifyField` with `kScmBadMode`, while mode 10 below can be
  // written and read back.
  for (USHORT mode : {kScmModeCount, kScmModeFind, USHORT{6}, USHORT{9}, USHORT{11}}) {
    EXPECT_EQ(ScmModifyField(h_, 0, mode, &count), kScmBadMode) << mode;
  }
  USHORT xtype = 21;
  ASSERT_EQ(ScmModifyField(h_, 0, 10, &xtype), 0);
  EXPECT_EQ(Field(0, 10), 21);

  // Index queries follow the same rules: find by name, rename through mode 1, and position 2 is
  // out of range with only two indexes.
  AddIndex("I1", {});
  AddIndex("I2", {});
  USHORT ino = 0;
  ASSERT_EQ(ScmQueryIndex(h_, &ino, kScmModeFind, const_cast<char*>("I2")), 0);
  EXPECT_EQ(ino, 1);
  ASSERT_EQ(ScmModifyIndex(h_, 1, 1, "RENAMED"), 0);
  char name[22] = {};
  ASSERT_EQ(ScmQueryIndex(h_, &ino, 1, name), 0);
  EXPECT_STREQ(name, "RENAMED");
  ino = 2;
  EXPECT_EQ(ScmQueryIndex(h_, &ino, 1, name), kScmBadIndex);
  EXPECT_EQ(ScmQueryIndex(h_, &ino, 2, name), kScmBadMode);
  EXPECT_EQ(ScmModifyIndex(h_, 0, 2, name), kScmBadMode);
  EXPECT_EQ(ScmDropIndex(h_, 2), kScmBadIndex);
}

// Each query mode from 100 up returns a fixed limit. Numbers that fall in the gaps, such as 104,
// 126 and 128, are refused as bad modes.
TEST_F(ScmEditTest, InfoModesAndLimits) {
  const struct {
    USHORT mode;
    USHORT value;
  } limits[] = {{100, 8192}, {101, 4090}, {102, 20}, {103, 256}, {110, 255}, {111, 20}, {112, 23}, {113, 16},
                {114, 23},   {120, 1024}, {121, 15}, {122, 1},   {123, 6},   {124, 8},   {125, 1024}, {127, 128}};
  for (const auto& limit : limits) EXPECT_EQ(Info(limit.mode), limit.value) << limit.mode;
  USHORT value = 0;
  for (USHORT mode : {10, 99, 104, 126, 128}) EXPECT_EQ(ScmQueryInfo(h_, mode, &value), kScmBadMode) << mode;
  // A fresh schema has the standard version and its modify flag (mode 8) at 0.
  EXPECT_EQ(Info(5), kScmVersionStandard);
  EXPECT_EQ(Info(8), 0);

  // A version outside the supported ones is refused. Setting the extended version succeeds and
  // raises the modify flag.
  USHORT version = 0x0100;
  EXPECT_EQ(ScmModifyInfo(h_, 5, &version), kScmBadVersion) << "a version no reader takes is never written";
  version = kScmVersionExtended;
  ASSERT_EQ(ScmModifyInfo(h_, 5, &version), 0);
  EXPECT_EQ(Info(5), kScmVersionExtended);
  EXPECT_EQ(Info(8), 1);

  // Mode 6 stores the given stamp. Mode 7 ignores its pointer and takes the time from the platform
  // clock, which `FixedClock` replaces until the end of the block.
  const STIM stamp{1, 2, 3, 4, 5, 6, 2001};
  ASSERT_EQ(ScmModifyInfo(h_, 6, &stamp), 0);
  STIM got{};
  ASSERT_EQ(ScmQueryInfo(h_, 6, &got), 0);
  EXPECT_EQ(std::memcmp(&got, &stamp, sizeof got), 0);
  {
    testing::FixedClock clock(testing::kLaterStamp);
    ASSERT_EQ(ScmModifyInfo(h_, 7, nullptr), 0);
  }
  ASSERT_EQ(ScmQueryInfo(h_, 7, &got), 0);
  EXPECT_EQ(std::memcmp(&got, &testing::kLaterStamp, sizeof got), 0);
  // Modes 0, 1, 8 and 9 can be queried but not modified.
  for (USHORT mode : {0, 1, 8, 9}) EXPECT_EQ(ScmModifyInfo(h_, mode, &value), kScmBadMode) << mode;

  // The 4090 limit includes the record header: 4000 + 91 is refused and 4000 + 90 is accepted. A
  // field header of 1 would then make 4001 + 90 = 4091, which is refused.
  AddField("A", 0, 4000);
  USHORT reched = 91;
  EXPECT_EQ(ScmModifyInfo(h_, 2, &reched), kScmRecordTooLong);
  reched = 90;
  EXPECT_EQ(ScmModifyInfo(h_, 2, &reched), 0);
  USHORT fldhed = 1;
  EXPECT_EQ(ScmModifyInfo(h_, 3, &fldhed), kScmRecordTooLong);
}

// With `fldhed` 1, A fills bytes 0..3 and B bytes 4..6. `ScmGetField` copies all 3 bytes of B's
// slot, header byte included ("Hde"), and `ScmSetField` overwrites the same 3 bytes.
TEST_F(ScmEditTest, RecordImageCallsAndSearchIndex) {
  const USHORT a = AddField("A", 0, 3);
  const USHORT b = AddField("B", 0, 2);
  USHORT fldhed = 1;
  ASSERT_EQ(ScmModifyInfo(h_, 3, &fldhed), 0);
  BYTE record[16] = {'h', 'a', 'b', 'c', 'H', 'd', 'e'};
  BYTE data[4] = {};
  ASSERT_EQ(ScmGetField(h_, b, record, data), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(data), 3), "Hde");
  const BYTE replacement[3] = {'X', 'y', 'z'};
  ASSERT_EQ(ScmSetField(h_, b, record, replacement), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(record), 7), "habcXyz");
  EXPECT_EQ(ScmGetField(h_, 2, record, data), kScmBadField);

  // The test expects ON A for field A. Once ON A is dropped it expects no index at all, so TWO,
  // although it starts with A, never qualifies.
  AddIndex("TWO", {a, b});
  AddIndex("ON B", {b});
  AddIndex("ON A", {a});
  USHORT ino = 0;
  ASSERT_EQ(ScmQueryIndexForSearch(h_, a, &ino), 0);
  EXPECT_EQ(ino, 2);
  ASSERT_EQ(ScmDropIndex(h_, 2), 0);
  EXPECT_EQ(ScmQueryIndexForSearch(h_, a, &ino), kScmNoSearchIndex);
  EXPECT_EQ(ScmQueryIndexForSearch(h_, 9, &ino), kScmBadField);
}

// Any edit, here adding a field, raises the modify flag.
TEST_F(ScmEditTest, ModifyFlagFollowsEdits) {
  EXPECT_EQ(Info(8), 0);
  AddField("A", 0, 1);
  EXPECT_EQ(Info(8), 1);
}

// A closed handle, 0, all-ones and an arbitrary number must each be refused by every entry point,
// and `_ScmBeginTask` must return null for them.
TEST(ScmHandleTest, EveryCallRefusesAStaleOrForgedHandle) {
  LHANDLE h = 0;
  ASSERT_EQ(ScmOpen(&h, nullptr, kScmNoFile, 0), 0);
  ASSERT_EQ(ScmClose(h), 0);
  USHORT n = 0;
  char buffer[128] = {};
  BYTE record[16] = {};
  for (LHANDLE bad : {h, LHANDLE{0}, LHANDLE{0xFFFFFFFF}, LHANDLE{12345}}) {
    EXPECT_EQ(ScmClose(bad), kScmBadHandle);
    EXPECT_EQ(ScmUpdate(bad), kScmBadHandle);
    EXPECT_EQ(ScmOpenFile(bad, "x", kScmNoFile), kScmBadHandle);
    EXPECT_EQ(ScmAddField(bad, &n, "A"), kScmBadHandle);
    EXPECT_EQ(ScmQueryField(bad, &n, 0, buffer), kScmBadHandle);
    EXPECT_EQ(ScmModifyField(bad, 0, 1, "A"), kScmBadHandle);
    EXPECT_EQ(ScmDropField(bad, 0), kScmBadHandle);
    EXPECT_EQ(ScmAddIndex(bad, &n, "A"), kScmBadHandle);
    EXPECT_EQ(ScmQueryIndex(bad, &n, 1, buffer), kScmBadHandle);
    EXPECT_EQ(ScmModifyIndex(bad, 0, 1, "A"), kScmBadHandle);
    EXPECT_EQ(ScmDropIndex(bad, 0), kScmBadHandle);
    EXPECT_EQ(ScmAddKey(bad, 0, &n, 0), kScmBadHandle);
    EXPECT_EQ(ScmQueryKey(bad, 0, &n, 7, buffer), kScmBadHandle);
    EXPECT_EQ(ScmModifyKey(bad, 0, 0, 7, buffer), kScmBadHandle);
    EXPECT_EQ(ScmDropKey(bad, 0, 0), kScmBadHandle);
    EXPECT_EQ(ScmQueryInfo(bad, 1, buffer), kScmBadHandle);
    EXPECT_EQ(ScmModifyInfo(bad, 4, "c"), kScmBadHandle);
    EXPECT_EQ(ScmCopyInfo(bad, bad), kScmBadHandle);
    EXPECT_EQ(ScmCmpInfo(bad, bad), kScmBadHandle);
    EXPECT_EQ(ScmGetField(bad, 0, record, record), kScmBadHandle);
    EXPECT_EQ(ScmSetField(bad, 0, record, record), kScmBadHandle);
    EXPECT_EQ(ScmQueryIndexForSearch(bad, 0, &n), kScmBadHandle);
    EXPECT_EQ(ScmRecLength(bad, &n), kScmBadHandle);
    EXPECT_EQ(_ScmBeginTask(bad), nullptr);
  }
}

// Null value or position pointers are answered with `kScmBadMode` instead of being dereferenced.
TEST_F(ScmEditTest, MissingValuesAreRefusedNotFollowed) {
  AddField("A", 0, 1);
  AddIndex("K", {0});
  USHORT fno = 0;
  EXPECT_EQ(ScmAddField(h_, nullptr, "B"), kScmBadMode);
  EXPECT_EQ(ScmQueryField(h_, &fno, 1, nullptr), kScmBadMode);
  EXPECT_EQ(ScmQueryField(h_, nullptr, 1, &fno), kScmBadMode);
  EXPECT_EQ(ScmModifyField(h_, 0, 1, nullptr), kScmBadMode);
  EXPECT_EQ(ScmQueryKey(h_, 0, nullptr, 7, &fno), kScmBadMode);
  EXPECT_EQ(ScmQueryInfo(h_, 0, nullptr), kScmBadMode);
  EXPECT_EQ(ScmModifyInfo(h_, 4, nullptr), kScmBadMode);
  EXPECT_EQ(ScmOpen(nullptr, nullptr, kScmNoFile, 0), kScmBadMode);
}

// Comparing two definitions: each row edits a copy of a base schema.
struct CompareCase {
  const char* name;
  // Edit applied only to the second of two identically built schemas.
  void (*edit)(LHANDLE h);
  // The value that `ScmCmpInfo(old, new)` must return for this edit.
  USHORT mask;
};
void PrintTo(const CompareCase& c, std::ostream* os) { *os << c.name; }

class ScmCompareTest : public ::testing::TestWithParam<CompareCase> {};

// Base schema for the compare rows: three fields, plus indexes on CODE and on NAME followed by
// CODE.
void BuildBase(LHANDLE h) {
  testing::AddField(h, "CODE", 0, 6);
  testing::AddField(h, "PRICE", 1, 8);
  testing::AddField(h, "NAME", 0, 20);
  testing::AddIndex(h, "BYCODE", {0});
  testing::AddIndex(h, "BYNAME", {2, 0});
}

// Sets a segment's attribute through mode 7; the result is not checked.
void SetKeyAttribute(LHANDLE h, USHORT ino, USHORT kno, BYTE attr) { ScmModifyKey(h, ino, kno, 7, &attr); }

// Each edit maps to one mask. Layout edits give 0x8001, a rename gives 0x8004, index edits 0x8002,
// a unique attribute 0x8003, and a display-length-only change gives 0.
const CompareCase kCompareCases[] = {
    {"Same", [](LHANDLE) {}, 0},
    {"FieldLength", [](LHANDLE h) { USHORT l = 7; ScmModifyField(h, 1, 3, &l); }, 0x8001},
    {"FieldDecimals", [](LHANDLE h) { USHORT d = 2; ScmModifyField(h, 1, 5, &d); }, 0x8001},
    {"FieldAdded", [](LHANDLE h) { testing::AddField(h, "MORE", 0, 1); }, 0x8001},
    {"FieldRenamed", [](LHANDLE h) { ScmModifyField(h, 1, 1, "COST"); }, 0x8004},
    {"DisplayLengthOnly", [](LHANDLE h) { USHORT d = 3; ScmModifyField(h, 2, 4, &d); }, 0},
    {"SegmentMoved", [](LHANDLE h) { USHORT f = 1; ScmModifyKey(h, 1, 1, kScmModeSegmentField, &f); }, 0x8002},
    {"IndexDropped", [](LHANDLE h) { ScmDropIndex(h, 0); }, 0x8002},
    {"IndexAdded", [](LHANDLE h) { testing::AddIndex(h, "BYPRICE", {1}); }, 0x8002},
    {"UniqueIndexAdded",
     [](LHANDLE h) { SetKeyAttribute(h, testing::AddIndex(h, "BYPRICE", {1}), 0, 0x02); }, 0x8003},
    {"FirstSegmentBecomesUnique", [](LHANDLE h) { SetKeyAttribute(h, 0, 0, 0x02); }, 0x8003},
    {"FirstSegmentBecomesDescending", [](LHANDLE h) { SetKeyAttribute(h, 0, 0, 0x08); }, 0x8002},
    {"LaterSegmentBecomesDescending", [](LHANDLE h) { SetKeyAttribute(h, 1, 1, 0x08); }, 0x8002},
    {"IndexRenamed", [](LHANDLE h) { ScmModifyIndex(h, 0, 1, "CODES"); }, 0x8002},
};

// Both schemas are opened and built the same way, then only the new one is edited before
// comparing.
TEST_P(ScmCompareTest, ChangeMask) {
  LHANDLE oldSchema = 0;
  LHANDLE newSchema = 0;
  ASSERT_EQ(ScmOpen(&oldSchema, nullptr, kScmNoFile, 0), 0);
  ASSERT_EQ(ScmOpen(&newSchema, nullptr, kScmNoFile, 0), 0);
  BuildBase(oldSchema);
  BuildBase(newSchema);
  GetParam().edit(newSchema);
  EXPECT_EQ(ScmCmpInfo(oldSchema, newSchema), GetParam().mask);
  ScmClose(oldSchema);
  ScmClose(newSchema);
}

INSTANTIATE_TEST_SUITE_P(Rows, ScmCompareTest, ::testing::ValuesIn(kCompareCases),
                         [](const auto& info) { return std::string(info.param.name); });

// After the copy the two definitions compare equal. The target keeps its own version but has its
// modify flag raised and carries the copied comment. Copying a schema onto itself returns 0.
TEST(ScmCopyTest, CopiesTheDefinitionAndMarksTheTargetChanged) {
  LHANDLE from = 0;
  LHANDLE to = 0;
  ASSERT_EQ(ScmOpen(&from, nullptr, kScmNoFile, 1), 0);
  ASSERT_EQ(ScmOpen(&to, nullptr, kScmNoFile, 0), 0);
  BuildBase(from);
  ASSERT_EQ(ScmModifyInfo(from, 4, "copied"), 0);
  ASSERT_EQ(ScmCopyInfo(from, to), 0);
  EXPECT_EQ(ScmCmpInfo(from, to), 0);
  USHORT value = 0;
  ASSERT_EQ(ScmQueryInfo(to, 5, &value), 0);
  EXPECT_EQ(value, kScmVersionStandard) << "the target keeps its version";
  ASSERT_EQ(ScmQueryInfo(to, 8, &value), 0);
  EXPECT_EQ(value, 1);
  char comment[62] = {};
  ASSERT_EQ(ScmQueryInfo(to, 4, comment), 0);
  EXPECT_STREQ(comment, "copied");
  EXPECT_EQ(ScmCopyInfo(to, to), 0);
  ScmClose(from);
  ScmClose(to);
}

// `ScmCmpMdxDrop` must hand the builder the caller's new table and a work block. The builder
// writes the block's last byte at `kScmIndexWorkSize - 1`, and the builder's result (42) is
// returned as is.
TEST(ScmCmpMdxDropTest, HandsTheNewTableAndAWorkBlockToTheKeyBuilder) {
  LHANDLE a = 0;
  LHANDLE b = 0;
  ASSERT_EQ(ScmOpen(&a, nullptr, kScmNoFile, 0), 0);
  ASSERT_EQ(ScmOpen(&b, nullptr, kScmNoFile, 0), 0);
  // Static storage, because a lambda without captures is needed to convert to the builder function
  // pointer.
  static BTBL* seen = nullptr;
  static BTBL table;
  auto builder = [](BTBL* pTbl, PBYTE work) -> USHORT {
    seen = pTbl;
    work[kScmIndexWorkSize - 1] = 1;
    return 42;
  };
  BTBL* newTable = &table;
  EXPECT_EQ(ScmCmpMdxDrop(nullptr, a, newTable, b, builder), 42);
  EXPECT_EQ(seen, newTable);
  // A zero second handle gives `kScmBadHandle`; a null builder gives `kScmBadMode`.
  EXPECT_EQ(ScmCmpMdxDrop(nullptr, a, newTable, 0, builder), kScmBadHandle);
  EXPECT_EQ(ScmCmpMdxDrop(nullptr, a, newTable, b, nullptr), kScmBadMode);
  ScmClose(a);
  ScmClose(b);
}

}  // namespace
}  // namespace kor
